#pragma once

#include <optional>

// Keeps the number of frames written equal to the wall-clock time elapsed
// since the first frame times the frame rate, each frame in the slot nearest
// to the time it was grabbed. The encoder stamps frames at the
// nominal rate, so without this the video runs faster or slower than real time
// whenever grabbing takes longer (or shorter) than a frame period.
class FramePacer {
 public:
  struct Decision {
    int copies = 0;      // copies of the previous frame to write first
    bool write = false;  // then write the current frame (false: drop it)
  };

  // What to write for a frame captured at `t` (seconds, monotonic clock).
  // The caller writes the copies and the frame, calling copy_written() and
  // frame_written(t) after each completed write.
  Decision decide(double t, double fps);
  void copy_written() { ++frames_written; }
  void frame_written(double t) {
    ++frames_written;
    last_frame_time = t;
    has_last_frame = true;
  }

  // Moves the origin forward by a paused span, so paused time is not filled.
  void shift_origin(double seconds) {
    if (pace_t0) *pace_t0 += seconds;
  }

  std::optional<double> first_frame_time;  // capture time of the first frame
  std::optional<double> pace_t0;           // origin; moved forward by pauses
  std::optional<double> last_frame_time;   // capture time of the last frame written in full
  long long frames_written = 0;            // copies included
  bool has_last_frame = false;
};
