#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace platform {

// Diverts this process's standard output into a pipe that a thread of its
// own reads: every line printed there (by any thread, through stdio or the
// descriptor) goes to `on_line`, without its end of line. What must still
// reach the real standard output is written to original(). For the
// benchmarks, which read the program's own progress lines. The destructor
// puts standard output back and hands over the last lines.
class StdoutTap {
 public:
  explicit StdoutTap(std::function<void(const std::string&)> on_line);
  ~StdoutTap();
  StdoutTap(const StdoutTap&) = delete;
  StdoutTap& operator=(const StdoutTap&) = delete;

  // False when the pipe could not be made; standard output is then untouched.
  bool ok() const { return original_ != nullptr; }
  // The standard output as it was before.
  std::FILE* original() const { return original_ ? original_ : stdout; }

 private:
  void read_loop();

  std::function<void(const std::string&)> on_line_;
  std::FILE* original_ = nullptr;
  int read_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace platform
