#include "audio/wav_repair.h"

#include <QFile>

#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu;
constexpr qint64 kDs64Fields = 28;  // RIFF size, data size, sample count (64-bit each), table length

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
QByteArray le32(std::uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); }
QByteArray le64(std::uint64_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 8); }

WavRepairResult unreadable(const QString& why) { return {WavHeaderState::Unreadable, why}; }

// Where the parts of the header lie and what they say, as far as found.
struct Layout {
  bool rf64 = false;
  std::uint32_t riff_field = 0;  // the 32-bit RIFF size
  qint64 ds64_at = -1;           // offset of the ds64 chunk's header
  std::uint64_t ds64_riff = 0;
  std::uint64_t ds64_data = 0;
  qint64 junk_at = -1;           // offset of a JUNK chunk before "fmt " that can become ds64
  std::uint32_t junk_size = 0;
  int block_align = 0;
  qint64 data_at = -1;           // offset of the data chunk's header
  std::uint32_t data_field = 0;  // its 32-bit size

  // The sizes the header states; an RF64 file without ds64 states none.
  std::uint64_t said_riff() const {
    if (!rf64) return riff_field;
    return ds64_at >= 0 ? ds64_riff : kUnknownSize;
  }
  std::uint64_t said_data() const {
    if (!rf64) return data_field;
    if (ds64_at < 0) return kUnknownSize;
    return data_field == kUnknownSize ? ds64_data : data_field;
  }
};

bool write_at(QFile& f, qint64 at, const QByteArray& bytes) {
  return f.seek(at) && f.write(bytes) == bytes.size();
}

}  // namespace

WavRepairResult repair_wav_sizes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadWrite)) return unreadable("无法打开: " + f.errorString());
  const qint64 file_len = f.size();
  const QByteArray head = f.read(12);
  if (head.size() != 12 || (!head.startsWith("RIFF") && !head.startsWith("RF64")) || head.mid(8, 4) != "WAVE") {
    return unreadable("不是WAV文件");
  }

  Layout l;
  l.rf64 = head.startsWith("RF64");
  l.riff_field = get_u32(head, 4);
  qint64 pos = 12;
  for (;;) {
    if (!f.seek(pos)) return unreadable("文件头不完整");
    const QByteArray chunk = f.read(8);
    if (chunk.size() != 8) return unreadable("没有data块");
    const std::uint32_t size = get_u32(chunk, 4);
    const QByteArray id = chunk.left(4);
    if (id == "data") {
      l.data_at = pos;
      l.data_field = size;
      break;
    }
    if (pos + 8 + static_cast<qint64>(size) > file_len) return unreadable("文件头不完整");
    if (id == "ds64" && size >= kDs64Fields) {
      const QByteArray body = f.read(kDs64Fields);
      if (body.size() != kDs64Fields) return unreadable("文件头不完整");
      l.ds64_at = pos;
      l.ds64_riff = get_u64(body, 0);
      l.ds64_data = get_u64(body, 8);
    } else if (id == "JUNK" && size >= kDs64Fields && l.block_align == 0) {
      l.junk_at = pos;
      l.junk_size = size;
    } else if (id == "fmt ") {
      const QByteArray fmt = f.read(16);
      if (fmt.size() != 16) return unreadable("fmt块不完整");
      l.block_align = get_u16(fmt, 12);
    }
    pos += 8 + static_cast<qint64>(size) + (size % 2);
  }
  if (l.block_align <= 0) return unreadable("data块之前没有可用的fmt块");

  const qint64 samples_at = l.data_at + 8;
  const qint64 available = file_len - samples_at;
  const qint64 whole = available - available % l.block_align;
  if (whole <= 0) return unreadable("没有声音数据");

  // The header agrees when its data chunk holds samples and lies within the
  // file, and the RIFF size covers it without claiming more than the file.
  const auto len = static_cast<std::uint64_t>(file_len);
  const std::uint64_t data_end = static_cast<std::uint64_t>(samples_at) + l.said_data();
  const std::uint64_t riff_end = l.said_riff() + 8;
  if (l.said_data() > 0 && data_end <= len && riff_end >= data_end && riff_end <= len + 1) {
    return {WavHeaderState::Intact, {}};
  }

  const qint64 new_len = samples_at + whole;
  const auto riff_size = static_cast<std::uint64_t>(new_len - 8);
  const auto data_bytes = static_cast<std::uint64_t>(whole);
  const bool fits = riff_size < kUnknownSize && !l.rf64;
  qint64 ds64_at = l.ds64_at;
  if (!fits && ds64_at < 0 && l.junk_at < 0) return unreadable("声音数据超过WAV文件头的4GB上限");

  bool ok = f.resize(new_len);
  if (fits) {
    ok = ok && write_at(f, 4, le32(static_cast<std::uint32_t>(riff_size))) &&
         write_at(f, l.data_at + 4, le32(static_cast<std::uint32_t>(data_bytes)));
  } else {
    if (ds64_at < 0) {
      // The JUNK chunk that the writer reserved becomes the ds64 chunk.
      ds64_at = l.junk_at;
      ok = ok && write_at(f, ds64_at, "ds64" + le32(l.junk_size)) &&
           write_at(f, ds64_at + 8, QByteArray(static_cast<qsizetype>(l.junk_size), '\0'));
    }
    ok = ok && write_at(f, 0, "RF64" + le32(kUnknownSize)) &&
         write_at(f, ds64_at + 8,
                  le64(riff_size) + le64(data_bytes) + le64(data_bytes / static_cast<std::uint64_t>(l.block_align))) &&
         write_at(f, l.data_at + 4, le32(kUnknownSize));
  }
  if (!ok || !f.flush()) return unreadable("无法写入文件头: " + f.errorString());
  return {WavHeaderState::Repaired, {}};
}
