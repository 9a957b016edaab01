#include "audio/microphone_path.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

#include "audio/audio_devices.h"
#include "engine/diagnostics.h"
#include "platform/file_io.h"

void MicrophonePath::reset(const QString& output_file, int channels, int samplerate, MicrophoneGain::Ceiling ceiling,
                           std::shared_ptr<const RecordingTimeline> timeline) {
  _mic_temp_raw.reset();
  _timeline = std::move(timeline);
  _raw_path = output_file + ".mic.raw";
  _channels = channels;
  _samplerate = samplerate;
  _gain = MicrophoneGain(channels, samplerate, ceiling);
  _raw_bytes = 0;
  _write_error = 0;
  _mic_first_frame_time.reset();
  _mic_marks.clear();
  _mic_frame_count = 0;
  _mic_last_data_time.reset();
  _mic_was_paused = false;
  _mic_rate_anchor_t.reset();
  _mic_rate_anchor_samples = 0;
  _mic_rate_last_t.reset();
  _mic_effective_rate.reset();
  _mic_status_count = 0;
  _mic_status_last_log = 0.0;
  _heard_until.store(std::numeric_limits<double>::quiet_NaN());
}

void MicrophonePath::audio_callback(const float* indata, std::size_t frames, std::uint32_t status, double now,
                                    const MicGates& gates, double mic_volume, const LiveFeed& live_feed,
                                    std::optional<double> capture_t) {
  try {
    // Every block goes through the gain, whether it belongs to the recording
    // or not, so that its delay holds the frames just before. What comes
    // out was taken the gain's delay before what went in.
    _convert(indata, frames, mic_volume);
    const double start = (capture_t && _samplerate > 0 ? *capture_t : now) - _gain.delay_seconds();
    const double end = capture_t && _samplerate > 0 ? start + static_cast<double>(frames) / _samplerate : start;
    if (!(_heard_until.load() >= end)) _heard_until.store(end);
    // Captured at or after the stop: not the recording's.
    const double stop_time = gates.stop_time.load();
    const bool after_stop = !std::isnan(stop_time) && start >= stop_time;
    if (status != 0 && gates.recording_active.load() && !gates.pause_flag.load()) {
      ++_mic_status_count;
      if (now - _mic_status_last_log >= STATUS_LOG_INTERVAL_S) {
        diag(QString("麦克风采集状态异常: %1 (累计%2次)")
                 .arg(QString::fromStdString(platform::audio_status_text(status)), QString::number(_mic_status_count)));
        _mic_status_last_log = now;
      }
    }
    // A block whose capture time is known goes by it: a source that delivers
    // in bursts hands over sound from before a pause during it, and sound
    // from the pause after the resume.
    if (_timeline && capture_t && _samplerate > 0) {
      if (!gates.recording_active.load() || !gates.audio_recording.load() || after_stop) return;
      _take_recorded(frames, start, stop_time, live_feed);
      return;
    }
    if (gates.pause_flag.load()) {
      _mic_was_paused = true;
      // The live writer still gets the block: the time line leaves out what
      // was captured while paused, but a source that delivers in bursts
      // hands over sound from before the pause during it.
      if (gates.recording_active.load() && gates.audio_recording.load() && !after_stop && live_feed) {
        _feed_live(frames, start, live_feed);
      }
      return;
    }
    if (!gates.recording_active.load() || !gates.audio_recording.load() || after_stop) return;
    if (end > stop_time) {
      // A block that runs past the stop keeps only what came before it.
      const auto kept = std::llround((stop_time - start) * _samplerate);
      frames = static_cast<std::size_t>(std::clamp<long long>(kept, 1, static_cast<long long>(frames)));
      _pcm.resize(frames * static_cast<std::size_t>(_channels));
      _admit_block(frames, start, start + static_cast<double>(frames) / _samplerate, live_feed);
      return;
    }
    _admit_block(frames, start, end, live_feed);
  } catch (const std::exception& e) {
    diag("audio_callback异常: " + QString::fromUtf8(e.what()));
  } catch (...) {
    diag("audio_callback异常: unknown error");
  }
}

void MicrophonePath::_take_recorded(std::size_t frames, double start, double stop_time, const LiveFeed& live_feed) {
  // A block that runs past the stop keeps only what came before it.
  if (!std::isnan(stop_time) && start + static_cast<double>(frames) / _samplerate > stop_time) {
    const auto kept = std::llround((stop_time - start) * _samplerate);
    frames = static_cast<std::size_t>(std::clamp<long long>(kept, 1, static_cast<long long>(frames)));
    _pcm.resize(frames * static_cast<std::size_t>(_channels));
  }
  const std::optional<double> origin = _timeline->origin();
  const auto frame_at = [&](double t) {
    const auto n = std::llround((t - start) * _samplerate);
    return static_cast<std::size_t>(std::clamp<long long>(n, 0, static_cast<long long>(frames)));
  };
  // The copy keeps the recorded parts, on a clock that stands still while
  // the recording is paused.
  for (const RecordingTimeline::Span& span :
       _timeline->recorded_spans(start, start + static_cast<double>(frames) / _samplerate)) {
    const std::size_t from = frame_at(span.begin);
    const std::size_t to = std::max(from, frame_at(span.end));
    if (to == from || !origin) continue;
    const double at = *origin + span.media;
    _keep(from, to - from, at, at + static_cast<double>(to - from) / _samplerate);
  }
  // The live writer places the whole block by the same time line itself.
  _feed_live(frames, start, live_feed);
}

