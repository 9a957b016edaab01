#include "audio/wav_file.h"

#include "audio/capture_spill.h"
#include "platform/file_io.h"

#include <QFile>
#include <QSaveFile>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

void put_u16(char* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
void put_u32(char* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
std::uint16_t get_u16(const char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
std::uint32_t get_u32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

[[noreturn]] void fail(const QString& path, const std::string& why) {
  throw std::runtime_error(path.toStdString() + ": " + why);
}

}  // namespace

QByteArray wav_header(int channels, int samplerate, std::uint32_t data_bytes) {
  QByteArray h(kWavHeaderBytes, '\0');
  char* p = h.data();
  std::memcpy(p, "RIFF", 4);
  put_u32(p + 4, 36 + data_bytes);
  std::memcpy(p + 8, "WAVEfmt ", 8);
  put_u32(p + 16, 16);
  put_u16(p + 20, 1);  // PCM
  put_u16(p + 22, static_cast<std::uint16_t>(channels));
  put_u32(p + 24, static_cast<std::uint32_t>(samplerate));
  put_u32(p + 28, static_cast<std::uint32_t>(samplerate * channels * 2));
  put_u16(p + 32, static_cast<std::uint16_t>(channels * 2));
  put_u16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  put_u32(p + 40, data_bytes);
  return h;
}

void write_wav_pcm16(const QString& path, int channels, int samplerate, QByteArrayView pcm) {
  const auto bytes = static_cast<std::uint64_t>(pcm.size());
  if (bytes > kMaxWavDataBytes) {
    fail(path, std::to_string(bytes) + " bytes of samples do not fit in one WAV file (at most " +
                   std::to_string(kMaxWavDataBytes) + ")");
  }
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) fail(path, "cannot create: " + out.errorString().toStdString());
  const QByteArray header = wav_header(channels, samplerate, static_cast<std::uint32_t>(bytes));
  // Straight to the file, so that a failure says why in the system's words.
  int error = platform::write_fully(out.handle(), header.constData(), static_cast<std::size_t>(header.size()));
  if (!error) error = platform::write_fully(out.handle(), pcm.data(), static_cast<std::size_t>(pcm.size()));
  if (error) fail(path, "cannot write: " + platform::error_text(error));
  if (!out.commit()) fail(path, "cannot write: " + out.errorString().toStdString());
}

void write_wav_pcm16(const QString& path, int channels, int samplerate, CaptureSpill& spill) {
  const std::uint64_t bytes = spill.size();
  if (bytes > kMaxWavDataBytes) {
    fail(path, std::to_string(bytes) + " bytes of samples do not fit in one WAV file (at most " +
                   std::to_string(kMaxWavDataBytes) + ")");
  }
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) fail(path, "cannot create: " + out.errorString().toStdString());
  const auto write = [&](const char* data, qint64 size) {
    if (const int error = platform::write_fully(out.handle(), data, static_cast<std::size_t>(size)))
      fail(path, "cannot write: " + platform::error_text(error));
  };
  const QByteArray header = wav_header(channels, samplerate, static_cast<std::uint32_t>(bytes));
  write(header.constData(), header.size());
  const std::size_t frame = static_cast<std::size_t>(channels) * 2;
  spill.read_all(frame * 65536, [&](const char* data, std::size_t size) { write(data, static_cast<qint64>(size)); });
  if (!out.commit()) fail(path, "cannot write: " + out.errorString().toStdString());
}

double wav_duration(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) fail(path, "cannot open: " + f.errorString().toStdString());
  const QByteArray riff = f.read(12);
  if (riff.size() != 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE") fail(path, "not a WAV file");
  std::uint32_t rate = 0;
  std::uint16_t block_align = 0;
  for (;;) {
    const QByteArray chunk = f.read(8);
    if (chunk.size() != 8) fail(path, "no data chunk");
    const std::uint32_t size = get_u32(chunk.constData() + 4);
    if (chunk.startsWith("fmt ")) {
      const QByteArray fmt = f.read(size);
      if (fmt.size() < 16 || static_cast<std::uint32_t>(fmt.size()) != size) fail(path, "short fmt chunk");
      rate = get_u32(fmt.constData() + 4);
      block_align = get_u16(fmt.constData() + 12);
      if (size % 2 != 0) f.skip(1);
    } else if (chunk.startsWith("data")) {
      if (rate == 0 || block_align == 0) fail(path, "data before a usable fmt chunk");
      return static_cast<double>(size / block_align) / static_cast<double>(rate);
    } else {
      const qint64 skip = static_cast<qint64>(size) + (size % 2);
      if (skip > 0 && f.skip(skip) != skip) fail(path, "truncated chunk");
    }
  }
}
