// Sound-only recordings on the test session's sound server: each sound
// choice gives its WAV file at the right format and length with nothing left
// beside it, and clicks played into the sinks land in the mix where they were
// heard. The sound-only worker's failures leave no file and say why.

#include "audio/audio_recording_thread.h"
#include "audio/wav_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/diagnostics.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/tone_player_pulse.h"
#include "recording/recording_test_support.h"
#include "support/failing_writes.h"
#include "support/printed_log.h"
#include "support/private_sound_server.h"
#include "support/small_disk.h"
#include "support/test_support.h"

namespace {

bool pulse_running() { return platform::run_captured("pactl", {"info"}, 10).ok(); }

int sink_rate() {
  const platform::RunResult r = platform::run_captured("pactl", {"list", "short", "sinks"}, 10);
  // "<index>\tspeakers\tmodule-null-sink.c\ts16le 2ch 44100Hz\tIDLE"
  const QString out = QString::fromStdString(r.out);
  for (const QString& line : out.split('\n')) {
    if (!line.contains("speakers")) continue;
    for (const QString& word : line.split(QRegularExpression("\\s+"))) {
      if (word.endsWith("Hz")) return word.chopped(2).toInt();
    }
  }
  return 0;
}

class SoundOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pulse_running()) GTEST_SKIP() << "needs the test sound server";
    dir = QDir(tmp.path()).filePath("课 程 x.wav");  // a folder named like a file
    ASSERT_TRUE(QDir().mkpath(dir));
  }
  QString output() const { return QDir(dir).filePath("录音_20260101_120000.wav"); }
  QTemporaryDir tmp;
  QString dir;
};

struct Mode {
  const char* source;
  int rate;  // 0: the sink's
  int channels;
};

// Each sound choice, its WAV file RIFF as a short recording's is, and RF64
// from the first byte on, as ffmpeg writes one of more than 4 GiB.
TEST_F(SoundOnly, EachSoundChoiceGivesItsWavFileAsLongAsTheRecording) {
  struct Case {
    Mode m;
    LiveAudioEncoder::Rf64 rf64;
  };
  std::vector<Case> cases;
  for (const auto rf64 : {LiveAudioEncoder::Rf64::PastRiffLimit, LiveAudioEncoder::Rf64::Always})
    for (const Mode& m : {Mode{"mic", 44100, 2}, Mode{"system", 0, 2}, Mode{"both", 44100, 2}}) cases.push_back({m, rf64});
  for (const auto& [m, rf64] : cases) {
    const bool is_rf64 = rf64 == LiveAudioEncoder::Rf64::Always;
    SCOPED_TRACE(std::string(m.source) + (is_rf64 ? ", RF64" : ", RIFF"));
    AudioRecordingThread t(m.source, 80, 80, output());
    t.rf64 = rf64;
    std::atomic<int> finished{0};
    QStringList errors;
    QObject::connect(&t, &AudioRecordingThread::finished, &t, [&] { ++finished; }, Qt::DirectConnection);
    QObject::connect(&t, &AudioRecordingThread::error_occurred, &t, [&](const QString& e) { errors << e; },
                     Qt::DirectConnection);
    t.start();
    ASSERT_TRUE(testsupport::wait_until([&] { return t.started_timeline() != nullptr; }, 10000));
    testsupport::wait_seconds(3.0);
    t.stop();
    const double stopped = platform::monotonic_seconds();
    ASSERT_TRUE(t.wait(60000));
    const double recorded = stopped - *t.started_timeline()->origin();
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    EXPECT_TRUE(t.result_start_failure.isEmpty()) << t.result_start_failure.toStdString();
    EXPECT_EQ(finished.load(), 1);
    EXPECT_TRUE(t.result_notes.isEmpty()) << t.result_notes.join("\n").toStdString();
    EXPECT_TRUE(t.result_failure.isEmpty()) << t.result_failure.toStdString();
    ASSERT_TRUE(QFile::exists(output())) << "the recording is kept at its name";
    {
      QFile f(output());
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.read(4), is_rf64 ? "RF64" : "RIFF");
    }
    EXPECT_NEAR(wav_duration(output()), recorded, 0.05);
    const auto facts = probe_media(output());
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->audio_codec, "pcm_s16le");
    EXPECT_EQ(facts->audio_sample_rate, m.rate ? m.rate : sink_rate());
    EXPECT_EQ(facts->audio_channels, m.channels);
    EXPECT_NEAR(facts->audio_duration, recorded, 0.05);
    if (m.source != std::string("system")) {
      // The test microphone sounds all along, and hands its sound over in
      // bursts: what it heard up to the stop is in the file, not silence.
      const std::optional<double> last = last_sound_seconds(output());
      ASSERT_TRUE(last);
      EXPECT_GT(*last, facts->audio_duration - 0.05);
    }
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"录音_20260101_120000.wav"})
        << "no part files left";
    std::printf("%s%s: %.3f s for %.3f s recorded\n", m.source, is_rf64 ? " (RF64)" : "", facts->audio_duration,
                recorded);
    QFile::remove(output());
  }
}

