#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Child processes. A program is always started with an argument list, never
// through a shell, so no character of a path or a name can change the command.
// Standard streams are either piped to us or sent to the null device (or
// standard error to a file); no other descriptor of ours reaches the child. SIGPIPE is ignored process-wide as soon
// as the first child starts, so a child that dies turns our next write into an
// error instead of ending the program.

// File: only for standard error, which then goes to `stderr_file`.
enum class Stream { Null, Pipe, File };

struct ProcessOptions {
  Stream stdin_mode = Stream::Null;
  Stream stdout_mode = Stream::Null;
  Stream stderr_mode = Stream::Null;
  // Requested kernel buffer of the stdout pipe in bytes (0: the default).
  std::size_t stdout_pipe_size = 0;
  // Requested kernel buffer of the stdin pipe in bytes (0: the default).
  std::size_t stdin_pipe_size = 0;
  // With stderr_mode File: the file the child writes its standard error to,
  // created for it (mode 0600) or emptied. Nothing has to read it while the
  // child runs, so a child that says much is never held up.
  std::string stderr_file;
};

// Exit status as callers see it: the program's exit code, or minus the signal
// number that ended it.
using ExitStatus = int;

class ChildProcess {
 public:
  ChildProcess() = default;
  // A child still running is terminated (then killed) and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  // Starts `program` (a path, or a bare name looked up on PATH) with `args`.
  // On failure returns false and describes why in `error`.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const ProcessOptions& options = {}, std::string* error = nullptr);

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // True until the child has been reaped.
  bool running();

  // Blocking write of the whole buffer to the child's standard input. Returns
  // false when the pipe is closed or the child has gone.
  bool write_all(const void* data, std::size_t size);
  void close_stdin();

  // Blocking read of up to `size` bytes of the child's standard output; 0 at
  // its end, -1 on error.
  long read_stdout(void* data, std::size_t size);
  // Blocking read of exactly `size` bytes; false when the stream ends first.
  bool read_stdout_exact(void* data, std::size_t size);
  // Waits up to `timeout_s` seconds until a read of the standard output
  // would not block (data, its end, or an error); false on time-out.
  bool wait_stdout(double timeout_s);

  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }

  // Waits up to `timeout_s` seconds (negative: forever) for the child to end.
  // Returns its exit status, or nothing on time-out.
  std::optional<ExitStatus> wait_for(double timeout_s);
  std::optional<ExitStatus> exit_status() const { return status_; }

  void terminate();  // SIGTERM
  void kill();       // SIGKILL
  // Terminate, wait up to `grace_s`, then kill and reap. Returns the status.
  ExitStatus terminate_and_reap(double grace_s);

  // Closes our ends of all pipes without touching the child.
  void close_pipes();

  // Gives a running child up without ending it: our ends of its pipes are
  // closed and it is no longer waited for here (once this process has gone,
  // the system reaps it). Afterwards this object holds no child.
  void detach();

 private:
  void reset() noexcept;
  bool reap(bool block);

  int pid_ = -1;
  int pidfd_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<ExitStatus> status_;
};

// The outcome of a program run to completion with both outputs captured.
struct RunResult {
  bool started = false;
  bool timed_out = false;  // killed at the time limit
  ExitStatus exit_status = -1;
  std::string out;
  std::string err;
  std::string error;  // why it could not be started
  bool ok() const { return started && !timed_out && exit_status == 0; }
};

// Runs `program` with `args`, standard input from the null device, standard
// output and error captured, and kills it when it has not ended after
// `timeout_s` seconds.
RunResult run_captured(const std::string& program, const std::vector<std::string>& args,
                       double timeout_s);

}  // namespace platform
