#pragma once

#include <cmath>
#include <optional>

#include "engine/recording_timeline.h"

// Places each frame in the video's frame slot nearest to the time it was
// grabbed, counted from the first frame at the frame rate: the video then
// lasts as long as the wall-clock time recorded whenever grabbing takes longer
// (or shorter) than a frame period. Slots left without a frame of their own
// show the previous one again (the encoder repeats it).
class FramePacer {
 public:
  struct Decision {
    long long copies = 0;  // slots before this frame's that repeat the previous frame
    bool write = false;    // write the frame (false: drop it, its slot is taken)
    long long slot = 0;    // the frame's slot when written
  };

  // What to do with a frame captured at `t` (seconds, monotonic clock). The
  // caller writes the frame to `slot` and then calls frame_written(t, slot).
  Decision decide(double t, double fps);
  void frame_written(double t, long long slot) {
    frames_written = slot + 1;
    ++pictures_written;
    last_frame_time = t;
    has_last_frame = true;
  }
  // The last frame was written again to `slot` (the end of the video).
  void repeated_to(long long slot) { frames_written = slot + 1; }

  // Moves the origin forward by a paused span, so paused time is not filled.
  void shift_origin(double seconds) {
    if (pace_t0) *pace_t0 += seconds;
  }

  std::optional<double> first_frame_time;  // capture time of the first frame
  std::optional<double> pace_t0;           // origin; moved forward by pauses
  std::optional<double> last_frame_time;   // capture time of the last frame written in full
  long long frames_written = 0;            // the video's frames so far: repeated slots included
  long long pictures_written = 0;          // of which pictures of their own
  bool has_last_frame = false;
};

// When the capture loop grabs, and where the recording's pauses lie in its
// time line. The loop asks at every turn what to do, with the clock and the
// pause flag as they are then, and sleeps at most FLAG_CHECK_S between two
// questions: it learns of a pause or a resume within that time, also while it
// waits for the next frame. The changes that the flag tells with their
// moments (`flag_changed`, before the question) are placed there, however
// late the loop looks, a pause or a stretch between two pauses shorter than
// its delay included. A change it sees only in the flag is placed halfway
// between the question that saw it and the one before (which, after a grab,
// lies before the grab): paused spans come out neither longer nor shorter on
// average, however many there are.
//
// Frames are due one period apart from the first one on. The first frame
// after a resume is grabbed at once, so every recorded span starts with a
// picture of its own and the pacer's count is brought up to the time line at
// the resume.
//
// Not thread-safe: one capture loop owns it.
class FrameSchedule {
 public:
  static constexpr double FLAG_CHECK_S = 0.001;

  struct Step {
    bool grab = false;   // grab a frame now, then call grabbed(now)
    double sleep = 0.0;  // otherwise: sleep this long (seconds) and ask again
  };

  // `next_frame_time`: the clock time the next frame is due, kept by the
  // caller across the capture loops of one run. The time line's pauses are
  // made here; the pacer's origin follows them.
  FrameSchedule(double& next_frame_time, double frame_duration, RecordingTimeline& timeline, FramePacer& pacer)
      : next_frame_time_(next_frame_time), frame_duration_(frame_duration), timeline_(timeline), pacer_(pacer) {}

  // The pause flag was set to `paused` at clock time `t` (not after the
  // coming question's `now`); changes come in their order.
  void flag_changed(double t, bool paused);
  // What to do at clock time `now` with the pause flag as it is.
  Step next(double now, bool pause_flag);
  // The frame asked for by the last step was grabbed (written or not), and
  // it is now `now`. A grab (or its write to a slow encoder) that took
  // longer than a period does not start a burst of grabs whose slots are
  // taken: whole periods already gone are skipped, so at most one grab
  // follows at once, and the schedule keeps its phase.
  void grabbed(double now) {
    next_frame_time_ += frame_duration_;
    const double behind = now - next_frame_time_;
    if (behind >= frame_duration_) next_frame_time_ += std::floor(behind / frame_duration_) * frame_duration_;
  }

 private:
  double& next_frame_time_;
  double frame_duration_;
  RecordingTimeline& timeline_;
  FramePacer& pacer_;
  // Resumes the time line at `t`: the next frame is due at once.
  void resume(double t);

  std::optional<double> last_look_;  // clock time of the previous question
  bool resumed_ = false;             // a resume since the previous question
};
