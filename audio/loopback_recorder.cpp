#include "audio/loopback_recorder.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <stdexcept>
#include <vector>

#include "audio/capture_spill.h"
#include "audio/pcm16.h"
#include "audio/wav_file.h"
#include "engine/diagnostics.h"
#include "platform/clock.h"
#include "platform/file_io.h"

static_assert(std::endian::native == std::endian::little, "samples are kept and written little-endian");

namespace {

constexpr double kStartWaitSeconds = 2.0;
constexpr double kIdleSeconds = 0.001;
// A packet later than expected by more than this is preceded by silence.
constexpr std::int64_t kGapTicks = 50'000;  // 5 ms
constexpr double kLongestGapSeconds = 3600.0;
// Steps between passes this long or longer (a machine that slept) are not
// counted as active time.
constexpr double kLongestActiveStep = 10.0;
constexpr std::size_t kSaveFrames = 16384;  // frames converted at a time

bool supported(const platform::LoopbackFormat& f) {
  const bool float32 = f.sample_type == platform::SampleType::Float && f.bits_per_sample == 32;
  const bool int16 = f.sample_type == platform::SampleType::Integer && f.bits_per_sample == 16;
  return (float32 || int16) && f.samplerate > 0 && f.channels > 0 &&
         f.bytes_per_frame == f.channels * f.bits_per_sample / 8;
}

QString shape(std::uint64_t frames, int channels) { return QString("(%1, %2)").arg(frames).arg(channels); }

}  // namespace

// ---- Ready event -------------------------------------------------------------

void WasapiLoopbackRecorder::ReadyEvent::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

void WasapiLoopbackRecorder::ReadyEvent::clear() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool WasapiLoopbackRecorder::ReadyEvent::wait_for(double seconds) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_; });
}

// ---- Life cycle ----------------------------------------------------------------

WasapiLoopbackRecorder::WasapiLoopbackRecorder() = default;

WasapiLoopbackRecorder::~WasapiLoopbackRecorder() { stop(); }

bool WasapiLoopbackRecorder::start() {
  // A capture thread that ended on a failure of its loop is collected first.
  if (_thread.joinable()) {
    running = false;
    _thread.join();
  }
  running = true;
  try {
    audio_data.reset();  // the last run's file goes before the new one is made
    audio_data = std::make_unique<CaptureSpill>(temp_dir);
    spill_failed = false;
    _error = nullptr;
    heard_until = std::numeric_limits<double>::quiet_NaN();
    _first_frame_time.reset();
    effective_rate.reset();
    _total_frames = 0;
    _active_seconds = 0.0;
    _rate_seconds = 0.0;
    _ready_event.clear();
    _thread = std::thread([this] { _capture_thread(); });
  } catch (...) {
    running = false;
    throw;
  }

  // The capture thread says at once when its stream runs, and when it failed:
  // a sound server that is not there is known in milliseconds, and the
  // recording that waits here must not lose its first seconds to it.
  if (_ready_event.wait_for(kStartWaitSeconds) && running) return true;
  // Failed or late: the thread gives up its set-up as soon as it sees
  // `running` false, and nothing is left behind.
  running = false;
  _thread.join();
  if (_error) std::rethrow_exception(_error);
  throw std::runtime_error("WASAPI loopback failed to start (timeout)");
}

void WasapiLoopbackRecorder::stop() {
  running = false;
  // Every wait of the capture thread is short, so it ends at once unless a
  // listener holds it; afterwards the capture is the caller's alone.
  if (_thread.joinable()) _thread.join();
}

// ---- Capture thread ------------------------------------------------------------

// A packet read while the capture waited for its start, with a copy of its
// samples.
struct WasapiLoopbackRecorder::HeldPacket {
  platform::LoopbackPacket packet;
  std::vector<std::byte> data;
};

// Local to one run of the capture thread. Time stamps are 100-ns units.
struct WasapiLoopbackRecorder::CaptureState {
  bool let_through = false;  // `paused` has been read false
  std::deque<HeldPacket> held;
  std::int64_t total_frames = 0;
  std::optional<std::int64_t> last_qpc;
  std::uint32_t last_packet_frames = 0;
  bool need_baseline = true;
  std::optional<double> last_tick;
  double active_seconds = 0.0;
  double rate_seconds = 0.0;
  std::optional<std::int64_t> rate_segment_start;
  std::optional<std::int64_t> rate_segment_end;
};

