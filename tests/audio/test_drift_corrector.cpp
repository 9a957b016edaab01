// The wall-clock drift corrector and the microphone track resampling, with
// exact numbers.

#include "audio/drift_corrector.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/microphone_path.h"
#include "audio/wav_file.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

using Samples = std::vector<std::int16_t>;

// A sample takes two bytes, hence the doubled size. This QByteArray constructor copies the memory,
// so the result stays valid after the vector is gone. The samples keep the machine's own byte
// order.
QByteArray bytes_of(const Samples& s) {
  return QByteArray(reinterpret_cast<const char*>(s.data()), static_cast<qsizetype>(s.size() * 2));
}

// The inverse of bytes_of. The integer division leaves out an odd last byte: 5 bytes give 2
// samples, and the copy then takes 4 bytes.
Samples samples_of(const QByteArray& b) {
  Samples s(static_cast<std::size_t>(b.size()) / 2);
  std::memcpy(s.data(), b.constData(), s.size() * 2);
  return s;
}

// `frames` stereo frames: channel 0 counts up from `start` (wrapping within
// the 16-bit range), channel 1 is its negation.
Samples ramp(std::int64_t frames, int start = 0) {
  Samples s;
  s.reserve(static_cast<std::size_t>(frames) * 2);
  for (std::int64_t i = 0; i < frames; ++i) {
    // The remainder stays within 0 to 29999, so the negated value on channel 1 fits 16 bits too.
    // With a start of 0, frame 29999 holds 29999, frame 30000 holds 0 again and frame 47999 holds
    // 17999.
    const auto v = static_cast<std::int16_t>((start + i) % 30000);
    s.push_back(v);
    s.push_back(static_cast<std::int16_t>(-v));
  }
  return s;
}

// What one call gave back and what it printed. An empty optional means that no corrected track was
// made, which differs from a track of zero bytes.
struct Outcome {
  std::optional<QByteArray> pcm;
  std::string log;
};

Outcome correct(const Samples& data, const std::vector<RateMark>& marks, int nominal, int target, int channels = 2) {
  // Googletest allows one stdout capture at a time, so the capture has to be ended by
  // GetCapturedStdout before a caller starts another.
  CaptureStdout();
  Outcome o;
  o.pcm = _wallclock_resample_int16(bytes_of(data), marks, nominal, target, channels);
  o.log = GetCapturedStdout();
  return o;
}