double MicrophonePath::_copy_time(double t) const {
  if (!_timeline) return t;
  const std::optional<double> origin = _timeline->origin();
  const std::optional<double> recorded = _timeline->media_time_clamped(t);
  return origin && recorded && t >= *origin ? *origin + *recorded : t;
}

void MicrophonePath::_admit_block(std::size_t frames, double start, double end, const LiveFeed& live_feed) {
  _keep(0, frames, start, end);
  _feed_live(frames, start, live_feed);
}

void MicrophonePath::_keep(std::size_t offset, std::size_t frames, double start, double end) {
  if (!_mic_first_frame_time) {
    _mic_first_frame_time = start;
    _mic_marks.assign({RateMark{start, 0}});
    if (!_mic_temp_raw) {
      // A file that cannot be created is not tried again: the recording goes
      // on with the live feed.
      try {
        _open_raw_file();
      } catch (const std::exception& e) {
        diag("audio_callback异常: " + QString::fromUtf8(e.what()));
      }
    }
  }
  if (_mic_was_paused) {
    _mic_was_paused = false;
    _mic_rate_anchor_t = start;
    _mic_rate_anchor_samples = _mic_frame_count;
    _mic_rate_last_t = start;
    _mic_marks.push_back({start, _mic_frame_count});
  }

  // The raw file and the live feed do not depend on each other: a block the
  // disk refuses still reaches the live encoder.
  if (_mic_temp_raw) {
    try {
      _write_raw(_pcm.data() + offset * static_cast<std::size_t>(_channels), frames, end);
    } catch (const std::exception& e) {
      diag("audio_callback异常: " + QString::fromUtf8(e.what()));
    }
  }

  if (!_mic_rate_anchor_t) {
    _mic_rate_anchor_t = end;
    _mic_rate_anchor_samples = _mic_frame_count;
    _mic_rate_last_t = end;
  } else if (end - _mic_rate_last_t.value_or(end) >= MARK_INTERVAL_S) {
    const double span = end - *_mic_rate_anchor_t;
    if (span >= MARK_INTERVAL_S && _mic_frame_count > _mic_rate_anchor_samples) {
      _mic_effective_rate = static_cast<double>(_mic_frame_count - _mic_rate_anchor_samples) / span;
    }
    _mic_rate_last_t = end;
    if (!_mic_marks.empty() && end - _mic_marks.back().t >= MARK_INTERVAL_S) {
      _mic_marks.push_back({end, _mic_frame_count});
    }
  }
}

void MicrophonePath::_convert(const float* indata, std::size_t frames, double mic_volume) {
  const std::size_t samples = frames * static_cast<std::size_t>(_channels);
  _pcm.resize(samples);
  _gain.convert(indata, frames, mic_volume, _pcm.data());
}

void MicrophonePath::_feed_live(std::size_t frames, double capture_t, const LiveFeed& live_feed) {
  if (!live_feed) return;
  try {
    live_feed(_pcm.data(), frames, capture_t);
  } catch (...) {
    // The live encoder keeps its own failures.
  }
}

void MicrophonePath::_open_raw_file() {
  auto file = std::make_unique<QFile>(_raw_path);
  // Unbuffered, each block written to the descriptor at once: a failure is
  // known at once and belongs to that block.
  if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    throw std::runtime_error("cannot create " + _raw_path.toStdString() + ": " + file->errorString().toStdString());
  }
  // The samples begin after the room for a header, which the first of them
  // brings into being (zeros, never written). A device has no such room.
  if (!file->isSequential() && !file->seek(kMicRawHeaderBytes)) {
    throw std::runtime_error("cannot seek in " + _raw_path.toStdString() + ": " + file->errorString().toStdString());
  }
  _mic_temp_raw = std::move(file);
  _raw_bytes = 0;
  diag("麦克风音频写入临时文件: " + _raw_path);
}

void MicrophonePath::_write_raw(const std::int16_t* pcm, std::size_t frames, double end) {
  static_assert(std::endian::native == std::endian::little, "the raw file holds little-endian samples");
  const std::size_t bytes = frames * static_cast<std::size_t>(_channels) * sizeof(std::int16_t);
  if (const int error = platform::write_fully(_mic_temp_raw->handle(), pcm, bytes)) {
    // Back to the end of the last whole block, so that a partial block never
    // shifts the samples that follow; cutting back needs no room.
    _mic_temp_raw->resize(kMicRawHeaderBytes + _raw_bytes);
    _mic_temp_raw->seek(kMicRawHeaderBytes + _raw_bytes);
    int none = 0;
    _write_error.compare_exchange_strong(none, error);
    throw std::runtime_error("write to " + _raw_path.toStdString() + " failed: " + platform::error_text(error));
  }
  _raw_bytes += static_cast<std::int64_t>(bytes);
  _mic_frame_count += static_cast<std::int64_t>(frames);
  _mic_last_data_time = end;
}

