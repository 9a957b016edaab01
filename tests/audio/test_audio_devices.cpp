// The choice of the microphone and output devices over tables of device
// lists, the printed device list, and the microphone stream on the test
// session's sound server (its default source is a 440 Hz sine).

#include "audio/audio_devices.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_recording_thread.h"
#include "audio/microphone_path.h"
#include "platform/audio_input.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "support/private_sound_server.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// A row of a device table, with the input and output channel counts; 0 means that the device lacks
// that direction.
struct Dev {
  const char* name;
  int in;
  int out;
};

// Builds the list that the choosing functions take. A device's id is its position here, and the
// defaults refer to those positions. -1 stands for no default, and nothing checks the range, so a
// case can name a default outside the list on purpose.
platform::AudioDeviceList devices(std::initializer_list<Dev> list, int default_input = -1, int default_output = -1) {
  platform::AudioDeviceList l;
  for (const Dev& d : list) l.devices.push_back({d.name, d.in, d.out});
  l.default_input = default_input;
  l.default_output = default_output;
  return l;
}

struct ChoiceCase {
  const char* what;
  platform::AudioDeviceList list;
  // Empty when no device is to be chosen, which is a valid outcome and differs from index 0.
  std::optional<int> index;
  QStringList lines;
};

// The rules in the order the cases pin down: the default input if it can capture and is not
// virtual, then the first input named like a microphone, then the first that is not virtual, then
// the default even if virtual, then none. With no default and a mapper, Line In and Headset
// Microphone listed, 0 is skipped with a line, 1 is passed over without one and 2 is chosen. A
// virtual device is named once, even when the search goes over the list again.
TEST(MicrophoneDeviceChoice, Table) {
  const std::vector<ChoiceCase> cases = {
      {"the default input, when it is no virtual device, before any keyword",
       devices({{"Microsoft Sound Mapper - Input", 2, 0}, {"Line In", 2, 0}, {"Headset Microphone", 1, 0}}, 1),
       1,
       {"使用默认输入设备: Line In"}},
      {"no default: virtual skipped with a line, other inputs passed over silently, microphone taken",
       devices({{"Microsoft Sound Mapper - Input", 2, 0}, {"Line In", 2, 0}, {"Headset Microphone", 1, 0}}),
       2,
       {"跳过虚拟设备: Microsoft Sound Mapper - Input", "找到物理麦克风设备: Headset Microphone"}},
      {"a virtual default: the keyword rules",
       devices({{"Line In", 2, 0}, {"Stereo Mix (loopback)", 2, 0}, {"Headset Microphone", 1, 0}}, 1),
       2,
       {"跳过虚拟设备: Stereo Mix (loopback)", "找到物理麦克风设备: Headset Microphone"}},
      {"a default without input channels: the keyword rules",
       devices({{"Line In", 2, 0}, {"Speakers", 0, 2}}, 1),
       0,
       {"使用非虚拟输入设备: Line In"}},
      {"the blacklist wins over a microphone keyword, in both passes",
       devices({{"Microphone (Loopback)", 2, 0}, {"Line In", 2, 0}}),
       1,
       {"跳过虚拟设备: Microphone (Loopback)", "使用非虚拟输入设备: Line In"}},
      {"substring match, any case",
       devices({{"Line In", 2, 0}, {"Microsoft LifeChat", 1, 0}, {"Webcam C920", 2, 0}}),
       1,
       {"找到物理麦克风设备: Microsoft LifeChat"}},
      {"index order decides between microphones",
       devices({{"WEBCAM C920", 2, 0}, {"USB Audio Headset", 1, 0}}),
       0,
       {"找到物理麦克风设备: WEBCAM C920"}},
      {"output-only devices are not inputs",
       devices({{"Headset Earphone", 0, 2}, {"Line In", 2, 0}}),
       1,
       {"使用非虚拟输入设备: Line In"}},
      {"only virtual inputs: the default input, virtual or not",
       devices({{"主声音捕获驱动程序", 2, 0}, {"Stereo Mix (mixed capture)", 2, 0}, {"Speakers", 0, 2}}, 1),
       1,
       {"跳过虚拟设备: 主声音捕获驱动程序", "跳过虚拟设备: Stereo Mix (mixed capture)",
        "警告: 所有输入设备都是虚拟设备，使用默认输入设备", "默认设备ID=1: Stereo Mix (mixed capture)"}},
      {"no input and no default input: no microphone",
       devices({{"Speakers", 0, 2}}, -1, 0),
       std::nullopt,
       {"警告: 所有输入设备都是虚拟设备，使用默认输入设备", "没有默认输入设备，不录制麦克风"}},
      {"no devices at all", devices({}), std::nullopt,
       {"警告: 所有输入设备都是虚拟设备，使用默认输入设备", "没有默认输入设备，不录制麦克风"}},
      {"a default input outside the list counts as none",
       devices({{"loopback", 2, 0}}, 7),
       std::nullopt,
       {"跳过虚拟设备: loopback", "警告: 所有输入设备都是虚拟设备，使用默认输入设备", "没有默认输入设备，不录制麦克风"}},
      // Lists as the sound server gives them: sources by description, then sinks.
      {"a laptop with a webcam, the built-in input the default: the default, not the webcam by its name",
       devices({{"HD Pro Webcam C920 Analog Stereo", 2, 0},
                {"Built-in Audio Analog Stereo", 2, 0},
                {"Built-in Audio Analog Stereo", 0, 2}},
               1, 2),
       1,
       {"使用默认输入设备: Built-in Audio Analog Stereo"}},
      {"a laptop with a webcam, the webcam the default",
       devices({{"Built-in Audio Analog Stereo", 2, 0},
                {"HD Pro Webcam C920 Analog Stereo", 2, 0},
                {"Built-in Audio Analog Stereo", 0, 2}},
               1, 2),
       1,
       {"使用默认输入设备: HD Pro Webcam C920 Analog Stereo"}},
      {"the test session's list",
       devices({{"Sine source at 440 Hz", 1, 0}, {"Null Output", 0, 2}}, 0, 1),
       0,
       {"使用默认输入设备: Sine source at 440 Hz"}},
      {"a monitor is virtual",
       devices({{"Monitor of Built-in Audio Analog Stereo", 2, 0}, {"Line In", 2, 0}}),
       1,
       {"跳过虚拟设备: Monitor of Built-in Audio Analog Stereo", "使用非虚拟输入设备: Line In"}},
      {"a monitor named like a microphone is still a monitor",
       devices({{"Monitor of USB Audio Headset", 2, 0}}, 0),
       0,
       {"跳过虚拟设备: Monitor of USB Audio Headset", "警告: 所有输入设备都是虚拟设备，使用默认输入设备",
        "默认设备ID=0: Monitor of USB Audio Headset"}},
  };
  for (const ChoiceCase& c : cases) {
    const DeviceChoice choice = _find_microphone_device(c.list);
    EXPECT_EQ(choice.index, c.index) << c.what;
    // The lines are compared whole and in order, so a changed wording, an extra line or a repeated
    // one fails the case even if the index is right.
    EXPECT_EQ(choice.lines, c.lines) << c.what;
  }
}

