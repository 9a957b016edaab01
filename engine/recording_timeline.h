#pragma once

#include <mutex>
#include <optional>
#include <vector>

// The one clock of a recording. Its time starts at the capture time of the
// first video frame and runs with the monotonic clock
// (platform::monotonic_seconds()), except while the recording is paused:
// paused spans are cut out. A moment's recording time is where a frame
// grabbed then, or a sample captured then, belongs in the file. The picture's
// pacing and every sound source ask this one object, so they agree on the
// origin and on every pause.
//
// Thread-safe: the capture loop writes it, the sound writers read it.
class RecordingTimeline {
 public:
  // One recorded stretch of the clock: [begin, end) seconds of the clock,
  // whose first moment lies at `media` seconds of the recording.
  struct Span {
    double begin = 0.0;
    double end = 0.0;
    double media = 0.0;
  };

  // Sets the origin; later calls change nothing.
  void start(double t0);
  // A pause from clock time `t` on; nothing when not started or paused.
  void pause(double t);
  // The end of the open pause at `t` (not before its start); returns the
  // pause's length, 0 when there was none.
  double resume(double t);

  std::optional<double> origin() const;
  bool started() const;
  bool paused() const;
  // Seconds cut out by pauses that have ended.
  double paused_total() const;

  // The recording time of clock time `t`: none before the origin or inside a
  // pause (an open pause counts as lasting for ever).
  std::optional<double> media_time(double t) const;
  // The same, a moment before the origin counting as the origin and one
  // inside a pause as the pause's start; none before the start.
  std::optional<double> media_time_clamped(double t) const;
  // A source whose sound reached up to clock time `heard` and no further by
  // clock time `now`: the recording time from which it has been silent, when
  // that silence is longer than `limit` seconds of recording (a pause is no
  // silence); none otherwise and before the start.
  std::optional<double> silent_since(double heard, double now, double limit) const;
  // The recorded parts of the clock span [begin, end), in order.
  std::vector<Span> recorded_spans(double begin, double end) const;

 private:
  struct Pause {
    double begin;
    double end;  // +inf while open
  };
  std::optional<double> media_time_locked(double t, bool clamp) const;

  mutable std::mutex mutex_;
  std::optional<double> origin_;
  std::vector<Pause> pauses_;
};
