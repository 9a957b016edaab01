// A recording whose program is killed is not lost: the real recorder records
// with the start key, is killed with SIGKILL, and at its next start joins the
// pieces into the recording's own name and says so in a message box; the
// temporary folders it left go.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

#include "recording/recording_test_support.h"
#include "support/program_environment.h"
#include "support/test_support.h"

namespace {

const QString kTitle = QStringLiteral("澄枫录屏");
const QString kBoxTitle = QStringLiteral("提示");
constexpr double kRecordS = 5.0;

QString run_tool(const QString& program, const QStringList& args) { return testsupport::run_tool(program, args).out; }

QString window_of(qint64 pid, const QString& title) { return testsupport::visible_windows(pid, "^" + title + "$").value(0); }

bool activate(const QString& win) {
  return testsupport::wait_until(
      [&] {
        if (run_tool("xdotool", {"getactivewindow"}) == win) return true;
        run_tool("xdotool", {"windowactivate", win});
        return false;
      },
      3000);
}

// A process that has ended (or only waits to be reaped).
bool ended(const QString& pid) {
  QFile stat("/proc/" + pid + "/stat");
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

class RecoveryOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the test session's display and sound";
    ASSERT_TRUE(home_.isValid());
    ASSERT_TRUE(runtime_.isValid());
    env_ = testsupport::private_program_environment(home_.path(), runtime_.path());
    ASSERT_TRUE(tmp_.isValid());
    env_.insert("TMPDIR", tmp_.path());
    videos_ = QDir(home_.filePath("Videos/TavoraRecorder"));
  }

  QProcess* start_app() { return programs_.start_recorder(env_); }

  QString wait_for_window(QProcess* app, const QString& title, int timeout_ms) {
    QString win;
    testsupport::wait_until(
        [&] {
          win = window_of(app->processId(), title);
          return !win.isEmpty() || app->state() == QProcess::NotRunning;
        },
        timeout_ms);
    return win;
  }

  QStringList videos(const QString& pattern) const { return videos_.entryList({pattern}, QDir::Files, QDir::Name); }
  QStringList pipe_folders() const {
    return QDir(runtime_.path()).entryList({"tavora-live-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
  }
  // The folders the video encoder's error output goes to.
  QStringList encoder_folders() const {
    return QDir(tmp_.path()).entryList({"tavora-encoder-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
  }

  QTemporaryDir home_;
  QTemporaryDir runtime_;
  QTemporaryDir tmp_;
  QProcessEnvironment env_;
  QDir videos_;
  testsupport::StartedPrograms programs_;
};

TEST_F(RecoveryOnScreen, RecordingOfAKilledProgramIsJoinedAtTheNextStart) {
  // ---- Record with the start key, then kill the program.
  QProcess* first = start_app();
  const QString main_win = wait_for_window(first, kTitle, 10000);
  ASSERT_FALSE(main_win.isEmpty()) << "no main window";
  ASSERT_TRUE(activate(main_win));
  // A key pressed just as the window became active can reach the program
  // before it knows: pressed again until the countdown shows.
  const auto countdown_shown = [&] {
    return run_tool("xdotool", {"search", "--onlyvisible", "--pid", QString::number(first->processId())})
               .split('\n', Qt::SkipEmptyParts)
               .size() > 1;
  };
  for (int i = 0; i < 5 && !countdown_shown(); ++i) {
    run_tool("xdotool", {"key", "F9"});
    testsupport::wait_until(countdown_shown, 1000);
  }
  ASSERT_TRUE(countdown_shown()) << "the start key did not start the countdown";
  // The microphone's copy is opened with the first frame of the picture.
  ASSERT_TRUE(testsupport::wait_until([&] { return !videos("录制_*.mp4.mic.raw").isEmpty(); }, 15000))
      << "the recording did not start; output: " << first->readAllStandardOutput().toStdString()
      << first->readAllStandardError().toStdString();
  QElapsedTimer recorded;
  recorded.start();
  testsupport::wait_seconds(kRecordS);
  const QStringList encoders = run_tool("pgrep", {"-P", QString::number(first->processId())}).split('\n');
  first->kill();  // SIGKILL
  const double recorded_s = static_cast<double>(recorded.elapsed()) / 1000.0;
  ASSERT_TRUE(first->waitForFinished(5000));
  // Its encoders see the end of their input and complete their files.
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return std::all_of(encoders.begin(), encoders.end(), ended); }, 10000));

  const QStringList temp = videos("录制_*.mp4.temp.mp4");
  ASSERT_EQ(temp.size(), 1);
  const QString output = temp.front().chopped(QString(".temp.mp4").size());
  ASSERT_TRUE(videos_.exists(output + ".live.m4a"));
  ASSERT_FALSE(videos_.exists(output));
  ASSERT_EQ(pipe_folders().size(), 1) << "the killed program left no pipe folder";
  ASSERT_EQ(encoder_folders().size(), 1) << "the killed program left no encoder folder";

  // ---- The next start joins them and says so.
  QProcess* next = start_app();
  const QString box = wait_for_window(next, kBoxTitle, 20000);
  ASSERT_FALSE(box.isEmpty()) << "no message; output: " << next->readAllStandardOutput().toStdString();
  QString said;
  EXPECT_TRUE(testsupport::wait_until(
      [&] {
        said += QString::fromUtf8(next->readAllStandardOutput());
        return said.contains("已恢复录制(画面和声音): " + videos_.filePath(output));
      },
      3000))
      << said.toStdString();

  EXPECT_EQ(videos("录制_*").join(' ').toStdString(), output.toStdString()) << "pieces are left";
  EXPECT_TRUE(pipe_folders().isEmpty()) << "the pipe folder is left";
  EXPECT_TRUE(encoder_folders().isEmpty()) << "the encoder folder is left: " << encoder_folders().join(" ").toStdString();
  const std::optional<MediaInfo> info = probe_media(videos_.filePath(output));
  ASSERT_TRUE(info) << "ffprobe cannot read " << output.toStdString();
  EXPECT_EQ(info->video_codec, "h264");
  EXPECT_EQ(info->audio_codec, "aac");
  EXPECT_NEAR(info->duration, recorded_s, 1.5);
  EXPECT_NEAR(info->audio_duration, info->video_duration, 0.5);

  // The box goes with a key, and the program goes on.
  ASSERT_TRUE(activate(box));
  run_tool("xdotool", {"key", "Return"});
  EXPECT_TRUE(testsupport::wait_until([&] { return window_of(next->processId(), kBoxTitle).isEmpty(); }, 3000));
  EXPECT_EQ(next->state(), QProcess::Running);
}

}  // namespace
