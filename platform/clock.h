#pragma once

namespace platform {

// Seconds on one monotonic clock shared by every thread of the process: the
// time base of frame pacing, audio arrival stamps and every time-out.
double monotonic_seconds();

}  // namespace platform
