// The loopback recorder's capture algorithm, saving and life cycle, driven by
// a scripted source in place of the sound server.

#include "audio/loopback_recorder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/pcm16.h"
#include "audio/wav_file.h"
#include "platform/process.h"
#include "loopback_test_support.h"
#include "support/small_disk.h"

namespace {

using platform::LOOPBACK_DATA_DISCONTINUITY;
using platform::LOOPBACK_SILENT;
using platform::LoopbackFormat;
using platform::SampleType;

// ---- Scripted source -------------------------------------------------------

// One pass of the capture loop: what the read returns and what the clock and
// `paused` read during it.
struct Pass {
  double time = 0.0;
  bool paused = false;
  bool has_packet = false;
  std::int64_t ts = 0;
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
  std::vector<float> pattern;  // sample values, repeated over the packet
  double start = std::numeric_limits<double>::quiet_NaN();  // told to the recorder as the pass begins
};

Pass pkt(double time, std::int64_t ts, std::uint32_t frames, float value, std::uint32_t flags = 0,
         bool paused = false) {
  return Pass{time, paused, true, ts, frames, flags, {value}};
}
Pass paused_pkt(double time, std::int64_t ts, std::uint32_t frames, float value) {
  return pkt(time, ts, frames, value, 0, true);
}
Pass idle(double time, bool paused = false) { return Pass{time, paused, false, 0, 0, 0, {}}; }
// The recording's start told (in seconds of the stamps' clock) as `p` begins.
Pass with_start(Pass p, double start) {
  p.start = start;
  return p;
}

LoopbackFormat int16_format(int rate, int channels) {
  return {rate, channels, 16, SampleType::Integer, channels * 2};
}
LoopbackFormat float_format(int rate, int channels) { return {rate, channels, 32, SampleType::Float, channels * 4}; }

enum class SetUp { Ok, OpenFails, StartHangs };

struct Script {
  LoopbackFormat format = int16_format(48000, 2);
  std::vector<Pass> passes;
  SetUp set_up = SetUp::Ok;
  std::atomic<bool>* paused = nullptr;  // the recorder's, written as each pass begins
  std::atomic<double>* start_time = nullptr;  // the recorder's, written when a pass tells it
  std::atomic<bool> done{false};        // every pass has been read
  std::atomic<int> alive{0};            // sources not yet destroyed
};

class ScriptedSource : public platform::LoopbackSource {
 public:
  explicit ScriptedSource(Script& script) : s_(script) { ++s_.alive; }
  ~ScriptedSource() override { --s_.alive; }

  std::optional<LoopbackFormat> open(const std::atomic<bool>&) override {
    if (s_.set_up == SetUp::OpenFails) throw std::runtime_error("pa_context_connect failed: Connection refused");
    return s_.format;
  }
  bool start(const std::atomic<bool>& keep_going) override {
    if (s_.set_up != SetUp::StartHangs) return true;
    while (keep_going) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  }
  bool read_packet(platform::LoopbackPacket& packet) override {
    if (next_ == s_.passes.size()) {
      s_.done = true;
      return false;
    }
    const Pass& p = s_.passes[next_++];
    now_ = p.time;
    if (!std::isnan(p.start)) s_.start_time->store(p.start);
    s_.paused->store(p.paused);
    if (!p.has_packet) return false;
    packet = {};
    packet.frames = p.frames;
    packet.flags = p.flags;
    packet.time_stamp = p.ts;
    packet.arrival = p.time;
    // A silent packet has no data: reading it would crash.
    if (!(p.flags & LOOPBACK_SILENT)) {
      fill(p);
      packet.data = data_.data();
    }
    return true;
  }
  void release_packet() override {}
  void wait(double) override {
    if (s_.done) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  double now() override { return now_; }

 private:
  void fill(const Pass& p) {
    const std::size_t samples = std::size_t{p.frames} * static_cast<std::size_t>(s_.format.channels);
    data_.assign(samples * static_cast<std::size_t>(s_.format.bits_per_sample / 8), std::byte{0});
    for (std::size_t i = 0; i < samples; ++i) {
      const float v = p.pattern[i % p.pattern.size()];
      if (s_.format.sample_type == SampleType::Float) {
        std::memcpy(data_.data() + i * 4, &v, 4);
      } else {
        const auto s = static_cast<std::int16_t>(v);
        std::memcpy(data_.data() + i * 2, &s, 2);
      }
    }
  }

  Script& s_;
  std::size_t next_ = 0;
  double now_ = 0.0;
  std::vector<std::byte> data_;
};

struct Call {
  QByteArray pcm16;
  int frames;
  double t;
};

// A recorder wired to `script`, saving its temporary file in `dir`.
void wire(WasapiLoopbackRecorder& rec, Script& script, const QTemporaryDir& dir, std::vector<Call>* calls) {
  script.paused = &rec.paused;
  script.start_time = &rec.start_time;
  rec.open_source = [&script] { return std::make_unique<ScriptedSource>(script); };
  rec.temp_dir = dir.path();
  if (calls) {
    rec.on_data.publish(std::make_shared<const WasapiLoopbackRecorder::Listener>(
        [calls](const QByteArray& pcm16, int frames, double t) { calls->push_back({pcm16, frames, t}); }));
  }
}

// Starts, plays the whole script, stops. Returns what was printed.
std::string run_script(WasapiLoopbackRecorder& rec, Script& script) {
  testing::internal::CaptureStdout();
  rec.start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!script.done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  rec.stop();
  return testing::internal::GetCapturedStdout();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
    lines.push_back(text.substr(from, nl - from));
  }
  return lines;
}

bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines_of(text)) {
    if (l == line) return true;
  }
  return false;
}

