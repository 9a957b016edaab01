#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "recording/recording_test_support.h"
#include "recording/recording_thread.h"
#include "support/failing_writes.h"
#include "support/fake_screen.h"
#include "support/private_sound_server.h"
#include "support/worker_watch.h"
#include "support/test_support.h"

namespace {

bool pulse_running() { return platform::run_captured("pactl", {"info"}, 10).ok(); }

// The clock time of the run's first frame once it is grabbed; none before.
// From any thread.
std::optional<double> first_frame_time(const RecordingThread& t) {
  const std::shared_ptr<const RecordingTimeline> timeline = t.started_timeline();
  return timeline ? timeline->origin() : std::nullopt;
}

RecordingParameters params(const QString& dir, const QString& source) {
  RecordingParameters p;
  p.board_rect = {0, 0, 320, 240};
  p.output_file = QDir(dir).filePath("录制_20260101_120000.mp4");
  p.fps = 25;
  p.audio_source = source;
  p.audio_samplerate = 48000;
  p.audio_bitrate = 96;
  return p;
}


TEST(LiveAudioSetUp, SourcesFollowTheAudioSourceAndTheLoopbackFormat) {
  QTemporaryDir tmp;
  struct Case {
    const char* source;
    std::optional<int> sys_rate;  // none: no loopback recorder
    std::optional<int> sys_channels;
    QStringList expected;  // name:rate:channels, empty: no encoder
  };
  const Case cases[] = {
      {"none", 48000, 2, {}},
      {"mic", std::nullopt, std::nullopt, {"mic:48000:2"}},
      {"system", 44100, 2, {"sys:44100:2"}},
      {"system", 48000, std::nullopt, {"sys:48000:2"}},
      {"both", 44100, 6, {"mic:48000:2", "sys:44100:6"}},
      {"both", std::nullopt, std::nullopt, {}},  // no recorder: not even the microphone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    RecordingThread t(params(tmp.path(), c.source));
    if (c.sys_rate) {
      auto rec = std::make_shared<WasapiLoopbackRecorder>();
      rec->samplerate = c.sys_rate;
      rec->channels = c.sys_channels;
      t._wasapi.publish(rec);
    }
    testing::internal::CaptureStdout();
    t._ensure_live_audio();
    const std::string log = testing::internal::GetCapturedStdout();
    LiveAudioEncoder* live = t._live_audio.load();
    if (c.expected.isEmpty()) {
      EXPECT_EQ(live, nullptr);
      if (QString(c.source) == "both") {
        EXPECT_NE(log.find("实时音频编码：系统声音设备未就绪，改在停止后编码"), std::string::npos);
      }
      continue;
    }
    ASSERT_NE(live, nullptr) << log;
    QStringList got;
    for (const auto& s : live->sources) got << QString("%1:%2:%3").arg(s.name).arg(s.rate).arg(s.channels);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(live->out_path, t.output_file + ".live.m4a");
    const auto cmd = live->_command_line();
    const auto b = std::find(cmd.begin(), cmd.end(), "-b:a");
    ASSERT_NE(b, cmd.end());
    EXPECT_EQ(*(b + 1), "96k") << "the chosen bit rate";
    t._ensure_live_audio();  // a second call changes nothing
    EXPECT_EQ(t._live_audio.load(), live);
    live->finish();
  }
}

TEST(LiveAudioSetUp, SystemBlocksWaitForTheEncoderUpToTwoThousand) {
  QTemporaryDir tmp;
  RecordingThread t(params(tmp.path(), "system"));
  for (int i = 0; i < 2001; ++i) t._feed_live_sys(QByteArray(4 * 10, char(0)), 10, 1.0 + i);
  EXPECT_EQ(t._pending_sys.size(), 2000u);
  EXPECT_DOUBLE_EQ(t._pending_sys.back().t, 2000.0);
  auto rec = std::make_shared<WasapiLoopbackRecorder>();
  rec->samplerate = 48000;
  rec->channels = 2;
  t._wasapi.publish(rec);
  testing::internal::CaptureStdout();
  t._ensure_live_audio();
  testing::internal::GetCapturedStdout();
  ASSERT_NE(t._live_audio.load(), nullptr);
  EXPECT_TRUE(t._pending_sys.empty());
  t._live_audio.load()->finish();
}

// A sound server slow to start the system sound's stream: it starts once
// `answers` is set, or fails then when `fails` is; from then on it plays
// 10 ms packets in real time.
struct SlowSoundServer {
  bool fails = false;
  // Relaxed, on both sides: the test's pressing and the worker's set-up are
  // ordered only by what the program itself does.
  std::atomic<bool> answers{false};
  std::atomic<long> packets{0};
};

class SlowLoopback : public platform::LoopbackSource {
 public:
  explicit SlowLoopback(SlowSoundServer& server) : server_(server) {}
  std::optional<platform::LoopbackFormat> open(const std::atomic<bool>&) override {
    return platform::LoopbackFormat{48000, 2, 32, platform::SampleType::Float, 8};
  }
  bool start(const std::atomic<bool>& keep_going) override {
    while (keep_going && !server_.answers.load(std::memory_order_relaxed)) std::this_thread::yield();
    if (server_.fails) throw std::runtime_error("pa_stream_connect_record failed: Timeout");
    t0_ = platform::monotonic_seconds();
    return keep_going;
  }
  bool read_packet(platform::LoopbackPacket& packet) override {
    const double now = platform::monotonic_seconds();
    const double at = t0_ + static_cast<double>(sent_) * 0.01;
    if (at + 0.01 > now) return false;
    packet = {};
    packet.data = reinterpret_cast<const std::byte*>(pcm_.data());
    packet.frames = 480;
    packet.time_stamp = static_cast<std::int64_t>(at * platform::LOOPBACK_TICKS_PER_SECOND);
    packet.arrival = now;
    ++sent_;
    server_.packets.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  void release_packet() override {}
  void wait(double seconds) override { QThread::msleep(static_cast<unsigned long>(std::min(seconds, 0.005) * 1000)); }

 private:
  SlowSoundServer& server_;
  double t0_ = 0.0;
  long sent_ = 0;
  std::vector<float> pcm_ = std::vector<float>(480 * 2, 0.3f);
};

// The user presses pause over and over, as the recording control's button
// does, from the start while the worker sets the system sound up, gets a
// slow answer and goes on with it or gives it up, until the recording runs.
// Run under ThreadSanitizer, this is where the recorder's publication to the
// pressing thread is checked.
TEST(LoopbackPause, PressedOverAndOverWhileTheSystemSoundIsSetUpOrGivenUp) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the stream fails to start" : "the stream starts");
    QTemporaryDir tmp;
    RecordingThread t(params(tmp.path(), "system"));
    t.open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(); };
    SlowSoundServer server;
    server.fails = fails;
    RunClock clock;
    Published<WasapiLoopbackRecorder> made;
    t.make_loopback = [&] {
      clock.timeline.publish(t.timeline);
      auto rec = std::make_shared<WasapiLoopbackRecorder>();
      rec->open_source = [&server] { return std::make_unique<SlowLoopback>(server); };
      made.publish(rec);
      return rec;
    };
    Watch w(t);
    std::atomic<int> warnings{0};
    QObject::connect(&t, &RecordingThread::warning_occurred, &t, [&](const QString&) { ++warnings; },
                     Qt::DirectConnection);
    bool paused = false;
    int presses_since_made = 0;
    const auto press = [&] {
      paused = !paused;
      t.pause_flag = paused;
      t.set_loopback_paused(paused);
      // The server answers after a few presses made during the set-up.
      if (made.get() && ++presses_since_made == 5) server.answers.store(true, std::memory_order_relaxed);
    };
    t.start();
    const auto set_up = [&] {
      if (presses_since_made < 20) return false;
      if (fails) return warnings > 0;
      const std::shared_ptr<WasapiLoopbackRecorder> rec = made.get();
      return rec->on_data.get() && server.packets.load(std::memory_order_relaxed) >= 50;
    };
    ASSERT_TRUE(testsupport::wait_until([&] { press(); return set_up(); }, 60000));
    if (paused) press();  // the last press resumes
    ASSERT_TRUE(testsupport::wait_until([&] { return clock.recorded() >= 1.0; }, 60000));
    const std::shared_ptr<WasapiLoopbackRecorder> rec = made.get();
    if (fails) {
      EXPECT_EQ(t._wasapi.get(), nullptr) << "the recorder that failed is given up";
      EXPECT_FALSE(rec->running);
    } else {
      EXPECT_EQ(t._wasapi.get(), rec);
      EXPECT_FALSE(rec->paused) << "the last resume reached the recorder";
    }
    t.stop_flag = true;
    ASSERT_TRUE(t.wait(120000));
    EXPECT_EQ(w.finished, 1);
    EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();
    EXPECT_EQ(warnings, fails ? 1 : 0);
    const auto info = probe_media(t.output_file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->video_codec, "h264");
    EXPECT_EQ(info->audio_codec, fails ? "" : "aac");
  }
}

