// The microphone's gain: a quiet microphone comes out exactly as loud as the
// gain makes it; a loud one is limited just below full scale, a steady tone
// at a steady gain (clean), speech peaks with their shape, whatever the
// blocks the microphone delivers; for the AAC encoder the wave between the
// samples of a clap or a burst of noise is held as well.

#include "audio/microphone_gain.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/microphone_path.h"
#include "recording/recording_test_support.h"

namespace {

constexpr int kRate = 44100;

// A stereo signal, the same in both channels.
std::vector<float> stereo(const std::vector<float>& mono) {
  std::vector<float> s(mono.size() * 2);
  for (std::size_t i = 0; i < mono.size(); ++i) s[2 * i] = s[2 * i + 1] = mono[i];
  return s;
}

std::vector<float> tone(double amplitude, double hz, double seconds, int rate = kRate) {
  std::vector<float> s(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
  return s;
}

// `samples` (stereo) through a fresh gain in blocks of the sizes in `blocks`,
// taken in turn, and on through silence until all of it has come out of the
// gain's delay; what came out, from where `samples` begins.
std::vector<std::int16_t> through(const std::vector<float>& samples, double volume,
                                  const std::vector<std::size_t>& blocks, int rate = kRate,
                                  MicrophoneGain::Ceiling ceiling = MicrophoneGain::WAV) {
  MicrophoneGain gain(2, rate, ceiling);
  std::vector<float> in = samples;
  in.resize(samples.size() + 2 * gain.delay_frames(), 0.0f);
  std::vector<std::int16_t> out(in.size());
  std::size_t frame = 0;
  for (std::size_t b = 0; frame < in.size() / 2; ++b) {
    const std::size_t n = std::min(blocks[b % blocks.size()], in.size() / 2 - frame);
    gain.convert(in.data() + 2 * frame, n, volume, out.data() + 2 * frame);
    frame += n;
  }
  const auto delay = static_cast<std::ptrdiff_t>(2 * gain.delay_frames());
  EXPECT_EQ(std::count(out.begin(), out.begin() + delay, 0), delay) << "the stream begins with silence";
  return {out.begin() + delay, out.end()};
}

// The left channel as a track for the measures.
SoundTrack left_of(const std::vector<std::int16_t>& pcm, int rate = kRate) {
  SoundTrack t;
  t.rate = rate;
  for (std::size_t i = 0; i < pcm.size(); i += 2) t.samples.push_back(pcm[i] / 32768.0);
  return t;
}

int peak_of(const std::vector<std::int16_t>& pcm) {
  int peak = 0;
  for (std::int16_t s : pcm) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak;
}

// Block sizes that microphones deliver: 10 ms, odd sizes, a sine source's
// 2-s bursts.
const std::vector<std::vector<std::size_t>> kBlockings = {{441}, {480, 7, 1024, 333}, {88200}};

// The sound-only recording's ceiling, and the video's at the lowest and the
// usual bit rate.
const struct {
  const char* name;
  MicrophoneGain::Ceiling ceiling;
  double dbfs;  // the ceiling's level
} kCeilings[] = {
    {"WAV", MicrophoneGain::WAV, -1.0},
    {"AAC at 64 kbit/s", MicrophoneGain::for_aac(64), -3.3},
    {"AAC at 128 kbit/s", MicrophoneGain::for_aac(128), -2.8},
};

TEST(MicrophoneGain, AQuietMicrophoneComesOutExactlyAtTheGain) {
  std::mt19937 random(42);
  for (const auto& c : kCeilings) {
    // Up to just below the limit at each volume, a tone and noise: the
    // wave of the noise rises up to 1.8 times the peak of its samples.
    const double headroom = c.ceiling.peaks == MicrophoneGain::Peaks::Wave ? 0.7 + 0.3 * 1.8 : 1.0;
    for (const double volume : {0.08, 0.5, 0.8, 1.0}) {
      const double top = c.ceiling.limit / (32767.0 * volume * MicrophoneGain::FIXED_GAIN) * 0.999 / headroom;
      std::vector<float> mono = tone(top * 0.7, 440.0, 2.0);
      std::uniform_real_distribution<double> noise(-top * 0.3, top * 0.3);
      for (float& s : mono) s = static_cast<float>(s + noise(random));
      const std::vector<float> in = stereo(mono);
      for (const auto& blocks : kBlockings) {
        SCOPED_TRACE(testing::Message() << c.name << ", volume " << volume << ", first block " << blocks[0]);
        const std::vector<std::int16_t> out = through(in, volume, blocks, kRate, c.ceiling);
        const auto g = static_cast<float>(volume * 12.0);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < in.size(); ++i) differ += out[i] != mic_sample_to_pcm16(in[i], g);
        EXPECT_EQ(differ, 0u);
      }
    }
  }
}

TEST(MicrophoneGain, ALoudToneComesOutCleanJustBelowFullScale) {
  for (const int rate : {44100, 48000}) {
    // 440 Hz at -6 dBFS, 9.6 times too loud at the default volume; after it
    // a moment of a much louder one.
    std::vector<float> mono = tone(0.5, 440.0, 3.0, rate);
    const std::vector<float> louder = tone(1.0, 440.0, 0.5, rate);
    mono.insert(mono.end(), louder.begin(), louder.end());
    const std::vector<float> in = stereo(mono);
    for (const auto& c : kCeilings) {
      for (const auto& blocks : kBlockings) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << rate << " Hz, first block " << blocks[0]);
        const std::vector<std::int16_t> out = through(in, 0.8, blocks, rate, c.ceiling);
        // Never past the limit, not even as the tone sets in.
        EXPECT_LE(peak_of(out), static_cast<int>(c.ceiling.limit));
        const SoundTrack t = left_of(out, rate);
        for (const double from : {0.1, 1.0, 2.0, 3.1}) {
          SCOPED_TRACE(from);
          EXPECT_LT(tone_thd_percent(t, 440.0, from, 0.4), 0.1);
          EXPECT_NEAR(peak_dbfs(t, from, 0.4), c.dbfs, 0.1);
        }
      }
    }
  }
}