// A microphone that hears what is played into a sink of its own: a null
// sink's monitor remapped into a source named like a microphone.
struct BenchMicrophone {
  std::string sink_module, source_module;
  bool ok = false;
  BenchMicrophone() {
    const platform::RunResult a =
        platform::run_captured("pactl", {"load-module", "module-null-sink", "sink_name=testmicsink"}, 10);
    if (!a.ok()) return;
    sink_module = QString::fromStdString(a.out).trimmed().toStdString();
    const platform::RunResult b = platform::run_captured(
        "pactl",
        {"load-module", "module-remap-source", "source_name=testclickmic", "master=testmicsink.monitor",
         "source_properties=device.description=Click-Microphone"},
        10);
    if (!b.ok()) return;
    source_module = QString::fromStdString(b.out).trimmed().toStdString();
    ok = true;
  }
  ~BenchMicrophone() {
    if (!source_module.empty()) platform::run_captured("pactl", {"unload-module", source_module}, 10);
    if (!sink_module.empty()) platform::run_captured("pactl", {"unload-module", sink_module}, 10);
  }
};

std::vector<std::int16_t> click(int rate, double hz) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(rate / 50));  // 20 ms
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<std::int16_t>(20000.0 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  }
  return pcm;
}

TEST_F(SoundOnly, ClicksOfBothSourcesLandInTheMixWhereTheyWereHeard) {
  BenchMicrophone mic;
  ASSERT_TRUE(mic.ok);
  std::string error;
  auto system_clicks = platform::TonePlayer::open("", 48000, &error);
  ASSERT_TRUE(system_clicks) << error;
  auto mic_clicks = platform::TonePlayer::open("testmicsink", 48000, &error);
  ASSERT_TRUE(mic_clicks) << error;
  ASSERT_TRUE(system_clicks->wait_playing(5.0));
  ASSERT_TRUE(mic_clicks->wait_playing(5.0));

  AudioRecordingThread t("both", 10, 80, output());
  // The click microphone as the user's default input; the session's own
  // default stays as it is for the tests running beside this one.
  t.query_audio_devices = [] {
    platform::AudioDeviceList list = platform::query_audio_devices();
    for (std::size_t i = 0; i < list.devices.size(); ++i) {
      if (list.devices[i].name == "Click-Microphone") list.default_input = static_cast<int>(i);
    }
    return list;
  };
  t.start();
  ASSERT_TRUE(testsupport::wait_until([&] { return t.started_timeline() != nullptr; }, 10000));
  const double origin = *t.started_timeline()->origin();
  const double base = platform::monotonic_seconds() + 0.5;
  // System at +0, +1.0, +2.0 s; microphone in between.
  for (int k = 0; k < 3; ++k) {
    system_clicks->schedule(base + k, click(48000, 1000.0));
    mic_clicks->schedule(base + k + 0.5, click(48000, 1000.0));
  }
  testsupport::wait_seconds(base + 3.0 - platform::monotonic_seconds());
  t.stop();
  ASSERT_TRUE(t.wait(60000));

  std::vector<double> heard;
  for (std::size_t k = 0; k < 3; ++k) {
    heard.push_back(system_clicks->played()[k] - origin);
    heard.push_back(mic_clicks->played()[k] - origin);
  }
  const std::vector<double> found = sound_onsets(output(), 3000, 0.25);
  ASSERT_EQ(found.size(), heard.size());
  for (std::size_t i = 0; i < heard.size(); ++i) {
    std::printf("%s click: heard at %.4f s, in the file at %.4f s (%+.1f ms)\n", i % 2 ? "microphone" : "system",
                heard[i], found[i], (found[i] - heard[i]) * 1000.0);
    EXPECT_NEAR(found[i], heard[i], 0.010) << i;
  }
}

