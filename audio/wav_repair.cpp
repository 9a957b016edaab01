#include "audio/wav_repair.h"

#include <QFile>

#include "audio/wav_file.h"

#include <cstdint>
#include <optional>

namespace {

constexpr std::uint32_t kUnknownSize = WavLayout::kUnknownSize;

QByteArray le32(std::uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); }
QByteArray le64(std::uint64_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 8); }

WavRepairResult unreadable(const QString& why) { return {WavHeaderState::Unreadable, why}; }

bool write_at(QFile& f, qint64 at, const QByteArray& bytes) {
  return f.seek(at) && f.write(bytes) == bytes.size();
}

}  // namespace

WavRepairResult repair_wav_sizes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadWrite)) return unreadable("无法打开: " + f.errorString());
  const qint64 file_len = f.size();
  QString why;
  const std::optional<WavLayout> read = read_wav_layout(f, &why);
  if (!read) return unreadable(why);
  const WavLayout& l = *read;

  const qint64 samples_at = l.data_at + 8;
  const qint64 available = file_len - samples_at;
  const qint64 whole = available - available % l.block_align;
  if (whole <= 0) return unreadable("没有声音数据");

  // The header agrees when its data chunk holds samples and lies within the
  // file, and the RIFF size covers it without claiming more than the file.
  const auto len = static_cast<std::uint64_t>(file_len);
  const std::uint64_t data_end = static_cast<std::uint64_t>(samples_at) + l.data_size();
  const std::uint64_t riff_end = l.riff_size() + 8;
  if (l.data_size() > 0 && data_end <= len && riff_end >= data_end && riff_end <= len + 1) {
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
  if (!ok || !f.flush()) {
    const QString refused = "无法写入文件头: " + f.errorString();
    // Open sizes, each written alone or not at all, still read to the end
    // of the file: the RIFF size is one a reader does not go by.
    const bool still_open = fits && l.data_field == kUnknownSize;
    return still_open ? WavRepairResult{WavHeaderState::Unwritten, refused} : unreadable(refused);
  }
  return {WavHeaderState::Repaired, {}};
}
