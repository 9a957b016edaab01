/*
 * Reads and writes small 16-bit PCM WAV files for tests, with the format chunk and the data at the
 * fixed offsets of a 44-byte header. Both directions copy numbers in the host's byte order, which
 * matches the file's little-endian order on a little-endian machine. read_wav() reports trouble
 * through Wav::ok, write_wav() through its result.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace loopbacktest {

struct Wav {
  // Set last, after the samples are copied. A file whose length is wrong leaves it false though
  // the header and format fields are already filled.
  bool ok = false;
  QByteArray header;  // the first 44 bytes
  int channels = 0;
  int samplerate = 0;
  int bits = 0;
  std::vector<std::int16_t> samples;
  // Samples are interleaved: 8820 of them in 2 channels are 4410 frames. Without channels the
  // answer is 0, not a division by zero.
  std::int64_t frames() const { return channels ? static_cast<std::int64_t>(samples.size()) / channels : 0; }
};

inline std::uint32_t u32_at(const QByteArray& b, int at) {
  std::uint32_t v;
  std::memcpy(&v, b.constData() + at, 4);
  return v;
}
inline std::uint16_t u16_at(const QByteArray& b, int at) {
  std::uint16_t v;
  std::memcpy(&v, b.constData() + at, 2);
  return v;
}

// Reads a canonical 44-byte-header PCM WAV file.
inline Wav read_wav(const QString& path) {
  Wav w;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return w;
  const QByteArray all = f.readAll();
  // The length is tested first, so the fixed offsets read below lie inside the array.
  if (all.size() < 44 || !all.startsWith("RIFF") || all.mid(8, 8) != "WAVEfmt " || all.mid(36, 4) != "data") {
    return w;
  }
  w.header = all.left(44);
  w.channels = u16_at(all, 22);
  w.samplerate = static_cast<int>(u32_at(all, 24));
  w.bits = u16_at(all, 34);
  const std::uint32_t data = u32_at(all, 40);
  if (all.size() != 44 + static_cast<qsizetype>(data)) return w;
  w.samples.resize(data / 2);
  std::memcpy(w.samples.data(), all.constData() + 44, data);
  w.ok = true;
  return w;
}

// Writes a 16-bit PCM WAV file.
inline bool write_wav(const QString& path, int channels, int samplerate, const std::vector<std::int16_t>& samples) {
  QByteArray h(44, '\0');
  const auto put16 = [&h](int at, std::uint16_t v) { std::memcpy(h.data() + at, &v, 2); };
  const auto put32 = [&h](int at, std::uint32_t v) { std::memcpy(h.data() + at, &v, 4); };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  std::memcpy(h.data(), "RIFF", 4);
  // Counts everything after the first 8 bytes: 4410 samples make 8820 data bytes, and 8856 here.
  put32(4, 36 + data);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, static_cast<std::uint16_t>(channels));
  put32(24, static_cast<std::uint32_t>(samplerate));
  put32(28, static_cast<std::uint32_t>(samplerate * channels * 2));
  put16(32, static_cast<std::uint16_t>(channels * 2));
  put16(34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put32(40, data);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  f.write(h);
  f.write(reinterpret_cast<const char*>(samples.data()), data);
  return f.error() == QFile::NoError;
}

}  // namespace loopbacktest