TEST(MicrophoneGain, SpeechPeaksKeepTheirShape) {
  // Syllables: bursts of a 300 Hz voice with its harmonics, each under its
  // own swell, a few of them loud enough to be limited.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> level(0.02, 0.3);
  std::vector<float> mono;
  for (int syllable = 0; syllable < 20; ++syllable) {
    const double a = level(random);
    const std::size_t n = kRate / 5;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double swell = std::sin(M_PI * static_cast<double>(i) / static_cast<double>(n));
      const double voice = std::sin(2 * M_PI * 300 * t) + 0.5 * std::sin(2 * M_PI * 600 * t + 1.0) +
                           0.25 * std::sin(2 * M_PI * 900 * t + 2.0);
      mono.push_back(static_cast<float>(a * swell * voice / 1.75));
    }
  }
  const std::vector<float> in = stereo(mono);
  for (const auto& blocks : kBlockings) {
    SCOPED_TRACE(testing::Message() << "first block " << blocks[0]);
    const std::vector<std::int16_t> out = through(in, 0.8, blocks);
    EXPECT_LE(peak_of(out), static_cast<int>(MicrophoneGain::WAV.limit));
    // Clipping flattens a peak into a run of equal samples (51 in a row
    // here); the limiter leaves at most two neighbours this close to a peak.
    std::size_t longest = 0;
    for (std::size_t i = 0, run = 0; i < out.size(); i += 2) {
      run = std::abs(out[i]) >= MicrophoneGain::WAV.limit * 0.9995 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    EXPECT_GE(longest, 1u) << "the loud syllables reach the limit";
    EXPECT_LE(longest, 2u);
    // The gain changes only slowly: out ≈ g × in with g smooth; over every
    // 5 ms the best single gain leaves under 2 % of the sound (clipping
    // leaves 20 %).
    double left = 0.0, held = 0.0;
    const std::size_t window = kRate / 200;
    for (std::size_t w = 0; w + window <= mono.size(); w += window) {
      double xy = 0.0, xx = 0.0, yy = 0.0;
      for (std::size_t i = w; i < w + window; ++i) {
        const double x = mono[i], y = out[2 * i];
        xy += x * y;
        xx += x * x;
        yy += y * y;
      }
      if (xx > 0.0) left += std::max(0.0, yy - xy * xy / xx);
      held += yy;
    }
    EXPECT_LT(100.0 * std::sqrt(left / held), 2.0);
  }
}

