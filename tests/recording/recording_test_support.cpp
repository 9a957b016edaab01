#include "recording_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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
