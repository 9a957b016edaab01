// Audio input on the sound server's client library, against the test
// session's PulseAudio: its default source is a 440 Hz sine ("testmic"), its
// default sink a null sink ("speakers"). A second null sink, whose monitor a
// remapping source turns into an ordinary source, stands for a microphone
// that records exactly what we play into that sink.

#include "platform/audio_input.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "support/leftovers.h"
#include "support/scoped_env.h"

namespace {


// Captures from a live sound server and judges the result by measurement: a Delivery collects
// blocks on the capture thread, and once the stream is stopped the helpers derive amplitude,
// frequency and timing from them. Changes to the server or the environment are held by scoped
// objects whose destructors undo them, so their order of declaration matters. Tests that need the
// server skip themselves when pactl cannot reach it; the last one brings its own silent socket
// instead. Both the device list and the opening of a stream are exercised, including their
// refusals.
bool sound_server_reachable() { return platform::run_captured("pactl", {"info"}, 10).ok(); }

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// The live capture threads of this process (the backend names them).
int capture_threads() { return static_cast<int>(leftovers::threads().count("tavora-mic")); }

// A module loaded into the test server for one scope.
class LoadedModule {
 public:
  // Runs `pactl load-module` with the given arguments. A failure does not throw; it leaves the id
  // empty, so callers must check ok() before relying on the module.
  explicit LoadedModule(std::vector<std::string> args) {
    args.insert(args.begin(), "load-module");
    const platform::RunResult r = platform::run_captured("pactl", args, 10);
    if (r.ok()) {
      // pactl prints the new module's index on a line: "23\n" becomes "23". Without a newline
      // find() gives npos and substr() keeps the whole text.
      id_ = r.out.substr(0, r.out.find('\n'));
    } else {
      error_ = r.err + r.error;
    }
  }
  ~LoadedModule() {
    // The index names exactly this instance, so other modules of the same kind stay loaded.
    if (!id_.empty()) platform::run_captured("pactl", {"unload-module", id_}, 10);
  }
  // A copy would unload the same index a second time.
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  bool ok() const { return !id_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string id_;
  std::string error_;
};

// The test microphone: a null sink and, on its monitor, a source that is no
// monitor to the server.
constexpr const char* kMicSink = "testmicsink";
// The space and the ü check that a description arrives whole, as UTF-8; the device is later found
// by comparing with this very text.
constexpr const char* kMicDescription = "Tavora Test-Mikrofon ü";

// One callback's record. The samples themselves go into one common vector, and `first_sample`
// leads from a position there back to the block and its capture time.
struct Block {
  std::size_t frames;
  std::uint32_t status;
  double arrival;
  double capture;
  std::size_t first_sample;  // index of its first sample in `samples`
};

// What a stream delivered; written on its capture thread, read after stop().
struct Delivery {
  explicit Delivery(int channels_) : channels(channels_) {
    // Space is reserved up front so that the capture thread does not normally reallocate: 48000 *
    // 20 samples hold 20 s of mono at 48 kHz.
    blocks.reserve(8192);
    samples.reserve(48000 * 20);
  }
  // The callback keeps `this`, so the Delivery must stay in place and outlive the stream. The
  // tests declare it before the stream, which is therefore destroyed first.
  platform::AudioInputTimedCallback callback() {
    return [this](const float* s, std::size_t frames, std::uint32_t status, double arrival, double capture) {
      // samples.size() has to be read before the insert below: with mono blocks of 480 frames the
      // indices run 0, 480, 960.
      blocks.push_back({frames, status, arrival, capture, samples.size()});
      // Samples are interleaved, so a block holds frames * channels floats.
      samples.insert(samples.end(), s, s + frames * static_cast<std::size_t>(channels));
      frame_count.fetch_add(frames);
      calls.fetch_add(1);
    };
  }
  // Reads the vector and is therefore for use after stop(); while the stream runs, `frame_count`
  // gives the number.
  std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }

