// The microphone callback of a video recording, driven with synthetic blocks
// and arrival times.

#include "audio/microphone_path.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/wav_file.h"
#include "platform/process.h"
#include "support/small_disk.h"
#include "engine/recording_timeline.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

struct Fed {
  std::vector<std::int16_t> pcm;
  std::size_t frames = 0;
  double t = 0.0;
};

std::vector<float> block_of(std::size_t frames, float value) { return std::vector<float>(frames * 2, value); }

// How long the microphone's gain holds the sound back, and in frames.
const MicrophoneGain kGain(2, 44100, MicrophoneGain::for_aac(128));
const double kDelay = kGain.delay_seconds();
const std::size_t kDelayFrames = kGain.delay_frames();

class MicrophonePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    output = dir.path() + "/录制_20240101_120000.mp4";
    mic.reset(output, 2, 44100, MicrophoneGain::for_aac(128));
  }

  MicGates gates() { return {audio_recording, recording_active, pause_flag, stop_time}; }

  // A block whose sound comes out of the microphone's gain at `t` (or was
  // taken at `capture`): it went in the gain's delay later.
  void send(const std::vector<float>& samples, double t, std::uint32_t status = 0,
            std::optional<double> capture = std::nullopt) {
    if (capture) *capture += kDelay;
    mic.audio_callback(samples.data(), samples.size() / 2, status, t + kDelay, gates(), volume, feed, capture);
  }

  // The samples of the raw file, after its room for a header.
  QByteArray raw() const {
    QFile f(mic.raw_path());
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = f.readAll();
    EXPECT_TRUE(all.startsWith(QByteArray(kMicRawHeaderBytes, '\0'))) << "no room for a header";
    return all.mid(kMicRawHeaderBytes);
  }

  std::vector<std::int16_t> raw_samples() const {
    const QByteArray bytes = raw();
    std::vector<std::int16_t> s(static_cast<std::size_t>(bytes.size()) / 2);
    std::memcpy(s.data(), bytes.constData(), s.size() * 2);
    return s;
  }

  QTemporaryDir dir;
  QString output;
  MicrophonePath mic;
  std::atomic<bool> audio_recording{true};
  std::atomic<bool> recording_active{true};
  std::atomic<bool> pause_flag{false};
  std::atomic<double> stop_time{std::nan("")};
  double volume = 0.8;
  std::vector<Fed> fed;
  MicrophonePath::LiveFeed feed = [this](const std::int16_t* pcm, std::size_t frames, double t) {
    fed.push_back({std::vector<std::int16_t>(pcm, pcm + frames * 2), frames, t});
  };
};

TEST(MicrophoneSample, VolumeGainTruncationAndClipping) {
  const auto gain = static_cast<float>(0.8 * 12.0);  // volume 80
  EXPECT_EQ(mic_sample_to_pcm16(0.1f, gain), 31456);
  EXPECT_EQ(mic_sample_to_pcm16(-0.1f, gain), -31456);
  EXPECT_EQ(mic_sample_to_pcm16(0.01f, gain), 3145);
  EXPECT_EQ(mic_sample_to_pcm16(0.001f, gain), 314);  // 314.56, truncated
  EXPECT_EQ(mic_sample_to_pcm16(-0.001f, gain), -314);
  EXPECT_EQ(mic_sample_to_pcm16(0.2f, gain), 32767);
  EXPECT_EQ(mic_sample_to_pcm16(-0.2f, gain), -32768);
  EXPECT_EQ(mic_sample_to_pcm16(1e30f, gain), 32767);
  EXPECT_EQ(mic_sample_to_pcm16(-std::numeric_limits<float>::infinity(), gain), -32768);
  EXPECT_EQ(mic_sample_to_pcm16(std::numeric_limits<float>::quiet_NaN(), gain), 0);
  EXPECT_EQ(mic_sample_to_pcm16(0.5f, 0.0f), 0);
}

