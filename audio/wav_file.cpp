/*
 * Writes 16-bit PCM WAV files and reads the chunk layout of existing ones. Both write_wav_pcm16()
 * overloads build the header from the final data size, then send header and samples through
 * write_wav(). Data beyond a process-wide limit switches the header to RF64, whose 64-bit sizes
 * sit in a ds64 chunk. read_wav_layout() records the raw fields, WavLayout's size methods choose
 * between them, and wav_duration() holds the result against the real file length.
 */
#include "audio/wav_file.h"

#include "audio/capture_spill.h"
#include "platform/file_io.h"

#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr qint64 kDs64Fields = 28;  // RIFF size, data size, sample count (64-bit each), table length

// The largest data size whose whole file, even with the roomier header, stays within 0xFFFFFFFF
// bytes, so that the 32-bit RIFF size (length - 8) cannot overflow.
std::atomic<std::uint64_t> riff_limit{0xFFFFFFFFull - kRf64HeaderBytes};

// memcpy allows any offset and keeps the host's byte order, so the fields come out little-endian,
// as WAV has them, on a little-endian host.
void put_u16(char* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
void put_u32(char* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
void put_u64(char* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
std::uint16_t get_u16(const QByteArray& b, qsizetype at) {
  std::uint16_t v;
  std::memcpy(&v, b.constData() + at, 2);
  return v;
}
std::uint32_t get_u32(const QByteArray& b, qsizetype at) {
  std::uint32_t v;
  std::memcpy(&v, b.constData() + at, 4);
  return v;
}
std::uint64_t get_u64(const QByteArray& b, qsizetype at) {
  std::uint64_t v;
  std::memcpy(&v, b.constData() + at, 8);
  return v;
}

[[noreturn]] void fail(const QString& path, const std::string& why) {
  throw std::runtime_error(path.toStdString() + ": " + why);
}

// Writes the whole header and `write_samples`' samples to `path`, which takes
// its name only when complete.
template <typename Samples>
void write_wav(const QString& path, const QByteArray& header, Samples&& write_samples) {
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) fail(path, "cannot create: " + out.errorString().toStdString());
  // Straight to the file, so that a failure says why in the system's words.
  const auto write = [&](const char* data, std::size_t size) {
    if (const int error = platform::write_fully(out.handle(), data, size))
      fail(path, "cannot write: " + platform::error_text(error));
  };
  write(header.constData(), static_cast<std::size_t>(header.size()));
  write_samples(write);
  if (!out.commit()) fail(path, "cannot write: " + out.errorString().toStdString());
}

}  // namespace

std::uint64_t wav_riff_limit() { return riff_limit.load(); }
void set_wav_riff_limit(std::uint64_t bytes) { riff_limit.store(bytes); }

QByteArray wav_header(int channels, int samplerate, std::uint64_t data_bytes, WavHeaderRoom room) {
  const bool rf64 = data_bytes > wav_riff_limit();
  const bool roomy = rf64 || room == WavHeaderRoom::ForRf64;
  // The zeros remain in the parts not written below: the ds64 table length, which says that no
  // table follows, and the whole JUNK body.
  QByteArray h(roomy ? kRf64HeaderBytes : kWavHeaderBytes, '\0');
  char* p = h.data();
  const auto length = static_cast<std::uint64_t>(h.size()) + data_bytes;
  std::memcpy(p, rf64 ? "RF64" : "RIFF", 4);
  put_u32(p + 4, rf64 ? WavLayout::kUnknownSize : static_cast<std::uint32_t>(length - 8));
  std::memcpy(p + 8, "WAVE", 4);
  char* fmt = p + 12;
  if (roomy) {
    // RIFF keeps the ds64 chunk's room as JUNK, which every reader skips.
    std::memcpy(p + 12, rf64 ? "ds64" : "JUNK", 4);
    put_u32(p + 16, kDs64Fields);
    if (rf64) {
      put_u64(p + 20, length - 8);
      put_u64(p + 28, data_bytes);
      put_u64(p + 36, data_bytes / static_cast<std::uint64_t>(channels * 2));
    }
    // 12 bytes of RIFF header, 8 of chunk header and 28 of fields make 48; without the room, fmt
    // starts at 12.
    fmt = p + 48;
  }
  std::memcpy(fmt, "fmt ", 4);
  put_u32(fmt + 4, 16);
  put_u16(fmt + 8, 1);  // PCM
  put_u16(fmt + 10, static_cast<std::uint16_t>(channels));
  put_u32(fmt + 12, static_cast<std::uint32_t>(samplerate));
  put_u32(fmt + 16, static_cast<std::uint32_t>(samplerate * channels * 2));
  put_u16(fmt + 20, static_cast<std::uint16_t>(channels * 2));
  put_u16(fmt + 22, 16);
  std::memcpy(fmt + 24, "data", 4);
  put_u32(fmt + 28, rf64 ? WavLayout::kUnknownSize : static_cast<std::uint32_t>(data_bytes));
  return h;
}

std::uint64_t WavLayout::riff_size() const {
  if (!rf64) return riff_field;
  return ds64_at >= 0 ? ds64_riff : kUnknownSize;
}

std::uint64_t WavLayout::data_size() const {
  if (!rf64) return data_field;
  if (ds64_at < 0) return kUnknownSize;
  // A 32-bit field that holds a real size wins over ds64, which counts only when the field is the
  // placeholder.
  return data_field == kUnknownSize ? ds64_data : data_field;
}

std::optional<WavLayout> read_wav_layout(QFile& f, QString* why) {
  const auto none = [why](const char* reason) {
    if (why) *why = QString::fromUtf8(reason);
    return std::nullopt;
  };
  const qint64 file_len = f.size();
  if (!f.seek(0)) return none("无法读取");
  const QByteArray head = f.read(12);
  if (head.size() != 12 || (!head.startsWith("RIFF") && !head.startsWith("RF64")) || head.mid(8, 4) != "WAVE") {
    return none("不是WAV文件");
  }
  WavLayout l;
  l.rf64 = head.startsWith("RF64");
  l.riff_field = get_u32(head, 4);
  bool have_fmt = false;
  for (qint64 pos = 12;;) {
    if (!f.seek(pos)) return none("文件头不完整");
    const QByteArray chunk = f.read(8);
    if (chunk.size() != 8) return none("没有data块");
    const std::uint32_t size = get_u32(chunk, 4);
    const QByteArray id = chunk.left(4);
    // Tested before the length check below, so a data chunk that claims more bytes than the file
    // holds is still accepted; wav_duration() limits the size itself.
    if (id == "data") {
      if (!have_fmt || l.rate == 0 || l.block_align == 0) return none("data块之前没有可用的fmt块");
      l.data_at = pos;
      l.data_field = size;
      return l;
    }
    if (pos + 8 + static_cast<qint64>(size) > file_len) return none("文件头不完整");
    if (id == "ds64" && size >= kDs64Fields) {
      const QByteArray body = f.read(kDs64Fields);
      if (body.size() != kDs64Fields) return none("文件头不完整");
      l.ds64_at = pos;
      l.ds64_riff = get_u64(body, 0);
      l.ds64_data = get_u64(body, 8);
    } else if (id == "JUNK" && size >= kDs64Fields && !have_fmt) {
      l.junk_at = pos;
      l.junk_size = size;
    } else if (id == "fmt ") {
      const QByteArray fmt = f.read(16);
      if (size < 16 || fmt.size() != 16) return none("fmt块不完整");
      have_fmt = true;
      l.format = get_u16(fmt, 0);
      l.channels = get_u16(fmt, 2);
      l.rate = get_u32(fmt, 4);
      l.block_align = get_u16(fmt, 12);
      l.bits = get_u16(fmt, 14);
    }
    // Chunks start at even offsets: a size of 3 moves on by 8 + 3 + 1 = 12. The seek is absolute,
    // so it does not matter how much of a body was read.
    pos += 8 + static_cast<qint64>(size) + (size % 2);
  }
}

void write_wav_pcm16(const QString& path, int channels, int samplerate, QByteArrayView pcm) {
  write_wav(path, wav_header(channels, samplerate, static_cast<std::uint64_t>(pcm.size())),
            [&](const auto& write) { write(pcm.data(), static_cast<std::size_t>(pcm.size())); });
}

void write_wav_pcm16(const QString& path, int channels, int samplerate, CaptureSpill& spill) {
  const std::size_t frame = static_cast<std::size_t>(channels) * 2;
  // The header takes its size from the spill before a sample is read, so the spill must not change
  // until the write ends. For stereo the piece size passed is 4 * 65536 = 262144 bytes, a whole
  // number of frames.
  write_wav(path, wav_header(channels, samplerate, spill.size()),
            [&](const auto& write) { spill.read_all(frame * 65536, write); });
}

double wav_duration(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) fail(path, "cannot open: " + f.errorString().toStdString());
  QString why;
  const std::optional<WavLayout> l = read_wav_layout(f, &why);
  if (!l) fail(path, why.toStdString());
  // The samples start 8 bytes after the chunk's position. In a 1046-byte file with the data chunk
  // at 36, 1002 bytes are held; a larger claimed size is cut to that, and at 4 bytes a frame the
  // integer division gives 250 frames, dropping the odd 2 bytes.
  const auto held = static_cast<std::uint64_t>(std::max<qint64>(0, f.size() - (l->data_at + 8)));
  const std::uint64_t data = std::min(l->data_size(), held);
  return static_cast<double>(data / l->block_align) / static_cast<double>(l->rate);
}
