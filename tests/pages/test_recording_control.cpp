/*
 * Drives the page's start, countdown, pause and stop controls with simulated clicks and checks
 * what the window, the mini window and the worker then hold. The tests of a recording share one
 * path: set up the mode or the worker, click start, let the countdown launch the worker, stop, and
 * wait for the message box. Boxes are collected in `boxes` instead of being read off the screen.
 * Workers are created only after the start click, so changes through `adjust_worker` or the worker
 * factory have to be in place before it. Two plain tests at the top cover the arithmetic of the
 * time shown.
 */
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "recording/recording_test_support.h"
#include "recording_control_fixture.h"

namespace {

// Expected positions add this rectangle's x and y, so they also hold where the primary screen does
// not begin at 0,0.
QRect screen_geometry() { return QGuiApplication::primaryScreen()->geometry(); }

TEST(ElapsedTime, Format) {
  // 3723 is 1 × 3600 + 2 × 60 + 3. The hours neither wrap at a day nor stop at two digits: 360000
  // seconds are 100 hours.
  const std::pair<int, const char*> cases[] = {{0, "00:00:00"},     {59, "00:00:59"},   {60, "00:01:00"},
                                               {3599, "00:59:59"},  {3600, "01:00:00"}, {3723, "01:02:03"},
                                               {86399, "23:59:59"}, {360000, "100:00:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_elapsed(seconds), text) << seconds;
}

// The whole seconds recorded are shown; the next tick comes as the
// recording reaches the next one, however far into its second it is.
TEST(ElapsedTime, ShownSecondsAndTheNextTick) {
  const struct {
    double recorded;
    // `next_in_ms` is what is left of the current second: 3723.875 leaves 125 ms, and exactly 1.0
    // leaves a full 1000. At 0.9995 only half a millisecond is left and 1 is expected, since a
    // delay of 0 would tick again before the second is reached.
    int seconds, next_in_ms;
  } cases[] = {{0.0, 0, 1000}, {0.25, 0, 750}, {0.9995, 0, 1}, {1.0, 1, 1000}, {59.5, 59, 500}, {3723.875, 3723, 125}};
  for (const auto& c : cases) {
    const ElapsedDisplay d = elapsed_display(c.recorded);
    EXPECT_EQ(d.seconds, c.seconds) << c.recorded;
    EXPECT_EQ(d.next_in_ms, c.next_in_ms) << c.recorded;
  }
}

TEST_F(RecordingControlTest, StartWithoutAnAreaAsksForOne) {
  set_mode(MODE_CUSTOM_AREA);
  ASSERT_TRUE(window->area_selection->adjustable_border);
  QTest::mouseClick(window->area_selection->adjustable_border->cancel_btn, Qt::LeftButton);  // nothing chosen
  QTest::mouseClick(window->rec.start_btn, Qt::LeftButton);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, "warning");
  EXPECT_EQ(boxes[0].title, "提示");
  EXPECT_EQ(boxes[0].text, "请先选择录制区域");
  // The start is refused before any countdown, so the page must not have taken on its recording
  // look either.
  EXPECT_FALSE(window->control.countdown_overlay);
  EXPECT_TRUE(window->rec.start_btn->isVisible());
}

// A busy machine grabs the first frame a second or more after the countdown:
// the time shown runs from there, so the video lasts what it showed.
TEST_F(RecordingControlTest, TheTimeShownRunsFromTheFirstFrame) {
  // The delay falls between the launch of the worker and its first frame. A clock running from the
  // launch would reach 00:00:02 with only about half a second recorded, and the lower bound of 1.9
  // on the duration would fail.
  adjust_worker = [](RecordingThread& t) {
    t.open_grabber = [](std::string*) {
      QThread::msleep(1500);  // a slow set-up
      return std::make_unique<FakeScreen>();
    };
  };
  QTest::mouseClick(window->rec.start_btn, Qt::LeftButton);
  ASSERT_TRUE(wait_recording());
  MiniModeWindow* mini = window->mini_window;
  ASSERT_NE(mini, nullptr);
  ASSERT_TRUE(testsupport::wait_until([&] { return mini->timer_label->text() == "00:00:02"; }, 15000));
  QTest::mouseClick(mini->stop_btn, Qt::LeftButton);
  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 15000));
  EXPECT_EQ(boxes[0].kind, "information") << boxes[0].text.toStdString();
  const auto info = probe_media(window->output_file);
  ASSERT_TRUE(info);
  // Two seconds shown, not yet three.
  EXPECT_GE(info->duration, 1.9);
  EXPECT_LT(info->duration, 3.0);
}

