// Sound against picture in our video recordings, as a user meets them: a
// window flashes white about every 2 s while a short click is played at the
// same instants; each recording is made through the recording page (custom
// area around the flashing window, or the whole screen with --full-screen;
// the sound mode chosen in its list, the start button, the 3-second
// countdown, the stop button of the mini window),
// and the flashes and clicks found in the file are set against the instants
// at which they really happened.
//
//   bench_av_sync [--runs N] [--seconds S] [--modes mic,system,both]
//                 [--states idle,busy,loaded] [--drift-run M] [--out DIR] [--verbose]
//                 [--probe] [--full-screen]
//   bench_av_sync --self-check
//
// Needs a real X display and a PulseAudio server whose default sink can be
// recorded through its monitor (scripts/with-test-session.sh makes both). For
// the microphone a null sink "micsink" is loaded and its monitor remapped into
// the default source "Bench-Microphone" while the benchmark runs, so the
// microphone hears exactly what is played into that sink; the previous
// default source comes back and the modules are unloaded at the end. The system sound is the default sink's
// monitor, as the program records it.
//
// The two zeros:
//   - the flash: a black, frameless window above everything, painted white
//     for 80 ms; the GUI thread waits on a precise timer and spins the last
//     few milliseconds, and the instant the repaint begins is noted. The
//     flashes come half a frame period after the worker's grabs (its frame
//     schedule starts at its first frame), so every flash waits the same
//     half frame, the average wait of an event at a random instant, for the
//     grab that catches it;
//   - the click: 20 ms of a full-scale tone in a playback stream of our own
//     (platform::TonePlayer), placed in the stream so that the sink plays it
//     at the planned instant, and timed again afterwards from a timing report
//     of the server taken once it had played: the instant the sink played the
//     click's first sample, as the server counts it. Nothing measured apart
//     (a path latency, a reader's arrival time) is taken off.
//   A second zero for each click, beside it, for comparison with instruments
//   that go by the playback stream's latency: the instant the click was to
//   be played as that latency said when its first sample was written (the
//   clock then, plus the latency of the next frame written, plus the frames
//   before the click in that write), with nothing corrected afterwards; once
//   as the client library gives it (pa_stream_get_latency, interpolated, as a
//   simple client has it) and once from the latest timing report as it stood
//   (not interpolated). Every figure comes by the played zero as well as by
//   these, and the self-check sets both against the monitor's reader.
//   Measured here with the readers in the same runs (--probe, 麦克风+系统,
//   a loaded machine): reader - played stayed within -1.5 / +2.0 ms of every
//   click, reader - latency zero went from -8.3 to +19.5 ms. The library's
//   interpolated latency is off by several milliseconds for whole runs at a
//   time, and a click after an underrun of its stream plays up to tens of
//   milliseconds after the latency said (the played zero follows it); both
//   come more often with two click streams and two capture streams than with
//   one. The latest report as it stands is as old as the report: 0.1 to 1.5 s.
//   The system click is 1 kHz into the default sink, the microphone click
//   2 kHz into "micsink"; both are found through a 1 ms window that
//   separates the multiples of 1 kHz, so "both" gives each source on its own.
//   The instants are 2 s apart on average but irregular, so the pattern tells
//   which instant a flash or a click belongs to even when it came late by
//   more than an interval.
//
// The offset of one click:
//     (click time in the file - flash time in the file)
//       - (click played - flash painted),        + : the sound is late.
//
// Start states, per mode:
//   idle  nothing plays into the sinks when the recording starts; the click
//         stream is opened a second after the first frame;
//   busy  the click stream plays silence into the sinks from before the
//         start button is pressed;
//   loaded  as idle, with one CPU-bound process per core (sha256sum of
//         /dev/zero) from before the start button is pressed until a second
//         after the first frame, before the first click.
//
// Checking the click zero (--self-check, no recording): a `parec
// --latency-msec=1` on each monitor finds every click, timed by the arrival of
// the read that brought it less the samples after it in that read, and set
// against the instant the server says the sink played it. A null sink mixes a
// block as long as its latency when the last one has played, and its monitor
// gets the block then: the reader sees each sample up to one block before it
// is played, and with the arrival timing above about one block early. The
// latency asked for by the reader sets the block: with 1, 2, 10, 20 ms the
// median of reader - played came out here at -0.7, -1.6, -9, -10 ms (the
// sink's latency is capped by the other streams), i.e. the zero agrees with
// the monitor to within a millisecond once the block is small.
// played_minus_planned shows how well the placement hit the planned instant
// (within 1 ms here); the offsets use the played instants, not the plan.
// --probe runs the same readers on the monitors during the recordings, so
// both click zeros are checked in the runs they serve; the readers' short
// latency holds the sinks' latency at about 1 ms meanwhile, below the 10 ms
// the program asks for, so these runs are not the user's conditions.

// Figures on standard output, one `name: value` a line. First exact_offset_ms,
// minus half a frame period: the offset of a recording that places both
// exactly, since each flash waits that long for the grab that shows it. Then,
// after each mode and state, `MODE_STATE_SOURCE_*` with SOURCE mic or sys; a
// value of three numbers is min / median / max over the runs:
//   clicks_found       clicks found in the files / clicks played;
//   start_offset_ms    offset of the first click found of each run;
//   end_offset_ms      offset of the last click found;
//   drift_ms_per_min   least-squares slope of the offset over the run;
//   pad_pct, drop_pct  silence added and sound dropped by the program's live
//                      sound track, from its own "音频时间轴" line, in
//                      percent of the video's duration.
//   start_offset_by_latency_ms, end_offset_by_latency_ms,
//   start_offset_by_last_report_ms, end_offset_by_last_report_ms
//                      the first and last offsets with the click's second
//                      zero (library latency; latest report) instead;
//   latency_zero_minus_played_ms, last_report_zero_minus_played_ms
//                      over every click: that zero less the played instant;
//   reader_minus_played_ms, reader_minus_latency_zero_ms
//                      with --probe, over every click: the monitor reader's
//                      instant less each zero.
// The program's own progress lines go to standard error (they are read there
// for pad_pct and drop_pct). --verbose lists every click on standard error.
// --drift-run M makes one recording of M minutes per mode and state.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "overlays/area_selection.h"
#include "pages/mini_mode_window.h"
#include "pages/recording_page.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/stdout_tap.h"
#include "platform/tone_player_pulse.h"
#include "recording/capture_geometry.h"
#include "recording/recording_thread.h"

