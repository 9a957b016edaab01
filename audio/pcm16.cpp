#include "audio/pcm16.h"

#include <cmath>
#include <cstring>

std::int16_t float_to_pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  float v = sample * 32767.0f;
  if (v > 32767.0f) v = 32767.0f;
  if (v < -32768.0f) v = -32768.0f;
  // In range now, so the conversion truncates toward zero as it is defined to.
  return static_cast<std::int16_t>(v);
}

void floats_to_pcm16(const std::byte* data, std::size_t samples, std::int16_t* out) {
  for (std::size_t i = 0; i < samples; ++i) {
    float v;
    std::memcpy(&v, data + i * sizeof(float), sizeof(float));
    out[i] = float_to_pcm16(v);
  }
}