TEST(SoundOnlyFailures, AMicrophoneThatCannotStartLeavesNoFileAndSaysWhy) {
  QTemporaryDir tmp;
  const QString out = QDir(tmp.path()).filePath("录音_20260101_120000.wav");
  AudioRecordingThread t("mic", 80, 80, out);
  t.query_audio_devices = [] {
    platform::AudioDeviceList list;
    list.devices.push_back({"Speakers (mic-free)", 0, 2});  // named like a microphone, cannot capture
    list.devices.push_back({"USB Microphone", 2, 0});
    list.default_input = 1;
    return list;
  };
  std::optional<int> opened;
  t.open_audio_input = [&opened](const platform::AudioInputParams& p,
                                 platform::AudioInputTimedCallback) -> std::unique_ptr<platform::AudioInputStream> {
    opened = p.device;
    throw std::runtime_error("device busy");
  };
  QStringList errors;
  std::atomic<int> finished{0};
  QObject::connect(&t, &AudioRecordingThread::finished, &t, [&] { ++finished; }, Qt::DirectConnection);
  QObject::connect(&t, &AudioRecordingThread::error_occurred, &t, [&](const QString& e) { errors << e; },
                   Qt::DirectConnection);
  PrintedLog log;
  t.start();
  ASSERT_TRUE(t.wait(30000));
  EXPECT_EQ(opened, std::optional<int>(1)) << "the device that can capture";
  // Said once, in the result, in the user's words; the device's own in the log.
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
  EXPECT_EQ(t.result_start_failure, "麦克风无法打开。\n请检查系统的声音设置，或换一个麦克风再试。");
  EXPECT_NE(log.take().find("录音错误: device busy"), std::string::npos);
  EXPECT_EQ(finished.load(), 1);
  EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "no file, no part file";
}

// Both sounds asked for on a sound server without an output: the microphone
// is recorded alone, and the result says why the system sound is missing.
TEST(SoundOnlyFailures, BothWithoutAnOutputRecordTheMicrophoneAndSayWhy) {
  PrivateSoundServer server({"module-sine-source source_name=testmic"});
  ASSERT_TRUE(server.up()) << server.error();
  ASSERT_TRUE(server.pactl({"set-default-source", "testmic"}).ok());
  QTemporaryDir tmp;
  const QString out = QDir(tmp.path()).filePath("录音_20260101_120000.wav");
  AudioRecordingThread t("both", 80, 80, out);
  t.start();
  ASSERT_TRUE(testsupport::wait_until([&] { return t.started_timeline() != nullptr; }, 10000));
  testsupport::wait_seconds(1.0);
  t.stop();
  ASSERT_TRUE(t.wait(30000));
  EXPECT_TRUE(t.result_start_failure.isEmpty()) << t.result_start_failure.toStdString();
  EXPECT_EQ(t.result_notes, QStringList{"录音没有系统声音：没有播放声音的输出设备，无法录制系统声音。"});
  const auto facts = probe_media(out);
  ASSERT_TRUE(facts);
  EXPECT_NEAR(facts->audio_duration, 1.0, 0.3);
}

