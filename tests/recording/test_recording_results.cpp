// What a recording tells its user beyond the file: a recording that holds
// no picture is no file at all and says why; a sound source that cannot start
// or stops delivering is said, with when; a full disk ends the recording
// once, keeping what was recorded playable, joined where the room left holds
// it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>


#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/loopback_source.h"
#include "platform/process.h"
#include "platform/screen_grabber.h"
#include "recording/recording_thread.h"
#include "recording_test_support.h"
#include "support/fake_screen.h"
#include "support/small_disk.h"
#include "support/test_support.h"
#include "support/worker_watch.h"

namespace {

TEST(RecordingResults, ARecordingStoppedBeforeItsFirstFrameLeavesNoFile) {
  QTemporaryDir tmp;
  RecordingParameters p;
  p.board_rect = {0, 0, 320, 240};
  p.output_file = QDir(tmp.path()).filePath("录制_20260101_120000.mp4");
  p.fps = 25;
  p.audio_source = "none";
  RecordingThread t(p);
  t.open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(); };
  Watch w(t);
  t.stop_flag = true;  // the stop came before the first frame
  t.start();
  ASSERT_TRUE(t.wait(30000));
  EXPECT_EQ(w.finished, 1);
  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();
  EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::Files).isEmpty()) << QDir(tmp.path()).entryList(QDir::Files).join(", ").toStdString();
  ASSERT_EQ(t.result_notes.size(), 1);
  EXPECT_TRUE(t.result_notes[0].contains("没有录到画面"));
}

// A loopback that plays in real time until `live_for` seconds of the
// recording (from its first frame on) and then delivers nothing more, as
// when the sound server goes away.
class FadingLoopback : public platform::LoopbackSource {
 public:
  FadingLoopback(std::shared_ptr<RecordingTimeline> timeline, double live_for)
      : timeline_(std::move(timeline)), live_for_(live_for) {}
  std::optional<platform::LoopbackFormat> open(const std::atomic<bool>&) override {
    return platform::LoopbackFormat{48000, 2, 32, platform::SampleType::Float, 8};
  }
  bool start(const std::atomic<bool>&) override {
    t0_ = platform::monotonic_seconds();
    return true;
  }
  bool read_packet(platform::LoopbackPacket& packet) override {
    const double now = platform::monotonic_seconds();
    const double at = t0_ + static_cast<double>(sent_) * 0.01;
    const std::optional<double> first_frame = timeline_->origin();
    if ((first_frame && at >= *first_frame + live_for_) || at + 0.01 > now) return false;
    packet.data = reinterpret_cast<const std::byte*>(pcm_.data());
    packet.frames = 480;
    packet.flags = 0;
    packet.time_stamp = static_cast<std::int64_t>(at * platform::LOOPBACK_TICKS_PER_SECOND);
    packet.arrival = now;
    ++sent_;
    return true;
  }
  void release_packet() override {}
  void wait(double seconds) override { QThread::msleep(static_cast<unsigned long>(std::min(seconds, 0.005) * 1000)); }

 private:
  const std::shared_ptr<RecordingTimeline> timeline_;
  const double live_for_;
  double t0_ = 0.0;
  long sent_ = 0;
  std::vector<float> pcm_ = std::vector<float>(480 * 2, 0.1f);
};

RecordingParameters system_sound(const QString& dir) {
  RecordingParameters p;
  p.board_rect = {0, 0, 320, 240};
  p.output_file = QDir(dir).filePath("录制_20260101_120000.mp4");
  p.fps = 25;
  p.audio_source = "system";
  return p;
}