// A file's samples as runs of equal frames: (value of channel 0, frames).
using Runs = std::vector<std::pair<int, std::int64_t>>;
Runs runs_of(const loopbacktest::Wav& w) {
  Runs runs;
  for (std::int64_t f = 0; f < w.frames(); ++f) {
    const int v = w.samples[static_cast<std::size_t>(f * w.channels)];
    for (int c = 1; c < w.channels; ++c) EXPECT_EQ(w.samples[static_cast<std::size_t>(f * w.channels + c)], v);
    if (!runs.empty() && runs.back().first == v) {
      ++runs.back().second;
    } else {
      runs.push_back({v, 1});
    }
  }
  return runs;
}

std::string closing_line(std::int64_t frames, double active, double rate_timeline) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "WASAPI capture stopped, total frames: %lld, active=%.3fs, rate_timeline=%.3fs",
                static_cast<long long>(frames), active, rate_timeline);
  return buf;
}

// ---- The capture algorithm, one table ----------------------------------------
// At 48000 Hz a packet of 480 frames lasts 10 ms, 100,000 units of 100 ns.

struct CaptureCase {
  const char* name;
  int rate;
  bool start_paused;
  std::vector<Pass> passes;
  Runs file;  // the saved samples, as runs; empty: nothing captured
  std::int64_t total_frames;
  double rate_seconds;
  double active_seconds;
  std::vector<int> heard;  // first sample of each listener block
  std::vector<std::string> gap_lines;
  std::optional<double> first_frame_time;
};

std::string gap_line(const char* seconds) { return std::string("WASAPI间隙补偿: 补静音 ") + seconds + "s"; }