void WasapiLoopbackRecorder::_capture_thread() {
  // Outlives the try block: the stream is stopped and released after the
  // closing line or the error line.
  std::unique_ptr<platform::LoopbackSource> source;
  try {
    source = open_source();
    if (!source) throw std::runtime_error("no loopback source");
    const std::optional<platform::LoopbackFormat> format = source->open(running);
    if (!format) return;  // start() gave up waiting
    samplerate = format->samplerate;
    channels = format->channels;
    bits_per_sample = format->bits_per_sample;
    _format = *format;
    diag(QString("WASAPI Loopback: %1Hz, %2ch, %3bit").arg(*samplerate).arg(*channels).arg(*bits_per_sample));
    // Only 32-bit float and 16-bit integer samples are understood; anything
    // else is refused rather than misread.
    if (!supported(*format)) {
      throw std::runtime_error(QString("Unsupported mix format: %1-bit %2, %3ch, %4 bytes per frame")
                                   .arg(format->bits_per_sample)
                                   .arg(format->sample_type == platform::SampleType::Float ? "float" : "integer")
                                   .arg(format->channels)
                                   .arg(format->bytes_per_frame)
                                   .toStdString());
    }
    if (!source->start(running)) return;  // start() gave up waiting
    _ready_event.set();
    _capture_loop(*source);
  } catch (const std::exception& e) {
    _error = std::current_exception();
    running = false;
    diag("WASAPI capture error: " + QString::fromStdString(e.what()));
    _ready_event.set();  // a start() still waiting learns of it now
  } catch (...) {
    _error = std::current_exception();
    running = false;
    diag("WASAPI capture error: unknown error");
    _ready_event.set();
  }
}

void WasapiLoopbackRecorder::_capture_loop(platform::LoopbackSource& source) {
  CaptureState s;
  while (running) {
    platform::LoopbackPacket packet;
    const bool got = source.read_packet(packet);
    const bool is_paused = paused;  // once per pass: a packet is paused or not as a whole
    if (got) {
      const double captured = static_cast<double>(packet.time_stamp) / 1e7;
      heard_until = captured + static_cast<double>(packet.frames) / _format.samplerate;
      const double end = end_time.load();
      if (!std::isnan(end) && captured >= end) {
        source.release_packet();  // captured after the recording's end
        continue;
      }
      if (is_paused) {
        if (!s.let_through) _hold(s, packet);
        _pause_reset(s);
      } else {
        _take_held(s);
        _take_packet(s, packet);
      }
      source.release_packet();
      continue;
    }
    if (is_paused) {
      _pause_reset(s);
    } else {
      _take_held(s);
      _active_step(s, source.now());
    }
    source.wait(kIdleSeconds);
  }
  _close_rate_segment(s);
  _total_frames = s.total_frames;
  _active_seconds = s.active_seconds;
  _rate_seconds = s.rate_seconds;
  diag(QString("WASAPI capture stopped, total frames: %1, active=%2s, rate_timeline=%3s")
           .arg(s.total_frames)
           .arg(s.active_seconds, 0, 'f', 3)
           .arg(s.rate_seconds, 0, 'f', 3));
}

std::int64_t WasapiLoopbackRecorder::_ticks_of(std::uint64_t frames) const {
  return static_cast<std::int64_t>(static_cast<double>(frames) * 1e7 / static_cast<double>(_format.samplerate));
}

void WasapiLoopbackRecorder::_active_step(CaptureState& s, double now) {
  if (s.last_tick) {
    const double dt = now - *s.last_tick;
    if (dt > 0.0 && dt < kLongestActiveStep) s.active_seconds += dt;
  }
  s.last_tick = now;
}

void WasapiLoopbackRecorder::_close_rate_segment(CaptureState& s) {
  if (s.rate_segment_start && *s.rate_segment_end > *s.rate_segment_start) {
    s.rate_seconds += static_cast<double>(*s.rate_segment_end - *s.rate_segment_start) / 1e7;
  }
}

void WasapiLoopbackRecorder::_pause_reset(CaptureState& s) {
  s.need_baseline = true;
  s.last_tick.reset();
  _close_rate_segment(s);
  s.rate_segment_start.reset();
  s.rate_segment_end.reset();
}

void WasapiLoopbackRecorder::_hold(CaptureState& s, const platform::LoopbackPacket& packet) {
  HeldPacket& h = s.held.emplace_back();
  h.packet = packet;
  if (packet.data && !(packet.flags & platform::LOOPBACK_SILENT)) {
    const std::size_t bytes = std::size_t{packet.frames} * static_cast<std::size_t>(_format.bytes_per_frame);
    h.data.assign(packet.data, packet.data + bytes);
  }
  h.packet.data = nullptr;
  const std::int64_t oldest = packet.time_stamp - static_cast<std::int64_t>(kHoldSeconds * 1e7);
  while (s.held.front().packet.time_stamp + _ticks_of(s.held.front().packet.frames) < oldest) s.held.pop_front();
}