namespace {

// The file's sound is decoded at this rate for the search.
constexpr int kRate = 48000;
// The click streams play at the null sinks' own rate: nothing resampled.
constexpr int kPlayRate = 44100;
// The detection window: 1 ms, a whole number of periods of every multiple of
// 1 kHz, so each click's band ignores the other click and the harmonics of a
// clipped one.
constexpr int kWindow = kRate / 1000;
constexpr double kSysHz = 1000.0;
constexpr double kMicHz = 2000.0;
constexpr double kClickSeconds = 0.020;
constexpr double kFlashSeconds = 0.080;
constexpr double kNominalPeriod = 2.0;  // mean interval between instants
// The flash rectangle on the screen, and the recorded rectangle around it.
constexpr int kFlashX = 100;
constexpr int kFlashY = 100;
constexpr int kFlashW = 400;
constexpr int kFlashH = 300;
constexpr int kMargin = 24;
// Video analysis: the middle half of the recorded picture, scaled down.
constexpr int kThumbW = 16;
constexpr int kThumbH = 12;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double now() { return platform::monotonic_seconds(); }

volatile std::sig_atomic_t g_interrupted = 0;
void on_signal(int) { g_interrupted = 1; }

// Figures go here: the real standard output, which the program's own lines
// no longer reach.
std::FILE* g_out = stdout;

struct Options {
  int runs = 10;
  double seconds = 20.0;
  std::vector<std::string> modes = {"mic", "system", "both"};
  std::vector<std::string> states = {"idle", "busy", "loaded"};
  QString out_dir;
  bool verbose = false;
  bool self_check = false;
  bool probe = false;
  bool full_screen = false;
};

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr,
               "bench_av_sync: %s\nusage: bench_av_sync [--runs N] [--seconds S] [--modes mic,system,both] "
               "[--states idle,busy,loaded] [--drift-run M] [--out DIR] [--verbose] [--probe] [--full-screen]\n"
               "       bench_av_sync --self-check\n",
               why.c_str());
  std::exit(2);
}

std::vector<std::string> split_list(const std::string& list, const std::vector<std::string>& allowed,
                                    const std::string& what) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, comma - start);
    if (std::find(allowed.begin(), allowed.end(), item) == allowed.end()) usage("unknown " + what + " " + item);
    out.push_back(item);
    start = comma + 1;
  }
  return out;
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--runs") {
      o.runs = std::atoi(value().c_str());
      if (o.runs < 1) usage("--runs must be at least 1");
    } else if (arg == "--seconds") {
      o.seconds = std::atof(value().c_str());
      if (!(o.seconds >= 8.0)) usage("--seconds must be at least 8");
    } else if (arg == "--drift-run" || arg == "--minutes") {
      const double minutes = std::atof(value().c_str());
      if (!(minutes >= 0.2)) usage(arg + " must be at least 0.2");
      o.runs = 1;
      o.seconds = minutes * 60.0;
    } else if (arg == "--modes") {
      o.modes = split_list(value(), {"mic", "system", "both"}, "mode");
    } else if (arg == "--states") {
      o.states = split_list(value(), {"idle", "busy", "loaded"}, "state");
    } else if (arg == "--out") {
      o.out_dir = QString::fromStdString(value());
    } else if (arg == "--verbose") {
      o.verbose = true;
    } else if (arg == "--self-check") {
      o.self_check = true;
    } else if (arg == "--probe") {
      o.probe = true;
    } else if (arg == "--full-screen") {
      o.full_screen = true;
    } else {
      usage("unknown option " + arg);
    }
  }
  return o;
}

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string fixed(double v, int decimals) {
  if (!std::isfinite(v)) return "n/a";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

void print_line(const std::string& name, const std::string& value) {
  std::fprintf(g_out, "%s: %s\n", name.c_str(), value.c_str());
  std::fflush(g_out);
}

// Runs a short command; prints why when it fails.
bool run_ok(const std::string& program, const std::vector<std::string>& args, std::string* out = nullptr) {
  const platform::RunResult r = platform::run_captured(program, args, 20.0);
  if (!r.ok()) {
    std::string cmd = program;
    for (const std::string& a : args) cmd += " " + a;
    std::fprintf(stderr, "%s failed: %s%s\n", cmd.c_str(), r.error.c_str(), trimmed(r.err).c_str());
    return false;
  }
  if (out) *out = trimmed(r.out);
  return true;
}

// 20 ms of a full-scale tone at the click streams' rate.
std::vector<std::int16_t> click_pcm(double hz) {
  const auto n = static_cast<std::size_t>(std::lround(kClickSeconds * kPlayRate));
  std::vector<std::int16_t> pcm(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double v = std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kPlayRate);
    pcm[i] = static_cast<std::int16_t>(std::lround(v * 32767.0));
  }
  return pcm;
}

// ---------------------------------------------------------------------------
// The microphone for the run: a null sink whose monitor is remapped into a
// source of its own ("Bench-Microphone", the default source), so whatever is
// played into the sink is what the microphone hears, sample for sample and
// without the bursts of a generated source. The program never takes a
// monitor for a microphone, hence the remapped source; its name marks it as
// a microphone for the device choice. Undone by the destructor, whatever
// happened in between.
class MicSink {
 public:
  static constexpr const char* kSink = "micsink";
  static constexpr const char* kSource = "benchmic";

  bool set_up() {
    if (!run_ok("pactl", {"get-default-sink"}, &default_sink_) || default_sink_.empty()) return false;
    if (!run_ok("pactl", {"get-default-source"}, &previous_source_)) return false;
    std::string index;
    if (!run_ok("pactl", {"load-module", "module-null-sink", std::string("sink_name=") + kSink}, &index)) return false;
    module_ = index;
    if (!run_ok("pactl", {"load-module", "module-remap-source", std::string("source_name=") + kSource,
                          std::string("master=") + kSink + ".monitor",
                          "source_properties=device.description=Bench-Microphone"},
                &index))
      return false;
    remap_module_ = index;
    return run_ok("pactl", {"set-default-source", kSource});
  }

  ~MicSink() {
    if (!previous_source_.empty()) run_ok("pactl", {"set-default-source", previous_source_});
    if (!remap_module_.empty()) run_ok("pactl", {"unload-module", remap_module_});
    if (!module_.empty()) run_ok("pactl", {"unload-module", module_});
  }

  const std::string& default_sink() const { return default_sink_; }

 private:
  std::string default_sink_;
  std::string previous_source_;
  std::string module_;
  std::string remap_module_;
};

// ---------------------------------------------------------------------------
// Finds the onsets of tone bursts of one frequency in mono 16-bit samples fed
// in pieces. The band's envelope is the magnitude of the signal mixed down by
// the frequency and averaged over kWindow samples (a full-scale sine gives
// 0.5). An onset needs 100 ms of quiet before it; once the envelope passes
// the trigger level, 15 ms more are taken, the burst's plateau is read off,
// and the onset is where the envelope first reached half the plateau, less
// the half window that the averaging takes to get there.
class OnsetDetector {
 public:
  OnsetDetector(double hz, double trigger) : trigger_(trigger) {
    const double cycles = hz * kWindow / kRate;
    if (std::abs(cycles - std::round(cycles)) > 1e-9) std::abort();  // whole periods only
    for (int k = 0; k < kWindow; ++k) {
      const double phase = -2.0 * M_PI * hz * k / kRate;
      mixer_[static_cast<std::size_t>(k)] = std::complex<double>(std::cos(phase), std::sin(phase));
    }
    history_.assign(kHistory, 0.0);
  }