TEST_F(MicrophonePathTest, RawFileAndLiveFeedHoldTheConvertedSamplesByteForByte) {
  CaptureStdout();
  send({0.07f, -0.07f, 0.01f, 0.001f, -0.001f, 0.0f}, 10.0);
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("麦克风音频写入临时文件: " + mic.raw_path().toStdString() + "\n"), std::string::npos) << out;
  // Silence that brings them out of the gain's delay.
  send(block_of(kDelayFrames, 0.0f), 10.0 + 3.0 / 44100);

  // The delay's silence first, then 22019 -22019 3145 314 -314 0, little-endian.
  const QByteArray expected = QByteArray(static_cast<qsizetype>(kDelayFrames * 4), '\0') +
                              QByteArray::fromHex("0356fda9490c3a01c6fe0000");
  EXPECT_EQ(raw().toHex(), expected.toHex());
  ASSERT_EQ(fed.size(), 2u);
  EXPECT_EQ(fed[0].pcm, std::vector<std::int16_t>(6, 0));
  EXPECT_EQ(fed[0].frames, 3u);
  EXPECT_EQ(fed[0].t, 10.0);
  const std::vector<std::int16_t> last(fed[1].pcm.end() - 6, fed[1].pcm.end());
  EXPECT_EQ(last, (std::vector<std::int16_t>{22019, -22019, 3145, 314, -314, 0}));
  EXPECT_EQ(mic._mic_frame_count, static_cast<std::int64_t>(3 + kDelayFrames));
  EXPECT_EQ(mic._mic_last_data_time, 10.0 + 3.0 / 44100);
}

TEST_F(MicrophonePathTest, VolumeZeroWritesZerosThatStillCountAndFeed) {
  volume = 0.0;
  send(block_of(50, 0.7f), 10.0);
  EXPECT_EQ(raw(), QByteArray(200, '\0'));
  EXPECT_EQ(mic._mic_frame_count, 50);
  ASSERT_EQ(fed.size(), 1u);
  EXPECT_EQ(fed[0].pcm, std::vector<std::int16_t>(100, 0));
}

TEST_F(MicrophonePathTest, BlocksBeforeTheFirstVideoFrameAreIgnored) {
  recording_active = false;
  send(block_of(100, 0.1f), 10.0, platform::AUDIO_INPUT_OVERFLOW);
  send(block_of(100, 0.1f), 10.1);
  EXPECT_FALSE(QFileInfo::exists(mic.raw_path()));
  EXPECT_TRUE(fed.empty());
  EXPECT_FALSE(mic._mic_first_frame_time.has_value());
  EXPECT_TRUE(mic._mic_marks.empty());
  EXPECT_EQ(mic._mic_frame_count, 0);
  EXPECT_EQ(mic._mic_status_count, 0);  // status problems count only while active
}

// A source that delivers in bursts hands over the end of a recording after
// its stop: what it captured before the stop is the recording's, what it
// captured from the stop on is not.
TEST_F(MicrophonePathTest, BlocksCapturedBeforeTheStopAreKeptThoseFromItOnDropped) {
  send(block_of(100, 0.1f), 10.0);
  stop_time = 11.0;
  send(block_of(100, 0.1f), 12.0, 0, 11.0 - 100.0 / 44100);  // handed over a second after the stop
  send(block_of(100, 0.1f), 12.0, 0, 11.0);
  EXPECT_EQ(mic._mic_frame_count, 200);
  EXPECT_EQ(raw().size(), 800);
  ASSERT_EQ(fed.size(), 2u);
  EXPECT_DOUBLE_EQ(fed[1].t, 11.0 - 100.0 / 44100);
  EXPECT_DOUBLE_EQ(mic._mic_last_data_time.value_or(0.0), 11.0);
  // Heard up to the end of the last block, kept or not.
  EXPECT_DOUBLE_EQ(mic.heard_until(), 11.0 + 100.0 / 44100);
  // Without a capture time a block counts as captured when it arrived.
  send(block_of(100, 0.1f), 11.0);
  EXPECT_EQ(mic._mic_frame_count, 200);
}

TEST_F(MicrophonePathTest, EndedCaptureDropsBlocks) {
  send(block_of(100, 0.1f), 10.0);
  audio_recording = false;
  send(block_of(100, 0.1f), 10.2);
  EXPECT_EQ(mic._mic_frame_count, 100);
  EXPECT_EQ(raw().size(), 400);
  EXPECT_EQ(fed.size(), 1u);
}

TEST_F(MicrophonePathTest, FirstAdmittedBlockEmptiesTheFileAndAnchorsAfterItsFrames) {
  {
    QFile stale(mic.raw_path());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("left over from an earlier run");
  }
  send(block_of(100, 0.1f), 10.0);
  EXPECT_EQ(raw().size(), 400);
  EXPECT_EQ(mic._mic_first_frame_time, 10.0);
  EXPECT_EQ(mic._mic_marks, (std::vector<RateMark>{{10.0, 0}}));
  EXPECT_EQ(mic._mic_rate_anchor_t, 10.0);
  EXPECT_EQ(mic._mic_rate_anchor_samples, 100);
  EXPECT_EQ(mic._mic_rate_last_t, 10.0);
}