// Loud onsets wherever they fall in the blocks: the gain never drops faster
// than its ramp allows, so a loud word or a stone set down does not click.
TEST(MicrophoneGain, ALoudOnsetNeverStepsTheGain) {
  // A tone at -6 dBFS setting in at each of the 40 frames before the start
  // of a 10 ms block and the 40 after it, one onset every 0.1 s.
  std::vector<float> onsets(static_cast<std::size_t>(8.5 * kRate));
  for (std::size_t k = 0; k < 80; ++k) {
    const std::size_t from = (k + 1) * 4410 + k - 40;
    for (std::size_t i = 0; i < 2205; ++i)
      onsets[from + i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kRate));
  }
  // A 200 Hz tone at -30 dBFS, at the full gain, with short loud spikes.
  std::vector<float> spikes = tone(0.0316, 200.0, 6.0);
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> where(0, spikes.size() - 200);
  for (int k = 0; k < 60; ++k) {
    const std::size_t at = where(random);
    for (std::size_t i = 0; i < 130; ++i)
      spikes[at + i] += static_cast<float>(0.7 * std::sin(2.0 * M_PI * 3000.0 * static_cast<double>(i) / kRate) *
                                           std::exp(-static_cast<double>(i) / 30.0));
  }
  // What a teacher's microphone hears: tone bursts at random phases, clicks.
  std::vector<float> teacher;
  for (const double v : loud_onsets(10.0, 5)) teacher.push_back(static_cast<float>(v));

  const struct {
    const char* name;
    const std::vector<float>& mono;
  } cases[] = {{"tone onsets", onsets}, {"spikes on a tone", spikes}, {"tone bursts and clicks", teacher}};
  for (const auto& c : cases) {
    const std::vector<float> in = stereo(c.mono);
    for (const auto& ceiling : kCeilings) {
      for (const auto& blocks : kBlockings) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << ceiling.name << ", first block " << blocks[0]);
        const std::vector<std::int16_t> out = through(in, 0.8, blocks, kRate, ceiling.ceiling);
        std::vector<double> played, recorded;
        for (std::size_t i = 0; i < c.mono.size(); ++i) {
          played.push_back(c.mono[i]);
          recorded.push_back(out[2 * i] / 32767.0);
        }
        EXPECT_LE(peak_of(out), static_cast<int>(ceiling.ceiling.limit));
        EXPECT_LT(fastest_gain_change(played, recorded, 0.8 * MicrophoneGain::FIXED_GAIN), 0.025);
      }
    }
  }
}