  int channels;
  std::vector<Block> blocks;
  std::vector<float> samples;
  // The two counters are atomic because the test thread polls them while the capture thread is
  // still writing.
  std::atomic<int> calls{0};
  std::atomic<std::size_t> frame_count{0};
};

// Channel 0 of frames [begin, end).
std::vector<float> channel0(const Delivery& d, std::size_t begin, std::size_t end) {
  std::vector<float> out;
  // Steps over whole interleaved frames: with two channels, frame 3 starts at sample 6.
  for (std::size_t f = begin; f < end; ++f) out.push_back(d.samples[f * static_cast<std::size_t>(d.channels)]);
  return out;
}

// The amplitude of a sine from its mean power.
double amplitude_of(const std::vector<float>& x) {
  double power = 0.0;
  for (const float v : x) power += static_cast<double>(v) * v;
  // A sine of amplitude A has a mean power of A * A / 2. Half scale gives 0.125, and sqrt(2 *
  // 0.125) returns 0.5. An empty input gives 0 instead of dividing by zero.
  return x.empty() ? 0.0 : std::sqrt(2.0 * power / static_cast<double>(x.size()));
}

// Frequency from the sign changes of `x`.
double frequency_of(const std::vector<float>& x, int rate) {
  int crossings = 0;
  for (std::size_t i = 1; i < x.size(); ++i) crossings += (x[i - 1] < 0.0f) != (x[i] < 0.0f);
  // A sine changes sign twice per period: 1760 changes in 96000 samples at 48000 Hz are 880
  // periods in 2 s, thus 440 Hz. `x` must not be empty, as its length is a divisor.
  return crossings / 2.0 / (static_cast<double>(x.size()) / rate);
}

// How the capture times of a delivery hold together.
struct Timing {
  double most_late = 0.0;  // largest capture minus arrival
  double least_age = 1e9;  // arrival minus capture, smallest and largest
  double most_age = -1e9;
  double worst_step = 0.0;  // largest |capture step - previous block length|
  bool rising = true;
};

Timing timing_of(const Delivery& d, int rate) {
  Timing t;
  // The start value lies far below any real difference so that a negative maximum survives. If
  // every capture is at least 10 ms before its arrival, the result is -0.010, where a start at 0
  // would hide it.
  t.most_late = -1e9;
  for (std::size_t i = 0; i < d.blocks.size(); ++i) {
    const Block& b = d.blocks[i];
    t.most_late = std::max(t.most_late, b.capture - b.arrival);
    t.least_age = std::min(t.least_age, b.arrival - b.capture);
    t.most_age = std::max(t.most_age, b.arrival - b.capture);
    // The remaining checks compare with the block before, which the first one lacks.
    if (i == 0) continue;
    const Block& a = d.blocks[i - 1];
    // Written as a negated "greater", so two equal capture times also count as not rising.
    if (!(b.capture > a.capture)) t.rising = false;
    // A block should be captured one length of its predecessor later. After 480 frames at 48000 Hz
    // that is 0.010 s; a step of 0.012 s gives an error of 0.002 s.
    t.worst_step = std::max(t.worst_step, std::abs((b.capture - a.capture) - static_cast<double>(a.frames) / rate));
  }
  return t;
}

// Checks nothing itself. The tests call it before their assertions on the delivery, so the figures
// are in the log even when one of those fails. Without blocks the sizes print as 0.
void print_delivery(const char* what, const Delivery& d, int rate, double started, double stopped) {
  std::vector<std::size_t> sizes;
  for (const Block& b : d.blocks) sizes.push_back(b.frames);
  std::sort(sizes.begin(), sizes.end());
  const Timing t = timing_of(d, rate);
  std::printf(
      "%s: %zu blocks, %zu frames in %.3f s of wall time (%.0f frames/s); block frames min %zu median %zu max %zu; "
      "arrival - capture %.1f .. %.1f ms; worst step error %.3f ms\n",
      what, d.blocks.size(), d.frames(), stopped - started, static_cast<double>(d.frames()) / (stopped - started),
      sizes.empty() ? 0 : sizes.front(), sizes.empty() ? 0 : sizes[sizes.size() / 2], sizes.empty() ? 0 : sizes.back(),
      t.least_age * 1e3, t.most_age * 1e3, t.worst_step * 1e3);
}

TEST(PulseAudioInput, ListsSourcesByDescriptionWithoutMonitorsThenSinks) {
  if (!sound_server_reachable()) GTEST_SKIP() << "no PulseAudio server reachable";
  const platform::AudioDeviceList list = platform::query_audio_devices();
  ASSERT_FALSE(list.devices.empty());

  // Inputs first, then outputs; nothing is both.
  bool outputs_began = false;
  for (const platform::AudioDeviceInfo& d : list.devices) {
    // Comparing the two conditions with != demands that exactly one holds, so a device with no
    // channels at all fails too.
    EXPECT_TRUE((d.max_input_channels > 0) != (d.max_output_channels > 0)) << d.name;
    // Once set, the flag stays set, so any input found later in the list is reported as out of
    // order.
    if (d.max_output_channels > 0) outputs_began = true;
    EXPECT_FALSE(outputs_began && d.max_input_channels > 0) << d.name << " comes after an output";
    // The null sink's monitor ("Monitor of Null Output") is no input.
    if (d.max_input_channels > 0) {
      // rfind() with position 0 can match just at the start, which makes this a prefix test.
      EXPECT_EQ(d.name.rfind("Monitor of", 0), std::string::npos) << d.name;
    }
  }
  // The default is an index into `devices`, or -1 when there is none, so both bounds are asserted
  // before it is used as a subscript.
  ASSERT_GE(list.default_input, 0);
  ASSERT_LT(list.default_input, static_cast<int>(list.devices.size()));
  const platform::AudioDeviceInfo& mic = list.devices[static_cast<std::size_t>(list.default_input)];
  EXPECT_EQ(mic.name, "Sine source at 440 Hz");
  EXPECT_EQ(mic.max_input_channels, 1);
  EXPECT_EQ(mic.max_output_channels, 0);
  ASSERT_GE(list.default_output, 0);
  ASSERT_LT(list.default_output, static_cast<int>(list.devices.size()));
  const platform::AudioDeviceInfo& speakers = list.devices[static_cast<std::size_t>(list.default_output)];
  EXPECT_EQ(speakers.name, "Null Output");
  EXPECT_EQ(speakers.max_output_channels, 2);
  EXPECT_EQ(speakers.max_input_channels, 0);
}

TEST(PulseAudioInput, TheDefaultSourceDeliversTheSineWithCaptureTimes) {
  if (!sound_server_reachable()) GTEST_SKIP() << "no PulseAudio server reachable";
  constexpr int kRate = 48000;
  Delivery d(1);
  // nullopt asks for the server's default source instead of an index from the list.
  std::unique_ptr<platform::AudioInputStream> stream = platform::open_audio_input({kRate, 1, std::nullopt}, d.callback());
  const double started = platform::monotonic_seconds();
  stream->start();
  sleep_s(2.0);
  stream->stop();
  // Taken after stop() has returned, just as `started` is taken before start(), so every block's
  // arrival must lie between the two.
  const double stopped = platform::monotonic_seconds();
  const int calls_at_stop = d.calls.load();
  // Gives a stray block time to show up; the count must stay as it was when stop() returned.
  sleep_s(0.3);
  EXPECT_EQ(d.calls.load(), calls_at_stop) << "a block after stop()";
  stream->close();
  print_delivery("default source", d, kRate, started, stopped);

  ASSERT_GE(d.blocks.size(), 2u);
  for (const Block& b : d.blocks) {
    EXPECT_GT(b.frames, 0u);
    EXPECT_EQ(b.status, 0u);
    EXPECT_GE(b.arrival, started);
    EXPECT_LE(b.arrival, stopped);
  }
  // The sine: 440 Hz at half scale.
  const std::vector<float> x = channel0(d, 0, d.frames());
  EXPECT_NEAR(amplitude_of(x), 0.5, 0.01);
  EXPECT_NEAR(frequency_of(x, kRate), 440.0, 2.0);

  // Capture times: rising, never after arrival, one block length apart.
  const Timing t = timing_of(d, kRate);
  EXPECT_TRUE(t.rising);
  EXPECT_LE(t.most_late, 0.0);
  EXPECT_LE(t.worst_step, 0.003);
  // The end of the recording is the last block's capture time plus that block's own length.
  const double last_end = d.blocks.back().capture + static_cast<double>(d.blocks.back().frames) / kRate;
  // Small step errors could add up in one direction, so the whole captured span is compared with
  // the frame count as well; 0.003 * 48000 allows 144 frames.
  EXPECT_NEAR((last_end - d.blocks.front().capture) * kRate, static_cast<double>(d.frames()), 0.003 * kRate);

  // The sine source renders two seconds at a time and dates them back from
  // the moment it does, so the frames lie in the stream's run extended back
  // by that much: between the run's length and two seconds more.
  constexpr double kSineLatency = 2.0;
  EXPECT_GE(d.blocks.front().capture, started - kSineLatency - 0.05);
  EXPECT_LE(last_end, stopped + 0.005);
  EXPECT_GE(last_end, stopped - kSineLatency - 0.05);
}

// The test microphone: `testmicsink` and a source on its monitor.
class TestMicrophone {
 public:
  // The sink must exist first, since the source names its monitor as master. The inner single
  // quotes keep the description, which contains spaces, together as one property value.
  TestMicrophone()
      : sink_({"module-null-sink", std::string("sink_name=") + kMicSink}),
        source_({"module-remap-source", std::string("master=") + kMicSink + ".monitor", "source_name=testmicsrc",
                 std::string("source_properties=\"device.description='") + kMicDescription + "'\""}) {}
  bool ok() const { return sink_.ok() && source_.ok(); }
  std::string error() const { return sink_.error() + source_.error(); }