const std::vector<CaptureCase>& capture_cases() {
  constexpr std::int64_t P = 100'000;  // one 480-frame packet at 48000 Hz
  constexpr std::int64_t S = 10'000'000;
  static const std::vector<CaptureCase> cases = {
      {"GapOfFiveMsGetsNoSilence", 48000, false,
       {pkt(1.00, 0, 480, 1), pkt(1.01, P + 50'000, 480, 2)},
       {{1, 480}, {2, 480}}, 960, 0.025, 0.010, {1, 2}, {}, 1.00},
      {"GapJustOverFiveMsIsFilled", 48000, false,
       {pkt(1.00, 0, 480, 1), pkt(1.01, P + 51'000, 480, 2)},
       {{1, 480}, {0, 244}, {2, 480}}, 1204, 0.0251, 0.010, {1, 2}, {gap_line("0.005")}, 1.00},
      {"TwoSecondGapIsFilled", 48000, false,
       {pkt(1.00, 0, 480, 1), pkt(3.01, P + 2 * S, 480, 2)},
       {{1, 480}, {0, 96000}, {2, 480}}, 96960, 2.02, 2.01, {1, 2}, {gap_line("2.000")}, 1.00},
      {"OverlappingPacketIsKeptWhole", 48000, false,
       {pkt(1.00, 0, 480, 1), pkt(1.01, P - 30'000, 480, 2), pkt(1.02, 2 * P - 30'000, 480, 3)},
       {{1, 480}, {2, 480}, {3, 480}}, 1440, 0.027, 0.020, {1, 2, 3}, {}, 1.00},
      // At 10 Hz a frame lasts 0.1 s: an hour of silence is 36,000 frames.
      {"HourIsTheLongestFill", 10, false,
       {pkt(1.0, 0, 10, 1), pkt(2.0, S + 3600 * S, 10, 2), pkt(3.0, 3602 * S + 3600 * S + 1, 10, 3)},
       {{1, 10}, {0, 36000}, {2, 10}, {3, 10}}, 36030, 7203.0000001, 2.0, {1, 2, 3}, {gap_line("3600.000")}, 1.0},
      {"SilentPacketIsZerosAndUnread", 48000, false,
       {pkt(1.00, 0, 480, 1), pkt(1.01, P, 480, 7, LOOPBACK_SILENT), pkt(1.02, 2 * P, 480, 3)},
       {{1, 480}, {0, 480}, {3, 480}}, 1440, 0.030, 0.020, {1, 0, 3}, {}, 1.00},
      {"PacketAfterDiscontinuityIsNewBaseline", 48000, false,
       {pkt(1.00, 0, 480, 1), pkt(1.01, 3 * P, 480, 2, LOOPBACK_DATA_DISCONTINUITY), pkt(1.02, 7 * P, 480, 3),
        pkt(1.03, 10 * P, 480, 4)},
       {{1, 480}, {0, 960}, {2, 480}, {3, 480}, {0, 960}, {4, 480}}, 3840, 0.110, 0.030, {1, 2, 3, 4},
       {gap_line("0.020"), gap_line("0.020")}, 1.00},
      {"PauseDropsAndResumeIsNewBaseline", 48000, false,
       {pkt(1.00, 0, 480, 1), paused_pkt(1.01, P, 480, 2), idle(1.02, true), pkt(3.00, P + 2 * S, 480, 3),
        pkt(3.01, 2 * P + 2 * S, 480, 4)},
       {{1, 480}, {3, 480}, {4, 480}}, 1440, 0.030, 0.010, {1, 3, 4}, {}, 1.00},
      {"BackwardTimeStampOpensNewRateSegment", 48000, false,
       {pkt(1.00, S, 480, 1), pkt(1.01, S + P, 480, 2), pkt(1.02, S / 2, 480, 3), pkt(1.03, S / 2 + P, 480, 4)},
       {{1, 480}, {2, 480}, {3, 480}, {4, 480}}, 1920, 0.040, 0.030, {1, 2, 3, 4}, {}, 1.00},
      {"StepOfTenSecondsIsNotActiveTime", 48000, false,
       {idle(1.0), idle(1.5), idle(11.5), pkt(12.0, 0, 480, 1)},
       {{1, 480}}, 480, 0.010, 1.0, {1}, {}, 12.0},
      {"StartedPausedKeepsFromTheResume", 48000, true,
       {paused_pkt(1.0, 0, 480, 1), idle(1.2, true), pkt(1.5, S, 480, 2), pkt(1.51, S + P, 480, 3)},
       {{2, 480}, {3, 480}}, 960, 0.020, 0.010, {2, 3}, {}, 1.5},
      // The start (15 ms) is told with the resume, after three packets were
      // read: those that end after it are kept, in order, a silent one as
      // silence; the one wholly before it is not.
      {"StartToldLateKeepsWhatWasReadFromIt", 48000, true,
       {paused_pkt(1.00, 0, 480, 1), paused_pkt(1.01, P, 480, 2), pkt(1.02, 2 * P, 480, 7, LOOPBACK_SILENT, true),
        with_start(pkt(1.03, 3 * P, 480, 4), 0.015)},
       {{2, 480}, {0, 480}, {4, 480}}, 1440, 0.030, 0.020, {2, 0, 4}, {}, 1.01},
      // Only the wait for the start is held: a pause after it drops what
      // it reads, also before anything was kept.
      {"PauseAfterTheStartIsNotHeld", 48000, true,
       {with_start(idle(1.00), 0.0), paused_pkt(1.01, P, 480, 2), pkt(1.02, 2 * P, 480, 3)},
       {{3, 480}}, 480, 0.010, 0.0, {3}, {}, 1.02},
      {"PausedThroughoutKeepsNothing", 48000, true,
       {paused_pkt(1.0, 0, 480, 1), idle(1.2, true), paused_pkt(1.5, P, 480, 2)},
       {}, 0, 0.0, 0.0, {}, {}, std::nullopt},
  };
  return cases;
}

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class LoopbackCapture : public testing::TestWithParam<CaptureCase> {};

TEST_P(LoopbackCapture, FollowsTheScript) {
  const CaptureCase& c = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  Script script;
  script.format = int16_format(c.rate, 2);
  script.passes = c.passes;
  std::vector<Call> calls;
  WasapiLoopbackRecorder rec;
  wire(rec, script, dir, &calls);
  rec.paused = c.start_paused;

  const std::string out = run_script(rec, script);

  EXPECT_TRUE(has_line(out, "WASAPI Loopback: " + std::to_string(c.rate) + "Hz, 2ch, 16bit")) << out;
  std::vector<std::string> gaps;
  for (const std::string& l : lines_of(out)) {
    if (l.rfind("WASAPI间隙补偿", 0) == 0) gaps.push_back(l);
  }
  EXPECT_EQ(gaps, c.gap_lines);
  EXPECT_EQ(rec._total_frames, c.total_frames);
  EXPECT_NEAR(rec._rate_seconds, c.rate_seconds, 1e-9);
  EXPECT_NEAR(rec._active_seconds, c.active_seconds, 1e-9);
  EXPECT_TRUE(has_line(out, closing_line(c.total_frames, c.active_seconds, c.rate_seconds))) << out;
  EXPECT_EQ(rec._first_frame_time, c.first_frame_time);

  std::vector<int> heard;
  for (const Call& call : calls) {
    ASSERT_EQ(call.pcm16.size(), call.frames * 4);
    heard.push_back(reinterpret_cast<const std::int16_t*>(call.pcm16.constData())[0]);
  }
  EXPECT_EQ(heard, c.heard);

  const QString path = dir.filePath("out.wav");
  testing::internal::CaptureStdout();
  const bool saved = rec.save_wav(path, c.rate);
  const std::string save_out = testing::internal::GetCapturedStdout();
  if (c.file.empty()) {
    EXPECT_FALSE(saved);
    EXPECT_TRUE(has_line(save_out, "save_wav: no audio data")) << save_out;
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(rec.effective_rate.has_value());
    return;
  }
  ASSERT_TRUE(saved);
  const loopbacktest::Wav w = loopbacktest::read_wav(path);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.samplerate, c.rate);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(runs_of(w), c.file);
}

INSTANTIATE_TEST_SUITE_P(Script, LoopbackCapture, testing::ValuesIn(capture_cases()),
                         [](const testing::TestParamInfo<CaptureCase>& p) { return p.param.name; });

// ---- Float samples -------------------------------------------------------------

struct FloatCase {
  float in;
  std::int16_t out;
};

TEST(LoopbackPcm16, FloatSamplesBecomeSixteenBits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<FloatCase> table = {
      {1.0f, 32767},  {-1.0f, -32767}, {1.5f, 32767}, {-2.0f, -32768}, {2.0f, 32767},
      {0.5f, 16383},  {-0.5f, -16383}, {0.0f, 0},     {-0.00001f, 0},  {nan, 0},
      {-nan, 0},      {inf, 32767},    {-inf, -32768},
  };
  for (const FloatCase& row : table) {
    EXPECT_EQ(float_to_pcm16(row.in), row.out) << row.in;
  }
}

TEST(LoopbackPcm16, FloatCaptureReachesListenerAndFileConverted) {
  QTemporaryDir dir;
  Script script;
  script.format = float_format(48000, 2);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Pass p = pkt(1.0, 9'000'000, 4, 0);  // captured at 0.9 s, fetched at 1.0 s
  p.pattern = {1.0f, -1.0f, 0.5f, -0.5f, 1.5f, -2.0f, nan, 0.25f};
  script.passes = {p};
  std::vector<Call> calls;
  WasapiLoopbackRecorder rec;
  wire(rec, script, dir, &calls);
  run_script(rec, script);

  const std::vector<std::int16_t> expected = {32767, -32767, 16383, -16383, 32767, -32768, 0, 8191};
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].frames, 4);
  EXPECT_EQ(calls[0].t, 0.9) << "the capture time, not the arrival";
  ASSERT_EQ(calls[0].pcm16.size(), 16);
  EXPECT_EQ(std::vector<std::int16_t>(reinterpret_cast<const std::int16_t*>(calls[0].pcm16.constData()),
                                      reinterpret_cast<const std::int16_t*>(calls[0].pcm16.constData()) + 8),
            expected);

  testing::internal::CaptureStdout();
  ASSERT_TRUE(rec.save_wav(dir.filePath("f.wav"), 48000));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(has_line(out, "save_wav: data=32 bytes, samplerate=48000, target=48000, bits=32")) << out;
  EXPECT_TRUE(has_line(out, "  float32: shape=(4, 2), max=1.500, min=-2.000")) << out;
  EXPECT_TRUE(has_line(out, "  final: shape=(4, 2), samplerate=48000")) << out;
  const loopbacktest::Wav w = loopbacktest::read_wav(dir.filePath("f.wav"));
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.samples, expected);
}

