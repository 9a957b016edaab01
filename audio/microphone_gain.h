#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The microphone's gain, the one place where it is applied: every sample
// times 32767, the user's volume and a fixed gain of 12 (9.6 at the default
// volume, so that a quiet microphone is heard well), into 16 bits.
//
// Where that would take a sample past LIMIT, a peak limiter brings the gain
// down instead of cutting the wave: the gain falls along a ramp of ATTACK_S
// to what the loudest sample allows, holds for HOLD_S after the last such
// sample, so that a steady loud tone keeps one steady gain and stays clean,
// and then returns to the full gain with a time constant of RELEASE_S.
// Stereo frames share the gain. The ramp looks ahead within the block, which
// is as far as the microphone lets us see without delaying its sound: for a
// loud sample at the start of a block the gain drops at the block's first
// frame and ramps on from there. Below LIMIT, with the limiter at rest, a
// sample is exactly mic_sample_to_pcm16(x, gain).
//
// One object per stream: it keeps the limiter's state from block to block.
// Not thread-safe; the thread that handles the stream's blocks calls it.
class MicrophoneGain {
 public:
  static constexpr double FIXED_GAIN = 12.0;
  static constexpr float LIMIT = 29204.0f;  // -1 dBFS: room for what the AAC encoder adds to peaks
  static constexpr double ATTACK_S = 0.0015;
  static constexpr double HOLD_S = 0.05;
  static constexpr double RELEASE_S = 0.2;

  MicrophoneGain(int channels, int samplerate);

  // Converts `frames` frames of 32-bit float samples (full scale 1.0) into
  // `out`, which has room for frames × channels samples. `mic_volume` is
  // 0.0 .. 1.0.
  void convert(const float* in, std::size_t frames, double mic_volume, std::int16_t* out);

  // The limiter at rest again, as for a new stream.
  void reset();

 private:
  int _channels;
  std::size_t _attack;  // frames
  std::size_t _hold;    // frames
  double _release;      // per frame: how much of the way back to full gain is left
  // The gain that the loudest recent samples allow (1.0 at rest), and the
  // frames it is still held for.
  double _held = 1.0;
  std::size_t _hold_left = 0;
  // The smoothing window of the look-ahead gains, carried over the blocks:
  // the last `_attack` + 1 of them, their sum of reductions (1 − gain), and
  // how many of them are below 1, so that at rest the gain is exactly 1.
  std::vector<double> _window;
  std::size_t _window_at = 0;  // the oldest
  double _reduction_sum = 0.0;
  std::size_t _reduced = 0;
  // Per block: the gain each frame allows, then the lowest of it and the
  // frames ahead.
  std::vector<double> _allowed;
  std::vector<double> _ahead;
};

// One microphone sample: x × 32767 × gain in single precision, clipped to
// the 16-bit range, truncated toward zero; NaN gives 0.
std::int16_t mic_sample_to_pcm16(float x, float gain);
