// Opening a file or its folder through the desktop's opener: the opener is a
// stand-in program here, the only thing faked; what it gets, what its ending
// means, and that nobody waits for it.

#include "platform/desktop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "support/scoped_env.h"
#include "support/test_support.h"

namespace {

// A file that cannot be opened reads as empty, just like one with nothing in it, so a test can
// poll the log before the opener has created it.
std::string read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// One request's outcome, as `done` delivered it.
struct Outcome {
  // Counts the deliveries, so that none, one and a repeated one can be told apart. An empty
  // `error` alone does not mean success: it is empty before the first call too.
  int calls = 0;
  std::optional<QString> error;
  // The callback keeps a pointer to this object, so an Outcome must stay in place and outlive the
  // last delivery that can still arrive.
  platform::DesktopDone done() {
    return [this](std::optional<QString> e) {
      ++calls;
      error = std::move(e);
    };
  }
};

class DesktopOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    // Spaces, Chinese, both kinds of quotes and an unexpanded $HOME: a trip through a shell or a
    // split into words would change what the log shows.
    file = QDir(tmp.path()).filePath("课 程 'x' $HOME \"y\".mp4");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // A stand-in opener that notes its arguments, one per line, then runs `then`.
  QString opener_that(const QString& then) {
    // The counter gives each opener its own file, so a test that needs two does not overwrite the
    // first, which might still be running.
    const QString path = QDir(tmp.path()).filePath("opener-" + QString::number(++count_));
    // The arguments are logged before `then` runs, so the log is complete once the ending is
    // reported. Openers of one test append to the same log. Its path stands in single quotes in
    // the script, so it must not contain one itself.
    testsupport::write_program(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log() +
                                         "'\n" + then + "\n");
    return path;
  }
  QString log() const { return QDir(tmp.path()).filePath("opened.txt"); }
  // The default window of 10 s is far longer than the scripts run, so their endings fall within
  // it. A test about the window itself passes a shorter one.
  platform::Opener opener(const QString& program, double window_s = 10.0) {
    return platform::Opener{program.toStdString(), window_s};
  }
  QTemporaryDir tmp;
  QString file;
  QObject context;

 private:
  int count_ = 0;
};

TEST_F(DesktopOpener, ItsFailureWithinTheWindowIsToldInWords) {
  Outcome o;
  QElapsedTimer t;
  t.start();
  // The script sleeps for a second, so a call that waited for it would take at least 1000 ms and
  // miss the limit of 500 ms.
  platform::open_with_default_application(file, &context, o.done(), opener(opener_that("sleep 1; exit 3")));
  EXPECT_LT(t.elapsed(), 500) << "the caller does not wait for the opener";
  EXPECT_EQ(o.calls, 0) << "never before the function returns";
  ASSERT_TRUE(testsupport::wait_until([&] { return o.calls > 0; }, 10000));
  EXPECT_EQ(o.calls, 1);
  ASSERT_TRUE(o.error.has_value());
  EXPECT_EQ(o.error->toStdString(), "没有可以打开此类文件的程序");
  // The path reached it as one argument, exactly.
  EXPECT_EQ(read_all(log()), file.toStdString() + "\n");
}

TEST_F(DesktopOpener, EndingWellIsASuccess) {
  Outcome o;
  platform::open_with_default_application(file, &context, o.done(), opener(opener_that("exit 0")));
  ASSERT_TRUE(testsupport::wait_until([&] { return o.calls > 0; }, 10000));
  EXPECT_FALSE(o.error.has_value()) << o.error->toStdString();
  // Leaves a moment for a second delivery to turn up before the count is checked.
  testsupport::wait_seconds(0.3);
  EXPECT_EQ(o.calls, 1);
}

TEST_F(DesktopOpener, OneStillRunningAfterTheWindowStartedThePlayerAndIsLeftRunning) {
  Outcome o;
  // This file appears only if the opener lives on: success is told at about 0.5 s, the file is
  // made at about 1.5 s, and exit code 4 follows at once.
  const QString later = QDir(tmp.path()).filePath("still-running.txt");
  // Runs past the window, then fails (the player closed with an error).
  platform::open_with_default_application(
      file, &context, o.done(), opener(opener_that("sleep 1.5; touch '" + later + "'; exit 4"), 0.5));
  ASSERT_TRUE(testsupport::wait_until([&] { return o.calls > 0; }, 10000));
  EXPECT_FALSE(o.error.has_value()) << o.error->toStdString();
  ASSERT_TRUE(testsupport::wait_until([&] { return QFileInfo::exists(later); }, 10000))
      << "the opener is not ended";
  // The failing exit comes right after the file, so a report of it would have raised the count to
  // 2 by now.
  testsupport::wait_seconds(1.5);
  EXPECT_EQ(o.calls, 1) << "its late ending is not reported";
}