// A microphone at the platform seam that delivers 10 ms blocks of a 440 Hz
// tone in real time, stamped with their capture times, for `deliver_s`
// seconds and nothing after; with `reports` it then says that it failed, as a
// stream does whose source went away, else it only falls silent.
class FailingMicrophone : public platform::AudioInputStream {
 public:
  FailingMicrophone(platform::AudioInputParams p, platform::AudioInputTimedCallback cb, double deliver_s, bool reports)
      : params_(p), callback_(std::move(cb)), deliver_s_(deliver_s), reports_(reports) {}
  ~FailingMicrophone() override { stop(); }
  void start() override {
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }
  void stop() override {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  void close() override { stop(); }
  bool failed() const override { return reports_ && gone_.load(); }

 private:
  void run() {
    const std::size_t frames = static_cast<std::size_t>(params_.samplerate / 100);
    std::vector<float> block(frames * static_cast<std::size_t>(params_.channels));
    const double start = platform::monotonic_seconds();
    std::int64_t pos = 0;
    while (running_) {
      const double capture = start + static_cast<double>(pos) / params_.samplerate;
      if (capture >= start + deliver_s_) {
        gone_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const double wait = capture + 0.01 - platform::monotonic_seconds();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
      for (std::size_t f = 0; f < frames; ++f) {
        const auto v = static_cast<float>(
            0.05 * std::sin(2 * M_PI * 440.0 * static_cast<double>(pos + static_cast<std::int64_t>(f)) /
                            params_.samplerate));
        for (int c = 0; c < params_.channels; ++c) block[f * static_cast<std::size_t>(params_.channels) + c] = v;
      }
      callback_(block.data(), frames, 0, platform::monotonic_seconds(), capture);
      pos += static_cast<std::int64_t>(frames);
    }
  }
  platform::AudioInputParams params_;
  platform::AudioInputTimedCallback callback_;
  double deliver_s_;
  bool reports_;
  std::atomic<bool> running_{false};
  std::atomic<bool> gone_{false};
  std::thread thread_;
};

// The RMS level of the tone in `seconds` of a 16-bit WAV file from `from`.
double level_at(const QString& wav, double from, double seconds) {
  const platform::RunResult r = platform::run_captured(
      "ffmpeg", {"-v", "error", "-ss", std::to_string(from), "-t", std::to_string(seconds), "-i", wav.toStdString(),
                 "-ac", "1", "-f", "s16le", "-"},
      60);
  if (!r.ok() || r.out.size() < 2) return -1.0;
  double sum = 0.0;
  const std::size_t n = r.out.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    std::int16_t s;
    std::memcpy(&s, r.out.data() + 2 * i, 2);
    sum += static_cast<double>(s) * s;
  }
  return std::sqrt(sum / static_cast<double>(n));
}

// A microphone that fails during the recording is told: alone, the recording
// ends where it was last heard and keeps what it heard; beside the system
// sound, the recording goes on and the result says from when the microphone
// was silent; the stop then does not wait for it.
TEST_F(SoundOnly, AMicrophoneThatFailsIsToldAndWhatItHeardIsKept) {
  struct Case {
    const char* source;
    bool reports;  // the stream says it failed, or only falls silent
  };
  for (const Case c : {Case{"mic", true}, Case{"mic", false}, Case{"both", true}}) {
    SCOPED_TRACE(std::string(c.source) + (c.reports ? ", the stream says it failed" : ", the stream falls silent"));
    QFile::remove(output());
    AudioRecordingThread t(c.source, 80, 80, output());
    t.query_audio_devices = [] {
      platform::AudioDeviceList list;
      list.devices.push_back({"USB Microphone", 2, 0});
      list.default_input = 0;
      return list;
    };
    const bool reports = c.reports;
    t.open_audio_input = [reports](const platform::AudioInputParams& p, platform::AudioInputTimedCallback cb) {
      return std::make_unique<FailingMicrophone>(p, std::move(cb), 2.0, reports);
    };
    std::atomic<int> finished{0};
    QObject::connect(&t, &AudioRecordingThread::finished, &t, [&] { ++finished; }, Qt::DirectConnection);
    testing::internal::CaptureStdout();
    t.start();
    if (QString(c.source) == "mic") {
      // Ends by itself: nobody stops it.
      ASSERT_TRUE(t.wait(60000));
    } else {
      ASSERT_TRUE(testsupport::wait_until([&] { return t.mic_failed.load(); }, 30000));
      // The recording goes on.
      ASSERT_TRUE(testsupport::wait_until(
          [&] {
            const std::shared_ptr<const RecordingTimeline> timeline = t.started_timeline();
            return timeline && timeline->media_time(platform::monotonic_seconds()).value_or(0.0) > 4.0;
          },
          30000));
      t.stop();
      ASSERT_TRUE(t.wait(60000));
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(log.find("录音结尾: 有声源未送完停止前的声音"), std::string::npos) << log;
    const QRegularExpression told("^麦克风的声音从 (\\d+\\.\\d) 秒 起中断，(录音已停止|之后是静音)。$");
    const QString text = QString(c.source) == "mic" ? t.result_failure : t.result_notes.value(0);
    const QRegularExpressionMatch m = told.match(text);
    ASSERT_TRUE(m.hasMatch()) << text.toStdString() << "\n" << log;
    EXPECT_EQ(m.captured(2), QString(c.source) == "mic" ? "录音已停止" : "之后是静音");
    // The microphone started before the recording: it was heard up to
    // somewhat less than its 2 s.
    const double from = m.captured(1).toDouble();
    EXPECT_GT(from, 1.0);
    EXPECT_LE(from, 2.0);
    const auto facts = probe_media(output());
    ASSERT_TRUE(facts) << log;
    if (QString(c.source) == "mic" && c.reports) {
      EXPECT_TRUE(t.result_notes.isEmpty());
      EXPECT_NEAR(facts->audio_duration, from, 0.1) << "ends where the microphone was last heard";
    } else if (QString(c.source) == "mic") {
      // Found silent kSilentFor seconds after it was last heard, by then the
      // silence filled kFillLag behind the clock is in the file.
      EXPECT_TRUE(t.result_notes.isEmpty());
      EXPECT_GE(facts->audio_duration, from - 0.05);
      EXPECT_LE(facts->audio_duration,
                from + AudioRecordingThread::kSilentFor - LiveAudioEncoder::kFillLag + 0.1);
    } else {
      EXPECT_TRUE(t.result_failure.isEmpty());
      EXPECT_GT(facts->audio_duration, from + 1.0);
    }
    EXPECT_GT(level_at(output(), 0.2, from - 0.4), 500.0) << "the tone heard is kept";
  }
}

TEST_F(SoundOnly, AFailedEncoderKeepsBothSourcesBesideTheOutput) {
  // An encoder that reads a little and dies.
  const QString fake = QDir(tmp.path()).filePath("ffmpeg");
  testsupport::write_program(fake, "#!/bin/sh\nsleep 0.5\nexit 1\n");
  // A stream plays into the sink all along, so its monitor runs steadily.
  platform::ChildProcess player;
  ASSERT_TRUE(player.start("pacat", {"--playback", "--rate=44100", "--channels=2", "--format=s16le", "/dev/zero"}));
  testsupport::wait_seconds(1.0);
  AudioRecordingThread t("both", 80, 80, output());
  t.ffmpeg_path = fake;
  QStringList errors;
  QObject::connect(&t, &AudioRecordingThread::error_occurred, &t, [&](const QString& e) { errors << e; },
                   Qt::DirectConnection);
  t.start();
  ASSERT_TRUE(testsupport::wait_until([&] { return t.started_timeline() != nullptr; }, 10000));
  testsupport::wait_seconds(3.0);
  t.stop();
  const double stopped = platform::monotonic_seconds();
  ASSERT_TRUE(t.wait(60000));
  const double recorded = stopped - *t.started_timeline()->origin();
  player.kill();
  const QString mic = QDir(dir).filePath("录音_20260101_120000_mic.wav");
  const QString sys = QDir(dir).filePath("录音_20260101_120000_sys.wav");
  // Said in the result of the recording, which began.
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
  EXPECT_TRUE(t.result_start_failure.isEmpty());
  EXPECT_TRUE(t.result_notes.contains("音频编码失败，录音保留在 " + mic + "、" + sys)) << t.result_notes.join("\n").toStdString();
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            (QStringList{"录音_20260101_120000_mic.wav", "录音_20260101_120000_sys.wav"}))
      << "both sources kept, no output and no part file";
  for (const QString& path : {mic, sys}) {
    SCOPED_TRACE(path.toStdString());
    const auto facts = probe_media(path);
    ASSERT_TRUE(facts);
    EXPECT_NEAR(facts->audio_duration, recorded, 0.1);
  }
}

// An encoder that has died, and then the disk fills: the recording stops by
// itself and says so; the microphone's own copy becomes its WAV file where it
// lies, which needs no room, and the result names it. The system sound's copy
// would need room that is not there: the result says that the recording
// lacks it, and nothing of it or of the encoder is left in the folder.
TEST(SoundOnlyFailures, AFailedEncoderOnADiskThatFillsKeepsTheMicrophoneWhereItLies) {
  if (!pulse_running()) GTEST_SKIP() << "needs the test sound server";
  SmallDisk disk(64 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk here: " << disk.why_not().toStdString();
  std::printf("small disk: tmpfs at %s\n", qPrintable(disk.path()));
  QTemporaryDir tmp;
  const QString fake = QDir(tmp.path()).filePath("ffmpeg");
  testsupport::write_program(fake, "#!/bin/sh\nsleep 0.5\nexit 1\n");
  platform::ChildProcess player;
  ASSERT_TRUE(player.start("pacat", {"--playback", "--rate=44100", "--channels=2", "--format=s16le", "/dev/zero"}));
  const QString output = disk.file("录音_20260101_120000.wav");
  AudioRecordingThread t("both", 80, 80, output);
  t.ffmpeg_path = fake;
  t.start();
  ASSERT_TRUE(testsupport::wait_until([&] { return t.started_timeline() != nullptr; }, 10000));
  const std::shared_ptr<const RecordingTimeline> timeline = t.started_timeline();
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return timeline->media_time(platform::monotonic_seconds()).value_or(0.0) >= 3.0; }, 10000));
  const double filled_at = *timeline->media_time(platform::monotonic_seconds());
  ASSERT_TRUE(disk.fill_to(0));
  ASSERT_TRUE(t.wait(30000)) << "the recording ran on on a full disk";
  player.kill();

  EXPECT_EQ(t.result_failure, "磁盘空间已满，录制已停止。");
  EXPECT_TRUE(t.result_start_failure.isEmpty());
  EXPECT_EQ(t.result_notes, (QStringList{"录音没能写成一个文件，声音保留在: 录音_20260101_120000_mic.wav",
                                         "录音缺少系统声音：磁盘上没有空间保存它。"}));
  QStringList files = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
  files.removeAll(".ballast");
  EXPECT_EQ(files, QStringList{"录音_20260101_120000_mic.wav"});
  const double length = wav_duration(disk.file("录音_20260101_120000_mic.wav"));
  std::printf("microphone kept: %.3f s of %.3f s recorded when the disk filled\n", length, filled_at);
  // The test microphone hands a second over at a time.
  EXPECT_GT(length, filled_at - 1.1);
  EXPECT_LE(length, filled_at + 0.5);
  const std::optional<double> last = last_sound_seconds(disk.file("录音_20260101_120000_mic.wav"));
  ASSERT_TRUE(last);
  EXPECT_GT(*last, length - 0.05) << "the microphone is in it to its end";
}