// Whole recordings with sound on the test sound server.
class SoundRecording : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!pulse_running()) GTEST_SKIP() << "needs the test sound server";
    dir = QDir(tmp.path()).filePath("课 程 \"引号\" 'it's'");
    QDir().mkpath(dir);
  }
  QTemporaryDir tmp;
  QString dir;
};

TEST_P(SoundRecording, PictureAndSoundLastTheUnpausedTime) {
  RecordingThread t(params(dir, GetParam()));
  t.open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(); };
  Watch w(t);
  t.start();
  ASSERT_TRUE(testsupport::wait_until([&] { return first_frame_time(t).has_value(); }, 10000));
  const double first = *first_frame_time(t);
  testsupport::wait_seconds(3.0);
  t.pause_flag = true;
  t.set_loopback_paused(true);
  const double paused_at = platform::monotonic_seconds();
  testsupport::wait_seconds(3.0);
  t.pause_flag = false;
  t.set_loopback_paused(false);
  const double paused = platform::monotonic_seconds() - paused_at;
  testsupport::wait_seconds(3.0);
  t.stop_flag = true;
  const double unpaused = platform::monotonic_seconds() - first - paused;
  ASSERT_TRUE(t.wait(120000));

  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();
  EXPECT_EQ(w.finished, 1);
  const auto info = probe_media(t.output_file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->video_codec, "h264");
  EXPECT_EQ(info->audio_codec, "aac");
  EXPECT_EQ(info->audio_channels, 2);
  EXPECT_EQ(info->audio_sample_rate, 48000);
  std::printf("%s: video %.3f s, audio %.3f s, unpaused wall %.3f s\n", GetParam(), info->video_duration,
              info->audio_duration, unpaused);
  // Every source is placed on the picture's time line and filled to its end.
  EXPECT_NEAR(info->audio_duration, info->video_duration, 0.05);
  EXPECT_NEAR(info->video_duration, unpaused, 0.2);
  const QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(left, QStringList{"录制_20260101_120000.mp4"}) << "temporary files are gone";
}