 private:
  // Members are built in this order and destroyed in reverse, so the source is unloaded before the
  // sink it depends on. Swapping the two would break the loading.
  LoadedModule sink_;
  LoadedModule source_;
};

// Plays `seconds` of a sine of `hz` at half scale into the test microphone's
// sink, to its end. Returns when it began and ended.
std::pair<double, double> play_into_test_microphone(const QString& dir, double hz, double seconds) {
  constexpr int kRate = 48000;
  const std::string path = (dir + "/tone.raw").toStdString();
  {
    // The inner scope closes the stream, and so flushes the file, before pacat opens it.
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < static_cast<int>(seconds * kRate); ++i) {
      // 16384 is half of the 16-bit full scale of 32768, so the tone should be recorded with an
      // amplitude of 0.5.
      const auto v = static_cast<std::int16_t>(16384.0 * std::sin(2.0 * M_PI * hz * i / kRate));
      out.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
  }
  platform::ChildProcess player;
  std::string error;
  // The clock is read before the player starts and again after it has ended, so the returned span
  // encloses the whole playback.
  const double began = platform::monotonic_seconds();
  EXPECT_TRUE(player.start("pacat",
                           {"--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=1",
                            std::string("--device=") + kMicSink, path},
                           {}, &error))
      << error;
  const std::optional<platform::ExitStatus> status = player.wait_for(30.0);
  const double ended = platform::monotonic_seconds();
  // An optional holding exit status 0 is required; a failed exit does not match it.
  EXPECT_EQ(status, std::optional<platform::ExitStatus>(0));
  return {began, ended};
}

TEST(PulseAudioInput, TheChosenSourceRecordsWhatIsPlayedIntoItsSink) {
  if (!sound_server_reachable()) GTEST_SKIP() << "no PulseAudio server reachable";
  // Must come before the device query below, which would otherwise not list the new source.
  const TestMicrophone mic;
  ASSERT_TRUE(mic.ok()) << mic.error();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());