// The capture's file on a disk that fills: the capture goes on, and every
// packet still reaches the listener (the recording's own file is written
// from there); the file keeps the packets before the one that did not fit,
// whole, and says once why it took no more.
TEST(LoopbackSpill, ADiskThatFillsCostsTheFileItsTailAndNeitherTheCaptureNorTheListener) {
  SmallDisk disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk here: " << disk.why_not().toStdString();
  QTemporaryDir dir;
  Script script;
  script.format = int16_format(48000, 2);
  constexpr int kPackets = 100;  // 1920 bytes each: three times the disk
  constexpr std::int64_t P = 100'000;
  for (int i = 0; i < kPackets; ++i) script.passes.push_back(pkt(1.0 + 0.01 * i, i * P, 480, static_cast<float>(i + 1)));
  std::vector<Call> calls;
  WasapiLoopbackRecorder rec;
  wire(rec, script, dir, &calls);
  rec.temp_dir = disk.path();
  const std::string out = run_script(rec, script);

  EXPECT_EQ(calls.size(), static_cast<std::size_t>(kPackets)) << "packets lost to the listener";
  EXPECT_TRUE(rec.spill_failed);
  std::size_t said = 0;
  for (const std::string& line : lines_of(out))
    if (line.rfind("系统声音备份写入失败，之后不再备份: ", 0) == 0) ++said;
  EXPECT_EQ(said, 1u) << out;
  EXPECT_TRUE(has_line(out, closing_line(kPackets * 480, 0.99, 1.0))) << out;

  testing::internal::CaptureStdout();
  ASSERT_TRUE(rec.save_wav(dir.filePath("kept.wav"), 48000));
  testing::internal::GetCapturedStdout();
  const loopbacktest::Wav w = loopbacktest::read_wav(dir.filePath("kept.wav"));
  ASSERT_TRUE(w.ok);
  const Runs runs = runs_of(w);
  ASSERT_FALSE(runs.empty());
  EXPECT_LT(runs.size(), static_cast<std::size_t>(kPackets));
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], (std::pair<int, std::int64_t>{static_cast<int>(i + 1), 480}));
}