INSTANTIATE_TEST_SUITE_P(Modes, SoundRecording, ::testing::Values("mic", "system", "both"));

// A whole recording with microphone and system sound whose sound is joined
// after the stop: live encoding is forced off at the platform seam.
TEST(FallbackSoundRecording, BothSoundsStartAndEndWithThePicture) {
  if (!pulse_running()) GTEST_SKIP() << "needs the test sound server";
  QTemporaryDir tmp;
  const QString dir = QDir(tmp.path()).filePath("课 程 \"引号\" 'it's'");
  QDir().mkpath(dir);
  RecordingThread t(params(dir, "both"));
  t.named_pipes_available = false;
  t.open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(); };
  Watch w(t);
  t.start();
  ASSERT_TRUE(testsupport::wait_until([&] { return first_frame_time(t).has_value(); }, 10000));
  testsupport::wait_seconds(10.0);
  t.stop_flag = true;
  ASSERT_TRUE(t.wait(120000));

  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();
  EXPECT_EQ(w.finished, 1);
  EXPECT_EQ(t._live_audio.load(), nullptr) << "no live encoder ran";
  const auto info = probe_media(t.output_file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->video_codec, "h264");
  EXPECT_EQ(info->audio_codec, "aac");
  EXPECT_EQ(info->audio_channels, 2);
  EXPECT_EQ(info->audio_sample_rate, 48000);
  // The picture as recorded, every frame written; the sound must neither
  // cut it short nor outlast it.
  const double picture = static_cast<double>(t.pacer.frames_written) / t.fps;
  const double start_gap = info->audio_start_time - info->video_start_time;
  std::printf("both after the stop: picture %.3f s, video %.3f s, audio %.3f s, audio starts %+.3f s after the video\n",
              picture, info->video_duration, info->audio_duration, start_gap);
  EXPECT_NEAR(info->video_duration, picture, 0.05);
  EXPECT_NEAR(info->audio_duration, info->video_duration, 0.05);
  EXPECT_NEAR(start_gap, 0.0, 0.05);
  // The test microphone plays a sine from its first frame on: the sound sets
  // in where that frame was captured after the first video frame, or at the
  // start when it was captured before (it arrives seconds later).
  ASSERT_TRUE(t._mic._mic_first_frame_time);
  const double expected = std::max(0.0, *t._mic._mic_first_frame_time - *t._first_video_frame_time);
  const auto onset = first_sound_seconds(t.output_file);
  ASSERT_TRUE(onset);
  std::printf("both: sound sets in at %.3f s, the first microphone frame was captured at %.3f s\n",
              *onset + start_gap, *t._mic._mic_first_frame_time - *t._first_video_frame_time);
  EXPECT_NEAR(*onset + start_gap, expected, 0.05);
  const QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(left, QStringList{"录制_20260101_120000.mp4"}) << "temporary files are gone";
}

