// Stopping a recording as a user does, with the keys on the test session's
// display: a stop right after the countdown never leaves an empty file
// called a success, and while the worker finishes the file the window stays
// alive, says that it is saving and starts nothing.

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <limits>

#include "platform/clock.h"

#include "pages/recording_control_fixture.h"
#include "recording/recording_test_support.h"
#include "support/leftovers.h"
#include "support/printed_log.h"
#include "support/user_input.h"

namespace {

class StopOnScreen : public RecordingControlTest {
 protected:
  void SetUp() override {
    if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the X display";
    RecordingControlTest::SetUp();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->rec.audio_combo->setCurrentIndex(2);  // microphone and system sound
    ASSERT_EQ(window->audio_source, "both");
  }
  QStringList recordings() const {
    return QDir(window->video_dir).entryList({"录制_*"}, QDir::Files);
  }
  bool counting_down() const {
    return window->control.countdown_overlay && window->control.countdown_overlay->counting();
  }
  // F9 with the main window active, as the user presses it.
  bool press_start() {
    window->showNormal();
    window->raise();
    window->activateWindow();
    return testsupport::wait_until([&] { return window->isActiveWindow(); }, 3000) && userinput::keys({"F9"});
  }
};

// The stop key during the countdown does what the page's stop button does:
// the countdown ends, no recording follows and nothing is left behind.
TEST_F(StopOnScreen, TheStopKeyDuringTheCountdownCancelsIt) {
  for (const char* mode : {MODE_FULL_SCREEN, MODE_AUDIO_ONLY}) {
    SCOPED_TRACE(mode);
    set_mode(mode);
    const QStringList threads_before = leftovers::threads();
    ASSERT_TRUE(press_start());
    ASSERT_TRUE(testsupport::wait_until([&] { return counting_down(); }, 3000));
    ASSERT_TRUE(userinput::keys({"F10"}));
    ASSERT_TRUE(testsupport::wait_until([&] { return !counting_down(); }, 2000)) << "the countdown went on";
    EXPECT_TRUE(window->rec.start_btn->isVisible());
    EXPECT_EQ(window->rec.recording_area_label->text(), "就绪");
    // A second past the countdown's three, no recording has begun.
    EXPECT_FALSE(testsupport::wait_until([&] { return window->is_recording || window->recording_thread; }, 4000));
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    const QStringList files =
        QDir(window->video_dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
    EXPECT_TRUE(files.isEmpty()) << files.join(", ").toStdString();
    EXPECT_TRUE(testsupport::wait_until([] { return leftovers::children().isEmpty(); }, 10000))
        << leftovers::children().join("\n").toStdString();
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return leftovers::added(leftovers::threads(), threads_before).isEmpty(); }, 10000))
        << "threads left: " << leftovers::added(leftovers::threads(), threads_before).join(", ").toStdString();
  }
}

TEST_F(StopOnScreen, AStopRightAfterTheCountdownLeavesNoEmptyFileCalledASuccess) {
  for (int round = 0; round < 5; ++round) {
    boxes.clear();
    const QStringList before = recordings();
    ASSERT_TRUE(press_start());
    ASSERT_TRUE(wait_recording(10000));
    QTest::qWait(100);
    ASSERT_TRUE(userinput::keys({"F10"}));
    ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording && !boxes.empty(); }, 20000));
    const QString name = QFileInfo(window->output_file).fileName();
    if (recordings().size() > before.size()) {
      // A file was made: it holds a picture, and it is called a success.
      const auto info = probe_media(window->output_file);
      ASSERT_TRUE(info) << name.toStdString();
      const QByteArray frame = decode_frame_bgr(window->output_file, 0.0, info->width, info->height);
      EXPECT_EQ(frame.size(), qsizetype(info->width) * info->height * 3) << name.toStdString() << ": a decodable frame";
      EXPECT_EQ(boxes.back().text.left(5), "录制完成！");
    } else {
      // None: the result says so, and why.
      EXPECT_EQ(boxes.back().title, "录制失败") << boxes.back().text.toStdString();
      EXPECT_TRUE(boxes.back().text.contains("没有录到画面")) << boxes.back().text.toStdString();
    }
    // Nothing of the recording is left behind under other names either.
    EXPECT_TRUE(QDir(window->video_dir).entryList({"*.temp.mp4", "*.live.m4a", "*.mic.raw", "*.wav"}, QDir::Files)
                    .isEmpty());
  }
}

