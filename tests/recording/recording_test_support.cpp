/*
 * Runs ffprobe and ffmpeg as child processes and turns what they print into numbers that tests can
 * check: stream facts, raw frames and samples, and levels, onsets and distortion computed from
 * them. It also makes test sounds from a seed, joins them and writes them as WAV files, and
 * onset_pairs() later finds such sounds again in a recording. The runs it returns are aligned
 * sample for sample, which fastest_gain_change() needs. A tool that fails shows up as an empty or
 * default result. The one state kept between calls is the set of claps in sharp_sounds(), filled
 * under a mutex.
 */
#include "recording_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <random>
#include <vector>

#include "audio/wav_file.h"
#include "platform/process.h"

std::optional<MediaInfo> probe_media(const QString& path) {
  // Counting frames makes ffprobe decode the whole file, so the run takes longer for a long
  // recording; hence the generous time limit.
  const platform::RunResult r = platform::run_captured(
      "ffprobe", {"-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", path.toStdString()},
      120);
  if (!r.ok()) {
    // Said, for a test that expected a file to read.
    std::fprintf(stderr, "probe_media: ffprobe cannot read %s: %s%s\n", qPrintable(path), r.error.c_str(), r.err.c_str());
    return std::nullopt;
  }
  const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
  MediaInfo info;
  for (const QJsonValue& v : root["streams"].toArray()) {
    const QJsonObject s = v.toObject();
    // The first stream of each type wins: once its codec name is set, later streams of that type
    // are passed over.
    if (s["codec_type"].toString() == "video" && info.video_codec.isEmpty()) {
      info.video_codec = s["codec_name"].toString();
      info.pix_fmt = s["pix_fmt"].toString();
      info.width = s["width"].toInt();
      info.height = s["height"].toInt();
      // ffprobe writes frame counts, rates and times as JSON strings but width, height and
      // channels as JSON numbers, so the two need different conversions. A key that is absent
      // reads as 0.
      info.frames = s["nb_read_frames"].toString().toLong();
      info.video_duration = s["duration"].toString().toDouble();
      info.video_start_time = s["start_time"].toString().toDouble();
    } else if (s["codec_type"].toString() == "audio" && info.audio_codec.isEmpty()) {
      info.audio_codec = s["codec_name"].toString();
      info.audio_channels = s["channels"].toInt();
      info.audio_sample_rate = s["sample_rate"].toString().toInt();
      info.audio_bit_rate = s["bit_rate"].toString().toLong();
      info.audio_duration = s["duration"].toString().toDouble();
      info.audio_start_time = s["start_time"].toString().toDouble();
    }
  }
  info.duration = root["format"].toObject()["duration"].toString().toDouble();
  return info;
}

// With -ss before -i, ffmpeg seeks in the input instead of decoding and dropping all that comes
// before. The time is passed rounded to a millisecond.
QByteArray decode_frame_bgr(const QString& path, double seconds, int width, int height) {
  const platform::RunResult r = platform::run_captured(
      "ffmpeg",
      {"-v", "error", "-ss", QString::number(seconds, 'f', 3).toStdString(), "-i", path.toStdString(), "-frames:v",
       "1", "-f", "rawvideo", "-pix_fmt", "bgr24", "pipe:1"},
      60);
  QByteArray bytes = QByteArray::fromStdString(r.out);
  // Raw video has no header, so the byte count is the one check that a whole frame of the expected
  // size came: 160x120 must give 57600 bytes. A time past the end gives none. The cast widens the
  // product before it could overflow an int.
  if (bytes.size() != static_cast<qsizetype>(width) * height * 3) {
    std::fprintf(stderr, "decode_frame_bgr: no %dx%d frame at %.3f s of %s (%lld bytes): %s%s\n", width, height, seconds,
                 qPrintable(path), static_cast<long long>(bytes.size()), r.error.c_str(), r.err.c_str());
    return {};
  }
  return bytes;
}