  // Appends `n` samples; the onsets found (sample index, fractional) are
  // appended to `onsets`.
  void feed(const std::int16_t* x, std::size_t n, std::vector<double>& onsets) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto slot = static_cast<std::size_t>(index_ % kWindow);
      const std::complex<double> v = mixer_[slot] * (static_cast<double>(x[i]) / 32768.0);
      sum_ += v - window_[slot];
      window_[slot] = v;
      if (slot == 0 && ++since_exact_ >= 4096) {  // against rounding creeping into the running sum
        since_exact_ = 0;
        sum_ = 0.0;
        for (const auto& w : window_) sum_ += w;
      }
      const double env = std::abs(sum_) / kWindow;
      history_[static_cast<std::size_t>(index_ % kHistory)] = env;
      step(env, onsets);
      ++index_;
    }
  }

 private:
  static constexpr std::int64_t kHistory = 4096;
  static constexpr std::int64_t kQuietNeeded = kRate / 10;
  static constexpr std::int64_t kSettle = kRate * 15 / 1000;

  double env_at(std::int64_t i) const { return history_[static_cast<std::size_t>(i % kHistory)]; }

  void step(double env, std::vector<double>& onsets) {
    if (!triggered_) {
      if (env < trigger_ * 0.5) {
        ++quiet_;
        rising_ = false;
        return;
      }
      if (!rising_) {  // leaving the quiet: how long did it last?
        rising_ = true;
        quiet_before_ = quiet_;
      }
      quiet_ = 0;
      if (env >= trigger_ && quiet_before_ >= kQuietNeeded) {
        triggered_ = true;
        trigger_index_ = index_;
        quiet_before_ = 0;
      }
      return;
    }
    if (index_ - trigger_index_ < kSettle) return;
    triggered_ = false;
    const std::int64_t first = std::max<std::int64_t>({trigger_index_ - kRate / 50, index_ - kHistory + 1, 1});
    double plateau = 0.0;
    for (std::int64_t i = first; i <= index_; ++i) plateau = std::max(plateau, env_at(i));
    const double half = plateau * 0.5;
    for (std::int64_t i = first; i <= index_; ++i) {
      if (env_at(i) < half) continue;
      const double before = env_at(i - 1);
      const double after = env_at(i);
      const double frac = after > before ? (half - before) / (after - before) : 0.0;
      const double crossing = static_cast<double>(i - 1) + std::clamp(frac, 0.0, 1.0);
      onsets.push_back(crossing - kWindow / 2.0 + 1.0);
      return;
    }
  }

  double trigger_;
  std::array<std::complex<double>, kWindow> mixer_{};
  std::array<std::complex<double>, kWindow> window_{};
  std::complex<double> sum_{0.0, 0.0};
  int since_exact_ = 0;
  std::vector<double> history_;
  std::int64_t index_ = 0;
  std::int64_t quiet_ = 0;         // samples of quiet so far
  std::int64_t quiet_before_ = 0;  // of the quiet before the current rise
  bool rising_ = false;
  bool triggered_ = false;
  std::int64_t trigger_index_ = 0;
};

// ---------------------------------------------------------------------------
// A low-latency `parec` on a monitor, finding the clicks of one band as they
// arrive: the clock time of an onset is the arrival of the read that brought
// its sample, less the samples that came after it in that read.
class MonitorProbe {
 public:
  MonitorProbe(std::string source, double hz) : source_(std::move(source)), detector_(hz, 0.05) {}
  ~MonitorProbe() { stop(); }

  bool start() {
    platform::ProcessOptions opts;
    opts.stdout_mode = platform::Stream::Pipe;
    std::string error;
    if (!child_.start("parec",
                      {"--device=" + source_, "--format=s16le", "--rate=48000", "--channels=1", "--raw",
                       "--latency-msec=1", "--client-name=bench_av_sync"},
                      opts, &error)) {
      std::fprintf(stderr, "cannot start parec: %s\n", error.c_str());
      return false;
    }
    thread_ = std::thread([this] { read_loop(); });
    return true;
  }

  void stop() {
    if (child_.started() && child_.running()) child_.terminate_and_reap(1.0);
    if (thread_.joinable()) thread_.join();
  }

  // Onset times (clock seconds) found so far.
  std::vector<double> onsets() const {
    std::lock_guard lock(mutex_);
    return onsets_;
  }

 private:
  void read_loop() {
    std::vector<char> bytes(4096);
    std::size_t carry = 0;  // a half sample left from the last read
    std::int64_t total = 0;
    struct Read {
      std::int64_t end;  // sample index after the read
      double arrival;
    };
    std::deque<Read> reads;
    std::vector<double> found;
    std::vector<std::int16_t> samples;
    for (;;) {
      const long n = child_.read_stdout(bytes.data() + carry, bytes.size() - carry);
      if (n <= 0) return;
      const double arrival = now();
      const std::size_t have = carry + static_cast<std::size_t>(n);
      const std::size_t count = have / 2;
      samples.resize(count);
      std::memcpy(samples.data(), bytes.data(), count * 2);
      carry = have % 2;
      if (carry) bytes[0] = bytes[have - 1];
      total += static_cast<std::int64_t>(count);
      reads.push_back({total, arrival});
      while (reads.size() > 512) reads.pop_front();
      found.clear();
      detector_.feed(samples.data(), count, found);
      for (const double at : found) {
        const auto it =
            std::find_if(reads.begin(), reads.end(), [at](const Read& r) { return at < static_cast<double>(r.end); });
        if (it == reads.end()) continue;
        const double t = it->arrival - (static_cast<double>(it->end) - at) / kRate;
        std::lock_guard lock(mutex_);
        onsets_.push_back(t);
      }
    }
  }

  const std::string source_;
  OnsetDetector detector_;
  platform::ChildProcess child_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<double> onsets_;
};

// ---------------------------------------------------------------------------
class FlashWindow : public QWidget {
 public:
  FlashWindow()
      : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(kFlashX, kFlashY, kFlashW, kFlashH);
  }
  // Paints at once (not at the next turn of the event loop).
  void set_white(bool white) {
    white_ = white;
    repaint();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), white_ ? Qt::white : Qt::black);
  }

 private:
  bool white_ = false;
};

