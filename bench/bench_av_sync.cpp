// Sound against picture in our video recordings: records a window that
// flashes white about every 2 s while a short click is played at the same
// instants, once per sound source, through the real recording worker; then
// finds the flashes and the clicks in the output file and prints how far
// apart they are at the start, at the end and per minute in between.
//
//   bench_av_sync [--minutes M] [--modes mic,system,both] [--fps F] [--out DIR]
//                 [--no-probes] [--verbose]
//
// Needs a real X display and a PulseAudio server whose default sink can be
// recorded through its monitor (scripts/with-test-session.sh makes both). For
// the microphone a null sink "micsink" is loaded and its monitor made the
// default source while the benchmark runs, so the microphone hears exactly
// what is played into that sink; the previous default source comes back and
// the module is unloaded at the end.
//
// How the instants are made:
//   - the flash: a black, frameless window above everything, painted white
//     for 80 ms; the GUI thread waits on a precise timer and spins the last
//     few milliseconds, so the repaint starts within a fraction of a
//     millisecond of the instant;
//   - the click: 20 ms of a full-scale tone in a PCM stream that `pacat`
//     keeps playing into the sink all the time (silence between clicks). The
//     stream is written at the pace of the clock, so a sample's position in
//     the stream is its instant; the click goes in at the sample of its
//     instant and is heard one constant stream latency later. Starting
//     `paplay` per click would add the start-up of a program and of a new
//     stream, tens of milliseconds that vary from click to click.
//   The system click is 1 kHz into the default sink, the microphone click
//   2 kHz into "micsink"; both are found through a 1 ms window that
//   separates the multiples of 1 kHz, so "both" gives each source on its own.
//   The instants are 2 s apart on average but irregular, so the pattern tells
//   which instant a flash or a click belongs to even when it came late by
//   more than an interval.
//
// What is measured besides the file:
//   - click latency: a low-latency `parec` on each sink's monitor finds every
//     click there; instant to arrival in that reader;
//   - flash latency: a thread polls a few pixels of the screen around every
//     instant; instant to the first poll that sees white;
//   - the worker's own grabs: its screen grabber is wrapped and every grab is
//     stamped, so the first grab that saw each flash is known.
// (--no-probes leaves out the first two, to see whether they disturb.)
//
// The figures, per mode (and per source in "both"):
//   offset_*       click time less flash time in the file, as they come: the
//                  click's way to the monitor (the stream's lead, ~100 ms) is
//                  in it;
//   sync_offset_*  the same less each click's latency, plus each flash's
//                  latency: the offset of a sound and a picture that reach
//                  the sink's monitor and the screen at the same moment. This
//                  is the one to hold against a sync target;
//   click_latency, flash_latency, grab_wait (screen to the grab that caught
//   the flash), audio_placement (file position of the click less its arrival
//   at the monitor reader, on the clock that starts at the first frame),
//   video_placement (file time of the flash frame less its grab time, same
//   clock), grab_phase (where in its frame period the worker grabs): the
//   parts the sync offset is made of,
//       sync offset = audio placement - grab wait - video placement.
// The flashes are put half a frame period after the worker's grabs, so every
// flash waits about half a frame for the grab that catches it: the average
// wait of an event at a random instant, the same for every flash of a run.
//
// Figures go to standard output, one `name: value` a line, after each mode;
// the worker's own progress lines are printed there too. --verbose lists
// every instant on standard error.

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/screen_grabber.h"
#include "recording/capture_geometry.h"
#include "recording/recording_parameters.h"
#include "recording/recording_thread.h"