TEST(SoundRecordingFailure, KilledLiveEncoderKeepsThePicture) {
  if (!pulse_running()) GTEST_SKIP() << "needs the test sound server";
  QTemporaryDir tmp;
  RecordingThread t(params(tmp.path(), "mic"));
  t.open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(); };
  Watch w(t);
  t.start();
  ASSERT_TRUE(testsupport::wait_until([&] { return first_frame_time(t).has_value(); }, 10000));
  testsupport::wait_seconds(1.5);
  LiveAudioEncoder* live = t._live_audio.load();
  ASSERT_NE(live, nullptr);
  ASSERT_TRUE(live->proc);
  ::kill(live->proc->pid(), SIGKILL);
  testsupport::wait_seconds(1.0);
  t.stop_flag = true;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(t.wait(120000));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(w.finished, 1);
  EXPECT_NE(log.find("实时音频封装失败，回退到停止后合并"), std::string::npos) << log;
  EXPECT_EQ(log.find("录制完成：音视频已合并(实时编码)"), std::string::npos);
  const auto info = probe_media(t.output_file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->video_codec, "h264");
  EXPECT_GT(info->video_duration, 2.0) << log;
}

// A microphone at the platform seam whose clock runs `speed` times as fast as
// ours: it delivers 10 ms blocks of its own clock, each stamped with the
// capture time of its first frame, silent but for a 1 kHz click at the start
// of every `click_every` seconds of its own frames. With `burst_s` > 0 it
// holds its blocks back and hands them over together at the end of every
// `burst_s` seconds, as an idle monitor or the test session's sine source do.
class FakeMicrophone : public platform::AudioInputStream {
 public:
  // The capture times of the clicks go to `clicks`, which must outlive the
  // stream.
  FakeMicrophone(platform::AudioInputParams params, platform::AudioInputTimedCallback callback, double speed,
                 double click_every, std::vector<double>* click_times, double burst_s = 0.0)
      : clicks(*click_times), params_(params), callback_(std::move(callback)), speed_(speed), click_every_(click_every),
        burst_s_(burst_s) {}
  ~FakeMicrophone() override { stop(); }
  void start() override {
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }
  void stop() override {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  void close() override { stop(); }

  std::vector<double>& clicks;

 private:
  void run() {
    const int rate = params_.samplerate;
    const int channels = params_.channels;
    const std::size_t frames = static_cast<std::size_t>(rate / 100);
    const double real_rate = rate * speed_;  // frames per second of our clock
    const auto click_frames = static_cast<std::int64_t>(std::llround(click_every_ * rate));
    std::vector<float> block(frames * static_cast<std::size_t>(channels));
    const double start = platform::monotonic_seconds();
    std::int64_t pos = 0;
    while (running_) {
      const double capture = start + static_cast<double>(pos) / real_rate;
      double ready = start + static_cast<double>(pos + static_cast<std::int64_t>(frames)) / real_rate;
      if (burst_s_ > 0) ready = start + burst_s_ * std::ceil((ready - start) / burst_s_ - 1e-9);
      const double wait = ready - platform::monotonic_seconds();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
      for (std::size_t f = 0; f < frames; ++f) {
        const std::int64_t n = pos + static_cast<std::int64_t>(f);
        const std::int64_t into = n % click_frames;
        const float v = into < rate / 200 ? static_cast<float>(0.05 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(into) / rate)) : 0.0f;
        for (int c = 0; c < channels; ++c) block[f * static_cast<std::size_t>(channels) + c] = v;
        if (into == 0) clicks.push_back(start + static_cast<double>(n) / real_rate);
      }
      callback_(block.data(), frames, 0, platform::monotonic_seconds(), capture);
      pos += static_cast<std::int64_t>(frames);
    }
  }