// A source that delivers in bursts hands its blocks over seconds after it
// took them: the first frame time, the marks and the measured rate follow
// when the frames were taken, not when they arrived.
TEST_F(MicrophonePathTest, CaptureTimesPlaceTheTrackHoweverLateTheBlocksArrive) {
  const auto send_taken = [this](std::size_t frames, double taken, double arrived) {
    const std::vector<float> samples = block_of(frames, 0.01f);
    mic.audio_callback(samples.data(), frames, 0, arrived, gates(), volume, feed, taken + kDelay);
  };
  // 2 s bursts of 441-frame blocks, each burst arriving 2.3 s after its first
  // frame was taken; the microphone's clock runs 0.2 % slow.
  const double real = 0.998 * 44100;
  const double t0 = 100.0;
  std::int64_t taken_frames = 0;
  for (int k = 0; k < 1400; ++k) {  // about 14 s
    const double taken = t0 + static_cast<double>(taken_frames) / real;
    const double burst_start = t0 + 2.0 * std::floor((taken - t0) / 2.0);
    send_taken(441, taken, burst_start + 2.3);
    taken_frames += 441;
  }
  EXPECT_EQ(mic._mic_first_frame_time, t0);
  ASSERT_GE(mic._mic_marks.size(), 3u);
  EXPECT_EQ(mic._mic_marks.front(), (RateMark{t0, 0}));
  for (const RateMark& m : mic._mic_marks) {
    // Frame n was taken at t0 + n / real; a mark counts 441 frames at the
    // nominal rate as one block's length (0.2 % of 10 ms off).
    EXPECT_NEAR(m.t, t0 + static_cast<double>(m.frames) / real, 3e-5) << m.frames;
  }
  ASSERT_TRUE(mic._mic_effective_rate.has_value());
  EXPECT_NEAR(*mic._mic_effective_rate, real, 0.5);
  // The live feed gets the capture times too.
  ASSERT_FALSE(fed.empty());
  EXPECT_EQ(fed.front().t, t0);
}

// Given the recording's time line, the copy holds what was captured while
// the recording ran, by capture time, on a clock that stands still while
// paused: a burst handed over during a pause keeps its frames from before
// it, sound captured during the pause stays out however late it comes, and
// a stop made during a pause needs no silence. The copy then lasts exactly
// the recorded time, and every segment between its marks runs at its rate.
class MicrophoneCopyOnTheTimeLine : public MicrophonePathTest {
 protected:
  void SetUp() override {
    MicrophonePathTest::SetUp();
    mic.reset(output, 2, 44100, MicrophoneGain::for_aac(128), timeline);
    timeline->start(10.0);
  }
  // 10 ms blocks taken from `from` to `to`, handed over at `arrived`.
  void burst(double from, double to, double arrived) {
    for (int k = 0; from + k * 0.01 < to - 1e-9; ++k) {
      const std::vector<float> samples = block_of(441, 0.01f);
      mic.audio_callback(samples.data(), 441, 0, arrived, gates(), volume, feed, from + k * 0.01 + kDelay);
      ++sent;
    }
  }
  std::size_t sent = 0;
  std::shared_ptr<RecordingTimeline> timeline = std::make_shared<RecordingTimeline>();
};

TEST_F(MicrophoneCopyOnTheTimeLine, PausesAndAStopWhilePausedLeaveTheRecordedTimeExactly) {
  burst(9.9, 10.5, 10.6);  // partly before the first video frame
  burst(10.5, 12.0, 12.1);
  pause_flag = true;
  timeline->pause(12.005);
  burst(12.0, 14.0, 14.1);  // the burst up to the pause comes during it
  pause_flag = false;
  timeline->resume(20.0);
  burst(14.5, 16.5, 20.1);  // captured during the pause, handed over after it
  burst(20.0, 23.0, 23.1);
  pause_flag = true;
  timeline->pause(23.0);
  burst(23.0, 24.0, 24.1);
  CaptureStdout();
  mic.end_of_capture(44100, 30.0);  // the stop, 7 s into the pause
  const std::string out = GetCapturedStdout();

  EXPECT_EQ(out.find("麦克风结尾补静音"), std::string::npos) << out;
  // 2.005 s and 3 s recorded.
  EXPECT_NEAR(static_cast<double>(mic._mic_frame_count), 5.005 * 44100, 1.0);
  EXPECT_EQ(raw().size(), mic._mic_frame_count * 4);
  ASSERT_TRUE(mic._mic_first_frame_time);
  EXPECT_DOUBLE_EQ(*mic._mic_first_frame_time, 10.0);
  ASSERT_GE(mic._mic_marks.size(), 2u);
  EXPECT_NEAR(mic._mic_marks.back().t, 15.005, 1e-6) << "the copy's clock stood still while paused";
  for (std::size_t i = 1; i < mic._mic_marks.size(); ++i) {
    const RateMark& a = mic._mic_marks[i - 1];
    const RateMark& b = mic._mic_marks[i];
    if (b.t - a.t <= 0.05) continue;
    EXPECT_NEAR(static_cast<double>(b.frames - a.frames) / (b.t - a.t), 44100.0, 1.0) << "segment " << i;
  }
  // The live encoder places every block by the time line itself: it gets them all.
  EXPECT_EQ(fed.size(), sent);
}

