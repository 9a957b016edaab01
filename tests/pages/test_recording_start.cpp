// The start of a recording as a teacher meets it. The sound devices are
// awake and the picture ready when the countdown ends, so the file begins
// with the countdown's end and already holds the sound there, even from
// devices that take two seconds to wake. And a stop at any moment of the
// start (during the countdown, a quit then, during the worker's set-up,
// before the first frame, just after it) leaves no thread, child process or
// temporary file behind, kills nothing by force, and says what is true.

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "recording/recording_test_support.h"
#include "recording_control_fixture.h"
#include "support/fake_screen.h"
#include "support/leftovers.h"
#include "support/printed_log.h"
#include "support/slow_waking_device.h"

namespace {

// Notes when the countdown runs out, at the tick of its timer that ends it
// (before anything that tick sets off), and when its window leaves the
// screen: on this platform, which has no display server or compositor in
// between, the moment the toolkit hides it. A countdown deleted while shown
// still gets events from its window's destructor (its children removed, its
// hiding), after the countdown's own members are gone: only its timer's
// ticks, which end before that, read the countdown; the window's events are
// told by its address alone.
class CountdownEnd : public QObject {
 public:
  explicit CountdownEnd(CountdownOverlay* overlay) : overlay_(overlay), window_(overlay), timer_(overlay->timer) {
    timer_->installEventFilter(this);
    overlay->installEventFilter(this);
  }
  std::optional<double> at;
  std::optional<double> window_gone_at;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == timer_ && event->type() == QEvent::Timer && overlay_->current_number == 1 && !at) {
      at = platform::monotonic_seconds();
    }
    if (watched == window_ && event->type() == QEvent::Hide && at && !window_gone_at) {
      window_gone_at = platform::monotonic_seconds();
    }
    return false;
  }

 private:
  CountdownOverlay* const overlay_;
  const QObject* const window_;
  QTimer* const timer_;
};

