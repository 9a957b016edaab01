// Video recording against ffmpeg's own screen grabber: records a moving test
// pattern for a few seconds once with our recording worker and once with
// `ffmpeg -f x11grab`, same rectangle, frame rate, codec and bit rate, and
// prints what each cost in CPU time and what ended up in the files.
//
//   bench_recording [--seconds N] [--fps F] [--size WxH] [--runs N] [--out DIR]
//
// The pair of recordings is made --runs times (3 unless told). Needs a real X
// display. The figures go to standard output, one `name: value` a line, each
// the median of the runs followed by the smallest and the largest; the
// worker's own progress lines are printed there too, and a finer breakdown of
// every run (where our CPU time went) goes to standard error.

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <opencv2/core/mat.hpp>

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/screen_grabber.h"
#include "recording/capture_geometry.h"
#include "recording/frame_conversion.h"
#include "recording/recording_parameters.h"
#include "recording/recording_thread.h"

namespace {

struct Options {
  double seconds = 10.0;
  int fps = 30;
  int width = 1920;
  int height = 1080;
  int runs = 3;
  QString out_dir;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "bench_recording: %s\n"
               "usage: bench_recording [--seconds N] [--fps F] [--size WxH] [--runs N] [--out DIR]\n",
               why);
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--seconds") {
      o.seconds = std::atof(value().c_str());
      if (!(o.seconds > 0)) usage("--seconds must be positive");
    } else if (arg == "--fps") {
      o.fps = std::atoi(value().c_str());
      if (o.fps <= 0) usage("--fps must be a positive whole number");
    } else if (arg == "--size") {
      const std::string v = value();
      if (std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 || o.height <= 0) {
        usage("--size takes WxH, e.g. 1920x1080");
      }
    } else if (arg == "--runs") {
      o.runs = std::atoi(value().c_str());
      if (o.runs <= 0) usage("--runs must be a positive whole number");
    } else if (arg == "--out") {
      o.out_dir = QString::fromStdString(value());
    } else {
      usage(("unknown option " + arg).c_str());
    }
  }
  return o;
}

double seconds_of(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

double cpu_seconds(int who) {
  rusage ru{};
  ::getrusage(who, &ru);
  return seconds_of(ru.ru_utime) + seconds_of(ru.ru_stime);
}

double self_cpu() { return cpu_seconds(RUSAGE_SELF); }
// Children that have ended and been reaped.
double children_cpu() { return cpu_seconds(RUSAGE_CHILDREN); }
double this_thread_cpu() { return cpu_seconds(RUSAGE_THREAD); }

double thread_cpu_clock() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double wall_seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Keeps the event loop (and so the test pattern) running for `seconds`. A
// precise timer: a coarse one may be off by 5 %, a whole second in 20.
void spin_events(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000.0)), Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// CPU seconds of every thread of this process now, by thread id, with the
// thread's name.
struct ThreadTime {
  std::string name;
  double cpu_s = 0.0;
};

std::map<int, ThreadTime> thread_times() {
  std::map<int, ThreadTime> times;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const QDir tasks("/proc/self/task");
  for (const QString& entry : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(tasks.filePath(entry) + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open) continue;
    // After the name: state, then 10 fields, then utime and stime.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 13) continue;
    ThreadTime t;
    t.name = line.mid(open + 1, close - open - 1).toStdString();
    t.cpu_s = (fields[11].toDouble() + fields[12].toDouble()) / tick;
    times[entry.toInt()] = t;
  }
  return times;
}

