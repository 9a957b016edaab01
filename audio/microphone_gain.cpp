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

MicrophoneGain::MicrophoneGain(int channels, int samplerate, float limit)
    : _channels(std::max(1, channels)),
      _samplerate(std::max(1, samplerate)),
      _limit(limit),
      _attack(static_cast<std::size_t>(std::max(1L, std::lround(ATTACK_S * samplerate)))),
      _hold(static_cast<std::size_t>(std::max(0L, std::lround(HOLD_S * samplerate)))),
      _release(std::exp(-1.0 / (RELEASE_S * std::max(1, samplerate)))) {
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
}

void MicrophoneGain::convert(const float* in, std::size_t frames, double mic_volume, std::int16_t* out) {
  const auto gain = static_cast<float>(mic_volume * FIXED_GAIN);
  const auto channels = static_cast<std::size_t>(_channels);
  const std::size_t size = _attack + 1;
  const double window = static_cast<double>(size);

  for (std::size_t f = 0; f < frames; ++f) {
    const float* frame = in + f * channels;
    // The gain this frame allows, held and released.
    float peak = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) {
      const float v = std::abs((frame[c] * 32767.0f) * gain);
      if (v > peak) peak = v;  // NaN counts as silence, as it converts to 0
    }
    const double allows = peak > _limit ? static_cast<double>(_limit) / static_cast<double>(peak) : 1.0;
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
