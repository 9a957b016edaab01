#include "audio/microphone_gain.h"

#include <algorithm>
#include <cmath>

std::int16_t mic_sample_to_pcm16(float x, float gain) {
  const float v = (x * 32767.0f) * gain;
  if (std::isnan(v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<std::int16_t>(v);  // truncates toward zero
}

namespace {

constexpr std::size_t kWaveFrames = 2 * MicrophoneGain::WAVE_TAPS;

// The taps that read the wave at each point between two samples from the
// kWaveFrames around them: a sinc under a Kaiser window (beta 5: within
// 0.1 % of the wave up to 19 kHz at 44100 Hz), each point's taps summing to
// 1 so that a steady value reads as itself. Point 0, the sample itself,
// needs none.
std::vector<float> wave_taps() {
  constexpr double beta = 5.0;
  std::vector<float> taps(MicrophoneGain::OVERSAMPLING * kWaveFrames, 0.0f);
  for (int point = 1; point < MicrophoneGain::OVERSAMPLING; ++point) {
    std::vector<double> h(kWaveFrames);
    double sum = 0.0;
    for (std::size_t n = 0; n < kWaveFrames; ++n) {
      // From frame n to the point, in samples: the point lies after frame
      // WAVE_TAPS - 1.
      const double x = static_cast<double>(point) / MicrophoneGain::OVERSAMPLING -
                       (static_cast<double>(n) - (MicrophoneGain::WAVE_TAPS - 1));
      const double r = x / MicrophoneGain::WAVE_TAPS;
      const double window =
          std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / std::cyl_bessel_i(0.0, beta);
      h[n] = std::sin(M_PI * x) / (M_PI * x) * window;
      sum += h[n];
    }
    for (std::size_t n = 0; n < kWaveFrames; ++n)
      taps[static_cast<std::size_t>(point) * kWaveFrames + n] = static_cast<float>(h[n] / sum);
  }
  return taps;
}

}  // namespace

MicrophoneGain::MicrophoneGain(int channels, int samplerate, Ceiling ceiling)
    : _channels(std::max(1, channels)),
      _samplerate(std::max(1, samplerate)),
      _ceiling(ceiling),
      _attack(static_cast<std::size_t>(std::max(1L, std::lround(ATTACK_S * samplerate)))),
      _hold(static_cast<std::size_t>(std::max(0L, std::lround(HOLD_S * samplerate)))),
      _release(std::exp(-1.0 / (RELEASE_S * std::max(1, samplerate)))) {
  if (_ceiling.peaks == Peaks::Wave) {
    _reading = kWaveFrames - 1;
    _taps = wave_taps();
  }
  reset();
}

void MicrophoneGain::reset() {
  const std::size_t size = _attack + 1;
  _held = 1.0;
  _hold_left = 0;
  _delayed.assign(size * static_cast<std::size_t>(_channels), 0.0f);
  _allowed.assign(size, 1.0);
  _allowed_reduced = 0;
  _ahead.assign(size, 1.0);
  _reduction_sum = 0.0;
  _ahead_reduced = 0;
  _at = 0;
  if (_ceiling.peaks == Peaks::Wave) {
    _recent.assign(2 * kWaveFrames * static_cast<std::size_t>(_channels), 0.0f);
    _span_peaks.assign(kWaveFrames, 0.0f);
  }
  _newest = 0;
}

const float* MicrophoneGain::_take(const float* frame, float& peak) {
  const auto channels = static_cast<std::size_t>(_channels);
  peak = 0.0f;
  if (_ceiling.peaks == Peaks::Samples) {
    for (std::size_t c = 0; c < channels; ++c) peak = std::max(peak, std::abs(frame[c]));  // NaN: silence
    return frame;
  }
  _newest = (_newest + 1) % kWaveFrames;
  for (std::size_t c = 0; c < channels; ++c) {
    const float v = std::isnan(frame[c]) ? 0.0f : frame[c];  // converts to 0 all the same
    _recent[_newest * channels + c] = v;
    _recent[(_newest + kWaveFrames) * channels + c] = v;
  }
  // The frames in order, oldest first.
  const float* window = _recent.data() + (_newest + 1) * channels;
  // The span from frame WAVE_TAPS - 1 to the next: the frame and the wave
  // at the points between.
  float span = 0.0f;
  for (std::size_t c = 0; c < channels; ++c) {
    span = std::max(span, std::abs(window[(WAVE_TAPS - 1) * channels + c]));
    for (int point = 1; point < OVERSAMPLING; ++point) {
      const float* taps = _taps.data() + static_cast<std::size_t>(point) * kWaveFrames;
      float v = 0.0f;
      for (std::size_t n = 0; n < kWaveFrames; ++n) v += taps[n] * window[n * channels + c];
      span = std::max(span, std::abs(v));
    }
  }
  _span_peaks[_newest] = span;
  // The oldest frame is read into each of the spans kept.
  peak = *std::max_element(_span_peaks.begin(), _span_peaks.end());
  return window;
}

void MicrophoneGain::convert(const float* in, std::size_t frames, double mic_volume, std::int16_t* out) {
  const auto gain = static_cast<float>(mic_volume * FIXED_GAIN);
  const auto channels = static_cast<std::size_t>(_channels);
  const std::size_t size = _attack + 1;
  const double window = static_cast<double>(size);

  for (std::size_t f = 0; f < frames; ++f) {
    float x_peak = 0.0f;
    const float* frame = _take(in + f * channels, x_peak);
    // The gain this frame allows, held and released.
    const float peak = (x_peak * 32767.0f) * gain;
    const double allows =
        peak > _ceiling.limit ? static_cast<double>(_ceiling.limit) / static_cast<double>(peak) : 1.0;
    if (_hold_left > 0) {
      --_hold_left;
    } else if (_held < 1.0) {
      _held = 1.0 - (1.0 - _held) * _release;
      if (1.0 - _held < 1e-9) _held = 1.0;  // at rest again: the gain is exact
    }
    if (allows < _held || (allows < 1.0 && allows == _held)) {
      _held = allows;
      _hold_left = _hold;
    }

    // The frame goes into the delay line in place of the one _attack + 1
    // frames before it; the one that comes out now is _attack frames old.
    if (_allowed[_at] < 1.0) --_allowed_reduced;
    _allowed[_at] = _held;
    if (_held < 1.0) ++_allowed_reduced;
    std::copy(frame, frame + channels, _delayed.begin() + static_cast<std::ptrdiff_t>(_at * channels));
    const std::size_t oldest = (_at + 1) % size;

    // The lowest gain that the frame coming out and the _attack frames
    // after it allow, ...
    double ahead = 1.0;
    if (_allowed_reduced > 0) ahead = *std::min_element(_allowed.begin(), _allowed.end());
    // ... smoothed over the last _attack + 1 of these, so that the gain falls
    // along a ramp that ends at the loud frame. Every value in the window
    // has seen the frame coming out: their mean lies at or below what it
    // allows, the min() only guards against rounding.
    if (_ahead[_at] < 1.0) {
      _reduction_sum -= 1.0 - _ahead[_at];
      --_ahead_reduced;
    }
    _ahead[_at] = ahead;
    if (ahead < 1.0) {
      _reduction_sum += 1.0 - ahead;
      ++_ahead_reduced;
    }
    if (_ahead_reduced == 0) _reduction_sum = 0.0;  // no rounding left behind
    const double g = _ahead_reduced == 0 ? 1.0 : std::min(1.0 - _reduction_sum / window, _allowed[oldest]);

    const float frame_gain = g >= 1.0 ? gain : static_cast<float>(static_cast<double>(gain) * g);
    const float* delayed = _delayed.data() + oldest * channels;
    for (std::size_t c = 0; c < channels; ++c) out[f * channels + c] = mic_sample_to_pcm16(delayed[c], frame_gain);
    _at = oldest;
  }
}
