#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>

#include <atomic>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The samples of one loopback capture, kept in a temporary file rather than in
// memory: a lesson of four hours at 48 kHz stereo float is over 5 GB. Silence
// is kept as a count and only written out when the capture is read back, so
// a long gap costs neither memory nor time on the capture thread.
//
// One thread appends while the capture runs; the capture is read back after
// that thread has ended. The file is removed with the object; where the file
// system allows, it never has a name at all, so not even a killed program
// leaves it behind.
//
// Every append goes straight to the file, so a write that fails (the disk is
// full, a quota is used up, the disk fails) is known at once: the part of it
// that was written is cut off again, the spill keeps every append before it,
// whole, and takes nothing more.
//
// A spill made with room for a header at its start can become a file of its
// own where it lies (`keep_as`), which needs no room on the disk.
class CaptureSpill {
 public:
  // Creates the file in `folder`, `header_room` bytes at its start left for
  // a header. Throws std::runtime_error when it cannot.
  explicit CaptureSpill(const QString& folder, std::size_t header_room = 0);
  CaptureSpill(const CaptureSpill&) = delete;
  CaptureSpill& operator=(const CaptureSpill&) = delete;

  // Throw std::runtime_error, whose text says why (the system's words), when
  // the file cannot be written, and from then on.
  void append(const void* data, std::size_t bytes);
  void append_zeros(std::uint64_t bytes);
  // Set once a write has failed, with the errno it failed with; 0 while
  // every write went (and after the spill was kept, which refuses appends
  // without a failed write). Any thread.
  bool failed() const { return error() != 0; }
  int error() const { return error_number_.load(); }

  // Bytes of the capture, zeros included.
  std::uint64_t size() const { return data_bytes_ + zero_bytes_; }
  bool empty() const { return size() == 0; }
  // Bytes the file takes on its disk (the silence kept as a count takes
  // none).
  std::uint64_t file_bytes() const { return header_room_ + data_bytes_; }

  // Hands the whole capture over in order, zeros written out, in pieces of at
  // most `piece` bytes. When `piece` and every append are whole frames, so is
  // every piece. Throws std::runtime_error when the file cannot be read.
  void read_all(std::size_t piece, const std::function<void(const char* data, std::size_t bytes)>& take);

  // Writes `header` (as long as the room left for it) at the file's start
  // and gives the file the name `path`, where no file is yet: from then on
  // it is that file, no longer a temporary one. Only a capture without
  // inserted silence can be kept so; false, with `error` said, when it
  // cannot be or the file system refuses. Nothing may be appended after.
  bool keep_as(const QString& path, const QByteArray& header, QString* error);

 private:
  struct ZeroRun {
    std::uint64_t at;  // bytes of file data before the run
    std::uint64_t bytes;
  };

  // A temporary file; appends are written to its descriptor directly.
  class File : public QTemporaryFile {
   public:
    using QTemporaryFile::QTemporaryFile;
    using QTemporaryFile::open;
  };

  // Gives up the file after a write that failed with `error` (errno).
  [[noreturn]] void fail_write(int error);
  // An append after the file was given up or kept.
  [[noreturn]] void refuse_append() const;

  File file_;
  QString folder_;
  const std::uint64_t header_room_;
  std::atomic<int> error_number_{0};
  bool kept_ = false;
  std::string error_;  // what the failed write said
  std::vector<ZeroRun> zeros_;
  std::uint64_t data_bytes_ = 0;
  std::uint64_t zero_bytes_ = 0;
};