// A microphone that really stops gets silence up to the recording's end,
// counted in recorded time.
TEST_F(MicrophoneCopyOnTheTimeLine, AMicrophoneThatStopsIsFilledForTheRecordedTimeOnly) {
  burst(10.0, 11.0, 11.1);
  timeline->pause(12.0);
  timeline->resume(16.0);
  timeline->pause(18.0);  // the stop: 4 s recorded, silent from 1 s on
  CaptureStdout();
  mic.end_of_capture(44100, 18.0);
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("麦克风结尾补静音 3.000s\n"), std::string::npos) << out;
  EXPECT_EQ(mic._mic_frame_count, 4 * 44100);
}

TEST_F(MicrophonePathTest, PausedBlocksStayOutOfTheRawFileAndTheResumeAddsAMark) {
  send(block_of(100, 0.1f), 10.0);
  pause_flag = true;
  send(block_of(100, 0.5f), 11.0, platform::AUDIO_INPUT_OVERFLOW);
  EXPECT_TRUE(mic._mic_was_paused);
  pause_flag = false;
  send(block_of(100, 0.1f), 20.0);

  EXPECT_FALSE(mic._mic_was_paused);
  EXPECT_EQ(mic._mic_frame_count, 200);
  EXPECT_EQ(raw().size(), 800);  // no gap for the pause
  // The live feed gets the paused block too: its time line leaves out what
  // was captured while paused, by capture time.
  EXPECT_EQ(fed.size(), 3u);
  EXPECT_EQ(mic._mic_status_count, 0);  // not counted while paused
  // The resume mark counts the frames before its block; the measurement
  // restarts there.
  EXPECT_EQ(mic._mic_marks, (std::vector<RateMark>{{10.0, 0}, {20.0, 100}}));
  EXPECT_EQ(mic._mic_rate_anchor_t, 20.0);
  EXPECT_EQ(mic._mic_rate_anchor_samples, 100);

  // The next check, and so the next mark, comes at least 5 s after the resume.
  send(block_of(100, 0.1f), 24.9);
  EXPECT_EQ(mic._mic_marks.size(), 2u);
  send(block_of(100, 0.1f), 25.0);
  EXPECT_EQ(mic._mic_marks.back(), (RateMark{25.0, 400}));
  // 300 frames since the anchor (the resume block included) over 5 s.
  ASSERT_TRUE(mic._mic_effective_rate.has_value());
  EXPECT_DOUBLE_EQ(*mic._mic_effective_rate, 60.0);
}

TEST_F(MicrophonePathTest, APauseBeforeTheFirstFrameStartsWithTwoEqualMarks) {
  pause_flag = true;
  send(block_of(100, 0.1f), 9.0);
  pause_flag = false;
  send(block_of(100, 0.1f), 10.0);
  EXPECT_EQ(mic._mic_marks, (std::vector<RateMark>{{10.0, 0}, {10.0, 0}}));
  EXPECT_EQ(mic._mic_rate_anchor_samples, 0);  // a resume anchors before its block
  EXPECT_EQ(mic._mic_frame_count, 100);
}