namespace {

// The first audio stream as mono 48 kHz samples; empty when it cannot be read.
std::vector<std::int16_t> mono_samples(const QString& path) {
  // Mixes all channels down to one (-ac 1), where sound_track() takes the first channel alone and
  // keeps the stream's rate. The callers rely on the fixed 48000 Hz to turn an index into seconds.
  const platform::RunResult r = platform::run_captured(
      "ffmpeg", {"-v", "error", "-i", path.toStdString(), "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "s16le",
                 "pipe:1"},
      120);
  if (!r.ok()) return {};
  // Two bytes make a sample; an odd byte at the end is dropped by the division. The copy takes the
  // little-endian bytes as they are, so it expects a little-endian machine.
  std::vector<std::int16_t> samples(r.out.size() / 2);
  std::memcpy(samples.data(), r.out.data(), samples.size() * 2);
  return samples;
}

}  // namespace

std::optional<double> first_sound_seconds(const QString& path, int threshold) {
  const std::vector<std::int16_t> samples = mono_samples(path);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(static_cast<int>(samples[i])) >= threshold) return static_cast<double>(i) / 48000.0;
  }
  return std::nullopt;
}

std::optional<double> last_sound_seconds(const QString& path, int threshold) {
  const std::vector<std::int16_t> samples = mono_samples(path);
  // The test comes before the decrement, so the unsigned index ends at 0 without wrapping and an
  // empty track skips the loop.
  for (std::size_t i = samples.size(); i-- > 0;) {
    // One past the sample found, as the sound lasts until that sample ends: index 47999 gives 1.0
    // s.
    if (std::abs(static_cast<int>(samples[i])) >= threshold) return static_cast<double>(i + 1) / 48000.0;
  }
  return std::nullopt;
}

std::vector<double> sound_onsets(const QString& path, int threshold, double quiet_s) {
  const std::vector<std::int16_t> samples = mono_samples(path);
  std::vector<double> onsets;
  const auto quiet = static_cast<std::size_t>(quiet_s * 48000.0);
  // Starts at 0 so that a sound on the very first sample counts. After an onset at i, the samples
  // before i + quiet are passed over: 24000 of them for 0.5 s.
  std::size_t quiet_until = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i < quiet_until || std::abs(static_cast<int>(samples[i])) < threshold) continue;
    onsets.push_back(static_cast<double>(i) / 48000.0);
    quiet_until = i + quiet;
  }
  return onsets;
}

SoundTrack sound_track(const QString& path) {
  SoundTrack track;
  const std::optional<MediaInfo> info = probe_media(path);
  // Raw PCM carries no rate, so it has to come from the probe. On this and the later failure the
  // track keeps rate 0 and no samples, which the measures below read as silence.
  if (!info || info->audio_sample_rate <= 0) return track;
  const platform::RunResult r = platform::run_captured(
      "ffmpeg", {"-v", "error", "-i", path.toStdString(), "-map", "0:a:0", "-af", "pan=mono|c0=c0", "-f", "s16le",
                 "-c:a", "pcm_s16le", "pipe:1"},
      120);
  if (!r.ok()) return track;
  track.rate = info->audio_sample_rate;
  track.samples.resize(r.out.size() / 2);
  for (std::size_t i = 0; i < track.samples.size(); ++i) {
    std::int16_t s;
    std::memcpy(&s, r.out.data() + 2 * i, 2);
    // Dividing by 32768 maps the lowest value to exactly -1.0 and the highest, 32767, to just
    // under 1.0.
    track.samples[i] = s / 32768.0;
  }
  return track;
}

