// Stopping a recording as a user does, with the keys on the test session's
// display: a stop right after the countdown never leaves an empty file
// called a success, and while the worker finishes the file the window stays
// alive, says that it is saving and starts nothing. Without a sound server
// the picture still begins with the mini window, and the warning that says
// so holds up neither the mini window's stop nor the stop key.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"

#include "pages/recording_control_fixture.h"
#include "recording/recording_test_support.h"
#include "support/leftovers.h"
#include "support/printed_log.h"
#include "support/private_sound_server.h"
#include "support/scoped_env.h"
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
    return window->control.counting_down();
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

// ---- Keys as the recording starts.

// Whether a window of the program was active at every change of the active
// window, from the object's making until `until` holds.
class ActiveAllAlong : public QObject {
 public:
  explicit ActiveAllAlong(std::function<bool()> until) : until_(std::move(until)) { qApp->installEventFilter(this); }
  ~ActiveAllAlong() override { qApp->removeEventFilter(this); }
  // When no window was (seconds on the clock).
  std::vector<double> lapses;
  void check() {
    if (!done_ && !QApplication::activeWindow()) lapses.push_back(platform::monotonic_seconds());
    done_ = done_ || until_();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate ||
        event->type() == QEvent::ApplicationStateChange)
      check();
    return false;
  }

 private:
  std::function<bool()> until_;
  bool done_ = false;
};

struct KeyAtStartCase {
  const char* name;
  const char* key;  // pressed the moment the countdown has ended
};

void PrintTo(const KeyAtStartCase& c, std::ostream* os) { *os << c.name; }

class KeyAsTheRecordingStarts : public StopOnScreen, public ::testing::WithParamInterface<KeyAtStartCase> {};

// The start/pause key and the stop key pressed the moment the countdown has
// ended act on the recording that starts: the main window, where the teacher
// pressed the start key, stays the active window until the mini window is
// (a key pressed while no window of the program is active would be lost,
// however short that moment, and a busy window manager makes it long).
TEST_P(KeyAsTheRecordingStarts, ActsOnTheRecordingThatStarts) {
  const KeyAtStartCase& c = GetParam();
  set_mode(MODE_FULL_SCREEN);
  ASSERT_TRUE(press_start());
  ASSERT_TRUE(testsupport::wait_until([&] { return counting_down(); }, 3000));
  ActiveAllAlong active([&] {
    return !window->is_recording || (window->mini_window && window->mini_window->isActiveWindow());
  });
  bool pressed = false;
  QObject context;
  QObject::connect(window->control.countdown_overlay.get(), &CountdownOverlay::countdown_finished, &context, [&] {
    // After the recording control's own handler: the recording is starting.
    active.check();
    pressed = userinput::keys({c.key});
  });
  ASSERT_TRUE(testsupport::wait_until([&] { return pressed; }, 10000)) << "no key pressed";
  const bool pause = std::string(c.key) == "F9";
  const auto acted = [&] {
    return pause ? window->mini_window && window->mini_window->play_btn->isVisible() : !window->is_recording;
  };
  EXPECT_TRUE(testsupport::wait_until(acted, 5000)) << "the key was lost";
  EXPECT_TRUE(active.lapses.empty()) << "no window of the program was active " << active.lapses.size() << " times";

  if (pause) {
    // Paused before (or just after) its first frame: the stop leaves no
    // video, or a very short one.
    ASSERT_TRUE(testsupport::wait_until([&] { return window->isMinimized(); }, 10000));
    ASSERT_TRUE(userinput::keys({"F10"}));
  }
  ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording && !window->recording_thread; }, 20000))
      << "the stop was lost";
  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 10000));
  if (recordings().isEmpty()) {
    EXPECT_EQ(boxes.back().title, "录制失败") << boxes.back().text.toStdString();
    EXPECT_TRUE(boxes.back().text.contains("没有录到画面")) << boxes.back().text.toStdString();
  } else {
    const auto info = probe_media(window->output_file);
    ASSERT_TRUE(info);
    EXPECT_LT(info->video_duration, 0.5) << "the recording ran on";
  }
}

const KeyAtStartCase kKeysAtStart[] = {{"Pause", "F9"}, {"Stop", "F10"}};
INSTANTIATE_TEST_SUITE_P(Cases, KeyAsTheRecordingStarts, ::testing::ValuesIn(kKeysAtStart),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Without a sound server.

// Notes when the mini window is shown.
class MiniWindowShown : public QObject {
 public:
  MiniWindowShown() { qApp->installEventFilter(this); }
  ~MiniWindowShown() override { qApp->removeEventFilter(this); }
  std::optional<double> at;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && !at && qobject_cast<MiniModeWindow*>(watched)) {
      at = platform::monotonic_seconds();
    }
    return false;
  }
};

enum class StopBy { MiniWindowButton, StopKey };

struct NoServerCase {
  const char* name;
  int sound;  // the index of the sound choice: the microphone, the system sound, both
  // The server answers when the countdown starts and is gone before its end.
  bool gone_during_countdown;
  StopBy stop;
  const char* warning;  // how the warning begins
};

void PrintTo(const NoServerCase& c, std::ostream* os) { *os << c.name; }