// Runs the event loop until the clock reaches `t`: a precise timer to 3 ms
// before, then a spin. False when interrupted.
bool wait_until(double t) {
  for (;;) {
    if (g_interrupted) return false;
    const double left = t - now();
    if (left <= 0) return true;
    if (left > 0.004) {
      QEventLoop loop;
      QTimer::singleShot(static_cast<int>((left - 0.003) * 1000.0), Qt::PreciseTimer, &loop, &QEventLoop::quit);
      loop.exec();
      continue;
    }
    while (now() < t) {
    }
    return true;
  }
}

// ---------------------------------------------------------------------------
// The output file.

struct Decoded {
  bool ok = false;
  std::vector<double> frame_pts;
  std::vector<double> frame_level;  // mean grey of the middle of the picture
  double audio_start = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::int16_t> audio;  // mono 48 kHz
  double video_duration = std::numeric_limits<double>::quiet_NaN();
  double audio_duration = std::numeric_limits<double>::quiet_NaN();
};

// pts_time of every line of showinfo/ashowinfo output, in order.
std::vector<double> pts_times(const std::string& log) {
  std::vector<double> times;
  static const QRegularExpression re(R"(\] n:\s*\d+\s+pts:\s*-?\d+\s+pts_time:(-?[0-9.eE+-]+))");
  const QString text = QString::fromStdString(log);
  auto it = re.globalMatch(text);
  while (it.hasNext()) times.push_back(it.next().captured(1).toDouble());
  return times;
}

// `crop`: the part of the picture whose mean grey is taken, as ffmpeg's crop
// filter takes it.
Decoded decode(const QString& file, const std::string& crop) {
  Decoded d;
  const std::string path = file.toStdString();
  // Time stamps as they are in the file (-copyts): what a player goes by.
  const platform::RunResult v = platform::run_captured(
      "ffmpeg",
      {"-hide_banner", "-nostdin", "-loglevel", "info", "-copyts", "-i", path, "-map", "0:v:0", "-vf",
       "crop=" + crop + ",scale=" + std::to_string(kThumbW) + ":" + std::to_string(kThumbH) + ":flags=area,showinfo",
       "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"},
      900.0);
  if (!v.ok()) {
    std::fprintf(stderr, "decoding the picture of %s failed: %s%s\n", path.c_str(), v.error.c_str(),
                 v.err.substr(v.err.size() > 2000 ? v.err.size() - 2000 : 0).c_str());
    return d;
  }
  d.frame_pts = pts_times(v.err);
  const std::size_t frame_bytes = kThumbW * kThumbH;
  const std::size_t frames = v.out.size() / frame_bytes;
  if (frames != d.frame_pts.size()) {
    std::fprintf(stderr, "%zu frames decoded but %zu time stamps\n", frames, d.frame_pts.size());
    return d;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (std::size_t i = 0; i < frame_bytes; ++i) sum += static_cast<unsigned char>(v.out[f * frame_bytes + i]);
    d.frame_level.push_back(sum / static_cast<double>(frame_bytes));
  }

  const platform::RunResult a =
      platform::run_captured("ffmpeg",
                             {"-hide_banner", "-nostdin", "-loglevel", "info", "-copyts", "-i", path, "-map", "0:a:0",
                              "-af", "ashowinfo", "-ac", "1", "-ar", std::to_string(kRate), "-f", "s16le", "pipe:1"},
                             900.0);
  if (!a.ok()) {
    std::fprintf(stderr, "decoding the sound of %s failed: %s%s\n", path.c_str(), a.error.c_str(),
                 a.err.substr(a.err.size() > 2000 ? a.err.size() - 2000 : 0).c_str());
    return d;
  }
  const std::vector<double> audio_pts = pts_times(a.err);
  if (audio_pts.empty()) {
    std::fprintf(stderr, "no time stamp for the sound of %s\n", path.c_str());
    return d;
  }
  d.audio_start = audio_pts.front();
  d.audio.resize(a.out.size() / 2);
  std::memcpy(d.audio.data(), a.out.data(), d.audio.size() * 2);

  const platform::RunResult p = platform::run_captured(
      "ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "csv=p=0", path}, 60.0);
  if (p.ok()) {
    for (const QString& line : QString::fromStdString(p.out).split('\n', Qt::SkipEmptyParts)) {
      const QStringList f = line.trimmed().split(',');
      if (f.size() < 2) continue;
      if (f[0] == "video") d.video_duration = f[1].toDouble();
      if (f[0] == "audio") d.audio_duration = f[1].toDouble();
    }
  }
  d.ok = true;
  return d;
}

// ---------------------------------------------------------------------------
// Statistics.

double median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
  if (v.empty()) return kNaN;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// "min / median / max" of the finite values.
std::string spread(const std::vector<double>& v, int decimals) {
  std::vector<double> f;
  for (const double x : v)
    if (std::isfinite(x)) f.push_back(x);
  if (f.empty()) return "n/a";
  const auto [lo, hi] = std::minmax_element(f.begin(), f.end());
  return fixed(*lo, decimals) + " / " + fixed(median(f), decimals) + " / " + fixed(*hi, decimals);
}

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
  const std::size_t n = std::min(x.size(), y.size());
  if (n < 2) return kNaN;
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < n; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
  }
  return sxx > 0 ? sxy / sxx : kNaN;
}

std::size_t count_finite(const std::vector<double>& v) {
  return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](double x) { return std::isfinite(x); }));
}

// ---------------------------------------------------------------------------
// Which instant each event belongs to. The events are the instants moved by
// one common delay, unknown and possibly longer than the interval between
// instants, plus a little jitter and slow drift. The delay is the one that
// puts most events within 30 ms of an instant (the irregular intervals leave
// only one such delay); each instant then takes the event nearest to it moved
// by that delay, within 0.5 s. Delays beyond 10 s are not considered. Returns the event time per instant (NaN: none)
// and the delay.
struct Assignment {
  std::vector<double> event;
  double delay = std::numeric_limits<double>::quiet_NaN();
};

