#pragma once

#include <QThread>

#include <atomic>

#include "platform/clock.h"
#include "platform/file_io.h"

// While it lives (or until end()), every write through the file layer from a
// thread other than `spared` fails with `error`, nothing written; counts
// those writes and keeps the time of the first (a source may hand its sound
// over in bursts, so its first write that fails can come well after this is
// made).
class FailingWrites {
 public:
  FailingWrites(const QThread* spared, int error) {
    platform::set_write_fault([this, spared, error](int, std::int64_t, std::size_t) {
      if (QThread::currentThread() == spared) return 0;
      if (failed_++ == 0) first_ = platform::monotonic_seconds();
      return error;
    });
  }
  ~FailingWrites() { end(); }
  FailingWrites(const FailingWrites&) = delete;
  FailingWrites& operator=(const FailingWrites&) = delete;

  // Writes go through again.
  void end() { platform::set_write_fault({}); }
  int failed() const { return failed_.load(); }
  // The monotonic time of the first write that failed; 0 when none has.
  double first_failed() const { return first_.load(); }

 private:
  std::atomic<int> failed_{0};
  std::atomic<double> first_{0.0};
};