// A stop a fifth of a second into a recording of both sounds on the
// session's sound server, whose system sound has played nothing: the file
// with what it holds, its sound too; nothing ended by force, nothing left.
TEST_F(StopOnScreen, AStopJustAfterTheFirstFrameKeepsTheFileWithItsSoundAndLeavesNothing) {
  std::atomic<double> first_frame_at{std::numeric_limits<double>::quiet_NaN()};
  adjust_worker = [&](RecordingThread& t) {
    QObject::connect(&t, &RecordingThread::first_frame_recorded, &t, [&](double at) { first_frame_at = at; },
                     Qt::DirectConnection);
  };
  const QStringList threads_before = leftovers::threads();
  ASSERT_TRUE(leftovers::children().isEmpty()) << leftovers::children().join("\n").toStdString();
  PrintedLog log;
  ASSERT_TRUE(press_start());
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        const double at = first_frame_at.load();
        return !std::isnan(at) && platform::monotonic_seconds() - at >= 0.2;
      },
      15000));
  ASSERT_TRUE(userinput::keys({"F10"}));
  const bool result = testsupport::wait_until([&] { return !window->is_recording && !boxes.empty(); }, 20000);
  const std::string printed = log.take();
  ASSERT_TRUE(result) << printed;

  ASSERT_EQ(boxes.size(), 1u) << boxes[0].text.toStdString();
  EXPECT_EQ(boxes[0].text.section('\n', 0, 1), "录制完成！\n文件: " + QFileInfo(window->output_file).fileName())
      << boxes[0].text.toStdString();
  const auto info = probe_media(window->output_file);
  ASSERT_TRUE(info) << "the file does not play";
  EXPECT_GE(info->frames, 1);
  EXPECT_EQ(info->audio_codec, "aac") << "the file lost its sound\n" << printed;
  EXPECT_TRUE(forced_ends(printed).empty()) << printed;
  const QStringList files = QDir(window->video_dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
  EXPECT_EQ(files, QStringList{QFileInfo(window->output_file).fileName()}) << files.join(", ").toStdString();
  EXPECT_TRUE(testsupport::wait_until([] { return leftovers::children().isEmpty(); }, 10000))
      << leftovers::children().join("\n").toStdString();
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return leftovers::added(leftovers::threads(), threads_before).isEmpty(); }, 10000))
      << "threads left: " << leftovers::added(leftovers::threads(), threads_before).join(", ").toStdString();
}

TEST_F(StopOnScreen, TheWindowStaysAliveAndStartsNothingWhileTheFileIsSaved) {
  // A slow finishing: every program the worker runs after the stop takes
  // two seconds more.
  adjust_worker = [](RecordingThread& t) {
    const auto run = t.finishing_services.run;
    t.finishing_services.run = [run](const QString& program, const QStringList& args, double timeout_s) {
      QThread::msleep(2000);
      return run(program, args, timeout_s);
    };
  };
  ASSERT_TRUE(press_start());
  ASSERT_TRUE(wait_recording(10000));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->elapsed_seconds >= 1; }, 15000));  // a second of video

  int ticks = 0;
  bool saving_shown = false, start_disabled = true;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    ++ticks;
    if (window->rec.recording_area_label->text() == "正在保存录制…") saving_shown = true;
    if (window->rec.start_btn->isEnabled()) start_disabled = false;
  });
  // The stop key, then the start key while the file is being saved.
  QTimer::singleShot(0, [] { userinput::keys({"F10"}); });
  QTimer::singleShot(700, [&] {
    watch.start(50);
    userinput::keys({"F9"});
  });
  QTimer::singleShot(1600, [&] { watch.stop(); });
  ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording && !boxes.empty(); }, 20000));
  EXPECT_GE(ticks, 10) << "the window's own timers ran during the saving";
  EXPECT_TRUE(saving_shown);
  EXPECT_TRUE(start_disabled);
  EXPECT_EQ(boxes.back().text.left(5), "录制完成！") << boxes.back().text.toStdString();
  testsupport::wait_seconds(1.0);
  EXPECT_FALSE(window->is_recording) << "the start key during the saving started nothing";
  EXPECT_EQ(window->rec.recording_area_label->text(), "就绪");
  EXPECT_TRUE(window->rec.start_btn->isEnabled());
}

}  // namespace
