#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>

#include "pages/countdown_overlay.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "recording/capture_geometry.h"
#include "recording/recording_test_support.h"
#include "recording_control_fixture.h"
#include "support/private_sound_server.h"
#include "support/user_input.h"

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

// The seconds an elapsed-time label shows ("hh:mm:ss").
int shown_seconds(const QLabel* label) {
  const QStringList parts = label->text().split(':');
  if (parts.size() != 3) return -1;
  return parts[0].toInt() * 3600 + parts[1].toInt() * 60 + parts[2].toInt();
}

// Ten pauses at odd moments, made and ended with the mini window's buttons:
// both labels show the time recorded so far, in whole seconds, at every pause
// and at the stop, and then the video lasts what they showed.
TEST_F(OnScreen, TheTimeShownKeepsTheRecordingsTimeOverTenPauses) {
  std::atomic<double> first_frame_at{std::numeric_limits<double>::quiet_NaN()};
  window->control.workers.video = [&, make = window->control.workers.video](const RecordingParameters& p) {
    auto t = make(p);
    QObject::connect(t.get(), &RecordingThread::first_frame_recorded, t.get(), [&](double at) { first_frame_at = at; },
                     Qt::DirectConnection);
    return t;
  };
  const auto now = [] { return platform::monotonic_seconds(); };
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_TRUE(userinput::click(window->rec.start_btn));
  ASSERT_TRUE(testsupport::wait_until([&] { return !std::isnan(first_frame_at.load()); }, 20000));
  MiniModeWindow* mini = window->mini_window;
  ASSERT_NE(mini, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mini));

  // Seconds recorded before each pause, and the pause's length; 40 s in all.
  const std::pair<double, double> pauses[] = {{2.6, 1.2},  {3.7, 0.8},  {1.45, 1.5}, {2.85, 0.9}, {3.3, 1.3},
                                              {1.9, 0.7},  {2.55, 1.1}, {3.95, 1.4}, {1.65, 0.9}, {2.75, 1.0}};
  double recorded = 0.0;  // as the user made it: the time between the buttons taking effect
  double running_since = first_frame_at.load();
  const auto expect_shown = [&](const char* when) {
    const int shown = shown_seconds(mini->timer_label);
    std::printf("[measure] %s: shown %d s, recorded %.3f s\n", when, shown, recorded);
    // The labels count whole seconds, as a clock does: up to a second behind
    // the time recorded, never ahead. `recorded` is this test's reading of
    // when the buttons took effect, each seen a poll of the event loop late;
    // over the presses it drifts from the program's own time by up to 25 ms
    // (measured with a load on every core). A pause that falls on a whole
    // second is read on either side of it.
    const double read_error = 0.1;
    EXPECT_LE(shown, recorded + read_error) << when;
    EXPECT_GT(shown, recorded - 1.0 - read_error) << when;
    EXPECT_EQ(window->rec.timer_label->text(), mini->timer_label->text()) << when;
    return shown;
  };
  for (const auto& [run, pause] : pauses) {
    ASSERT_TRUE(testsupport::wait_until([&] { return now() - running_since >= run; }, 20000));
    ASSERT_TRUE(userinput::click(mini->pause_btn));
    ASSERT_TRUE(testsupport::wait_until([&] { return mini->play_btn->isVisible(); }, 5000));
    const double paused_at = now();
    recorded += paused_at - running_since;
    expect_shown("paused");
    ASSERT_TRUE(testsupport::wait_until([&] { return now() - paused_at >= pause; }, 20000));
    ASSERT_TRUE(userinput::click(mini->play_btn));
    ASSERT_TRUE(testsupport::wait_until([&] { return mini->pause_btn->isVisible(); }, 5000));
    running_since = now();
  }
  ASSERT_TRUE(testsupport::wait_until([&] { return now() - running_since >= 3.4; }, 20000));
  recorded += now() - running_since;
  const int shown = expect_shown("stop");
  ASSERT_TRUE(userinput::click(mini->stop_btn));

  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 20000));
  EXPECT_EQ(boxes[0].kind, "information") << boxes[0].text.toStdString();
  const auto info = probe_media(window->output_file);
  ASSERT_TRUE(info);
  std::printf("[measure] stop: shown %d s, recorded %.2f s, video %.2f s\n", shown, recorded, info->video_duration);
  EXPECT_NEAR(shown, info->video_duration, 1.0);
  EXPECT_NEAR(recorded, info->video_duration, 0.5) << "the video lasts the time recorded";
}

