#pragma once

// What the benchmarks that play sound and talk to the sound server share.

#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "recording/recording_parameters.h"

namespace bench {

// pactl with `args`; its output without the final line break.
inline std::string pactl(const std::vector<std::string>& args, bool* ok = nullptr) {
  const platform::RunResult r = platform::run_captured("pactl", args, 10);
  if (ok) *ok = r.ok();
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// "median (min a, max b, n N)" of the values that are not NaN; "none" when
// there is none.
inline std::string spread(std::vector<double> v, int decimals) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
  if (v.empty()) return "none";
  std::sort(v.begin(), v.end());
  const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.*f (min %.*f, max %.*f, n %zu)", decimals, median, decimals, v.front(), decimals,
                v.back(), v.size());
  return buf;
}

// Waits up to `seconds` until `done()`; what it says then.
inline bool wait_for(const std::function<bool()>& done, double seconds) {
  const double give_up = platform::monotonic_seconds() + seconds;
  while (!done() && platform::monotonic_seconds() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

// A video recording of a 640x360 area at 10 frames a second into `out`,
// with the microphone alone at the default volume.
inline RecordingParameters microphone_video(const QString& out) {
  RecordingParameters p;
  p.board_rect = {0, 0, 640, 360};
  p.output_file = out;
  p.fps = 10;
  p.audio_source = "mic";
  p.mic_volume = 80;
  return p;
}

// A microphone that hears what is played into the sink kSink (its monitor
// remapped into a source, "Microphone"), the default source while the
// object lives.
class RemapMicrophone {
 public:
  static constexpr const char* kSink = "levelmicsink";
  bool set_up() {
    bool ok = false;
    previous_ = pactl({"get-default-source"}, &ok);
    if (!ok) return false;
    sink_ = pactl({"load-module", "module-null-sink", std::string("sink_name=") + kSink}, &ok);
    if (!ok) return false;
    remap_ = pactl({"load-module", "module-remap-source", "source_name=levelmic",
                    std::string("master=") + kSink + ".monitor", "source_properties=device.description=Microphone"},
                   &ok);
    if (!ok) return false;
    pactl({"set-default-source", "levelmic"}, &ok);
    return ok;
  }
  ~RemapMicrophone() {
    if (!previous_.empty()) pactl({"set-default-source", previous_});
    for (const std::string* m : {&remap_, &sink_})
      if (!m->empty()) pactl({"unload-module", *m});
  }

 private:
  std::string previous_, sink_, remap_;
};

// A sound file played into `sink` from now on, for as long as the object
// lives.
class SinkPlayer {
 public:
  SinkPlayer(const std::string& sink, const QString& file) {
    std::string error;
    ok_ = player_.start("paplay", {"--device=" + sink, QFile::encodeName(file).toStdString()}, {}, &error);
    if (!ok_) std::fprintf(stderr, "paplay: %s\n", error.c_str());
  }
  ~SinkPlayer() {
    if (ok_) player_.terminate_and_reap(1.0);
  }
  SinkPlayer(const SinkPlayer&) = delete;
  SinkPlayer& operator=(const SinkPlayer&) = delete;
  bool ok() const { return ok_; }
  // Waits up to `timeout_s` for the whole file to have been played.
  bool played(double timeout_s) { return ok_ && player_.wait_for(timeout_s).has_value(); }

 private:
  platform::ChildProcess player_;
  bool ok_ = false;
};

}  // namespace bench
