// The microphone as a teacher hears it in the file: a tone played into a
// microphone is recorded through the recording page at the default volume,
// full screen with the microphone alone and as a sound-only recording. A
// loud one comes out as a clean tone just below full scale, not the square
// wave that clipping made of it; a quiet one comes out as much louder as the
// gain makes it. A clap right next to the microphone never reaches full
// scale in the video's sound, whatever its bit rate and however it is coded.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "audio/microphone_gain.h"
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
    const QString path = tones_.filePath("onsets.wav");
    write_stereo_wav(path, *played);
    return path;
  }

  // Plays `sound` into the microphone.
  bool play(platform::ChildProcess& player, const QString& sound) {
    std::string error;
    const bool ok = player.start("paplay", {"--device=micsink", QFile::encodeName(sound).toStdString()}, {}, &error);
    if (!ok) ADD_FAILURE() << "paplay: " << error;
    return ok;
  }

  // Starts a recording through the recording page in `mode` with the sound
  // `source`; its mini window once its clock shows `seconds` recorded.
  MiniModeWindow* start(const char* mode, const char* source, const char* seconds) {
    boxes.clear();
    set_mode(mode);
    window->rec.audio_combo->setCurrentText(source);
    QTest::mouseClick(window->rec.start_btn, Qt::LeftButton);
    if (!wait_recording(15000)) {
      ADD_FAILURE() << "the recording did not start";
      return nullptr;
    }
    MiniModeWindow* mini = window->mini_window;
    if (!mini || !testsupport::wait_until([&] { return mini->timer_label->text() == seconds; }, 20000)) {
      ADD_FAILURE() << "the mini window's clock did not reach " << seconds;
      return nullptr;
    }
    return mini;
  }

  // Stops the recording from its mini window; the file.
  QString stop(MiniModeWindow* mini) {
    QTest::mouseClick(mini->stop_btn, Qt::LeftButton);
    if (!testsupport::wait_until([&] { return !boxes.empty(); }, 30000)) {
      ADD_FAILURE() << "no result";
      return {};
    }
    EXPECT_EQ(boxes[0].kind, "information") << boxes[0].text.toStdString();
    return window->output_file;
  }

  // Records in `mode` with the microphone alone while `tone` plays into it,
  // from before the start; stopped once 3 s have been recorded.
  QString record(const char* mode, const QString& tone) {
    platform::ChildProcess player;
    if (!play(player, tone)) return {};
    MiniModeWindow* mini = start(mode, "仅麦克风", "00:00:03");
    const QString file = mini ? stop(mini) : QString();
    player.terminate_and_reap(1.0);
    return file;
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
      EXPECT_LE(thd, 0.1);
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

// A clap right next to the microphone, or a slammed book: recorded hand
// claps, the same claps clipped as the sound card clips them, and bursts of
// noise, played into the microphone at the default volume while a full-screen
// video records it, at every audio bit rate that the settings page offers,
// with the microphone alone and with the system sound, coded while it is
// recorded and, without the named pipes that that needs, merged after the
// stop. Decoded, no sample of the video's sound reaches -0.1 dBFS, which a
// player that turns it into integers would clip; and the claps are not made
// quiet to get there (with the system sound the mix halves each source).
struct SharpCase {
  const char* source;
  bool live;
};
void PrintTo(const SharpCase& c, std::ostream* os) { *os << c.source << (c.live ? ", live" : ", merged after the stop"); }

class SharpSoundsInTheVideo : public MicrophoneLevel, public testing::WithParamInterface<SharpCase> {};

TEST_P(SharpSoundsInTheVideo, NeverReachFullScale) {
  const SharpCase c = GetParam();
  if (!c.live) adjust_worker = [](RecordingThread& t) { t.named_pipes_available = false; };
  QComboBox* rates = window->settings_page->bitrate_combo;
  ASSERT_GE(rates->count(), 1);
  for (int i = 0; i < rates->count(); ++i) {
    rates->setCurrentIndex(i);
    const std::string rate = rates->currentText().toStdString();
    SCOPED_TRACE(rate);
    // Five of each kind, other claps at each rate.
    const std::vector<SharpSound> sounds = sharp_sounds(15, 5 * static_cast<std::size_t>(i), static_cast<unsigned>(i));
    ASSERT_FALSE(sounds.empty()) << "the claps of the test package hydrogen-drumkits (scripts/deps.sh --tests)";
    std::vector<double> played = one_after_another(sounds, 0.3);
    played.resize(played.size() + 44100, 0.0);  // what the sound server still holds when the player ends
    const QString sound = tones_.filePath("sharp.wav");
    write_stereo_wav(sound, played);

    MiniModeWindow* mini = start(MODE_FULL_SCREEN, c.source, "00:00:01");
    ASSERT_NE(mini, nullptr);
    ASSERT_NE(video_worker(), nullptr);
    EXPECT_EQ(video_worker()->audio_bitrate, std::stoi(rate)) << "the settings page's bit rate is recorded";
    platform::ChildProcess player;
    ASSERT_TRUE(play(player, sound));
    ASSERT_TRUE(testsupport::wait_until([&] { return !player.running(); }, 60000)) << "the sounds did not end";
    const QString file = stop(mini);
    ASSERT_FALSE(file.isEmpty());
    const DecodedPeak p = decoded_peak(file, -0.1);
    std::printf("[measure] %s, %s, %s, %s: decoded peak %.2f dBFS, %zu samples at -0.1 dBFS or above\n",
                MODE_FULL_SCREEN, c.source, c.live ? "live" : "merged after the stop", rate.c_str(), p.peak_dbfs,
                p.reaching);
    EXPECT_EQ(p.reaching, 0u);
    EXPECT_GE(p.peak_dbfs, std::string(c.source) == "仅麦克风" ? -6.0 : -12.0) << "the claps are in the track";
  }
}

INSTANTIATE_TEST_SUITE_P(, SharpSoundsInTheVideo,
                         testing::Values(SharpCase{"仅麦克风", true}, SharpCase{"仅麦克风", false},
                                         SharpCase{"麦克风+系统", true}, SharpCase{"麦克风+系统", false}),
                         [](const auto& p) {
                           return std::string(std::string(p.param.source) == "仅麦克风" ? "Microphone" : "Both") +
                                  (p.param.live ? "Live" : "MergedAfterTheStop");
                         });

}  // namespace
