#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Writing files through their descriptors, so that a write that fails is
// known at once, with the system's reason for it (a full disk is ENOSPC),
// rather than later and without one from a buffered stream.
namespace platform {

// Writes all `size` bytes of `data` to the open descriptor `fd` from its
// position on, going on after short and interrupted writes. 0 once all is
// written, else the errno of the write that failed (ENOSPC for one that could
// write nothing).
int write_fully(int fd, const void* data, std::size_t size);
// The same at byte `offset`, leaving the descriptor's position where it is.
int write_fully_at(int fd, std::int64_t offset, const void* data, std::size_t size);

// A seam for tests: a write that `fault` fails, as the system would fail it.
// It is asked before every write of write_fully and write_fully_at, with the
// descriptor, the offset (-1: at the descriptor's position) and the size, on
// the writing thread; an errno it returns fails that write with nothing
// written, 0 lets it go. Empty: none. Set from any thread.
using WriteFault = std::function<int(int fd, std::int64_t offset, std::size_t size)>;
void set_write_fault(WriteFault fault);

// The system's words for `error` (an errno).
std::string error_text(int error);

// The write error that a program's own words name: the errno whose message,
// as the system gives it in the "C" locale (as a program that never chose
// a language prints it: "No space left on device", "Disk quota exceeded",
// "File too large", "Read-only file system", "Input/output error"), stands
// in `said`; 0 when none does. The last one named counts.
int write_error_named_in(const std::string& said);

// Whether `folder`'s disk takes a new file now: a small hidden file is
// written there, flushed to the disk and removed again. 0 when it went, else
// the errno it failed with (a full disk, a quota, a read-only or failing
// disk; a size limit of another process is not seen here).
int probe_write(const std::string& folder);

// Where a copy failed, and why (an errno).
struct CopyFailure {
  enum class Step { Read, Create, Write } step;
  int error;
};
// Copies the file `from`, from byte `skip` on, into the new file `to` (one
// there is replaced). Every read and write is checked, the final close too;
// a copy that broke off is removed. Nothing when the copy is complete.
std::optional<CopyFailure> copy_file_from(const std::string& from, std::int64_t skip, const std::string& to);

}  // namespace platform