TEST_F(DesktopOpener, EachEndingHasItsReason) {
  EXPECT_EQ(platform::opener_failure_reason(2, false).toStdString(), "文件不存在");
  EXPECT_EQ(platform::opener_failure_reason(3, false).toStdString(), "没有可以打开此类文件的程序");
  // The flag selects the wording for a folder; with the same code 3, the line above gets the one
  // for a file.
  EXPECT_EQ(platform::opener_failure_reason(3, true).toStdString(), "没有文件管理器，也没有可以打开文件夹的程序");
  EXPECT_EQ(platform::opener_failure_reason(4, false).toStdString(), "打开此类文件的程序没有成功");
  EXPECT_EQ(platform::opener_failure_reason(5, false).toStdString(), "没有读取此文件的权限");
  // A negative status is minus the signal number, here SIGKILL.
  EXPECT_EQ(platform::opener_failure_reason(-9, false).toStdString(), "打开它的程序意外中止");
  // A code without a sentence of its own gets the general one, with the number in it.
  EXPECT_EQ(platform::opener_failure_reason(7, false).toStdString(), "打开它的程序出错（退出码 7）");

  Outcome killed;
  // $$ is the shell's own process id, so the opener dies of signal 9 and must yield the same words
  // as status -9 above.
  platform::open_with_default_application(file, &context, killed.done(), opener(opener_that("kill -9 $$")));
  ASSERT_TRUE(testsupport::wait_until([&] { return killed.calls > 0; }, 10000));
  EXPECT_EQ(killed.error.value_or("").toStdString(), "打开它的程序意外中止");
}

TEST_F(DesktopOpener, AnOpenerThatCannotBeStartedIsNamed) {
  Outcome o;
  platform::open_with_default_application(file, &context, o.done(),
                                          opener(QDir(tmp.path()).filePath("no-such-opener")));
  // Even a failure to start is delivered later, not from inside the call.
  EXPECT_EQ(o.calls, 0);
  ASSERT_TRUE(testsupport::wait_until([&] { return o.calls > 0; }, 10000));
  EXPECT_TRUE(o.error.value_or("").startsWith("找不到桌面用来打开文件的程序 ")) << o.error.value_or("").toStdString();
}

TEST_F(DesktopOpener, NothingIsDeliveredToAContextThatHasGone) {
  Outcome o;
  {
    // Destroyed at the end of this block, before any wait, while the Outcome outside lives on to
    // count a delivery.
    QObject gone;
    platform::open_with_default_application(file, &gone, o.done(), opener(opener_that("exit 3")));
  }
  // A filled log proves that the opener ran; without this, a count of zero could just mean that it
  // had not started yet.
  ASSERT_TRUE(testsupport::wait_until([&] { return !read_all(log()).empty(); }, 10000));
  testsupport::wait_seconds(0.5);
  EXPECT_EQ(o.calls, 0);
}

TEST_F(DesktopOpener, WithoutAFileManagerTheFolderGoesToTheOpener) {
  // No session bus to reach, so no FileManager1 service.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + QFile::encodeName(tmp.path()) + "/no-bus");
  Outcome o;
  platform::show_in_file_manager(file, &context, o.done(), opener(opener_that("exit 3")));
  EXPECT_EQ(o.calls, 0);
  ASSERT_TRUE(testsupport::wait_until([&] { return o.calls > 0; }, 10000));
  EXPECT_EQ(o.error.value_or("").toStdString(), "没有文件管理器，也没有可以打开文件夹的程序");
  // Checked before the second request, whose opener appends to the same log.
  EXPECT_EQ(read_all(log()), tmp.path().toStdString() + "\n") << "the file's folder";

  Outcome shown;
  platform::show_in_file_manager(file, &context, shown.done(), opener(opener_that("exit 0")));
  ASSERT_TRUE(testsupport::wait_until([&] { return shown.calls > 0; }, 10000));
  EXPECT_FALSE(shown.error.has_value());
}

}  // namespace
