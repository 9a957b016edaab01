/*
 * Writes captured sound straight to a temporary file and notes silence only as runs, each tied to
 * the amount of file data before it. Reading back walks those runs in order and weaves zeros
 * between the stretches of data. The byte count grows only after a complete write, so it marks
 * where a failed append is cut off. A failed write or a successful keep closes the spill to
 * further appends.
 */
#include "audio/capture_spill.h"

#include <QByteArray>
#include <QDir>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "platform/file_io.h"

namespace {

// Takes the text from the file's current error, so it has to be built before another operation on
// that file changes it.
std::runtime_error file_error(const char* what, const QFile& file) {
  return std::runtime_error(std::string(what) + " " + file.fileName().toStdString() + ": " +
                            file.errorString().toStdString());
}

}  // namespace

CaptureSpill::CaptureSpill(const QString& folder, std::size_t header_room)
    : file_(QDir(folder.isEmpty() ? QDir::tempPath() : folder).filePath("TavoraLoopback_XXXXXX.raw")),
      folder_(folder.isEmpty() ? QDir::tempPath() : folder),
      header_room_(header_room) {
  // Unbuffered because appends go to the descriptor directly; a buffer in the file object would
  // not see them.
  if (!file_.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) throw file_error("cannot create", file_);
  const QByteArray room(static_cast<qsizetype>(header_room), '\0');
  if (file_.write(room) != room.size()) throw file_error("cannot write", file_);
}

// The first failure is the one that is kept: a later call changes nothing and throws the same
// text.
void CaptureSpill::fail_write(int error) {
  if (!failed()) {
    error_number_ = error;
    // Said without asking the file its name, which would give it one.
    error_ = "cannot write the temporary file in " + folder_.toStdString() + ": " + platform::error_text(error);
    // Cutting back needs no room; what is left is whole appends.
    file_.resize(static_cast<qint64>(header_room_ + data_bytes_));
    // A partial write has moved the position. With 44 bytes of room and 1000 of data, an append
    // failing halfway is cut back to 1044.
    file_.seek(static_cast<qint64>(header_room_ + data_bytes_));
  }
  throw std::runtime_error(error_);
}

void CaptureSpill::refuse_append() const {
  // A spill that failed says why again; one that was kept is a file of its
  // own now, which its disk had nothing against.
  if (failed()) throw std::runtime_error(error_);
  throw std::runtime_error("the capture in " + folder_.toStdString() + " was kept as a file: nothing more goes into it");
}

void CaptureSpill::append(const void* data, std::size_t bytes) {
  if (failed() || kept_) refuse_append();
  if (const int error = platform::write_fully(file_.handle(), data, bytes)) fail_write(error);
  data_bytes_ += bytes;
}

void CaptureSpill::append_zeros(std::uint64_t bytes) {
  if (failed() || kept_) refuse_append();
  // An empty run would cost a later keep_as, which refuses as soon as one run exists.
  if (bytes == 0) return;
  // No data came since the last run, so it grows: 960 data bytes, then 100 and 50 zeros, give one
  // run of 150 at 960.
  if (!zeros_.empty() && zeros_.back().at == data_bytes_) {
    zeros_.back().bytes += bytes;
  } else {
    zeros_.push_back({data_bytes_, bytes});
  }
  zero_bytes_ += bytes;
}

void CaptureSpill::read_all(std::size_t piece, const std::function<void(const char*, std::size_t)>& take) {
  if (!file_.seek(static_cast<qint64>(header_room_))) throw file_error("cannot read", file_);
  std::vector<char> buffer(piece);
  std::uint64_t data_read = 0;

  const auto take_data = [&](std::uint64_t until) {
    while (data_read < until) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, until - data_read));
      if (file_.read(buffer.data(), static_cast<qint64>(n)) != static_cast<qint64>(n)) {
        throw file_error("cannot read", file_);
      }
      take(buffer.data(), n);
      data_read += n;
    }
  };
  const std::vector<char> zeros(piece, 0);
  // Runs were added in capture order, so their positions never go back and one forward pass over
  // the file is enough.
  for (const ZeroRun& run : zeros_) {
    take_data(run.at);
    for (std::uint64_t left = run.bytes; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, left));
      take(zeros.data(), n);
      left -= n;
    }
  }
  // The data after the last run, or the whole capture when there is no silence.
  take_data(data_bytes_);
  // Leave the file ready for more data, as it was.
  if (!file_.seek(file_.size())) throw file_error("cannot read", file_);
}

bool CaptureSpill::keep_as(const QString& path, const QByteArray& header, QString* error) {
  const auto refuse = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (kept_) return refuse("already kept");
  if (!zeros_.empty()) return refuse("the capture holds silence not written out");
  // The samples begin right after the room, so a header of another length would overwrite them or
  // leave a gap.
  if (static_cast<std::uint64_t>(header.size()) != header_room_) return refuse("the header does not fit its room");
  // Within the first block of the file: takes no room.
  if (const int e = platform::write_fully_at(file_.handle(), 0, header.constData(), static_cast<std::size_t>(header.size())))
    return refuse(QString::fromStdString(platform::error_text(e)));
  if (!file_.rename(path)) return refuse(file_.errorString());
  // Otherwise the destructor would delete the file under its new name.
  file_.setAutoRemove(false);
  kept_ = true;
  return true;
}