TEST(WallclockDriftCorrector, NothingToCorrectReturnsNothingSilently) {
  const Samples data = ramp(48000);
  struct Case {
    const char* name;
    Samples data;
    std::vector<RateMark> marks;
  };
  const Case cases[] = {
      {"no marks", data, {}},
      {"one mark", data, {{10.0, 0}}},
      {"no data", {}, {{10.0, 0}, {11.0, 48000}}},
      {"the only segment lasts 0.05 s", data, {{0.0, 0}, {0.05, 2400}}},
      {"no frames between the marks", data, {{10.0, 100}, {11.0, 100}}},
      {"time runs backwards", data, {{11.0, 0}, {10.0, 48000}}},
      {"the first mark lies past the data", data, {{10.0, 48000}, {11.0, 96000}}},
      {"fewer than 16 output frames (14.5 rounds to 14)", data, {{0.0, 0}, {0.5, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Just the last case needs another rate: 0.5 s at 29 Hz is 14.5 frames, which rounds to 14 and
    // falls short of 16. At 48000 Hz the same marks would ask for 24000 frames.
    const int target = std::string(c.name).find("14.5") != std::string::npos ? 29 : 48000;
    const Outcome o = correct(c.data, c.marks, target, target);
    EXPECT_FALSE(o.pcm.has_value());
    // The empty log separates these cases from the failures, which also return nothing but print a
    // line.
    EXPECT_EQ(o.log, "");
  }
}

TEST(WallclockDriftCorrector, FailuresPrintTheirLineAndReturnNothing) {
  struct Case {
    const char* name;
    QByteArray data;
    int nominal;
    int channels;
  };
  const Case cases[] = {
      {"a byte count that is not whole frames", QByteArray(4 * 48000 + 2, '\0'), 48000, 2},
      {"no channels", QByteArray(4 * 48000, '\0'), 48000, 0},
      {"a nominal rate of 0", QByteArray(4 * 48000, '\0'), 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureStdout();
    // The marks, 48000 frames in 1 s, suit the data and stay the same, so the one odd argument of
    // each case is what makes the call fail.
    const auto out = _wallclock_resample_int16(c.data, {{10.0, 0}, {11.0, 48000}}, c.nominal, 48000, c.channels);
    const std::string log = GetCapturedStdout();
    EXPECT_FALSE(out.has_value());
    // Searching backwards from position 0 can match only at the start, so the failure line has to
    // come first; the text after the prefix is left open.
    EXPECT_EQ(log.rfind("分段动态校正失败: ", 0), 0u) << log;
    EXPECT_EQ(log.find("分段动态校正: "), std::string::npos);
  }
}

TEST(WallclockDriftCorrector, ASegmentAtTheNominalRateIsCopied) {
  Samples data = ramp(48000);
  data[0] = 32767;  // full scale comes back unchanged
  data[1] = -32768;
  const Outcome o = correct(data, {{10.0, 0}, {11.0, 48000}}, 48000, 48000);
  ASSERT_TRUE(o.pcm);
  EXPECT_EQ(samples_of(*o.pcm), data);
  EXPECT_EQ(o.log, "分段动态校正: 1段, 段速率 48000.0~48000.0Hz, 异常保速 0段, 输出总长 1.00s\n");
}

TEST(WallclockDriftCorrector, AFastSegmentIsResampledToItsWallClockLength) {
  // 240480 frames in 5 s: 48096 Hz, 0.2 % fast.
  const Samples data = ramp(240480);
  // The deviation of 96 / 48000 = 0.002 lies between the bounds 0.0002 and 0.03, so the segment is
  // interpolated, to 5 x 48000 = 240000 frames.
  const Outcome o = correct(data, {{10.0, 0}, {15.0, 240480}}, 48000, 48000);
  ASSERT_TRUE(o.pcm);
  const Samples out = samples_of(*o.pcm);
  ASSERT_EQ(out.size(), 240000u * 2);
  EXPECT_EQ(out[0], data[0]);
  EXPECT_EQ(out[1], data[1]);
  // The last output frame, 239999, lies at source position 239999 x 240479 / 239999 = 240479, the
  // last input frame, so both ends are met without interpolation.
  EXPECT_EQ(out[out.size() - 2], data[data.size() - 2]);
  EXPECT_EQ(out[out.size() - 1], data[data.size() - 1]);
  // Frame i lies at source position i * 240479 / 239999; the ramp makes the
  // interpolated value that position (here below the ramp's wrap at 30000).
  for (const std::int64_t i : {1, 2, 1000, 12345, 29900}) {
    // For i = 12345 the position is about 12369.69, so channel 0 has to hold 12370 and channel 1
    // -12370. The largest i, 29900, lands near 29959.8, still below the wrap.
    const double p = static_cast<double>(i) * (240479.0 / 239999.0);
    EXPECT_EQ(out[static_cast<std::size_t>(i) * 2], static_cast<std::int16_t>(std::lround(p))) << i;
    EXPECT_EQ(out[static_cast<std::size_t>(i) * 2 + 1], static_cast<std::int16_t>(-std::lround(p))) << i;
  }
  EXPECT_EQ(o.log, "分段动态校正: 1段, 段速率 48096.0~48096.0Hz, 异常保速 0段, 输出总长 5.00s\n");
}

TEST(WallclockDriftCorrector, AbnormalSegmentsKeepTheirSpeed) {
  struct Case {
    std::int64_t frames;
    std::int64_t expected_frames;  // the data, then silence up to this length
    const char* lines;
  };
  // Both rates deviate by more than 0.03. 200000 frames are 40000 short of 5 s at 48000 Hz, which
  // is 0.833 s of silence. 250000 frames are more than the 240000 that fit, and all are kept, so
  // the output lasts 250000 / 48000 = 5.21 s.
  const Case cases[] = {
      {200000, 240000,
       "麦克风异常段1: 40000.0Hz，保持原速，补静音0.833s\n"
       "分段动态校正: 1段, 段速率 40000.0~40000.0Hz, 异常保速 1段, 输出总长 5.00s\n"},
      {250000, 250000,
       "麦克风异常段1: 50000.0Hz，保持原速，不截断样本\n"
       "分段动态校正: 1段, 段速率 50000.0~50000.0Hz, 异常保速 1段, 输出总长 5.21s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    // Starting at 7 keeps the first frame from being zero, so it can't be mistaken for silence.
    const Samples data = ramp(c.frames, 7);
    const Outcome o = correct(data, {{10.0, 0}, {15.0, c.frames}}, 48000, 48000);
    ASSERT_TRUE(o.pcm);
    Samples expected = data;
    expected.resize(static_cast<std::size_t>(c.expected_frames) * 2, 0);
    EXPECT_EQ(samples_of(*o.pcm), expected);
    EXPECT_EQ(o.log, c.lines);
  }
}

TEST(WallclockDriftCorrector, BothBoundsOfTheDeviationBelongToTheResampling) {
  // 1 s segments against 50000 Hz: 51500 frames deviate by 0.03 exactly,
  // 50010 by 0.0002 exactly; both become 50000 frames.
  for (const std::int64_t frames : {51500, 50010}) {
    SCOPED_TRACE(frames);
    const Outcome o = correct(ramp(frames), {{0.0, 0}, {1.0, frames}}, 50000, 50000);
    ASSERT_TRUE(o.pcm);
    // The length tells which way was taken: a segment kept at its speed or copied would still have
    // 51500 or 50010 frames.
    EXPECT_EQ(o.pcm->size(), 50000 * 4);
    EXPECT_EQ(o.log.find("麦克风异常段"), std::string::npos);
  }
  // Just inside 0.0002: copied as it is.
  const Outcome copied = correct(ramp(50009), {{0.0, 0}, {1.0, 50009}}, 50000, 50000);
  ASSERT_TRUE(copied.pcm);
  // The deviation is 9 / 50000 = 0.00018. A copied segment keeps its own length, so the output
  // runs 9 frames over the second.
  EXPECT_EQ(copied.pcm->size(), 50009 * 4);
}

TEST(WallclockDriftCorrector, OutputLengthsRoundHalvesToEven) {
  // Abnormal segments of 10 frames in 0.5 s: padded to dt x target frames.
  struct Case {
    int target;
    std::size_t frames;  // 0: the segment is left out
  };
  // Half a second gives 16.5, 17.5 and 14.5 frames, rounded to 16, 18 and 14. Rounding halves up
  // would turn the first into 17, cutting would turn the second into 17, and 14 is below the
  // minimum of 16 frames.
  for (const Case& c : {Case{33, 16}, Case{35, 18}, Case{29, 0}}) {
    SCOPED_TRACE(c.target);
    const Outcome o = correct(ramp(10, 1), {{0.0, 0}, {0.5, 10}}, c.target, c.target);
    if (c.frames == 0) {
      EXPECT_FALSE(o.pcm.has_value());
      continue;
    }
    ASSERT_TRUE(o.pcm);
    // Counting from 1 leaves no zero among the samples, so the silence begins visibly after frame
    // 9.
    Samples expected = ramp(10, 1);
    expected.resize(c.frames * 2, 0);
    EXPECT_EQ(samples_of(*o.pcm), expected);
  }
}

TEST(WallclockDriftCorrector, ResampledValuesRoundHalfAwayFromZero) {
  // Two frames spread over 21 (0.1 s at 210 Hz; 21 frames in 0.1 s against
  // 212 Hz nominal is a drift, so they are interpolated): frame 10 lies
  // halfway, frame 2 a tenth of the way.
  const Samples data = {0, 0, 0, 0, 5, -5, 24, -24};
  // The marks count 21 frames while the data holds 2. The rate comes from the marks: 210 Hz
  // against 212 is a deviation of 0.0094, within the resampling range. Output frame i then lies at
  // source position i / 20.
  const Outcome o = correct(data, {{0.0, 0}, {0.1, 21}}, 212, 210, 4);
  ASSERT_TRUE(o.pcm);
  const Samples out = samples_of(*o.pcm);
  ASSERT_EQ(out.size(), 21u * 4);
  // With 4 channels, frame 10 starts at sample 40 and frame 2 at sample 8.
  EXPECT_EQ(Samples(out.begin() + 40, out.begin() + 44), (Samples{3, -3, 12, -12}));  // 2.5 -2.5 12 -12
  EXPECT_EQ(Samples(out.begin() + 8, out.begin() + 12), (Samples{1, -1, 2, -2}));     // 0.5 -0.5 2.4 -2.4
  EXPECT_EQ(Samples(out.end() - 4, out.end()), (Samples{5, -5, 24, -24}));
}

TEST(WallclockDriftCorrector, MarksBeyondTheDataAndAHeadBeforeTheFirstMark) {
  // 1 % fast segments over data that ends in the second one; the third
  // starts past the data.
  const Samples data = ramp(60000);
  const Outcome o =
      correct(data, {{0.0, 0}, {1.0, 48480}, {2.0, 96960}, {3.0, 145440}}, 48000, 48000);
  ASSERT_TRUE(o.pcm);
  EXPECT_EQ(o.pcm->size(), 96000 * 4) << "the straddling segment spreads its frames over its whole length";
  // The second segment has only 60000 - 48480 = 11520 frames of data, yet its rate is still 48480
  // Hz, since it is taken from the marks. The third starts at frame 96960 and isn't counted.
  EXPECT_NE(o.log.find("分段动态校正: 2段, 段速率 48480.0~48480.0Hz"), std::string::npos) << o.log;

  // Frames before the first mark's count and from the last mark's on are left out.
  const Outcome head = correct(data, {{0.0, 100}, {1.0, 48100}}, 48000, 48000);
  ASSERT_TRUE(head.pcm);
  // Frames 100 to 48099 at two samples each are samples 200 to 96199. At 48000 Hz they are copied,
  // so they compare exactly.
  EXPECT_EQ(samples_of(*head.pcm), Samples(data.begin() + 200, data.begin() + 96200));
}

TEST(WallclockDriftCorrector, SegmentsAreNumberedFromTheFirstMarkPair) {
  const Samples data = ramp(96000);
  // Pair 1 is skipped (0.05 s), pair 2 is abnormal (20000 frames in 1 s).
  const Outcome o = correct(data, {{0.0, 0}, {0.05, 2400}, {1.05, 22400}}, 48000, 48000);
  ASSERT_TRUE(o.pcm);
  // The missing 28000 frames make 0.583 s. The number 2 shows that a skipped pair still uses up
  // its number.
  EXPECT_EQ(o.log.rfind("麦克风异常段2: 20000.0Hz，保持原速，补静音0.583s\n", 0), 0u) << o.log;
}

TEST(WallclockDriftCorrector, ASlowMicrophoneFollowsTheWallClock) {
  // A microphone 0.3 % slow for 60 s, marked every 5 s: 239280 frames per
  // segment instead of 240000.
  std::vector<RateMark> marks;
  // 13 marks bound 12 segments of 239280 / 5 = 47856 Hz, each 0.003 off the nominal rate and so
  // resampled to 240000 frames.
  for (int k = 0; k <= 12; ++k) marks.push_back({100.0 + 5.0 * k, 239280LL * k});
  const Samples data = ramp(239280LL * 12);
  const Outcome o = correct(data, marks, 48000, 48000);
  ASSERT_TRUE(o.pcm);
  EXPECT_EQ(o.pcm->size(), 60LL * 48000 * 4) << "60 s of wall clock, not the 59.82 s of samples";
  EXPECT_EQ(o.log, "分段动态校正: 12段, 段速率 47856.0~47856.0Hz, 异常保速 0段, 输出总长 60.00s\n");
}

// ---- The microphone track resampling ----------------------------------------------

class MicTrackResampling : public ::testing::Test {
 protected:
  // The folder name holds spaces, quotes and non-ASCII letters, so the paths are tried with such
  // names too. Neither file exists yet after this.
  void SetUp() override {
    raw = QDir(dir.path()).filePath("课 程 'x'/录制_20260101_120000.mp4.mic.raw");
    wav = QDir(dir.path()).filePath("课 程 'x'/录制_20260101_120000_mic.wav");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(raw).absolutePath()));
  }
  // Opening for writing empties the file, so a second call replaces the first track, and an empty
  // list leaves just the header room. The file is closed on return, before the code under test
  // reads it.
  void write_raw(const Samples& s) {
    QFile f(raw);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Its samples follow the room for a header, as the microphone writes it.
    f.write(QByteArray(kMicRawHeaderBytes, '\0') + bytes_of(s));
  }
  QTemporaryDir dir;
  QString raw, wav;
};

TEST_F(MicTrackResampling, ASlowMicrophoneBecomesAWavFileOfTheWallClockLength) {
  std::vector<RateMark> marks;
  for (int k = 0; k <= 12; ++k) marks.push_back({100.0 + 5.0 * k, 239280LL * k});
  write_raw(ramp(239280LL * 12));
  CaptureStdout();
  ASSERT_TRUE(_mic_resample_mic_raw(raw, wav, marks, 48000, 2));
  GetCapturedStdout();
  EXPECT_DOUBLE_EQ(wav_duration(wav), 60.0);
  QFile f(wav);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The header has to state the length of the corrected data, 60 x 48000 x 4 = 11520000 bytes,
  // rather than that of the raw samples.
  EXPECT_EQ(f.read(44), wav_header(2, 48000, 60 * 48000 * 4));
  EXPECT_EQ(f.size(), 44 + 60LL * 48000 * 4);
}

TEST_F(MicTrackResampling, WithoutTwoMarksOrDataNothingIsWritten) {
  write_raw(ramp(1000));
  CaptureStdout();
  EXPECT_FALSE(_mic_resample_mic_raw(raw, wav, {{10.0, 0}}, 48000, 2));
  EXPECT_EQ(GetCapturedStdout(), "") << "a single block leaves one mark";
  // From here the marks are sufficient and the samples are what is missing.
  write_raw({});
  CaptureStdout();
  EXPECT_FALSE(_mic_resample_mic_raw(raw, wav, {{10.0, 0}, {11.0, 48000}}, 48000, 2));
  EXPECT_EQ(GetCapturedStdout(), "");
  // One check at the end covers both calls, as neither may leave a file.
  EXPECT_FALSE(QFileInfo::exists(wav));
}

TEST_F(MicTrackResampling, AnUnreadableRawFileIsReported) {
  CaptureStdout();
  EXPECT_FALSE(_mic_resample_mic_raw(raw + ".missing", wav, {{10.0, 0}, {11.0, 48000}}, 48000, 2));
  EXPECT_EQ(GetCapturedStdout().rfind("麦克风分段校正写WAV失败: ", 0), 0u);
  EXPECT_FALSE(QFileInfo::exists(wav));
}

TEST_F(MicTrackResampling, ATrackPastTheWavLimitIsLeftToTheRawFile) {
  // Sparse: takes no room, and is refused before it is read.
  {
    QFile f(raw);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The data is 4 bytes, one stereo frame, over the limit. The header room is added on top
    // because it doesn't count as sound.
    ASSERT_TRUE(f.resize(kMicRawHeaderBytes + static_cast<qint64>(kMaxWavDataBytes) + 4));
  }
  CaptureStdout();
  EXPECT_FALSE(_mic_resample_mic_raw(raw, wav, {{10.0, 0}, {30000.0, 1073741825}}, 48000, 2));
  const std::string log = GetCapturedStdout();
  // The size printed is the limit plus 4, so the header room has been taken off before the
  // comparison.
  EXPECT_EQ(log.rfind("麦克风音轨超过WAV文件上限(4294967263字节 > 4294967259字节)，改用raw直传", 0), 0u) << log;
  EXPECT_FALSE(QFileInfo::exists(wav));
}

TEST(WavFile, DurationComesFromTheDataChunkAndTheFrameRate) {
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath("t.wav");
  // Six channels of 2 bytes make 12 bytes per frame, so these 264600 bytes are 22050 frames, half
  // a second at 44100 Hz.
  write_wav_pcm16(path, 6, 44100, QByteArray(44100 * 12 / 2, '\0'));
  EXPECT_DOUBLE_EQ(wav_duration(path), 0.5);
  QFile f(QDir(dir.path()).filePath("not.wav"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a wav file at all, longer than a header");
  // Closing writes out the buffered text; otherwise wav_duration, which opens the file by name,
  // could find it still empty.
  f.close();
  EXPECT_THROW(wav_duration(f.fileName()), std::runtime_error);
}

}  // namespace
