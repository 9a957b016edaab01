// The first moments of a recording, as a teacher meets them: a recording is
// started through the recording page (the start button, the 3-second
// countdown) while a tone already sounds, and the first frame and the first
// sound of the file are set against the moment the countdown window left the
// screen (its unmapping, as the display server saw it, polled from a thread
// of our own every half millisecond). The first frame is also compared with
// a later one where the countdown window and the main window stood: a first
// frame that still holds either is counted.
//
//   bench_recording_start [--runs N] [--modes mic,system,both,audio]
//                         [--mics sine,remap] [--seconds S] [--busy]
//   bench_recording_start --stop-after S [--runs N] [--modes ...] [--busy]
//
// With --stop-after, each recording is stopped S seconds after the mini
// window appeared (its stop button), and the time from the stop to the
// result message is printed with the number of stops that had to end the
// live sound encoder by force (its "实时音频写入线程未退出" line).
//
// Modes: 仅麦克风, 仅系统声音 and 麦克风+系统 in a full-screen recording, and
// the sound-only recording (its microphone). Microphones:
//   - sine: the session's default source as it is (the test session's sine
//     source, which never sleeps);
//   - remap: a null sink's monitor remapped into a source of its own
//     ("Microphone", made the default source), with module-suspend-on-idle
//     loaded so that it is suspended when the recording starts; the tone is
//     played into that sink from before the start.
// The system sound is a tone played into the default sink from before the
// start. --busy runs one CPU-bound process per core through each start.
//
// Needs a real X display with a window manager and a PulseAudio server
// (scripts/with-test-session.sh makes both).

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "bench_support.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/stdout_tap.h"
#include "platform/window_list.h"
#include "recording/capture_geometry.h"
#include "recording/recording_test_support.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

volatile std::sig_atomic_t g_interrupted = 0;
void on_signal(int) { g_interrupted = 1; }

double now() { return platform::monotonic_seconds(); }

bool wait_until(double t) {
  while (!g_interrupted && now() < t) {
    QEventLoop loop;
    QTimer::singleShot(std::max(1, static_cast<int>((t - now()) * 1000.0)), Qt::PreciseTimer, &loop,
                       &QEventLoop::quit);
    loop.exec();
  }
  return !g_interrupted;
}

bool wait_for(const std::function<bool()>& done, double limit_s) {
  const double end = now() + limit_s;
  while (!done()) {
    if (g_interrupted || now() > end) return false;
    wait_until(now() + 0.005);
  }
  return true;
}

using bench::pactl;
using bench::spread;

std::FILE* g_out = stdout;  // the real standard output, once the program's lines are tapped

void print_line(const std::string& name, const std::string& value) {
  std::fprintf(g_out, "%s: %s\n", name.c_str(), value.c_str());
  std::fflush(g_out);
}

// The program's own lines: counted when they tell of a forced end.
std::atomic<int> g_forced_ends{0};

// The remapped microphone, undone by the destructor.
class RemapMicrophone {
 public:
  static constexpr const char* kSink = "benchmicsink";
  static constexpr const char* kSource = "benchmic";

  bool set_up() {
    bool ok = false;
    previous_source_ = pactl({"get-default-source"}, &ok);
    if (!ok) return false;
    if (pactl({"list", "short", "modules"}).find("module-suspend-on-idle") == std::string::npos) {
      suspend_module_ = pactl({"load-module", "module-suspend-on-idle", "timeout=1"}, &ok);
      if (!ok) return false;
    }
    sink_module_ = pactl({"load-module", "module-null-sink", std::string("sink_name=") + kSink}, &ok);
    if (!ok) return false;
    remap_module_ = pactl({"load-module", "module-remap-source", std::string("source_name=") + kSource,
                           std::string("master=") + kSink + ".monitor",
                           "source_properties=device.description=Microphone"},
                          &ok);
    return ok;
  }
  ~RemapMicrophone() {
    if (!previous_source_.empty()) pactl({"set-default-source", previous_source_});
    for (const std::string* m : {&remap_module_, &sink_module_, &suspend_module_})
      if (!m->empty()) pactl({"unload-module", *m});
  }
  void use(bool remap) { pactl({"set-default-source", remap ? kSource : previous_source_}); }
  static bool suspended() {
    const std::string list = pactl({"list", "short", "sources"});
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t end = std::min(list.find('\n', at), list.size());
      const std::string line = list.substr(at, end - at);
      if (line.find(std::string("\t") + kSource + "\t") != std::string::npos)
        return line.find("SUSPENDED") != std::string::npos;
      at = end + 1;
    }
    return false;
  }

 private:
  std::string previous_source_, suspend_module_, sink_module_, remap_module_;
};