void WasapiLoopbackRecorder::_take_held(CaptureState& s) {
  s.let_through = true;
  if (s.held.empty()) return;
  const double start = start_time.load();
  // Without a start nothing held is known to belong to the recording.
  if (!std::isnan(start)) {
    for (HeldPacket& h : s.held) {
      const double end = static_cast<double>(h.packet.time_stamp + _ticks_of(h.packet.frames)) / 1e7;
      if (end <= start) continue;
      if (!h.data.empty()) h.packet.data = h.data.data();
      _take_packet(s, h.packet);
    }
  }
  s.held.clear();
}

bool WasapiLoopbackRecorder::_fill_missing(CaptureState& s, double seconds) {
  if (seconds <= static_cast<double>(kGapTicks) / 1e7 || seconds > kLongestGapSeconds) return false;
  // Kept as a count: even an hour of it costs nothing until saved.
  const auto pad = static_cast<std::int64_t>(seconds * static_cast<double>(_format.samplerate));
  _spill(nullptr, static_cast<std::uint64_t>(pad) * static_cast<std::uint64_t>(_format.bytes_per_frame));
  s.total_frames += pad;
  return true;
}

void WasapiLoopbackRecorder::_take_packet(CaptureState& s, const platform::LoopbackPacket& packet) {
  const double t = packet.arrival;
  const std::int64_t qpc = packet.time_stamp;
  const std::uint32_t frames = packet.frames;
  const auto bytes_per_frame = static_cast<std::uint64_t>(_format.bytes_per_frame);
  _active_step(s, t);

  // The rate timeline: a segment runs from its first packet to the end of its
  // latest one, so time the stream skipped stays inside it.
  if (!s.rate_segment_start || qpc < *s.rate_segment_start) {
    _close_rate_segment(s);
    s.rate_segment_start = qpc;
  }
  s.rate_segment_end = qpc + _ticks_of(frames);

  if (s.need_baseline || !s.last_qpc) {
    s.need_baseline = false;
  } else {
    const std::int64_t expected = *s.last_qpc + _ticks_of(s.last_packet_frames);
    const double gap_sec = static_cast<double>(qpc - expected) / 1e7;
    if (_fill_missing(s, gap_sec)) diag(QString("WASAPI间隙补偿: 补静音 %1s").arg(gap_sec, 0, 'f', 3));
  }
  if (!_first_frame_time && silence_from_start) _fill_missing(s, static_cast<double>(qpc) / 1e7 - start_time.load());
  s.last_qpc = qpc;
  s.last_packet_frames = frames;

  if (!_first_frame_time) _first_frame_time = packet.arrival;

  const std::uint64_t size = frames * bytes_per_frame;
  const bool silent = (packet.flags & platform::LOOPBACK_SILENT) != 0;
  _spill(silent ? nullptr : packet.data, size);
  // The packet after a discontinuity starts a new baseline.
  if (packet.flags & platform::LOOPBACK_DATA_DISCONTINUITY) s.need_baseline = true;
  s.total_frames += frames;

  const std::shared_ptr<const Listener> listener = on_data.get();
  if (!listener) return;
  try {
    QByteArray pcm16;
    if (silent) {
      pcm16 = QByteArray(static_cast<qsizetype>(std::uint64_t{frames} * static_cast<std::uint64_t>(*channels) * 2),
                         '\0');
    } else if (_format.sample_type == platform::SampleType::Float) {
      const std::uint64_t samples = std::uint64_t{frames} * static_cast<std::uint64_t>(*channels);
      pcm16 = QByteArray(static_cast<qsizetype>(samples * 2), Qt::Uninitialized);
      floats_to_pcm16(packet.data, samples, reinterpret_cast<std::int16_t*>(pcm16.data()));
    } else {
      pcm16 = QByteArray(reinterpret_cast<const char*>(packet.data), static_cast<qsizetype>(size));
    }
    (*listener)(pcm16, static_cast<int>(frames), static_cast<double>(qpc) / 1e7);
  } catch (...) {
    // A failing listener costs it the packet, never the capture.
  }
}

int WasapiLoopbackRecorder::spill_error() const { return spill_failed && audio_data ? audio_data->error() : 0; }

void WasapiLoopbackRecorder::_spill(const std::byte* data, std::uint64_t bytes) {
  if (audio_data->failed()) return;
  try {
    if (data) {
      audio_data->append(data, bytes);
    } else {
      audio_data->append_zeros(bytes);
    }
  } catch (const std::exception& e) {
    spill_failed = true;
    diag("系统声音备份写入失败，之后不再备份: " + QString::fromUtf8(e.what()));
  }
}