void MicrophonePath::end_of_capture(int audio_samplerate, std::optional<double> stop_time) {
  // The recording's end on the copy's clock: a stop during a pause is where
  // the pause began.
  if (stop_time) stop_time = _copy_time(*stop_time);
  const std::size_t missing =
      _mic_temp_raw && stop_time && _mic_last_data_time && *stop_time > *_mic_last_data_time
          ? static_cast<std::size_t>(std::llround((*stop_time - *_mic_last_data_time) * _samplerate))
          : 0;
  if (missing > 0) {
    _pcm.assign(std::min<std::size_t>(missing, static_cast<std::size_t>(_samplerate)) * _channels, 0);
    try {
      for (std::size_t left = missing; left > 0;) {
        const std::size_t n = std::min(left, _pcm.size() / _channels);
        _write_raw(_pcm.data(), n, *_mic_last_data_time + static_cast<double>(n) / _samplerate);
        left -= n;
      }
      diag(QString("麦克风结尾补静音 %1s").arg(QString::number(static_cast<double>(missing) / _samplerate, 'f', 3)));
    } catch (const std::exception& e) {
      diag("audio_callback异常: " + QString::fromUtf8(e.what()));
    }
  }
  if (_mic_temp_raw) {
    _mic_temp_raw.reset();  // a failing close is of no further use
    diag(QString("麦克风临时文件已关闭, 共写入 %1 帧").arg(_mic_frame_count));
  }
  if (!_mic_marks.empty() && _mic_last_data_time && *_mic_last_data_time > _mic_marks.back().t) {
    _mic_marks.push_back({*_mic_last_data_time, _mic_frame_count});
  }
  std::optional<double> lowest, highest;
  for (std::size_t i = 1; i < _mic_marks.size(); ++i) {
    const double dt = _mic_marks[i].t - _mic_marks[i - 1].t;
    const std::int64_t dn = _mic_marks[i].frames - _mic_marks[i - 1].frames;
    if (dt <= 0.05 || dn <= 0) continue;
    const double rate = static_cast<double>(dn) / dt;
    lowest = std::min(lowest.value_or(rate), rate);
    highest = std::max(highest.value_or(rate), rate);
  }
  if (lowest) {
    diag(QString("麦克风分段漂移锚点: %1个, 段速率范围 %2~%3Hz (标称%4Hz)")
             .arg(QString::number(_mic_marks.size()), QString::number(*lowest, 'f', 1),
                  QString::number(*highest, 'f', 1), QString::number(audio_samplerate)));
  }
}

int MicrophonePath::_mic_input_rate(int audio_samplerate) const {
  return mic_input_rate(_mic_effective_rate, audio_samplerate);
}

int mic_input_rate(std::optional<double> effective_rate, int audio_samplerate) {
  if (!effective_rate || *effective_rate == 0.0) return audio_samplerate;
  const double r = *effective_rate;
  const double nominal = static_cast<double>(audio_samplerate);
  if (nominal * 0.97 < r && r < nominal * 1.03) {
    // Nearest integer, a half to the even neighbour.
    double whole = std::floor(r);
    const double fraction = r - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
    diag(QString::asprintf("麦克风漂移校正: 实测采样率 %.2fHz (标称%dHz)", r, audio_samplerate));
    return static_cast<int>(whole);
  }
  diag(QString::asprintf("麦克风实测采样率异常(%.2fHz)，使用标称值", r));
  return audio_samplerate;
}

std::optional<int> MicrophonePath::_get_audio_device_id(const QString& source_type,
                                                        std::exception_ptr* failure) const {
  return choose_audio_device(source_type, query_audio_devices, diag, failure);
}

bool keep_mic_raw_as_wav(const QString& raw, const QString& wav, int channels, int rate, QString* error) {
  const auto refuse = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  QFile file(raw);
  const qint64 samples = file.size() - kMicRawHeaderBytes;
  if (samples <= 0) return refuse("no samples");
  if (QFileInfo::exists(wav)) return refuse(wav + " exists");
  if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) return refuse(file.errorString());
  const int frame_bytes = channels * 2;
  // RIFF, or RF64 past 4 GiB: either fills the room exactly.
  const QByteArray header = wav_header(channels, rate, static_cast<std::uint64_t>(samples - samples % frame_bytes),
                                       WavHeaderRoom::ForRf64);
  // Within the first block of the file: takes no room.
  if (const int e = platform::write_fully_at(file.handle(), 0, header.constData(), static_cast<std::size_t>(header.size())))
    return refuse(QString::fromStdString(platform::error_text(e)));
  file.close();
  // A rename, never the copy that QFile::rename falls back to.
  std::error_code ec;
  std::filesystem::rename(std::filesystem::path(QFile::encodeName(raw).toStdString()),
                          std::filesystem::path(QFile::encodeName(wav).toStdString()), ec);
  if (ec) return refuse(QString::fromStdString(ec.message()));
  return true;
}