// The sound-only worker's own rule is shorter: the default if it can capture, then the first input
// with "mic" in its name in any case, then none. It has no last resort, so a lone Line In gives no
// device here, where _find_microphone_device would take it.
TEST(SoundOnlyMicrophoneChoice, TheDefaultInputFirst) {
  const struct {
    const char* what;
    platform::AudioDeviceList list;
    std::optional<int> index;
  } cases[] = {
      {"the default over a name holding \"mic\"",
       devices({{"HD Pro Webcam Microphone", 2, 0}, {"Built-in Audio Analog Stereo", 2, 0}}, 1), 1},
      {"no default: the first that can capture named \"mic\"",
       devices({{"Speakers (mic-free)", 0, 2}, {"Line In", 2, 0}, {"Studio MIC 2", 2, 0}}), 2},
      {"a default that cannot capture counts as none",
       devices({{"Studio MIC", 2, 0}, {"Speakers", 0, 2}}, 1), 0},
      {"neither", devices({{"Line In", 2, 0}}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(AudioRecordingThread::_find_mic_device(c.list), c.index) << c.what;
}

// The default output wins unless it is a mapper; then comes the first speaker or headphone that is
// no mapper, then the first other output that is no mapper, then none. The skip line is printed
// for a mapper default only: with two mappers and default 1, just "Other mapper" is named. The
// line with the default's id comes in every case, as -1 when there is none.
TEST(SystemAudioDeviceChoice, Table) {
  const std::vector<ChoiceCase> cases = {
      {"the default output",
       devices({{"pulse", 32, 32}, {"default", 32, 32}}, 1, 1),
       1,
       {"默认输出设备ID (from int): 1", "使用默认输出设备进行loopback: default"}},
      {"a mapper default: a speaker, not the earlier other device",
       devices({{"Microsoft Sound Mapper - Output", 0, 2}, {"Digital Output", 0, 2}, {"Speakers (USB)", 0, 2}}, -1, 0),
       2,
       {"默认输出设备ID (from int): 0", "跳过虚拟设备: Microsoft Sound Mapper - Output",
        "找到扬声器设备，将使用WASAPI loopback: Speakers (USB)"}},
      {"a mapper default and no speaker: the first output that is no mapper",
       devices({{"主声音驱动程序 映射器", 0, 2}, {"Line In", 2, 0}, {"Digital Output", 0, 2}}, -1, 0),
       2,
       {"默认输出设备ID (from int): 0", "跳过虚拟设备: 主声音驱动程序 映射器",
        "找到物理输出设备，将使用WASAPI loopback: Digital Output"}},
      {"no default output",
       devices({{"Speaker mapper", 0, 2}, {"Headphones", 0, 2}}),
       1,
       {"默认输出设备ID (from int): -1", "找到扬声器设备，将使用WASAPI loopback: Headphones"}},
      {"only mappers: none",
       devices({{"Sound Mapper", 0, 2}, {"Other mapper", 0, 2}}, -1, 1),
       std::nullopt,
       {"默认输出设备ID (from int): 1", "跳过虚拟设备: Other mapper", "未找到物理输出设备，将使用默认配置"}},
  };
  for (const ChoiceCase& c : cases) {
    const DeviceChoice choice = _find_system_audio_device(c.list);
    EXPECT_EQ(choice.index, c.index) << c.what;
    // The device list comes first.
    const QStringList list = audio_device_list_lines(c.list);
    // Taking the head of the lines by the length of the expected list lets each case state only
    // the lines that follow it. The expected text comes from audio_device_list_lines(), whose own
    // wording is checked in the next test.
    EXPECT_EQ(choice.lines.mid(0, list.size()), list) << c.what;
    EXPECT_EQ(choice.lines.mid(list.size()), c.lines) << c.what;
  }
}

TEST(AudioDeviceList, Lines) {
  // The "%1" inside a device name has to come out unchanged. Filling the line with chained
  // QString::arg() calls would put the next value into the name instead.
  EXPECT_EQ(audio_device_list_lines(devices({{"pulse", 32, 32}, {"HDA %1 Analog", 2, 0}})),
            (QStringList{"=== 音频设备列表 ===", "设备 0: pulse (输入通道: 32, 输出通道: 32)",
                         "设备 1: HDA %1 Analog (输入通道: 2, 输出通道: 0)", "==================="}));
}

TEST(AudioStatus, Text) {
  EXPECT_EQ(platform::audio_status_text(platform::AUDIO_INPUT_OVERFLOW), "input overflow");
  // The flags are given in one order and expected in another: the text follows a fixed order, not
  // that of the expression.
  EXPECT_EQ(platform::audio_status_text(platform::AUDIO_INPUT_UNDERFLOW | platform::AUDIO_INPUT_OVERFLOW),
            "input underflow, input overflow");
  // A bit without a name is not dropped but added at the end in hexadecimal, after the names of
  // the known ones.
  EXPECT_EQ(platform::audio_status_text(0x100 | platform::AUDIO_PRIMING_OUTPUT), "priming output, flags 0x100");
}

// The device query as the worker makes it: printed lines and the result by
// source key, over a fake list.
class DeviceQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads list, queries and good_queries when it is called, so a test may change them
    // after SetUp() and before ask().
    mic.query_audio_devices = [this] {
      ++queries;
      // Lets the first good_queries calls through and fails the later ones: with 1, the first
      // query gives the list and the second throws. Tests that go on to another run reset queries
      // to 0, or the count would carry over.
      if (queries > good_queries) throw std::runtime_error("device list unavailable");
      return list;
    };
  }
  std::optional<int> ask(const QString& key, std::string* out) {
    // gtest allows one capture of stdout at a time, so each one is ended by GetCapturedStdout()
    // before the next ask() begins.
    CaptureStdout();
    const std::optional<int> id = mic._get_audio_device_id(key);
    *out = GetCapturedStdout();
    return id;
  }
  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Goes on one character after each match, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  MicrophonePath mic;
  platform::AudioDeviceList list = devices({{"Sine source at 440 Hz", 1, 0}, {"Null Output", 0, 2}}, 0, 1);
  int queries = 0;
  int good_queries = 100;
};

// The printed form of the fixture's default list. It has to be changed together with that list,
// since the tests below compare whole outputs against it.
const std::string kListOut =
    "=== 音频设备列表 ===\n"
    "设备 0: Sine source at 440 Hz (输入通道: 1, 输出通道: 0)\n"
    "设备 1: Null Output (输入通道: 0, 输出通道: 2)\n"
    "===================\n";

TEST_F(DeviceQueryTest, MicAndBothChooseTheInputOnAFreshList) {
  for (const QString& key : QStringList{"mic", "both"}) {
    queries = 0;
    std::string out;
    EXPECT_EQ(ask(key, &out), 0) << key.toStdString();
    EXPECT_EQ(out, kListOut + "使用默认输入设备: Sine source at 440 Hz\n");
    // One query for the list that is printed and a second for the choice, so the choice is made on
    // a list fetched anew. The failure test below depends on this split to break either step by
    // itself.
    EXPECT_EQ(queries, 2);
  }
}

TEST_F(DeviceQueryTest, SystemPrintsTheListTwice) {
  std::string out;
  EXPECT_EQ(ask("system", &out), 1);
  // The key's lookup prints the list once, and the lines from _find_system_audio_device begin with
  // the same list, hence the two copies before the choice.
  EXPECT_EQ(out, kListOut + kListOut + "默认输出设备ID (from int): 1\n使用默认输出设备进行loopback: Null Output\n");
}

TEST_F(DeviceQueryTest, OtherKeysPrintTheListAndGiveNone) {
  for (const QString& key : QStringList{"none", "loopback", ""}) {
    std::string out;
    // The printed list is the same as for the known keys; only the choice is left out, and an
    // unknown or empty key is no error.
    EXPECT_EQ(ask(key, &out), std::nullopt);
    EXPECT_EQ(out, kListOut);
  }
}

TEST_F(DeviceQueryTest, FailuresAreCaughtAndGiveNone) {
  std::string out;
  // With 0 good queries the very first one fails, so not even the list is printed and the message
  // is the one about fetching devices.
  good_queries = 0;
  EXPECT_EQ(ask("mic", &out), std::nullopt);
  EXPECT_EQ(out, "获取音频设备失败: device list unavailable\n");

  queries = 0;
  // Now the list is printed and the second query fails, inside the choice. The message therefore
  // names the search for the microphone, and for "system" below the search for the system sound.
  good_queries = 1;
  EXPECT_EQ(ask("mic", &out), std::nullopt);
  EXPECT_EQ(out, kListOut + "查找麦克风设备失败: device list unavailable\n");

  queries = 0;
  EXPECT_EQ(ask("system", &out), std::nullopt);
  EXPECT_EQ(out, kListOut + "查找系统声音设备失败: device list unavailable\n");
}

TEST_F(DeviceQueryTest, NoDefaultInputGivesNoMicrophone) {
  list = devices({{"Speakers", 0, 2}}, -1, 0);
  std::string out;
  EXPECT_EQ(ask("mic", &out), std::nullopt);
  // Exactly once: the choice and its caller must not both report the missing microphone.
  EXPECT_EQ(count(out, "没有默认输入设备，不录制麦克风"), 1u) << out;
}

// ---- The real audio library on the test session's sound server.

bool sound_server_reachable() { return platform::run_captured("pactl", {"info"}, 10).ok(); }

TEST(SoundServerInput, ListsTheServerSourcesAndChoosesTheMicrophone) {
  if (!sound_server_reachable()) GTEST_SKIP() << "no PulseAudio server reachable";
  const platform::AudioDeviceList list = platform::query_audio_devices();
  // -1 would mean that the server has no default input, so the range is checked against the list
  // before anything is chosen from it.
  ASSERT_GE(list.default_input, 0);
  ASSERT_LT(list.default_input, static_cast<int>(list.devices.size()));
  MicrophonePath mic;
  std::string out;
  CaptureStdout();
  const std::optional<int> id = mic._get_audio_device_id("mic");
  out = GetCapturedStdout();
  ASSERT_TRUE(id.has_value()) << out;
  // The session's sine source; its sink's monitor is not listed.
  EXPECT_EQ(list.devices[static_cast<std::size_t>(*id)].name, "Sine source at 440 Hz") << out;
  EXPECT_EQ(out.find("Monitor"), std::string::npos) << out;
  EXPECT_GT(list.devices[static_cast<std::size_t>(*id)].max_input_channels, 0);
}

// Two sources that look like real devices, the first named like a microphone,
// the second made the default as the desktop's sound settings do: the
// microphone is the default, and a stream on it records that source.
TEST(SoundServerInput, TheDefaultSourceIsTheMicrophoneOverAKeyword) {
  if (!sound_server_reachable()) GTEST_SKIP() << "no PulseAudio server reachable";
  // Neither MicrophonePath nor query_audio_devices() is handed this server, so the test relies on
  // it being the one they reach for as long as this object lives.
  const PrivateSoundServer server({
      "module-sine-source source_name=webcam frequency=440 "
      "source_properties='device.description=\"HD Pro Webcam C920 Analog Stereo\"'",
      "module-sine-source source_name=builtin frequency=1000 "
      "source_properties='device.description=\"Built-in Audio Analog Stereo\"'",
  });
  ASSERT_TRUE(server.up()) << server.error();
  // The default is the source whose name holds no microphone keyword. Were the keyword rules tried
  // first, the webcam would be chosen and the checks below would fail.
  ASSERT_TRUE(server.pactl({"set-default-source", "builtin"}).ok());

  MicrophonePath mic;
  CaptureStdout();
  const std::optional<int> id = mic._get_audio_device_id("mic");
  const std::string out = GetCapturedStdout();
  ASSERT_TRUE(id.has_value()) << out;
  // The id came from an earlier query, so it fits this list only because no device is added or
  // removed in between.
  const platform::AudioDeviceList list = platform::query_audio_devices();
  ASSERT_LT(*id, static_cast<int>(list.devices.size()));
  EXPECT_EQ(list.devices[static_cast<std::size_t>(*id)].name, "Built-in Audio Analog Stereo") << out;
  EXPECT_GT(list.devices[static_cast<std::size_t>(*id)].max_input_channels, 0) << out;
  EXPECT_NE(out.find("使用默认输入设备: Built-in Audio Analog Stereo"), std::string::npos) << out;

  // The stream on that index is the 1000 Hz source: zero crossings in the
  // first block of some length.
  std::atomic<int> crossings{-1};
  std::unique_ptr<platform::AudioInputStream> stream = platform::open_audio_input(
      {44100, 1, id}, [&](const float* samples, std::size_t frames, std::uint32_t, double, double) {
        // Measures once, on the first block of at least 4410 frames, and ignores the rest. The
        // stream has one channel, so frames and samples are the same count. A negative value means
        // that nothing has been measured yet.
        if (crossings.load() >= 0 || frames < 4410) return;
        int n = 0;
        // Counts the sign changes between neighbours, starting at 1 since each sample is compared
        // with the one before. 4410 samples are 0.1 s, which is 100 periods of 1000 Hz with two
        // crossings each.
        for (std::size_t i = 1; i < 4410; ++i) n += (samples[i - 1] < 0.0f) != (samples[i] < 0.0f);
        crossings.store(n);
      });
  stream->start();
  // If no block is long enough in 20 s the loop ends with the value still -1, far outside the
  // tolerance, so the test fails instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (crossings.load() < 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stream->close();
  // 0.1 s of 1000 Hz crosses zero about 200 times, of 440 Hz about 88.
  EXPECT_NEAR(crossings.load(), 200, 10);
}

TEST(SoundServerInput, AnInvalidDeviceIsRefusedOnOpen) {
  if (!sound_server_reachable()) GTEST_SKIP() << "no PulseAudio server reachable";
  try {
    platform::open_audio_input({44100, 2, 9999}, [](const float*, std::size_t, std::uint32_t, double, double) {});
    // Reached only if the open did not throw. The message caught below must also name the device
    // number, so that a refusal can be traced to the device asked for.
    FAIL() << "opened device 9999";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("9999"), std::string::npos) << e.what();
  }
}