namespace {

// The samples of `seconds` from `from`, clipped to the track.
std::pair<std::size_t, std::size_t> span_of(const SoundTrack& track, double from, double seconds) {
  // Both ends are clipped alike, so for `seconds` of 0 or more the begin never passes the end and
  // e - b cannot wrap. On a 1 s track at 48000 Hz, 0.5 s from 0.75 gives [36000, 48000).
  const auto at = [&](double t) {
    return std::min(track.samples.size(), static_cast<std::size_t>(std::max(0.0, t) * track.rate));
  };
  return {at(from), at(from + seconds)};
}

// Silence gets a floor of -200 dB in place of minus infinity, so results can still be compared and
// subtracted. An amplitude of 0.5 gives about -6.02.
double to_db(double x) { return x > 0.0 ? 20.0 * std::log10(x) : -200.0; }

// The amplitude of the component at `hz` in samples [b, e), Hann-windowed.
double amplitude_at(const SoundTrack& track, std::size_t b, std::size_t e, double hz) {
  // Correlates the samples with a phasor turning at `hz`: one Fourier component, at a frequency
  // that need not fall on a bin. Both callers turn away an empty span first, as its weights would
  // sum to 0.
  const std::size_t n = e - b;
  std::complex<double> sum = 0.0;
  const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * hz / track.rate);
  std::complex<double> turn = 1.0;
  double weights = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
    sum += w * track.samples[b + i] * turn;
    weights += w;
    turn *= step;
    if (i % 1024 == 0) turn /= std::abs(turn);  // keeps the rotation on the unit circle
  }
  // Dividing by the summed weights undoes the window's loss. The factor 2 is there because a real
  // sine splits its amplitude between the positive and the negative frequency, so a sine of
  // amplitude 0.5 reads as about 0.5.
  return 2.0 * std::abs(sum) / weights;
}

}  // namespace

double peak_dbfs(const SoundTrack& track, double from, double seconds) {
  const auto [b, e] = span_of(track, from, seconds);
  double peak = 0.0;
  for (std::size_t i = b; i < e; ++i) peak = std::max(peak, std::abs(track.samples[i]));
  return to_db(peak);
}

double rms_dbfs(const SoundTrack& track, double from, double seconds) {
  const auto [b, e] = span_of(track, from, seconds);
  double sum = 0.0;
  for (std::size_t i = b; i < e; ++i) sum += track.samples[i] * track.samples[i];
  // Full-scale sine = 0 dB peak; its RMS is 1/sqrt(2).
  return e > b ? to_db(std::sqrt(sum / static_cast<double>(e - b))) : -200.0;
}

// The threshold follows the track's own peak, found in a first pass, so a recording at a lower
// gain gives the same onset, rounding aside.
std::optional<double> sound_onset(const SoundTrack& track) {
  double peak = 0.0;
  for (double v : track.samples) peak = std::max(peak, std::abs(v));
  // Without this a silent track would report an onset at 0, since each zero sample reaches half of
  // a zero peak.
  if (peak <= 0.0) return std::nullopt;
  for (std::size_t i = 0; i < track.samples.size(); ++i) {
    if (std::abs(track.samples[i]) >= peak / 2.0) return static_cast<double>(i) / track.rate;
  }
  return std::nullopt;
}

double tone_amplitude(const SoundTrack& track, double hz, double from, double seconds) {
  const auto [b, e] = span_of(track, from, seconds);
  return e > b ? amplitude_at(track, b, e, hz) : 0.0;
}

double tone_thd_percent(const SoundTrack& track, double hz, double from, double seconds) {
  const auto [b, e] = span_of(track, from, seconds);
  // Too short a span counts as fully distorted, as does one without a fundamental below, so
  // missing sound cannot pass for a pure tone.
  if (e - b < 1024) return 100.0;
  double f0 = hz;
  double best = 0.0;
  // An error in the fundamental grows with the harmonic's number: 0.1 Hz off is 1 Hz off at the
  // tenth. Each step of 0.05 Hz reads the whole span again, so the time taken grows with
  // `seconds`.
  for (double f = hz - 1.0; f <= hz + 1.0; f += 0.05) {
    const double a = amplitude_at(track, b, e, f);
    if (a > best) {
      best = a;
      f0 = f;
    }
  }
  if (best <= 0.0) return 100.0;
  double harmonics = 0.0;
  // Harmonics at or above half the sample rate cannot be in the track and are left out: for 3000
  // Hz at 48000 Hz the loop ends after the seventh.
  for (int k = 2; k <= 10 && k * f0 < track.rate / 2.0; ++k) {
    const double a = amplitude_at(track, b, e, k * f0);
    harmonics += a * a;
  }
  // Harmonics add up as powers: 0.003 and 0.004 beside a fundamental of 0.5 make 0.005, or 1
  // percent.
  return 100.0 * std::sqrt(harmonics) / best;
}

