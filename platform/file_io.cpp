/*
 * Writes, copies and probes files on raw descriptors, handing failures back as errno values
 * instead of throwing for them. The copy and the probe both write through write_fully, so a fault
 * set for tests reaches them too. That fault is process-wide state behind a mutex, with an atomic
 * flag in front of it.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <locale.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

namespace {

// A descriptor of ours, closed when it goes.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int opened) : fd(opened) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::atomic<bool> has_fault{false};
std::mutex fault_mutex;
WriteFault fault;

int injected_fault(int fd, std::int64_t offset, std::size_t size) {
  // With no fault set, a write gets by on this one atomic load and takes no lock.
  if (!has_fault.load()) return 0;
  const std::lock_guard lock(fault_mutex);
  // Asked again under the lock, since the fault may have been cleared after the flag was read. It
  // runs with the mutex held, so it must not call set_write_fault itself.
  return fault ? fault(fd, offset, size) : 0;
}

}  // namespace

void set_write_fault(WriteFault f) {
  const std::lock_guard lock(fault_mutex);
  fault = std::move(f);
  has_fault = static_cast<bool>(fault);
}

int write_fully(int fd, const void* data, std::size_t size) {
  if (const int error = injected_fault(fd, -1, size)) return error;
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno and would repeat forever, so it ends the loop as a
    // full disk.
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int write_fully_at(int fd, std::int64_t offset, const void* data, std::size_t size) {
  if (const int error = injected_fault(fd, offset, size)) return error;
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, at, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    at += n;
    // pwrite does not move the descriptor, so the offset advances by hand: 4 of 10 bytes written
    // at 100 leave 6 for 104.
    offset += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

int write_error_named_in(const std::string& said) {
  // The errors a write can meet on a disk, in the words of the "C" locale,
  // which a child that never set its language uses whatever ours is.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  int found = 0;
  std::size_t found_at = 0;
  for (const int error : {ENOSPC, EDQUOT, EFBIG, EROFS, EIO}) {
    const std::string words = c_locale ? ::strerror_l(error, c_locale) : error_text(error);
    const std::size_t at = said.rfind(words);
    // The errors are tried in list order, not text order, so positions decide: in "File too large;
    // Input/output error" EFBIG is found at 0, then EIO at 16 replaces it.
    if (at != std::string::npos && (found == 0 || at >= found_at)) {
      found = error;
      found_at = at;
    }
  }
  return found;
}

int probe_write(const std::string& folder) {
  std::string path = folder + "/.write-probe-XXXXXX";
  const Descriptor file(::mkostemp(path.data(), O_CLOEXEC));
  if (file.fd < 0) return errno;
  // A block of its own: a disk that takes no block more refuses it.
  const std::vector<char> block(64 * 1024, '\0');
  int error = write_fully(file.fd, block.data(), block.size());
  // Some file systems report a lack of space only at the flush. The errno is kept before unlink
  // can change it.
  if (error == 0 && ::fsync(file.fd) != 0) error = errno;
  ::unlink(path.c_str());
  return error;
}

std::optional<CopyFailure> copy_file_from(const std::string& from, std::int64_t skip, const std::string& to) {
  using Step = CopyFailure::Step;
  const Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  // A skip at or past the end is no error: the first read then gives 0 and the copy is empty.
  if (in.fd < 0 || ::lseek(in.fd, static_cast<off_t>(skip), SEEK_SET) < 0) return CopyFailure{Step::Read, errno};
  Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.fd < 0) return CopyFailure{Step::Create, errno};
  // A copy that broke off holds a head cut short: it goes.
  const auto broken = [&](Step step, int error) {
    ::unlink(to.c_str());
    return CopyFailure{step, error};
  };
  std::vector<char> buffer(1024 * 1024);
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return broken(Step::Read, errno);
    if (n == 0) break;
    if (const int error = write_fully(out.fd, buffer.data(), static_cast<std::size_t>(n))) {
      return broken(Step::Write, error);
    }
  }
  // close can still report a failed write. The exchange leaves -1 behind, so the destructor does
  // not close the same number again, which another thread may have been given by then.
  if (::close(std::exchange(out.fd, -1)) != 0) return broken(Step::Write, errno);
  return std::nullopt;
}

}  // namespace platform