TEST_F(MicrophonePathTest, MarksEveryFiveSecondsAndTheRateOfASlowMicrophone) {
  const int nominal = 44100;
  const double real = 0.998 * nominal;  // the microphone's clock runs 0.2 % slow
  const std::size_t frames = 441;
  const double t0 = 100.0;
  const std::vector<float> samples = block_of(frames, 0.01f);
  std::int64_t total = 0;
  std::optional<double> first_rate_at;
  for (int k = 0; k < 3000; ++k) {  // 30 s
    total += static_cast<std::int64_t>(frames);
    const double t = t0 + static_cast<double>(total) / real;  // arrives once its last frame is in
    send(samples, t);
    if (!first_rate_at && mic._mic_effective_rate) first_rate_at = t;
  }
  const double first_t = t0 + static_cast<double>(frames) / real;
  ASSERT_TRUE(first_rate_at.has_value());
  EXPECT_GE(*first_rate_at - first_t, 5.0);
  EXPECT_LT(*first_rate_at - first_t, 5.0 + 0.011);
  ASSERT_TRUE(mic._mic_effective_rate.has_value());
  EXPECT_NEAR(*mic._mic_effective_rate, real, 0.01);

  const std::vector<RateMark>& marks = mic._mic_marks;
  ASSERT_GE(marks.size(), 6u);
  EXPECT_EQ(marks[0], (RateMark{first_t, 0}));
  for (std::size_t i = 1; i < marks.size(); ++i) {
    const double step = marks[i].t - marks[i - 1].t;
    EXPECT_GE(step, 5.0) << i;
    EXPECT_LT(step, 5.0 + 0.011) << i;  // at the first block 5 s on
    EXPECT_GT(marks[i].frames, marks[i - 1].frames) << i;
    // Periodic marks include their block.
    EXPECT_NEAR(static_cast<double>(marks[i].frames), (marks[i].t - t0) * real, 1e-6) << i;
  }

  CaptureStdout();
  EXPECT_EQ(mic._mic_input_rate(nominal), 44012);  // 44011.8
  EXPECT_EQ(GetCapturedStdout(), "麦克风漂移校正: 实测采样率 44011.80Hz (标称44100Hz)\n");
}

TEST_F(MicrophonePathTest, StatusProblemsAreCountedAndReportedAtMostEveryFiveSeconds) {
  CaptureStdout();
  send(block_of(10, 0.1f), 100.0, platform::AUDIO_INPUT_OVERFLOW);
  send(block_of(10, 0.1f), 101.0, platform::AUDIO_INPUT_OVERFLOW);
  send(block_of(10, 0.1f), 104.9, platform::AUDIO_INPUT_UNDERFLOW);
  send(block_of(10, 0.1f), 105.0, platform::AUDIO_INPUT_UNDERFLOW | platform::AUDIO_INPUT_OVERFLOW);
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("麦克风采集状态异常: input overflow (累计1次)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("麦克风采集状态异常: input underflow, input overflow (累计4次)\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("累计2次"), std::string::npos);
  EXPECT_EQ(out.find("累计3次"), std::string::npos);
  EXPECT_EQ(mic._mic_status_count, 4);
  EXPECT_EQ(mic._mic_status_last_log, 105.0 + kDelay);  // when the block arrived
  // The blocks themselves are handled as usual.
  EXPECT_EQ(mic._mic_frame_count, 40);
  EXPECT_EQ(fed.size(), 4u);
}

TEST_F(MicrophonePathTest, AFailedRawWriteStillFeedsTheLiveEncoder) {
  // Every write to /dev/full fails with "No space left on device".
  ASSERT_TRUE(QFile::link("/dev/full", mic.raw_path()));
  CaptureStdout();
  send(block_of(100, 0.05f), 10.0);
  send(block_of(100, 0.2f), 10.1);
  const std::string out = GetCapturedStdout();
  const std::string line = "audio_callback异常: write to " + mic.raw_path().toStdString() + " failed: ";
  std::size_t lines = 0;
  for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << out;

  ASSERT_EQ(fed.size(), 2u);
  // After the gain's delay.
  std::vector<std::int16_t> first(kDelayFrames * 2, 0);
  first.resize(200, mic_sample_to_pcm16(0.05f, 9.6f));
  EXPECT_EQ(fed[0].pcm, first);
  EXPECT_EQ(fed[1].t, 10.1);
  // Nothing counts as written.
  EXPECT_EQ(mic._mic_frame_count, 0);
  EXPECT_FALSE(mic._mic_last_data_time.has_value());
  EXPECT_EQ(mic._mic_marks, (std::vector<RateMark>{{10.0, 0}}));
}