// ---- The WAV file -------------------------------------------------------------

TEST(LoopbackWav, HeaderIsCanonicalAndSixteenBitDataIsKeptAsCaptured) {
  QTemporaryDir dir;
  Script script;
  script.format = int16_format(22050, 2);
  Pass p = pkt(1.0, 0, 3, 0);
  p.pattern = {1, -2, 300, -400, 32767, -32768};
  script.passes = {p};
  WasapiLoopbackRecorder rec;
  wire(rec, script, dir, nullptr);
  run_script(rec, script);

  const QString path = dir.filePath("sys.wav");
  {
    QFile old(path);  // an existing file is replaced
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(1000, 'x'));
  }
  testing::internal::CaptureStdout();
  ASSERT_TRUE(rec.save_wav(path));
  const std::string out = testing::internal::GetCapturedStdout();

  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  const unsigned char header[44] = {
      'R', 'I', 'F', 'F', 48, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
      16, 0, 0, 0,           // fmt chunk size
      1, 0, 2, 0,            // PCM, 2 channels
      0x22, 0x56, 0, 0,      // 22050 Hz
      0x88, 0x58, 0x01, 0,   // 88200 bytes per second
      4, 0, 16, 0,           // block align, bits
      'd', 'a', 't', 'a', 12, 0, 0, 0};
  ASSERT_EQ(bytes.size(), 56);
  EXPECT_EQ(bytes.left(44), QByteArray(reinterpret_cast<const char*>(header), 44));
  const std::int16_t data[6] = {1, -2, 300, -400, 32767, -32768};
  EXPECT_EQ(bytes.mid(44), QByteArray(reinterpret_cast<const char*>(data), 12));

  EXPECT_TRUE(has_line(out, "save_wav: data=12 bytes, samplerate=22050, target=48000, bits=16")) << out;
  EXPECT_TRUE(has_line(out, "  int16: shape=(3, 2)")) << out;
  EXPECT_TRUE(has_line(out, "  samplerate mismatch: 22050 -> 48000, skipping resample (will be done by ffmpeg)"))
      << out;
  EXPECT_TRUE(has_line(out, "  final: shape=(3, 2), samplerate=22050")) << out;
  EXPECT_TRUE(out.find("  saved: 56 bytes (耗时 ") != std::string::npos) << out;
}