std::vector<double> loud_onsets(double seconds, unsigned seed, int rate) {
  std::vector<double> s(static_cast<std::size_t>(seconds * rate), 0.0);
  // One generator feeds every draw, so the seed fixes the whole signal, and a draw added or moved
  // changes all the sounds after it.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  const auto at = [rate](double t) { return static_cast<std::size_t>(t * rate); };
  // A click of `length` samples at -3 dBFS peak, added at `from`.
  const auto click = [&](std::size_t from, std::size_t length) {
    // The noise is built in full before it is added, because its peak must be known to scale it:
    // whatever the draws, the click peaks at 0.7079.
    std::vector<double> c(length);
    double peak = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
      c[i] = noise(random) * std::exp(-static_cast<double>(i) / (0.0007 * rate));
      peak = std::max(peak, std::abs(c[i]));
    }
    for (std::size_t i = 0; i < length && from + i < s.size(); ++i) s[from + i] += c[i] / peak * 0.7079;
  };
  std::size_t from = at(0.05);
  // The 0.3 s kept free exceed the longest tone (0.15 s), so the loop that writes the tone needs
  // no bounds check of its own.
  while (from + at(0.3) < s.size()) {
    const std::size_t length = at(0.06 + 0.09 * u(random));
    const double phase = 2.0 * M_PI * u(random);
    for (std::size_t i = 0; i < length; ++i)
      s[from + i] = 0.5 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate + phase);
    // The click starts at least 5 ms into the tone and, being 4 ms long, ends about 6 ms or more
    // before the tone does, so it never sets the sound's edges. Tone and click can add up to about
    // 1.21, which the clamp at the end cuts to full scale.
    click(from + at(0.005) + static_cast<std::size_t>(u(random) * static_cast<double>(length - at(0.015))), at(0.004));
    from += length + at(0.03 + 0.05 * u(random));
    if (u(random) < 0.4) {
      const std::size_t alone = at(0.003 + 0.004 * u(random));
      click(from, alone);
      from += alone + at(0.03 + 0.05 * u(random));
    }
  }
  // As a 16-bit file holds it.
  for (double& v : s) v = std::round(std::clamp(v, -1.0, 32767.0 / 32768.0) * 32768.0) / 32768.0;
  return s;
}