// Mean difference of two BGR pictures of `width` columns inside `area`, the
// pixels inside `skip` left out.
double mean_difference(const QByteArray& a, const QByteArray& b, int width, const QRect& area, const QRect& skip) {
  double sum = 0;
  long n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (skip.contains(x, y)) continue;
      const qsizetype i = (qsizetype(y) * width + x) * 3;
      for (int c = 0; c < 3; ++c) sum += std::abs(int(quint8(a[i + c])) - int(quint8(b[i + c])));
      n += 3;
    }
  }
  return n ? sum / double(n) : 0.0;
}

// The compositing manager of this test's display, held still (SIGSTOP) from
// hold() for `ms` milliseconds, as a busy machine holds it: the screen keeps
// showing what it last painted. Let go at the latest when this object goes.
class StalledCompositor {
 public:
  StalledCompositor() {
    const QByteArray display = "DISPLAY=" + qgetenv("DISPLAY");
    const platform::RunResult r = platform::run_captured("pgrep", {"-x", "xcompmgr"}, 5);
    for (const QString& pid : QString::fromStdString(r.out).split('\n', Qt::SkipEmptyParts)) {
      QFile environ("/proc/" + pid + "/environ");
      if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(display)) pid_ = pid.toInt();
    }
  }
  ~StalledCompositor() { let_go(); }
  StalledCompositor(const StalledCompositor&) = delete;
  StalledCompositor& operator=(const StalledCompositor&) = delete;

  bool found() const { return pid_ > 0; }
  void hold(int ms) {
    if (!found() || ::kill(pid_, SIGSTOP) != 0) return;
    held_ = true;
    QTimer::singleShot(ms, [this] { let_go(); });
  }
  void let_go() {
    if (held_) ::kill(pid_, SIGCONT);
    held_ = false;
  }

 private:
  int pid_ = 0;
  bool held_ = false;
};