// The wave of `pcm`'s left channel, as a player rebuilds it from the
// samples, read at 8 points per sample with 64 samples on either side (a
// sinc under a Kaiser window, beta 8): its highest point, in units of full
// scale. Read where a sample next to the point reaches a quarter of
// `near`: the wave does not rise four times above the samples around it.
double wave_peak(const std::vector<std::int16_t>& pcm, double near) {
  constexpr int kSide = 64, kPoints = 8;
  std::vector<std::vector<double>> taps(kPoints, std::vector<double>(2 * kSide));
  for (int p = 1; p < kPoints; ++p) {
    double sum = 0.0;
    for (int n = 0; n < 2 * kSide; ++n) {
      const double x = static_cast<double>(p) / kPoints - (n - (kSide - 1));
      const double r = x / kSide;
      taps[p][n] = std::sin(M_PI * x) / (M_PI * x) * std::cyl_bessel_i(0.0, 8.0 * std::sqrt(std::max(0.0, 1.0 - r * r)));
      sum += taps[p][n];
    }
    for (double& t : taps[p]) t /= sum;
  }
  const std::size_t frames = pcm.size() / 2;
  double peak = 0.0;
  for (std::size_t f = 0; f < frames; ++f) {
    peak = std::max(peak, std::abs(pcm[2 * f] / 32768.0));
    if (f + 1 < kSide || f + kSide >= frames) continue;
    if (std::max(std::abs(pcm[2 * f]), std::abs(pcm[2 * f + 2])) < near / 4.0) continue;
    for (int p = 1; p < kPoints; ++p) {
      double v = 0.0;
      for (int n = 0; n < 2 * kSide; ++n) v += taps[p][n] * pcm[2 * (f + 1 + n - kSide)];
      peak = std::max(peak, std::abs(v) / 32768.0);
    }
  }
  return peak;
}

// For the AAC encoder the limit holds for the wave between the samples:
// there a clap or a burst of noise rises well above its samples, and the
// decoder rebuilds it. Read at four times the rate the wave lies at the
// ceiling; what a finer reading finds above it is the four points' own
// miss, which grows with the sound's share near the top of the band.
TEST(MicrophoneGain, ForAacTheWaveBetweenTheSamplesStaysAtTheCeiling) {
  const std::vector<SharpSound> sharp = sharp_sounds(24, 0, 5);
  ASSERT_FALSE(sharp.empty()) << "the claps of the test package hydrogen-drumkits (scripts/deps.sh --tests)";
  const auto mono_of = [&](const char* kind) {
    std::vector<SharpSound> some;
    for (const SharpSound& s : sharp)
      if (std::string(s.kind) == kind) some.push_back(s);
    const std::vector<double> laid = one_after_another(some, 0.3);
    return std::vector<float>(laid.begin(), laid.end());
  };
  // A tone at a quarter of the rate whose samples fall halfway between its
  // crests: 0.707 of them.
  std::vector<float> quarter(static_cast<std::size_t>(kRate));
  for (std::size_t i = 0; i < quarter.size(); ++i)
    quarter[i] = static_cast<float>(0.5 * std::sin(M_PI / 2.0 * static_cast<double>(i) + M_PI / 4.0));
  const struct {
    const char* name;
    std::vector<float> mono;
    double miss_db;  // how far the finer reading may find the wave above the ceiling
  } cases[] = {
      {"tone at a quarter of the rate", quarter, 0.01},
      {"clap", mono_of("clap"), 0.1},
      {"clipped clap", mono_of("clipped clap"), 0.4},
      {"noise burst", mono_of("noise burst"), 1.1},
  };
  const MicrophoneGain::Ceiling ceiling = MicrophoneGain::for_aac(128);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::int16_t> out = through(stereo(c.mono), 0.8, kBlockings[0], kRate, ceiling);
    const double over_db = 20.0 * std::log10(wave_peak(out, ceiling.limit) * 32768.0 / ceiling.limit);
    std::printf("[measure] %s: the wave %.2f dB from the ceiling\n", c.name, over_db);
    EXPECT_LE(over_db, c.miss_db);
    EXPECT_GE(over_db, -0.5) << "held no lower than the ceiling needs";
    // Whatever the blocks.
    for (const auto& blocks : kBlockings) EXPECT_EQ(through(stereo(c.mono), 0.8, blocks, kRate, ceiling), out);
  }
}

