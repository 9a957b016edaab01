// The named pipes that feed the live audio encoder: a private folder, FIFOs
// readable by their owner only, connecting to a reader that comes before or
// after, writes larger than one slice, closing with and without a reader, and
// descriptors that no child program inherits.

#include "support/scoped_env.h"
#include "platform/named_pipe.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;


// A reader in a child process: `cat` of the FIFO into a file.
struct Reader {
  platform::ChildProcess child;
  std::string out;

  bool start(const std::string& fifo, const std::string& out_path) {
    out = out_path;
    // The paths go in as "$1" and "$2", so spaces or quotes in them need no escaping; the "sh"
    // after the script only fills $0. Because of exec, `cat` takes over the shell's process, so
    // child.pid() is the pid of `cat`, which wait_blocked() relies on.
    return child.start("sh", {"-c", "exec cat -- \"$1\" > \"$2\"", "sh", fifo, out_path});
  }
  // True once the reader sleeps in the kernel as `cat` (blocked in opening
  // the FIFO, since nobody writes yet).
  bool wait_blocked(double timeout_s = 10.0) {
    const QString proc = QStringLiteral("/proc/%1/").arg(child.pid());
    const double end = platform::monotonic_seconds() + timeout_s;
    while (platform::monotonic_seconds() < end) {
      QFile comm(proc + "comm");
      QFile stat(proc + "stat");
      if (comm.open(QIODevice::ReadOnly) && stat.open(QIODevice::ReadOnly)) {
        const QByteArray name = comm.readAll().trimmed();
        const QByteArray st = stat.readAll();
        // The process name stands in parentheses and may itself hold spaces or a ')', so the last
        // ')' ends it. In "123 (cat) S 1" that is index 8, and the state letter follows one space
        // later at 10.
        const qsizetype close_paren = st.lastIndexOf(')');
        // The name is checked too because the shell may also sleep before it becomes `cat`.
        if (name == "cat" && close_paren > 0 && st.mid(close_paren + 2, 1) == "S") return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // A file that cannot be opened gives the same empty result as an empty one, so the exit status
  // has to tell them apart.
  QByteArray output() const {
    QFile f(QString::fromStdString(out));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

// With i * 7 alone the bytes would repeat every 256, and a lost or doubled slice of 4096 would go
// unnoticed. The i / 4099 term breaks the period: byte 3 is 21, while byte 4099 is 21 + 1 = 22.
QByteArray pattern(qsizetype size) {
  QByteArray data(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 4099) & 0xff);
  return data;
}

class NamedPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    runtime = dir.filePath("run").toStdString();
    fs::create_directory(runtime);
    env.emplace("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime));
  }

  // Returns null after recording a failure: ASSERT_TRUE needs a function that returns void, so it
  // cannot be used here.
  std::unique_ptr<platform::PipeFolder> folder() {
    std::string error;
    auto f = platform::PipeFolder::create("pipes-", &error);
    EXPECT_TRUE(f) << error;
    return f;
  }

  QTemporaryDir dir;
  std::string runtime;
  // Declared last and therefore destroyed first, so the variable's override ends before the
  // directory it points to is removed.
  std::optional<ScopedEnv> env;
};

TEST_F(NamedPipeTest, FolderIsPrivateAndGoesWithEverythingInIt) {
  struct Case {
    const char* what;
    bool runtime_set;
  };
  for (const Case& c : {Case{"XDG_RUNTIME_DIR", true}, Case{"TMPDIR when XDG_RUNTIME_DIR is unset", false}}) {
    SCOPED_TRACE(c.what);
    const std::string tmp = dir.filePath("tmp").toStdString();
    fs::create_directories(tmp);
    std::optional<ScopedEnv> xdg;
    if (!c.runtime_set) xdg.emplace("XDG_RUNTIME_DIR", QByteArray());
    // Set in both cases, so the first one also shows that XDG_RUNTIME_DIR is preferred to TMPDIR.
    ScopedEnv tmpdir("TMPDIR", QByteArray::fromStdString(tmp));

    auto f = folder();
    ASSERT_TRUE(f);
    const fs::path path(f->path());
    EXPECT_EQ(path.parent_path(), fs::path(c.runtime_set ? runtime : tmp));
    // rfind with position 0 can match at the very start only, which makes this a prefix test; the
    // rest of the name is left open.
    EXPECT_EQ(path.filename().string().rfind("pipes-", 0), 0u) << path;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);

    auto pipe = platform::NamedPipe::create(f->path() + "/left behind");
    ASSERT_TRUE(pipe);
    QFile stray(QString::fromStdString(f->path() + "/stray"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    // The folder goes while its FIFO's owner is still alive and a plain file lies beside it, so
    // removal has to cope with both. `pipe` is destroyed later, when its path no longer exists.
    f.reset();
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST_F(NamedPipeTest, FifoIsReadableAndWritableByItsOwnerOnly) {
  auto f = folder();
  const std::string path = f->path() + "/TavoraLive_1_2_mic";
  auto pipe = platform::NamedPipe::create(path);
  ASSERT_TRUE(pipe);
  EXPECT_EQ(pipe->path(), path);
  const fs::file_status st = fs::status(path);
  EXPECT_EQ(st.type(), fs::file_type::fifo);
  EXPECT_EQ(st.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  std::string error;
  EXPECT_FALSE(platform::NamedPipe::create(path, &error)) << "a second pipe of the same name";
  EXPECT_NE(error.find(path), std::string::npos) << error;

  pipe.reset();
  // symlink_status looks at the name itself, so even a dangling link left there would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the FIFO goes with its pipe";
}

TEST_F(NamedPipeTest, ConnectsToAReaderThatComesBeforeOrAfterAndDeliversEveryByte) {
  for (const bool reader_first : {true, false}) {
    SCOPED_TRACE(reader_first ? "reader waits before the connect" : "connect waits for the reader");
    auto f = folder();
    auto pipe = platform::NamedPipe::create(f->path() + "/TavoraLive_1_2_sys");
    ASSERT_TRUE(pipe);
    Reader reader;
    const std::string out = dir.filePath(reader_first ? "first.bin" : "second.bin").toStdString();

    if (reader_first) {
      ASSERT_TRUE(reader.start(pipe->path(), out));
      // Without this wait, connect() could run before `cat` has reached its open, and the case
      // would test the other order.
      ASSERT_TRUE(reader.wait_blocked());
      EXPECT_FALSE(pipe->connected());
      std::string error;
      EXPECT_TRUE(pipe->connect(&error)) << error;
    } else {
      // connect() blocks until a reader opens the FIFO, so it needs a thread of its own while this
      // one starts that reader.
      auto connecting = std::async(std::launch::async, [&] { return pipe->connect(); });
      EXPECT_FALSE(pipe->wait_connected(0.2)) << "no reader yet";
      ASSERT_TRUE(reader.start(pipe->path(), out));
      EXPECT_TRUE(connecting.get());
    }
    EXPECT_TRUE(pipe->connected());
    EXPECT_TRUE(pipe->wait_connected(0.0));
    EXPECT_TRUE(pipe->connect()) << "connecting again is a no-op";

    // More than the pipe's buffer and many slices, ending in a partial one.
    const QByteArray data = pattern(3 * 1024 * 1024 + 12345);
    std::string error;
    ASSERT_TRUE(pipe->write(data.constData(), static_cast<std::size_t>(data.size()), &error)) << error;
    // `cat` reads until the last write end is closed, so the wait below could not succeed without
    // this close.
    pipe->close();
    EXPECT_FALSE(fs::exists(fs::symlink_status(pipe->path())));
    const auto status = reader.child.wait_for(30.0);
    ASSERT_TRUE(status.has_value()) << "the reader sees the end of its input";
    EXPECT_EQ(*status, 0);
    // Compared only after `cat` has exited, when the file is complete. EXPECT_TRUE keeps a
    // mismatch from printing megabytes of data.
    EXPECT_TRUE(reader.output() == data);
  }
}

TEST_F(NamedPipeTest, CloseCancelsAConnectThatHasNoReader) {
  auto f = folder();
  auto pipe = platform::NamedPipe::create(f->path() + "/TavoraLive_1_2_mic");
  ASSERT_TRUE(pipe);
  auto connecting = std::async(std::launch::async, [&] {
    std::string error;
    const bool ok = pipe->connect(&error);
    return std::make_pair(ok, error);
  });
  // Gives the other thread time to get into connect(), so that close() meets a wait in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pipe->close();
  ASSERT_EQ(connecting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(connecting.get().first);
  // connect() returns false for a cancelled wait as for a failed one; an empty connect_error() is
  // what tells them apart.
  EXPECT_TRUE(pipe->connect_error().empty()) << "a cancelled wait is no failure";
  EXPECT_FALSE(pipe->wait_connected(1.0));

  // Nothing is left for a reader that comes too late to wait on.
  Reader late;
  ASSERT_TRUE(late.start(pipe->path(), dir.filePath("late.bin").toStdString()));
  const auto status = late.child.wait_for(10.0);
  ASSERT_TRUE(status.has_value());
  // The name is gone, so `cat` fails at once on a missing file instead of blocking in its open.
  EXPECT_NE(*status, 0);
}

TEST_F(NamedPipeTest, CloseReleasesAReaderBlockedInOpeningThePipe) {
  auto f = folder();
  auto pipe = platform::NamedPipe::create(f->path() + "/TavoraLive_1_2_sys");
  ASSERT_TRUE(pipe);
  Reader reader;
  ASSERT_TRUE(reader.start(pipe->path(), dir.filePath("out.bin").toStdString()));
  ASSERT_TRUE(reader.wait_blocked());

  pipe->close();  // never connected
  // Removing the name alone would not wake `cat`, which already sleeps on the FIFO itself. Its
  // open returns only once a write end is opened, and that end must close again for `cat` to read
  // end of input and exit with 0.
  const auto status = reader.child.wait_for(10.0);
  ASSERT_TRUE(status.has_value()) << "the reader must not stay in its open";
  EXPECT_EQ(*status, 0) << "it opened the pipe and read its end";
  EXPECT_TRUE(reader.output().isEmpty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(pipe->path())));
}

TEST_F(NamedPipeTest, WritesFailWithoutAReader) {
  auto f = folder();
  auto pipe = platform::NamedPipe::create(f->path() + "/TavoraLive_1_2_mic");
  ASSERT_TRUE(pipe);
  const QByteArray data = pattern(1000);
  std::string error;
  EXPECT_FALSE(pipe->write(data.constData(), 1000, &error)) << "not connected yet";
  EXPECT_FALSE(error.empty());

  // A reader that takes ten bytes and leaves.
  platform::ChildProcess reader;
  ASSERT_TRUE(reader.start("sh", {"-c", "exec head -c 10 -- \"$1\" > /dev/null", "sh", pipe->path()}));
  ASSERT_TRUE(pipe->connect());
  // Far more than a pipe buffers by default, so the write cannot complete into the kernel's buffer
  // before `head` leaves; a small one might succeed.
  const QByteArray big = pattern(8 * 1024 * 1024);
  error.clear();
  EXPECT_FALSE(pipe->write(big.constData(), static_cast<std::size_t>(big.size()), &error))
      << "the reader has gone: an error, and this process lives on";
  // This is the text of EPIPE. By default such a write also raises SIGPIPE, which would end the
  // test process before it got here.
  EXPECT_NE(error.find("Broken pipe"), std::string::npos) << error;
  EXPECT_TRUE(reader.wait_for(10.0).has_value());

  pipe->close();
  pipe->close();  // twice is harmless
  error.clear();
  EXPECT_FALSE(pipe->write(data.constData(), 1000, &error));
  EXPECT_EQ(error, "pipe closed");
  // After close() the handle reads -1, so a stale descriptor number, which the system may reuse,
  // is not handed out.
  EXPECT_EQ(pipe->native_handle(), -1);
}

TEST_F(NamedPipeTest, DescriptorIsCloseOnExec) {
  auto f = folder();
  auto pipe = platform::NamedPipe::create(f->path() + "/TavoraLive_1_2_mic");
  ASSERT_TRUE(pipe);
  Reader reader;
  ASSERT_TRUE(reader.start(pipe->path(), dir.filePath("out.bin").toStdString()));
  ASSERT_TRUE(pipe->connect());
  const int fd = pipe->native_handle();
  ASSERT_GE(fd, 0);

  QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
  ASSERT_TRUE(info.open(QIODevice::ReadOnly));
  bool found = false;
  for (const QByteArray& line : info.readAll().split('\n')) {
    if (!line.startsWith("flags:")) continue;
    found = true;
    bool ok = false;
    // fdinfo prints the flags in octal, hence base 8. For example "flags: 02100001" has the
    // 02000000 bit set and the 04000 bit clear, so it passes both checks below.
    const unsigned flags = line.mid(6).trimmed().toUInt(&ok, 8);
    ASSERT_TRUE(ok) << line.constData();
    constexpr unsigned kCloseOnExec = 02000000;  // O_CLOEXEC as fdinfo shows it
    constexpr unsigned kNonBlocking = 04000;     // O_NONBLOCK
    EXPECT_TRUE(flags & kCloseOnExec) << line.constData();
    EXPECT_FALSE(flags & kNonBlocking) << "writes wait for room once connected";
  }
  // Without a "flags:" line the loop would check nothing and the test would pass emptily.
  EXPECT_TRUE(found);
  pipe->close();
  EXPECT_TRUE(reader.child.wait_for(10.0).has_value());
}

}  // namespace
