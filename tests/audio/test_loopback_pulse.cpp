// The loopback recorder on the real sound server: the test session's null
// sink is the default playback device, and tones are played into it.

#include "audio/loopback_recorder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_test_support.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace {

struct Sink {
  std::string name;
  int rate = 0;
  int channels = 0;
};

// The default sink of the reachable server and its format; nothing when no
// server answers.
std::optional<Sink> default_sink() {
  if (!platform::run_captured("pactl", {"info"}, 10).ok()) return std::nullopt;
  const platform::RunResult name = platform::run_captured("pactl", {"get-default-sink"}, 10);
  const platform::RunResult list = platform::run_captured("pactl", {"list", "short", "sinks"}, 10);
  if (!name.ok() || !list.ok()) return std::nullopt;
  Sink sink;
  sink.name = name.out.substr(0, name.out.find('\n'));
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, sink_name, module, format, channels, rate;
    fields >> index >> sink_name >> module >> format >> channels >> rate;
    if (sink_name != sink.name) continue;
    sink.channels = std::atoi(channels.c_str());  // "2ch"
    sink.rate = std::atoi(rate.c_str());          // "44100Hz"
    return sink;
  }
  return std::nullopt;
}

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// Plays `seconds` of a sine of `hz` at half scale into the sink, to its end.
void play_tone(const Sink& sink, const QString& dir, double hz, double seconds) {
  const int frames = static_cast<int>(seconds * sink.rate);
  std::vector<std::int16_t> samples;
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int16_t>(16383.0 * std::sin(2.0 * M_PI * hz * i / sink.rate));
    for (int c = 0; c < sink.channels; ++c) samples.push_back(v);
  }
  const QString path = dir + "/tone.wav";
  ASSERT_TRUE(loopbacktest::write_wav(path, sink.channels, sink.rate, samples));
  platform::ChildProcess player;
  std::string error;
  ASSERT_TRUE(player.start("paplay", {"--device=" + sink.name, path.toStdString()}, {}, &error)) << error;
  const std::optional<platform::ExitStatus> status = player.wait_for(30.0);
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(*status, 0);
}

// What the listener heard: each block's frames and arrival time.
struct Heard {
  std::vector<std::pair<int, double>> blocks;  // read after stop()
  std::atomic<std::int64_t> frames{0};
  std::atomic<bool> monotonic{true};
  double last_t = -1.0;  // capture thread only

  std::shared_ptr<const WasapiLoopbackRecorder::Listener> listener() {
    return std::make_shared<const WasapiLoopbackRecorder::Listener>([this](const QByteArray& pcm16, int n, double t) {
      if (!(t > last_t)) monotonic = false;
      last_t = t;
      blocks.push_back({n, t});
      frames += n;
      static_cast<void>(pcm16);
    });
  }
  bool wait_for_sound(double seconds) const {
    const double until = platform::monotonic_seconds() + seconds;
    while (frames == 0 && platform::monotonic_seconds() < until) sleep_s(0.01);
    return frames > 0;
  }
};

// How far the kept sound ran ahead of the clock over the capture: the least
// arrival delay (arrival less the sound delivered up to the block's end) near
// the end against the same near the start. Zero when every second of wall
// time brought one second of sound.
double drift_seconds(const Heard& h, int rate) {
  std::vector<double> delay;
  std::int64_t sum = 0;
  for (const auto& [n, t] : h.blocks) {
    sum += n;
    delay.push_back(t - static_cast<double>(sum) / rate);
  }
  const double first = h.blocks.front().second;
  const double last = h.blocks.back().second;
  double early = 1e9;
  double late = 1e9;
  for (std::size_t i = 0; i < delay.size(); ++i) {
    if (h.blocks[i].second < first + 3.0) early = std::min(early, delay[i]);
    if (h.blocks[i].second > last - 3.0) late = std::min(late, delay[i]);
  }
  return early - late;
}

