/*
 * Turns clock times into recording times from one origin and a list of pauses. start() has to come
 * first: before it pause() adds nothing, so resume() finds nothing to end and the conversions give
 * none or an empty list. The pauses stand in order without overlapping and only the last can be
 * open, so one walk from the front can subtract them. The public methods lock the mutex
 * themselves; the private helper relies on its caller for that.
 */
#include "engine/recording_timeline.h"

#include <algorithm>
#include <limits>

namespace {
constexpr double kOpen = std::numeric_limits<double>::infinity();
}

void RecordingTimeline::start(double t0) {
  std::lock_guard lock(mutex_);
  if (!origin_) origin_ = t0;
}

void RecordingTimeline::pause(double t) {
  std::lock_guard lock(mutex_);
  if (!origin_) return;
  if (!pauses_.empty() && pauses_.back().end == kOpen) return;
  // A pause never reaches back before the origin or into an earlier pause.
  double begin = std::max(t, *origin_);
  if (!pauses_.empty()) begin = std::max(begin, pauses_.back().end);
  pauses_.push_back({begin, kOpen});
}

double RecordingTimeline::resume(double t) {
  std::lock_guard lock(mutex_);
  // A second resume() finds a finite end, returns 0 and leaves the pause as it was closed.
  if (pauses_.empty() || pauses_.back().end != kOpen) return 0.0;
  Pause& p = pauses_.back();
  p.end = std::max(t, p.begin);
  return p.end - p.begin;
}

std::optional<double> RecordingTimeline::origin() const {
  std::lock_guard lock(mutex_);
  return origin_;
}

bool RecordingTimeline::started() const {
  std::lock_guard lock(mutex_);
  return origin_.has_value();
}

bool RecordingTimeline::paused() const {
  std::lock_guard lock(mutex_);
  return !pauses_.empty() && pauses_.back().end == kOpen;
}

double RecordingTimeline::paused_total() const {
  std::lock_guard lock(mutex_);
  double total = 0.0;
  for (const Pause& p : pauses_) {
    if (p.end != kOpen) total += p.end - p.begin;
  }
  return total;
}

// Needs mutex_ held. With origin 10 and a pause [14, 17), time 20 gives 20 - 10 - 3 = 7, and 15
// gives none, or 4 when clamped.
std::optional<double> RecordingTimeline::media_time_locked(double t, bool clamp) const {
  if (!origin_) return std::nullopt;
  if (t < *origin_) {
    if (!clamp) return std::nullopt;
    t = *origin_;
  }
  double cut = 0.0;
  for (const Pause& p : pauses_) {
    if (t < p.begin) break;
    if (t < p.end) {
      if (!clamp) return std::nullopt;
      t = p.begin;
      break;
    }
    cut += p.end - p.begin;
  }
  return t - *origin_ - cut;
}

std::optional<double> RecordingTimeline::media_time(double t) const {
  std::lock_guard lock(mutex_);
  return media_time_locked(t, false);
}

std::optional<double> RecordingTimeline::media_time_clamped(double t) const {
  std::lock_guard lock(mutex_);
  return media_time_locked(t, true);
}

std::optional<double> RecordingTimeline::silent_since(double heard, double now, double limit) const {
  std::lock_guard lock(mutex_);
  const std::optional<double> from = media_time_locked(heard, true);
  const std::optional<double> to = media_time_locked(now, true);
  // Measured in recording time: with the same numbers, heard 13 and now 18 become 3 and 5, two
  // seconds of silence.
  if (!from || !to || *to - *from <= limit) return std::nullopt;
  return from;
}

std::vector<RecordingTimeline::Span> RecordingTimeline::recorded_spans(double begin, double end) const {
  std::lock_guard lock(mutex_);
  std::vector<Span> spans;
  if (!origin_ || end <= begin) return spans;
  double from = std::max(begin, *origin_);
  double cut = 0.0;
  for (const Pause& p : pauses_) {
    if (from >= end) break;
    // A pause that ended before the span yields no piece, but still shifts the media time of later
    // ones.
    if (p.end <= from) {
      cut += p.end - p.begin;
      continue;
    }
    if (p.begin > from) spans.push_back({from, std::min(end, p.begin), from - *origin_ - cut});
    if (p.end == kOpen) return spans;
    cut += p.end - p.begin;
    from = std::max(from, p.end);
  }
  if (from < end) spans.push_back({from, end, from - *origin_ - cut});
  return spans;
}