TEST(MicrophoneGain, AfterALoudMomentTheGainComesBack) {
  // Half a second far too loud, then a quiet tone that the gain takes as it is.
  std::vector<float> mono = tone(0.5, 440.0, 0.5);
  const std::vector<float> quiet = tone(0.01, 440.0, 8.0);
  mono.insert(mono.end(), quiet.begin(), quiet.end());
  const std::vector<float> in = stereo(mono);
  const std::vector<std::int16_t> out = through(in, 0.8, {441});
  const SoundTrack t = left_of(out);
  const double exact_db = 20.0 * std::log10(0.01 * 9.6);
  // Held for a moment, then back within 1 dB in under a second, and exact
  // after some seconds.
  EXPECT_LT(rms_dbfs(t, 0.5, 0.04), exact_db - 3.0 - 6.0);
  EXPECT_NEAR(rms_dbfs(t, 1.5, 0.5), exact_db - 3.01, 1.0);
  const auto g = static_cast<float>(0.8 * 12.0);
  for (std::size_t i = 2 * 6 * kRate; i < in.size(); ++i) ASSERT_EQ(out[i], mic_sample_to_pcm16(in[i], g)) << i;
}

// The video recording's microphone: the raw file and the live encoder get
// what the gain gives, limited for the AAC encoder, block by block as the
// sound-only recording gets it, and stamped with when it was taken: the
// gain's delay is not the microphone's.
TEST(MicrophoneGain, TheVideoMicrophoneWritesAndFeedsTheLimitedSamplesWhenTaken) {
  QTemporaryDir dir;
  MicrophonePath mic;
  mic.reset(dir.path() + "/录制_20240101_120000.mp4", 2, kRate, MicrophoneGain::for_aac(128));
  std::atomic<bool> on{true}, off{false};
  std::atomic<double> no_stop{std::nan("")};
  const MicGates gates{on, on, off, no_stop};
  std::vector<std::int16_t> fed;
  std::vector<double> fed_at;
  const MicrophonePath::LiveFeed feed = [&](const std::int16_t* pcm, std::size_t frames, double t) {
    fed.insert(fed.end(), pcm, pcm + frames * 2);
    fed_at.push_back(t);
  };
  const std::vector<float> in = stereo(tone(0.5, 440.0, 1.0));
  MicrophoneGain gain(2, kRate, MicrophoneGain::for_aac(128));
  std::vector<std::int16_t> expected(in.size());
  std::vector<double> expected_at;
  for (std::size_t f = 0; f < in.size() / 2; f += 441) {
    const std::size_t n = std::min<std::size_t>(441, in.size() / 2 - f);
    const double t = 10.0 + static_cast<double>(f) / kRate;
    mic.audio_callback(in.data() + 2 * f, n, 0, t + 0.2, gates, 0.8, feed, t);
    gain.convert(in.data() + 2 * f, n, 0.8, expected.data() + 2 * f);
    expected_at.push_back(t - gain.delay_seconds());
  }
  mic.end_of_capture(kRate);
  QFile raw(mic.raw_path());
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  const QByteArray bytes = raw.readAll().mid(kMicRawHeaderBytes);  // after the header room
  ASSERT_EQ(bytes.size(), static_cast<qsizetype>(expected.size() * 2));
  EXPECT_EQ(std::memcmp(bytes.constData(), expected.data(), static_cast<std::size_t>(bytes.size())), 0);
  EXPECT_EQ(fed, expected);
  EXPECT_EQ(fed_at, expected_at);
  EXPECT_EQ(mic._mic_first_frame_time, expected_at.front());
  // The tone's wave at the limit: its samples within 0.1 % of it.
  EXPECT_GE(peak_of(expected), static_cast<int>(MicrophoneGain::for_aac(128).limit * 0.999));
  EXPECT_LE(peak_of(expected), static_cast<int>(MicrophoneGain::for_aac(128).limit));
}

}  // namespace