// The lesson's first frame is the screen as the recording shows it: neither
// the countdown, which closes as the recording starts, nor the main window,
// which is minimised then, may be in it (nothing else on the screen changes,
// so the first frame must look like a later one where they stood). Also when
// the compositing manager paints the screen anew only 300 ms after the
// countdown's end (a start among other busy programs): the recording then
// begins once it has.
TEST_F(OnScreen, TheFirstFrameHoldsNeitherTheCountdownNorTheMainWindow) {
  StalledCompositor compositor;
  ASSERT_TRUE(compositor.found()) << "the test session runs xcompmgr on this display";
  struct Start {
    int sound;  // 仅麦克风, 麦克风+系统, 仅系统声音
    int compositor_stalls_ms;
  };
  // Six starts: before it was mended, two in six of them showed one or both.
  // With the stalled compositor the countdown stood in the first frame every
  // time while a place that did not change was taken as clear after 100 ms.
  for (const Start start : {Start{0, 0}, Start{2, 0}, Start{0, 0}, Start{2, 0}, Start{1, 0}, Start{1, 0},
                            Start{0, 300}, Start{2, 300}}) {
    const int sound = start.sound;
    SCOPED_TRACE(testing::Message() << "sound " << sound << ", compositor stalls " << start.compositor_stalls_ms << " ms");
    window->showNormal();
    window->raise();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(testsupport::wait_until([&] { return !window->isMinimized(); }, 10000));
    boxes.clear();
    window->rec.audio_combo->setCurrentIndex(sound);
    const QRect main_window = window->frameGeometry();
    QTest::mouseClick(window->rec.start_btn, Qt::LeftButton);
    ASSERT_TRUE(window->control.countdown_overlay);
    const QRect countdown = window->control.countdown_overlay->geometry();
    if (start.compositor_stalls_ms > 0) {
      QObject::connect(window->control.countdown_overlay.get(), &CountdownOverlay::countdown_finished, window.get(),
                       [&compositor, ms = start.compositor_stalls_ms] { compositor.hold(ms); });
    }
    ASSERT_TRUE(wait_recording(15000));
    MiniModeWindow* mini = window->mini_window;
    ASSERT_NE(mini, nullptr);
    ASSERT_TRUE(testsupport::wait_until([&] { return mini->timer_label->text() == "00:00:02"; }, 15000));
    const QRect mini_rect = mini->frameGeometry();
    QTest::mouseClick(mini->stop_btn, Qt::LeftButton);
    ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 15000));
    ASSERT_EQ(boxes[0].kind, "information") << boxes[0].text.toStdString();

    const auto info = probe_media(window->output_file);
    ASSERT_TRUE(info);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const CaptureRect g = grab_region(CaptureRect{screen.x(), screen.y(), screen.width(), screen.height()});
    const QRect picture(0, 0, info->width, info->height);
    const auto in_picture = [&](const QRect& r) { return r.translated(-g.x, -g.y).intersected(picture); };
    const QByteArray first = decode_frame_bgr(window->output_file, 0.0, info->width, info->height);
    const QByteArray later = decode_frame_bgr(window->output_file, 1.5, info->width, info->height);
    ASSERT_EQ(first.size(), qsizetype(info->width) * info->height * 3);
    ASSERT_EQ(later.size(), first.size());
    const double at_countdown = mean_difference(first, later, info->width, in_picture(countdown), in_picture(mini_rect));
    const double at_window = mean_difference(first, later, info->width, in_picture(main_window), in_picture(mini_rect));
    std::printf("[measure] first frame against a later one: %.2f where the countdown stood, %.2f where the main "
                "window stood\n", at_countdown, at_window);
    EXPECT_LT(at_countdown, 2.0) << "the countdown is in the first frame";
    EXPECT_LT(at_window, 2.0) << "the main window is in the first frame";
  }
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
  const int shown = shown_seconds(mini->timer_label);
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
  const auto info = probe_media(window->output_file);
  ASSERT_TRUE(info);
  EXPECT_NEAR(shown, info->duration, 1.0) << "the time shown at the stop is the file's";
}

// The titles of the message boxes on the screen, in order.
QStringList boxes_on_screen() {
  QStringList titles;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMessageBox*>(w) && w->isVisible()) titles << w->windowTitle();
  titles.sort();
  return titles;
}

// Brings `w` back from the task bar as a task bar does, and waits until it
// stands where the toolkit has it.
bool restore_from_task_bar(QWidget* w) {
  const std::string id = std::to_string(static_cast<long long>(w->winId()));
  if (!userinput::tool("xdotool", {"windowactivate", id}).ok()) return false;
  return testsupport::wait_until([&] { return !w->isMinimized() && w->isActiveWindow(); }, 5000) &&
         userinput::wait_placed(w, 5000);
}