  const platform::AudioDeviceList list = platform::query_audio_devices();
  const auto found = std::find_if(list.devices.begin(), list.devices.end(),
                                  [](const platform::AudioDeviceInfo& d) { return d.name == kMicDescription; });
  ASSERT_NE(found, list.devices.end());
  // The source has two channels while the stream below asks for one, so the recording is also a
  // conversion to mono.
  EXPECT_EQ(found->max_input_channels, 2);
  const int index = static_cast<int>(found - list.devices.begin());
  // Were the chosen source also the default, a stream that ignored its index would go unnoticed.
  EXPECT_NE(index, list.default_input);

  constexpr int kRate = 48000;
  constexpr double kHz = 1000.0;
  Delivery d(1);
  std::unique_ptr<platform::AudioInputStream> stream = platform::open_audio_input({kRate, 1, index}, d.callback());
  stream->start();
  // A new null sink renders seconds ahead until a stream asks for less, so
  // its first frames come late; from then on they keep pace.
  const double deadline = platform::monotonic_seconds() + 5.0;
  while (d.calls.load() == 0 && platform::monotonic_seconds() < deadline) sleep_s(0.005);
  ASSERT_GT(d.calls.load(), 0) << "nothing arrived";
  const double flowing = platform::monotonic_seconds();
  // The pace is measured from here, so the late start of the sink does not count against it.
  const std::size_t frames_before = d.frame_count.load();
  // Leaves silence in front of the tone, which the check outside its edges needs.
  sleep_s(0.5);
  const auto [play_began, play_ended] = play_into_test_microphone(dir.path(), kHz, 0.5);
  // Fills up to two seconds since the first block; max() avoids a negative sleep if the player
  // took longer.
  sleep_s(std::max(0.0, flowing + 2.0 - platform::monotonic_seconds()));
  stream->stop();
  const double stopped = platform::monotonic_seconds();
  stream->close();
  print_delivery("test microphone", d, kRate, flowing, stopped);