// A main window whose sound devices are two slow-waking devices (a
// microphone and the system sound's loopback), behind every stream that the
// recording control, its wake-up and its workers open.
class RecordingStart : public RecordingControlTest {
 protected:
  void SetUp() override {
    RecordingControlTest::SetUp();
    ASSERT_TRUE(QDir(window->video_dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
    adjust_worker = [this](RecordingThread& t) {
      t._mic.query_audio_devices = device_list;
      t.open_audio_input = [this, &t](const platform::AudioInputParams& p, platform::AudioInputTimedCallback cb) {
        timeline.publish(t.timeline);
        return microphone->microphone_stream(p, std::move(cb));
      };
      t.make_loopback = [this, &t] {
        timeline.publish(t.timeline);
        return loopback_recorder();
      };
      QObject::connect(&t, &RecordingThread::first_frame_recorded, &t, [this](double at) { first_frame_at = at; },
                       Qt::DirectConnection);
      if (also_on_worker) also_on_worker(t);
    };
    window->control.workers.audio = [this](const QString& source, int mic, int sys, const QString& out) {
      auto t = std::make_unique<AudioRecordingThread>(source, mic, sys, out);
      t->query_audio_devices = device_list;
      t->open_audio_input = [this, w = t.get()](const platform::AudioInputParams& p,
                                                platform::AudioInputTimedCallback cb) {
        timeline.publish(w->_timeline);
        if (also_on_sound_worker) also_on_sound_worker(*w);
        return microphone->microphone_stream(p, std::move(cb));
      };
      t->make_loopback = [this, w = t.get()] {
        timeline.publish(w->_timeline);
        if (also_on_sound_worker) also_on_sound_worker(*w);
        return loopback_recorder();
      };
      return t;
    };
    window->control.workers.wake = [this](SoundWake::Devices devices) {
      // The microphone chosen is ours, whatever the sound server says.
      if (devices.choose_microphone) devices.choose_microphone = [] { return std::optional<int>(0); };
      SoundWake::Platform seams;
      seams.open_input = [mic = microphone](const platform::AudioInputParams& p, platform::AudioInputTimedCallback cb) {
        return mic->microphone_stream(p, std::move(cb));
      };
      seams.open_loopback = [sys = system_sound] { return sys->loopback_source(); };
      return std::make_shared<SoundWake>(std::move(devices), seams);
    };
  }

  static platform::AudioDeviceList device_list() {
    platform::AudioDeviceList list;
    list.devices.push_back({"Microphone", 2, 0});
    list.devices.push_back({"Speakers", 0, 2});
    list.default_input = 0;
    list.default_output = 1;
    return list;
  }

  std::shared_ptr<WasapiLoopbackRecorder> loopback_recorder() {
    auto r = std::make_shared<WasapiLoopbackRecorder>();
    r->open_source = [sys = system_sound] { return sys->loopback_source(); };
    return r;
  }

  // Chooses the mode and the sound ("mic", "system", "both"), as the user
  // does on the page.
  void choose(const char* mode, int sound) {
    set_mode(mode);
    window->rec.audio_combo->setCurrentIndex(sound);
  }

  // Presses start: the countdown runs, its end watched.
  void press_start() {
    QTest::mouseClick(window->rec.start_btn, Qt::LeftButton);
    ASSERT_TRUE(window->control.countdown_overlay);
    countdown_end = std::make_unique<CountdownEnd>(window->control.countdown_overlay.get());
  }

  // How much the recording holds by now, on its own clock.
  double recorded() const {
    const std::shared_ptr<RecordingTimeline> t = timeline.get();
    return t ? t->media_time(platform::monotonic_seconds()).value_or(0.0) : 0.0;
  }

  // The frame period of the video: the bound for what should come at once.
  double frame_period() const { return 1.0 / window->current_recording_settings().fps; }

  // The microphone plays its tone quietly (the recording amplifies it), the
  // system sound as loud as a video on the speakers.
  std::shared_ptr<SlowWakingDevice> microphone = std::make_shared<SlowWakingDevice>(0.05);
  std::shared_ptr<SlowWakingDevice> system_sound = std::make_shared<SlowWakingDevice>(0.3);
  std::function<void(RecordingThread&)> also_on_worker;
  std::function<void(AudioRecordingThread&)> also_on_sound_worker;
  Published<RecordingTimeline> timeline;
  std::atomic<double> first_frame_at{std::numeric_limits<double>::quiet_NaN()};
  std::unique_ptr<CountdownEnd> countdown_end;
};

// ---- The first frame and the first sound at the countdown's end.

struct StartCase {
  const char* name;
  const char* mode;
  int sound;  // the index of the sound choice: the microphone, the system sound, both
  double screen_opens_s = 0.0;  // how long the video worker's screen takes to open
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class FirstSound : public RecordingStart, public ::testing::WithParamInterface<StartCase> {};

TEST_P(FirstSound, TheFileBeginsAtTheCountdownsEndWithTheSoundAlreadyThere) {
  const StartCase& c = GetParam();
  const bool video = std::string(c.mode) != MODE_AUDIO_ONLY;
  const bool uses_mic = c.sound != 1;
  const bool uses_system = c.sound != 0;
  if (c.screen_opens_s > 0) {
    also_on_worker = [&c](RecordingThread& t) {
      t.open_grabber = [&c](std::string*) {
        std::this_thread::sleep_for(std::chrono::duration<double>(c.screen_opens_s));
        return std::make_unique<FakeScreen>();
      };
    };
  }
  choose(c.mode, c.sound);
  ASSERT_NO_FATAL_FAILURE(press_start());
  ASSERT_TRUE(wait_recording(15000));
  ASSERT_TRUE(countdown_end->at);
  const double end = *countdown_end->at;
  // Two seconds recorded, as the recording's clock shows them.
  ASSERT_TRUE(testsupport::wait_until([&] { return window->elapsed_seconds >= 2; }, 30000));
  // Each device woken for the recording was let go once the recording's own
  // stream on it delivered: one stream left on it.
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return microphone->holders() == int(uses_mic) && system_sound->holders() == int(uses_system); }, 10000))
      << "streams on the microphone: " << microphone->holders() << ", on the system sound: " << system_sound->holders();
  // The recording's time line, when a seam it calls later than its making
  // has told it (a sound-only recording of the system sound calls none).
  const std::shared_ptr<RecordingTimeline> t = timeline.get();
  ASSERT_TRUE(t || (!video && !uses_mic));
  QTest::mouseClick(window->mini_window->stop_btn, Qt::LeftButton);
  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 30000));
  ASSERT_EQ(boxes.size(), 1u) << boxes[0].text.toStdString();
  EXPECT_EQ(without_slow_encoder_line(boxes[0].text), "录制完成！\n文件: " + QFileInfo(window->output_file).fileName());
  EXPECT_EQ(microphone->holders() + system_sound->holders(), 0) << "a stream left open";

  const double period = video ? frame_period() : 0.040;
  if (video) {
    // The first frame: the screen without the countdown, taken as soon as
    // its window has gone. The window goes once the end of the countdown
    // has launched the worker (on a busy machine tens of milliseconds
    // later); what the user sees begin when it goes is recorded from then
    // on, not a frame of it left out.
    ASSERT_FALSE(std::isnan(first_frame_at.load()));
    ASSERT_TRUE(countdown_end->window_gone_at);
    const double gone = *countdown_end->window_gone_at;
    EXPECT_GE(first_frame_at.load(), gone) << "the first frame shows the countdown";
    EXPECT_LT(first_frame_at.load() - gone, period)
        << "the first frame came " << first_frame_at.load() - gone << " s after the countdown's window went";
    std::printf("%s: the countdown's window went %.1f ms after its end, the first frame %.1f ms after that\n", c.name,
                (gone - end) * 1000.0, (first_frame_at.load() - gone) * 1000.0);
  }
  if (t) {
    // The file's time 0: for a video its first frame; a sound-only
    // recording begins at the countdown's end.
    ASSERT_TRUE(t->origin());
    if (video) {
      EXPECT_DOUBLE_EQ(*t->origin(), first_frame_at.load());
    } else {
      EXPECT_GE(*t->origin(), end);
      EXPECT_LT(*t->origin() - end, period) << "the recording began " << *t->origin() - end << " s after the countdown's end";
    }
  }
  // The first sound: at the file's start.
  const auto info = probe_media(window->output_file);
  ASSERT_TRUE(info);
  const std::optional<double> first = first_sound_seconds(window->output_file);
  ASSERT_TRUE(first) << "no sound in the file";
  const double sound_at = *first + (video ? info->audio_start_time - info->video_start_time : 0.0);
  std::printf("%s: file begins %.1f ms after the countdown's end, first sound %.1f ms into it\n", c.name,
              t ? (*t->origin() - end) * 1000.0 : std::nan(""), sound_at * 1000.0);
  EXPECT_LT(sound_at, period) << "the file's first " << sound_at << " s are silent";
}