// A capture past what a RIFF header holds is written as RF64, never refused:
// the limit lowered, so that three frames are past it as hours of sound are.
// ffmpeg decodes the file to the samples captured.
TEST(LoopbackWav, CapturePastTheRiffLimitIsWrittenAsRf64) {
  QTemporaryDir dir;
  Script script;
  script.format = int16_format(22050, 2);
  Pass p = pkt(1.0, 0, 3, 0);
  p.pattern = {1, -2, 300, -400, 32767, -32768};
  script.passes = {p};
  WasapiLoopbackRecorder rec;
  wire(rec, script, dir, nullptr);
  run_script(rec, script);

  const std::uint64_t limit = wav_riff_limit();
  set_wav_riff_limit(8);
  const QString path = dir.filePath("long.wav");
  testing::internal::CaptureStdout();
  const bool saved = rec.save_wav(path);
  testing::internal::GetCapturedStdout();
  set_wav_riff_limit(limit);
  ASSERT_TRUE(saved);

  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  const std::int16_t data[6] = {1, -2, 300, -400, 32767, -32768};
  const QByteArray samples(reinterpret_cast<const char*>(data), 12);
  ASSERT_EQ(bytes.size(), kRf64HeaderBytes + 12);
  EXPECT_EQ(bytes.left(4), "RF64");
  EXPECT_EQ(bytes.mid(12, 4), "ds64");
  EXPECT_EQ(bytes.mid(kRf64HeaderBytes), samples);
  const platform::RunResult decoded = platform::run_captured(
      "ffmpeg", {"-v", "error", "-i", QFile::encodeName(path).toStdString(), "-f", "s16le", "-"}, 30);
  ASSERT_TRUE(decoded.ok()) << decoded.err;
  EXPECT_EQ(QByteArray::fromStdString(decoded.out), samples);
}

// ---- Effective rate -------------------------------------------------------------

struct RateCase {
  std::int64_t frames;
  double seconds;
  int nominal;
  std::optional<double> rate;
};

