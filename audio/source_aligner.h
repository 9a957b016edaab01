#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/recording_timeline.h"

// Puts one sound source's blocks on the recording's time line, so that a
// sample captured at clock time t plays at t's recording time.
//
// Each block comes with the capture time of its first frame. The aligner
// keeps the count of frames it has handed out (`written`); a block's place
// is its recording time times the rate, and the difference between the two
// is the error:
//   - the first block, and a block after a gap or an overlap of more than
//     GAP_S (frames the source lost, a source that was silent and then
//     resumed, silence filled while it was away), is put right at once:
//     silence before it, or its head cut;
//   - smaller errors are the source's clock running apart from ours (tens to
//     hundreds of ppm for real devices) plus the jitter of the capture times.
//     They are smoothed and corrected continuously (a proportional-integral
//     controller, so a steady drift leaves no steady error), by repeating or leaving
//     out single frames spread evenly through the blocks, at most one in
//     1 / MAX_CORRECTION frames: no step of more than one sample, no sound
//     dropped or replaced by silence.
// Parts of a block captured before the origin or during a pause are left
// out; a block that spans a pause continues right after it.
//
// Not thread-safe: one writer thread owns it.
class SourceAligner {
 public:
  static constexpr double GAP_S = 0.015;
  static constexpr double MAX_CORRECTION = 0.005;
  // Time constants: the smoothing of the error, how fast the smoothed error
  // is worked off, and how fast the correction learns a steady drift.
  static constexpr double SMOOTHING_S = 1.0;
  static constexpr double CORRECTION_S = 2.0;
  static constexpr double INTEGRAL_S = 8.0;

  SourceAligner(int rate, int channels);

  // Appends to `out` (interleaved 16-bit samples) what the block of `frames`
  // frames captured from `capture_t` on becomes: any silence put before it
  // and its frames as they are placed. Nothing before the time line starts.
  void place(const std::int16_t* pcm, std::int64_t frames, double capture_t, const RecordingTimeline& timeline,
             std::vector<std::int16_t>& out);
  // Appends silence up to recording time `media_until` when the source is
  // behind it by at least `min_s` seconds.
  void fill_to(double media_until, double min_s, std::vector<std::int16_t>& out);

  int rate() const { return rate_; }
  bool started() const { return started_; }
  std::int64_t written() const { return written_; }        // frames handed out, silence included
  std::int64_t padded() const { return padded_; }          // frames of silence put in
  std::int64_t dropped() const { return dropped_; }        // frames of the source cut
  std::int64_t repeated() const { return repeated_; }      // single frames repeated by the correction
  std::int64_t left_out() const { return left_out_; }      // single frames left out by the correction
  double error_s() const { return smoothed_ / rate_; }     // smoothed error, seconds (+: behind)

 private:
  void silence(std::int64_t frames, std::vector<std::int16_t>& out);
  void put_span(const std::int16_t* pcm, std::int64_t frames, double media, std::vector<std::int16_t>& out);

  const int rate_;
  const int channels_;
  bool started_ = false;
  std::int64_t written_ = 0;
  double smoothed_ = 0.0;  // frames
  double owed_ = 0.0;      // fraction of a frame of correction not yet made
  double integral_ = 0.0;  // learnt rate difference, frames per frame
  std::int64_t padded_ = 0;
  std::int64_t dropped_ = 0;
  std::int64_t repeated_ = 0;
  std::int64_t left_out_ = 0;
};
