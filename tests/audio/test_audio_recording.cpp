// Sound-only recordings on the test session's sound server: each sound
// choice gives its WAV file at the right format and length with nothing left
// beside it, and clicks played into the sinks land in the mix where they were
// heard. The sound-only worker's failures leave no file and say why.

#include "audio/audio_recording_thread.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/tone_player_pulse.h"
#include "recording/recording_test_support.h"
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

TEST_F(SoundOnly, EachSoundChoiceGivesItsWavFileAsLongAsTheRecording) {
  for (const Mode& m : {Mode{"mic", 44100, 2}, Mode{"system", 0, 2}, Mode{"both", 44100, 2}}) {
    SCOPED_TRACE(m.source);
    AudioRecordingThread t(m.source, 80, 80, output());
    std::atomic<int> finished{0};
    QStringList errors;
    QObject::connect(&t, &AudioRecordingThread::finished, &t, [&] { ++finished; }, Qt::DirectConnection);
    QObject::connect(&t, &AudioRecordingThread::error_occurred, &t, [&](const QString& e) { errors << e; },
                     Qt::DirectConnection);
    t.start();
    ASSERT_TRUE(testsupport::wait_until([&] { return t._timeline && t._timeline->started(); }, 10000));
    testsupport::wait_seconds(3.0);
    t.stop();
    const double stopped = platform::monotonic_seconds();
    ASSERT_TRUE(t.wait(60000));
    const double recorded = stopped - *t._timeline->origin();
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    EXPECT_EQ(finished.load(), 1);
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
    std::printf("%s: %.3f s for %.3f s recorded\n", m.source, facts->audio_duration, recorded);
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
  t.start();
  ASSERT_TRUE(testsupport::wait_until([&] { return t._timeline && t._timeline->started(); }, 10000));
  const double origin = *t._timeline->origin();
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
  t.start();
  ASSERT_TRUE(t.wait(30000));
  EXPECT_EQ(opened, std::optional<int>(1)) << "the device that can capture";
  EXPECT_EQ(errors, QStringList{"录音错误: device busy"});
  EXPECT_EQ(finished.load(), 1);
  EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "no file, no part file";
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
  ASSERT_TRUE(testsupport::wait_until([&] { return t._timeline && t._timeline->started(); }, 10000));
  testsupport::wait_seconds(3.0);
  t.stop();
  ASSERT_TRUE(t.wait(60000));
  player.kill();
  const QString mic = QDir(dir).filePath("录音_20260101_120000_mic.wav");
  const QString sys = QDir(dir).filePath("录音_20260101_120000_sys.wav");
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0], "录音错误: 音频编码失败，录音保留在 " + mic + "、" + sys);
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            (QStringList{"录音_20260101_120000_mic.wav", "录音_20260101_120000_sys.wav"}))
      << "both sources kept, no output and no part file";
  for (const QString& path : {mic, sys}) {
    SCOPED_TRACE(path.toStdString());
    const auto facts = probe_media(path);
    ASSERT_TRUE(facts);
    EXPECT_NEAR(facts->audio_duration, 3.0, 0.1);
  }
}

}  // namespace
