/*
 * Puts a pipe in place of descriptor 1 and splits what arrives there into lines for a callback.
 * The constructor keeps the old output as original_ before it starts read_loop() on its own
 * thread, where on_line_ is called. The destructor restores the output, then joins that thread
 * before closing the pipe's reading end.
 */
#include "platform/stdout_tap.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

StdoutTap::StdoutTap(std::function<void(const std::string&)> on_line) : on_line_(std::move(on_line)) {
  // Text buffered before the switch still goes to the old output.
  std::fflush(stdout);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  original_ = ::fdopen(saved, "w");
  if (original_ == nullptr || ::dup2(fds[1], STDOUT_FILENO) < 0) {
    if (original_)
      std::fclose(original_);
    else
      ::close(saved);
    original_ = nullptr;
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  ::close(fds[1]);
  read_fd_ = fds[0];
  thread_ = std::thread([this] { read_loop(); });
}

StdoutTap::~StdoutTap() {
  if (!original_) return;
  std::fflush(stdout);
  std::fflush(original_);
  // Standard output back on its old descriptor; this closes the pipe's
  // writing end (no child holds it: children get their own streams).
  ::dup2(::fileno(original_), STDOUT_FILENO);
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(read_fd_);
  std::fclose(original_);
}

void StdoutTap::read_loop() {
  std::string pending;
  char buf[4096];
  for (;;) {
    pollfd p{read_fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // Looked at only after 100 ms without data, so queued output is read first.
      if (stopping_) break;
      continue;
    }
    const ssize_t n = ::read(read_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t end;
    // "ab\ncd" hands over "ab"; "cd" waits for the next read.
    while ((end = pending.find('\n')) != std::string::npos) {
      on_line_(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  if (!pending.empty()) on_line_(pending);
}

}  // namespace platform