const StartCase kStartCases[] = {
    {"FullScreenMicrophone", MODE_FULL_SCREEN, 0}, {"FullScreenSystemSound", MODE_FULL_SCREEN, 1},
    {"FullScreenBoth", MODE_FULL_SCREEN, 2},       {"SoundOnlyMicrophone", MODE_AUDIO_ONLY, 0},
    {"SoundOnlySystemSound", MODE_AUDIO_ONLY, 1},  {"SoundOnlyBoth", MODE_AUDIO_ONLY, 2},
    // A worker slow to set up (a screen slow to open): the countdown waits for it.
    {"FullScreenSlowSetUp", MODE_FULL_SCREEN, 0, 0.5},
};
INSTANTIATE_TEST_SUITE_P(Modes, FirstSound, ::testing::ValuesIn(kStartCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- A stop at each moment of the start.

enum class Moment {
  Countdown,       // the stop button while the countdown runs
  Quit,            // the main window closed while the countdown runs
  SetUp,           // the stop while the worker sets up (its screen or its microphone slow to open)
  FirstFrameHeld,  // the stop while the first frame waits for the screen to clear
  JustAfterStart,  // the stop 0.2 s into the recording
};

enum class Outcome {
  Nothing,    // no file and no message: a cancelled countdown
  NothingRecorded,  // no file, and the result says so and why
  File,       // the file, and the result says it is done
};

struct StopCase {
  const char* name;
  const char* mode;
  int sound;
  Moment moment;
  Outcome outcome;
  double system_wake_s = 2.0;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopAtEachMoment : public RecordingStart, public ::testing::WithParamInterface<StopCase> {
 protected:
  void SetUp() override {
    system_sound = std::make_shared<SlowWakingDevice>(0.3, GetParam().system_wake_s);
    RecordingStart::SetUp();
  }

  // The set-up of the worker waits for the stop.
  void slow_set_up() {
    also_on_worker = [this](RecordingThread& t) {
      t.open_grabber = [this, &t](std::string*) {
        in_set_up = true;
        while (!t.stop_flag) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::make_unique<FakeScreen>();
      };
    };
    also_on_sound_worker = [this](AudioRecordingThread& t) {
      in_set_up = true;
      while (!t.stop_flag) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  }

  // The windows never leave the screen: the first frame waits for them.
  void hold_the_first_frame() {
    connect_countdown_end([this] { window->control.screen_clear.reset(); });
  }

  void connect_countdown_end(std::function<void()> then) {
    QObject::connect(window->control.countdown_overlay.get(), &CountdownOverlay::countdown_finished, window.get(),
                     std::move(then));
  }

  std::atomic<bool> in_set_up{false};
};

TEST_P(StopAtEachMoment, EndsWithNothingLeftAndSaysWhatIsTrue) {
  const StopCase& c = GetParam();
  const bool video = std::string(c.mode) != MODE_AUDIO_ONLY;
  const bool uses_mic = c.sound != 1;
  const bool uses_system = c.sound != 0;
  const QStringList threads_before = leftovers::threads();
  ASSERT_TRUE(leftovers::children().isEmpty()) << leftovers::children().join("\n").toStdString();
  const QString folder = window->video_dir;
  choose(c.mode, c.sound);
  if (c.moment == Moment::SetUp) slow_set_up();
  PrintedLog log;
  ASSERT_NO_FATAL_FAILURE(press_start());
  if (c.moment == Moment::FirstFrameHeld) hold_the_first_frame();

  // The devices are being woken (and take two seconds to).
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return microphone->holders() >= int(uses_mic) && system_sound->holders() >= int(uses_system); }, 10000));
  switch (c.moment) {
    case Moment::Countdown:
      ASSERT_TRUE(window->control.countdown_overlay->counting());
      QTest::mouseClick(window->rec.stop_btn, Qt::LeftButton);
      break;
    case Moment::Quit: {
      ASSERT_TRUE(window->control.countdown_overlay->counting());
      QTimer::singleShot(0, window.get(), [this] { window->close(); });
      EXPECT_EQ(QCoreApplication::exec(), 0) << "the close quits the program";
      // The program's end.
      window.reset();
      break;
    }
    case Moment::SetUp:
      ASSERT_TRUE(testsupport::wait_until([&] { return in_set_up.load(); }, 15000));
      ASSERT_TRUE(window->mini_window);
      QTest::mouseClick(window->mini_window->stop_btn, Qt::LeftButton);
      break;
    case Moment::FirstFrameHeld:
      ASSERT_TRUE(wait_recording(15000));
      ASSERT_TRUE(window->mini_window);
      QTest::mouseClick(window->mini_window->stop_btn, Qt::LeftButton);
      break;
    case Moment::JustAfterStart:
      ASSERT_TRUE(wait_recording(15000));
      ASSERT_TRUE(testsupport::wait_until([&] { return recorded() >= 0.2; }, 15000));
      ASSERT_TRUE(window->mini_window);
      QTest::mouseClick(window->mini_window->stop_btn, Qt::LeftButton);
      break;
  }

  // The result, if any.
  const bool result = c.outcome == Outcome::Nothing || testsupport::wait_until([&] { return !boxes.empty(); }, 30000);
  const std::string printed = log.take();
  ASSERT_TRUE(result) << printed;

  // What the user is told.
  switch (c.outcome) {
    case Outcome::Nothing:
      QCoreApplication::processEvents();
      EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
      if (window) {
        EXPECT_FALSE(window->control.counting_down());
        EXPECT_FALSE(window->recording_thread) << "a recording began";
        EXPECT_TRUE(window->rec.start_btn->isVisible());
      }
      break;
    case Outcome::NothingRecorded:
      ASSERT_EQ(boxes.size(), 1u) << boxes[0].text.toStdString();
      EXPECT_EQ(boxes[0].title, "录制失败") << boxes[0].text.toStdString();
      EXPECT_TRUE(boxes[0].text.contains(video ? "没有录到画面" : "没有录到声音")) << boxes[0].text.toStdString();
      EXPECT_TRUE(std::isnan(first_frame_at.load())) << "a frame was recorded";
      break;
    case Outcome::File: {
      ASSERT_EQ(boxes.size(), 1u) << boxes[0].text.toStdString();
      EXPECT_EQ(without_slow_encoder_line(boxes[0].text).section('\n', 0, 1),
                "录制完成！\n文件: " + QFileInfo(window->output_file).fileName())
          << boxes[0].text.toStdString();
      const auto info = probe_media(window->output_file);
      ASSERT_TRUE(info) << "the file does not play";
      if (video) {
        EXPECT_GE(info->frames, 1);
      }
      EXPECT_FALSE(info->audio_codec.isEmpty()) << "the file has no sound";
      break;
    }
  }

  // Nothing left: the output file or nothing in the folder, no child, no
  // thread, no stream on a device, nothing ended by force.
  const QStringList files = QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
  if (c.outcome == Outcome::File) {
    EXPECT_EQ(files, QStringList{QFileInfo(window->output_file).fileName()}) << files.join(", ").toStdString();
  } else {
    EXPECT_TRUE(files.isEmpty()) << files.join(", ").toStdString();
  }
  EXPECT_TRUE(testsupport::wait_until([] { return leftovers::children().isEmpty(); }, 10000))
      << leftovers::children().join("\n").toStdString();
  EXPECT_TRUE(testsupport::wait_until([&] { return leftovers::added(leftovers::threads(), threads_before).isEmpty(); }, 10000))
      << "threads left: " << leftovers::added(leftovers::threads(), threads_before).join(", ").toStdString();
  EXPECT_EQ(microphone->holders(), 0);
  EXPECT_EQ(system_sound->holders(), 0);
  EXPECT_TRUE(forced_ends(printed).empty()) << printed;
}

const StopCase kStopCases[] = {
    {"CountdownFullScreen", MODE_FULL_SCREEN, 2, Moment::Countdown, Outcome::Nothing},
    {"CountdownSoundOnly", MODE_AUDIO_ONLY, 2, Moment::Countdown, Outcome::Nothing},
    {"QuitDuringTheCountdown", MODE_FULL_SCREEN, 2, Moment::Quit, Outcome::Nothing},
    {"SetUp", MODE_FULL_SCREEN, 2, Moment::SetUp, Outcome::NothingRecorded},
    {"SoundOnlySetUp", MODE_AUDIO_ONLY, 0, Moment::SetUp, Outcome::NothingRecorded},
    {"FirstFrameHeld", MODE_FULL_SCREEN, 2, Moment::FirstFrameHeld, Outcome::NothingRecorded},
    {"JustAfterTheFirstFrameMicrophone", MODE_FULL_SCREEN, 0, Moment::JustAfterStart, Outcome::File},
    {"JustAfterTheFirstFrameSystemSound", MODE_FULL_SCREEN, 1, Moment::JustAfterStart, Outcome::File},
    {"JustAfterTheFirstFrameBoth", MODE_FULL_SCREEN, 2, Moment::JustAfterStart, Outcome::File},
    // A system sound slower to wake than the countdown: nothing from it yet.
    {"JustAfterTheFirstFrameBothSystemSoundAsleep", MODE_FULL_SCREEN, 2, Moment::JustAfterStart, Outcome::File, 30.0},
    {"SoundOnlyJustAfterTheStart", MODE_AUDIO_ONLY, 2, Moment::JustAfterStart, Outcome::File},
    {"SoundOnlyJustAfterTheStartSystemSoundAsleep", MODE_AUDIO_ONLY, 2, Moment::JustAfterStart, Outcome::File, 30.0},
};
INSTANTIATE_TEST_SUITE_P(Moments, StopAtEachMoment, ::testing::ValuesIn(kStopCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