TEST(RecordingResults, ALoopbackThatCannotBeMadeIsSaidAtOnceAndTheRecordingGoesOn) {
  QTemporaryDir tmp;
  RecordingThread t(system_sound(tmp.path()));
  t.open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(); };
  RunClock clock;
  t.make_loopback = [&]() -> std::shared_ptr<WasapiLoopbackRecorder> {
    clock.timeline.publish(t.timeline);
    throw std::runtime_error("no sound server");
  };
  Watch w(t);
  QStringList warnings;
  QObject::connect(&t, &RecordingThread::warning_occurred, &t, [&](const QString& m) { warnings << m; },
                   Qt::DirectConnection);
  t.start();
  // A second and a half of video, however busy the machine.
  ASSERT_TRUE(testsupport::wait_until([&] { return clock.recorded() >= 1.5; }, 30000));
  t.stop_flag = true;
  ASSERT_TRUE(t.wait(60000));
  EXPECT_TRUE(w.error_list().isEmpty()) << "nothing stopped: " << w.error_list().join("; ").toStdString();
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_TRUE(warnings[0].contains("录制继续")) << warnings[0].toStdString();
  EXPECT_TRUE(t.result_notes.join("\n").contains("视频没有系统声音")) << t.result_notes.join("\n").toStdString();
  const auto info = probe_media(t.output_file);
  ASSERT_TRUE(info);
  EXPECT_GT(info->frames, 25);
}

TEST(RecordingResults, ASoundSourceThatStopsDeliveringIsToldWithItsTime) {
  QTemporaryDir tmp;
  RecordingThread t(system_sound(tmp.path()));
  t.open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(); };
  RunClock clock;
  t.make_loopback = [&] {
    clock.timeline.publish(t.timeline);
    auto r = std::make_shared<WasapiLoopbackRecorder>();
    r->open_source = [timeline = t.timeline] { return std::make_unique<FadingLoopback>(timeline, 2.0); };
    return r;
  };
  Watch w(t);
  t.start();
  // Silent for more than five seconds after its last sound at 2 s: stopped.
  ASSERT_TRUE(testsupport::wait_until([&] { return clock.recorded() >= 8.5; }, 60000));
  t.stop_flag = true;
  ASSERT_TRUE(t.wait(60000));
  EXPECT_EQ(w.finished, 1);
  const QString notes = t.result_notes.join("\n");
  ASSERT_EQ(t.result_notes.size(), 1) << notes.toStdString();
  // It delivered for the first 2 s of the recording.
  const QRegularExpression said("^系统声音从 ([0-9.]+) 秒 起中断，之后是静音。$");
  const QRegularExpressionMatch m = said.match(t.result_notes[0]);
  ASSERT_TRUE(m.hasMatch()) << notes.toStdString();
  EXPECT_NEAR(m.captured(1).toDouble(), 2.0, 1.0);
  const auto info = probe_media(t.output_file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->audio_codec, "aac") << "the sound up to then is in the file";
}

// A busy machine takes its time over the first frame: the sound is let
// through only once the frame is made, half a second after its time here,
// and what the loopback delivered meanwhile is the start of the recording's
// sound, not a gap to fill with silence.
TEST(RecordingResults, SoundDeliveredWhileTheFirstFrameIsMadeIsKept) {
  QTemporaryDir tmp;
  RecordingThread t(system_sound(tmp.path()));
  t.open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(0.5); };
  RunClock clock;
  t.make_loopback = [&] {
    clock.timeline.publish(t.timeline);
    auto r = std::make_shared<WasapiLoopbackRecorder>();
    r->open_source = [timeline = t.timeline] { return std::make_unique<FadingLoopback>(timeline, 1e9); };
    return r;
  };
  Watch w(t);
  testing::internal::CaptureStdout();
  t.start();
  const bool recorded = testsupport::wait_until([&] { return clock.recorded() >= 2.0; }, 60000);
  t.stop_flag = true;
  const bool ended = t.wait(60000);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(recorded && ended) << log;
  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();
  const QRegularExpression line("音频时间轴\\(sys\\): 写入([0-9.]+)s, 墙钟[0-9.]+s, 补静音([0-9.]+)s");
  const QRegularExpressionMatch m = line.match(QString::fromStdString(log));
  ASSERT_TRUE(m.hasMatch()) << log;
  EXPECT_GE(m.captured(1).toDouble(), 2.0);
  EXPECT_EQ(m.captured(2).toDouble(), 0.0) << "silence put in: " << m.captured(2).toStdString() << " s";
}