TEST_F(MicrophonePathTest, APartialWriteIsCutBackToWholeBlocks) {
  // A file size limit lets the third block in only partly.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  CaptureStdout();
  send(block_of(100, 0.01f), 10.0);   // bytes 0..399
  send(block_of(100, 0.02f), 10.1);   // 400..799
  send(block_of(100, 0.03f), 10.2);   // would end at 1200
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  send(block_of(100, 0.04f), 10.3);
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("audio_callback异常: write to "), std::string::npos) << out;

  EXPECT_EQ(mic._mic_frame_count, 300);
  EXPECT_EQ(fed.size(), 4u);
  // What the gain gave for the blocks written, the delayed end of each
  // block before it coming first.
  MicrophoneGain gain(2, 44100, MicrophoneGain::for_aac(128));
  std::vector<std::int16_t> expected;
  for (float v : {0.01f, 0.02f, 0.03f, 0.04f}) {
    std::vector<std::int16_t> pcm(200);
    gain.convert(block_of(100, v).data(), 100, volume, pcm.data());
    if (v != 0.03f) expected.insert(expected.end(), pcm.begin(), pcm.end());
  }
  EXPECT_EQ(raw_samples(), expected);
}

// Kept when the output lacks its sound, the raw file becomes a WAV file
// where it lies: on a disk without a byte of room it takes the new name,
// plays at the rate given and holds every sample written.
TEST_F(MicrophonePathTest, TheRawFileBecomesAPlayableWavFileWhereItLiesOnAFullDisk) {
  SmallDisk disk(1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small disk of its own (" << disk.why_not().toStdString() << ")";
  mic.reset(disk.file("录制_20240101_120000.mp4"), 2, 44100, MicrophoneGain::for_aac(128));
  CaptureStdout();
  for (int i = 0; i < 10; ++i) send(block_of(441, 0.01f * static_cast<float>(i + 1)), 10.0 + 0.01 * i);
  mic.end_of_capture(44100);
  GetCapturedStdout();
  const QByteArray samples = raw();
  ASSERT_EQ(samples.size(), 4410 * 4);
  ASSERT_TRUE(disk.fill_to(0));
  ASSERT_EQ(disk.free_bytes(), 0);

  const QString wav = disk.file("录制_20240101_120000_mic.wav");
  QString why;
  ASSERT_TRUE(keep_mic_raw_as_wav(mic.raw_path(), wav, 2, 44012, &why)) << why.toStdString();
  EXPECT_FALSE(QFileInfo::exists(mic.raw_path()));
  EXPECT_DOUBLE_EQ(wav_duration(wav), 4410.0 / 44012);
  QFile kept(wav);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll().mid(kMicRawHeaderBytes), samples);
  const platform::RunResult decoded = platform::run_captured(
      "ffmpeg", {"-v", "error", "-i", QFile::encodeName(wav).toStdString(), "-f", "null", "-"}, 60);
  EXPECT_TRUE(decoded.ok() && decoded.err.empty()) << decoded.err;

  // Never over a file that is there, nor from one that holds no sample.
  EXPECT_FALSE(keep_mic_raw_as_wav(wav, wav, 2, 44100, &why));
  QFile empty(disk.file("empty.mp4.mic.raw"));
  disk.empty_ballast();
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  EXPECT_FALSE(keep_mic_raw_as_wav(empty.fileName(), disk.file("empty_mic.wav"), 2, 44100, &why));
  EXPECT_EQ(why, "no samples");
  EXPECT_FALSE(QFileInfo::exists(disk.file("empty_mic.wav")));
}

// A copy of more than 4 GiB of samples becomes an RF64 file in the same room
// (the limit lowered here, so that a few blocks stand for many hours).
TEST_F(MicrophonePathTest, PastTheRiffLimitTheRawFileBecomesAnRf64FileWhereItLies) {
  CaptureStdout();
  for (int i = 0; i < 10; ++i) send(block_of(441, 0.01f * static_cast<float>(i + 1)), 10.0 + 0.01 * i);
  mic.end_of_capture(44100);
  GetCapturedStdout();
  const QByteArray samples = raw();

  const std::uint64_t limit = wav_riff_limit();
  set_wav_riff_limit(1000);
  const QString wav = QDir(dir.path()).filePath("录制_20240101_120000_mic.wav");
  QString why;
  const bool kept_as_wav = keep_mic_raw_as_wav(mic.raw_path(), wav, 2, 44100, &why);
  set_wav_riff_limit(limit);
  ASSERT_TRUE(kept_as_wav) << why.toStdString();

  QFile kept(wav);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  const QByteArray all = kept.readAll();
  EXPECT_TRUE(all.startsWith("RF64"));
  EXPECT_EQ(all.mid(kMicRawHeaderBytes), samples);
  EXPECT_DOUBLE_EQ(wav_duration(wav), 4410.0 / 44100);
  const platform::RunResult decoded = platform::run_captured(
      "ffmpeg", {"-v", "error", "-i", QFile::encodeName(wav).toStdString(), "-f", "s16le", "-"}, 60);
  ASSERT_TRUE(decoded.ok()) << decoded.err;
  EXPECT_EQ(QByteArray::fromStdString(decoded.out), samples);
}