// ---------------------------------------------------------------------------
// The test pattern: a full-screen window that changes everywhere on every
// repaint, so the encoder has real work and no frame is a repeat. A scrolling
// background of colour gradients with grain, coloured bars sliding across
// it, and the repaint counter in large type. The background is rendered once
// and only shifted, so the painting costs little more than a copy.
class TestPattern : public QWidget {
 public:
  explicit TestPattern(const QRect& screen)
      : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(screen);
    render_background(screen.size());
    connect(&timer_, &QTimer::timeout, this, [this] {
      ++tick_;
      update();
    });
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.start(33);
  }

  long long ticks() const { return tick_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const int shift = static_cast<int>((tick_ * kScrollStep) % kScrollSpan);
    p.drawImage(-shift, 0, background_);

    const int w = width();
    const int h = height();
    static const QColor bar_colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta, Qt::white};
    int index = 0;
    for (const QColor& c : bar_colours) {
      const int bar_w = w / 24;
      const int speed = 5 + 3 * index;
      const int x = static_cast<int>((tick_ * speed + index * w / 7) % (w + bar_w)) - bar_w;
      p.fillRect(x, 0, bar_w, h, c);
      const int bar_h = h / 20;
      const int y = static_cast<int>((tick_ * (speed - 2) + index * h / 7) % (h + bar_h)) - bar_h;
      p.fillRect(0, y, w, bar_h, c.darker(150));
      ++index;
    }

    QFont font = p.font();
    font.setPixelSize(h / 8);
    font.setBold(true);
    p.setFont(font);
    const QRect box(w / 4, h * 3 / 8, w / 2, h / 4);
    p.fillRect(box, QColor(0, 0, 0));
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, QString::number(tick_));
  }

 private:
  static constexpr int kScrollStep = 7;
  static constexpr int kScrollSpan = 700;

  void render_background(const QSize& size) {
    background_ = QImage(size.width() + kScrollSpan, size.height(), QImage::Format_RGB32);
    QPainter p(&background_);
    QLinearGradient across(0, 0, background_.width(), 0);
    for (int i = 0; i <= 12; ++i) {
      across.setColorAt(i / 12.0, QColor::fromHsv((i * 67) % 360, 200, 230));
    }
    p.fillRect(background_.rect(), across);
    QLinearGradient down(0, 0, 0, size.height());
    down.setColorAt(0.0, QColor(0, 0, 0, 0));
    down.setColorAt(0.5, QColor(0, 0, 60, 120));
    down.setColorAt(1.0, QColor(0, 0, 0, 200));
    p.fillRect(background_.rect(), down);
    p.end();

    // Grain, so that no block of the picture is flat.
    QRandomGenerator rng(20240601);
    for (int y = 0; y < background_.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(background_.scanLine(y));
      for (int x = 0; x < background_.width(); ++x) {
        const int n = static_cast<int>(rng.bounded(48)) - 24;
        const QRgb c = row[x];
        row[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                      std::clamp(qBlue(c) + n, 0, 255));
      }
    }
  }

  QImage background_;
  QTimer timer_;
  long long tick_ = 0;
};

// ---------------------------------------------------------------------------
// A grabber that passes every call through and adds up the time spent in
// grab(), so the worker's CPU time can be split between the grab and the rest.
// Used by the worker thread only; read after it has been joined.
struct GrabTally {
  long long calls = 0;
  double cpu_s = 0.0;
  double wall_s = 0.0;
};

class TallyingGrabber : public platform::ScreenGrabber {
 public:
  TallyingGrabber(std::unique_ptr<platform::ScreenGrabber> inner, GrabTally* tally)
      : inner_(std::move(inner)), tally_(tally) {}

  bool grab(const platform::PixelRect& rect, std::uint8_t* dst, std::size_t stride, std::string* error) override {
    return tallied([&] { return inner_->grab(rect, dst, stride, error); });
  }
  bool grab_in_place(const platform::PixelRect& rect, platform::GrabbedPixels* out, std::string* error) override {
    return tallied([&] { return inner_->grab_in_place(rect, out, error); });
  }
  platform::PixelRect screen_rect() override { return inner_->screen_rect(); }

 private:
  template <typename Grab>
  bool tallied(const Grab& grab) {
    const double c0 = thread_cpu_clock();
    const double w0 = wall_seconds();
    const bool ok = grab();
    tally_->wall_s += wall_seconds() - w0;
    tally_->cpu_s += thread_cpu_clock() - c0;
    ++tally_->calls;
    return ok;
  }

  std::unique_ptr<platform::ScreenGrabber> inner_;
  GrabTally* tally_;
};