TEST(LoopbackEffectiveRate, KeptOnlyWhenPlausible) {
  const std::vector<RateCase> table = {
      {96'010, 2.0, 48000, 48005.0},
      {95'990, 2.0, 48000, 47995.0},
      {441'441, 10.0, 44100, 44144.1},
      {43'200 * 2, 2.0, 48000, std::nullopt},  // exactly 0.9 × nominal
      {52'800 * 2, 2.0, 48000, 52800.0},       // 1.1 × 48000 in double precision is just above
      {48'000, 1.5, 48000, std::nullopt},      // 32,000 Hz
      {48'000, 1.0, 48000, std::nullopt},      // timeline of 1.0 s is too short
      {0, 5.0, 48000, std::nullopt},
  };
  for (const RateCase& row : table) {
    EXPECT_EQ(WasapiLoopbackRecorder::measure_effective_rate(row.frames, row.seconds, row.nominal), row.rate)
        << row.frames << " frames over " << row.seconds << " s";
  }
}

TEST(LoopbackEffectiveRate, SaveMeasuresAndReportsIt) {
  // 96,010 frames on a timeline of exactly 2 s: the second packet's stamp lies
  // before the first one's end, so nothing is filled and the segment ends at
  // 20,000,000.
  QTemporaryDir dir;
  Script script;
  script.format = int16_format(48000, 1);
  script.passes = {pkt(1.0, 0, 48005, 1), pkt(2.0, 20'000'000 - 10'001'041, 48005, 2)};
  WasapiLoopbackRecorder rec;
  wire(rec, script, dir, nullptr);
  run_script(rec, script);
  ASSERT_EQ(rec._total_frames, 96010);
  ASSERT_DOUBLE_EQ(rec._rate_seconds, 2.0);

  testing::internal::CaptureStdout();
  ASSERT_TRUE(rec.save_wav(dir.filePath("r.wav")));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rec.effective_rate, 48005.0);
  EXPECT_TRUE(has_line(out, "WASAPI实测采样率: 48005.00Hz (标称48000Hz, 偏差+0.0104%)")) << out;
}

// ---- Life cycle ------------------------------------------------------------------

struct FailCase {
  const char* name;
  SetUp set_up;
  LoopbackFormat format;
  std::string error;
  std::string printed;  // a line the capture thread prints, or empty
};

// A set-up that fails is said at once: a recording waiting for the start
// loses no picture to a sound server that is not there. Only a set-up that
// says nothing is waited for, up to the start's time-out.
TEST(LoopbackLifeCycle, FailedStartSaysSoAtOnceAndLeavesNothingRunning) {
  const std::vector<FailCase> table = {
      {"set-up error", SetUp::OpenFails, int16_format(48000, 2), "pa_context_connect failed: Connection refused",
       "WASAPI capture error: pa_context_connect failed: Connection refused"},
      {"no ready signal", SetUp::StartHangs, int16_format(48000, 2), "WASAPI loopback failed to start (timeout)", ""},
      {"32-bit integer samples", SetUp::Ok, {48000, 2, 32, SampleType::Integer, 8},
       "Unsupported mix format: 32-bit integer, 2ch, 8 bytes per frame",
       "WASAPI capture error: Unsupported mix format: 32-bit integer, 2ch, 8 bytes per frame"},
  };
  for (const FailCase& row : table) {
    SCOPED_TRACE(row.name);
    QTemporaryDir dir;
    Script script;
    script.set_up = row.set_up;
    script.format = row.format;
    WasapiLoopbackRecorder rec;
    wire(rec, script, dir, nullptr);

    testing::internal::CaptureStdout();
    const auto t0 = std::chrono::steady_clock::now();
    std::string error;
    try {
      rec.start();
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(error, row.error);
    if (row.set_up == SetUp::StartHangs) {
      EXPECT_GE(waited, 2.0);
    } else {
      EXPECT_LT(waited, 1.0) << "the failure was known at once";
    }
    EXPECT_FALSE(rec.running);
    EXPECT_EQ(script.alive, 0) << "the capture thread still holds its source";
    if (!row.printed.empty()) {
      EXPECT_TRUE(has_line(out, row.printed)) << out;
    }
    EXPECT_EQ(out.find("WASAPI capture stopped"), std::string::npos) << out;
    rec.stop();  // returns at once
  }
}

TEST(LoopbackLifeCycle, StopWaitsForTheCaptureThreadBeforeHandingOver) {
  // The listener holds the capture thread longer than any give-up time; the
  // counters and the data are complete when stop() returns.
  QTemporaryDir dir;
  Script script;
  script.passes = {pkt(1.00, 0, 480, 1), pkt(1.01, 100'000, 480, 2)};
  WasapiLoopbackRecorder rec;
  wire(rec, script, dir, nullptr);
  std::atomic<int> heard{0};
  rec.on_data.publish(std::make_shared<const WasapiLoopbackRecorder::Listener>([&heard](const QByteArray&, int, double) {
    if (++heard == 2) std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  }));
  testing::internal::CaptureStdout();
  rec.start();
  while (heard < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  rec.stop();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(script.alive, 0);
  EXPECT_EQ(rec._total_frames, 960);
  EXPECT_NEAR(rec._rate_seconds, 0.02, 1e-9);
}

// ---- Listeners -------------------------------------------------------------------

// Hands over one packet of 480 frames for every listener installed: packet k
// once `installed` counts k + 1. 48000 Hz, two 16-bit channels; stamps and
// clock one packet apart, from 1 s on.
class OnePacketPerListener : public platform::LoopbackSource {
 public:
  explicit OnePacketPerListener(const std::atomic<int>& installed) : installed_(installed) {}
  std::optional<LoopbackFormat> open(const std::atomic<bool>&) override { return int16_format(48000, 2); }
  bool start(const std::atomic<bool>&) override { return true; }
  bool read_packet(platform::LoopbackPacket& packet) override {
    // Relaxed: nothing but the recorder's own publication of a listener may
    // order it before the packets that reach it.
    if (delivered_ >= installed_.load(std::memory_order_relaxed)) return false;
    packet = {};
    packet.data = data_.data();
    packet.frames = 480;
    packet.time_stamp = 10'000'000 + std::int64_t{delivered_} * 100'000;
    packet.arrival = now();
    ++delivered_;
    return true;
  }
  void release_packet() override {}
  void wait(double) override { std::this_thread::sleep_for(std::chrono::microseconds(50)); }
  double now() override { return 1.0 + delivered_ * 0.01; }

 private:
  const std::atomic<int>& installed_;
  int delivered_ = 0;
  std::vector<std::byte> data_ = std::vector<std::byte>(480 * 4);
};

// The listener is replaced while packets flow, each time the one in place has
// heard a packet: every packet reaches the listener installed before it, and
// only that one.
TEST(LoopbackListener, ReplacedWhilePacketsFlowEachPacketReachesTheListenerInPlace) {
  constexpr int kListeners = 300;
  std::vector<std::atomic<int>> frames_heard(kListeners);
  std::vector<std::atomic<double>> heard_at(kListeners);
  std::atomic<int> installed{0};
  const auto install = [&](WasapiLoopbackRecorder& rec, int k) {
    rec.on_data.publish(std::make_shared<const WasapiLoopbackRecorder::Listener>(
        [&, k](const QByteArray&, int frames, double t) {
          frames_heard[k].fetch_add(frames, std::memory_order_relaxed);
          heard_at[k].store(t, std::memory_order_relaxed);
        }));
    installed.store(k + 1, std::memory_order_relaxed);
  };
  QTemporaryDir dir;
  WasapiLoopbackRecorder rec;
  rec.temp_dir = dir.path();
  rec.open_source = [&installed] { return std::make_unique<OnePacketPerListener>(installed); };
  testing::internal::CaptureStdout();
  rec.start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int k = 0; k < kListeners && std::chrono::steady_clock::now() < deadline; ++k) {
    install(rec, k);
    while (frames_heard[k].load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }
  rec.stop();
  testing::internal::GetCapturedStdout();
  for (int k = 0; k < kListeners; ++k) {
    ASSERT_EQ(frames_heard[k].load(), 480) << "listener " << k;
    EXPECT_DOUBLE_EQ(heard_at[k].load(), 1.0 + k * 0.01) << "listener " << k;
  }
  EXPECT_EQ(rec._total_frames, kListeners * 480);
}

// Files this process holds open in `folder`, named or not (the capture's
// file may have no name at all), with their sizes.
std::vector<qint64> open_files_in(const QString& folder) {
  std::vector<qint64> sizes;
  const QDir fds("/proc/self/fd");
  for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
    const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
    if (target.startsWith(folder + "/")) sizes.push_back(QFileInfo(fds.filePath(fd)).size());
  }
  return sizes;
}

TEST(LoopbackLifeCycle, CaptureLivesInOneTemporaryFileUntilTheRecorderGoes) {
  QTemporaryDir dir;
  {
    WasapiLoopbackRecorder rec;
    rec.stop();  // before any start: nothing happens
    rec.stop();
    EXPECT_FALSE(rec.running);
    EXPECT_FALSE(rec.samplerate.has_value());
    EXPECT_FALSE(rec.bits_per_sample.has_value());

    Script first;
    first.format = int16_format(48000, 2);
    first.passes = {pkt(1.00, 0, 480, 1), pkt(1.01, 100'000, 480, 2)};
    wire(rec, first, dir, nullptr);
    run_script(rec, first);
    EXPECT_EQ(open_files_in(dir.path()), std::vector<qint64>{960 * 4}) << "the samples are not on disk";

    // A new start empties the capture and zeroes the counters; the format
    // stays until the new set-up rewrites it.
    Script second;
    second.format = int16_format(44100, 1);
    second.set_up = SetUp::StartHangs;
    wire(rec, second, dir, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_THROW(rec.start(), std::runtime_error);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rec._total_frames, 0);
    EXPECT_EQ(open_files_in(dir.path()), std::vector<qint64>{0});

    Script third;
    third.format = int16_format(44100, 1);
    third.passes = {pkt(1.00, 0, 441, 5)};
    wire(rec, third, dir, nullptr);
    run_script(rec, third);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(rec.save_wav(dir.filePath("third.wav"), 44100));
    testing::internal::GetCapturedStdout();
    const loopbacktest::Wav w = loopbacktest::read_wav(dir.filePath("third.wav"));
    EXPECT_EQ(runs_of(w), (Runs{{5, 441}}));
    EXPECT_EQ(open_files_in(dir.path()), std::vector<qint64>{441 * 2});
  }
  EXPECT_TRUE(open_files_in(dir.path()).empty());
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"third.wav"});
}

}  // namespace
