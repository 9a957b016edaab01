#pragma once

#include <cstdint>

namespace platform {

// Capture time stamps for a stream that tells how many frames it delivered but
// not when it captured them.
//
// A packet's capture time, as its arrival shows it (arrival minus everything
// still queued behind its first frame), carries the jitter of the reads, and
// stamping that directly would make the gap filler see false gaps. Instead a
// packet is stamped where the frames delivered so far put it: the stamps of an
// unbroken stream lie exactly one packet length apart. The line they lie on is
// pulled a little toward every observation, so over seconds the stamps follow
// the monotonic clock and the rate measured from them is the device's own.
//
// A stream that lost frames (its sound server dropped them: a read that came
// too late, a stall) falls behind the clock for good. When the observations
// stay more than LOSS_THRESHOLD_S off the line for CONFIRM_S of arrivals, the
// line jumps by the smallest of those offsets, so the next stamp shows the
// lost time as a gap. A single late read, or a backlog that is being read
// back, does not last that long and moves nothing.
class CaptureTimeline {
 public:
  static constexpr double LOSS_THRESHOLD_S = 0.040;
  static constexpr double CONFIRM_S = 0.5;
  // Time constant with which the line follows the observations.
  static constexpr double SETTLE_S = 2.0;

  // A line begun afresh within a stream (its playback delay changed) passes
  // where the stream's last stamped packet ended, `not_before` (seconds):
  // its first frame is never stamped before it. Its first observation may
  // lie earlier than the old line that was drawn through a late start.
  explicit CaptureTimeline(int samplerate, double not_before = -1e300);

  // Stamps the next packet, of `frames` frames, fetched at `arrival` (clock
  // seconds) when `queued_frames` frames, this packet's included, were waiting
  // to be read. Returns its capture time in 100-ns units.
  std::int64_t stamp(double arrival, std::uint64_t queued_frames, std::uint64_t frames);

 private:
  double rate_;
  double not_before_;
  bool anchored_ = false;
  double origin_ = 0.0;         // capture time of the first frame, seconds
  std::uint64_t position_ = 0;  // frames stamped so far
  int run_sign_ = 0;            // +1 late, -1 early, 0 on the line
  double run_start_ = 0.0;      // arrival of the first observation of the run
  double run_offset_ = 0.0;     // smallest offset of the run, signed
};

}  // namespace platform