// A sound-only recording of the microphone on a sound server that has none:
// the recording cannot start, and one box says so and why, the real boxes
// on the screen as the user meets them. A second failed start leaves one
// too: nothing of the first is left lying over the screen.
TEST_F(OnScreen, AFailedSoundOnlyStartLeavesOneBoxThatSaysWhy) {
  PrivateSoundServer no_microphone({"module-null-sink sink_name=speakers"});
  ASSERT_TRUE(no_microphone.up()) << no_microphone.error();
  const MessageBoxes real = MessageBoxes::real();
  window->message_boxes.warning = real.warning;
  window->message_boxes.open_critical = real.open_critical;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  set_mode(MODE_AUDIO_ONLY);
  window->rec.audio_combo->setCurrentIndex(0);  // 仅麦克风
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    // A recording leaves the main window in the task bar.
    if (start > 1) {
      ASSERT_TRUE(restore_from_task_bar(window.get()));
    }
    ASSERT_TRUE(userinput::click(window->rec.start_btn));
    // The result waits for the user in its own event loop: it is looked at
    // and answered from there.
    QStringList shown;
    QString text;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!shown.isEmpty() || !box || !box->windowHandle() || !box->windowHandle()->isExposed()) return;
      shown = boxes_on_screen();
      text = box->text();
      userinput::click(box->button(QMessageBox::Ok));
    });
    look.start(50);
    ASSERT_TRUE(testsupport::wait_until([&] { return !shown.isEmpty() && !QApplication::activeModalWidget(); }, 20000))
        << "no result";
    EXPECT_EQ(shown, QStringList{"录制失败"}) << "the boxes with the result";
    EXPECT_TRUE(text.startsWith("无法开始录制：\n\n没有可以录音的麦克风。")) << text.toStdString();
    EXPECT_TRUE(testsupport::wait_until([&] { return boxes_on_screen().isEmpty(); }, 3000))
        << boxes_on_screen().join(", ").toStdString();
    EXPECT_TRUE(window->rec.start_btn->isEnabled());
  }
}

// Every message box the program shows on the screen, as the user meets them:
// what it said, when it came, and whether it is still open.
class BoxesOnScreen : public QObject {
 public:
  struct Seen {
    QString title, text;
    double at = 0.0;
    QPointer<QMessageBox> box;
  };
  BoxesOnScreen() { qApp->installEventFilter(this); }
  ~BoxesOnScreen() override { qApp->removeEventFilter(this); }
  std::vector<Seen> seen;
  int open() const {
    int n = 0;
    for (const Seen& s : seen) n += s.box && s.box->isVisible() ? 1 : 0;
    return n;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* box = qobject_cast<QMessageBox*>(watched))
        seen.push_back({box->windowTitle(), box->text(), platform::monotonic_seconds(), box});
    }
    return false;
  }
};

// What a sound server the test stands up has, or whether it runs at all.
enum class Server { Stopped, NoMicrophone, NoOutput };

struct FailedStartCase {
  const char* name;
  const char* mode;
  int sound;  // 仅麦克风, 仅系统声音, 麦克风+系统
  Server server;
  const char* cause;  // what the box names
};

void PrintTo(const FailedStartCase& c, std::ostream* os) { *os << c.name; }

class AFailedStart : public OnScreen, public ::testing::WithParamInterface<FailedStartCase> {};