// What the callback notes about a block, for checks after the stream has stopped. Both times are
// in seconds; arrival is compared with platform::monotonic_seconds(). The peak is the largest
// absolute sample over both channels.
struct Block {
  std::size_t frames;
  double arrival;
  double capture;
  float peak;
};

// Streams from `device` (none: the default input) at 44100 Hz, 2 channels,
// for about 2 s, every block also going through the microphone path.
void record_two_seconds(std::optional<int> device) {
  QTemporaryDir dir;
  // A failing ASSERT leaves only this helper, not the test that called it, which is why each test
  // makes the call its last step.
  ASSERT_TRUE(dir.isValid());
  MicrophonePath mic;
  mic.reset(dir.path() + "/out.mp4", 2, 44100, MicrophoneGain::for_aac(128));
  std::atomic<bool> on{true};
  std::atomic<bool> off{false};
  // NaN stands for no stop time: it is neither before nor after any moment, as every ordered
  // comparison with it is false.
  const std::atomic<double> no_stop{std::nan("")};
  // None of these values changes during the run, so each block should pass the gates. The frame
  // counts compared at the end depend on that.
  const MicGates gates{on, on, off, no_stop};
  std::size_t fed_frames = 0;
  const MicrophonePath::LiveFeed feed = [&fed_frames](const std::int16_t*, std::size_t frames, double) {
    fed_frames += frames;
  };
  // Written on the audio thread, read after stop().
  std::vector<Block> blocks;
  // Room set aside up front keeps push_back() from allocating on the audio thread. Blocks beyond
  // the 4096th are not noted, and the sum of frames below would then fall short of what the
  // microphone path counted.
  blocks.reserve(4096);
  std::atomic<int> calls{0};

  std::unique_ptr<platform::AudioInputStream> stream = platform::open_audio_input(
      {44100, 2, device},
      [&](const float* samples, std::size_t frames, std::uint32_t status, double arrival, double capture) {
        float peak = 0.0f;
        for (std::size_t i = 0; i < frames * 2; ++i) peak = std::max(peak, std::fabs(samples[i]));
        if (blocks.size() < blocks.capacity()) blocks.push_back({frames, arrival, capture, peak});
        mic.audio_callback(samples, frames, status, arrival, gates, 0.8, feed, capture);
        calls.fetch_add(1);
      });
  // Taken before start(), as t1 is taken after stop(), so that the two enclose every arrival time.
  const double t0 = platform::monotonic_seconds();
  stream->start();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  stream->stop();
  const double t1 = platform::monotonic_seconds();
  const int calls_at_stop = calls.load();
  // Leaves time for a late callback to show itself. The plain vector and counters are read without
  // a lock afterwards, which is sound only if stop() lets no further block through.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(calls.load(), calls_at_stop) << "a block after stop()";
  stream->close();
  // The callback holds references to mic, blocks and feed, so the stream is gone before the
  // capture is ended and the results are read.
  stream.reset();
  // Has to come before the counts and the raw file are read. The gain gives sound out a delay
  // after taking it in, yet the checks below expect as many frames out as came in.
  mic.end_of_capture(44100);

  // Also guards the front() and back() calls further down, which need a block to exist.
  ASSERT_GE(blocks.size(), 10u);
  std::size_t frames = 0;
  float peak = 0.0f;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_GT(blocks[i].frames, 0u);
    EXPECT_GE(blocks[i].arrival, t0);
    EXPECT_LE(blocks[i].arrival, t1);
    if (i > 0) {
      // Equal times are allowed between neighbours, since blocks may come in one burst; over the
      // whole run the time must still advance.
      EXPECT_GE(blocks[i].arrival, blocks[i - 1].arrival) << i;
    }
    frames += blocks[i].frames;
    peak = std::max(peak, blocks[i].peak);
  }
  EXPECT_GT(blocks.back().arrival, blocks.front().arrival);
  // The test session's sine source hands its samples over in bursts of up to
  // 2 s, so 2 s of streaming bring between one burst and two: loose bounds.
  EXPECT_GT(frames, 44100u / 2);
  // Together the bounds accept 22051 to 220499 frames, where exactly 2 s would be 88200.
  EXPECT_LT(frames, 44100u * 5);
  // The sine's half-scale level.
  EXPECT_GT(peak, 0.1f);
  EXPECT_LE(peak, 1.0f);

  // Every block went through the microphone path into the raw file and the feed.
  EXPECT_EQ(mic._mic_frame_count, static_cast<std::int64_t>(frames));
  EXPECT_EQ(fed_frames, frames);
  QFile raw(mic.raw_path());
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  const QByteArray bytes = raw.readAll().mid(kMicRawHeaderBytes);  // after the header room
  // Each frame is 2 channels of 2 bytes: 88200 frames make 352800 bytes.
  EXPECT_EQ(bytes.size(), static_cast<qsizetype>(frames * 4));
  // Half scale × 9.6 is far too loud: the limiter holds it at the limit the
  // AAC encoder needs.
  int loud = 0, past_limit = 0;
  for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
    std::int16_t s;
    std::memcpy(&s, bytes.constData() + i, 2);
    // The sample is widened to int before abs(), so -32768 becomes 32768 instead of overflowing.
    if (std::abs(s) >= MicrophoneGain::for_aac(128).limit - 100) ++loud;
    if (std::abs(s) > MicrophoneGain::for_aac(128).limit) ++past_limit;
  }
  // Shows that the limiter was really at work; without samples near the limit, finding none past
  // it would prove nothing.
  EXPECT_GT(loud, 0);
  EXPECT_EQ(past_limit, 0);
  ASSERT_FALSE(mic._mic_marks.empty());
  // Placed by when the sine was captured (what comes out of the gain was
  // taken its delay before), not by when it arrived.
  const double delay = MicrophoneGain(2, 44100, MicrophoneGain::for_aac(128)).delay_seconds();
  // The first frame out of the gain was captured one delay before the block that pushed it out, so
  // the first mark lies earlier than that block's capture time by the same amount.
  const double taken = blocks.front().capture - delay;
  EXPECT_DOUBLE_EQ(mic._mic_marks.front().t, taken);
  EXPECT_DOUBLE_EQ(mic._mic_first_frame_time.value_or(0.0), taken);
}

TEST(SoundServerInput, TheChosenDeviceDeliversTheSineWithRisingArrivalTimes) {
  if (!sound_server_reachable()) GTEST_SKIP() << "no PulseAudio server reachable";
  MicrophonePath mic;
  CaptureStdout();
  const std::optional<int> id = mic._get_audio_device_id("mic");
  // Called only to end the capture; the printed lines are checked in other tests.
  GetCapturedStdout();
  ASSERT_TRUE(id.has_value());
  record_two_seconds(id);
}

TEST(SoundServerInput, TheDefaultInputDeliversTheSine) {
  if (!sound_server_reachable()) GTEST_SKIP() << "no PulseAudio server reachable";
  // Passing no device leaves the choice to the audio library, while the test above passes the
  // index that the microphone rules gave.
  record_two_seconds(std::nullopt);
}

}  // namespace