std::vector<SharpSound> sharp_sounds(std::size_t count, std::size_t first, unsigned seed) {
  static const char* const claps[] = {
      "ElectricEmpireKit/EE_Clap.flac",      "ElectricEmpireKit/EE_Clap_Hard.flac",
      "Gimme A Hand 1.0/HandClap-Hardest.wav", "Gimme A Hand 1.0/HandClap-Hard.wav",
      "Gimme A Hand 1.0/HandClap-Med.wav",     "Gimme A Hand 1.0/HandClap-Soft.wav",
      "Gimme A Hand 1.0/HandClap-Softest.wav", "HardElectro1/Amp_Clap_1.flac",
      "HardElectro1/Clap_1.flac",              "Millo-Drums_v.1/clap_Dry_c.flac",
      "Millo_MultiLayered2/clap_01.flac",      "Millo_MultiLayered2/clap_02.flac",
      "Millo_MultiLayered2/clap_03.flac",      "Millo_MultiLayered2/clap_04.flac",
      "The Black Pearl 1.0/HandClap.wav",
  };
  constexpr std::size_t n_claps = std::size(claps);
  // The claps read once, by one ffmpeg: the first channel of each at 44100
  // Hz, padded to a second, one after another; each at a peak of 1 without
  // the padding.
  static std::mutex read_mutex;
  // Stays empty when reading fails, so a later call tries again. Once filled it is never written
  // again, which is why clap_at() may read it after the lock is released.
  static std::vector<std::vector<double>> read;
  {
    std::lock_guard lock(read_mutex);
    if (read.empty()) {
      std::vector<std::string> args = {"-v", "error"};
      QString graph;
      for (std::size_t k = 0; k < n_claps; ++k) {
        args.insert(args.end(), {"-i", std::string(kDrumKits) + "/" + claps[k]});
        // Padding and then trimming makes each clap exactly 44100 samples long, so clap k starts
        // at sample k * 44100 of the joined output.
        graph += QString("[%1:a]pan=mono|c0=c0,aresample=44100,apad=whole_len=44100,atrim=end_sample=44100[c%1];").arg(k);
      }
      for (std::size_t k = 0; k < n_claps; ++k) graph += QString("[c%1]").arg(k);
      graph += QString("concat=n=%1:v=0:a=1[a]").arg(n_claps);
      args.insert(args.end(), {"-filter_complex", graph.toStdString(), "-map", "[a]", "-f", "s16le", "-c:a",
                               "pcm_s16le", "pipe:1"});
      const platform::RunResult r = platform::run_captured("ffmpeg", args, 60);
      // All 15 claps must be there in full, 1323000 bytes, or the offsets used below would read
      // past the end.
      if (!r.ok() || r.out.size() != n_claps * 44100 * 2) return {};
      std::vector<std::vector<double>> all;
      for (std::size_t k = 0; k < n_claps; ++k) {
        std::vector<double> s(44100);
        double peak = 0.0;
        for (std::size_t i = 0; i < s.size(); ++i) {
          std::int16_t v;
          std::memcpy(&v, r.out.data() + 2 * (k * 44100 + i), 2);
          s[i] = v / 32768.0;
          peak = std::max(peak, std::abs(s[i]));
        }
        while (!s.empty() && s.back() == 0.0) s.pop_back();
        // A silent clap would mean dividing by zero in the next step.
        if (peak == 0.0) return {};
        for (double& v : s) v /= peak;
        all.push_back(std::move(s));
      }
      // Filled only when every clap has been read, so a failure on the way leaves no partial set
      // behind.
      read = std::move(all);
    }
  }
  // Returns a copy: the caller scales its samples in place, and the stored clap must keep its peak
  // of 1.
  const auto clap_at = [&](std::size_t k) { return read[k]; };
  const auto as_16_bits = [](double v) { return std::round(std::clamp(v, -1.0, 32767.0 / 32768.0) * 32768.0) / 32768.0; };
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<SharpSound> out;
  std::size_t clap = first;
  // Only the two clap kinds move this on, so three sounds use up two claps. With `first` 14, six
  // sounds take claps 14, 0, 1 and 2.
  const auto next_clap = [&] { return clap_at(clap++ % n_claps); };
  for (std::size_t k = 0; k < count; ++k) {
    SharpSound sound{"", {}};
    switch (k % 3) {
      case 0:
        sound.kind = "clap";
        sound.samples = next_clap();
        for (double& v : sound.samples) v = as_16_bits(v * std::pow(10.0, -0.9 / 20.0));
        break;
      case 1: {
        sound.kind = "clipped clap";
        sound.samples = next_clap();
        // The stored peak is 1, so a gain of 3 to 20 dB (about 1.41 to 10 times) always goes over
        // full scale, and the clamp in as_16_bits() does the clipping.
        const double louder = std::pow(10.0, (3.0 + 17.0 * u(random)) / 20.0);
        for (double& v : sound.samples) v = as_16_bits(v * louder);
        break;
      }
      default: {
        sound.kind = "noise burst";
        const double top = u(random) < 0.5 ? 0.9 : 1.0;
        sound.samples.resize(static_cast<std::size_t>(0.03 * 44100));
        for (double& v : sound.samples) v = as_16_bits(top * (2.0 * u(random) - 1.0));
        break;
      }
    }
    if (sound.samples.empty()) return {};
    out.push_back(std::move(sound));
  }
  return out;
}

std::vector<double> one_after_another(const std::vector<SharpSound>& sounds, double gap_s, int rate) {
  const auto gap = static_cast<std::size_t>(gap_s * rate);
  std::vector<double> s;
  for (const SharpSound& sound : sounds) {
    // Silence goes in before each sound, and once more after the loop, so no sound touches either
    // end. Two sounds of 1000 samples with gaps of 441 make 3323.
    s.resize(s.size() + gap, 0.0);
    s.insert(s.end(), sound.samples.begin(), sound.samples.end());
  }
  s.resize(s.size() + gap, 0.0);
  return s;
}

