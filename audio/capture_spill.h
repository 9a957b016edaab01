#pragma once

#include <QString>
#include <QTemporaryFile>

#include <cstddef>
#include <cstdint>
#include <functional>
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
class CaptureSpill {
 public:
  // Creates the file in `folder`. Throws std::runtime_error when it cannot.
  explicit CaptureSpill(const QString& folder);
  CaptureSpill(const CaptureSpill&) = delete;
  CaptureSpill& operator=(const CaptureSpill&) = delete;

  // Throw std::runtime_error when the file cannot be written.
  void append(const void* data, std::size_t bytes);
  void append_zeros(std::uint64_t bytes);
  void flush();

  // Bytes of the capture, zeros included.
  std::uint64_t size() const { return data_bytes_ + zero_bytes_; }
  bool empty() const { return size() == 0; }

  // Hands the whole capture over in order, zeros written out, in pieces of at
  // most `piece` bytes. When `piece` and every append are whole frames, so is
  // every piece. Throws std::runtime_error when the file cannot be read.
  void read_all(std::size_t piece, const std::function<void(const char* data, std::size_t bytes)>& take);

 private:
  struct ZeroRun {
    std::uint64_t at;  // bytes of file data before the run
    std::uint64_t bytes;
  };

  QTemporaryFile file_;
  std::vector<ZeroRun> zeros_;
  std::uint64_t data_bytes_ = 0;
  std::uint64_t zero_bytes_ = 0;
};