  platform::AudioInputParams params_;
  platform::AudioInputTimedCallback callback_;
  double speed_;
  double click_every_;
  double burst_s_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

// A "mic" recording whose microphone is a FakeMicrophone running 0.3 % fast,
// clicking every `click_every` seconds; the clicks' capture times go to
// `clicks`.
void use_fast_microphone(RecordingThread& t, double click_every, std::vector<double>* clicks, double burst_s = 0.0) {
  t.open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(); };
  t._mic.query_audio_devices = [] {
    platform::AudioDeviceList list;
    list.devices.push_back({"USB Microphone", 2, 0});
    list.default_input = 0;
    return list;
  };
  t.open_audio_input = [clicks, click_every, burst_s](const platform::AudioInputParams& p,
                                                      platform::AudioInputTimedCallback cb) {
    return std::make_unique<FakeMicrophone>(p, std::move(cb), 1.003, click_every, clicks, burst_s);
  };
}

// Every expected click time has a click in the file within 10 ms.
void expect_clicks_at(const std::vector<double>& expected, const QString& file, const std::string& log) {
  const std::vector<double> found = sound_onsets(file, 3000, 0.5);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    double nearest = -1.0;
    for (double f : found) {
      if (nearest < 0 || std::fabs(f - expected[i]) < std::fabs(nearest - expected[i])) nearest = f;
    }
    std::printf("click %zu: %.4f s in the file, expected at %.4f s (%+.1f ms)\n", i, nearest, expected[i],
                (nearest - expected[i]) * 1000.0);
    EXPECT_NEAR(nearest, expected[i], 0.010) << "click " << i << "\n" << log;
  }
}

// The capture time up to which the live encoder has been fed the
// microphone; NaN before its first block.
double mic_fed_until(RecordingThread& t) {
  LiveAudioEncoder* live = t._live_audio.load();
  LiveAudioWriter* mic = live ? live->writer("mic") : nullptr;
  return mic ? mic->fed_until.load() : std::nan("");
}

// Waits for the next burst of the test session's sine source, which hands
// over 2 s of its tone at a time; returns when it was seen.
std::optional<double> next_mic_burst(RecordingThread& t) {
  if (!testsupport::wait_until([&] { return !std::isnan(mic_fed_until(t)); }, 15000)) return std::nullopt;
  const double before = mic_fed_until(t);
  if (!testsupport::wait_until([&] { return mic_fed_until(t) > before + 1.0; }, 15000)) return std::nullopt;
  return platform::monotonic_seconds();
}

// Starts `t`, waits for its first frame and then for the second burst of the
// test microphone after it: when that burst was seen.
std::optional<double> start_until_second_burst(RecordingThread& t) {
  t.start();
  if (!testsupport::wait_until([&] { return first_frame_time(t).has_value(); }, 10000)) return std::nullopt;
  next_mic_burst(t);
  return next_mic_burst(t);
}

// Stops `t` and waits for it to end: what it printed from the stop on, none
// when it did not end.
std::optional<std::string> stop_and_read_log(RecordingThread& t) {
  t.stop_flag = true;
  testing::internal::CaptureStdout();
  const bool ended = t.wait(120000);
  const std::string log = testing::internal::GetCapturedStdout();
  if (!ended) return std::nullopt;
  return log;
}

// The microphone's tone still playing at the stop is in the file to its end,
// also when the source hands it over only after the stop. The stop comes
// 1.7 s after a burst of the test microphone, which has captured 1.7 s of its
// tone by then and hands them over 0.3 s later.
class SoundAtTheStop : public SoundRecording {};

