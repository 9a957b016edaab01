/*
 * Starts child programs with posix_spawn, moves data through their pipes and collects their exit
 * status. A start records file actions and signal attributes, spawns, then keeps only this
 * process's pipe ends. From then on the pid and the stored status decide what may happen: signals
 * and waits apply only while a pid is held and no status is known, and a single reaping method
 * fills the status in. The captured run builds on this class with one poll loop that serves both
 * outputs, the time limit and the child's end together.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/clock.h"

extern char** environ;

namespace platform {
namespace {

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Resetting to -1 makes a repeated close harmless, so the destructors and reset() need not know
// what was closed before.
void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// A pidfd turns readable when its process ends, which lets wait_for() sleep in poll. Where none
// can be had, -1 sends wait_for() to its short sleeps instead.
int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

// Exit code 3 stays 3 and death by signal 9 becomes -9; exit codes are never negative, so the two
// can't be confused.
ExitStatus decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
  return -1;
}

// Rounds up, so 0.0004 s becomes 1 ms; rounding down to 0 would make a waiting loop spin. Any
// negative time becomes -1, which poll takes as no limit.
int to_poll_ms(double seconds) {
  if (seconds < 0) return -1;
  return static_cast<int>(std::ceil(seconds * 1000.0));
}

// Owns the spawn attribute objects for the duration of one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// One pipe whose both ends are close-on-exec; the child's end is dup'ed onto
// its standard stream, which clears the flag on that copy only.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    close_fd(read_end);
    close_fd(write_end);
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end = fds[0];
    write_end = fds[1];
    return true;
  }
  // Leaves -1 behind, so the destructor doesn't close a descriptor that now belongs to the caller.
  int release_read() { return std::exchange(read_end, -1); }
  int release_write() { return std::exchange(write_end, -1); }
};

}  // namespace

// This can block: up to a second for SIGTERM to take effect, then until the killed child is
// reaped.
ChildProcess::~ChildProcess() {
  if (started() && !status_) terminate_and_reap(1.0);
  close_pipes();
  close_fd(pidfd_);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far must be ended before its pid is overwritten, since nothing could reap
    // it afterwards.
    if (started() && !status_) terminate_and_reap(1.0);
    close_pipes();
    close_fd(pidfd_);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    in_fd_ = std::exchange(other.in_fd_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    // A plain move would leave the other optional still holding a value; the exchange really
    // empties it.
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

// Neither signals nor waits. A caller that wants the child ended has to do that first, while the
// pid is still known.
void ChildProcess::reset() noexcept {
  close_pipes();
  close_fd(pidfd_);
  pid_ = -1;
  status_.reset();
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options, std::string* error) {
  ignore_sigpipe_once();
  if (started() && !status_) terminate_and_reap(1.0);
  reset();

  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (program.empty()) return fail("empty program name");

  SpawnSetup setup;
  // Ends still held here close on every return. After a successful start that includes the child's
  // ends: a write end kept open in this process would stop reads from ever seeing the end of the
  // output.
  Pipe in, out, err;
  if (options.stdin_mode == Stream::File || options.stdout_mode == Stream::File ||
      (options.stderr_mode == Stream::File && options.stderr_file.empty())) {
    return fail("a file is only for standard error, and needs its name");
  }
  auto route = [&](Stream mode, Pipe& pipe, int target, bool child_reads) -> bool {
    if (mode == Stream::Null) {
      return posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null",
                                              child_reads ? O_RDONLY : O_WRONLY, 0) == 0;
    }
    if (mode == Stream::File) {
      return posix_spawn_file_actions_addopen(&setup.actions, target, options.stderr_file.c_str(),
                                              O_WRONLY | O_CREAT | O_TRUNC, 0600) == 0;
    }
    if (!pipe.open()) return false;
    const int child_end = child_reads ? pipe.read_end : pipe.write_end;
    return posix_spawn_file_actions_adddup2(&setup.actions, child_end, target) == 0;
  };
  if (!route(options.stdin_mode, in, 0, true) || !route(options.stdout_mode, out, 1, false) ||
      !route(options.stderr_mode, err, 2, false)) {
    return fail(std::string("cannot set up the standard streams: ") + std::strerror(errno));
  }
  // File actions run in the order they were added, so the pipe ends are copied onto 0, 1 and 2
  // before everything from 3 up is closed.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // The results are ignored because the size is only a request: if the kernel refuses it, the pipe
  // works on with the buffer it has.
  if (options.stdout_mode == Stream::Pipe && options.stdout_pipe_size > 0)
    ::fcntl(out.read_end, F_SETPIPE_SZ, static_cast<int>(options.stdout_pipe_size));
  if (options.stdin_mode == Stream::Pipe && options.stdin_pipe_size > 0)
    ::fcntl(in.write_end, F_SETPIPE_SZ, static_cast<int>(options.stdin_pipe_size));

  // The child starts with default signal handling and nothing blocked, whatever
  // this process (or the thread starting it) has set up for itself.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this the child would inherit the
  // SIG_IGN set for this process.
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  // Two extra slots: the program name as argv[0] and the closing null. The pointers borrow from
  // `program` and `args`, which outlive the spawn call.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const bool search_path = program.find('/') == std::string::npos;
  const int rc = search_path
                     ? posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ)
                     : posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  // pid_ is set only after this check, so a failed start leaves started() false.
  if (rc != 0) return fail(program + ": " + std::strerror(rc));

  pid_ = pid;
  pidfd_ = open_pidfd(pid);
  if (options.stdin_mode == Stream::Pipe) in_fd_ = in.release_write();
  if (options.stdout_mode == Stream::Pipe) out_fd_ = out.release_read();
  if (options.stderr_mode == Stream::Pipe) err_fd_ = err.release_read();
  return true;
}

// Returns true when nothing is left to wait for: no child, a status already stored, or one
// collected now. Storing it ensures waitpid isn't repeated on a pid the kernel may have given to
// another process.
bool ChildProcess::reap(bool block) {
  if (!started()) return true;
  if (status_) return true;
  int raw = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
    if (r == pid_) {
      status_ = decode_status(raw);
      close_fd(pidfd_);
      return true;
    }
    // Only WNOHANG gives 0: the child is still running.
    if (r == 0) return false;
    if (errno == EINTR) continue;
    // Reaped elsewhere or not our child any more: treat it as gone.
    status_ = -1;
    close_fd(pidfd_);
    return true;
  }
}

bool ChildProcess::running() { return started() && !reap(false); }

// Alternates between sleeping and a non-blocking reap. The first reap comes before any sleep, so a
// timeout of 0 is a plain check.
std::optional<ExitStatus> ChildProcess::wait_for(double timeout_s) {
  if (!started()) return std::nullopt;
  if (reap(false)) return status_;
  const double deadline = timeout_s < 0 ? -1 : monotonic_seconds() + timeout_s;
  for (;;) {
    const double left = deadline < 0 ? -1 : deadline - monotonic_seconds();
    // One last look, so a child that ended since the previous check isn't reported as a time-out.
    if (deadline >= 0 && left <= 0) return reap(false) ? status_ : std::nullopt;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      const int r = ::poll(&p, 1, to_poll_ms(left));
      if (r < 0 && errno != EINTR) {
        close_fd(pidfd_);  // fall back to polling below
      }
    } else {
      // Sleeps 10 ms at most, and less near the deadline: with 0.004 s left it sleeps 4 ms.
      const double step = deadline < 0 ? 0.01 : std::min(0.01, std::max(0.0, left));
      ::usleep(static_cast<useconds_t>(step * 1e6));
    }
    if (reap(false)) return status_;
  }
}

// The status check matters: once the child is reaped, its pid may belong to an unrelated process.
void ChildProcess::terminate() {
  if (started() && !status_) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
  if (started() && !status_) ::kill(pid_, SIGKILL);
}

ExitStatus ChildProcess::terminate_and_reap(double grace_s) {
  if (!started()) return -1;
  terminate();
  if (auto st = wait_for(grace_s)) return *st;
  kill();
  // Blocks without a limit, which is acceptable because a process can't catch or ignore SIGKILL.
  reap(true);
  return status_.value_or(-1);
}

// A write may take only part of the buffer: if 60 of 100 bytes go through, the next pass sends the
// other 40. On false, an unknown part may already have been sent.
bool ChildProcess::write_all(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (in_fd_ < 0) return false;
    const ssize_t n = ::write(in_fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void ChildProcess::close_stdin() { close_fd(in_fd_); }

long ChildProcess::read_stdout(void* data, std::size_t size) {
  if (out_fd_ < 0) return -1;
  for (;;) {
    const ssize_t n = ::read(out_fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

// When the stream ends early, the bytes read so far are in `data`, but their number isn't
// reported.
bool ChildProcess::read_stdout_exact(void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const long n = read_stdout(p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// With the pid forgotten, the destructor has no child to terminate.
void ChildProcess::detach() { reset(); }

bool ChildProcess::wait_stdout(double timeout_s) {
  if (out_fd_ < 0) return true;  // a read fails at once
  // Fixed once, so a poll interrupted by signals resumes with the time left instead of starting
  // over.
  const double deadline = monotonic_seconds() + timeout_s;
  for (;;) {
    pollfd p{out_fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, to_poll_ms(std::max(0.0, deadline - monotonic_seconds())));
    // poll reports a hang-up or an error even when only POLLIN was asked for, so those end the
    // wait too.
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;
  }
}

void ChildProcess::close_pipes() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

// Both outputs are read in the same loop: a child blocked on a full error pipe would never finish
// if its standard output were read to the end first.
RunResult run_captured(const std::string& program, const std::vector<std::string>& args,
                       double timeout_s) {
  RunResult result;
  ChildProcess child;
  ProcessOptions opts;
  opts.stdout_mode = Stream::Pipe;
  opts.stderr_mode = Stream::Pipe;
  if (!child.start(program, args, opts, &result.error)) return result;
  result.started = true;

  int fds[2] = {child.stdout_fd(), child.stderr_fd()};
  std::string* sinks[2] = {&result.out, &result.err};
  bool open[2] = {true, true};
  const double deadline = monotonic_seconds() + timeout_s;
  // Once the child has ended, its outputs are drained for a short while only:
  // a grandchild may hold them open long after.
  double drain_deadline = -1;
  char buf[65536];

  // Runs until both streams have ended and the status is known, as either can happen first.
  while (open[0] || open[1] || !child.exit_status()) {
    const double now = monotonic_seconds();
    if (now >= deadline) {
      child.kill();
      child.wait_for(-1);
      result.timed_out = true;
      break;
    }
    // running() also reaps, which is what fills in the status the loop condition tests. An end
    // noticed at 2.0 s allows draining until 2.5 s.
    if (child.running() == false && drain_deadline < 0) drain_deadline = now + 0.5;
    if (drain_deadline >= 0 && now >= drain_deadline) break;

    pollfd p[2];
    int count = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (open[i]) {
        p[count] = pollfd{fds[i], POLLIN, 0};
        // Open streams are packed to the front of `p`, and `which` maps them back: with only
        // standard error open, p[0] watches it and which[0] is 1.
        which[count++] = i;
      }
    }
    double wait_s = deadline - now;
    if (drain_deadline >= 0) wait_s = std::min(wait_s, drain_deadline - now);
    // Without open pipes there is nothing to poll; wait for the child itself.
    if (count == 0) {
      child.wait_for(std::max(0.0, wait_s));
      continue;
    }
    // The 50 ms cap gets the child's end noticed even while a grandchild keeps the pipes open and
    // silent. The checks above leave wait_s positive; a negative one would turn into a poll
    // without limit.
    const int r = ::poll(p, static_cast<nfds_t>(count), std::min(to_poll_ms(wait_s), 50));
    if (r < 0 && errno != EINTR) break;
    for (int k = 0; r > 0 && k < count; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int i = which[k];
      // The descriptors are blocking, so each is read just once per pass, and only after poll has
      // reported it.
      const ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        open[i] = false;
      }
    }
  }
  if (!result.timed_out) {
    if (!child.exit_status()) {
      // Outputs closed early but the child lingers: honour the time limit.
      if (!child.wait_for(std::max(0.0, deadline - monotonic_seconds()))) {
        child.kill();
        child.wait_for(-1);
        result.timed_out = true;
      }
    }
  }
  // A child killed at the limit normally shows -9 here; timed_out tells that apart from a SIGKILL
  // sent by someone else.
  result.exit_status = child.exit_status().value_or(-1);
  return result;
}

}  // namespace platform