TEST_F(RecordingControlTest, FullRecordingWithPauseFromBothSurfaces) {
  const QRect screen = screen_geometry();
  QTest::mouseClick(window->rec.start_btn, Qt::LeftButton);

  // Countdown: centred on the screen, page already in its recording look.
  ASSERT_TRUE(window->control.countdown_overlay);
  // Kept as a plain pointer to compare with after the second start, and read again once recording
  // has begun. The overlay may be hidden by then but must not yet be destroyed.
  CountdownOverlay* countdown = window->control.countdown_overlay.get();
  // On a 1920×1080 screen at 0,0 this is a 200×200 square at 860,440.
  EXPECT_EQ(countdown->geometry(), QRect(screen.x() + screen.width() / 2 - 100, screen.y() + screen.height() / 2 - 100, 200, 200));
  // The rectangle kept is the whole screen, while the label further down gives 8 less each way:
  // 1920×1080 here, 1912×1072 there.
  EXPECT_EQ(*window->board_rect, (CaptureRect{screen.x(), screen.y(), screen.width(), screen.height()}));
  // The flag turns true only after the countdown, although the page already shows its stop button.
  EXPECT_FALSE(window->is_recording);
  EXPECT_FALSE(window->rec.start_btn->isVisible());
  EXPECT_TRUE(window->rec.stop_btn->isVisible());
  EXPECT_EQ(window->rec.timer_label->text(), "00:00:00");
  // The size of the video: the screen inside the border's inset.
  EXPECT_EQ(window->rec.recording_area_label->text(),
            QString("录制范围: %1×%2").arg(screen.width() - 8).arg(screen.height() - 8));

  // A second start during the countdown changes nothing.
  window->start_recording();
  // The same pointer shows that the running countdown was neither replaced nor dropped.
  EXPECT_EQ(window->control.countdown_overlay.get(), countdown);

  ASSERT_TRUE(wait_recording());
  // The countdown goes once the worker is ready for its first frame.
  EXPECT_TRUE(testsupport::wait_until([&] { return !countdown->isVisible(); }, 5000));
  ASSERT_TRUE(window->mini_window);
  // Still read after the stop has cleared `window->mini_window`. The stop is clicked on a button
  // inside this very window, so it must not be deleted within that click.
  MiniModeWindow* mini = window->mini_window;
  EXPECT_TRUE(mini->isVisible());
  EXPECT_EQ(mini->size(), QSize(250, 48));
  // On a 1920×1080 screen at 0,0 this is 1650,952: 20 from the right edge and 80 from the bottom.
  EXPECT_EQ(mini->pos(), QPoint(screen.x() + screen.width() - 250 - 20, screen.y() + screen.height() - 48 - 80));
  // Once the mini window has the keyboard.
  EXPECT_TRUE(testsupport::wait_until([&] { return window->isMinimized(); }, 2000));
  EXPECT_FALSE(window->rec.start_btn->isEnabled());
  EXPECT_TRUE(window->output_file.endsWith(".mp4"));
  EXPECT_TRUE(QFileInfo(window->output_file).fileName().startsWith("录制_"));

  ASSERT_TRUE(testsupport::wait_until([&] { return mini->timer_label->text() == "00:00:02"; }, 15000));
  // Read without a further wait, so one tick has to update both labels.
  EXPECT_EQ(window->rec.timer_label->text(), "00:00:02");

  // Pause in the mini window, resume on the page.
  QTest::mouseClick(mini->pause_btn, Qt::LeftButton);
  EXPECT_TRUE(video_worker()->pause_flag);
  EXPECT_EQ(window->rec.pause_btn->text(), "  继续");
  EXPECT_FALSE(mini->pause_btn->isVisible());
  EXPECT_TRUE(mini->play_btn->isVisible());
  const int paused_at = window->elapsed_seconds;
  // Longer than one second, so a clock still running would tick at least once here, however far
  // into its second the pause came.
  QTest::qWait(1300);
  EXPECT_EQ(window->elapsed_seconds, paused_at) << "no tick while paused";
  // The page's toggle ends a pause made in the mini window: both surfaces act on one state, and
  // each has to follow the other's change.
  window->toggle_pause_main();
  EXPECT_FALSE(video_worker()->pause_flag);
  EXPECT_EQ(window->rec.pause_btn->text(), "  暂停");
  EXPECT_TRUE(mini->pause_btn->isVisible());
  EXPECT_FALSE(mini->play_btn->isVisible());
  QTest::qWait(500);

  QTest::mouseClick(mini->stop_btn, Qt::LeftButton);
  // These checks follow the click with no wait, so the stop must reset the page and let go of the
  // worker before it returns. Only the result box is waited for, further down.
  EXPECT_FALSE(window->is_recording);
  EXPECT_FALSE(window->recording_thread);
  EXPECT_FALSE(window->mini_window);
  EXPECT_FALSE(mini->isVisible());
  EXPECT_TRUE(window->rec.start_btn->isVisible());
  EXPECT_TRUE(window->rec.start_btn->isEnabled());
  EXPECT_FALSE(window->rec.stop_btn->isVisible());
  EXPECT_EQ(window->rec.recording_area_label->text(), "就绪");
  EXPECT_TRUE(window->isMinimized()) << "the stop shows the window but does not restore it";

  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 10000));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, "information");
  EXPECT_EQ(without_slow_encoder_line(boxes[0].text), "录制完成！\n文件: " + QFileInfo(window->output_file).fileName());
  EXPECT_TRUE(QFileInfo(window->output_file).isFile());
}