TEST(LoopbackPulse, RecordsAPlayedToneAtTheSinkFormatInStepWithTheClock) {
  const std::optional<Sink> sink = default_sink();
  if (!sink) GTEST_SKIP() << "no PulseAudio server reachable";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  Heard heard;
  WasapiLoopbackRecorder rec;
  rec.temp_dir = dir.path();
  rec.on_data.publish(heard.listener());
  ASSERT_TRUE(rec.start());
  EXPECT_EQ(rec.samplerate, sink->rate);
  EXPECT_EQ(rec.channels, sink->channels);
  EXPECT_EQ(rec.bits_per_sample, 32);

  ASSERT_TRUE(heard.wait_for_sound(10.0));
  const double first = platform::monotonic_seconds();
  sleep_s(1.0);
  play_tone(*sink, dir.path(), 440.0, 1.0);
  sleep_s(std::max(0.0, first + 30.0 - platform::monotonic_seconds()));
  rec.stop();

  const QString path = dir.filePath("sys.wav");
  ASSERT_TRUE(rec.save_wav(path, 48000));
  const loopbacktest::Wav w = loopbacktest::read_wav(path);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.samplerate, sink->rate);
  EXPECT_EQ(w.channels, sink->channels);
  EXPECT_EQ(w.bits, 16);

  // The file is what the listener heard, with no silence put in.
  EXPECT_EQ(w.frames(), heard.frames.load());
  EXPECT_TRUE(heard.monotonic);
  // Its length follows the wall clock: within 20 ms a minute.
  const double span = heard.blocks.back().second - heard.blocks.front().second;
  const double drift = drift_seconds(heard, sink->rate);
  RecordProperty("drift_ms", std::to_string(drift * 1000.0));
  RecordProperty("span_s", std::to_string(span));
  EXPECT_LE(std::abs(drift), 0.020 * span / 60.0 + 0.002) << "over " << span << " s";
  ASSERT_TRUE(rec.effective_rate.has_value());
  RecordProperty("effective_rate", std::to_string(*rec.effective_rate));
  EXPECT_NEAR(*rec.effective_rate / sink->rate, 1.0, 0.005);
  std::printf("span %.3f s, drift %+.3f ms, frames %lld (%.4f s), effective_rate %.3f Hz (%+.4f %%)\n", span,
              drift * 1000.0, static_cast<long long>(w.frames()), static_cast<double>(w.frames()) / sink->rate,
              *rec.effective_rate, (*rec.effective_rate / sink->rate - 1.0) * 100.0);

  // The tone: one second of 440 Hz at half scale, silence around it.
  const auto channel0 = [&w](std::int64_t f) { return w.samples[static_cast<std::size_t>(f * w.channels)]; };
  std::int64_t begin = -1;
  std::int64_t end = -1;
  int peak = 0;
  for (std::int64_t f = 0; f < w.frames(); ++f) {
    const int v = std::abs(static_cast<int>(channel0(f)));
    peak = std::max(peak, v);
    if (v > 1000) {
      if (begin < 0) begin = f;
      end = f;
    }
  }
  ASSERT_GE(begin, 0) << "the tone is missing";
  EXPECT_NEAR(static_cast<double>(end - begin) / sink->rate, 1.0, 0.01);
  EXPECT_NEAR(peak, 16383, 200);
  int crossings = 0;
  for (std::int64_t f = begin + 1; f <= end; ++f) crossings += (channel0(f - 1) < 0) != (channel0(f) < 0);
  EXPECT_NEAR(crossings / 2.0 / (static_cast<double>(end - begin) / sink->rate), 440.0, 5.0);
  const auto margin = static_cast<std::int64_t>(0.005 * sink->rate);
  std::int64_t noisy = 0;
  for (std::int64_t f = 0; f < w.frames(); ++f) {
    if ((f < begin - margin || f > end + margin) && channel0(f) != 0) ++noisy;
  }
  EXPECT_EQ(noisy, 0);
}

TEST(LoopbackPulse, PausedTimeLeavesNoSoundAndNoLength) {
  const std::optional<Sink> sink = default_sink();
  if (!sink) GTEST_SKIP() << "no PulseAudio server reachable";
  QTemporaryDir dir;
  Heard heard;
  WasapiLoopbackRecorder rec;
  rec.temp_dir = dir.path();
  rec.on_data.publish(heard.listener());
  ASSERT_TRUE(rec.start());
  ASSERT_TRUE(heard.wait_for_sound(10.0));
  sleep_s(1.0);
  rec.paused = true;
  const double paused_at = platform::monotonic_seconds();
  play_tone(*sink, dir.path(), 1000.0, 1.0);
  sleep_s(0.3);  // the tone has left the sink
  rec.paused = false;
  const double resumed_at = platform::monotonic_seconds();
  sleep_s(1.5);
  rec.stop();
  const double stopped_at = platform::monotonic_seconds();

  const QString path = dir.filePath("sys.wav");
  ASSERT_TRUE(rec.save_wav(path, 48000));
  const loopbacktest::Wav w = loopbacktest::read_wav(path);
  ASSERT_TRUE(w.ok);
  int peak = 0;
  for (const std::int16_t s : w.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_EQ(peak, 0) << "sound of the paused time reached the file";
  EXPECT_EQ(w.frames(), heard.frames.load()) << "silence was put in for the pause";
  EXPECT_TRUE(heard.monotonic);

  // The file is as long as the unpaused time: from the first sound to the
  // pause, and from the resume to the stop.
  const double first_sound = heard.blocks.front().second - static_cast<double>(heard.blocks.front().first) / sink->rate;
  const double unpaused = (paused_at - first_sound) + (stopped_at - resumed_at);
  EXPECT_NEAR(static_cast<double>(w.frames()) / sink->rate, unpaused, 0.03);
}

TEST(LoopbackPulse, StartWithoutAServerFailsAtOnce) {
  QTemporaryDir dir;
  const QByteArray old = qgetenv("PULSE_SERVER");
  const bool had = qEnvironmentVariableIsSet("PULSE_SERVER");
  qputenv("PULSE_SERVER", ("unix:" + dir.filePath("no-server")).toUtf8());

  WasapiLoopbackRecorder rec;
  rec.temp_dir = dir.path();
  testing::internal::CaptureStdout();
  const double t0 = platform::monotonic_seconds();
  std::string error;
  try {
    rec.start();
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  const double waited = platform::monotonic_seconds() - t0;
  const std::string out = testing::internal::GetCapturedStdout();
  if (had) {
    qputenv("PULSE_SERVER", old);
  } else {
    qunsetenv("PULSE_SERVER");
  }

  EXPECT_EQ(error.rfind("pa_context_connect failed: ", 0), 0u) << error;
  EXPECT_NE(out.find("WASAPI capture error: " + error), std::string::npos) << out;
  EXPECT_LT(waited, 1.0) << "the start waited for a server that is not there";
  EXPECT_FALSE(rec.running);
  rec.stop();
}

}  // namespace
