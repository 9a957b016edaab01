#include "recording/frame_pacing.h"

#include <algorithm>
#include <cmath>

FramePacer::Decision FramePacer::decide(double t, double fps) {
  if (!first_frame_time) first_frame_time = t;
  if (!pace_t0) pace_t0 = *first_frame_time;
  const double rate = std::max(1.0, fps);
  // The slot nearest to the capture time: a frame is shown within half a
  // period of when it was grabbed, early or late (a grab that wakes a
  // millisecond early still lands in its own slot).
  const auto target = static_cast<long long>(std::floor((t - *pace_t0) * rate + 0.5));
  Decision d;
  if (target < frames_written) return d;  // ahead: its slot is taken, the frame is dropped
  d.write = true;
  // Behind: the slots missed show the previous frame (none before the first).
  d.slot = has_last_frame ? target : frames_written;
  d.copies = d.slot - frames_written;
  return d;
}

FrameSchedule::Step FrameSchedule::next(double now, bool pause_flag) {
  // The flag changed somewhere since the previous look: the middle is the
  // best guess of when.
  const double changed = last_look_ ? (*last_look_ + now) / 2 : now;
  last_look_ = now;
  if (pause_flag) {
    timeline_.pause(changed);  // nothing when paused already or not started
    return {false, FLAG_CHECK_S};
  }
  if (timeline_.paused()) resume(changed);
  if (resumed_) {
    resumed_ = false;
    next_frame_time_ = now;
  }
  const double wait = next_frame_time_ - now;
  if (wait <= 0) return {true, 0.0};
  return {false, std::min(wait, FLAG_CHECK_S)};
}

void FrameSchedule::flag_changed(double t, bool paused) {
  if (paused)
    timeline_.pause(t);  // nothing when paused already or not started
  else if (timeline_.paused())
    resume(t);
}

void FrameSchedule::resume(double t) {
  pacer_.shift_origin(timeline_.resume(t));
  resumed_ = true;
}