// ---- Saving --------------------------------------------------------------------

std::optional<double> WasapiLoopbackRecorder::measure_effective_rate(std::int64_t total_frames, double rate_seconds,
                                                                    int samplerate) {
  if (!(rate_seconds > 1.0) || total_frames <= 0) return std::nullopt;
  const double eff = static_cast<double>(total_frames) / rate_seconds;
  const double nominal = static_cast<double>(samplerate);
  if (0.9 * nominal < eff && eff < 1.1 * nominal) return eff;
  return std::nullopt;
}

bool WasapiLoopbackRecorder::save_wav(const QString& filepath, int target_samplerate) {
  const double t0 = platform::monotonic_seconds();
  if (!audio_data || audio_data->empty()) {
    diag("save_wav: no audio data");
    return false;
  }
  const int rate = *samplerate;
  const int nch = *channels;
  if (const std::optional<double> eff = measure_effective_rate(_total_frames, _rate_seconds, rate)) {
    effective_rate = eff;
    diag(QString::asprintf("WASAPI实测采样率: %.2fHz (标称%dHz, 偏差%+.4f%%)", *eff, rate,
                           (*eff / rate - 1.0) * 100.0));
  }
  const std::uint64_t data_bytes = audio_data->size();
  diag(QString("save_wav: data=%1 bytes, samplerate=%2, target=%3, bits=%4")
           .arg(data_bytes)
           .arg(rate)
           .arg(target_samplerate)
           .arg(*bits_per_sample));

  const auto bytes_per_frame = static_cast<std::uint64_t>(_format.bytes_per_frame);
  const std::uint64_t frames = data_bytes / bytes_per_frame;
  const std::uint64_t out_bytes = frames * static_cast<std::uint64_t>(nch) * 2;
  // Written beside the target and put in its place only when complete, so a
  // failure leaves neither a broken file nor a lost older one.
  QSaveFile out(filepath);
  if (!out.open(QIODevice::WriteOnly)) {
    throw std::runtime_error("save_wav: cannot create " + filepath.toStdString() + ": " +
                             out.errorString().toStdString());
  }
  const auto write = [&out, &filepath](const char* data, qint64 size) {
    // Straight to the file, so that a failure says why in the system's words.
    if (const int error = platform::write_fully(out.handle(), data, static_cast<std::size_t>(size))) {
      throw std::runtime_error("save_wav: cannot write " + filepath.toStdString() + ": " +
                               platform::error_text(error));
    }
  };
  // RF64 past the 4 GiB of a RIFF header.
  const QByteArray header = wav_header(nch, rate, out_bytes);
  write(header.constData(), header.size());

  const bool is_float = _format.sample_type == platform::SampleType::Float;
  float max = -std::numeric_limits<float>::infinity();
  float min = std::numeric_limits<float>::infinity();
  std::vector<std::int16_t> converted;
  audio_data->read_all(kSaveFrames * bytes_per_frame, [&](const char* data, std::size_t size) {
    if (!is_float) {
      write(data, static_cast<qint64>(size));
      return;
    }
    const std::size_t samples = size / sizeof(float);
    converted.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) {
      float v;
      std::memcpy(&v, data + i * sizeof(float), sizeof(float));
      if (std::isnan(v)) v = 0.0f;
      max = std::max(max, v);
      min = std::min(min, v);
      converted[i] = float_to_pcm16(v);
    }
    write(reinterpret_cast<const char*>(converted.data()), static_cast<qint64>(samples * 2));
  });

  if (is_float) {
    diag(QString("  float32: shape=%1, max=%2, min=%3").arg(shape(frames, nch)).arg(max, 0, 'f', 3).arg(min, 0, 'f', 3));
  } else {
    diag("  int16: shape=" + shape(frames, nch));
  }
  if (rate != target_samplerate) {
    diag(QString("  samplerate mismatch: %1 -> %2, skipping resample (will be done by ffmpeg)")
             .arg(rate)
             .arg(target_samplerate));
  }
  diag(QString("  final: shape=%1, samplerate=%2").arg(shape(frames, nch)).arg(rate));
  if (!out.commit()) {
    throw std::runtime_error("save_wav: cannot write " + filepath.toStdString() + ": " +
                             out.errorString().toStdString());
  }
  diag(QString("  saved: %1 bytes (耗时 %2s)")
           .arg(QFileInfo(filepath).size())
           .arg(platform::monotonic_seconds() - t0, 0, 'f', 1));
  return true;
}
