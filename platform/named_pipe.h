#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

// Named pipes that feed a child program: on Linux FIFOs in a private folder.
// We are always the writing side; the child opens a pipe by its path and
// reads it like a file.

// A private folder (mode 0700) for one set of pipes, made under
// XDG_RUNTIME_DIR, else TMPDIR, else /tmp. Removed, with anything still in it,
// when the object goes.
class PipeFolder {
 public:
  // `prefix` starts the folder's name; a unique tail is added. Returns null
  // and describes the failure in `error` when no folder could be made.
  static std::unique_ptr<PipeFolder> create(const std::string& prefix, std::string* error = nullptr);
  ~PipeFolder();
  PipeFolder(const PipeFolder&) = delete;
  PipeFolder& operator=(const PipeFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  explicit PipeFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The writing end of one FIFO.
//
// Life: `create` makes the FIFO (mode 0600); `connect` waits until a reader
// has opened it (a reader that is already waiting counts at once); `write`
// sends bytes; `close` ends the stream, so the reader sees the end of its
// input, and removes the FIFO. `close` may be called from any thread at any
// time, also while another thread is in `connect` or `write`, and more than
// once; the destructor calls it.
class NamedPipe {
 public:
  // Largest slice handed to one write call.
  static constexpr std::size_t kMaxWriteSlice = 65536;
  // Kernel buffer asked for once connected, so the writer may run this far
  // ahead of the reader before a write waits.
  static constexpr int kBufferSize = 1048576;

  static std::unique_ptr<NamedPipe> create(const std::string& path, std::string* error = nullptr);
  ~NamedPipe();
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;

  const std::string& path() const { return path_; }

  // Retries a non-blocking open of the write end until a reader holds the
  // read end. True once connected (at once when already connected); false
  // when the pipe was closed first or the open failed for another reason than
  // a missing reader (described in `error`).
  bool connect(std::string* error = nullptr);

  // Waits up to `timeout_s` seconds for `connect` to succeed; true once it
  // has, even when the pipe has been closed since (writes then say so).
  // Returns early with false when the pipe is closed or its connection
  // failed before a reader came.
  bool wait_connected(double timeout_s);

  bool connected() const;
  bool closed() const;
  // The connection's failure, empty when there was none.
  std::string connect_error() const;

  // Writes all `size` bytes, waiting while the pipe's buffer is full, in
  // slices of at most kMaxWriteSlice bytes. Returns false and describes why
  // when the pipe is not connected, has been closed, or the reader has gone.
  bool write(const void* data, std::size_t size, std::string* error = nullptr);

  // Ends the pipe: the reader reads to the end of what was written and then
  // sees the end of its input. A reader still blocked in opening the FIFO is
  // released the same way; the FIFO is removed, so later opens fail. A write
  // in progress finishes its current slice first; the descriptor is closed
  // when it returns.
  void close();

  // The write end's descriptor, -1 while not connected or once closed.
  int native_handle() const;

 private:
  explicit NamedPipe(std::string path) : path_(std::move(path)) {}
  void release_fd_locked();

  std::string path_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  int writers_busy_ = 0;  // writes in progress outside the lock
  std::string connect_error_;
};

}  // namespace platform
