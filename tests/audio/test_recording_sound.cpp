#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "platform/clock.h"
#include "platform/process.h"
#include "recording/recording_test_support.h"
#include "recording/recording_thread.h"
#include "support/fake_screen.h"
#include "support/worker_watch.h"
#include "support/test_support.h"

namespace {

bool pulse_running() { return platform::run_captured("pactl", {"info"}, 10).ok(); }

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
      t._wasapi.store(rec);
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
  t._wasapi.store(rec);
  testing::internal::CaptureStdout();
  t._ensure_live_audio();
  testing::internal::GetCapturedStdout();
  ASSERT_NE(t._live_audio.load(), nullptr);
  EXPECT_TRUE(t._pending_sys.empty());
  t._live_audio.load()->finish();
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
  ASSERT_TRUE(testsupport::wait_until([&] { return t._first_video_frame_time.has_value(); }, 10000));
  const double first = *t._first_video_frame_time;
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
  // The live encoder corrects a source's placement only beyond 120 ms; the
  // start of the system sound (0.4-1.9 s after connecting here) can leave
  // up to that much.
  EXPECT_NEAR(info->audio_duration, info->video_duration, 0.12);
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
  ASSERT_TRUE(testsupport::wait_until([&] { return t._first_video_frame_time.has_value(); }, 10000));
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
  // The test microphone plays a sine from its first block on: the sound sets
  // in where that block lies after the first video frame.
  ASSERT_TRUE(t._mic._mic_first_frame_time);
  const double expected = *t._mic._mic_first_frame_time - *t._first_video_frame_time;
  const auto onset = first_sound_seconds(t.output_file);
  ASSERT_TRUE(onset);
  std::printf("both: sound sets in at %.3f s, the first microphone block came at %.3f s\n", *onset + start_gap,
              expected);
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
  ASSERT_TRUE(testsupport::wait_until([&] { return t._first_video_frame_time.has_value(); }, 10000));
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
  EXPECT_GT(info->video_duration, 2.0);
}

}  // namespace