Assignment assign(const std::vector<double>& instants, const std::vector<double>& events) {
  constexpr double kMaxDelay = 10.0;
  Assignment a;
  a.event.assign(instants.size(), std::numeric_limits<double>::quiet_NaN());
  if (instants.empty() || events.empty()) return a;
  auto fits = [&](double delay) {
    int n = 0;
    for (const double e : events) {
      const auto it = std::lower_bound(instants.begin(), instants.end(), e - delay - 0.03);
      if (it != instants.end() && *it <= e - delay + 0.03) ++n;
    }
    return n;
  };
  int best = 0;
  for (std::size_t j = 0; j < std::min<std::size_t>(5, events.size()); ++j) {
    for (const double t : instants) {
      const double delay = events[j] - t;
      if (std::abs(delay) > kMaxDelay) continue;
      const int n = fits(delay);
      if (n > best || (n == best && std::abs(delay) < std::abs(a.delay))) {
        best = n;
        a.delay = delay;
      }
    }
  }
  std::vector<bool> used(events.size(), false);
  for (std::size_t i = 0; i < instants.size(); ++i) {
    const double want = instants[i] + a.delay;
    double gap = 0.5;
    std::size_t at = events.size();
    const auto from = std::lower_bound(events.begin(), events.end(), want - gap) - events.begin();
    for (auto j = static_cast<std::size_t>(from); j < events.size() && events[j] <= want + gap; ++j) {
      if (!used[j] && std::abs(events[j] - want) <= gap) {
        gap = std::abs(events[j] - want);
        at = j;
      }
    }
    if (at < events.size()) {
      used[at] = true;
      a.event[i] = events[at];
    }
  }
  return a;
}

// ---------------------------------------------------------------------------
// The program's own lines, read off its standard output: echoed to standard
// error, and the live sound track's "音频时间轴(NAME): 写入Ws, 墙钟Cs,
// 补静音Ps, 丢帧Ds" kept.

struct TrackTimeline {
  double written = kNaN, wall = kNaN, pad = kNaN, drop = kNaN;
};

class ProgramLines {
 public:
  void on_line(const std::string& line) {
    std::fprintf(stderr, "  | %s\n", line.c_str());
    static const QRegularExpression re(
        QStringLiteral("音频时间轴\\((\\w+)\\): 写入([0-9.]+)s, 墙钟([0-9.]+)s, 补静音([0-9.]+)s, 丢帧([0-9.]+)s"));
    const QRegularExpressionMatch m = re.match(QString::fromStdString(line));
    if (!m.hasMatch()) return;
    TrackTimeline t;
    t.written = m.captured(2).toDouble();
    t.wall = m.captured(3).toDouble();
    t.pad = m.captured(4).toDouble();
    t.drop = m.captured(5).toDouble();
    std::lock_guard lock(mutex_);
    tracks_[m.captured(1).toStdString()] = t;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    tracks_.clear();
  }
  std::map<std::string, TrackTimeline> tracks() {
    std::lock_guard lock(mutex_);
    return tracks_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, TrackTimeline> tracks_;
};

// ---------------------------------------------------------------------------
// One recording through the page.

struct Source {
  std::string name;  // "mic" or "sys", as the program names its tracks
  double hz;
  std::string sink;
};

std::vector<Source> sources_of(const std::string& mode, const std::string& default_sink) {
  std::vector<Source> s;
  if (mode == "mic" || mode == "both") s.push_back({"mic", kMicHz, MicSink::kSink});
  if (mode == "system" || mode == "both") s.push_back({"sys", kSysHz, default_sink});
  return s;
}

struct Recording {
  bool ok = false;
  QString file;
  double t0 = kNaN;                         // clock time of the first frame
  std::vector<double> instants;             // planned
  std::vector<double> painted;              // when each flash's repaint began (NaN: not made)
  std::vector<std::vector<double>> played;  // per source, per instant: when the sink played the click
  // Per source, per instant: when the click was to be played as the click
  // stream's latency said when it was written (the second zero, see above).
  std::vector<std::vector<double>> by_latency, by_last_report;
  // With --probe, per source, per instant: when the monitor's reader heard
  // the click.
  std::vector<std::vector<double>> heard;
  int underruns = 0;
  std::map<std::string, TrackTimeline> tracks;
};

class Bench {
 public:
  Bench(ScreenRecorderApp& app, FlashWindow& flash_window, ProgramLines& lines, std::string default_sink)
      : app_(app), window_(flash_window), lines_(lines), default_sink_(std::move(default_sink)) {
    app_.message_boxes.information = record_box("information");
    app_.message_boxes.warning = record_box("warning");
    app_.message_boxes.critical = record_box("critical");
  }

  // The capture rectangle, as the custom-area frame confirms it; or the
  // whole screen, taken by the start button.
  bool choose_area(bool full_screen) {
    if (full_screen) {
      app_.rec.screen_type_combo->setCurrentText(MODE_FULL_SCREEN);
      return true;
    }
    app_.rec.screen_type_combo->setCurrentText(MODE_CUSTOM_AREA);
    app_.area_selection->on_custom_area_confirmed(
        CaptureRect{kFlashX - kMargin, kFlashY - kMargin, kFlashW + 2 * kMargin, kFlashH + 2 * kMargin});
    return app_.board_rect.has_value();
  }