// ---------------------------------------------------------------------------

struct ProbeResult {
  std::optional<long long> frames;
  std::optional<double> duration_s;
};

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n,");
  return s.substr(b, e - b + 1);
}

ProbeResult probe(const QString& file) {
  ProbeResult r;
  const std::string path = file.toStdString();
  const platform::RunResult frames =
      platform::run_captured("ffprobe",
                             {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                              "stream=nb_read_frames", "-of", "csv=p=0", path},
                             300.0);
  if (frames.ok()) {
    const std::string v = trimmed(frames.out);
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (!v.empty() && end && *end == '\0') r.frames = n;
  } else {
    std::fprintf(stderr, "ffprobe (frames) of %s failed: %s%s\n", path.c_str(), frames.error.c_str(),
                 frames.err.c_str());
  }
  const platform::RunResult duration = platform::run_captured(
      "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path}, 60.0);
  if (duration.ok()) {
    const std::string v = trimmed(duration.out);
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    if (!v.empty() && end && *end == '\0') r.duration_s = d;
  } else {
    std::fprintf(stderr, "ffprobe (duration) of %s failed: %s%s\n", path.c_str(), duration.error.c_str(),
                 duration.err.c_str());
  }
  return r;
}

// Mean time of grabbing `region` and turning it into the encoder's I420, as
// the capture loop does for every frame. Nothing when the screen cannot be
// grabbed.
std::optional<double> grab_convert_ms(const CaptureRect& region, int frames) {
  std::string error;
  std::unique_ptr<platform::ScreenGrabber> grabber = platform::open_screen_grabber(&error);
  if (!grabber) {
    std::fprintf(stderr, "cannot open the screen grabber: %s\n", error.c_str());
    return std::nullopt;
  }
  const platform::PixelRect rect{region.x, region.y, region.w, region.h};
  cv::Mat i420;
  auto grab_and_convert = [&] {
    platform::GrabbedPixels pixels;
    if (!grabber->grab_in_place(rect, &pixels, &error)) {
      std::fprintf(stderr, "grab failed: %s\n", error.c_str());
      return false;
    }
    bgra_to_i420(cv::Mat(region.h, region.w, CV_8UC4, pixels.data, pixels.stride), i420);
    return true;
  };
  // One untimed turn, so first-use costs (shared memory, allocation) stay out.
  if (!grab_and_convert()) return std::nullopt;
  const double t0 = wall_seconds();
  for (int i = 0; i < frames; ++i) {
    if (!grab_and_convert()) return std::nullopt;
  }
  return (wall_seconds() - t0) * 1000.0 / frames;
}

std::string number(std::optional<double> v, int decimals) {
  if (!v) return "n/a";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, *v);
  return buf;
}

std::string number(std::optional<long long> v) { return v ? std::to_string(*v) : "n/a"; }

// "median (min max)" of the runs' values.
std::string spread(std::vector<double> values, int decimals) {
  if (values.empty()) return "n/a";
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return number(median, decimals) + " (" + number(values.front(), decimals) + " " + number(values.back(), decimals) +
         ")";
}

