// The microphone as a teacher hears it in the file: a tone played into a
// microphone is recorded through the recording page at the default volume,
// full screen with the microphone alone and as a sound-only recording. A
// loud one comes out as a clean tone just below full scale, not the square
// wave that clipping made of it; a quiet one comes out as much louder as the
// gain makes it.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/microphone_gain.h"
#include "audio/wav_file.h"
#include "pages/recording_control_fixture.h"
#include "platform/process.h"
#include "recording/recording_test_support.h"
#include "support/private_sound_server.h"

namespace {

// A sound server of the test's own whose default source is a microphone
// that hears what is played into its sink "micsink": the sink's monitor
// remapped into a source.
class MicrophoneLevel : public RecordingControlTest {
 protected:
  MicrophoneLevel()
      : server_({"module-null-sink sink_name=speakers", "module-null-sink sink_name=micsink",
                 "module-remap-source master=micsink.monitor source_name=Microphone "
                 "source_properties=device.description=Microphone"}) {}

  void SetUp() override {
    ASSERT_TRUE(server_.up()) << server_.error();
    ASSERT_TRUE(server_.pactl({"set-default-source", "Microphone"}).ok());
    ASSERT_TRUE(server_.pactl({"set-default-sink", "speakers"}).ok());
    ASSERT_TRUE(tones_.isValid());
    RecordingControlTest::SetUp();
  }

  // A 440 Hz tone at `dbfs` peak in both channels, a minute long.
  QString tone_file(double dbfs) {
    const QString path = tones_.filePath(QString("tone%1.wav").arg(dbfs));
    // ffmpeg's sine has a peak of 1/8 (-18.06 dBFS).
    const std::string volume = "volume=" + std::to_string(dbfs + 20.0 * std::log10(8.0)) + "dB,pan=stereo|c0=c0|c1=c0";
    const platform::RunResult r = platform::run_captured(
        "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=60", "-af",
                   volume, "-c:a", "pcm_s16le", QFile::encodeName(path).toStdString()},
        60);
    return r.ok() ? path : QString();
  }

  // Loud onsets (loud_onsets()) for a minute, as a 16-bit stereo file; the
  // samples played, in units of full scale.
  QString onsets_file(std::vector<double>* played) {
    *played = loud_onsets(60.0, 48);
    QByteArray pcm;
    for (const double v : *played) {
      const auto s = static_cast<std::int16_t>(std::lround(v * 32768.0));
      for (int channel = 0; channel < 2; ++channel) pcm.append(reinterpret_cast<const char*>(&s), 2);
    }
    const QString path = tones_.filePath("onsets.wav");
    write_wav_pcm16(path, 2, 44100, pcm);
    return path;
  }

  // Records through the recording page in `mode` while `tone` plays into the
  // microphone, stopped from the mini window once 3 s have passed; the file.
  QString record(const char* mode, const QString& tone) {
    platform::ChildProcess player;
    std::string error;
    if (!player.start("paplay", {"--device=micsink", QFile::encodeName(tone).toStdString()}, {}, &error)) {
      ADD_FAILURE() << "paplay: " << error;
      return {};
    }
    boxes.clear();
    set_mode(mode);
    window->rec.audio_combo->setCurrentText("仅麦克风");
    QTest::mouseClick(window->rec.start_btn, Qt::LeftButton);
    if (!wait_recording(15000)) {
      ADD_FAILURE() << "the recording did not start";
      return {};
    }
    MiniModeWindow* mini = window->mini_window;
    if (!mini || !testsupport::wait_until([&] { return mini->timer_label->text() == "00:00:03"; }, 20000)) {
      ADD_FAILURE() << "the mini window's clock did not reach 3 s";
      return {};
    }
    QTest::mouseClick(mini->stop_btn, Qt::LeftButton);
    if (!testsupport::wait_until([&] { return !boxes.empty(); }, 20000)) {
      ADD_FAILURE() << "no result";
      return {};
    }
    EXPECT_EQ(boxes[0].kind, "information") << boxes[0].text.toStdString();
    player.terminate_and_reap(1.0);
    return window->output_file;
  }

  PrivateSoundServer server_;
  QTemporaryDir tones_;
};

// Where the tone sounds in the file, from half a second after it set in to
// half a second before the end.
struct Measured {
  double from = 0.0, seconds = 0.0;
};
Measured where_it_sounds(const SoundTrack& t) {
  const double from = sound_onset(t).value_or(0.0) + 0.5;
  return {from, static_cast<double>(t.samples.size()) / t.rate - from - 0.5};
}