void write_stereo_wav(const QString& path, const std::vector<double>& samples) {
  QByteArray pcm;
  for (const double v : samples) {
    // Samples must lie between -1 and 32767/32768, as the generators above leave them: 1.0 would
    // round to 32768, one past the 16-bit range. Values that are whole 16-bit steps are written
    // without loss.
    const auto s = static_cast<std::int16_t>(std::lround(v * 32768.0));
    for (int channel = 0; channel < 2; ++channel) pcm.append(reinterpret_cast<const char*>(&s), 2);
  }
  write_wav_pcm16(path, 2, 44100, pcm);
}

DecodedPeak decoded_peak(const QString& path, double level_dbfs) {
  DecodedPeak p;
  // Decoded to float because a lossy codec can overshoot: a value above 1.0 survives here, where
  // 16-bit output would cut it.
  const platform::RunResult r = platform::run_captured(
      "ffmpeg", {"-v", "error", "-i", path.toStdString(), "-map", "0:a:0", "-f", "f32le", "-c:a", "pcm_f32le", "pipe:1"},
      120);
  if (!r.ok() || r.out.empty()) return p;
  const double level = std::pow(10.0, level_dbfs / 20.0);
  float peak = 0.0f;
  for (std::size_t i = 0; i + 4 <= r.out.size(); i += 4) {
    float v;
    std::memcpy(&v, r.out.data() + i, 4);
    peak = std::max(peak, std::abs(v));
    // Channels are interleaved and each value counts by itself, so a stereo frame loud on both
    // sides adds 2.
    p.reaching += std::abs(v) >= level;
  }
  p.peak_dbfs = peak > 0.0f ? 20.0 * std::log10(peak) : -200.0;
  return p;
}

namespace {

// The runs of non-zero samples of `s` between silences of at least `gap`
// samples: [begin, end) each.
std::vector<std::pair<std::size_t, std::size_t>> sounds_of(const std::vector<double>& s, std::size_t gap) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  // Starting at `gap` lets a sound on the very first sample open a run.
  std::size_t zeros = gap;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == 0.0) {
      ++zeros;
      continue;
    }
    // Shorter stretches of zeros, such as a zero crossing, stay inside the run, and the end moves
    // only on non-zero samples, so closing silence is left out. With a gap of 3, the samples 0 5 0
    // 0 7 0 0 0 9 give [1, 5) and [8, 9).
    if (zeros >= gap || runs.empty()) runs.push_back({i, i + 1});
    runs.back().second = i + 1;
    zeros = 0;
  }
  return runs;
}

}  // namespace

