#pragma once

#include <cstdint>

// A point of a source's timeline: at clock time `t` (seconds, monotonic
// clock) `frames` sample frames had been taken in. A rising list of them lets
// the recording put the samples back on the wall clock.
struct RateMark {
  double t = 0.0;
  std::int64_t frames = 0;
  bool operator==(const RateMark&) const = default;
};