  // The stream keeps pace with the clock.
  ASSERT_GE(d.blocks.size(), 10u);
  EXPECT_NEAR(static_cast<double>(d.frames() - frames_before) / (stopped - flowing), kRate, 0.1 * kRate);
  const Timing t = timing_of(d, kRate);
  EXPECT_TRUE(t.rising);
  EXPECT_LE(t.worst_step, 0.003);
  for (const Block& b : d.blocks) EXPECT_EQ(b.status, 0u);

  // The tone, and silence around it.
  const std::vector<float> x = channel0(d, 0, d.frames());
  // The threshold is a tenth of the tone's peak. At 1000 Hz and 48000 frames/s the second sample
  // written is already 0.5 * sin(0.131) = 0.065, so hardly anything is cut from the edges.
  const auto loud = [](float v) { return std::fabs(v) > 0.05f; };
  const auto first = std::find_if(x.begin(), x.end(), loud);
  ASSERT_NE(first, x.end()) << "the tone is missing";
  const auto last = std::find_if(x.rbegin(), x.rend(), loud);
  const auto begin = static_cast<std::size_t>(first - x.begin());
  // One past the last loud sample: with 100 samples and the last loud one at 79, the reverse
  // offset is 20 and `end` is 80.
  const auto end = x.size() - static_cast<std::size_t>(last - x.rbegin());
  EXPECT_NEAR(static_cast<double>(end - begin) / kRate, 0.5, 0.01);
  const std::vector<float> tone(x.begin() + static_cast<std::ptrdiff_t>(begin),
                                x.begin() + static_cast<std::ptrdiff_t>(end));
  EXPECT_NEAR(amplitude_of(tone), 0.5, 0.02);
  EXPECT_NEAR(frequency_of(tone, kRate), kHz, 5.0);
  // 5 ms, or 240 frames, on either side of the tone are left out of the silence check.
  const auto margin = static_cast<std::size_t>(0.005 * kRate);
  float outside = 0.0f;
  for (std::size_t f = 0; f < x.size(); ++f) {
    // The margin is added to `f` instead of being subtracted from `begin`, because the unsigned
    // difference would wrap for a tone that starts within the first 240 frames.
    if (f + margin < begin || f > end + margin) outside = std::max(outside, std::fabs(x[f]));
  }
  EXPECT_LT(outside, 0.001f);