// A recording in `folder` whose own name cannot be taken (a folder of that
// name stands there): after a stop and after a full disk, the complete file
// stays where it was written, and the result names it. Nothing is removed.
struct RenameCase {
  const char* name;
  bool disk_fills;
};

TEST(SoundOnlyFailures, ANameThatCannotBeTakenLeavesTheCompleteFileWhereItIsAndNamesIt) {
  if (!pulse_running()) GTEST_SKIP() << "needs the test sound server";
  for (const RenameCase& c : {RenameCase{"stop", false}, RenameCase{"full disk", true}}) {
    SCOPED_TRACE(c.name);
    SmallDisk disk(64 * 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk here: " << disk.why_not().toStdString();
    const QString output = disk.file("录音_20260101_120000.wav");
    ASSERT_TRUE(QDir().mkpath(output));
    QFile(QDir(output).filePath("x")).open(QIODevice::WriteOnly);
    AudioRecordingThread t("mic", 80, 80, output);
    t.start();
    ASSERT_TRUE(testsupport::wait_until([&] { return t.started_timeline() != nullptr; }, 10000));
    const std::shared_ptr<const RecordingTimeline> timeline = t.started_timeline();
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return timeline->media_time(platform::monotonic_seconds()).value_or(0.0) >= 2.0; }, 10000));
    if (c.disk_fills) {
      ASSERT_TRUE(disk.fill_to(0));
    } else {
      t.stop();
    }
    ASSERT_TRUE(t.wait(30000));
    const double recorded = timeline->media_time_clamped(platform::monotonic_seconds()).value_or(0.0);

    const QString part = disk.file("录音_20260101_120000.part.wav");
    const QString told = "录音没能保存为 录音_20260101_120000.wav（那里已有同名的文件夹），保留在: 录音_20260101_120000.part.wav";
    EXPECT_EQ(t.result_notes, QStringList{told});
    EXPECT_EQ(t.result_failure, c.disk_fills ? "磁盘空间已满，录制已停止。" : "");
    QStringList files = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    files.removeAll(".ballast");
    EXPECT_EQ(files, QStringList{"录音_20260101_120000.part.wav"});
    const auto facts = probe_media(part);
    ASSERT_TRUE(facts) << "the complete file is kept";
    EXPECT_EQ(facts->audio_codec, "pcm_s16le");
    std::printf("%s: %.3f s kept of %.3f s recorded\n", c.name, facts->audio_duration, recorded);
    EXPECT_GT(facts->audio_duration, recorded - 1.1);
    EXPECT_LE(facts->audio_duration, recorded + 0.05);
  }
}

