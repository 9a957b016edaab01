/*
 * Runs real programs and small shell scripts as children and checks what reaches them, what comes
 * back and what remains of them afterwards. run_captured does the whole round in one call, under a
 * time limit, while ChildProcess leaves the steps to the caller: start with options that choose
 * pipes or a file, exchange data, close the input, then wait. Both report an ending as the exit
 * code or as minus the signal number. The scripts live in a temporary folder of each test, but the
 * handling of SIGPIPE is shared by the whole test process.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using platform::ChildProcess;
using platform::ProcessOptions;
using platform::run_captured;
using platform::Stream;

// Suits output in which every item ends with the separator: the last separator adds no empty part,
// while empty items before it are kept. "a,,b," split at the comma gives "a", "" and "b".
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == sep) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// The steady clock is not moved by changes to the system time, so the measured limits hold.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Reads the child's standard output to its end.
std::string read_all_stdout(ChildProcess& child) {
  std::string out;
  char buf[4096];
  for (;;) {
    const long n = child.read_stdout(buf, sizeof buf);
    // End of output and a read error both stop the loop, so callers check the exit status
    // separately.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(Process, ArgumentsReachTheChildByteExact) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString marker = tmp.filePath("injected");
  // The program's own path is awkward too: it must not pass through a shell.
  const QString program = tmp.filePath("围棋 课 it's $(x);&.sh");
  // Prints $0 first, so the script's own path is compared as well. The separator is NUL because no
  // argument can contain one, whereas one of those below contains a newline.
  testsupport::write_program(program, "#!/bin/sh\nexec /usr/bin/printf '%s\\0' \"$0\" \"$@\"\n");

  // The touch commands would create the marker if a shell ever parsed them. The empty string must
  // arrive as an argument of its own, not vanish.
  const std::vector<std::string> args = {
      "two words",
      "'single quoted'",
      "\"double quoted\"",
      "$(touch " + marker.toStdString() + ")",
      "`touch " + marker.toStdString() + "`",
      "a;touch " + marker.toStdString(),
      "x && y || z | w > out < in",
      "*",
      "$HOME ${PATH}",
      "back\\slash \\n",
      "new\nline\ttab",
      "",
      "-n",
      "黑白 棋子 定式",
  };
  const auto r = run_captured(program.toStdString(), args, 10.0);
  ASSERT_TRUE(r.ok()) << r.error << r.err;

  std::vector<std::string> expected = {program.toStdString()};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(split(r.out, '\0'), expected);
  EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST(Process, BareNameIsLookedUpOnPath) {
  const auto r = run_captured("printf", {"%s|%s", "a b", "围棋"}, 10.0);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.out, "a b|围棋");
}

TEST(Process, StdoutAndStderrAreCapturedSeparately) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString program = tmp.filePath("talk");
  // More than a pipe buffer on both streams: neither may block the other.
  testsupport::write_program(program,
                             "#!/bin/sh\n"
                             "echo to-out\n"
                             "echo to-err >&2\n"
                             "head -c 300000 /dev/zero | tr '\\0' o\n"
                             "head -c 200000 /dev/zero | tr '\\0' e >&2\n");
  // Reading one stream to its end before the other would hang either way round: the child would
  // block on the full pipe nobody reads, and the stream being read would never end. The limit
  // turns such a hang into a failure.
  const auto r = run_captured(program.toStdString(), {}, 20.0);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.out, "to-out\n" + std::string(300000, 'o'));
  EXPECT_EQ(r.err, "to-err\n" + std::string(200000, 'e'));
}

TEST(Process, StderrCanGoToAFileThatNoOneReadsMeanwhile) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const std::string log = tmp.filePath("child.log").toStdString();
  {
    // The whole file is compared later, so these words must be gone by then: start has to empty
    // the file, not append to it. The block closes the stream, which puts the words on disk before
    // the child starts.
    std::ofstream old(log);
    old << "an earlier run's words";
  }
  ChildProcess child;
  ProcessOptions options;
  options.stderr_mode = Stream::File;
  options.stderr_file = log;
  // More than a pipe holds, written before anyone looks.
  ASSERT_TRUE(child.start("sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; echo why >&2; exit 3"}, options));
  // Nothing is read before this wait. With an unread pipe the child would block in its first
  // command and the wait would run out without a status.
  EXPECT_EQ(child.wait_for(20.0), std::optional<platform::ExitStatus>(3));
  std::ifstream in(log);
  // The extra parentheses keep this from being parsed as the declaration of a function.
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(said, std::string(300000, 'e') + "why\n");

  // Only standard error goes to a file, and only one that is named.
  ProcessOptions unnamed;
  unnamed.stderr_mode = Stream::File;
  std::string error;
  EXPECT_FALSE(ChildProcess().start("true", {}, unnamed, &error));
  EXPECT_FALSE(error.empty());
}

TEST(Process, ExitStatusIsTheCodeOrMinusTheSignal) {
  // The scripts signal themselves through $$. Exit codes run from 0 to 255 and signals are
  // negative, so the two cannot be confused: SIGTERM, number 15, gives -15.
  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", -SIGTERM},
      {"kill -KILL $$", -SIGKILL},
      {"kill -SEGV $$", -SIGSEGV},
  };
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const QString program = tmp.filePath(QString("p%1").arg(i++));
    testsupport::write_program(program, QString("#!/bin/sh\n%1\n").arg(c.body));
    const auto r = run_captured(program.toStdString(), {}, 10.0);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.ok(), c.status == 0);
  }
}

TEST(Process, TimeLimitKillsTheChild) {
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = run_captured("sleep", {"30"}, 0.5);
  const double took = seconds_since(t0);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  // The status alone looks like that of a child that killed itself with SIGKILL; timed_out tells
  // the two apart.
  EXPECT_EQ(r.exit_status, -SIGKILL);
  EXPECT_FALSE(r.ok());
  // The lower bound allows a little slack below 0.5 s; the upper one shows that the 30 s sleep was
  // not waited out.
  EXPECT_GE(took, 0.45);
  EXPECT_LT(took, 10.0);
}

TEST(Process, GrandchildHoldingTheOutputsDoesNotHoldUsUp) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString program = tmp.filePath("forks");
  // The background sleep inherits both outputs and keeps them open after the script has ended. A
  // capture that waited for the end of output would run into its 10 s limit. $! hands us the pid
  // of the sleep.
  testsupport::write_program(program, "#!/bin/sh\nsleep 30 &\necho $!\n");
  const auto r = run_captured(program.toStdString(), {}, 10.0);
  const int grandchild = std::atoi(r.out.c_str());
  // Without a number in the output atoi gives 0, and kill with pid 0 would signal our own process
  // group.
  if (grandchild > 0) ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(r.ok()) << "timed out: " << r.timed_out;
  EXPECT_GT(grandchild, 0);
}

TEST(Process, MissingProgramIsReportedNotStarted) {
  // A path that does not exist, a bare name not found on PATH, and no name at all.
  const std::string cases[] = {"/nonexistent/folder/program", "no-such-program-tavora-test", ""};
  for (const std::string& program : cases) {
    SCOPED_TRACE(program);
    const auto r = run_captured(program, {"x"}, 5.0);
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error.empty());

    ChildProcess child;
    std::string error;
    EXPECT_FALSE(child.start(program, {}, {}, &error));
    EXPECT_FALSE(child.started());
    EXPECT_FALSE(error.empty());
  }
}

TEST(Process, StdinIsPipedThrough) {
  // Echoed back while the pipe is still open, then the end of input ends cat.
  {
    ProcessOptions opts;
    opts.stdin_mode = Stream::Pipe;
    opts.stdout_mode = Stream::Pipe;
    ChildProcess cat;
    ASSERT_TRUE(cat.start("cat", {}, opts));
    std::string data(1000, '\0');
    // Steps through all 256 byte values, since 7 is odd, so NUL, newline and high bytes are
    // covered. At i = 37 the product 259 is stored as 3.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    // 1000 bytes fit into a pipe, so writing them all before reading any back cannot block.
    ASSERT_TRUE(cat.write_all(data.data(), data.size()));
    std::string back(data.size(), 'x');
    ASSERT_TRUE(cat.read_stdout_exact(back.data(), back.size()));
    EXPECT_EQ(back, data);
    // cat ends only at the end of its input. The read after it must then fail, which shows that
    // nothing followed the echoed bytes.
    cat.close_stdin();
    char extra;
    EXPECT_FALSE(cat.read_stdout_exact(&extra, 1));
    EXPECT_EQ(cat.wait_for(10.0), 0);
  }
  // Far more than a pipe buffer, counted by the child.
  {
    ProcessOptions opts;
    opts.stdin_mode = Stream::Pipe;
    opts.stdout_mode = Stream::Pipe;
    opts.stdin_pipe_size = 1 << 16;
    ChildProcess wc;
    ASSERT_TRUE(wc.start("wc", {"-c"}, opts));
    const std::string block(1 << 20, 'g');
    // Each block is 1 MiB against a requested pipe size of 64 KiB, so write_all has to carry on
    // while the child drains the pipe.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(wc.write_all(block.data(), block.size()));
    // wc prints its count only after the end of input, so reading before this would wait forever.
    // The total is 3 << 20 = 3145728.
    wc.close_stdin();
    EXPECT_EQ(read_all_stdout(wc), std::to_string(3 << 20) + "\n");
    EXPECT_EQ(wc.wait_for(10.0), 0);
  }
}

TEST(Process, WritingToAnEndedChildFailsInsteadOfKillingUs) {
  ProcessOptions opts;
  opts.stdin_mode = Stream::Pipe;
  ChildProcess child;
  ASSERT_TRUE(child.start("true", {}, opts));
  // Once the child has ended, nobody holds the reading end of its input, so the write below meets
  // a broken pipe.
  ASSERT_EQ(child.wait_for(10.0), 0);
  struct sigaction current {};
  // With no new action given, this only asks for the current one. Under the default action the
  // write below would end the test process; when the signal is ignored, the write returns an error
  // instead.
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
  const std::string data(1 << 20, 'x');
  EXPECT_FALSE(child.write_all(data.data(), data.size()));
  child.close_stdin();
  EXPECT_FALSE(child.write_all(data.data(), 1));
}

TEST(Process, ChildGetsDefaultSigpipeHandling) {
  // We ignore SIGPIPE; the child must not inherit that. `yes` writing into a
  // pipe whose reader is gone then dies of the signal.
  ProcessOptions opts;
  opts.stdout_mode = Stream::Pipe;
  ChildProcess child;
  ASSERT_TRUE(child.start("yes", {}, opts));
  char buf[16];
  // Having read something, we know that `yes` is running and writing before its reader goes away.
  ASSERT_TRUE(child.read_stdout_exact(buf, sizeof buf));
  child.close_pipes();
  // Had the child inherited the ignored signal, `yes` would see a write error and exit with a code
  // of its own.
  EXPECT_EQ(child.wait_for(10.0), -SIGPIPE);
}

TEST(Process, NoDescriptorOfOursReachesTheChild) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // Inheritable on purpose (no O_CLOEXEC), and at a number the listing would show.
  const int fd = ::open(tmp.filePath("held").toLocal8Bit().constData(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // A descriptor made by dup2 does not have the close-on-exec flag, so only the start of the child
  // can keep it out.
  const int high = ::dup2(fd, 77);
  ASSERT_EQ(high, 77);

  ProcessOptions opts;
  opts.stdin_mode = Stream::Pipe;
  opts.stdout_mode = Stream::Pipe;
  // With all three streams piped, our own ends of the pipes are also descriptors that must not
  // show up in the listing.
  opts.stderr_mode = Stream::Pipe;
  ChildProcess child;
  ASSERT_TRUE(child.start("ls", {"/proc/self/fd"}, opts));
  const std::string out = read_all_stdout(child);
  EXPECT_EQ(child.wait_for(10.0), 0);
  ::close(fd);
  ::close(high);

  std::set<std::string> fds;
  for (const std::string& line : split(out, '\n')) fds.insert(line);
  // 0, 1, 2 and the descriptor ls opened to read the folder.
  EXPECT_TRUE(fds.count("0") && fds.count("1") && fds.count("2")) << out;
  EXPECT_LE(fds.size(), 4u) << out;
  EXPECT_EQ(fds.count("77"), 0u) << out;
}

TEST(Process, TerminateThenKillWhenIgnored) {
  // exec makes sleep the child itself, not a grandchild that the signal would miss. An ignored
  // signal stays ignored across exec, so the trap still protects sleep in the second case.
  struct Case {
    const char* name;
    const char* script;
    int status;
  } cases[] = {
      {"obeys", "#!/bin/sh\nexec sleep 30\n", -SIGTERM},
      {"ignores", "#!/bin/sh\ntrap '' TERM\nexec sleep 30\n", -SIGKILL},
  };
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString program = tmp.filePath(c.name);
    testsupport::write_program(program, c.script);
    ChildProcess child;
    ASSERT_TRUE(child.start(program.toStdString(), {}));
    EXPECT_TRUE(child.running());
    // No value means still running; the wait ends nothing. It also gives the script time to set
    // its trap before the signal comes.
    EXPECT_EQ(child.wait_for(0.2), std::nullopt);
    // The first child ends on SIGTERM within the 0.5 s; the second outlasts them and has to be
    // killed.
    EXPECT_EQ(child.terminate_and_reap(0.5), c.status);
    EXPECT_FALSE(child.running());
    // The status can still be asked for after the child has been reaped.
    EXPECT_EQ(child.exit_status(), c.status);
  }
}

TEST(Process, KillEndsTheChild) {
  ChildProcess child;
  ASSERT_TRUE(child.start("sleep", {"30"}));
  child.kill();
  EXPECT_EQ(child.wait_for(10.0), -SIGKILL);
}

TEST(Process, DestructorReapsARunningChild) {
  int pid = -1;
  {
    ChildProcess child;
    ASSERT_TRUE(child.start("sleep", {"30"}));
    pid = child.pid();
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and only tests whether the process exists.
    ASSERT_EQ(::kill(pid, 0), 0);
  }
  // Neither running nor left as a zombie.
  errno = 0;
  // A zombie would still be found here, so ESRCH shows that the destructor collected the child as
  // well as ending it.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(QFileInfo::exists(QString("/proc/%1").arg(pid)));
}

TEST(Process, MovedChildIsOwnedOnce) {
  ChildProcess a;
  ASSERT_TRUE(a.start("sleep", {"30"}));
  const int pid = a.pid();
  ChildProcess b(std::move(a));
  // The source must let go of the process, or two destructors would both deal with the same pid.
  EXPECT_FALSE(a.started());
  EXPECT_EQ(b.pid(), pid);
  EXPECT_TRUE(b.running());
  b.kill();
  EXPECT_EQ(b.wait_for(10.0), -SIGKILL);
}

TEST(Process, ADetachedChildRunsOnAfterItsObjectHasGone) {
  int pid = -1;
  {
    ChildProcess child;
    ASSERT_TRUE(child.start("sleep", {"30"}));
    pid = child.pid();
    child.detach();
    EXPECT_FALSE(child.started());
  }
  EXPECT_EQ(::kill(pid, 0), 0) << "not ended";
  ::kill(pid, SIGKILL);
  int raw = 0;
  // The process is still our child, and getting its pid back shows that nobody had collected it.
  // The kill and this wait also keep the test from leaving a sleep or a zombie behind.
  EXPECT_EQ(::waitpid(pid, &raw, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(raw));
}

}  // namespace
