#pragma once

#include <cstddef>
#include <cstdint>

// 32-bit float samples to signed 16 bits, the one conversion of the loopback
// capture (its listener blocks and its WAV file): the sample times 32767 in
// single precision, clipped to -32768..32767, truncated toward zero. NaN
// gives 0.
std::int16_t float_to_pcm16(float sample);

// Converts `samples` floats stored at `data` (native byte order, any
// alignment) into `out`.
void floats_to_pcm16(const std::byte* data, std::size_t samples, std::int16_t* out);