TEST_P(SoundAtTheStop, AToneStillPlayingAtTheStopLastsToTheEnd) {
  RecordingThread t(params(dir, GetParam()));
  t.open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(); };
  Watch w(t);
  const std::optional<double> burst = start_until_second_burst(t);
  ASSERT_TRUE(burst) << "the test microphone delivers";
  testsupport::wait_seconds(*burst + 1.7 - platform::monotonic_seconds());
  const std::optional<std::string> stopped = stop_and_read_log(t);
  ASSERT_TRUE(stopped);
  const std::string& log = *stopped;
  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();
  EXPECT_NE(log.find("录制完成：音视频已合并(实时编码)"), std::string::npos) << log;
  const auto info = probe_media(t.output_file);
  ASSERT_TRUE(info);
  const std::optional<double> last = last_sound_seconds(t.output_file);
  ASSERT_TRUE(last);
  std::printf("%s: tone to %.3f s of %.3f s of sound (video %.3f s)\n", GetParam(), *last, info->audio_duration,
              info->video_duration);
  EXPECT_NEAR(info->audio_duration, info->video_duration, 0.05);
  EXPECT_GT(*last, info->audio_duration - 0.1) << "the tone heard up to the stop is in the file\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Modes, SoundAtTheStop, ::testing::Values("mic", "both"));

// A sound server that dies during a recording: the recording goes on, what
// the microphone delivered up to then is in the file, the result says from
// when it was silent, and the stop does not wait for it.
TEST(SoundServerLost, WhatTheMicrophoneDeliveredBeforeTheServerDiedIsKept) {
  PrivateSoundServer server({"module-null-sink sink_name=speakers", "module-sine-source source_name=testmic"});
  ASSERT_TRUE(server.up()) << server.error();
  ASSERT_TRUE(server.pactl({"set-default-source", "testmic"}).ok());
  QTemporaryDir tmp;
  RecordingThread t(params(tmp.path(), "mic"));
  t.open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(); };
  Watch w(t);
  const std::optional<double> burst = start_until_second_burst(t);
  ASSERT_TRUE(burst) << "the test microphone delivers";
  testsupport::wait_seconds(*burst + 1.5 - platform::monotonic_seconds());
  server.kill();
  // Told once the microphone has been silent for 5 s.
  ASSERT_TRUE(testsupport::wait_until([&] { return platform::monotonic_seconds() > mic_fed_until(t) + 5.5; }, 20000));
  const double heard = *t.timeline->media_time(mic_fed_until(t));
  const std::optional<std::string> stopped = stop_and_read_log(t);
  ASSERT_TRUE(stopped);
  const std::string& log = *stopped;
  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();
  EXPECT_EQ(log.find("录制结尾: 有声源未送完停止前的声音"), std::string::npos) << "a dead microphone is not waited for";
  EXPECT_NE(log.find("录制完成：音视频已合并(实时编码)"), std::string::npos) << log;
  const QRegularExpressionMatch m =
      QRegularExpression("^麦克风的声音从 (\\d+\\.\\d) 秒 起中断，之后是静音。$").match(t.result_notes.value(0));
  ASSERT_TRUE(m.hasMatch()) << t.result_notes.join(" | ").toStdString() << "\n" << log;
  EXPECT_NEAR(m.captured(1).toDouble(), heard, 0.051);
  const auto info = probe_media(t.output_file);
  ASSERT_TRUE(info) << log;
  const std::optional<double> last = last_sound_seconds(t.output_file);
  ASSERT_TRUE(last);
  std::printf("heard up to %.3f s; the tone lasts to %.3f s of %.3f s\n", heard, *last, info->audio_duration);
  EXPECT_NEAR(*last, heard, 0.05) << "what was heard is kept, silence after it";
  EXPECT_NEAR(info->audio_duration, info->video_duration, 0.05);
}

// Starts `t`, records for `seconds` from its first frame on and stops it;
// `log` gets what the worker printed from the stop on.
void record_from_first_frame(RecordingThread& t, double seconds, std::string& log) {
  t.start();
  ASSERT_TRUE(testsupport::wait_until([&] { return first_frame_time(t).has_value(); }, 10000));
  testsupport::wait_seconds(seconds);
  const std::optional<std::string> stopped = stop_and_read_log(t);
  ASSERT_TRUE(stopped);
  log = *stopped;
}