// A start whose sound cannot begin, on a sound server that has stopped, that
// has lost its microphone or that has no output, through the windows as the
// teacher makes it: one box, and only one, over the seconds after it came;
// it stays until answered and says the cause in the teacher's words (a
// missing microphone only when the server runs and has none), and nothing of
// the sound system's own words. A sound-only recording does not begin; a
// video goes on as a picture.
TEST_P(AFailedStart, OpensOneBoxThatSaysTheCause) {
  const FailedStartCase& c = GetParam();
  PrivateSoundServer server({"module-null-sink sink_name=speakers", "module-sine-source source_name=testmic"});
  ASSERT_TRUE(server.up()) << server.error();
  ASSERT_TRUE(server.pactl({"set-default-sink", "speakers"}).ok());
  ASSERT_TRUE(server.pactl({"set-default-source", "testmic"}).ok());
  switch (c.server) {
    case Server::Stopped:
      server.kill();
      ASSERT_TRUE(testsupport::wait_until([&] { return !server.pactl({"info"}).ok(); }, 10000));
      break;
    case Server::NoMicrophone:
      ASSERT_TRUE(server.pactl({"unload-module", "module-sine-source"}).ok());
      break;
    case Server::NoOutput:
      ASSERT_TRUE(server.pactl({"unload-module", "module-null-sink"}).ok());
      break;
  }
  window->message_boxes = MessageBoxes::real();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  set_mode(c.mode);
  window->rec.audio_combo->setCurrentIndex(c.sound);
  const bool video = std::string(c.mode) != MODE_AUDIO_ONLY;

  BoxesOnScreen shown;
  // Boxes are counted from the start until three seconds after the first;
  // then each open one is answered (a modal one from its own event loop).
  constexpr double kWatch = 3.0;
  int open_at_end = -1;
  std::size_t seen_at_end = 0;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (open_at_end >= 0 || shown.seen.empty() || platform::monotonic_seconds() - shown.seen[0].at < kWatch) return;
    open_at_end = shown.open();
    seen_at_end = shown.seen.size();
    for (const auto& s : shown.seen)
      if (s.box && s.box->isVisible()) userinput::click(s.box->button(QMessageBox::Ok));
  });
  look.start(50);
  ASSERT_TRUE(userinput::click(window->rec.start_btn));
  ASSERT_TRUE(testsupport::wait_until([&] { return open_at_end >= 0 && shown.open() == 0; }, 30000)) << "no box";
  look.stop();

  QStringList all;
  for (const auto& s : shown.seen) all << s.title + ": " + s.text;
  const std::string told = all.join("\n---\n").toStdString();
  EXPECT_EQ(seen_at_end, 1u) << told;
  EXPECT_EQ(open_at_end, 1) << "the box was closed before it was answered\n" << told;
  const QString title = shown.seen[0].title, text = shown.seen[0].text;
  EXPECT_EQ(title, video ? "录制提示" : "录制失败") << told;
  EXPECT_TRUE(text.startsWith(video ? "声音无法开始录制，录制继续，只录画面：\n\n" : "无法开始录制：\n\n")) << told;
  EXPECT_TRUE(text.contains(c.cause)) << told;
  if (c.server != Server::NoMicrophone) {
    EXPECT_FALSE(text.contains("麦克风")) << told;
  }
  for (const char* foreign : {"WASAPI", "pa_", "failed", "Error", "Connection", "已自动停止"})
    EXPECT_FALSE(text.contains(foreign)) << foreign << "\n" << told;

  if (video) {
    // The picture goes on; its result says what the video lacks.
    ASSERT_TRUE(window->is_recording);
    ASSERT_TRUE(window->mini_window);
    QTimer answer;
    QString result;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!result.isEmpty() || !box || !box->windowHandle() || !box->windowHandle()->isExposed()) return;
      result = box->text();
      userinput::click(box->button(QMessageBox::Ok));
    });
    answer.start(50);
    ASSERT_TRUE(userinput::click(window->mini_window->stop_btn));
    ASSERT_TRUE(testsupport::wait_until([&] { return !result.isEmpty() && !QApplication::activeModalWidget(); }, 30000));
    EXPECT_TRUE(result.startsWith("录制完成！")) << result.toStdString();
    EXPECT_TRUE(result.contains(QString("视频没有声音：") + c.cause)) << result.toStdString();
  } else {
    EXPECT_FALSE(window->is_recording);
    EXPECT_FALSE(QFileInfo::exists(window->output_file)) << "a file for a recording that never began";
  }
  EXPECT_TRUE(window->rec.start_btn->isVisible());
  EXPECT_TRUE(window->rec.start_btn->isEnabled());
}

