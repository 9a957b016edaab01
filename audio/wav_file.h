#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

// 16-bit PCM WAV files. The RIFF sizes are 32-bit: the whole file less 8
// bytes must fit, which bounds the samples of one file to just under 4 GiB.
inline constexpr std::uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36;

// The canonical header of a 16-bit PCM WAV file: kWavHeaderBytes long.
inline constexpr int kWavHeaderBytes = 44;
QByteArray wav_header(int channels, int samplerate, std::uint32_t data_bytes);

// Writes `pcm` (interleaved signed 16-bit little-endian samples) as a WAV
// file. The file takes its name only when complete. Throws
// std::runtime_error when it cannot be written or when the samples do not
// fit in one WAV file (then nothing is written).
void write_wav_pcm16(const QString& path, int channels, int samplerate, QByteArrayView pcm);

// The same for samples kept in a spill file (16-bit PCM), read back in
// pieces so they never have to fit in memory.
void write_wav_pcm16(const QString& path, int channels, int samplerate, class CaptureSpill& spill);

// The duration of a WAV file in seconds: the frames of its data chunk over
// its frame rate. Throws std::runtime_error when the file cannot be read as
// a PCM WAV file.
double wav_duration(const QString& path);