// A tone played into `sink` from now on, for as long as the object lives.
class Tone : public bench::SinkPlayer {
 public:
  using SinkPlayer::SinkPlayer;
  static bool make_file(const QString& path) {
    return platform::run_captured("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                             "sine=frequency=440:sample_rate=48000:duration=120", "-af", "volume=0.5",
                                             QFile::encodeName(path).toStdString()},
                                  30)
        .ok();
  }
};

// Polls, on a thread of its own, until the window has come onto the screen
// and left it again.
class UnmapWatch {
 public:
  explicit UnmapWatch(platform::WindowId id) {
    thread_ = std::thread([this, id] {
      auto list = platform::open_window_list();
      if (!list) return;
      bool shown = false;
      while (!quit_) {
        const bool viewable = list->is_viewable(id);
        shown = shown || viewable;
        if (shown && !viewable) {
          at_ = now();
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  ~UnmapWatch() {
    quit_ = true;
    thread_.join();
  }
  double at() const { return at_; }

 private:
  std::atomic<bool> quit_{false};
  std::atomic<double> at_{kNaN};
  std::thread thread_;
};

struct Run {
  bool ok = false;
  double result_s = kNaN;  // from the stop to the result message (--stop-after)
  bool forced = false;     // the live sound's encoder was ended by force
  double first_frame_ms = kNaN;  // after the countdown left the screen
  double first_sound_ms = kNaN;
  bool frame_held_countdown = false;
  bool frame_held_main_window = false;
};

// Mean absolute difference of two BGR pictures inside `r` (picture pixels).
double difference(const QByteArray& a, const QByteArray& b, int width, const QRect& r) {
  double sum = 0;
  long n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const qsizetype i = (static_cast<qsizetype>(y) * width + x) * 3;
      for (int c = 0; c < 3; ++c) sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i + c])) -
                                                  static_cast<int>(static_cast<unsigned char>(b[i + c])));
      n += 3;
    }
  }
  return n ? sum / static_cast<double>(n) : 0.0;
}

class Bench {
 public:
  explicit Bench(ScreenRecorderApp& app) : app_(app) {
    const auto record = [this](QWidget*, const QString& title, const QString& text) {
      boxes_ << title + ": " + text;
    };
    app_.message_boxes.information = record;
    app_.message_boxes.warning = record;
    app_.message_boxes.critical = record;
    const auto real_video = app_.control.workers.video;
    app_.control.workers.video = [this, real_video](const RecordingParameters& p) {
      auto worker = real_video(p);
      QObject::connect(worker.get(), &RecordingThread::first_frame_recorded, worker.get(),
                       [this](double at) { origin_ = at; }, Qt::DirectConnection);
      return worker;
    };
    const auto real_audio = app_.control.workers.audio;
    app_.control.workers.audio = [this, real_audio](const QString& s, int m, int v, const QString& out) {
      auto worker = real_audio(s, m, v, out);
      AudioRecordingThread* raw = worker.get();
      // The sound-only file starts where its time line does, known once it ends.
      QObject::connect(raw, &AudioRecordingThread::finished, raw, [this, raw] {
        if (raw->_timeline && raw->_timeline->origin()) origin_ = *raw->_timeline->origin();
      }, Qt::DirectConnection);
      return worker;
    };
  }

  Run record(const std::string& mode, bool remap, double seconds, bool busy, const std::string& label,
             double stop_after_mini = kNaN) {
    Run r;
    const bool audio_only = mode == "audio";
    const bool mic = mode == "mic" || mode == "both" || audio_only;
    const bool system = mode == "system" || mode == "both";
    std::vector<std::unique_ptr<Tone>> tones;
    if (mic && remap) tones.push_back(std::make_unique<Tone>(RemapMicrophone::kSink, tone_file_));
    if (system) tones.push_back(std::make_unique<Tone>(default_sink_, tone_file_));
    for (const auto& t : tones)
      if (!t->ok()) return r;
    if (mic && remap && !wait_for(RemapMicrophone::suspended, 8.0))
      std::fprintf(stderr, "%s: the remapped microphone is not suspended at the start\n", label.c_str());
    wait_until(now() + 0.3);

    std::vector<std::unique_ptr<platform::ChildProcess>> hogs;
    if (busy) {
      for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
        auto hog = std::make_unique<platform::ChildProcess>();
        if (hog->start("sha256sum", {"/dev/zero"}, {}, nullptr)) hogs.push_back(std::move(hog));
      }
    }
    const auto end_load = [&hogs] {
      for (auto& hog : hogs) hog->terminate_and_reap(1.0);
      hogs.clear();
    };

