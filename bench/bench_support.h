#pragma once

// What the benchmarks that play sound and talk to the sound server share.

#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"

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

 private:
  platform::ChildProcess player_;
  bool ok_ = false;
};

}  // namespace bench