// The clicks delivered from 0.1 s after the first frame to `until` seconds
// after it, as times after it.
std::vector<double> clicks_after_first_frame(const RecordingThread& t, const std::vector<double>& clicks,
                                             double until) {
  const double t0 = *first_frame_time(t);
  std::vector<double> after;
  for (double c : clicks)
    if (c > t0 + 0.1 && c < t0 + until) after.push_back(c - t0);
  return after;
}

TEST(MicrophoneDrift, AMicrophone0_3PercentFastStaysOnThePictureToTheEnd) {
  QTemporaryDir tmp;
  RecordingThread t(params(tmp.path(), "mic"));
  std::vector<double> clicks;  // written by the microphone's thread until it is stopped
  use_fast_microphone(t, 2.0, &clicks);
  Watch w(t);
  std::string log;
  ASSERT_NO_FATAL_FAILURE(record_from_first_frame(t, 20.5, log));
  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();
  EXPECT_NE(log.find("录制完成：音视频已合并(实时编码)"), std::string::npos) << log;

  // Every click delivered after the first frame, at its capture time after it.
  const std::vector<double> expected = clicks_after_first_frame(t, clicks, 19.5);
  ASSERT_GE(expected.size(), 9u);
  expect_clicks_at(expected, t.output_file, log);
  // Uncorrected, the last click would lie 0.3 % of its time late.
  std::printf("uncorrected the last click would be %+.1f ms off\n", expected.back() * 0.003 * 1000.0);
}

// The sound joined after the stop places a microphone that delivers in 2 s
// bursts by when it took its frames, as the live encoding does: every click
// where it was captured, not where it arrived.
TEST(MicrophoneDrift, AfterTheStopABurstyMicrophoneLiesWhereItWasCaptured) {
  QTemporaryDir tmp;
  RecordingThread t(params(tmp.path(), "mic"));
  t.named_pipes_available = false;  // no live encoding
  std::vector<double> clicks;  // written by the microphone's thread until it is stopped
  use_fast_microphone(t, 1.0, &clicks, 2.0);
  Watch w(t);
  std::string log;
  ASSERT_NO_FATAL_FAILURE(record_from_first_frame(t, 12.5, log));
  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();
  EXPECT_EQ(t._live_audio.load(), nullptr) << "no live encoder ran";

  const std::vector<double> expected = clicks_after_first_frame(t, clicks, 9.5);
  ASSERT_GE(expected.size(), 8u);
  expect_clicks_at(expected, t.output_file, log);
}

TEST(MicrophoneDrift, AcrossAPauseTheSoundGoesOnWithThePicture) {
  QTemporaryDir tmp;
  RecordingThread t(params(tmp.path(), "mic"));
  std::vector<double> clicks;  // written by the microphone's thread until it is stopped
  use_fast_microphone(t, 1.5, &clicks);
  Watch w(t);
  t.start();
  ASSERT_TRUE(testsupport::wait_until([&] { return first_frame_time(t).has_value(); }, 10000));
  testsupport::wait_seconds(8.0);
  t.pause_flag = true;
  testsupport::wait_seconds(3.0);
  t.pause_flag = false;
  testsupport::wait_seconds(8.0);
  t.stop_flag = true;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(t.wait(120000));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();
  EXPECT_NE(log.find("录制完成：音视频已合并(实时编码)"), std::string::npos) << log;
  ASSERT_GT(t.timeline->paused_total(), 2.9);

  // Every click captured while recording, at its time on the recording's
  // time line (the pause cut out); none from the paused time.
  std::vector<double> expected;
  std::size_t paused_clicks = 0;
  for (double c : clicks) {
    const std::optional<double> at = t.timeline->media_time(c);
    if (!at) {
      ++paused_clicks;
      continue;
    }
    if (*at > 0.1 && *at < 15.5) expected.push_back(*at);
  }
  EXPECT_GE(paused_clicks, 1u);
  ASSERT_GE(expected.size(), 9u);
  expect_clicks_at(expected, t.output_file, log);
  // No click of the paused time in the file.
  for (double f : sound_onsets(t.output_file, 3000, 0.5)) {
    if (f < 0.1 || f > 15.5) continue;
    double gap = 1e9;
    for (double e : expected) gap = std::min(gap, std::fabs(f - e));
    EXPECT_LT(gap, 0.02) << "a click at " << f << " s that was not recorded";
  }
}

