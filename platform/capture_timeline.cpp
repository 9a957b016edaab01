/*
 * Turns packet arrivals into evenly spaced stamps. The first packet anchors the line, later ones
 * may shift its origin, and the stamp is read off afterwards. Packets must come in stream order,
 * since position_ counts the frames before the current one.
 */
#include "platform/capture_timeline.h"

#include <algorithm>
#include <cmath>

namespace platform {

CaptureTimeline::CaptureTimeline(int samplerate, double not_before)
    : rate_(static_cast<double>(samplerate)), not_before_(not_before) {}

std::int64_t CaptureTimeline::stamp(double arrival, std::uint64_t queued_frames, std::uint64_t frames) {
  const double observed = arrival - static_cast<double>(queued_frames) / rate_;
  const bool anchoring = !anchored_;
  if (anchoring) {
    origin_ = std::max(observed, not_before_);
    anchored_ = true;
  }
  const double offset = observed - (origin_ + static_cast<double>(position_) / rate_);
  if (anchoring) {
    // Where the line begins; it follows the observations from the next one.
  } else if (std::abs(offset) <= LOSS_THRESHOLD_S) {
    const double duration = static_cast<double>(frames) / rate_;
    // At 48000 Hz a packet of 480 frames lasts 0.01 s, so an offset of 10 ms moves the line by
    // 0.05 ms.
    origin_ += offset * std::min(1.0, duration / SETTLE_S);
    run_sign_ = 0;
  } else {
    const int sign = offset > 0.0 ? 1 : -1;
    if (sign != run_sign_) {
      run_sign_ = sign;
      run_start_ = arrival;
      run_offset_ = offset;
    } else {
      // Keeps the offset nearest zero, so the jump overshoots no observation of the run.
      run_offset_ = sign > 0 ? std::min(run_offset_, offset) : std::max(run_offset_, offset);
    }
    if (arrival - run_start_ >= CONFIRM_S) {
      origin_ += run_offset_;
      run_sign_ = 0;
    }
  }
  const double capture_time = origin_ + static_cast<double>(position_) / rate_;
  position_ += frames;
  return std::llround(capture_time * 1e7);
}

}  // namespace platform
