#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The microphone's gain, the one place where it is applied: every sample
// times 32767, the user's volume and a fixed gain of 12 (9.6 at the default
// volume, so that a quiet microphone is heard well), into 16 bits.
//
// Where that would take a sample past the limit, a peak limiter brings the
// gain down instead of cutting the wave: the gain falls along a ramp of
// ATTACK_S to what the loudest sample allows, holds for HOLD_S after the last
// such sample, so that a steady loud tone keeps one steady gain and stays
// clean, and then returns to the full gain with a time constant of RELEASE_S.
// Stereo frames share the gain. To see a loud sample coming, whatever the
// blocks the microphone delivers, the sound comes out delay_frames() (the
// ramp's length) later than it went in: a stream's first frames are silence,
// and a sample that comes out was taken delay_seconds() before the frame
// that went in with it. Below the limit, with the limiter at rest, a sample
// is exactly mic_sample_to_pcm16(x, gain) of the one that went in
// delay_frames() before.
//
// One object per stream: it keeps the limiter's state and the delayed frames
// from block to block. Not thread-safe; the thread that handles the stream's
// blocks calls it.
class MicrophoneGain {
 public:
  static constexpr double FIXED_GAIN = 12.0;
  static constexpr float LIMIT = 29204.0f;  // -1 dBFS
  // For sound that is coded to AAC: -2.5 dBFS, room for the up to 1.8 dB
  // that the encoder adds to sharp peaks (a clap, a stone set down).
  static constexpr float AAC_LIMIT = 24589.0f;
  static constexpr double ATTACK_S = 0.0015;
  static constexpr double HOLD_S = 0.05;
  static constexpr double RELEASE_S = 0.2;

  MicrophoneGain(int channels, int samplerate, float limit = LIMIT);

  // Takes `frames` frames of 32-bit float samples (full scale 1.0) and puts
  // as many, delay_frames() older, converted into `out`, which has room for
  // frames × channels samples. `mic_volume` is 0.0 .. 1.0.
  void convert(const float* in, std::size_t frames, double mic_volume, std::int16_t* out);

  // The limiter at rest again and the delay silent, as for a new stream.
  void reset();

  std::size_t delay_frames() const { return _attack; }
  double delay_seconds() const { return static_cast<double>(_attack) / _samplerate; }

 private:
  int _channels;
  int _samplerate;
  float _limit;
  std::size_t _attack;  // frames: the ramp and the delay
  std::size_t _hold;    // frames
  double _release;      // per frame: how much of the way back to full gain is left
  // The gain that the loudest recent samples allow (1.0 at rest), and the
  // frames it is still held for.
  double _held = 1.0;
  std::size_t _hold_left = 0;
  // Rings of _attack + 1 entries, the newest at _at: the frames that went
  // in, the gain each allows, and the lowest gain each of the frames
  // coming out sees ahead (the smoothing window), with the reductions
  // (1 − gain) summed and the entries below 1 counted, so that at rest the
  // gain is exactly 1.
  std::vector<float> _delayed;
  std::vector<double> _allowed;
  std::size_t _allowed_reduced = 0;
  std::vector<double> _ahead;
  double _reduction_sum = 0.0;
  std::size_t _ahead_reduced = 0;
  std::size_t _at = 0;
};

// One microphone sample: x × 32767 × gain in single precision, clipped to
// the 16-bit range, truncated toward zero; NaN gives 0.
std::int16_t mic_sample_to_pcm16(float x, float gain);