    // The main window on the screen, as when the teacher presses start.
    app_.showNormal();
    app_.raise();
    app_.activateWindow();
    wait_until(now() + 0.5);
    app_.rec.screen_type_combo->setCurrentText(audio_only ? MODE_AUDIO_ONLY : MODE_FULL_SCREEN);
    static const std::map<std::string, int> kSoundIndex = {{"mic", 0}, {"system", 1}, {"both", 2}, {"audio", 0}};
    app_.rec.audio_combo->setCurrentIndex(kSoundIndex.at(mode));
    boxes_.clear();
    origin_ = kNaN;
    const QRect main_window = app_.frameGeometry();
    app_.rec.start_btn->click();
    if (!app_.control.countdown_overlay) {
      std::fprintf(stderr, "%s: no countdown\n", label.c_str());
      return r;
    }
    const QRect countdown = app_.control.countdown_overlay->geometry();
    UnmapWatch unmapped(static_cast<platform::WindowId>(app_.control.countdown_overlay->winId()));

    bool started = false;
    if (!std::isnan(stop_after_mini)) {
      started = wait_for([&] { return app_.mini_window && app_.mini_window->isVisible(); }, 20.0) &&
                wait_until(now() + stop_after_mini);
    } else {
      started = audio_only ? wait_for([&] { return app_.is_recording; }, 20.0)
                           : wait_for([&] { return !std::isnan(origin_.load()); }, 20.0);
      if (started) started = wait_until((audio_only ? now() : origin_.load()) + seconds);
    }
    const double unmap = unmapped.at();
    const int forced_before = g_forced_ends.load();
    const double stopped = now();
    if (app_.mini_window) app_.mini_window->stop_btn->click();
    wait_for([&] { return !app_.is_recording && !app_.control.saving && !boxes_.isEmpty(); }, 30.0);
    r.result_s = now() - stopped;
    r.forced = g_forced_ends.load() > forced_before;
    end_load();
    if (!std::isnan(stop_after_mini)) {
      // The result box comes 500 ms after the window is back: that wait is
      // the program's own, not the stop's.
      r.result_s -= 0.5;
      std::fprintf(stderr, "%s: result %.2f s after the stop%s: %s\n", label.c_str(), r.result_s,
                   r.forced ? ", encoder ended by force" : "", boxes_.join(" / ").toLocal8Bit().constData());
      if (QFile::exists(app_.output_file)) QFile::remove(app_.output_file);
      r.ok = !boxes_.isEmpty();
      return r;
    }
    tones.clear();
    const QString file = app_.output_file;
    if (!started || boxes_.isEmpty() || !QFile::exists(file)) {
      std::fprintf(stderr, "%s: no recording (%s)\n", label.c_str(), boxes_.join(" / ").toLocal8Bit().constData());
      return r;
    }