// Works in two stages for each recorded sound: first one fixed offset into `played` for the whole
// sound, then a cheapest-path search around that offset for single frames left out or repeated.
std::vector<OnsetPair> onset_pairs(const std::vector<double>& played, const std::vector<double>& recorded, int rate) {
  constexpr double kAudible = 256.0 / 32768.0;  // -42 dBFS
  const auto gap = static_cast<std::size_t>(0.002 * rate);
  // A limited sound may lose a quiet sample or two at its ends: the sounds
  // played of about the same length are candidates, each tried a few
  // samples either way. Placed right, the recording is the sound under a
  // gain that changes slowly; a sample off, the ratio of the two jumps about
  // at every zero crossing. The pair is the close match (a correlation of
  // 0.95 or more) whose ratio varies least.
  constexpr long kSlack = 8;
  const auto theirs = sounds_of(played, gap);
  std::vector<OnsetPair> pairs;
  const auto ours = sounds_of(recorded, gap);
  // The first and the last sound are skipped, as the recording's ends may have cut them; fewer
  // than three sounds therefore give no pairs.
  for (std::size_t k = 1; k + 1 < ours.size(); ++k) {
    const auto [begin, end] = ours[k];
    const auto length = static_cast<long>(end - begin);
    double best = std::numeric_limits<double>::infinity();
    long best_at = -1;
    for (const auto& [their_begin, their_end] : theirs) {
      if (std::abs(static_cast<long>(their_end - their_begin) - length) > 2 * kSlack) continue;
      for (long shift = -kSlack; shift <= kSlack; ++shift) {
        const long at = static_cast<long>(their_begin) + shift;
        if (at < 0 || at + length > static_cast<long>(played.size())) continue;
        double xy = 0.0, xx = 0.0, yy = 0.0, variation = 0.0, last = std::nan("");
        std::size_t ratios = 0;
        for (long i = 0; i < length; ++i) {
          const double x = played[static_cast<std::size_t>(at + i)], y = recorded[begin + static_cast<std::size_t>(i)];
          xy += x * y;
          xx += x * x;
          yy += y * y;
          // Near a zero crossing the ratio is mostly rounding error. `last` is kept, so the next
          // audible sample is compared with the one before the crossing.
          if (std::abs(x) < kAudible) continue;
          if (!std::isnan(last)) variation += std::abs(y / x - last);
          last = y / x;
          ++ratios;
        }
        // The correlation is normalised, so a steady gain does not lower it. Fewer than two ratios
        // would leave a variation of 0, which would win without having shown anything.
        if (xx <= 0.0 || yy <= 0.0 || xy / std::sqrt(xx * yy) < 0.95 || ratios < 2) continue;
        if (variation / static_cast<double>(ratios) < best) {
          best = variation / static_cast<double>(ratios);
          best_at = at;
        }
      }
    }
    // A sound with no close match adds no pair, so the result can hold fewer sounds than the
    // recording.
    if (best_at < 0) continue;
    // A drift correction leaves out or repeats single frames, on a busy
    // machine as often as one in 15 ms, so up to kMoves within one sound:
    // followed frame by frame, the path with the most slowly changing ratio,
    // where the alignment moves back by a frame at a repeated frame (an
    // exact copy of the one before) and on by a frame at a cost, and holds
    // for kHold frames after a move (so that it cannot step around a change
    // of gain).
    constexpr long kMoves = 12;
    constexpr long kStates = 2 * kMoves + 1;
    constexpr long kHold = 64;
    // A frame left out costs a little, so that of two equal paths the one
    // with fewer moves wins, and less than the ratio's jumps over the few
    // samples between a frame left out near a sound's end and that end
    // (at a cost of 1, a path stayed a frame off there, and a recording of
    // steady gain read as a change of a tenth of it in one sample). A move
    // cannot hide a change of gain: every sample after it would be a frame
    // off.
    constexpr double kMoveCost = 0.001;
    // NaN marks a frame with nothing to compare, outside `played` or too quiet there. Alignment d
    // means an offset of d - kMoves, from -12 to +12, so d = 12 is the offset found above.
    const auto ratio = [&](long i, long d) {
      const long j = best_at + i + d - kMoves;
      if (j < 0 || j >= static_cast<long>(played.size())) return std::nan("");
      const double x = played[static_cast<std::size_t>(j)];
      return std::abs(x) < kAudible ? std::nan("") : recorded[begin + static_cast<std::size_t>(i)] / x;
    };
    // State: alignment d, frames held since its last move (up to kHold).
    constexpr long kAll = kStates * (kHold + 1);
    const auto state = [](long d, long held) { return d * (kHold + 1) + held; };
    const double never = std::numeric_limits<double>::infinity();
    std::vector<double> cost(kAll, never), next(kAll);
    // The predecessor of every state at every frame, needed to walk the path back. With 25 * 65 =
    // 1625 states, a 150 ms sound at 44100 Hz takes about 43 MB.
    std::vector<int> from(static_cast<std::size_t>(length * kAll), -1);
    // Any alignment may start, at no cost and with its hold already served, so the offset found
    // above need not fit the sound's first frames.
    for (long d = 0; d < kStates; ++d) cost[static_cast<std::size_t>(state(d, kHold))] = 0.0;
    for (long i = 1; i < length; ++i) {
      std::fill(next.begin(), next.end(), never);
      // Equal neighbours also occur without a repeat, as in a clipped peak, so this only permits a
      // move back and does not force one.
      const bool repeated = recorded[begin + static_cast<std::size_t>(i)] == recorded[begin + static_cast<std::size_t>(i - 1)];
      for (long e = 0; e < kStates; ++e) {
        // The same for all hold counts of an alignment, so it is worked out once outside the inner
        // loop. A frame without a ratio costs nothing.
        const double change = [&] {
          const double now = ratio(i, e), before = ratio(i - 1, e);
          return std::isnan(now) || std::isnan(before) ? 0.0 : std::abs(now - before);
        }();
        for (long held = 0; held <= kHold; ++held) {
          const double c = cost[static_cast<std::size_t>(state(e, held))];
          if (c == never) continue;
          const auto relax = [&](long to, double add) {
            if (c + add < next[static_cast<std::size_t>(to)]) {
              next[static_cast<std::size_t>(to)] = c + add;
              from[static_cast<std::size_t>(i * kAll + to)] = static_cast<int>(state(e, held));
            }
          };
          relax(state(e, std::min(kHold, held + 1)), change);
          if (held == kHold) {
            // A repeated frame is an exact copy of the one before it.
            if (e > 0 && repeated) relax(state(e - 1, 0), 0.0);
            // Moving back pairs this frame with the played sample its predecessor had; moving on
            // skips one. If frame 100 sits on played sample 500, frame 101 gets 500 after a move
            // back, 501 without a move and 502 after a move on.
            if (e + 1 < kStates) relax(state(e + 1, 0), kMoveCost);
          }
        }
      }
      cost.swap(next);
    }
    std::vector<long> path(static_cast<std::size_t>(length));
    // The path is read from its cheapest end state backwards, since only the predecessors were
    // stored; dividing by kHold + 1 drops the hold count and leaves the alignment.
    long at_state = static_cast<long>(std::min_element(cost.begin(), cost.end()) - cost.begin());
    for (long i = length - 1; i >= 0; --i) {
      path[static_cast<std::size_t>(i)] = at_state / (kHold + 1);
      if (i > 0) at_state = from[static_cast<std::size_t>(i * kAll + at_state)];
    }
    OnsetPair run;
    for (long i = 0; i < length; ++i) {
      // Splitting at each move keeps neighbours within a run neighbours in both signals; across a
      // move, fastest_gain_change() would take the jump in alignment for a change of gain.
      if (i > 0 && path[static_cast<std::size_t>(i)] != path[static_cast<std::size_t>(i - 1)]) {
        pairs.push_back(std::move(run));
        run = {};
      }
      const long j = best_at + i + path[static_cast<std::size_t>(i)] - kMoves;
      // A frame aligned outside `played` gets 0, which keeps both runs equally long and is too
      // quiet for fastest_gain_change() to use.
      run.played.push_back(j >= 0 && j < static_cast<long>(played.size()) ? played[static_cast<std::size_t>(j)] : 0.0);
      run.recorded.push_back(recorded[begin + static_cast<std::size_t>(i)]);
    }
    pairs.push_back(std::move(run));
  }
  return pairs;
}

double fastest_gain_change(const std::vector<double>& played, const std::vector<double>& recorded, double full_gain) {
  constexpr double kAudible = 256.0 / 32768.0;  // -42 dBFS
  double fastest = 0.0;
  const std::size_t n = std::min(played.size(), recorded.size());
  for (std::size_t i = 1; i < n; ++i) {
    // Both neighbours must be audible, as a ratio to a near-zero sample says nothing about gain.
    // If no two are, the result is 0, the same as for a steady gain.
    if (std::abs(played[i]) < kAudible || std::abs(played[i - 1]) < kAudible) continue;
    const double change = std::abs(recorded[i] / played[i] - recorded[i - 1] / played[i - 1]);
    // Played 0.5, 0.5 and recorded 0.5, 0.45 take the ratio from 1.0 to 0.9: a change of 0.1 for a
    // `full_gain` of 1. That argument must not be 0.
    fastest = std::max(fastest, change / full_gain);
  }
  return fastest;
}

double largest_step(const std::vector<double>& samples) {
  double largest = 0.0;
  for (std::size_t i = 1; i < samples.size(); ++i) largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
  return largest;
}
