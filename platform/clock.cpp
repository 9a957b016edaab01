/*
 * Reads the system's monotonic clock, which setting the wall-clock time does not move.
 */
#include "platform/clock.h"

#include <time.h>

namespace platform {

double monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace platform