  Recording record(const std::string& mode, const std::string& state, double seconds, bool probe) {
    Recording r;
    const std::vector<Source> sources = sources_of(mode, default_sink_);
    std::vector<std::unique_ptr<MonitorProbe>> probes;
    if (probe) {
      for (const Source& s : sources) {
        probes.push_back(std::make_unique<MonitorProbe>(s.sink + ".monitor", s.hz));
        if (!probes.back()->start()) return r;
      }
      if (!wait_until(now() + 2.0)) return r;  // a monitor's first data can take that long
    }
    std::vector<std::unique_ptr<platform::TonePlayer>> players;
    auto open_players = [&]() {
      for (const Source& s : sources) {
        std::string error;
        auto p = platform::TonePlayer::open(s.sink, kPlayRate, &error);
        if (!p || !p->wait_playing(5.0)) {
          std::fprintf(stderr, "click stream into %s: %s\n", s.sink.c_str(), p ? "does not play" : error.c_str());
          return false;
        }
        players.push_back(std::move(p));
      }
      return true;
    };
    if (state == "busy") {
      if (!open_players()) return r;
      if (!wait_until(now() + 1.0)) return r;
    }
    // One CPU-bound process per core while the recording starts.
    std::vector<std::unique_ptr<platform::ChildProcess>> hogs;
    if (state == "loaded") {
      const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
      for (unsigned i = 0; i < cores; ++i) {
        auto hog = std::make_unique<platform::ChildProcess>();
        std::string error;
        if (!hog->start("sha256sum", {"/dev/zero"}, {}, &error)) {
          std::fprintf(stderr, "cannot start a CPU-bound process: %s\n", error.c_str());
          return r;
        }
        hogs.push_back(std::move(hog));
      }
      if (!wait_until(now() + 0.5)) return r;
    }
    const auto end_load = [&hogs] {
      for (auto& hog : hogs) hog->terminate_and_reap(1.0);
      hogs.clear();
    };

    static const std::map<std::string, int> kSoundIndex = {{"mic", 0}, {"system", 1}, {"both", 2}};
    app_.rec.audio_combo->setCurrentIndex(kSoundIndex.at(mode));
    lines_.clear();
    boxes_.clear();
    box_kinds_.clear();
    app_.rec.start_btn->click();

    // The countdown, the worker's set-up, its first frame.
    RecordingThread* worker = nullptr;
    const double pressed = now();
    while (!g_interrupted && now() < pressed + 30.0) {
      if (!boxes_.empty()) break;
      worker = qobject_cast<RecordingThread*>(app_.recording_thread.get());
      if (app_.is_recording && worker && worker->started_timeline()) break;
      worker = nullptr;
      if (!wait_until(now() + 0.01)) break;
    }
    if (!worker) {
      const std::string why = boxes_.empty() ? std::string() : ": " + boxes_.back().toStdString();
      std::fprintf(stderr, "%s/%s: the recording did not start%s\n", mode.c_str(), state.c_str(), why.c_str());
      stop_and_wait();
      return r;
    }
    r.t0 = *worker->started_timeline()->origin();
    std::fprintf(stderr, "%s/%s: first frame %.2f s after the start button\n", mode.c_str(), state.c_str(),
                 r.t0 - pressed);
    window_.raise();
    const double stop_at = r.t0 + seconds;

    if (state == "idle" || state == "loaded") {
      if (!wait_until(r.t0 + 1.0)) {
        stop_and_wait();
        return r;
      }
      end_load();
      if (!open_players()) {
        stop_and_wait();
        return r;
      }
    }

    // Half a frame after a grab, on the grid of the frame schedule; 2 s apart
    // on average, each interval a whole number of frame periods with up to
    // 0.2 s taken off or added at random.
    const int fps = app_.current_recording_settings().fps;
    const double frame = 1.0 / fps;
    const double earliest = std::max(now() + 0.5, r.t0 + 1.5);
    const double first = r.t0 + (std::ceil((earliest - r.t0) / frame) + 0.5) * frame;
    const int nominal = std::max(10, static_cast<int>(std::lround(kNominalPeriod * fps)));
    const int jitter = std::max(1, static_cast<int>(std::lround(0.2 * fps)));
    std::minstd_rand rng(20240607u + static_cast<unsigned>(runs_made_++));
    long long frames_on = 0;
    for (double t = first; t < stop_at - 1.0;) {
      r.instants.push_back(t);
      frames_on += nominal + static_cast<int>(rng() % static_cast<unsigned>(2 * jitter + 1)) - jitter;
      t = first + static_cast<double>(frames_on) * frame;
    }
    for (std::size_t k = 0; k < sources.size(); ++k) {
      const std::vector<std::int16_t> pcm = click_pcm(sources[k].hz);
      for (const double t : r.instants) players[k]->schedule(t, pcm);
    }

    r.painted.assign(r.instants.size(), kNaN);
    bool interrupted = false;
    for (std::size_t i = 0; i < r.instants.size() && !interrupted; ++i) {
      if (!wait_until(r.instants[i])) {
        interrupted = true;
        break;
      }
      r.painted[i] = now();
      window_.set_white(true);
      interrupted = !wait_until(r.instants[i] + kFlashSeconds);
      window_.set_white(false);
    }
    if (!interrupted) wait_until(stop_at);

    const double stopped = now();
    stop_and_wait();
    std::fprintf(stderr, "%s/%s: stopped; the file was ready %.1f s later\n", mode.c_str(), state.c_str(),
                 now() - stopped);
    for (const auto& p : players) {
      std::vector<double> played = p->played();
      played.resize(r.instants.size(), kNaN);
      r.played.push_back(std::move(played));
      platform::TonePlayer::Planned planned = p->planned_at_writing();
      planned.by_latency.resize(r.instants.size(), kNaN);
      planned.by_last_report.resize(r.instants.size(), kNaN);
      r.by_latency.push_back(std::move(planned.by_latency));
      r.by_last_report.push_back(std::move(planned.by_last_report));
      r.underruns += p->underruns();
    }
    for (const auto& p : probes) r.heard.push_back(assign(r.instants, p->onsets()).event);
    probes.clear();
    players.clear();
    r.tracks = lines_.tracks();
    r.file = app_.output_file;
    r.ok = !interrupted && boxes_.size() == 1 && box_kinds_.back() == "information";
    // The result, as the user reads it (it says when the encoder fell behind).
    if (!boxes_.empty())
      std::fprintf(stderr, "%s/%s: %s\n", mode.c_str(), state.c_str(), boxes_.back().toStdString().c_str());
    return r;
  }

 private:
  std::function<void(QWidget*, const QString&, const QString&)> record_box(const char* kind) {
    return [this, kind](QWidget*, const QString&, const QString& text) {
      boxes_.push_back(text);
      box_kinds_.push_back(kind);
    };
  }

  // The stop button of the mini window, then the result message (none when
  // the recording had not started: the stop then only ends the countdown).
  void stop_and_wait() {
    const std::size_t before = boxes_.size();
    const bool recording = app_.is_recording || app_.recording_thread;
    if (app_.mini_window)
      app_.mini_window->stop_btn->click();
    else
      app_.stop_recording();
    if (!recording) return;
    const double deadline = now() + 120.0;
    while (boxes_.size() == before && now() < deadline && !g_interrupted) {
      QEventLoop loop;
      QTimer::singleShot(20, &loop, &QEventLoop::quit);
      loop.exec();
    }
  }