// The page's stop button cancels the countdown, of a video and of a
// sound-only recording alike.
TEST_F(RecordingControlTest, StopDuringTheCountdownCancelsIt) {
  for (const char* mode : {MODE_FULL_SCREEN, MODE_AUDIO_ONLY}) {
    SCOPED_TRACE(mode);
    // Both rounds use the same window, so the second also shows that a cancelled countdown leaves
    // the page able to start again.
    set_mode(mode);
    QTest::mouseClick(window->rec.start_btn, Qt::LeftButton);
    ASSERT_TRUE(window->control.countdown_overlay);
    QTest::qWait(500);
    ASSERT_TRUE(window->rec.stop_btn->isVisible());
    QTest::mouseClick(window->rec.stop_btn, Qt::LeftButton);
    EXPECT_FALSE(window->control.counting_down());
    EXPECT_TRUE(window->rec.start_btn->isVisible());
    EXPECT_EQ(window->rec.recording_area_label->text(), "就绪");
    // Keeps the event loop running after the cancel, so that a countdown still alive could launch
    // its worker. Without the wait the checks below would pass too early to mean anything.
    QTest::qWait(3200);
    EXPECT_FALSE(window->recording_thread) << "no recording starts after a cancelled countdown";
    EXPECT_FALSE(window->is_recording);
    EXPECT_TRUE(boxes.empty());
  }
}

TEST_F(RecordingControlTest, ModeChangeDuringTheCountdownKeepsTheRectangle) {
  const QRect screen = screen_geometry();
  QTest::mouseClick(window->rec.start_btn, Qt::LeftButton);
  set_mode(MODE_AUDIO_ONLY);
  // The mode change empties the window's own rectangle. The worker can therefore have it only from
  // what was kept at the start click, as the check on `video_worker()` below requires; the
  // recording also stays a video.
  EXPECT_FALSE(window->board_rect);
  ASSERT_TRUE(wait_recording());
  ASSERT_NE(video_worker(), nullptr);
  EXPECT_EQ(video_worker()->board_rect, (CaptureRect{screen.x(), screen.y(), screen.width(), screen.height()}));
  window->stop_recording();
}

TEST_F(RecordingControlTest, MissingEncoderEndsTheRecordingAfterTheError) {
  // The path does not exist, so the failure comes from the worker after its launch, not from
  // creating it. The wait below asks for the box, the flag and the thread together, because the
  // box alone does not mean the recording has ended.
  adjust_worker = [](RecordingThread& t) { t.finishing_services.find_ffmpeg = [] { return QString("/nonexistent/ffmpeg"); }; };
  QTest::mouseClick(window->rec.start_btn, Qt::LeftButton);
  // The worker ends at once; the recording ends with it.
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return !boxes.empty() && !window->is_recording && !window->recording_thread; }, 6000));
  EXPECT_FALSE(window->output_file.isEmpty()) << "a worker was launched";
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, "critical");
  EXPECT_EQ(boxes[0].title, "录制异常");
  // It never began: it is not said to have stopped.
  EXPECT_TRUE(boxes[0].text.startsWith("无法开始录制：\n\n找不到ffmpeg: /nonexistent/ffmpeg")) << boxes[0].text.toStdString();
  EXPECT_TRUE(window->rec.start_btn->isVisible());
  EXPECT_FALSE(window->mini_window);
  EXPECT_FALSE(window->timer);
  // Time for a late report from the ended worker to open a second box, if it were going to.
  QTest::qWait(800);
  EXPECT_EQ(boxes.size(), 1u) << "no result message for a recording that never began";
}