TEST_F(MicrophonePathTest, ARawFileThatCannotBeCreatedLeavesTheLiveFeedAndTheMarks) {
  ASSERT_TRUE(QDir().mkpath(mic.raw_path()));  // a folder where the file would go
  CaptureStdout();
  send(block_of(100, 0.1f), 10.0);
  send(block_of(100, 0.1f), 12.0);
  send(block_of(100, 0.1f), 15.0);
  send(block_of(100, 0.1f), 16.0);
  mic.end_of_capture(44100);
  const std::string out = GetCapturedStdout();
  const std::string line = "audio_callback异常: cannot create " + mic.raw_path().toStdString();
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(line), out.rfind(line));  // not tried again
  EXPECT_EQ(out.find("麦克风临时文件已关闭"), std::string::npos);

  EXPECT_EQ(fed.size(), 4u);
  EXPECT_EQ(mic._mic_first_frame_time, 10.0);
  EXPECT_EQ(mic._mic_frame_count, 0);
  // Periodic marks with the count 0, and no final mark.
  EXPECT_EQ(mic._mic_marks, (std::vector<RateMark>{{10.0, 0}, {15.0, 0}}));
  EXPECT_FALSE(mic._mic_effective_rate.has_value());
}

TEST_F(MicrophonePathTest, LiveFeedErrorsAreIgnoredSilently) {
  feed = [](const std::int16_t*, std::size_t, double) { throw std::runtime_error("queue broken"); };
  CaptureStdout();
  send(block_of(100, 0.1f), 10.0);
  send(block_of(100, 0.1f), 15.0);
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(out.find("audio_callback异常"), std::string::npos) << out;
  EXPECT_EQ(mic._mic_frame_count, 200);
  EXPECT_EQ(raw().size(), 800);
  EXPECT_EQ(mic._mic_marks, (std::vector<RateMark>{{10.0, 0}, {15.0, 200}}));
}

TEST_F(MicrophonePathTest, WithoutLiveEncoderTheFileAndMarksGoOn) {
  feed = nullptr;
  send(block_of(100, 0.1f), 10.0);
  send(block_of(100, 0.1f), 15.0);
  EXPECT_EQ(raw().size(), 800);
  EXPECT_EQ(mic._mic_marks, (std::vector<RateMark>{{10.0, 0}, {15.0, 200}}));
}

TEST_F(MicrophonePathTest, EndOfCaptureClosesTheFileAddsTheFinalMarkAndReportsSegmentRates) {
  // 441 frames every 10 ms from t = 10 s to 16 s.
  for (int k = 0; k <= 600; ++k) send(block_of(441, 0.01f), 10.0 + k / 100.0);
  CaptureStdout();
  mic.end_of_capture(44100);
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(out,
            "麦克风临时文件已关闭, 共写入 265041 帧\n"
            "麦克风分段漂移锚点: 3个, 段速率范围 44100.0~44188.2Hz (标称44100Hz)\n");
  EXPECT_FALSE(mic._mic_temp_raw);
  EXPECT_EQ(mic._mic_marks, (std::vector<RateMark>{{10.0, 0}, {15.0, 501 * 441}, {16.0, 601 * 441}}));

  // A closed file takes nothing more.
  send(block_of(441, 0.01f), 16.01);
  EXPECT_EQ(raw().size(), 601 * 441 * 4);
  EXPECT_EQ(mic._mic_frame_count, 601 * 441);
}

// What the microphone had not handed over by the stop (or never will, when
// it failed) becomes silence up to the recording's end, so that the track
// lasts as long as the picture.
TEST_F(MicrophonePathTest, TheEndOfCaptureFillsSilenceUpToTheStop) {
  send(block_of(441, 0.05f), 10.0, 0, 9.99);  // heard up to 10.0
  CaptureStdout();
  mic.end_of_capture(44100, 10.5);
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("麦克风结尾补静音 0.500s\n麦克风临时文件已关闭, 共写入 22491 帧\n"), std::string::npos) << out;
  EXPECT_EQ(mic._mic_frame_count, 441 + 22050);
  const std::vector<std::int16_t> samples = raw_samples();
  ASSERT_EQ(samples.size(), (441u + 22050u) * 2);
  EXPECT_EQ(samples[441 * 2 - 1], mic_sample_to_pcm16(0.05f, 9.6f));
  EXPECT_TRUE(std::all_of(samples.begin() + 441 * 2, samples.end(), [](std::int16_t v) { return v == 0; }));
  EXPECT_EQ(mic._mic_marks, (std::vector<RateMark>{{9.99, 0}, {10.5, 22491}}));
}