    const auto info = probe_media(file);
    const double origin = origin_.load();
    if (!audio_only && info && !std::isnan(origin) && !std::isnan(unmap)) {
      r.first_frame_ms = (origin - unmap) * 1000.0;
      const CaptureRect g = grab_region(CaptureRect{0, 0, app_.screen()->geometry().width(),
                                                    app_.screen()->geometry().height()});
      const QByteArray first = decode_frame_bgr(file, 0.0, info->width, info->height);
      const QByteArray later = decode_frame_bgr(file, std::min(1.5, info->duration - 0.2), info->width, info->height);
      const QRect picture(0, 0, info->width, info->height);
      const auto in_picture = [&](const QRect& screen_rect) {
        return screen_rect.translated(-g.x, -g.y).intersected(picture);
      };
      if (first.size() == later.size() && first.size() == qsizetype(info->width) * info->height * 3) {
        r.frame_held_countdown = difference(first, later, info->width, in_picture(countdown)) > 4.0;
        r.frame_held_main_window = difference(first, later, info->width, in_picture(main_window)) > 4.0;
      }
    }
    const std::optional<double> sound = first_sound_seconds(file, 2000);
    const double audio_start = info ? info->audio_start_time : 0.0;
    if (sound && !std::isnan(origin) && !std::isnan(unmap))
      r.first_sound_ms = (origin + audio_start + *sound - unmap) * 1000.0;
    if (qEnvironmentVariableIsSet("BENCH_KEEP")) {
      QFile::copy(file, QString::fromLocal8Bit(qgetenv("BENCH_KEEP")) + "/" + QString::fromStdString(label) + ".mp4");
    }
    QFile::remove(file);
    r.ok = true;
    std::fprintf(stderr, "%s: first frame %+.1f ms, first sound %+.1f ms%s%s\n", label.c_str(), r.first_frame_ms,
                 r.first_sound_ms, r.frame_held_countdown ? ", countdown in the first frame" : "",
                 r.frame_held_main_window ? ", main window in the first frame" : "");
    return r;
  }

  std::string default_sink_;
  QString tone_file_;

 private:
  ScreenRecorderApp& app_;
  QStringList boxes_;
  std::atomic<double> origin_{kNaN};
};

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= s.size()) {
    const std::size_t end = std::min(s.find(',', at), s.size());
    if (end > at) out.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  double stop_after = kNaN;
  double seconds = 2.5;
  bool busy = false;
  std::vector<std::string> modes = {"mic", "system", "both", "audio"};
  std::vector<std::string> mics = {"sine", "remap"};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--runs" && has_value) runs = std::atoi(argv[++i]);
    else if (a == "--seconds" && has_value) seconds = std::atof(argv[++i]);
    else if (a == "--modes" && has_value) modes = split(argv[++i]);
    else if (a == "--mics" && has_value) mics = split(argv[++i]);
    else if (a == "--busy") busy = true;
    else if (a == "--stop-after" && has_value) stop_after = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--runs N] [--modes mic,system,both,audio] [--mics sine,remap] [--seconds S] [--busy] [--stop-after S]\n", argv[0]);
      return 2;
    }
  }
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication qapp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  platform::StdoutTap tap([](const std::string& line) {
    if (line.find("实时音频写入线程未退出") != std::string::npos) ++g_forced_ends;
    std::fprintf(stderr, "  | %s\n", line.c_str());
  });
  if (tap.ok()) g_out = tap.original();

  RemapMicrophone remap_mic;
  if (!remap_mic.set_up()) {
    std::fprintf(stderr, "needs a PulseAudio server (pactl)\n");
    return 1;
  }
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;

  ScreenRecorderApp app;
  app.video_dir = dir.path();
  app.show();
  Bench bench(app);
  bench.default_sink_ = pactl({"get-default-sink"});
  bench.tone_file_ = dir.filePath("tone.wav");
  if (!Tone::make_file(bench.tone_file_)) {
    std::fprintf(stderr, "cannot make the tone\n");
    return 1;
  }
  wait_until(now() + 1.0);
  print_line("machine", busy ? "one busy process per core" : "as it is");

  for (const std::string& mic : mics) {
    remap_mic.use(mic == "remap");
    for (const std::string& mode : modes) {
      const bool uses_mic = mode != "system";
      if (!uses_mic && mic != mics.front()) continue;  // the microphone plays no part
      const std::string label = uses_mic ? mode + "_" + mic : mode;
      std::vector<double> frame, sound, result;
      int made = 0, held_countdown = 0, held_main = 0, forced = 0;
      for (int k = 0; k < runs && !g_interrupted; ++k) {
        const Run r =
            bench.record(mode, mic == "remap", seconds, busy, label + " #" + std::to_string(k + 1), stop_after);
        if (!r.ok) continue;
        ++made;
        result.push_back(r.result_s);
        forced += r.forced;
        if (!std::isnan(stop_after)) continue;
        frame.push_back(r.first_frame_ms);
        sound.push_back(r.first_sound_ms);
        held_countdown += r.frame_held_countdown;
        held_main += r.frame_held_main_window;
      }
      print_line(label + "_runs", std::to_string(made) + "/" + std::to_string(runs));
      if (!std::isnan(stop_after)) {
        print_line(label + "_result_after_stop_s", spread(result, 2));
        print_line(label + "_encoder_ended_by_force", std::to_string(forced));
        continue;
      }
      if (mode != "audio") {
        print_line(label + "_first_frame_after_countdown_ms", spread(frame, 1));
        print_line(label + "_first_frames_holding_the_countdown", std::to_string(held_countdown));
        print_line(label + "_first_frames_holding_the_main_window", std::to_string(held_main));
      }
      print_line(label + "_first_sound_after_countdown_ms", spread(sound, 1));
    }
  }
  return 0;
}