// Writes of the sources' own copies (the microphone's raw file, the system
// sound's capture file) that fail as a quota or a disk fails them, with room
// left to be seen: the recording stops by itself as on a full disk, keeps
// its picture up to then and says why once, in its result.
struct FailingCopyCase {
  const char* source;
  int error;
  const char* cause;
};

TEST(SoundRecordingFailure, AFailingWriteOfTheSourcesCopiesEndsTheRecordingAsAFullDiskDoes) {
  if (!pulse_running()) GTEST_SKIP() << "needs the test sound server";
  // A stream plays into the sink all along, so its monitor runs steadily.
  platform::ChildProcess player;
  ASSERT_TRUE(player.start("pacat", {"--playback", "--rate=44100", "--channels=2", "--format=s16le", "/dev/zero"}));
  for (const FailingCopyCase& c : {FailingCopyCase{"mic", EDQUOT, "磁盘配额已用完"},
                                   FailingCopyCase{"system", EIO, "磁盘读写出错"},
                                   FailingCopyCase{"both", EDQUOT, "磁盘配额已用完"}}) {
    SCOPED_TRACE(std::string(c.source) + ": " + std::strerror(c.error));
    QTemporaryDir tmp;
    RecordingThread t(params(tmp.path(), c.source));
    t.open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(); };
    Watch w(t);
    t.start();
    ASSERT_TRUE(testsupport::wait_until([&] { return first_frame_time(t).has_value(); }, 10000));
    const std::shared_ptr<const RecordingTimeline> timeline = t.started_timeline();
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return timeline->media_time(platform::monotonic_seconds()).value_or(0.0) >= 2.0; }, 10000));
    // From now on every write of the sources' threads fails (the test's
    // microphone hands its sound over in bursts: its first write that fails
    // may come two seconds later).
    FailingWrites failing(&t, c.error);
    const double failing_at = *timeline->media_time(platform::monotonic_seconds());
    testing::internal::CaptureStdout();
    const bool stopped = testsupport::wait_until([&] { return t.isFinished(); }, 30000);
    failing.end();
    if (!stopped) t.stop_flag = true;
    ASSERT_TRUE(t.wait(120000));
    const std::string log = testing::internal::GetCapturedStdout();
    const double stop_time = t._stop_time.load();
    const double stopped_at = std::isnan(stop_time) ? 0.0 : timeline->media_time_clamped(stop_time).value_or(0.0);
    ASSERT_GT(failing.failed(), 0);
    const double first_failed_at = timeline->media_time_clamped(failing.first_failed()).value_or(0.0);
    std::printf("%s, %s: stopped %.2f s after the first failing write (%d failed)\n", c.source,
                std::strerror(c.error), stopped_at - first_failed_at, failing.failed());
    ASSERT_TRUE(stopped) << "the recording went on\n" << log;
    // Checked once a second.
    EXPECT_LT(stopped_at - first_failed_at, 2.0) << "the recording went on after the writes failed";
    EXPECT_EQ(w.finished, 1);
    EXPECT_TRUE(w.error_list().isEmpty()) << "no box while it ends: " << w.error_list().join("; ").toStdString();
    EXPECT_EQ(t.result_failure, QString(c.cause) + "，录制已停止。");
    // The disk has room: the live sound, which holds every source up to
    // the stop, is joined to the picture.
    EXPECT_TRUE(t.result_notes.contains("画面和声音保存到写入失败时为止。")) << t.result_notes.join("\n").toStdString();
    const auto picture = probe_media(t.output_file);
    ASSERT_TRUE(picture) << "the picture is playable\n" << log;
    EXPECT_EQ(picture->video_codec, "h264");
    EXPECT_EQ(picture->audio_codec, "aac");
    EXPECT_GT(picture->video_duration, failing_at - 0.5);
    EXPECT_LT(picture->video_duration, first_failed_at + 2.1);
  }
  player.kill();
}

}  // namespace