  ScreenRecorderApp& app_;
  FlashWindow& window_;
  ProgramLines& lines_;
  std::string default_sink_;
  std::vector<QString> boxes_;
  std::vector<std::string> box_kinds_;
  int runs_made_ = 0;
};

// ---------------------------------------------------------------------------
// The figures of one recording, per source.

struct SourceFigures {
  double start_ms = kNaN, end_ms = kNaN, drift = kNaN;
  // The same offsets with the click's zero taken from its stream's latency
  // at writing (interpolated; the latest report as it stands).
  double start_latency_ms = kNaN, end_latency_ms = kNaN;
  double start_report_ms = kNaN, end_report_ms = kNaN;
  // Per click: that zero less the played instant.
  std::vector<double> latency_minus_played_ms, report_minus_played_ms;
  // Per click, with --probe: the reader's instant less each zero.
  std::vector<double> reader_minus_played_ms, reader_minus_latency_ms;
  std::size_t found = 0, played = 0;
  double pad_pct = kNaN, drop_pct = kNaN;
};

std::vector<SourceFigures> analyse(const std::string& label, const Recording& r, const Decoded& d,
                                   const std::vector<Source>& sources, bool verbose) {
  // Flashes in the file: the frames where the middle turns white.
  std::vector<double> flashes;
  for (std::size_t f = 1; f < d.frame_level.size(); ++f) {
    if (d.frame_level[f] >= 128 && d.frame_level[f - 1] < 128) flashes.push_back(d.frame_pts[f]);
  }
  std::vector<double> on_file_clock;
  for (const double t : r.instants) on_file_clock.push_back(t - r.t0);
  const Assignment flash = assign(on_file_clock, flashes);
  std::fprintf(stderr, "%s: %zu flashes made, %zu found; video %.2f s, sound %.2f s from %.3f s\n", label.c_str(),
               count_finite(r.painted), count_finite(flash.event), d.video_duration, d.audio_duration, d.audio_start);

  std::vector<SourceFigures> out;
  for (std::size_t k = 0; k < sources.size(); ++k) {
    const Source& s = sources[k];
    OnsetDetector det(s.hz, 0.05);
    std::vector<double> at;
    det.feed(d.audio.data(), d.audio.size(), at);
    for (double& a : at) a = d.audio_start + a / kRate;
    const Assignment click = assign(on_file_clock, at);

    SourceFigures f;
    f.found = count_finite(click.event);
    f.played = count_finite(r.played[k]);
    std::vector<double> x, off, off_latency, off_report;
    for (std::size_t i = 0; i < r.instants.size(); ++i) {
      const double played = r.played[k][i];
      const auto offset = [&](double zero) {
        return ((click.event[i] - flash.event[i]) - (zero - r.painted[i])) * 1000.0;
      };
      const double o = offset(played);
      const double o_latency = offset(r.by_latency[k][i]);
      const double o_report = offset(r.by_last_report[k][i]);
      const double latency_minus_played = (r.by_latency[k][i] - played) * 1000.0;
      const double report_minus_played = (r.by_last_report[k][i] - played) * 1000.0;
      if (verbose) {
        std::fprintf(stderr,
                     "%s %s #%zu: flash painted %+.2f ms, click played %+.2f ms of the plan; in the file flash %.4f s, "
                     "click %.4f s; offset %s ms; by the latency at writing %s ms (zero %s ms from played), by the "
                     "last report at writing %s ms (zero %s ms)\n",
                     label.c_str(), s.name.c_str(), i, (r.painted[i] - r.instants[i]) * 1000.0,
                     (played - r.instants[i]) * 1000.0, flash.event[i], click.event[i], fixed(o, 1).c_str(),
                     fixed(o_latency, 1).c_str(), fixed(latency_minus_played, 1).c_str(), fixed(o_report, 1).c_str(),
                     fixed(report_minus_played, 1).c_str());
      }
      if (!r.heard.empty()) {
        const double reader_minus_played = (r.heard[k][i] - played) * 1000.0;
        const double reader_minus_latency = (r.heard[k][i] - r.by_latency[k][i]) * 1000.0;
        if (verbose) {
          std::fprintf(stderr, "%s %s #%zu: the monitor's reader %s ms from played, %s ms from the latency zero\n",
                       label.c_str(), s.name.c_str(), i, fixed(reader_minus_played, 1).c_str(),
                       fixed(reader_minus_latency, 1).c_str());
        }
        if (std::isfinite(reader_minus_played)) f.reader_minus_played_ms.push_back(reader_minus_played);
        if (std::isfinite(reader_minus_latency)) f.reader_minus_latency_ms.push_back(reader_minus_latency);
      }
      if (std::isfinite(latency_minus_played)) f.latency_minus_played_ms.push_back(latency_minus_played);
      if (std::isfinite(report_minus_played)) f.report_minus_played_ms.push_back(report_minus_played);
      if (!std::isfinite(o)) continue;
      x.push_back(flash.event[i] / 60.0);
      off.push_back(o);
      off_latency.push_back(o_latency);
      off_report.push_back(o_report);
    }
    if (!off.empty()) {
      f.start_ms = off.front();
      f.end_ms = off.back();
      f.start_latency_ms = off_latency.front();
      f.end_latency_ms = off_latency.back();
      f.start_report_ms = off_report.front();
      f.end_report_ms = off_report.back();
      f.drift = slope(x, off);
    }
    const auto t = r.tracks.find(s.name);
    if (t != r.tracks.end() && d.video_duration > 0) {
      f.pad_pct = t->second.pad / d.video_duration * 100.0;
      f.drop_pct = t->second.drop / d.video_duration * 100.0;
    }
    std::fprintf(
        stderr,
        "%s %s: clicks %zu played, %zu found; offset first %s, last %s ms, drift %s ms/min; pad %s%%, drop %s%%; "
        "by the latency at writing first %s, last %s ms; by the last report first %s, last %s ms\n",
        label.c_str(), s.name.c_str(), f.played, f.found, fixed(f.start_ms, 1).c_str(), fixed(f.end_ms, 1).c_str(),
        fixed(f.drift, 2).c_str(), fixed(f.pad_pct, 2).c_str(), fixed(f.drop_pct, 2).c_str(),
        fixed(f.start_latency_ms, 1).c_str(), fixed(f.end_latency_ms, 1).c_str(), fixed(f.start_report_ms, 1).c_str(),
        fixed(f.end_report_ms, 1).c_str());
    out.push_back(f);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The click zero, checked against a small reader on each monitor.

int self_check(const std::string& default_sink) {
  const std::vector<Source> sources = sources_of("both", default_sink);
  std::vector<std::unique_ptr<MonitorProbe>> probes;
  std::vector<std::unique_ptr<platform::TonePlayer>> players;
  for (const Source& s : sources) {
    probes.push_back(std::make_unique<MonitorProbe>(s.sink + ".monitor", s.hz));
    if (!probes.back()->start()) return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // a monitor's first data can take that long
  for (const Source& s : sources) {
    std::string error;
    players.push_back(platform::TonePlayer::open(s.sink, kPlayRate, &error));
    if (!players.back() || !players.back()->wait_playing(5.0)) {
      std::fprintf(stderr, "click stream into %s: %s\n", s.sink.c_str(), error.c_str());
      return 1;
    }
  }
  std::vector<double> instants;
  for (int i = 0; i < 10; ++i) instants.push_back(now() + 0.7 + 0.83 * i);
  for (std::size_t k = 0; k < sources.size(); ++k) {
    for (const double t : instants) players[k]->schedule(t, click_pcm(sources[k].hz));
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(instants.back() - now() + 1.0));
  for (std::size_t k = 0; k < sources.size(); ++k) {
    const std::vector<double> played = players[k]->played();
    const platform::TonePlayer::Planned planned = players[k]->planned_at_writing();
    const Assignment heard = assign(instants, probes[k]->onsets());
    std::vector<double> reader, placed, reader_latency, reader_report;
    for (std::size_t i = 0; i < instants.size(); ++i) {
      reader.push_back((heard.event[i] - played[i]) * 1000.0);
      placed.push_back((played[i] - instants[i]) * 1000.0);
      reader_latency.push_back((heard.event[i] - planned.by_latency[i]) * 1000.0);
      reader_report.push_back((heard.event[i] - planned.by_last_report[i]) * 1000.0);
    }
    const std::string p = "self_check_" + sources[k].name;
    print_line(p + "_clicks_timed", std::to_string(count_finite(reader)) + "/" + std::to_string(instants.size()));
    print_line(p + "_reader_minus_played_ms", spread(reader, 2));
    print_line(p + "_played_minus_planned_ms", spread(placed, 2));
    print_line(p + "_reader_minus_latency_zero_ms", spread(reader_latency, 2));
    print_line(p + "_reader_minus_last_report_zero_ms", spread(reader_report, 2));
    print_line(p + "_underruns", std::to_string(players[k]->underruns()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication qapp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  MicSink mic_sink;
  if (!mic_sink.set_up()) return 1;
  if (o.self_check) return self_check(mic_sink.default_sink());

  std::unique_ptr<QTemporaryDir> temp_dir;
  QString dir = o.out_dir;
  if (dir.isEmpty()) {
    temp_dir = std::make_unique<QTemporaryDir>();
    if (!temp_dir->isValid()) {
      std::fprintf(stderr, "cannot create a temporary folder\n");
      return 1;
    }
    dir = temp_dir->path();
  } else if (!QDir().mkpath(dir)) {
    std::fprintf(stderr, "cannot create %s\n", dir.toLocal8Bit().constData());
    return 1;
  }

  ProgramLines lines;
  platform::StdoutTap tap([&lines](const std::string& line) { lines.on_line(line); });
  if (tap.ok()) g_out = tap.original();

  FlashWindow window;
  window.show();
  window.set_white(false);

  int failures = 0;
  {
    ScreenRecorderApp app;
    app.video_dir = dir;
    app.show();
    Bench bench(app, window, lines, mic_sink.default_sink());
    // The middle half of the recorded picture: the flash fills it in the
    // custom area. On the whole screen, the middle half of the flash, placed
    // in the picture the worker grabs (the screen less its border).
    std::string crop = "iw/2:ih/2";
    if (o.full_screen) {
      const QRect g = window.screen()->geometry();
      const CaptureRect region = grab_region(CaptureRect{g.x(), g.y(), g.width(), g.height()});
      crop = std::to_string(kFlashW / 2) + ":" + std::to_string(kFlashH / 2) + ":" +
             std::to_string(kFlashX + kFlashW / 4 - region.x) + ":" + std::to_string(kFlashY + kFlashH / 4 - region.y);
    }
    if (!bench.choose_area(o.full_screen)) {
      std::fprintf(stderr, "the capture area was not taken\n");
      return 1;
    }
    window.raise();
    wait_until(now() + 1.0);  // mapped and painted
    // Each flash waits half a frame for its grab: a recording that places
    // picture and sound exactly scores this.
    print_line("exact_offset_ms", fixed(-500.0 / app.current_recording_settings().fps, 1));

    for (const std::string& mode : o.modes) {
      for (const std::string& state : o.states) {
        if (g_interrupted) break;
        const std::string label = mode + "_" + state;
        const std::vector<Source> sources = sources_of(mode, mic_sink.default_sink());
        std::vector<std::vector<SourceFigures>> figures(sources.size());
        int underruns = 0, made = 0;
        for (int run = 0; run < o.runs && !g_interrupted; ++run) {
          std::fprintf(stderr, "%s: run %d of %d, %.0f s\n", label.c_str(), run + 1, o.runs, o.seconds);
          const Recording r = bench.record(mode, state, o.seconds, o.probe);
          underruns += r.underruns;
          if (!r.ok) {
            ++failures;
            continue;
          }
          const Decoded d = decode(r.file, crop);
          if (o.out_dir.isEmpty()) QFile::remove(r.file);
          if (!d.ok) {
            ++failures;
            continue;
          }
          ++made;
          const std::vector<SourceFigures> f =
              analyse(label + " #" + std::to_string(run + 1), r, d, sources, o.verbose);
          for (std::size_t k = 0; k < f.size(); ++k) figures[k].push_back(f[k]);
          wait_until(now() + 1.0);  // the sinks idle again before the next start
        }
        print_line(label + "_runs", std::to_string(made) + "/" + std::to_string(o.runs));
        print_line(label + "_click_stream_underruns", std::to_string(underruns));
        for (std::size_t k = 0; k < sources.size(); ++k) {
          const std::string p = label + "_" + sources[k].name;
          std::size_t found = 0, played = 0;
          std::vector<double> start, end, drift, pad, drop;
          std::vector<double> start_latency, end_latency, start_report, end_report, latency_zero, report_zero;
          std::vector<double> reader_played, reader_latency;
          for (const SourceFigures& f : figures[k]) {
            reader_played.insert(reader_played.end(), f.reader_minus_played_ms.begin(), f.reader_minus_played_ms.end());
            reader_latency.insert(reader_latency.end(), f.reader_minus_latency_ms.begin(),
                                  f.reader_minus_latency_ms.end());
            start_latency.push_back(f.start_latency_ms);
            end_latency.push_back(f.end_latency_ms);
            start_report.push_back(f.start_report_ms);
            end_report.push_back(f.end_report_ms);
            latency_zero.insert(latency_zero.end(), f.latency_minus_played_ms.begin(), f.latency_minus_played_ms.end());
            report_zero.insert(report_zero.end(), f.report_minus_played_ms.begin(), f.report_minus_played_ms.end());
            found += f.found;
            played += f.played;
            start.push_back(f.start_ms);
            end.push_back(f.end_ms);
            drift.push_back(f.drift);
            pad.push_back(f.pad_pct);
            drop.push_back(f.drop_pct);
          }
          print_line(p + "_clicks_found", std::to_string(found) + "/" + std::to_string(played));
          print_line(p + "_start_offset_ms", spread(start, 1));
          print_line(p + "_end_offset_ms", spread(end, 1));
          print_line(p + "_drift_ms_per_min", spread(drift, 2));
          print_line(p + "_pad_pct", spread(pad, 2));
          print_line(p + "_drop_pct", spread(drop, 2));
          print_line(p + "_start_offset_by_latency_ms", spread(start_latency, 1));
          print_line(p + "_end_offset_by_latency_ms", spread(end_latency, 1));
          print_line(p + "_latency_zero_minus_played_ms", spread(latency_zero, 1));
          print_line(p + "_start_offset_by_last_report_ms", spread(start_report, 1));
          print_line(p + "_end_offset_by_last_report_ms", spread(end_report, 1));
          print_line(p + "_last_report_zero_minus_played_ms", spread(report_zero, 1));
          if (o.probe) {
            print_line(p + "_reader_minus_played_ms", spread(reader_played, 1));
            print_line(p + "_reader_minus_latency_zero_ms", spread(reader_latency, 1));
          }
        }
      }
    }
  }
  window.hide();
  return failures == 0 && !g_interrupted ? 0 : 1;
}