TEST_F(MicrophonePathTest, AMicrophoneHeardUpToTheStopGetsNoSilence) {
  send(block_of(441, 0.1f), 10.0, 0, 9.99);
  CaptureStdout();
  mic.end_of_capture(44100, 10.0);
  EXPECT_EQ(GetCapturedStdout(), "麦克风临时文件已关闭, 共写入 441 帧\n");
  EXPECT_EQ(raw().size(), 441 * 4);
}

TEST_F(MicrophonePathTest, ASingleBlockGetsNoFinalMark) {
  send(block_of(100, 0.1f), 10.0);
  CaptureStdout();
  mic.end_of_capture(44100);
  EXPECT_EQ(GetCapturedStdout(), "麦克风临时文件已关闭, 共写入 100 帧\n");
  EXPECT_EQ(mic._mic_marks, (std::vector<RateMark>{{10.0, 0}}));
}

TEST_F(MicrophonePathTest, ResetStartsAFreshRun) {
  send(block_of(100, 0.1f), 10.0);
  pause_flag = true;
  send(block_of(100, 0.1f), 11.0, platform::AUDIO_INPUT_OVERFLOW);
  mic.reset(dir.path() + "/second.mp4", 2, 44100, MicrophoneGain::for_aac(128));
  EXPECT_FALSE(mic._mic_temp_raw);
  EXPECT_FALSE(mic._mic_first_frame_time.has_value());
  EXPECT_TRUE(mic._mic_marks.empty());
  EXPECT_EQ(mic._mic_frame_count, 0);
  EXPECT_FALSE(mic._mic_was_paused);
  EXPECT_FALSE(mic._mic_rate_anchor_t.has_value());
  EXPECT_EQ(mic.raw_path(), dir.path() + "/second.mp4.mic.raw");
}

struct InputRateCase {
  int nominal;
  std::optional<double> measured;
  int expected;
  std::string line;  // what it prints; empty: nothing
};

TEST(MicrophoneInputRate, BandAndRounding) {
  const double low = 44100 * 0.97;
  const double high = 44100 * 1.03;
  const std::vector<InputRateCase> cases = {
      {44100, std::nullopt, 44100, ""},
      {44100, 0.0, 44100, ""},
      {44100, 44099.5, 44100, "麦克风漂移校正: 实测采样率 44099.50Hz (标称44100Hz)\n"},
      {44100, 44100.5, 44100, "麦克风漂移校正: 实测采样率 44100.50Hz (标称44100Hz)\n"},
      {44100, 44101.5, 44102, "麦克风漂移校正: 实测采样率 44101.50Hz (标称44100Hz)\n"},
      {44100, 44100.49, 44100, "麦克风漂移校正: 实测采样率 44100.49Hz (标称44100Hz)\n"},
      {44100, 44100.51, 44101, "麦克风漂移校正: 实测采样率 44100.51Hz (标称44100Hz)\n"},
      {44100, low, 44100, "麦克风实测采样率异常(42777.00Hz)，使用标称值\n"},
      {44100, high, 44100, "麦克风实测采样率异常(45423.00Hz)，使用标称值\n"},
      {44100, std::nextafter(low, 1e9), 42777, "麦克风漂移校正: 实测采样率 42777.00Hz (标称44100Hz)\n"},
      {44100, std::nextafter(high, 0.0), 45423, "麦克风漂移校正: 实测采样率 45423.00Hz (标称44100Hz)\n"},
      {44100, 12.0, 44100, "麦克风实测采样率异常(12.00Hz)，使用标称值\n"},
      {48000, 47998.5, 47998, "麦克风漂移校正: 实测采样率 47998.50Hz (标称48000Hz)\n"},
      {48000, 47999.5, 48000, "麦克风漂移校正: 实测采样率 47999.50Hz (标称48000Hz)\n"},
  };
  for (const InputRateCase& c : cases) {
    MicrophonePath mic;
    mic._mic_effective_rate = c.measured;
    CaptureStdout();
    const int rate = mic._mic_input_rate(c.nominal);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(rate, c.expected) << c.measured.value_or(-1);
    EXPECT_EQ(out, c.line) << c.measured.value_or(-1);
  }
}

}  // namespace