namespace {

constexpr int kRate = 48000;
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

double now() { return platform::monotonic_seconds(); }

volatile std::sig_atomic_t g_interrupted = 0;
void on_signal(int) { g_interrupted = 1; }

struct Options {
  double minutes = 1.0;
  std::vector<std::string> modes = {"mic", "system", "both"};
  int fps = 25;
  QString out_dir;
  bool probes = true;
  bool verbose = false;  // every flash and click on standard error
};

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr,
               "bench_av_sync: %s\nusage: bench_av_sync [--minutes M] [--modes mic,system,both] [--fps F] "
               "[--out DIR] [--no-probes] [--verbose]\n",
               why.c_str());
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--minutes") {
      o.minutes = std::atof(value().c_str());
      if (!(o.minutes >= 0.2)) usage("--minutes must be at least 0.2");
    } else if (arg == "--modes") {
      o.modes.clear();
      std::string list = value();
      std::size_t start = 0;
      while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string mode = list.substr(start, comma - start);
        if (mode != "mic" && mode != "system" && mode != "both") usage("unknown mode " + mode);
        o.modes.push_back(mode);
        start = comma + 1;
      }
    } else if (arg == "--fps") {
      o.fps = std::atoi(value().c_str());
      if (o.fps <= 0 || o.fps > 120) usage("--fps must be a whole number from 1 to 120");
    } else if (arg == "--out") {
      o.out_dir = QString::fromStdString(value());
    } else if (arg == "--no-probes") {
      o.probes = false;
    } else if (arg == "--verbose") {
      o.verbose = true;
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
  std::printf("%s: %s\n", name.c_str(), value.c_str());
  std::fflush(stdout);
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

// ---------------------------------------------------------------------------
// The microphone for the run: a null sink whose monitor is the default
// source, so whatever is played into the sink is what the microphone hears,
// sample for sample and without the bursts of a generated source. Undone by
// the destructor, whatever happened in between.
class MicSink {
 public:
  static constexpr const char* kSink = "micsink";

  bool set_up() {
    if (!run_ok("pactl", {"get-default-sink"}, &default_sink_) || default_sink_.empty()) return false;
    if (!run_ok("pactl", {"get-default-source"}, &previous_source_)) return false;
    std::string index;
    if (!run_ok("pactl", {"load-module", "module-null-sink", std::string("sink_name=") + kSink}, &index)) return false;
    module_ = index;
    return run_ok("pactl", {"set-default-source", std::string(kSink) + ".monitor"});
  }

  ~MicSink() {
    if (!previous_source_.empty()) run_ok("pactl", {"set-default-source", previous_source_});
    if (!module_.empty()) run_ok("pactl", {"unload-module", module_});
  }

  const std::string& default_sink() const { return default_sink_; }

 private:
  std::string default_sink_;
  std::string previous_source_;
  std::string module_;
};

// ---------------------------------------------------------------------------
// A mono 48 kHz PCM stream played into one sink by `pacat`, written at the
// pace of the clock. A lead of silence is written first; once pacat reports
// that the stream plays (a null sink may take its time: up to 2 s), sample n
// is written when the clock reaches start + (n - lead) / rate. The queue ahead
// of the sink so stays the lead, and every sample is heard one constant
// latency after its own instant. Clicks go in at the samples of their
// instants. (Written before the stream plays, the samples would pile up in
// the pipe and the latency would be seconds.) pacat reports underruns on its
// standard error; each one adds to the latency from then on.
class ClickStream {
 public:
  ClickStream(std::string device, double hz) : device_(std::move(device)) {
    const auto n = static_cast<std::size_t>(std::lround(kClickSeconds * kRate));
    click_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double v = std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kRate);
      click_[i] = static_cast<std::int16_t>(std::lround(v * 32767.0));
    }
  }
  ~ClickStream() { stop(); }

  // Starts pacat; see wait_playing().
  bool start() {
    platform::ProcessOptions opts;
    opts.stdin_mode = platform::Stream::Pipe;
    opts.stderr_mode = platform::Stream::Pipe;
    std::string error;
    if (!child_.start("pacat", {"--playback", "--verbose", "--device=" + device_, "--format=s16le", "--rate=48000",
                                "--channels=1", "--raw", "--latency-msec=100", "--client-name=bench_av_sync"},
                      opts, &error)) {
      std::fprintf(stderr, "cannot start pacat: %s\n", error.c_str());
      return false;
    }
    log_thread_ = std::thread([this] { log_loop(); });
    thread_ = std::thread([this] { write_loop(); });
    return true;
  }

  // Waits up to `timeout_s` for the stream to play.
  bool wait_playing(double timeout_s) {
    const double deadline = now() + timeout_s;
    while (!(started_at_.load() > 0) && now() < deadline && !failed_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (started_at_.load() > 0) return true;
    std::fprintf(stderr, "pacat (%s): the stream did not start\n", device_.c_str());
    return false;
  }

  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (child_.started()) {
      child_.close_stdin();
      if (!child_.wait_for(2.0)) child_.terminate_and_reap(1.0);
    }
    if (log_thread_.joinable()) log_thread_.join();
  }

  // The instants (clock seconds) of the clicks to come; replaces the last list.
  void set_clicks(std::vector<double> instants) {
    std::lock_guard lock(mutex_);
    instants_ = std::move(instants);
    next_ = 0;
    partial_ = false;
  }

  // Clicks whose samples had been written before they were asked for.
  int missed() const { return missed_.load(); }
  int underruns() const { return underruns_.load(); }
  // Writes that waited for pacat (the stream fell behind the clock).
  int stalls() const { return stalls_.load(); }
  bool failed() const { return failed_.load(); }

 private:
  // Enough that a late turn of the writer (the machine is busy recording)
  // never lets the stream run dry.
  static constexpr double kLeadSeconds = 0.100;

  // pacat's messages (lines, and status lines ended by a carriage return):
  // the start of the stream, then its underruns.
  void log_loop() {
    std::string text;
    char buf[1024];
    for (;;) {
      const ssize_t n = ::read(child_.stderr_fd(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      const double arrival = now();
      text.append(buf, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = text.find_first_of("\r\n")) != std::string::npos) {
        const std::string line = text.substr(0, end);
        text.erase(0, end + 1);
        if (line.find("Stream started") != std::string::npos && !(started_at_.load() > 0)) started_at_ = arrival;
        if (line.find("underrun") != std::string::npos && !stopping_) ++underruns_;
      }
    }
  }

  void write_loop() {
    const auto lead = static_cast<std::int64_t>(kLeadSeconds * kRate);
    std::vector<std::int16_t> buf(static_cast<std::size_t>(lead), 0);
    if (!child_.write_all(buf.data(), buf.size() * sizeof(std::int16_t))) {
      failed_ = true;
      return;
    }
    std::int64_t written = lead;
    while (!stopping_ && !(started_at_.load() > 0)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double t_start = started_at_.load();
    while (!stopping_) {
      const std::int64_t due = lead + static_cast<std::int64_t>((now() - t_start) * kRate);
      if (due > written) {
        buf.assign(static_cast<std::size_t>(due - written), 0);
        {
          std::lock_guard lock(mutex_);
          // Every click that overlaps [written, due).
          const auto len = static_cast<std::int64_t>(click_.size());
          while (next_ < instants_.size()) {
            const std::int64_t at = lead + std::llround((instants_[next_] - t_start) * kRate);
            if (at >= due) break;
            if (at < written && !partial_) {  // asked for too late: skipped whole
              ++missed_;
              ++next_;
              continue;
            }
            for (std::int64_t k = std::max(at, written); k < std::min(at + len, due); ++k) {
              buf[static_cast<std::size_t>(k - written)] = click_[static_cast<std::size_t>(k - at)];
            }
            partial_ = at + len > due;  // the rest goes into the next write
            if (partial_) break;
            ++next_;
          }
        }
        const double before = now();
        if (!child_.write_all(buf.data(), buf.size() * sizeof(std::int16_t))) {
          failed_ = true;
          std::fprintf(stderr, "pacat (%s) stopped taking samples\n", device_.c_str());
          return;
        }
        if (now() - before > 0.02) ++stalls_;
        written = due;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  const std::string device_;
  std::vector<std::int16_t> click_;
  platform::ChildProcess child_;
  std::thread thread_;
  std::thread log_thread_;
  std::atomic<double> started_at_{0.0};  // clock time the stream began to play
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int> missed_{0};
  std::atomic<int> underruns_{0};
  std::atomic<int> stalls_{0};
  std::mutex mutex_;
  std::vector<double> instants_;
  std::size_t next_ = 0;
  bool partial_ = false;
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
    if (!child_.start("parec", {"--device=" + source_, "--format=s16le", "--rate=48000", "--channels=1", "--raw",
                                "--latency-msec=5", "--client-name=bench_av_sync"},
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
        const auto it = std::find_if(reads.begin(), reads.end(), [at](const Read& r) { return at < static_cast<double>(r.end); });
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
// Polls a few pixels in the middle of the flash window around every instant
// and notes when they first turn white. Its own display connection, on its
// own thread.
class ScreenProbe {
 public:
  explicit ScreenProbe(std::vector<double> instants) : instants_(std::move(instants)) {
    seen_.assign(instants_.size(), std::numeric_limits<double>::quiet_NaN());
  }
  ~ScreenProbe() { stop(); }

  void start() { thread_ = std::thread([this] { poll_loop(); }); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Per instant: the clock time the flash was first seen on the screen (NaN:
  // not seen). Read after stop().
  const std::vector<double>& seen() const { return seen_; }

 private:
  void poll_loop() {
    std::string error;
    std::unique_ptr<platform::ScreenGrabber> grabber = platform::open_screen_grabber(&error);
    if (!grabber) {
      std::fprintf(stderr, "screen probe: %s\n", error.c_str());
      return;
    }
    const platform::PixelRect rect{kFlashX + kFlashW / 2 - 1, kFlashY + kFlashH / 2 - 1, 2, 2};
    std::uint8_t px[16];
    for (std::size_t i = 0; i < instants_.size() && !stopping_; ++i) {
      const double t = instants_[i];
      while (!stopping_ && now() < t - 0.003) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      double last = now();
      while (!stopping_ && now() < t + 0.3) {
        if (!grabber->grab(rect, px, 8, &error)) {
          std::fprintf(stderr, "screen probe: %s\n", error.c_str());
          return;
        }
        const double done = now();
        const int level = (px[0] + px[1] + px[2]) / 3;
        if (level > 128 && done > t) {
          // White somewhere between the previous read and this one.
          seen_[i] = (std::max(last, t) + done) / 2.0;
          break;
        }
        last = done;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }

  std::vector<double> instants_;
  std::vector<double> seen_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// ---------------------------------------------------------------------------
// The worker's screen grabber, passed through, stamping every grab with the
// clock and noting whether the middle of the grab was white.
struct GrabLog {
  std::mutex mutex;
  std::vector<std::pair<double, bool>> grabs;  // (time after the grab, white)
  std::atomic<double> last{0.0};
};

class WatchingGrabber : public platform::ScreenGrabber {
 public:
  WatchingGrabber(std::unique_ptr<platform::ScreenGrabber> inner, GrabLog* log)
      : inner_(std::move(inner)), log_(log) {}

  bool grab(const platform::PixelRect& rect, std::uint8_t* dst, std::size_t stride, std::string* error) override {
    const bool ok = inner_->grab(rect, dst, stride, error);
    const double t = now();
    if (ok) {
      const std::uint8_t* p = dst + static_cast<std::size_t>(rect.h / 2) * stride + static_cast<std::size_t>(rect.w / 2) * 4;
      const bool white = (p[0] + p[1] + p[2]) / 3 > 128;
      std::lock_guard lock(log_->mutex);
      log_->grabs.emplace_back(t, white);
    }
    log_->last.store(t);
    return ok;
  }
  platform::PixelRect screen_rect() override { return inner_->screen_rect(); }
  bool uses_shared_memory() const override { return inner_->uses_shared_memory(); }

 private:
  std::unique_ptr<platform::ScreenGrabber> inner_;
  GrabLog* log_;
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

Decoded decode(const QString& file) {
  Decoded d;
  const std::string path = file.toStdString();
  // Time stamps as they are in the file (-copyts): what a player goes by.
  const platform::RunResult v = platform::run_captured(
      "ffmpeg",
      {"-hide_banner", "-nostdin", "-loglevel", "info", "-copyts", "-i", path, "-map", "0:v:0", "-vf",
       "crop=iw/2:ih/2,scale=" + std::to_string(kThumbW) + ":" + std::to_string(kThumbH) + ":flags=area,showinfo",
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

  const platform::RunResult a = platform::run_captured(
      "ffmpeg",
      {"-hide_banner", "-nostdin", "-loglevel", "info", "-copyts", "-i", path, "-map", "0:a:0", "-af", "ashowinfo",
       "-ac", "1", "-ar", std::to_string(kRate), "-f", "s16le", "pipe:1"},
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

double mean(const std::vector<double>& v, std::size_t from, std::size_t count) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  from = std::min(from, v.size() - 1);
  count = std::min(count, v.size() - from);
  double s = 0;
  for (std::size_t i = from; i < from + count; ++i) s += v[i];
  return s / static_cast<double>(count);
}
double first3(const std::vector<double>& v) { return mean(v, 0, 3); }
double last3(const std::vector<double>& v) { return v.size() < 3 ? mean(v, 0, v.size()) : mean(v, v.size() - 3, 3); }
double mean_all(const std::vector<double>& v) { return mean(v, 0, v.size()); }

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
  const std::size_t n = std::min(x.size(), y.size());
  if (n < 2) return std::numeric_limits<double>::quiet_NaN();
  const double mx = mean(x, 0, n), my = mean(y, 0, n);
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
  }
  return sxx > 0 ? sxy / sxx : std::numeric_limits<double>::quiet_NaN();
}

// The first element of sorted `v` in [lo, hi), NaN when none.
double first_in(const std::vector<double>& v, double lo, double hi) {
  const auto it = std::lower_bound(v.begin(), v.end(), lo);
  return it != v.end() && *it < hi ? *it : std::numeric_limits<double>::quiet_NaN();
}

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
// One mode.

struct Source {
  std::string name;  // "mic" or "sys"
  double hz;
  ClickStream* stream;
  MonitorProbe* probe;  // null without probes
};

struct ModeRun {
  bool ok = true;
  std::vector<double> instants;    // planned flash and click instants
  std::vector<double> requested;   // when each flash repaint began (NaN: not made)
  std::optional<double> t0;        // capture time of the first video frame
  std::vector<std::pair<double, bool>> grabs;
  std::vector<double> screen_seen;  // per instant; empty without probes
  int fps = 25;
};

ModeRun record(const Options& o, const std::string& mode, const QString& out_file, FlashWindow& window,
               const std::vector<Source>& sources) {
  ModeRun run;
  run.fps = o.fps;
  RecordingParameters params;
  params.board_rect = CaptureRect{kFlashX - kMargin, kFlashY - kMargin, kFlashW + 2 * kMargin, kFlashH + 2 * kMargin};
  params.output_file = out_file;
  params.fps = o.fps;
  params.audio_source = QString::fromStdString(mode);
  params.audio_samplerate = kRate;
  RecordingThread worker(params);

  GrabLog log;
  worker.open_grabber = [&log](std::string* error) -> std::unique_ptr<platform::ScreenGrabber> {
    std::unique_ptr<platform::ScreenGrabber> inner = platform::open_screen_grabber(error);
    if (!inner) return nullptr;
    return std::make_unique<WatchingGrabber>(std::move(inner), &log);
  };
  std::atomic<bool> finished{false};
  QObject::connect(
      &worker, &RecordingThread::finished, &worker, [&finished] { finished = true; }, Qt::DirectConnection);
  QObject::connect(
      &worker, &RecordingThread::error_occurred, &worker,
      [&run](const QString& message) {
        run.ok = false;
        std::fprintf(stderr, "recording error: %s\n", message.toLocal8Bit().constData());
      },
      Qt::DirectConnection);

  const double start = now();
  const double stop_at = start + o.minutes * 60.0;
  worker.start();

  // The first frames: the sound sources are up and the grab schedule is set.
  bool grabbing = false;
  while (!g_interrupted && now() < start + 30.0) {
    if (log.last.load() > 0 && now() > start + 1.0) {
      grabbing = true;
      break;
    }
    if (!wait_until(now() + 0.02)) break;
  }
  if (!grabbing) {
    std::fprintf(stderr, "%s: the worker did not start grabbing\n", mode.c_str());
    run.ok = false;
  } else {
    // Half a frame after a grab, on the grab grid; 2 s apart on average,
    // each interval a whole number of frame periods with up to 0.2 s taken
    // off or added at random, so that the pattern of intervals tells which
    // instant a flash or a click belongs to, even one that came seconds late.
    const double frame = 1.0 / o.fps;
    const double grab = log.last.load();
    const double first = grab + 0.5 * frame + std::ceil((now() + 1.0 - grab) / frame) * frame;
    const int nominal = std::max(10, static_cast<int>(std::lround(kNominalPeriod * o.fps)));
    const int spread = std::max(1, static_cast<int>(std::lround(0.2 * o.fps)));
    std::minstd_rand rng(20240607);
    long long frames_on = 0;
    for (double t = first; t < stop_at - 1.5;) {
      run.instants.push_back(t);
      frames_on += nominal + static_cast<int>(rng() % static_cast<unsigned>(2 * spread + 1)) - spread;
      t = first + static_cast<double>(frames_on) * frame;
    }
    for (const Source& s : sources) s.stream->set_clicks(run.instants);
    std::unique_ptr<ScreenProbe> screen;
    if (o.probes) {
      screen = std::make_unique<ScreenProbe>(run.instants);
      screen->start();
    }
    std::fprintf(stderr, "%s: %zu flashes, the first %.2f s after the start\n", mode.c_str(), run.instants.size(),
                 first - start);
    run.requested.assign(run.instants.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = 0; i < run.instants.size(); ++i) {
      if (!wait_until(run.instants[i])) break;
      run.requested[i] = now();
      window.set_white(true);
      if (!wait_until(run.instants[i] + kFlashSeconds)) {
        window.set_white(false);
        break;
      }
      window.set_white(false);
      if ((i + 1) % 30 == 0) std::fprintf(stderr, "%s: %zu of %zu flashes\n", mode.c_str(), i + 1, run.instants.size());
    }
    wait_until(stop_at);
    if (screen) {
      screen->stop();
      run.screen_seen = screen->seen();
    }
  }
  worker.stop_flag = true;
  worker.wait();
  if (!finished) run.ok = false;
  run.t0 = worker._first_video_frame_time;
  {
    std::lock_guard lock(log.mutex);
    run.grabs = log.grabs;
  }
  return run;
}

void report(const std::string& mode, const ModeRun& run, const Decoded& d, const std::vector<Source>& sources,
            bool verbose) {
  const auto nan = std::numeric_limits<double>::quiet_NaN();
  const auto finite = [](const std::vector<double>& v) {
    return std::to_string(std::count_if(v.begin(), v.end(), [](double x) { return std::isfinite(x); }));
  };

  // Flashes in the file: the frames where the middle turns white.
  std::vector<double> flashes;
  for (std::size_t f = 1; f < d.frame_level.size(); ++f) {
    if (d.frame_level[f] >= 128 && d.frame_level[f - 1] < 128) flashes.push_back(d.frame_pts[f]);
  }
  // The first grab of the worker that saw each flash.
  std::vector<double> white_grabs;
  for (std::size_t g = 1; g < run.grabs.size(); ++g) {
    if (run.grabs[g].second && !run.grabs[g - 1].second) white_grabs.push_back(run.grabs[g].first);
  }

  const double t0 = run.t0.value_or(nan);
  double grab_phase = nan;
  // The worker's grabs against the frame grid that starts at its first frame.
  if (!run.grabs.empty() && std::isfinite(t0)) {
    const double frame = 1.0 / run.fps;
    std::vector<double> phase;
    for (const auto& g : run.grabs) phase.push_back(std::fmod(g.first - t0 + 1e-9, frame) * 1000.0);
    std::fprintf(stderr, "%s: %zu grabs, %zu frames in the file; the first grabs after the first frame (ms):",
                 mode.c_str(), run.grabs.size(), d.frame_pts.size());
    for (std::size_t g = 0; g < std::min<std::size_t>(10, run.grabs.size()); ++g) {
      std::fprintf(stderr, " %.1f", (run.grabs[g].first - t0) * 1000.0);
    }
    std::sort(phase.begin(), phase.end());
    std::fprintf(stderr, "\n%s: grab time modulo the frame period from the first frame: median %.1f ms (5%% %.1f, 95%% %.1f)\n",
                 mode.c_str(), phase[phase.size() / 2], phase[phase.size() / 20], phase[phase.size() * 19 / 20]);
    grab_phase = phase[phase.size() / 2];
  }

  // Everything per instant.
  std::vector<double> on_file_clock;
  for (const double t : run.instants) on_file_clock.push_back(t - t0);
  const Assignment flash = assign(on_file_clock, flashes);
  std::vector<double> grab(run.instants.size(), nan);
  for (std::size_t i = 0; i < run.instants.size(); ++i) grab[i] = first_in(white_grabs, run.instants[i], run.instants[i] + 0.5);
  std::map<std::string, Assignment> click, heard;
  for (const Source& s : sources) {
    OnsetDetector det(s.hz, 0.05);
    std::vector<double> at;
    det.feed(d.audio.data(), d.audio.size(), at);
    for (double& a : at) a = d.audio_start + a / kRate;
    click[s.name] = assign(on_file_clock, at);
    if (s.probe && !run.instants.empty()) {  // the probe's clicks of this run only
      std::vector<double> mine;
      for (const double t : s.probe->onsets()) {
        if (t > run.instants.front() - 1.0 && t < run.instants.back() + 5.0) mine.push_back(t);
      }
      heard[s.name] = assign(run.instants, mine);
    }
  }

  print_line(mode + "_flashes_made", finite(run.requested));
  print_line(mode + "_flashes_found", finite(flash.event));
  for (const Source& s : sources) print_line(mode + "_" + s.name + "_clicks_found", finite(click[s.name].event));
  print_line(mode + "_video_duration_s", fixed(d.video_duration, 3));
  print_line(mode + "_audio_duration_s", fixed(d.audio_duration, 3));
  print_line(mode + "_audio_first_pts_s", fixed(d.audio_start, 4));
  // Where in its frame period the worker grabs, counted from its first frame
  // (the origin of the file's clock): how much earlier than its grab a frame
  // is shown.
  print_line(mode + "_grab_phase_ms", fixed(grab_phase, 1));

  if (verbose) {
    for (std::size_t i = 0; i < run.instants.size(); ++i) {
      std::fprintf(stderr, "%s #%zu at %.4f s of the file: flash %.4f (on screen %.4f, grabbed %.4f)", mode.c_str(), i,
                   on_file_clock[i], flash.event[i], i < run.screen_seen.size() ? run.screen_seen[i] - t0 : nan,
                   grab[i] - t0);
      for (const Source& s : sources) {
        std::fprintf(stderr, ", %s click %.4f (monitor %.4f)", s.name.c_str(), click[s.name].event[i],
                     s.probe ? heard[s.name].event[i] - t0 : nan);
      }
      std::fprintf(stderr, "\n");
    }
  }

  // Offsets of one source (or of the earlier click of all, `source` null)
  // against the flashes; printed under `prefix`.
  auto offsets = [&](const std::string& prefix, const std::vector<double>& click_at, const Source* source) {
    std::vector<double> x, off, audio_place, video_place, click_lat, flash_lat, grab_wait, sync, x_sync;
    for (std::size_t i = 0; i < run.instants.size(); ++i) {
      const double f = flash.event[i], c = click_at[i];
      if (!std::isfinite(f) || !std::isfinite(c)) continue;
      x.push_back(f / 60.0);
      off.push_back((c - f) * 1000.0);
      if (!source) continue;
      const double video = (f - (grab[i] - t0)) * 1000.0;
      if (std::isfinite(video)) video_place.push_back(video);
      const double seen = i < run.screen_seen.size() ? run.screen_seen[i] : nan;
      if (std::isfinite(seen - run.requested[i])) flash_lat.push_back((seen - run.requested[i]) * 1000.0);
      if (std::isfinite(grab[i] - seen)) grab_wait.push_back((grab[i] - seen) * 1000.0);
      const double m = source->probe ? heard[source->name].event[i] : nan;
      if (std::isfinite(m)) {
        click_lat.push_back((m - run.instants[i]) * 1000.0);
        audio_place.push_back((c - (m - t0)) * 1000.0);
      }
      // The click as if it had reached the monitor when the flash reached
      // the screen.
      if (std::isfinite(m - seen)) {
        sync.push_back((c - f - (m - seen)) * 1000.0);
        x_sync.push_back(f / 60.0);
      }
    }
    print_line(prefix + "_pairs", std::to_string(off.size()));
    print_line(prefix + "_offset_start_ms", fixed(first3(off), 1));
    print_line(prefix + "_offset_end_ms", fixed(last3(off), 1));
    print_line(prefix + "_drift_ms_per_min", fixed(slope(x, off), 2));
    if (!off.empty()) {
      print_line(prefix + "_offset_min_ms", fixed(*std::min_element(off.begin(), off.end()), 1));
      print_line(prefix + "_offset_max_ms", fixed(*std::max_element(off.begin(), off.end()), 1));
    }
    if (!source) return;
    // Where the offset comes from:
    //   offset = (click latency + audio placement)
    //            - (flash latency + grab wait + video placement)
    // The latencies belong to the rig, the wait to sampling the screen at the
    // frame rate; the placements are the recorder's: where it put the sound
    // against its arrival at a monitor reader, and the frame against the
    // moment it was grabbed, both on the clock that starts at the first frame.
    if (!click_lat.empty()) {
      print_line(prefix + "_click_latency_ms", fixed(mean_all(click_lat), 1));
      print_line(prefix + "_click_latency_spread_ms",
                 fixed(*std::max_element(click_lat.begin(), click_lat.end()) -
                           *std::min_element(click_lat.begin(), click_lat.end()), 1));
    }
    if (!flash_lat.empty()) print_line(prefix + "_flash_latency_ms", fixed(mean_all(flash_lat), 1));
    if (!grab_wait.empty()) print_line(prefix + "_grab_wait_ms", fixed(mean_all(grab_wait), 1));
    if (!audio_place.empty()) {
      print_line(prefix + "_audio_placement_start_ms", fixed(first3(audio_place), 1));
      print_line(prefix + "_audio_placement_end_ms", fixed(last3(audio_place), 1));
    }
    if (!video_place.empty()) {
      print_line(prefix + "_video_placement_start_ms", fixed(first3(video_place), 1));
      print_line(prefix + "_video_placement_end_ms", fixed(last3(video_place), 1));
    }
    if (!sync.empty()) {
      // The offset of a sound and a picture that happen together: less the
      // click's way to the monitor, plus the flash's way to the screen, both
      // measured for every pair. What the recorder adds: the wait for the
      // next grab and both placements.
      print_line(prefix + "_sync_offset_start_ms", fixed(first3(sync), 1));
      print_line(prefix + "_sync_offset_end_ms", fixed(last3(sync), 1));
      print_line(prefix + "_sync_drift_ms_per_min", fixed(slope(x_sync, sync), 2));
    }
  };

  if (sources.size() == 1) {
    offsets(mode, click[sources.front().name].event, &sources.front());
  } else {
    std::vector<double> earliest(run.instants.size(), nan);
    for (const Source& s : sources) {
      for (std::size_t i = 0; i < earliest.size(); ++i) {
        const double c = click[s.name].event[i];
        if (std::isfinite(c) && !(c >= earliest[i])) earliest[i] = c;
      }
    }
    offsets(mode, earliest, nullptr);
    for (const Source& s : sources) offsets(mode + "_" + s.name, click[s.name].event, &s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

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

  MicSink mic_sink;
  if (!mic_sink.set_up()) return 1;

  ClickStream sys_stream(mic_sink.default_sink(), kSysHz);
  ClickStream mic_stream(MicSink::kSink, kMicHz);
  std::unique_ptr<MonitorProbe> sys_probe, mic_probe;
  if (!sys_stream.start() || !mic_stream.start()) return 1;
  if (!sys_stream.wait_playing(10.0) || !mic_stream.wait_playing(10.0)) return 1;
  if (o.probes) {
    sys_probe = std::make_unique<MonitorProbe>(mic_sink.default_sink() + ".monitor", kSysHz);
    mic_probe = std::make_unique<MonitorProbe>(std::string(MicSink::kSink) + ".monitor", kMicHz);
    if (!sys_probe->start() || !mic_probe->start()) return 1;
  }

  FlashWindow window;
  window.show();
  window.set_white(false);
  wait_until(now() + 1.0);  // mapped, painted, streams running

  int failures = 0;
  for (const std::string& mode : o.modes) {
    if (g_interrupted) break;
    std::vector<Source> sources;
    if (mode == "mic" || mode == "both") sources.push_back({"mic", kMicHz, &mic_stream, mic_probe.get()});
    if (mode == "system" || mode == "both") sources.push_back({"sys", kSysHz, &sys_stream, sys_probe.get()});
    // The other stream plays silence only.
    if (mode == "mic") sys_stream.set_clicks({});
    if (mode == "system") mic_stream.set_clicks({});

    const QString file = QDir(dir).absoluteFilePath(QString::fromStdString(mode) + ".mp4");
    std::fprintf(stderr, "%s: recording %.1f min into %s\n", mode.c_str(), o.minutes, file.toLocal8Bit().constData());
    const int underruns0 = sys_stream.underruns() + mic_stream.underruns();
    const int stalls0 = sys_stream.stalls() + mic_stream.stalls();
    const ModeRun run = record(o, mode, file, window, sources);
    const int underruns = sys_stream.underruns() + mic_stream.underruns() - underruns0;
    const int stalls = sys_stream.stalls() + mic_stream.stalls() - stalls0;
    mic_stream.set_clicks({});
    sys_stream.set_clicks({});
    if (!run.ok) ++failures;
    if (g_interrupted) break;
    const Decoded decoded = decode(file);
    if (!decoded.ok) {
      ++failures;
      continue;
    }
    report(mode, run, decoded, sources, o.verbose);
    // Each underrun or stall of a click stream moves its later clicks.
    print_line(mode + "_click_stream_underruns", std::to_string(underruns));
    print_line(mode + "_click_stream_stalls", std::to_string(stalls));
  }
  if (sys_stream.missed() + mic_stream.missed() > 0) {
    std::fprintf(stderr, "clicks asked for too late: %d\n", sys_stream.missed() + mic_stream.missed());
  }
  if (sys_stream.failed() || mic_stream.failed()) ++failures;
  window.hide();
  return failures == 0 && !g_interrupted ? 0 : 1;
}
