// The live audio encoder against the real ffmpeg and against stand-ins for it
// at the process seam: the command line, each source placed on the
// recording's time line to the frame (through a stand-in that keeps the bytes
// of every pipe), AAC files measured with ffprobe, pause and resume, a source
// whose clock drifts, the end of the
// stream through a full queue, failures of the encoder process and of the
// start, and the pipes removed on every path.

#include "support/scoped_env.h"
#include "audio/live_audio_encoder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/encoder_discovery.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "recording/recording_test_support.h"
#include "support/small_disk.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr double kBlock = 0.01;  // seconds of sound per fed block
constexpr double kTolerance = 0.05;

std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

void sleep_until(double t) {
  const double left = t - platform::monotonic_seconds();
  if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

bool wait_for(const std::function<bool()>& done, double timeout_s) {
  const double end = platform::monotonic_seconds() + timeout_s;
  while (!done()) {
    if (platform::monotonic_seconds() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}


// ---- PCM

// A 440 Hz sine, the same on every channel, from frame `first` of the source.
QByteArray sine(std::int64_t first, int frames, int rate, int channels) {
  QByteArray out(static_cast<qsizetype>(frames) * channels * 2, Qt::Uninitialized);
  auto* s = reinterpret_cast<std::int16_t*>(out.data());
  for (int f = 0; f < frames; ++f) {
    const double phase = 2.0 * M_PI * 440.0 * static_cast<double>(first + f) / rate;
    const auto v = static_cast<std::int16_t>(8000.0 * std::sin(phase));
    for (int c = 0; c < channels; ++c) s[f * channels + c] = v;
  }
  return out;
}

// Block `id` of the alignment cases: stereo, never zero, telling its frames
// apart.
QByteArray pattern_block(int id, std::int64_t frames) {
  QByteArray out(static_cast<qsizetype>(frames) * 4, Qt::Uninitialized);
  auto* s = reinterpret_cast<std::int16_t*>(out.data());
  for (std::int64_t f = 0; f < frames; ++f) {
    const auto v = static_cast<std::int16_t>((id + 1) * 100 + f % 50 + 1);
    s[2 * f] = v;
    s[2 * f + 1] = static_cast<std::int16_t>(-v);
  }
  return out;
}

// Hands 10 ms blocks of every fed source to the encoder as they are captured:
// each at the end of the block, stamped with its first frame's time, from
// `from` to `until`.
struct Feeder {
  LiveAudioEncoder& enc;
  std::vector<LiveAudioSource> fed;
  std::map<QString, std::int64_t> pos;

  double run(double from, double until) {
    double last = from;
    for (int k = 1;; ++k) {
      const double at = from + k * kBlock;
      if (at > until + 1e-9) break;
      sleep_until(at);
      for (const LiveAudioSource& s : fed) {
        const int frames = static_cast<int>(std::lround(s.rate * kBlock));
        enc.feed(s.name, sine(pos[s.name], frames, s.rate, s.channels), frames, at - kBlock);
        pos[s.name] += frames;
      }
      last = at;
    }
    return last;
  }
};

// ---- Measuring the file

struct AudioFacts {
  QString codec;
  int channels = 0;
  int sample_rate = 0;
  double duration = 0.0;
};

std::optional<AudioFacts> probe_audio(const QString& path) {
  const platform::RunResult r = platform::run_captured(
      "ffprobe",
      {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name,channels,sample_rate,duration",
       "-of", "json", local(path)},
      60);
  if (!r.ok()) return std::nullopt;
  const QJsonArray streams =
      QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object()["streams"].toArray();
  if (streams.isEmpty()) return std::nullopt;
  const QJsonObject s = streams.first().toObject();
  return AudioFacts{s["codec_name"].toString(), s["channels"].toInt(), s["sample_rate"].toString().toInt(),
                    s["duration"].toString().toDouble()};
}

// The file decoded to mono at 8 kHz; the quietest 50 ms window between
// `margin` seconds from either end, as an RMS.
double quietest_window(const QString& path, double margin) {
  const platform::RunResult r = platform::run_captured(
      "ffmpeg", {"-v", "error", "-i", local(path), "-ac", "1", "-ar", "8000", "-f", "s16le", "pipe:1"}, 60);
  if (!r.ok()) return -1.0;
  std::vector<std::int16_t> s(r.out.size() / 2);
  std::memcpy(s.data(), r.out.data(), s.size() * 2);
  const std::size_t window = 400;
  const auto skip = static_cast<std::size_t>(margin * 8000);
  double quietest = 1e9;
  for (std::size_t at = skip; at + window + skip <= s.size(); at += window) {
    double sum = 0;
    for (std::size_t i = at; i < at + window; ++i) sum += static_cast<double>(s[i]) * s[i];
    quietest = std::min(quietest, std::sqrt(sum / window));
  }
  return quietest;
}

QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ---- Fixture

class LiveAudioEncoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The encoder choice is probed once per process: let the real program
    // answer it before any stand-in is started.
    tavora::_aac_encoder(tavora::_find_ffmpeg());
  }

  void SetUp() override {
    ASSERT_TRUE(work.isValid());
    runtime = work.filePath("run");
    ASSERT_TRUE(QDir().mkpath(runtime));
    env.emplace("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    out_dir = work.filePath(kAwkwardFolderName);
    ASSERT_TRUE(QDir().mkpath(out_dir));
    out_path = out_dir + "/录制_20240101_120000.mp4.live.m4a";
  }

  std::unique_ptr<LiveAudioEncoder> make(const QString& program, std::vector<LiveAudioSource> sources, int target) {
    return std::make_unique<LiveAudioEncoder>(program, out_path, 128, std::move(sources), timeline, target);
  }

  // Everything under the runtime folder (pipes and their folders).
  QStringList runtime_entries() const {
    QStringList out;
    QDirIterator it(runtime, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    return out;
  }

  // A stand-in for ffmpeg that waits `delay_s`, copies input k into
  // "<output>.in<k>" and then writes a small output file.
  QString capturing_ffmpeg(double delay_s = 0.0) {
    const QString path = work.filePath(QStringLiteral("capture-%1.sh").arg(++scripts));
    testsupport::write_program(path, QStringLiteral(R"(#!/bin/sh
sleep %1
for a in "$@"; do out="$a"; done
prev=""; k=0
for a in "$@"; do
  if [ "$prev" = "-i" ]; then cat -- "$a" > "$out.in$k" & k=$((k+1)); fi
  prev="$a"
done
[ "$k" -gt 0 ] || exit 1
wait
head -c 4096 /dev/zero > "$out"
)")
                                         .arg(delay_s));
    return path;
  }

  QString script(const QString& body) {
    const QString path = work.filePath(QStringLiteral("program-%1.sh").arg(++scripts));
    testsupport::write_program(path, "#!/bin/sh\n" + body + "\n");
    return path;
  }

  static QString real_ffmpeg() { return tavora::_find_ffmpeg(); }

  QTemporaryDir work;
  QString runtime;
  std::optional<ScopedEnv> env;
  QString out_dir;
  QString out_path;
  std::shared_ptr<RecordingTimeline> timeline = std::make_shared<RecordingTimeline>();
  int scripts = 0;
};

const LiveAudioSource kMic{"mic", 44100, 2};
const LiveAudioSource kSys{"sys", 48000, 2};

// ---- Command line

TEST_F(LiveAudioEncoderTest, CommandLineFollowsTheSources) {
  const QString program = work.filePath("bin dir/ffmpeg");
  const std::string aac = tavora::_aac_encoder(real_ffmpeg()).toStdString();
  const std::string out = local(out_path);
  struct Case {
    const char* what;
    std::vector<LiveAudioSource> sources;
    int target;
    std::vector<std::string> middle;  // between the inputs and "-c:a"
  };
  // The encoder's own lead-in, which a file in fragments cannot tell players
  // to skip, made up for by the sound's first 1024 samples.
  const std::string kPriming = ",atrim=start_sample=1024,asetpts=PTS-STARTPTS";
  const Case cases[] = {
      {"microphone and system sound",
       {kMic, kSys},
       44100,
       {"-filter_complex",
        "[0:a]aformat=channel_layouts=stereo,aresample=44100[s0];"
        "[1:a]aformat=channel_layouts=stereo,aresample=44100[s1];"
        "[s0][s1]amix=inputs=2:duration=longest,aresample=44100" + kPriming + "[a]",
        "-map", "[a]"}},
      {"system sound first",
       {kSys, kMic},
       48000,
       {"-filter_complex",
        "[0:a]aformat=channel_layouts=stereo,aresample=48000[s0];"
        "[1:a]aformat=channel_layouts=stereo,aresample=48000[s1];"
        "[s0][s1]amix=inputs=2:duration=longest,aresample=48000" + kPriming + "[a]",
        "-map", "[a]"}},
      {"microphone alone", {kMic}, 44100, {"-map", "0:a:0", "-af", "aresample=44100" + kPriming}},
      {"mono system sound alone", {{"sys", 22050, 1}}, 48000, {"-map", "0:a:0", "-af", "aresample=48000" + kPriming}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto enc = make(program, c.sources, c.target);
    std::vector<std::string> expected = {local(program), "-y", "-hide_banner", "-loglevel", "error"};
    for (const LiveAudioSource& s : c.sources) {
      expected.insert(expected.end(), {"-f", "s16le", "-ar", std::to_string(s.rate), "-ac",
                                       std::to_string(s.channels), "-i", local(enc->_pipe_name(s.name))});
      EXPECT_EQ(enc->_pipe_name(s.name), "TavoraLive_" + enc->_tag + "_" + s.name);
    }
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    expected.insert(expected.end(), {"-c:a", aac});
    if (aac == "aac") expected.insert(expected.end(), {"-aac_coder", "fast"});
    expected.insert(expected.end(), {"-b:a", "128k", "-ac", "2", "-movflags", "+empty_moov+default_base_moof",
                                     "-frag_duration", "1000000", "-flush_packets", "1", "-f", "mp4", out});
    EXPECT_EQ(enc->_command_line(), expected);
  }
  EXPECT_TRUE(QRegularExpression("^\\d+_\\d{13}$").match(make(program, {kMic}, 44100)->_tag).hasMatch());

  // The sound-only road's WAV: 16-bit PCM, RF64 past 4 GiB, written as the
  // sound comes; one source keeps its channels, a mix is stereo.
  for (const auto& [sources, middle] :
       std::vector<std::pair<std::vector<LiveAudioSource>, std::vector<std::string>>>{
           {{{"sys", 48000, 6}}, {"-map", "0:a:0", "-af", "aresample=48000", "-c:a", "pcm_s16le"}},
           {{kMic, kSys},
            {"-filter_complex",
             "[0:a]aformat=channel_layouts=stereo,aresample=44100[s0];"
             "[1:a]aformat=channel_layouts=stereo,aresample=44100[s1];"
             "[s0][s1]amix=inputs=2:duration=longest,aresample=44100[a]",
             "-map", "[a]", "-c:a", "pcm_s16le", "-ac", "2"}}}) {
    const int target = sources.size() == 1 ? sources.front().rate : 44100;
    LiveAudioEncoder wav(program, out_path, 0, sources, timeline, target, LiveAudioEncoder::Output::PcmWav);
    std::vector<std::string> expected = {local(program), "-y", "-hide_banner", "-loglevel", "error"};
    for (const LiveAudioSource& s : sources) {
      expected.insert(expected.end(), {"-probesize", "32", "-analyzeduration", "0", "-f", "s16le", "-ar",
                                       std::to_string(s.rate), "-ac", std::to_string(s.channels), "-i",
                                       local(wav._pipe_name(s.name))});
    }
    expected.insert(expected.end(), middle.begin(), middle.end());
    expected.insert(expected.end(), {"-flush_packets", "1", "-f", "wav", "-rf64", "auto", out});
    EXPECT_EQ(wav._command_line(), expected);
  }
}

// ---- One source on the time line, to the frame

struct Step {
  enum Kind { T0, Pause, Resume, Block } kind = Block;
  double at = 0.0;  // seconds after the case's base time
  std::int64_t frames = 0;
};
Step t0_at(double at) { return {Step::T0, at, 0}; }
Step pause_at(double at) { return {Step::Pause, at, 0}; }
Step resume_at(double at) { return {Step::Resume, at, 0}; }
Step block(std::int64_t frames, double at) { return {Step::Block, at, frames}; }

struct Seg {
  int block = -1;  // -1: silence
  std::int64_t from = 0;
  std::int64_t count = 0;
};
Seg silence(std::int64_t n) { return {-1, 0, n}; }
Seg whole(int id, std::int64_t frames) { return {id, 0, frames}; }
Seg part(int id, std::int64_t from, std::int64_t count) { return {id, from, count}; }

struct AlignCase {
  const char* what;
  int rate;
  std::vector<Step> steps;
  std::vector<Seg> expected;
  std::int64_t pad;
  std::int64_t drop;
};

TEST_F(LiveAudioEncoderTest, BlocksGoWhereTheirCaptureTimesPutThem) {
  const AlignCase cases[] = {
      {"silence from the first video frame to the first block",
       48000, {t0_at(0), block(480, 0.25)}, {silence(12000), whole(0, 480)}, 12000, 0},
      {"a lead-in of 2.4 frames rounds to 2", 16384, {t0_at(0), block(100, 2.4 / 16384)},
       {silence(2), whole(0, 100)}, 2, 0},
      {"frames captured before the first video frame are left out", 48000,
       {t0_at(0), block(480, -0.005), block(480, 0.005)}, {part(0, 240, 240), whole(1, 480)}, 0, 0},
      {"blocks before the time line starts are left out", 48000,
       {block(480, 0.5), t0_at(1.0), block(480, 1.0)}, {whole(1, 480)}, 0, 0},
      {"a gap of 20 ms is filled with silence at once", 48000,
       {t0_at(0), block(480, 0), block(480, 0.030)}, {whole(0, 480), silence(960), whole(1, 480)}, 960, 0},
      {"an overlap of 20 ms is cut from the block", 48000,
       {t0_at(0), block(4800, 0), block(4800, 0.080)}, {whole(0, 4800), part(1, 960, 3840)}, 0, 960},
      {"jitter within 15 ms moves nothing at once", 48000,
       {t0_at(0), block(480, 0), block(480, 0.010 + 0.012), block(480, 0.020 - 0.012)},
       {whole(0, 480), whole(1, 480), whole(2, 480)}, 0, 0},
      {"a block across a pause goes on right after it", 48000,
       {t0_at(0), pause_at(0.005), resume_at(1.005), block(960, 0), block(480, 1.0)},
       {part(0, 0, 240), part(1, 240, 240)}, 0, 0},
      {"paused time is left out, not filled", 48000,
       {t0_at(0), block(480, 0), pause_at(0.010), resume_at(0.510), block(480, 0.510)},
       {whole(0, 480), whole(1, 480)}, 0, 0},
  };
  const QString program = capturing_ffmpeg();
  for (const AlignCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Times in the future: idle filling, which reads the clock, stays out.
    const double base = std::ceil(platform::monotonic_seconds()) + 1000.0;
    timeline = std::make_shared<RecordingTimeline>();
    auto enc = make(program, {{"mic", c.rate, 2}}, 48000);
    ASSERT_TRUE(enc->start());
    std::vector<std::int64_t> block_frames;
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::T0: timeline->start(base + s.at); break;
        case Step::Pause: timeline->pause(base + s.at); break;
        case Step::Resume: timeline->resume(base + s.at); break;
        case Step::Block: {
          const int id = static_cast<int>(block_frames.size());
          enc->feed("mic", pattern_block(id, s.frames), static_cast<int>(s.frames), base + s.at);
          block_frames.push_back(s.frames);
          // One at a time: the time line may change after a block.
          ASSERT_TRUE(wait_for([&] { return enc->writer("mic")->queue.size() == 0; }, 10.0));
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          break;
        }
      }
    }
    EXPECT_EQ(enc->finish(), std::optional<QString>(out_path));

    QByteArray expected;
    std::int64_t frames = 0;
    for (const Seg& g : c.expected) {
      expected += g.block < 0 ? QByteArray(static_cast<qsizetype>(g.count) * 4, '\0')
                              : pattern_block(g.block, block_frames[static_cast<std::size_t>(g.block)])
                                    .mid(static_cast<qsizetype>(g.from) * 4, static_cast<qsizetype>(g.count) * 4);
      frames += g.count;
    }
    const QByteArray got = read_all(out_path + ".in0");
    ASSERT_EQ(got.size(), expected.size());
    qsizetype first_difference = -1;
    for (qsizetype i = 0; i < got.size() && first_difference < 0; ++i) {
      if (got[i] != expected[i]) first_difference = i;
    }
    EXPECT_EQ(first_difference, -1) << "frame " << first_difference / 4;
    const LiveAudioProgress p = enc->writer("mic")->snapshot();
    EXPECT_EQ(p.written, frames);
    EXPECT_EQ(p.pad, c.pad);
    EXPECT_EQ(p.drop, c.drop);
    EXPECT_EQ(p.repeated + p.left_out, 0);
    EXPECT_TRUE(runtime_entries().isEmpty()) << runtime_entries().join(", ").toStdString();
  }
}

// ---- Real recordings

struct SourceSet {
  const char* name;
  std::vector<LiveAudioSource> sources;
  std::vector<LiveAudioSource> fed;
  int target;
};

void PrintTo(const SourceSet& set, std::ostream* os) { *os << set.name; }

class LiveAudioRecording : public LiveAudioEncoderTest, public ::testing::WithParamInterface<SourceSet> {};

TEST_P(LiveAudioRecording, AacFileLastsAsLongAsTheWallClock) {
  const SourceSet& p = GetParam();
  auto enc = make(real_ffmpeg(), p.sources, p.target);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(enc->start());

  // Each source has its FIFO, readable by its owner only, in a private folder
  // that holds the encoder's log too.
  const QStringList pipes = runtime_entries();
  ASSERT_EQ(pipes.size(), static_cast<qsizetype>(p.sources.size() + 2)) << pipes.join(", ").toStdString();
  EXPECT_TRUE(pipes.contains(enc->_pipe_name("log"))) << pipes.join(", ").toStdString();
  for (const LiveAudioSource& s : p.sources) {
    const QString fifo = enc->_pipe_name(s.name);
    EXPECT_TRUE(pipes.contains(fifo)) << fifo.toStdString();
    EXPECT_TRUE(fifo.endsWith("/TavoraLive_" + enc->_tag + "_" + s.name));
    EXPECT_EQ(fs::status(local(fifo)).type(), fs::file_type::fifo);
    EXPECT_EQ(fs::status(local(fifo)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }

  const double t0 = platform::monotonic_seconds();
  timeline->start(t0);
  Feeder feeder{*enc, p.fed, {}};
  const double last = feeder.run(t0, t0 + 2.5);
  const std::optional<QString> result = enc->finish();
  const std::string printed = testing::internal::GetCapturedStdout();

  ASSERT_EQ(result, std::optional<QString>(out_path)) << printed;
  const auto facts = probe_audio(out_path);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->codec, "aac");
  EXPECT_EQ(facts->channels, 2);
  EXPECT_EQ(facts->sample_rate, p.target);
  const double wall = last - t0;
  EXPECT_NEAR(facts->duration, wall, kTolerance);
  EXPECT_GT(quietest_window(out_path, 0.1), 500.0) << "the tone runs through without a gap";
  for (const LiveAudioSource& s : p.fed) {
    EXPECT_NE(printed.find(("音频时间轴(" + s.name + "): 写入").toStdString()), std::string::npos) << printed;
  }
  // A source that delivers nothing is kept on the clock with silence, to
  // the end.
  for (const LiveAudioSource& s : p.sources) {
    const LiveAudioProgress progress = enc->writer(s.name)->snapshot();
    EXPECT_GT(static_cast<double>(progress.written) / s.rate, wall - 0.05) << s.name.toStdString();
    EXPECT_EQ(progress.drop, 0) << s.name.toStdString();
  }
  EXPECT_TRUE(runtime_entries().isEmpty()) << runtime_entries().join(", ").toStdString();
  std::printf("[measure] %s: audio %.3f s for %.3f s of wall clock (%+.1f ms)\n", p.name, facts->duration, wall,
              (facts->duration - wall) * 1000.0);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, LiveAudioRecording,
    ::testing::Values(SourceSet{"Microphone", {kMic}, {kMic}, 44100}, SourceSet{"System", {kSys}, {kSys}, 44100},
                      SourceSet{"Both", {kMic, kSys}, {kMic, kSys}, 48000},
                      SourceSet{"BothWithSilentSystem", {kMic, kSys}, {kMic}, 48000}),
    [](const ::testing::TestParamInfo<SourceSet>& param) { return std::string(param.param.name); });

TEST_F(LiveAudioEncoderTest, PauseAndResumeLeaveNeitherGapNorBurst) {
  auto enc = make(real_ffmpeg(), {kMic, kSys}, 48000);
  ASSERT_TRUE(enc->start());
  const double t0 = platform::monotonic_seconds();
  timeline->start(t0);
  Feeder feeder{*enc, {kMic, kSys}, {}};
  const double pause_at = feeder.run(t0, t0 + 1.5);
  timeline->pause(pause_at);
  // Blocks captured while paused are left out.
  feeder.run(pause_at, pause_at + 0.9);
  const double resume_at = pause_at + 1.0;
  sleep_until(resume_at);
  timeline->resume(resume_at);
  const double last = feeder.run(resume_at, resume_at + 1.5);
  const auto result = enc->finish();
  ASSERT_EQ(result, std::optional<QString>(out_path));

  const auto facts = probe_audio(out_path);
  ASSERT_TRUE(facts);
  const double unpaused = (pause_at - t0) + (last - resume_at);
  EXPECT_NEAR(facts->duration, unpaused, kTolerance);
  EXPECT_GT(quietest_window(out_path, 0.1), 500.0) << "no silence where the pause was";
  std::printf("[measure] pause: audio %.3f s for %.3f s unpaused (%+.1f ms)\n", facts->duration, unpaused,
              (facts->duration - unpaused) * 1000.0);
}

TEST_F(LiveAudioEncoderTest, SilentSourceRejoinsTheClockAfterAPause) {
  auto enc = make(real_ffmpeg(), {kMic, kSys}, 48000);
  ASSERT_TRUE(enc->start());
  const double t0 = platform::monotonic_seconds();
  timeline->start(t0);
  Feeder feeder{*enc, {kMic}, {}};
  const double pause_at = feeder.run(t0, t0 + 1.0);
  timeline->pause(pause_at);
  sleep_until(pause_at + 0.6);
  const double resume_at = platform::monotonic_seconds();
  timeline->resume(resume_at);
  // Longer than the fill's lag behind the clock.
  const double last = feeder.run(resume_at, resume_at + 3.5);

  // The silent system sound is kept filled, nothing for the paused time.
  const double filled = static_cast<double>(enc->writer("sys")->snapshot().written) / kSys.rate;
  const double unpaused = (pause_at - t0) + (last - resume_at);
  EXPECT_GT(filled, unpaused - LiveAudioEncoder::kFillLag - 0.35);
  EXPECT_LT(filled, unpaused - LiveAudioEncoder::kFillLag + 0.05);

  ASSERT_EQ(enc->finish(), std::optional<QString>(out_path));
  const auto facts = probe_audio(out_path);
  ASSERT_TRUE(facts);
  EXPECT_NEAR(facts->duration, unpaused, kTolerance);
  EXPECT_GT(quietest_window(out_path, 0.1), 500.0);
  std::printf("[measure] silent source after pause: audio %.3f s for %.3f s unpaused (%+.1f ms)\n", facts->duration,
              unpaused, (facts->duration - unpaused) * 1000.0);
}

TEST_F(LiveAudioEncoderTest, SourceWhoseClockDriftsStaysOnTheClockWithoutGapsOrCuts) {
  // A minute of system sound whose device runs 0.3 % slow or fast against the
  // clock, in 50 ms blocks handed over faster than real time.
  struct Case {
    const char* what;
    double speed;
  };
  for (const Case& c : {Case{"0.3 % slow", 0.997}, Case{"0.3 % fast", 1.003}}) {
    SCOPED_TRACE(c.what);
    timeline = std::make_shared<RecordingTimeline>();
    auto enc = make(real_ffmpeg(), {kSys}, 48000);
    ASSERT_TRUE(enc->start());
    const double t0 = platform::monotonic_seconds() + 1000.0;
    timeline->start(t0);
    LiveAudioWriter& w = *enc->writer("sys");
    const int blocks = 1200;
    std::int64_t pos = 0;
    double worst = 0.0;
    for (int k = 0; k < blocks; ++k) {
      ASSERT_TRUE(wait_for([&] { return w.queue.size() < 500; }, 10.0));
      // Its frames counted on its own clock: frame n is captured at n / (48000 × speed).
      const auto end = static_cast<std::int64_t>(std::llround((k + 1) * 0.05 * 48000 * c.speed));
      const int frames = static_cast<int>(end - pos);
      enc->feed("sys", sine(pos, frames, 48000, 2), frames, t0 + static_cast<double>(pos) / (48000 * c.speed));
      pos = end;
      if (k % 100 == 99) {
        // Once the block just fed is written: where the file stands against
        // where the clock says it should.
        const double last_block_end = t0 + static_cast<double>(pos - frames) / (48000 * c.speed) + frames / 48000.0;
        LiveAudioProgress p;
        ASSERT_TRUE(wait_for(
            [&] {
              p = w.snapshot();
              return p.last_t && *p.last_t >= last_block_end - 1e-9;
            },
            10.0));
        worst = std::max(worst, std::fabs(static_cast<double>(p.written) / 48000 - (k + 1) * 0.05));
      }
    }
    ASSERT_EQ(enc->finish(), std::optional<QString>(out_path));
    const auto facts = probe_audio(out_path);
    ASSERT_TRUE(facts);
    const double wall = blocks * 0.05;
    const LiveAudioProgress p = w.snapshot();
    EXPECT_NEAR(facts->duration, wall, kTolerance);
    EXPECT_LT(worst, 0.010) << "within 10 ms of the clock all along";
    EXPECT_EQ(p.pad, 0) << "no silence put in";
    EXPECT_EQ(p.drop, 0) << "no sound cut";
    // 180 ms worth of single frames, repeated or left out.
    EXPECT_NEAR(static_cast<double>(c.speed < 1 ? p.repeated : p.left_out), 0.003 * 48000 * wall, 0.012 * 48000);
    EXPECT_GT(quietest_window(out_path, 0.1), 500.0);
    std::printf("[measure] %s: audio %.3f s for %.3f s of clock, worst placement %.1f ms, "
                "+%lld/-%lld single frames\n",
                c.what, facts->duration, wall, worst * 1000.0, static_cast<long long>(p.repeated),
                static_cast<long long>(p.left_out));
    QFile::remove(out_path);
  }
}

// ---- Connection, queue and end of stream

TEST_F(LiveAudioEncoderTest, IdleSilenceWaitsUntilThePipeIsOpened) {
  auto enc = make(capturing_ffmpeg(1.0), {kSys}, 48000);
  ASSERT_TRUE(enc->start());
  // The recording began earlier than the fill's lag behind the clock.
  const double t0 = platform::monotonic_seconds() - LiveAudioEncoder::kFillLag - 1.0;
  timeline->start(t0);
  LiveAudioWriter& w = *enc->writer("sys");

  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_FALSE(w.connected());
  LiveAudioProgress p = w.snapshot();
  EXPECT_EQ(p.written, 0) << "nothing before the encoder opens the pipe";
  EXPECT_FALSE(p.started);
  EXPECT_FALSE(w.error());

  ASSERT_TRUE(wait_for([&] { return w.connected(); }, 10.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  p = w.snapshot();
  const double behind = platform::monotonic_seconds() - LiveAudioEncoder::kFillLag - t0;
  EXPECT_GT(static_cast<double>(p.written) / kSys.rate, behind - 0.35) << "the gap made up at once";
  EXPECT_TRUE(p.started);

  const double finished_at = platform::monotonic_seconds();
  ASSERT_EQ(enc->finish(), std::optional<QString>(out_path));
  p = w.snapshot();
  EXPECT_NEAR(static_cast<double>(p.written) / kSys.rate, finished_at - t0, 0.1) << "filled to the end";
  const QByteArray got = read_all(out_path + ".in0");
  EXPECT_EQ(got.size(), static_cast<qsizetype>(p.written) * 4);
  EXPECT_EQ(got.count('\0'), got.size());
  EXPECT_EQ(p.pad, p.written);
}

TEST_F(LiveAudioEncoderTest, EndOfStreamGetsThroughAFullQueue) {
  // The encoder opens its pipes only once the queue is full: it waits for
  // the test to say so.
  const QString go = work.filePath(QStringLiteral("go"));
  const QString wrapper = script(
      QStringLiteral("while [ ! -e '%1' ]; do sleep 0.01; done\nexec '%2' \"$@\"").arg(go, real_ffmpeg()));
  auto enc = make(wrapper, {kMic}, 44100);
  ASSERT_TRUE(enc->start());
  // The blocks lie ahead of the clock, so the end comes where the queued
  // blocks end, however long this machine takes to feed them and to start
  // the encoder (the finish fills silence up to where the clock stands).
  const double t0 = platform::monotonic_seconds() + 1000.0;
  timeline->start(t0);
  Feeder unpaced{*enc, {kMic}, {}};
  LiveAudioWriter& w = *enc->writer("mic");
  for (int k = 1; k <= 700; ++k) {
    enc->feed("mic", sine(unpaced.pos["mic"], 441, 44100, 2), 441, t0 + k * kBlock);
    unpaced.pos["mic"] += 441;
    // The writer takes the first block and waits with it for the encoder:
    // once it has, the queue's 600 places hold the next 600 and the rest is
    // dropped. Had it taken it later, a place would free up in the middle
    // of the rest, and the gap before the block that took it be filled with
    // silence.
    if (k == 1) {
      ASSERT_TRUE(wait_for([&] { return w.queue.size() == 0; }, 10.0));
    }
  }
  EXPECT_EQ(w.queue.size(), LiveAudioEncoder::kQueueCapacity) << "full: the last blocks were dropped";
  EXPECT_FALSE(w.connected());
  ASSERT_TRUE(QFile(go).open(QIODevice::WriteOnly));

  testing::internal::CaptureStdout();
  const auto result = enc->finish();
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, std::optional<QString>(out_path)) << printed;
  EXPECT_FALSE(enc->_killed);
  const auto facts = probe_audio(out_path);
  ASSERT_TRUE(facts);
  // 601 blocks and the 10 ms lead-in.
  EXPECT_NEAR(facts->duration, 6.02, kTolerance) << printed;
  EXPECT_LE(w.snapshot().written, 602.0 * 441);
}

// ---- Finishing

TEST_F(LiveAudioEncoderTest, SecondFinishReturnsTheFirstResult) {
  {
    SCOPED_TRACE("after a usable file");
    auto enc = make(capturing_ffmpeg(), {kSys}, 48000);
    ASSERT_TRUE(enc->start());
    const double base = platform::monotonic_seconds() + 1000.0;
    enc->feed("sys", pattern_block(0, 4800), 4800, base);
    ASSERT_EQ(enc->finish(), std::optional<QString>(out_path));
    testing::internal::CaptureStdout();
    EXPECT_EQ(enc->finish(), std::optional<QString>(out_path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no work and nothing printed";
    QFile::remove(out_path);
  }
  {
    SCOPED_TRACE("after a failure, even when a file appears");
    auto enc = make(real_ffmpeg(), {kMic}, 44100);
    ASSERT_TRUE(enc->start());
    const double t0 = platform::monotonic_seconds();
    timeline->start(t0);
    Feeder feeder{*enc, {kMic}, {}};
    feeder.run(t0, t0 + 0.5);
    enc->proc->kill();
    feeder.run(t0 + 0.5, t0 + 1.0);
    EXPECT_EQ(enc->finish(), std::nullopt);
    QFile big(out_path);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(100000, 'x'));
    big.close();
    testing::internal::CaptureStdout();
    EXPECT_EQ(enc->finish(), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST_F(LiveAudioEncoderTest, KilledEncoderGivesNoFile) {
  auto enc = make(real_ffmpeg(), {kMic, kSys}, 48000);
  ASSERT_TRUE(enc->start());
  const double t0 = platform::monotonic_seconds();
  timeline->start(t0);
  Feeder feeder{*enc, {kMic, kSys}, {}};
  feeder.run(t0, t0 + 1.0);
  // The encoder reads both pipes (a busy machine may take longer than that
  // second to load it): the kill ends a reader of ours.
  ASSERT_TRUE(wait_for([&] { return enc->writer("mic")->connected() && enc->writer("sys")->connected(); }, 30.0));
  testing::internal::CaptureStdout();
  enc->proc->kill();
  ASSERT_TRUE(enc->proc->wait_for(10.0));
  // Half a second more of both sources, into pipes that nobody reads now.
  const double after = platform::monotonic_seconds();
  feeder.run(after, after + 0.5);
  const auto result = enc->finish();
  const std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_EQ(result, std::nullopt);
  EXPECT_NE(printed.find("实时音频写入失败(mic): Broken pipe"), std::string::npos) << printed;
  EXPECT_NE(printed.find("实时音频收尾失败: [PipeError('Broken pipe')"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("音频时间轴"), std::string::npos) << printed;
  ASSERT_TRUE(enc->writer("mic")->error());
  EXPECT_EQ(enc->writer("mic")->error()->kind, "PipeError");
  EXPECT_TRUE(runtime_entries().isEmpty()) << runtime_entries().join(", ").toStdString();

  // The failed source takes nothing more.
  enc->feed("mic", sine(0, 441, 44100, 2), 441, t0 + 2.0);
  EXPECT_EQ(enc->writer("mic")->queue.size(), 0u);
}

// 30 s of the microphone's sine in 100 ms blocks, the first captured at
// `t0` + 0.1 s.
void feed_thirty_seconds(LiveAudioEncoder& enc, double t0) {
  std::int64_t pos = 0;
  for (int k = 1; k <= 300; ++k) {
    enc.feed("mic", sine(pos, 4410, 44100, 2), 4410, t0 + k * 0.1);
    pos += 4410;
  }
}

TEST_F(LiveAudioEncoderTest, EncoderKilledAfterTheLastBlockIsNoSuccess) {
  auto enc = make(real_ffmpeg(), {kMic}, 44100);
  ASSERT_TRUE(enc->start());
  // Arrival times ahead of the clock keep idle filling, and with it any
  // further write, out of the way.
  const double t0 = platform::monotonic_seconds() + 100.0;
  timeline->start(t0);
  // 30 s of sound in 100 ms blocks: enough for ffmpeg to have written more
  // than a few bytes of its file.
  feed_thirty_seconds(*enc, t0);
  LiveAudioWriter& w = *enc->writer("mic");
  // Everything written (the 100 ms lead-in and the blocks), and on disk.
  ASSERT_TRUE(wait_for([&] { return w.snapshot().written == 301 * 4410 && QFileInfo(out_path).size() > 1024; }, 30.0))
      << QFileInfo(out_path).size();
  enc->proc->kill();
  ASSERT_TRUE(enc->proc->wait_for(10.0));

  testing::internal::CaptureStdout();
  const auto result = enc->finish();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, std::nullopt) << "a file without its index is no audio";
  EXPECT_FALSE(w.error()) << "no write failed";
  EXPECT_NE(printed.find("实时音频收尾失败: [EncoderError('ffmpeg 退出状态 -9')]"), std::string::npos) << printed;
}

// On a disk too small for the file: the log says what ffmpeg said.
TEST_F(LiveAudioEncoderTest, AnEncoderOutOfRoomIsLoggedWithItsReason) {
  SmallDisk disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small disk of its own (" << disk.why_not().toStdString() << ")";
  std::printf("on a small disk of its own: a 256 KiB tmpfs\n");
  out_path = disk.file("录制_20240101_120000.mp4.live.m4a");
  auto enc = make(real_ffmpeg(), {kMic}, 44100);
  ASSERT_TRUE(enc->start());
  const double t0 = platform::monotonic_seconds() + 100.0;
  timeline->start(t0);
  // 30 s of sound, about 480 KB of AAC.
  feed_thirty_seconds(*enc, t0);
  testing::internal::CaptureStdout();
  const auto result = enc->finish();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, std::nullopt);
  const std::size_t line = printed.find("实时音频收尾失败: ");
  ASSERT_NE(line, std::string::npos) << printed;
  const std::string said = printed.substr(line, printed.find('\n', line) - line);
  std::printf("%s\n", said.c_str());
  EXPECT_NE(said.find("; ffmpeg: "), std::string::npos) << said;
  EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
  EXPECT_TRUE(runtime_entries().isEmpty()) << runtime_entries().join(", ").toStdString();
}

TEST_F(LiveAudioEncoderTest, EncoderThatNeverOpensItsPipesIsEndedNotWaitedFor) {
  auto enc = make(script("exec sleep 60"), {kMic}, 44100);
  ASSERT_TRUE(enc->start());
  const double t0 = platform::monotonic_seconds();
  timeline->start(t0);
  enc->feed("mic", sine(0, 441, 44100, 2), 441, t0 + kBlock);

  testing::internal::CaptureStdout();
  const auto result = enc->finish();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, std::nullopt);
  EXPECT_TRUE(enc->_killed);
  EXPECT_NE(printed.find("实时音频写入线程未退出，结束编码器"), std::string::npos) << printed;
  EXPECT_NE(printed.find("实时音频写入失败(mic): ffmpeg 未连接命名管道"), std::string::npos) << printed;
  EXPECT_NE(printed.find("实时音频收尾失败: [TimeoutError('ffmpeg 未连接命名管道')"), std::string::npos) << printed;
  EXPECT_TRUE(runtime_entries().isEmpty()) << runtime_entries().join(", ").toStdString();
}

TEST_F(LiveAudioEncoderTest, EncoderWaitingOnAnUnopenedPipeEndsByItself) {
  // Nothing is fed: ffmpeg waits on the first pipe and never opens the
  // second; the stop must release it without a kill.
  auto enc = make(real_ffmpeg(), {kMic, kSys}, 48000);
  ASSERT_TRUE(enc->start());
  ASSERT_TRUE(wait_for([&] { return enc->writer("mic")->connected(); }, 10.0));
  testing::internal::CaptureStdout();
  const auto result = enc->finish();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, std::nullopt);
  EXPECT_FALSE(enc->_killed);
  EXPECT_EQ(printed.find("实时音频写入线程未退出"), std::string::npos) << printed;
  ASSERT_TRUE(enc->proc->exit_status());
  EXPECT_GE(*enc->proc->exit_status(), 0) << "ended by itself, not by a signal";
  EXPECT_TRUE(runtime_entries().isEmpty()) << runtime_entries().join(", ").toStdString();
}

// A stop right after the start, before the system sound delivered anything
// (an idle sink's monitor takes up to two seconds): each writer ends its own
// input once it has written its end, so ffmpeg, which opens its inputs one
// after the other, gets to the second one and completes the file by itself.
TEST_F(LiveAudioEncoderTest, StopBeforeASourceDeliveredEndsQuicklyWithAFile) {
  auto enc = make(real_ffmpeg(), {kMic, kSys}, 48000);
  ASSERT_TRUE(enc->start());
  const double t0 = platform::monotonic_seconds();
  timeline->start(t0);
  enc->feed("mic", sine(0, 8820, 44100, 2), 8820, t0);
  ASSERT_TRUE(wait_for([&] { return enc->writer("mic")->connected(); }, 10.0));
  sleep_until(t0 + 0.2);
  testing::internal::CaptureStdout();
  const double before = platform::monotonic_seconds();
  const auto result = enc->finish();
  const double took = platform::monotonic_seconds() - before;
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(enc->_killed);
  EXPECT_EQ(printed.find("实时音频写入线程未退出"), std::string::npos) << printed;
  EXPECT_LT(took, 1.5) << printed;
  ASSERT_EQ(result, std::optional<QString>(out_path)) << printed;
  const auto facts = probe_audio(out_path);
  ASSERT_TRUE(facts);
  EXPECT_GE(facts->duration, 0.15);
  EXPECT_TRUE(runtime_entries().isEmpty()) << runtime_entries().join(", ").toStdString();
}

// ---- Start

TEST_F(LiveAudioEncoderTest, FailedStartLeavesNothingBehind) {
  struct Case {
    const char* what;
    QString program;
    std::vector<LiveAudioSource> sources;
    std::string line;
  };
  const Case cases[] = {
      {"missing encoder program", work.filePath("no such dir/ffmpeg"), {kMic, kSys}, "启动实时音频编码器失败: "},
      {"a pipe that cannot be made", real_ffmpeg(), {kMic, kMic}, "创建音频管道失败(mic): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto enc = make(c.program, c.sources, 44100);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(enc->start());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind(c.line, 0), 0u) << printed;
    EXPECT_FALSE(enc->proc);
    EXPECT_TRUE(runtime_entries().isEmpty()) << runtime_entries().join(", ").toStdString();
    enc->feed("mic", sine(0, 441, 44100, 2), 441, 1.0);
    for (const auto& w : enc->_writers) EXPECT_EQ(w->queue.size(), 0u);
  }
}

TEST_F(LiveAudioEncoderTest, ErrorInsideStartEndsEverythingBeforeItIsReported) {
  auto enc = make(real_ffmpeg(), {kMic, kSys}, 48000);
  int made = 0;
  const LiveAudioThread::Spawner spawn = enc->spawn_thread;
  enc->spawn_thread = [&made, spawn](std::function<void()> body) {
    if (++made == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return spawn(std::move(body));
  };
  EXPECT_THROW(enc->start(), std::system_error);
  ASSERT_TRUE(enc->proc);
  EXPECT_TRUE(enc->proc->exit_status()) << "ffmpeg killed and reaped";
  EXPECT_TRUE(runtime_entries().isEmpty()) << runtime_entries().join(", ").toStdString();
  EXPECT_FALSE(enc->writer("mic")->thread->running());
  EXPECT_FALSE(enc->writer("mic")->connector->running());
}

}  // namespace
