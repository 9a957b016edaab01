#include "audio/capture_spill.h"

#include <QDir>

#include <algorithm>
#include <stdexcept>

namespace {

std::runtime_error file_error(const char* what, const QFile& file) {
  return std::runtime_error(std::string(what) + " " + file.fileName().toStdString() + ": " +
                            file.errorString().toStdString());
}

}  // namespace

CaptureSpill::CaptureSpill(const QString& folder)
    : file_(QDir(folder.isEmpty() ? QDir::tempPath() : folder).filePath("TavoraLoopback_XXXXXX.raw")) {
  if (!file_.open()) throw file_error("cannot create", file_);
}

void CaptureSpill::append(const void* data, std::size_t bytes) {
  if (bytes == 0) return;
  if (file_.write(static_cast<const char*>(data), static_cast<qint64>(bytes)) != static_cast<qint64>(bytes)) {
    throw file_error("cannot write", file_);
  }
  data_bytes_ += bytes;
}

void CaptureSpill::append_zeros(std::uint64_t bytes) {
  if (bytes == 0) return;
  if (!zeros_.empty() && zeros_.back().at == data_bytes_) {
    zeros_.back().bytes += bytes;
  } else {
    zeros_.push_back({data_bytes_, bytes});
  }
  zero_bytes_ += bytes;
}

void CaptureSpill::flush() {
  if (!file_.flush()) throw file_error("cannot write", file_);
}

void CaptureSpill::read_all(std::size_t piece, const std::function<void(const char*, std::size_t)>& take) {
  flush();
  if (!file_.seek(0)) throw file_error("cannot read", file_);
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
  for (const ZeroRun& run : zeros_) {
    take_data(run.at);
    for (std::uint64_t left = run.bytes; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, left));
      take(zeros.data(), n);
      left -= n;
    }
  }
  take_data(data_bytes_);
  // Leave the file ready for more data, as it was.
  if (!file_.seek(file_.size())) throw file_error("cannot read", file_);
}