class StopWithoutSoundServer : public StopOnScreen, public ::testing::WithParamInterface<NoServerCase> {
 protected:
  void SetUp() override {
    StopOnScreen::SetUp();
    if (IsSkipped()) return;
    window->rec.audio_combo->setCurrentIndex(GetParam().sound);
    // The recording's warnings as the user meets them: real boxes.
    window->message_boxes.open_warning = [this, real = MessageBoxes::real().open_warning](
                                             QWidget* parent, const QString& title, const QString& text) {
      boxes.push_back({"warning", title, text});
      QWidget* box = real(parent, title, text);
      if (title == "录制提示") warning_box = box;
      return box;
    };
  }
  QPointer<QWidget> warning_box;
};

TEST_P(StopWithoutSoundServer, ThePictureBeginsWithTheMiniWindowAndTheStopEndsItWhileTheWarningIsOpen) {
  const NoServerCase& c = GetParam();
  QTemporaryDir nowhere;
  ASSERT_TRUE(nowhere.isValid());
  std::unique_ptr<ScopedEnv> no_server;
  std::unique_ptr<PrivateSoundServer> server;
  if (c.gone_during_countdown) {
    server = std::make_unique<PrivateSoundServer>(
        std::vector<std::string>{"module-null-sink sink_name=speakers", "module-sine-source source_name=testmic"});
    ASSERT_TRUE(server->up()) << server->error();
  } else {
    no_server = std::make_unique<ScopedEnv>("PULSE_SERVER", ("unix:" + nowhere.filePath("native")).toUtf8());
  }
  MiniWindowShown mini_shown;
  ASSERT_TRUE(press_start());
  ASSERT_TRUE(testsupport::wait_until([&] { return window->control.countdown_overlay != nullptr; }, 5000));
  if (server) {
    // The devices are being woken on the server; then it ends.
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return !server->pactl({"list", "short", "source-outputs"}).out.empty(); }, 3000));
    ASSERT_TRUE(window->control.countdown_overlay->counting());
    server->kill();
  }

  // The warning, while the recording runs.
  ASSERT_TRUE(testsupport::wait_until([&] { return warning_box && warning_box->isVisible(); }, 15000))
      << "no warning box";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(warning_box));
  ASSERT_TRUE(mini_shown.at);
  const double warned_after = platform::monotonic_seconds() - *mini_shown.at;
  EXPECT_TRUE(boxes.back().text.startsWith(c.warning)) << boxes.back().text.toStdString();
  ASSERT_TRUE(window->is_recording);
  ASSERT_TRUE(window->mini_window);
  // Three seconds recorded, as the mini window shows them.
  ASSERT_TRUE(testsupport::wait_until([&] { return window->elapsed_seconds >= 3; }, 15000));
  ASSERT_TRUE(warning_box && warning_box->isVisible());

  // The stop, with the warning open.
  double stop_at = 0.0;
  if (c.stop == StopBy::MiniWindowButton) {
    stop_at = platform::monotonic_seconds();
    ASSERT_TRUE(userinput::click(window->mini_window->stop_btn));
  } else {
    // Pressed on the warning, as a user who has just read it.
    ASSERT_TRUE(userinput::click_at(warning_box->mapToGlobal(QPoint(8, 8))));
    ASSERT_TRUE(testsupport::wait_until([&] { return warning_box && warning_box->isActiveWindow(); }, 3000));
    stop_at = platform::monotonic_seconds();
    ASSERT_TRUE(userinput::keys({"F10"}));
  }
  const bool stopped = testsupport::wait_until([&] { return !window->is_recording && !window->recording_thread; }, 5000);
  const double stop_took = platform::monotonic_seconds() - stop_at;
  ASSERT_TRUE(stopped) << "the recording still runs " << stop_took << " s after the stop";
  ASSERT_TRUE(testsupport::wait_until([&] { return boxes.back().title == "提示"; }, 5000))
      << boxes.back().title.toStdString();
  // The result says what the file lacks; the warning about the running
  // recording is gone with it.
  EXPECT_TRUE(boxes.back().text.startsWith("录制完成！\n文件: " + QFileInfo(window->output_file).fileName()))
      << boxes.back().text.toStdString();
  EXPECT_TRUE(boxes.back().text.contains("视频没有声音")) << boxes.back().text.toStdString();
  EXPECT_TRUE(testsupport::wait_until([&] { return !warning_box; }, 3000)) << "the warning is still open";

  // The picture lasts from the mini window to the stop.
  const auto info = probe_media(window->output_file);
  ASSERT_TRUE(info) << "the file does not play";
  EXPECT_TRUE(info->audio_codec.isEmpty()) << info->audio_codec.toStdString();
  const double shown_for = stop_at - *mini_shown.at;
  std::printf("%s: warning %.2f s after the mini window; stop took %.2f s; video %.2f s for %.2f s from the mini "
              "window to the stop\n",
              c.name, warned_after, stop_took, info->video_duration, shown_for);
  EXPECT_NEAR(info->video_duration, shown_for, 0.5);
}

const char* const kNoSound = "声音无法开始录制，录制继续，只录画面：\n\n声音服务（PulseAudio 或 PipeWire）没有运行。";
const NoServerCase kNoServerCases[] = {
    {"SystemSoundStoppedInTheMiniWindow", 1, false, StopBy::MiniWindowButton, kNoSound},
    {"BothStoppedWithTheKey", 2, false, StopBy::StopKey, kNoSound},
    {"MicrophoneStoppedWithTheKey", 0, false, StopBy::StopKey, kNoSound},
    {"SystemSoundServerGoneDuringTheCountdown", 1, true, StopBy::MiniWindowButton, kNoSound},
};
INSTANTIATE_TEST_SUITE_P(Cases, StopWithoutSoundServer, ::testing::ValuesIn(kNoServerCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