void print_line(const char* name, const std::string& value) {
  std::printf("%s: %s\n", name, value.c_str());
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------

struct OursResult {
  bool ok = true;
  long long frames_written = 0;
  long long pictures_written = 0;  // frames of a picture of their own, not repeats
  double process_cpu_s = 0.0;
  // Every child reaped during the run: the encoder and the short remux that
  // the finishing runs after it.
  double encoder_cpu_s = 0.0;
  double remux_cpu_s = 0.0;      // part of encoder_cpu_s
  double main_thread_cpu_s = 0.0;  // the GUI thread: test pattern and event loop
  std::optional<double> worker_cpu_s;
  GrabTally grabs;
  double wall_s = 0.0;
  std::optional<double> first_frame_after_s;  // from start() to the first frame grabbed
  // The other threads of this process (neither the GUI thread nor the worker)
  // that used CPU time during the run: name and seconds.
  std::vector<std::pair<std::string, double>> other_threads;
};

OursResult run_ours(const Options& o, const QString& out_file) {
  OursResult res;
  RecordingParameters params;
  params.board_rect = CaptureRect{0, 0, o.width, o.height};
  params.output_file = out_file;
  params.fps = o.fps;
  params.audio_source = "none";
  RecordingThread worker(params);

  worker.open_grabber = [&res](std::string* error) -> std::unique_ptr<platform::ScreenGrabber> {
    std::unique_ptr<platform::ScreenGrabber> inner = platform::open_screen_grabber(error);
    if (!inner) return nullptr;
    return std::make_unique<TallyingGrabber>(std::move(inner), &res.grabs);
  };
  // The finishing runs the remux on the worker thread once the encoder has
  // been reaped: the children's time up to there is the encoder's.
  double children_before_remux = -1.0;
  const auto real_run = worker.finishing_services.run;
  worker.finishing_services.run = [real_run, &children_before_remux](const QString& program, const QStringList& args,
                                                                      double timeout_s) {
    children_before_remux = children_cpu();
    return real_run(program, args, timeout_s);
  };
  // Emitted on the worker thread as its very last step.
  int worker_tid = -1;
  QObject::connect(
      &worker, &RecordingThread::finished, &worker,
      [&res, &worker_tid] {
        res.worker_cpu_s = thread_cpu_clock();
        worker_tid = static_cast<int>(::gettid());
      },
      Qt::DirectConnection);
  QObject::connect(
      &worker, &RecordingThread::error_occurred, &worker,
      [&res](const QString& message) {
        res.ok = false;
        std::fprintf(stderr, "recording error: %s\n", message.toLocal8Bit().constData());
      },
      Qt::DirectConnection);

  const std::map<int, ThreadTime> threads0 = thread_times();
  const double self0 = self_cpu();
  const double children0 = children_cpu();
  const double main0 = this_thread_cpu();
  const double wall0 = wall_seconds();
  const double start_t = platform::monotonic_seconds();

  worker.start();
  spin_events(o.seconds);
  worker.stop_flag = true;
  worker.wait();

  res.wall_s = wall_seconds() - wall0;
  res.main_thread_cpu_s = this_thread_cpu() - main0;
  res.process_cpu_s = self_cpu() - self0;
  const double children1 = children_cpu();
  res.encoder_cpu_s = children1 - children0;
  if (children_before_remux >= 0) res.remux_cpu_s = children1 - children_before_remux;
  res.frames_written = worker.pacer.frames_written;
  res.pictures_written = worker.pacer.pictures_written;
  if (worker.pacer.first_frame_time) res.first_frame_after_s = *worker.pacer.first_frame_time - start_t;

  const int main_tid = static_cast<int>(::gettid());
  for (const auto& [tid, t] : thread_times()) {
    if (tid == main_tid || tid == worker_tid) continue;  // counted on their own
    const auto before = threads0.find(tid);
    const double used = t.cpu_s - (before == threads0.end() ? 0.0 : before->second.cpu_s);
    if (used >= 0.01) res.other_threads.emplace_back(t.name + " (" + std::to_string(tid) + ")", used);
  }
  return res;
}

struct X11GrabResult {
  bool ok = false;
  double cpu_s = 0.0;
  double wall_s = 0.0;
};

X11GrabResult run_x11grab(const Options& o, const CaptureRect& region, const QString& out_file) {
  X11GrabResult res;
  const QByteArray display = qgetenv("DISPLAY");
  const std::vector<std::string> args = {
      "-y",
      "-f", "x11grab",
      "-framerate", std::to_string(o.fps),
      "-video_size", std::to_string(region.w) + "x" + std::to_string(region.h),
      "-i", display.toStdString() + "+" + std::to_string(region.x) + "," + std::to_string(region.y),
      "-vcodec", "libx264",
      "-preset", "ultrafast",
      "-b:v", "3000000",
      "-pix_fmt", "yuv420p",
      "-t", number(o.seconds, 3),
      out_file.toStdString()};

  const double children0 = children_cpu();
  const double wall0 = wall_seconds();
  platform::ChildProcess ffmpeg;
  std::string error;
  if (!ffmpeg.start("ffmpeg", args, {}, &error)) {
    std::fprintf(stderr, "cannot start ffmpeg: %s\n", error.c_str());
    return res;
  }
  // The pattern keeps moving while ffmpeg records.
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (!ffmpeg.running()) loop.quit();
  });
  poll.start(20);
  QTimer::singleShot(static_cast<int>(std::lround((o.seconds + 120.0) * 1000.0)), &loop, &QEventLoop::quit);
  loop.exec();
  const std::optional<platform::ExitStatus> status = ffmpeg.wait_for(5.0);
  if (!status) {
    std::fprintf(stderr, "ffmpeg x11grab did not end in time\n");
    ffmpeg.terminate_and_reap(2.0);
  } else if (*status != 0) {
    std::fprintf(stderr, "ffmpeg x11grab exited with status %d\n", *status);
  }
  res.ok = status && *status == 0;
  res.wall_s = wall_seconds() - wall0;
  res.cpu_s = children_cpu() - children0;
  return res;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  // One window pixel is one screen pixel, as in the program.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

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
  const QString ours_file = QDir(dir).absoluteFilePath("ours.mp4");
  const QString x11grab_file = QDir(dir).absoluteFilePath("x11grab.mp4");

  const CaptureRect region = grab_region(CaptureRect{0, 0, o.width, o.height});
  std::fprintf(stderr, "grab %dx%d at %d,%d, %d fps, %.1f s, files in %s\n", region.w, region.h, region.x, region.y,
               o.fps, o.seconds, dir.toLocal8Bit().constData());

  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fprintf(stderr, "no screen\n");
    return 1;
  }
  TestPattern pattern(screen->geometry());
  pattern.show();
  spin_events(1.0);  // mapped and painted before anything is grabbed

  const std::optional<double> grab_ms = grab_convert_ms(region, 100);

  // Each run records once with ours and once with x11grab, in turn, so a
  // drift in the machine's speed falls on both.
  std::map<std::string, std::vector<double>> figures;
  auto note = [&figures](const char* name, std::optional<double> v) {
    if (v) figures[name].push_back(*v);
  };
  bool all_ok = true;
  for (int run = 1; run <= o.runs; ++run) {
    const long long ticks_before_ours = pattern.ticks();
    const OursResult ours = run_ours(o, ours_file);
    const long long ours_pattern_ticks = pattern.ticks() - ticks_before_ours;
    spin_events(1.0);  // let the screen settle between the recordings

    const long long ticks_before_x11grab = pattern.ticks();
    const X11GrabResult x11 = run_x11grab(o, region, x11grab_file);
    const long long x11grab_pattern_ticks = pattern.ticks() - ticks_before_x11grab;
    spin_events(1.0);

    const ProbeResult ours_probe = probe(ours_file);
    const ProbeResult x11_probe = probe(x11grab_file);
    all_ok = all_ok && ours.ok && x11.ok;

    const double ours_total = ours.process_cpu_s + ours.encoder_cpu_s;
    // The test pattern is painted on the GUI thread, which the x11grab run
    // does not count either.
    const double ours_net = ours_total - ours.main_thread_cpu_s;
    std::optional<double> ratio, ratio_net;
    if (x11.cpu_s > 0) {
      ratio = ours_total / x11.cpu_s;
      ratio_net = ours_net / x11.cpu_s;
    }
    note("frames_written", static_cast<double>(ours.frames_written));
    note("pictures_written", static_cast<double>(ours.pictures_written));
    if (ours_probe.frames) note("frames_in_output", static_cast<double>(*ours_probe.frames));
    note("output_duration_s", ours_probe.duration_s);
    note("ours_process_cpu_s", ours.process_cpu_s);
    note("ours_encoder_cpu_s", ours.encoder_cpu_s);
    note("ours_net_cpu_s", ours_net);
    if (x11_probe.frames) note("x11grab_frames_in_output", static_cast<double>(*x11_probe.frames));
    note("x11grab_duration_s", x11_probe.duration_s);
    note("x11grab_cpu_s", x11.cpu_s);
    note("cpu_ratio", ratio);
    note("cpu_ratio_net", ratio_net);
    note("first_frame_after_start_s", ours.first_frame_after_s);

    // Where our time went, for reading the figures.
    std::fprintf(stderr, "\n-- run %d of %d: breakdown (not part of the figures)\n", run, o.runs);
    std::fprintf(stderr, "ours: %lld frames (%lld pictures of their own) in %s in the file, %s s; x11grab %s frames\n",
                 ours.frames_written, ours.pictures_written, number(ours_probe.frames).c_str(),
                 number(ours_probe.duration_s, 3).c_str(), number(x11_probe.frames).c_str());
    std::fprintf(stderr, "ours wall %.2f s (stop and finishing included), x11grab wall %.2f s\n", ours.wall_s,
                 x11.wall_s);
    std::fprintf(stderr, "ours process: GUI thread (test pattern, %lld repaints) %.3f s, recording worker %s s\n",
                 ours_pattern_ticks, ours.main_thread_cpu_s, number(ours.worker_cpu_s, 3).c_str());
    if (ours.grabs.calls > 0) {
      std::fprintf(stderr, "  worker grab(): %lld calls, %.3f s CPU (%.2f ms/frame), %.3f s wall (%.2f ms/frame)\n",
                   ours.grabs.calls, ours.grabs.cpu_s,
                   ours.grabs.cpu_s * 1000.0 / static_cast<double>(ours.grabs.calls), ours.grabs.wall_s,
                   ours.grabs.wall_s * 1000.0 / static_cast<double>(ours.grabs.calls));
      if (ours.worker_cpu_s) {
        const double rest = *ours.worker_cpu_s - ours.grabs.cpu_s;
        std::fprintf(stderr, "  worker besides grab (convert, pipe writes, finishing): %.3f s CPU (%.2f ms/frame)\n",
                     rest, rest * 1000.0 / static_cast<double>(ours.grabs.calls));
      }
    }
    if (ours.first_frame_after_s) {
      std::fprintf(stderr, "  first frame grabbed %.3f s after start()\n", *ours.first_frame_after_s);
    }
    for (const auto& [name, used] : ours.other_threads) {
      std::fprintf(stderr, "  other thread %s: %.3f s\n", name.c_str(), used);
    }
    std::fprintf(stderr, "ours children: encoder %.3f s, remux %.3f s\n", ours.encoder_cpu_s - ours.remux_cpu_s,
                 ours.remux_cpu_s);
    std::fprintf(stderr, "x11grab run: %lld repaints of the test pattern, %.3f s CPU\n", x11grab_pattern_ticks,
                 x11.cpu_s);
    std::fprintf(stderr, "ratio %s, without the GUI thread %s\n", number(ratio, 3).c_str(),
                 number(ratio_net, 3).c_str());
  }
  pattern.hide();

  print_line("runs", std::to_string(o.runs));
  print_line("grab_convert_ms_per_frame", number(grab_ms, 2));
  print_line("frames_expected", std::to_string(std::llround(o.seconds * o.fps)));
  // Each figure as the median of the runs, with the smallest and the largest.
  struct Figure {
    const char* name;
    int decimals;
  };
  for (const Figure f : {Figure{"frames_written", 0}, Figure{"pictures_written", 0}, Figure{"frames_in_output", 0},
                         Figure{"output_duration_s", 3}, Figure{"first_frame_after_start_s", 3},
                         Figure{"ours_process_cpu_s", 3}, Figure{"ours_encoder_cpu_s", 3}, Figure{"ours_net_cpu_s", 3},
                         Figure{"x11grab_frames_in_output", 0}, Figure{"x11grab_duration_s", 3},
                         Figure{"x11grab_cpu_s", 3}, Figure{"cpu_ratio", 3}, Figure{"cpu_ratio_net", 3}}) {
    print_line(f.name, spread(figures[f.name], f.decimals));
  }
  return all_ok ? 0 : 1;
}