TEST_F(MicrophoneLevel, ALoudToneComesOutCleanAndAQuietOneAsLoudAsTheGainMakesIt) {
  const QString loud = tone_file(-6.0), quiet = tone_file(-40.0);
  ASSERT_FALSE(loud.isEmpty());
  ASSERT_FALSE(quiet.isEmpty());
  for (const char* mode : {MODE_FULL_SCREEN, MODE_AUDIO_ONLY}) {
    SCOPED_TRACE(mode);
    {
      const QString file = record(mode, loud);
      ASSERT_FALSE(file.isEmpty());
      const SoundTrack t = sound_track(file);
      const Measured m = where_it_sounds(t);
      ASSERT_GE(m.seconds, 1.0) << "the tone sounds in the file";
      const double thd = tone_thd_percent(t, 440.0, m.from, m.seconds);
      const double peak = peak_dbfs(t, m.from, m.seconds);
      std::printf("[measure] %s, 440 Hz at -6 dBFS: THD %.3f %%, peak %.2f dBFS\n", mode, thd, peak);
      EXPECT_LE(thd, 1.0);
      EXPECT_GE(peak, -3.0);
      EXPECT_LT(peak, 0.0) << "below full scale";
    }
    {
      const QString file = record(mode, quiet);
      ASSERT_FALSE(file.isEmpty());
      const SoundTrack t = sound_track(file);
      const Measured m = where_it_sounds(t);
      ASSERT_GE(m.seconds, 1.0) << "the tone sounds in the file";
      // A sine's RMS lies 3.01 dB below its peak.
      const double louder = rms_dbfs(t, m.from, m.seconds) - (-40.0 - 3.01);
      std::printf("[measure] %s, 440 Hz at -40 dBFS: %.2f dB louder\n", mode, louder);
      EXPECT_NEAR(louder, 20.0 * std::log10(0.8 * 12.0), 1.0);
    }
  }
}

// A loud word or a stone set down: the sound-only file holds every onset
// without a click (the gain never drops faster than a smooth ramp, wherever
// the microphone's blocks begin) and nothing at full scale; the video's AAC
// track, decoded, stays below full scale too.
TEST_F(MicrophoneLevel, LoudOnsetsNeitherClickNorReachFullScale) {
  std::vector<double> played;
  const QString onsets = onsets_file(&played);
  {
    const QString file = record(MODE_AUDIO_ONLY, onsets);
    ASSERT_FALSE(file.isEmpty());
    const SoundTrack t = sound_track(file);
    const std::vector<OnsetPair> pairs = onset_pairs(played, t.samples, t.rate);
    ASSERT_GE(pairs.size(), 10u) << "the sounds played are found in the file";
    double fastest = 0.0, step = 0.0, smooth_step = 0.0;
    for (const OnsetPair& p : pairs) {
      fastest = std::max(fastest, fastest_gain_change(p.played, p.recorded, 0.8 * MicrophoneGain::FIXED_GAIN));
      step = std::max(step, largest_step(p.recorded));
      // The same sound under one steady gain that takes its peak to the
      // peak recorded.
      const auto peak = [](const std::vector<double>& s) {
        double m = 0.0;
        for (const double v : s) m = std::max(m, std::abs(v));
        return m;
      };
      smooth_step = std::max(smooth_step, largest_step(p.played) * peak(p.recorded) / peak(p.played));
    }
    const double peak = peak_dbfs(t, 0.0, 1e9);
    std::printf("[measure] %s, loud onsets: %zu sounds, fastest gain change %.4f of the full gain per sample, "
                "largest step %.0f (one steady gain: %.0f), peak %.2f dBFS\n",
                MODE_AUDIO_ONLY, pairs.size(), fastest, step * 32768.0, smooth_step * 32768.0, peak);
    EXPECT_LT(fastest, 0.025);
    EXPECT_LE(peak, 20.0 * std::log10(MicrophoneGain::WAV.limit / 32768.0) + 0.001);
  }
  {
    const QString file = record(MODE_FULL_SCREEN, onsets);
    ASSERT_FALSE(file.isEmpty());
    const SoundTrack t = sound_track(file);
    ASSERT_FALSE(t.samples.empty());
    const double peak = peak_dbfs(t, 0.0, 1e9);
    std::printf("[measure] %s, loud onsets: decoded peak %.2f dBFS\n", MODE_FULL_SCREEN, peak);
    EXPECT_GE(peak, -6.0) << "the onsets are in the track";
    EXPECT_LT(peak, -0.1);
  }
}

}  // namespace
