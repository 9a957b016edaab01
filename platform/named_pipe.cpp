#include "platform/named_pipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// How often `connect` tries again while no reader has opened the FIFO.
constexpr auto kConnectRetry = std::chrono::milliseconds(10);

std::string errno_text(const std::string& what, int err) { return what + ": " + std::strerror(err); }

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// A reader that goes away must turn our next write into an error, not end
// the program.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::vector<std::string> folder_candidates() {
  std::vector<std::string> out;
  for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(var);
    if (value && *value) out.emplace_back(value);
  }
  out.emplace_back("/tmp");
  return out;
}

}  // namespace

// ---- PipeFolder

std::unique_ptr<PipeFolder> PipeFolder::create(const std::string& prefix, std::string* error) {
  std::string last_error = "no folder for pipes";
  for (const std::string& base : folder_candidates()) {
    std::string templ = base;
    if (templ.back() != '/') templ += '/';
    templ += prefix + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) != nullptr) {  // mode 0700
      return std::unique_ptr<PipeFolder>(new PipeFolder(std::string(buf.data())));
    }
    last_error = errno_text("mkdtemp " + templ, errno);
  }
  set_error(error, last_error);
  return nullptr;
}

PipeFolder::~PipeFolder() {
  // The folder is ours alone: whatever is still in it (a FIFO whose owner
  // never got to remove it) goes with it.
  if (DIR* dir = ::opendir(path_.c_str())) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    const int dfd = ::dirfd(dir);
    for (const std::string& name : names) ::unlinkat(dfd, name.c_str(), 0);
    ::closedir(dir);
  }
  ::rmdir(path_.c_str());
}

// ---- NamedPipe

std::unique_ptr<NamedPipe> NamedPipe::create(const std::string& path, std::string* error) {
  ignore_sigpipe_once();
  if (::mkfifo(path.c_str(), 0600) != 0) {
    set_error(error, errno_text("mkfifo " + path, errno));
    return nullptr;
  }
  // The creation mode passed through the umask; make it exactly 0600.
  ::chmod(path.c_str(), 0600);
  return std::unique_ptr<NamedPipe>(new NamedPipe(path));
}

NamedPipe::~NamedPipe() { close(); }

bool NamedPipe::connect(std::string* error) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (connected_) return true;
    if (closed_) {
      set_error(error, "pipe closed");
      return false;
    }
    // Without a reader a non-blocking open of the write end fails with ENXIO;
    // a reader blocked in its own open is released by ours.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        connect_error_ = path_ + ": not a FIFO";
        set_error(error, connect_error_);
        cv_.notify_all();
        return false;
      }
      // From here on writes wait for room in the pipe.
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      ::fcntl(fd, F_SETPIPE_SZ, kBufferSize);  // best effort
      fd_ = fd;
      connected_ = true;
      cv_.notify_all();
      return true;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err != ENXIO) {
      connect_error_ = errno_text("open " + path_, err);
      set_error(error, connect_error_);
      cv_.notify_all();
      return false;
    }
    cv_.wait_for(lock, kConnectRetry, [this] { return closed_; });
  }
}

bool NamedPipe::wait_connected(double timeout_s) {
  std::unique_lock lock(mutex_);
  const auto timeout = std::chrono::duration<double>(std::max(0.0, timeout_s));
  cv_.wait_for(lock, timeout, [this] { return connected_ || closed_ || !connect_error_.empty(); });
  return connected_;
}

bool NamedPipe::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

bool NamedPipe::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::string NamedPipe::connect_error() const {
  std::lock_guard lock(mutex_);
  return connect_error_;
}

int NamedPipe::native_handle() const {
  std::lock_guard lock(mutex_);
  return fd_;
}

bool NamedPipe::write(const void* data, std::size_t size, std::string* error) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    int fd = -1;
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        set_error(error, "pipe closed");
        return false;
      }
      if (!connected_) {
        set_error(error, "pipe not connected");
        return false;
      }
      fd = fd_;
      ++writers_busy_;
    }
    const ssize_t n = ::write(fd, p, std::min(size, kMaxWriteSlice));
    const int err = errno;
    {
      std::lock_guard lock(mutex_);
      --writers_busy_;
      // A close() that came meanwhile left the descriptor to us.
      if (closed_ && writers_busy_ == 0) release_fd_locked();
    }
    if (n < 0) {
      if (err == EINTR) continue;
      set_error(error, std::strerror(err));
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void NamedPipe::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  if (!connected_) {
    // A reader may be blocked in opening the FIFO. Appear as a writer for a
    // moment, so its open returns, and leave at once, so its first read sees
    // the end; removing the FIFO in between makes later opens fail instead of
    // waiting for a writer that never comes.
    const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ::unlink(path_.c_str());
    if (fd >= 0) ::close(fd);
  } else {
    ::unlink(path_.c_str());
    if (writers_busy_ == 0) release_fd_locked();
  }
  cv_.notify_all();
}

void NamedPipe::release_fd_locked() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace platform