// Writes of the sources' copies that fail as a quota or a disk fails them,
// with room left to be seen: the recording stops by itself as on a full
// disk, keeps its file up to then and says why once. Where the file itself
// is lost (its encoder died), the copies are kept in its place, each named
// with how much of the recording it holds.
struct FailingWriteCase {
  const char* source;
  int error;
  const char* cause;
  bool encoder_dies;
};

TEST_F(SoundOnly, AFailingWriteEndsTheRecordingAndWhatIsKeptIsTold) {
  // A stream plays into the sink all along, so its monitor runs steadily.
  platform::ChildProcess player;
  ASSERT_TRUE(player.start("pacat", {"--playback", "--rate=44100", "--channels=2", "--format=s16le", "/dev/zero"}));
  const QString fake = QDir(tmp.path()).filePath("ffmpeg");
  testsupport::write_program(fake, "#!/bin/sh\nsleep 0.5\nexit 1\n");
  for (const FailingWriteCase& c : {FailingWriteCase{"mic", EDQUOT, "磁盘配额已用完", false},
                                    FailingWriteCase{"system", EDQUOT, "磁盘配额已用完", false},
                                    FailingWriteCase{"both", EIO, "磁盘读写出错", false},
                                    FailingWriteCase{"mic", EIO, "磁盘读写出错", true},
                                    FailingWriteCase{"system", EDQUOT, "磁盘配额已用完", true}}) {
    SCOPED_TRACE(std::string(c.source) + ": " + std::strerror(c.error) + (c.encoder_dies ? ", encoder dead" : ""));
    AudioRecordingThread t(c.source, 80, 80, output());
    if (c.encoder_dies) t.ffmpeg_path = fake;
    t.start();
    ASSERT_TRUE(testsupport::wait_until([&] { return t.started_timeline() != nullptr; }, 10000));
    const std::shared_ptr<const RecordingTimeline> timeline = t.started_timeline();
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return timeline->media_time(platform::monotonic_seconds()).value_or(0.0) >= 3.0; }, 10000));
    // From now on every write of the sources' threads fails; the worker's
    // own (its copies made files in the end) go.
    // (The test's microphone hands its sound over in bursts: its first write
    // that fails may come a second later.)
    FailingWrites failing(&t, c.error);
    const double failing_from = platform::monotonic_seconds();
    const double failing_at = *timeline->media_time(failing_from);
    // A dead encoder's end takes its own time.
    const bool stopped = t.wait(30000);
    const double ended_after = platform::monotonic_seconds() - failing_from;
    failing.end();
    if (!stopped) t.stop();
    ASSERT_TRUE(t.wait(30000));
    ASSERT_GT(failing.failed(), 0);
    // Where the recording's time stopped, and where the first write failed.
    const double stopped_at = timeline->media_time_clamped(platform::monotonic_seconds()).value_or(0.0);
    const double first_failed_at = timeline->media_time_clamped(failing.first_failed()).value_or(0.0);
    std::printf("%s, %s%s: stopped %.2f s after the first failing write (%d failed), ended %.2f s after\n",
                c.source, std::strerror(c.error), c.encoder_dies ? ", encoder dead" : "",
                stopped_at - first_failed_at, failing.failed(), ended_after);
    ASSERT_TRUE(stopped) << "the recording went on";
    EXPECT_LT(stopped_at - first_failed_at, 0.5) << "the recording went on after the writes failed";

    EXPECT_EQ(t.result_failure, QString(c.cause) + "，录制已停止。");
    EXPECT_TRUE(t.result_start_failure.isEmpty());
    const QStringList files = QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    if (!c.encoder_dies) {
      EXPECT_EQ(t.result_notes, QStringList{"录音保存到写入失败时为止。"});
      EXPECT_EQ(files, QStringList{"录音_20260101_120000.wav"});
      const auto facts = probe_media(output());
      ASSERT_TRUE(facts);
      EXPECT_GT(facts->audio_duration, failing_at - 0.05);
      EXPECT_LT(facts->audio_duration, first_failed_at + 0.5);
    } else {
      // One source: its copy is the one whose writing failed.
      const QStringList copies = {QString("录音_20260101_120000_%1.wav").arg(c.source == std::string("mic") ? "mic" : "sys")};
      EXPECT_EQ(files, copies);
      QStringList named;
      for (const QString& copy : copies) {
        const double held = wav_duration(QDir(dir).filePath(copy));
        EXPECT_LE(held, failing_at + 0.05) << copy.toStdString();
        // The test's microphone may have handed nothing over for a while;
        // the system sound comes steadily.
        EXPECT_GT(held, copy.endsWith("_sys.wav") ? failing_at - 0.3 : 0.0) << copy.toStdString();
        named << copy + "（只保存到 " + format_media_time(held) + "，之后无法写入）";
      }
      EXPECT_EQ(t.result_notes, QStringList{"录音没能写成一个文件，声音保留在: " + named.join("、")});
    }
    for (const QString& f : files) QFile::remove(QDir(dir).filePath(f));
  }
  player.kill();
}

}  // namespace
