#include <QFileInfo>
#include <QTest>

#include "platform/process.h"
#include "recording/recording_test_support.h"
#include "recording_control_fixture.h"

namespace {

// The whole road on the real display with the real worker: page, countdown,
// minimised window, mini window, pause and resume, stop, result, file.
class OnScreen : public RecordingControlTest {
 protected:
  void SetUp() override {
    if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the X display";
    RecordingControlTest::SetUp();
    window->control.workers = WorkerFactory::real();
  }
};

TEST_F(OnScreen, FullScreenRecordingLastsTheUnpausedTime) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QTest::mouseClick(window->rec.start_btn, Qt::LeftButton);
  ASSERT_TRUE(wait_recording());
  ASSERT_TRUE(testsupport::wait_until([&] { return window->isMinimized(); }, 10000));
  MiniModeWindow* mini = window->mini_window;
  ASSERT_NE(mini, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mini));
  EXPECT_EQ(mini->size(), QSize(250, 48));
  ASSERT_TRUE(testsupport::wait_until([&] { return mini->timer_label->text() == "00:00:02"; }, 15000));

  QTest::mouseClick(mini->pause_btn, Qt::LeftButton);
  QTest::qWait(1500);
  window->toggle_pause_main();
  QTest::qWait(1000);
  QTest::mouseClick(mini->stop_btn, Qt::LeftButton);

  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 3000));
  EXPECT_EQ(boxes[0].kind, "information");
  EXPECT_EQ(without_slow_encoder_line(boxes[0].text), "录制完成！\n文件: " + QFileInfo(window->output_file).fileName());
  const auto info = probe_media(window->output_file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->video_codec, "h264");
  EXPECT_NEAR(info->duration, 3.0, 0.4);
}

TEST_F(OnScreen, SoundOnlyRecordingLeavesItsWavFile) {
  if (!platform::run_captured("pactl", {"info"}, 10).ok()) GTEST_SKIP() << "needs the test sound server";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  set_mode("录音（纯录音）");
  QTest::mouseClick(window->rec.start_btn, Qt::LeftButton);
  ASSERT_TRUE(wait_recording());
  MiniModeWindow* mini = window->mini_window;
  ASSERT_NE(mini, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mini));
  ASSERT_TRUE(testsupport::wait_until([&] { return mini->timer_label->text() == "00:00:02"; }, 15000));
  QTest::mouseClick(mini->stop_btn, Qt::LeftButton);

  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 5000));
  const QFileInfo file(window->output_file);
  EXPECT_TRUE(file.fileName().startsWith("录音_")) << file.fileName().toStdString();
  EXPECT_TRUE(file.fileName().endsWith(".wav"));
  EXPECT_EQ(boxes[0].kind, "information");
  EXPECT_EQ(boxes[0].text, "录制完成！\n文件: " + file.fileName());
  const platform::RunResult r = platform::run_captured(
      "ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                  QFile::encodeName(window->output_file).toStdString()},
      30);
  EXPECT_EQ(QString::fromStdString(r.out).trimmed(), "pcm_s16le");
}

}  // namespace