// A screen of noise: as costly to encode as a picture can be.
class NoisyScreen : public platform::ScreenGrabber {
 public:
  bool grab(const platform::PixelRect& r, std::uint8_t* dst, std::size_t stride, std::string*) override {
    for (int y = 0; y < r.h; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(y) * stride);
      for (int x = 0; x < r.w; ++x) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        row[x] = state_;
      }
    }
    return true;
  }
  platform::PixelRect screen_rect() override { return {0, 0, 1920, 1080}; }

 private:
  std::uint32_t state_ = 2463534242u;
};

// A full disk ends the recording once and keeps what it recorded playable:
// where the room left holds the joined recording, one file with picture and
// sound; where it does not, the picture and the live sound beside it.
struct FullDiskCase {
  const char* name;
  qint64 left;  // another program leaves this many bytes free; 0: the recording fills the disk itself
  bool joined;
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDiskResults : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDiskResults, EndTheRecordingOnceAndKeepPictureAndSoundPlayable) {
  const FullDiskCase& c = GetParam();
  SmallDisk disk(c.left == 0 ? 24 * 1024 * 1024 : 64 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk here: " << disk.why_not().toStdString();
  RecordingParameters p = system_sound(disk.path());
  p.board_rect = {0, 0, 640, 480};
  p.quality = "超清";
  RecordingThread t(p);
  t.open_grabber = [](std::string*) { return std::make_unique<NoisyScreen>(); };
  t.make_loopback = [&t] {
    auto r = std::make_shared<WasapiLoopbackRecorder>();
    r->open_source = [timeline = t.timeline] { return std::make_unique<FadingLoopback>(timeline, 1e9); };
    return r;
  };
  Watch w(t);
  t.start();
  if (c.left > 0) {
    // The picture holds more than the room that will be left.
    ASSERT_TRUE(testsupport::wait_until([&] { return QFileInfo(t.temp_video_file).size() >= c.left || t.isFinished(); },
                                        60000));
    ASSERT_FALSE(t.isFinished());
    ASSERT_TRUE(disk.fill_to(c.left));
  }
  // The recording ends by itself when the disk is full.
  ASSERT_TRUE(t.wait(90000));
  EXPECT_EQ(w.finished, 1);
  EXPECT_TRUE(w.error_list().isEmpty()) << "no box while it ends: " << w.error_list().join("; ").toStdString();
  EXPECT_EQ(t.result_failure, "磁盘空间已满，录制已停止。");

  const QString base = QDir(disk.path()).filePath("录制_20260101_120000");
  const auto picture = probe_media(base + ".mp4");
  ASSERT_TRUE(picture) << "the picture is playable";
  EXPECT_GT(picture->frames, 10);
  QStringList files = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden);
  files.removeAll(".ballast");
  if (c.joined) {
    EXPECT_EQ(picture->audio_codec, "aac") << "the sound is joined to the picture";
    EXPECT_GT(picture->audio_duration, 1.0);
    EXPECT_EQ(t.result_notes, QStringList{"画面和声音保存到磁盘满时为止。"});
    EXPECT_EQ(files, QStringList{"录制_20260101_120000.mp4"});
    return;
  }
  const auto sound = probe_media(base + ".m4a");
  ASSERT_TRUE(sound) << "the sound is playable beside it";
  EXPECT_EQ(sound->audio_codec, "aac");
  EXPECT_GT(std::max(sound->audio_duration, sound->duration), 1.0);
  EXPECT_EQ(t.result_notes,
            QStringList({"画面保存到磁盘满时为止。", "声音没能合并到视频中，保留在: 录制_20260101_120000.m4a"}));
  // Nothing unplayable is left.
  EXPECT_EQ(files, QStringList({"录制_20260101_120000.m4a", "录制_20260101_120000.mp4"}));
}

const FullDiskCase kFullDisks[] = {
    // Filled by the recording: the room it keeps free holds the joining.
    {"FilledByTheRecording", 0, true},
    // Another program leaves less room than the picture takes.
    {"NoRoomForTheJoining", 9 * 1024 * 1024, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, FullDiskResults, ::testing::ValuesIn(kFullDisks),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