const char* const kNoServer = "声音服务（PulseAudio 或 PipeWire）没有运行";
const char* const kNoMicrophone = "没有可以录音的麦克风";
const FailedStartCase kFailedStarts[] = {
    {"SoundOnlyMicrophoneNoServer", MODE_AUDIO_ONLY, 0, Server::Stopped, kNoServer},
    {"SoundOnlySystemSoundNoServer", MODE_AUDIO_ONLY, 1, Server::Stopped, kNoServer},
    {"SoundOnlyBothNoServer", MODE_AUDIO_ONLY, 2, Server::Stopped, kNoServer},
    {"SoundOnlyMicrophoneNoMicrophone", MODE_AUDIO_ONLY, 0, Server::NoMicrophone, kNoMicrophone},
    {"SoundOnlyBothNoMicrophone", MODE_AUDIO_ONLY, 2, Server::NoMicrophone, kNoMicrophone},
    {"SoundOnlySystemSoundNoOutput", MODE_AUDIO_ONLY, 1, Server::NoOutput, "没有播放声音的输出设备"},
    {"VideoMicrophoneNoServer", MODE_FULL_SCREEN, 0, Server::Stopped, kNoServer},
    {"VideoSystemSoundNoServer", MODE_FULL_SCREEN, 1, Server::Stopped, kNoServer},
    {"VideoBothNoServer", MODE_FULL_SCREEN, 2, Server::Stopped, kNoServer},
    {"VideoMicrophoneNoMicrophone", MODE_FULL_SCREEN, 0, Server::NoMicrophone, kNoMicrophone},
    {"VideoBothNoMicrophone", MODE_FULL_SCREEN, 2, Server::NoMicrophone, kNoMicrophone},
    {"VideoSystemSoundNoOutput", MODE_FULL_SCREEN, 1, Server::NoOutput, "没有播放声音的输出设备"},
};
INSTANTIATE_TEST_SUITE_P(Cases, AFailedStart, ::testing::ValuesIn(kFailedStarts),
                         [](const auto& p) { return std::string(p.param.name); });

// The pause pressed in the mini window the moment it appears, before the
// picture has begun, holds the recording until the play button; the result
// says the file is made, and the video lasts the time between play and stop.
TEST_F(OnScreen, APauseJustAfterTheCountdownHoldsTheRecordingUntilPlay) {
  const auto now = [] { return platform::monotonic_seconds(); };
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_TRUE(userinput::click(window->rec.start_btn));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->mini_window && window->mini_window->isVisible(); }, 20000));
  MiniModeWindow* mini = window->mini_window;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mini));
  ASSERT_TRUE(userinput::click(mini->pause_btn));
  ASSERT_TRUE(testsupport::wait_until([&] { return mini->play_btn->isVisible(); }, 5000));
  EXPECT_EQ(window->rec.pause_btn->text(), "  继续");
  const double paused_at = now();
  // Two seconds paused: the time shown stands still.
  ASSERT_TRUE(testsupport::wait_until([&] { return now() - paused_at >= 2.0; }, 5000));
  EXPECT_EQ(mini->timer_label->text(), "00:00:00");
  ASSERT_TRUE(userinput::click(mini->play_btn));
  ASSERT_TRUE(testsupport::wait_until([&] { return mini->pause_btn->isVisible(); }, 5000));
  const double played_at = now();
  ASSERT_TRUE(testsupport::wait_until([&] { return mini->timer_label->text() == "00:00:02"; }, 15000));
  const double stop_at = now();
  ASSERT_TRUE(userinput::click(mini->stop_btn));
  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 20000));
  EXPECT_EQ(boxes[0].kind, "information");
  EXPECT_TRUE(boxes[0].text.startsWith("录制完成！\n文件: " + QFileInfo(window->output_file).fileName()))
      << boxes[0].text.toStdString();
  const auto info = probe_media(window->output_file);
  ASSERT_TRUE(info);
  std::printf("[measure] paused before the picture: video %.2f s for %.2f s from play to stop\n",
              info->video_duration, stop_at - played_at);
  EXPECT_NEAR(info->video_duration, stop_at - played_at, 0.5) << "nothing of the pause is in the video";
}

}  // namespace
