/*
 * Carries captured sound to the live encoder while a recording runs. Microphone blocks pass
 * through `_mic`, whose sink feeds them as "mic"; system blocks are fed directly as "sys", or wait
 * in `_pending_sys` until `_ensure_live_audio` has started an encoder. The callbacks reach it
 * through the atomic `_live_audio`, while `_live_audio_owner` keeps it alive.
 */
#include "engine/diagnostics.h"
#include "engine/encoder_discovery.h"
#include "recording/recording_thread.h"

// The sound members of the recording worker: the live encoder's set-up, the
// system-sound and microphone callbacks, and pausing the loopback recorder.

void RecordingThread::set_loopback_paused(bool paused) {
  if (auto wasapi = _wasapi.get()) wasapi->paused = paused;
}

void RecordingThread::audio_callback(const float* samples, std::size_t frames, std::uint32_t status, double t,
                                     double capture) {
  if (sound_wake) sound_wake->release_microphone();
  _mic.audio_callback(samples, frames, status, t, {audio_recording, _recording_active, pause_flag.state(), _stop_time},
                      mic_volume, [this](const std::int16_t* pcm, std::size_t n, double at) {
                        if (LiveAudioEncoder* live = _live_audio.load()) {
                          // The size is in bytes, two per 16-bit sample: 480 frames of two
                          // channels make 1920. QByteArray copies them, so the block does not
                          // depend on `pcm` afterwards.
                          live->feed("mic",
                                     QByteArray(reinterpret_cast<const char*>(pcm),
                                                static_cast<qsizetype>(n * static_cast<std::size_t>(audio_channels) * 2)),
                                     static_cast<int>(n), at);
                        }
                      },
                      capture);
}

void RecordingThread::_feed_live_sys(const QByteArray& pcm, int frames, double t) {
  if (sound_wake) sound_wake->release_system();
  try {
    if (LiveAudioEncoder* live = _live_audio.load()) {
      live->feed("sys", pcm, frames, t);
      return;
    }
    std::lock_guard lock(_pending_mutex);
    // Bounds the memory used when no encoder ever starts: once 2000 blocks wait, later ones are
    // dropped.
    if (_pending_sys.size() < 2000) _pending_sys.push_back({pcm, frames, t});
  } catch (...) {
    // Never hold up the capture thread; the block is lost.
  }
}

void RecordingThread::_ensure_live_audio() {
  // Does nothing once an encoder runs, so a call that found the system sound not ready can be
  // repeated.
  if (_live_audio.load() || audio_source == "none" || !named_pipes_available) return;
  try {
    std::vector<LiveAudioSource> sources;
    if (audio_source == "mic" || audio_source == "both") sources.push_back({"mic", audio_samplerate, audio_channels});
    if (audio_source == "system" || audio_source == "both") {
      // The sources are fixed when the encoder is built, so with "both" a missing system rate
      // holds back the microphone's live track too.
      const auto wasapi = _wasapi.get();
      if (!wasapi || !wasapi->samplerate || *wasapi->samplerate == 0) {
        diag("实时音频编码：系统声音设备未就绪，改在停止后编码");
        return;
      }
      const int channels = wasapi->channels.value_or(0) > 0 ? *wasapi->channels : 2;
      sources.push_back({"sys", *wasapi->samplerate, channels});
    }
    if (sources.empty()) return;
    auto encoder = std::make_unique<LiveAudioEncoder>(tavora::_find_ffmpeg(), output_file + ".live.m4a", audio_bitrate,
                                                      sources, timeline, audio_samplerate);
    if (!encoder->start()) return;
    _live_audio_owner = std::move(encoder);
    // From here `_feed_live_sys` feeds directly instead of queueing.
    _live_audio.store(_live_audio_owner.get());
    std::vector<LiveAudioBlock> pending;
    {
      std::lock_guard lock(_pending_mutex);
      pending.swap(_pending_sys);
    }
    for (auto& b : pending) _live_audio_owner->feed("sys", std::move(b.pcm), b.frames, b.t);
    QStringList names;
    for (const auto& src : sources) names << "'" + src.name + "'";
    diag("实时音频编码已启动: [" + names.join(", ") + "]");
  } catch (const std::exception& e) {
    diag(QString("实时音频编码启动异常: %1").arg(e.what()));
    // Cleared before the owner destroys the encoder, so later loads find null, not a dangling
    // pointer.
    _live_audio.store(nullptr);
    _live_audio_owner.reset();
  }
}
