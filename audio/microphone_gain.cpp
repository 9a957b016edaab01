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

MicrophoneGain::MicrophoneGain(int channels, int samplerate)
    : _channels(std::max(1, channels)),
      _attack(static_cast<std::size_t>(std::max(1L, std::lround(ATTACK_S * samplerate)))),
      _hold(static_cast<std::size_t>(std::max(0L, std::lround(HOLD_S * samplerate)))),
      _release(std::exp(-1.0 / (RELEASE_S * std::max(1, samplerate)))) {
  reset();
}

void MicrophoneGain::reset() {
  _held = 1.0;
  _hold_left = 0;
  _window.assign(_attack + 1, 1.0);
  _window_at = 0;
  _reduction_sum = 0.0;
  _reduced = 0;
}

void MicrophoneGain::convert(const float* in, std::size_t frames, double mic_volume, std::int16_t* out) {
  const auto gain = static_cast<float>(mic_volume * FIXED_GAIN);
  const auto channels = static_cast<std::size_t>(_channels);

  // The gain each frame allows, held and released, carried from block to block.
  _allowed.resize(frames);
  bool reduced = false;
  for (std::size_t f = 0; f < frames; ++f) {
    float peak = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) {
      const float v = std::abs((in[f * channels + c] * 32767.0f) * gain);
      if (v > peak) peak = v;  // NaN counts as silence, as it converts to 0
    }
    const double allows = peak > LIMIT ? static_cast<double>(LIMIT) / static_cast<double>(peak) : 1.0;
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
    _allowed[f] = _held;
    reduced = reduced || _held < 1.0;
  }
  if (!reduced && _reduced == 0) {
    // At rest all through: the plain gain.
    for (std::size_t i = 0; i < frames * channels; ++i) out[i] = mic_sample_to_pcm16(in[i], gain);
    return;
  }

  // Looking ahead: the lowest gain of each frame and the _attack frames
  // after it, as far as they have come.
  _ahead.resize(frames);
  for (std::size_t f = frames; f-- > 0;) {
    double lowest = _allowed[f];
    for (std::size_t k = 1; k <= _attack && f + k < frames; ++k) lowest = std::min(lowest, _allowed[f + k]);
    _ahead[f] = lowest;
  }
  // The last frames of the blocks before could not see this block's first
  // ones: what they see now counts for the frames still to come (a loud
  // frame early in the block gets the rest of its ramp from the block's
  // first frame on, rather than a cut).
  const std::size_t size = _window.size();
  double seen = 1.0;  // the lowest gain of the block's first `reach` frames
  for (std::size_t reach = 1; reach <= _attack && reach <= frames; ++reach) {
    seen = std::min(seen, _allowed[reach - 1]);
    // The frame _attack - reach + 1 frames before the block looks that far into it.
    double& entry = _window[(_window_at + size - 1 - (_attack - reach)) % size];
    entry = std::min(entry, seen);
  }
  if (frames < _attack) {
    // A short block: the frames before it that look past it see all of it.
    for (std::size_t j = 0; j < _attack - frames; ++j) {
      double& entry = _window[(_window_at + size - 1 - j) % size];
      entry = std::min(entry, seen);
    }
  }
  _reduction_sum = 0.0;
  _reduced = 0;
  for (const double v : _window) {
    if (v < 1.0) {
      _reduction_sum += 1.0 - v;
      ++_reduced;
    }
  }

  // Smoothed over _attack + 1 frames, so that the gain falls along a ramp
  // that ends at the loud frame.
  const double window = static_cast<double>(size);
  for (std::size_t f = 0; f < frames; ++f) {
    double& oldest = _window[_window_at];
    if (oldest < 1.0) {
      _reduction_sum -= 1.0 - oldest;
      --_reduced;
    }
    oldest = _ahead[f];
    if (oldest < 1.0) {
      _reduction_sum += 1.0 - oldest;
      ++_reduced;
    }
    _window_at = (_window_at + 1) % size;
    if (_reduced == 0) _reduction_sum = 0.0;  // no rounding left behind
    // Every frame in the window has looked at this one: the mean lies at or
    // below what it allows, the min() only guards against rounding.
    const double g = std::min(_reduced == 0 ? 1.0 : 1.0 - _reduction_sum / window, _allowed[f]);
    const float frame_gain = g >= 1.0 ? gain : static_cast<float>(static_cast<double>(gain) * g);
    for (std::size_t c = 0; c < channels; ++c) {
      out[f * channels + c] = mic_sample_to_pcm16(in[f * channels + c], frame_gain);
    }
  }
}