TEST_F(RecordingControlTest, ErrorThenFinishedStopsOnceWithOneResult) {
  QTest::mouseClick(window->rec.start_btn, Qt::LeftButton);
  ASSERT_TRUE(wait_recording());
  RecordingThread* worker = video_worker();
  ASSERT_TRUE(worker);
  // The recording under way: its first frame written.
  ASSERT_TRUE(testsupport::wait_until([&] { return worker->started_timeline() != nullptr; }, 30000));
  // Emitted from the test's own thread, where the window lives, so Qt's automatic connections call
  // the slots directly and the box can be checked on the next line.
  emit worker->error_occurred("录制异常(no-audio): 测试");
  ASSERT_EQ(boxes_of("critical").size(), 1u);
  EXPECT_TRUE(window->is_recording) << "an error alone does not stop";
  emit worker->finished();  // the worker stops itself after its error
  EXPECT_FALSE(window->is_recording);
  window->on_recording_thread_finished();  // a late second report
  ASSERT_TRUE(testsupport::wait_until([&] { return boxes.size() >= 2; }, 30000));
  // Two boxes are expected, the error and one result. The wait above ends at the second, so this
  // one leaves room for an unwanted third.
  QTest::qWait(800);
  EXPECT_EQ(boxes_of("information").size(), 1u);
  EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(RecordingControlTest, FailedLaunchIsReportedAndRolledBack) {
  // Here creating the worker itself throws, after the countdown. The exception has to be caught
  // inside the program, since Qt does not support exceptions passing through its event loop; its
  // text becomes the end of the message.
  window->control.workers.video = [](const RecordingParameters&) -> std::unique_ptr<RecordingThread> {
    throw std::runtime_error("boom");
  };
  QTest::mouseClick(window->rec.start_btn, Qt::LeftButton);
  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 5000));
  EXPECT_EQ(boxes[0].kind, "critical");
  EXPECT_EQ(boxes[0].text, "无法开始录制：\n\nboom");
  // Everything the start had changed is back: a running recording has the start button disabled
  // and a mini window, and neither may remain.
  EXPECT_FALSE(window->is_recording);
  EXPECT_TRUE(window->rec.start_btn->isVisible());
  EXPECT_TRUE(window->rec.start_btn->isEnabled());
  EXPECT_FALSE(window->rec.stop_btn->isVisible());
  EXPECT_FALSE(window->timer);
  EXPECT_FALSE(window->mini_window);
}

// From its countdown on, a sound-only recording's page shows what is
// recorded, the time and the stop button, as a video's does; it has no pause.
TEST_F(RecordingControlTest, SoundOnlyRecordingShowsItsStateAndHasNoPause) {
  const QRect screen = screen_geometry();
  set_mode(MODE_AUDIO_ONLY);
  // Index 2 is microphone and system sound together, as the label checked below says.
  window->rec.audio_combo->setCurrentIndex(2);
  QTest::mouseClick(window->rec.start_btn, Qt::LeftButton);
  ASSERT_TRUE(window->control.countdown_overlay);
  EXPECT_EQ(window->control.countdown_overlay->pos(),
            QPoint(screen.x() + screen.width() / 2 - 100, screen.y() + screen.height() / 2 - 100));
  // Used during the countdown and again while recording. `isVisible()` stays true for the children
  // of a minimised window, so the same checks hold in both states.
  const auto expect_recording_look = [&] {
    EXPECT_FALSE(window->rec.start_btn->isVisible());
    EXPECT_TRUE(window->rec.stop_btn->isVisible());
    EXPECT_FALSE(window->rec.pause_btn->isVisible());
    EXPECT_TRUE(window->rec.timer_label->isVisible());
    EXPECT_EQ(window->rec.recording_area_label->text(), "录音: 麦克风+系统");
  };
  expect_recording_look();
  EXPECT_EQ(window->rec.timer_label->text(), "00:00:00");
  ASSERT_TRUE(wait_recording());
  EXPECT_TRUE(window->output_file.endsWith(".wav"));
  EXPECT_TRUE(QFileInfo(window->output_file).fileName().startsWith("录音_"));
  expect_recording_look();
  ASSERT_TRUE(window->mini_window);
  // For a video this click swaps the pause button for the play button. Here it must change
  // nothing, so the buttons stay as they were.
  QTest::mouseClick(window->mini_window->pause_btn, Qt::LeftButton);
  EXPECT_TRUE(window->mini_window->pause_btn->isVisible());
  EXPECT_FALSE(window->mini_window->play_btn->isVisible());
  window->stop_recording();
  EXPECT_FALSE(window->is_recording);
}

}  // namespace