  // The tone's first frame was captured while the player ran.
  const auto holder =
      std::find_if(d.blocks.rbegin(), d.blocks.rend(), [&](const Block& b) { return b.first_sample <= begin; });
  // The search from the back stops at the last block starting at or before `begin`, which is the
  // one that contains it.
  ASSERT_NE(holder, d.blocks.rend());
  // Moves from the block's capture time to the tone's first frame: 40 samples into the block add
  // 40 / 48000 s, or 0.83 ms. Sample and frame numbers agree here because the stream is mono.
  const double tone_capture = holder->capture + static_cast<double>(begin - holder->first_sample) / kRate;
  std::printf("tone block arrived %.1f ms after the player started\n", (holder->arrival - play_began) * 1e3);
  std::printf("tone captured %.1f ms after the player started, which ran %.1f ms\n", (tone_capture - play_began) * 1e3,
              (play_ended - play_began) * 1e3);
  EXPECT_GE(tone_capture, play_began);
  EXPECT_LE(tone_capture, play_ended);
}

// Makes `source` the server's default source for one scope.
class DefaultSource {
 public:
  explicit DefaultSource(const std::string& source) {
    const platform::RunResult old = platform::run_captured("pactl", {"get-default-source"}, 10);
    // Without the old name nothing could be put back, so the default is left alone and ok() stays
    // false.
    if (!old.ok()) return;
    old_ = old.out.substr(0, old.out.find('\n'));
    ok_ = platform::run_captured("pactl", {"set-default-source", source}, 10).ok();
  }
  ~DefaultSource() {
    // Restores the old source even if setting the new one failed, which then merely names the same
    // source again.
    if (!old_.empty()) platform::run_captured("pactl", {"set-default-source", old_}, 10);
  }
  DefaultSource(const DefaultSource&) = delete;
  DefaultSource& operator=(const DefaultSource&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

TEST(PulseAudioInput, AMonitorIsNoDefaultInput) {
  if (!sound_server_reachable()) GTEST_SKIP() << "no PulseAudio server reachable";
  const DefaultSource monitor("speakers.monitor");
  ASSERT_TRUE(monitor.ok());
  const platform::AudioDeviceList list = platform::query_audio_devices();
  // Monitors are not listed as inputs, so a default source that is one leaves no index to report;
  // the default output is unaffected.
  EXPECT_EQ(list.default_input, -1);
  EXPECT_GE(list.default_output, 0);
  try {
    // The refusal has to come from opening itself, before any start().
    platform::open_audio_input({48000, 1, std::nullopt}, [](const float*, std::size_t, std::uint32_t, double, double) {});
    ADD_FAILURE() << "opened the monitor";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no default input device"), std::string::npos) << e.what();
  }
}

TEST(PulseAudioInput, BadIndicesAreRefusedAndStopAndCloseMayRepeat) {
  if (!sound_server_reachable()) GTEST_SKIP() << "no PulseAudio server reachable";
  const platform::AudioDeviceList list = platform::query_audio_devices();
  ASSERT_GE(list.default_output, 0);
  const struct {
    const char* what;
    int index;
    const char* reason;
  } cases[] = {
      {"negative", -1, "no device with index -1"},
      {"past the end", static_cast<int>(list.devices.size()), "no device with index "},
      {"a sink", list.default_output, " is no input device"},
  };
  for (const auto& c : cases) {
    try {
      platform::open_audio_input({48000, 1, c.index}, [](const float*, std::size_t, std::uint32_t, double, double) {});
      ADD_FAILURE() << c.what << ": opened";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.what << ": " << e.what();
      // The message must also name the index that was asked for.
      EXPECT_NE(std::string(e.what()).find(std::to_string(c.index)), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // A refused open must not leave a capture thread behind.
  EXPECT_EQ(capture_threads(), 0);

  // Declared before the stream because the callback refers to it and must not outlive it.
  std::atomic<int> calls{0};
  auto stream = platform::open_audio_input({44100, 2, list.default_input},
                                        [&calls](const float*, std::size_t, std::uint32_t, double, double) { ++calls; });
  // The thread exists from opening on, before start() is called.
  EXPECT_EQ(capture_threads(), 1);
  stream->stop();  // not running: nothing to do
  stream->start();
  // A second start() while running must be accepted, like the repeated stop() and close() below.
  stream->start();
  while (calls.load() == 0) sleep_s(0.01);
  stream->stop();
  stream->stop();
  const int after_stop = calls.load();
  stream->close();
  stream->close();
  // Neither the second stop() nor the closing may let another block through.
  EXPECT_EQ(calls.load(), after_stop);
  EXPECT_EQ(capture_threads(), 0);
  // Closing is final: start() then throws, while stop() is still accepted and the closed stream
  // can be destroyed.
  EXPECT_THROW(stream->start(), std::runtime_error);
  stream->stop();
  stream.reset();
}

// A unix socket that takes connections and never answers.
class SilentServer {
 public:
  // Listening is enough for clients to connect, as the kernel completes connections into the
  // backlog without accept(). A client is then left waiting for its first reply.
  explicit SilentServer(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // `addr` starts zeroed and the last byte is never written, so the path stays terminated; a
    // longer one would be cut off.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // The checks run in order and stop at the first failure, so bind() is not tried on a bad
    // descriptor.
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0;
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

TEST(PulseAudioInput, WithoutAServerBothEntryPointsFailWithinTheTimeLimitLeavingNoThread) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string silent_path = dir.filePath("silent").toStdString();
  const SilentServer silent(silent_path);
  ASSERT_TRUE(silent.ok());
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"no server at the address", dir.filePath("nothing").toStdString()},
      {"a server that never answers", silent_path},
  };
  for (const auto& c : cases) {
    // The client library takes its server address from this variable. The object lives for one
    // pass of the loop, so each case sets its own address.
    const ScopedEnv server("PULSE_SERVER", QByteArray::fromStdString("unix:" + c.path));
    std::string listed;
    try {
      platform::query_audio_devices();
    } catch (const std::runtime_error& e) {
      listed = e.what();
    }
    // If nothing was thrown, `listed` is still empty and this fails too. The text must begin with
    // the prefix, while the message from opening may carry words before it.
    EXPECT_EQ(listed.rfind("pa_context_connect failed: ", 0), 0u) << c.what << ": " << listed;

    std::string opened;
    const double t0 = platform::monotonic_seconds();
    try {
      platform::open_audio_input({48000, 1, std::nullopt}, [](const float*, std::size_t, std::uint32_t, double, double) {});
    } catch (const std::runtime_error& e) {
      opened = e.what();
    }
    const double waited = platform::monotonic_seconds() - t0;
    EXPECT_NE(opened.find("pa_context_connect failed: "), std::string::npos) << c.what << ": " << opened;
    // Just the opening is timed. The limit matters for the silent server, where the connection
    // succeeds and no answer follows.
    EXPECT_LT(waited, 3.0) << c.what;
    EXPECT_EQ(capture_threads(), 0) << c.what;
    std::printf("%s: \"%s\" after %.3f s\n", c.what, opened.c_str(), waited);
  }
}

}  // namespace
