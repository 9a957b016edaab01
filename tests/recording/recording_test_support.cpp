#include "recording_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/process.h"

std::optional<MediaInfo> probe_media(const QString& path) {
  const platform::RunResult r = platform::run_captured(
      "ffprobe", {"-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", path.toStdString()},
      120);
  if (!r.ok()) return std::nullopt;
  const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
  MediaInfo info;
  for (const QJsonValue& v : root["streams"].toArray()) {
    const QJsonObject s = v.toObject();
    if (s["codec_type"].toString() == "video" && info.video_codec.isEmpty()) {
      info.video_codec = s["codec_name"].toString();
      info.pix_fmt = s["pix_fmt"].toString();
      info.width = s["width"].toInt();
      info.height = s["height"].toInt();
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

QByteArray decode_frame_bgr(const QString& path, double seconds, int width, int height) {
  const platform::RunResult r = platform::run_captured(
      "ffmpeg",
      {"-v", "error", "-ss", QString::number(seconds, 'f', 3).toStdString(), "-i", path.toStdString(), "-frames:v",
       "1", "-f", "rawvideo", "-pix_fmt", "bgr24", "pipe:1"},
      60);
  QByteArray bytes = QByteArray::fromStdString(r.out);
  if (bytes.size() != static_cast<qsizetype>(width) * height * 3) return {};
  return bytes;
}

namespace {

// The first audio stream as mono 48 kHz samples; empty when it cannot be read.
std::vector<std::int16_t> mono_samples(const QString& path) {
  const platform::RunResult r = platform::run_captured(
      "ffmpeg", {"-v", "error", "-i", path.toStdString(), "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "s16le",
                 "pipe:1"},
      120);
  if (!r.ok()) return {};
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
  for (std::size_t i = samples.size(); i-- > 0;) {
    if (std::abs(static_cast<int>(samples[i])) >= threshold) return static_cast<double>(i + 1) / 48000.0;
  }
  return std::nullopt;
}

std::vector<double> sound_onsets(const QString& path, int threshold, double quiet_s) {
  const std::vector<std::int16_t> samples = mono_samples(path);
  std::vector<double> onsets;
  const auto quiet = static_cast<std::size_t>(quiet_s * 48000.0);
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
    track.samples[i] = s / 32768.0;
  }
  return track;
}

namespace {

// The samples of `seconds` from `from`, clipped to the track.
std::pair<std::size_t, std::size_t> span_of(const SoundTrack& track, double from, double seconds) {
  const auto at = [&](double t) {
    return std::min(track.samples.size(), static_cast<std::size_t>(std::max(0.0, t) * track.rate));
  };
  return {at(from), at(from + seconds)};
}

double to_db(double x) { return x > 0.0 ? 20.0 * std::log10(x) : -200.0; }

// The amplitude of the component at `hz` in samples [b, e), Hann-windowed.
double amplitude_at(const SoundTrack& track, std::size_t b, std::size_t e, double hz) {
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

std::optional<double> sound_onset(const SoundTrack& track) {
  double peak = 0.0;
  for (double v : track.samples) peak = std::max(peak, std::abs(v));
  if (peak <= 0.0) return std::nullopt;
  for (std::size_t i = 0; i < track.samples.size(); ++i) {
    if (std::abs(track.samples[i]) >= peak / 2.0) return static_cast<double>(i) / track.rate;
  }
  return std::nullopt;
}

double tone_thd_percent(const SoundTrack& track, double hz, double from, double seconds) {
  const auto [b, e] = span_of(track, from, seconds);
  if (e - b < 1024) return 100.0;
  double f0 = hz;
  double best = 0.0;
  for (double f = hz - 1.0; f <= hz + 1.0; f += 0.05) {
    const double a = amplitude_at(track, b, e, f);
    if (a > best) {
      best = a;
      f0 = f;
    }
  }
  if (best <= 0.0) return 100.0;
  double harmonics = 0.0;
  for (int k = 2; k <= 10 && k * f0 < track.rate / 2.0; ++k) {
    const double a = amplitude_at(track, b, e, k * f0);
    harmonics += a * a;
  }
  return 100.0 * std::sqrt(harmonics) / best;
}
