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
// What the limit holds depends on where the sound goes (Ceiling). A WAV file
// is played as it is: its samples stay below the limit. Sound that is coded
// to AAC comes back from the decoder as the wave that its samples stand for,
// and between the samples of a dense or clipped sound (a clap, a slammed
// book, a cough into a hot microphone) that wave rises well above them:
// there the limit holds for the wave, read at OVERSAMPLING times the sample
// rate (its true peak), and it lies below full scale by the room the encoder
// needs on top. Reading the wave holds the sound back by 2 × WAVE_TAPS − 1
// frames more (counted in delay_frames()).
//
// One object per stream: it keeps the limiter's state and the delayed frames
// from block to block. Not thread-safe; the thread that handles the stream's
// blocks calls it.
class MicrophoneGain {
 public:
  static constexpr double FIXED_GAIN = 12.0;
  // What the limit holds: the samples, or the wave they stand for.
  enum class Peaks { Samples, Wave };
  struct Ceiling {
    float limit;  // in units of a 16-bit sample
    Peaks peaks;
  };
  // A WAV file: its samples at -1 dBFS.
  static constexpr Ceiling WAV = {29204.0f, Peaks::Samples};
  // Sound coded to AAC at `bitrate_k` kbit/s: the wave at -2.8 dBFS, where
  // recorded claps, clean and clipped, and dense noise bursts come out of
  // the encoder (its fast coder, engine/encoder_discovery.h) 2 dB higher at
  // most, and a loud steady tone at -2.8 dBFS. Below 96 kbit/s the
  // encoder cuts the band lower and codes it more coarsely, adding up to
  // 2.3 dB to a clipped clap: there the wave is held at -3.3 dBFS.
  static constexpr Ceiling for_aac(int bitrate_k) {
    return {bitrate_k < 96 ? 22410.0f : 23738.0f, Peaks::Wave};
  }
  static constexpr double ATTACK_S = 0.0015;
  static constexpr double HOLD_S = 0.05;
  static constexpr double RELEASE_S = 0.2;
  // The wave between two samples is read from the WAVE_TAPS frames on
  // either side of it, at OVERSAMPLING points per sample.
  static constexpr int WAVE_TAPS = 16;
  static constexpr int OVERSAMPLING = 4;

  MicrophoneGain(int channels, int samplerate, Ceiling ceiling = WAV);

  // Takes `frames` frames of 32-bit float samples (full scale 1.0) and puts
  // as many, delay_frames() older, converted into `out`, which has room for
  // frames × channels samples. `mic_volume` is 0.0 .. 1.0.
  void convert(const float* in, std::size_t frames, double mic_volume, std::int16_t* out);

  // The limiter at rest again and the delay silent, as for a new stream.
  void reset();

  std::size_t delay_frames() const { return _attack + _reading; }
  double delay_seconds() const { return static_cast<double>(delay_frames()) / _samplerate; }

 private:
  // Takes `frame` in; returns the frame that goes on into the limiter and
  // puts its peak, before the gain, into `peak`. With Peaks::Samples that is
  // `frame` and its loudest sample; with Peaks::Wave the frame _reading
  // frames before, and the highest point of the wave wherever it is read
  // from that frame (within WAVE_TAPS frames of it).
  const float* _take(const float* frame, float& peak);

  int _channels;
  int _samplerate;
  Ceiling _ceiling;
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
  // For Peaks::Wave: the frames it is held back to read the wave (0 for
  // Peaks::Samples); the reading's taps, 2 × WAVE_TAPS for each point
  // between two samples; the newest 2 × WAVE_TAPS frames, each written twice
  // (at _newest and WAVE_TAPS × 2 frames on) so that they always lie in
  // order from _newest + 1 on; and the wave's peak over the span after each
  // of them, a ring beside the frames.
  std::size_t _reading = 0;
  std::vector<float> _taps;
  std::vector<float> _recent;
  std::vector<float> _span_peaks;
  std::size_t _newest = 0;
};

// One microphone sample: x × 32767 × gain in single precision, clipped to
// the 16-bit range, truncated toward zero; NaN gives 0.
std::int16_t mic_sample_to_pcm16(float x, float gain);
