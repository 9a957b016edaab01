#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "engine/diagnostics.h"
#include "platform/clock.h"
#include "recording/recording_thread.h"
#include "recording/video_encoder.h"

// Which sound sources a recording starts, in which order, and which capture
// loop records the picture meanwhile. A failure anywhere in the sound set-up
// is reported and the recording goes on as a plain video.

QString RecordingThread::base_name() const { return output_base_name(output_file); }

std::shared_ptr<WasapiLoopbackRecorder> RecordingThread::_new_loopback() {
  _wasapi.publish(nullptr);
  std::shared_ptr<WasapiLoopbackRecorder> wasapi;
  try {
    wasapi = make_loopback();
  } catch (const std::exception& e) {
    // Without a recorder the recording goes on without system sound.
    const QString why = QString::fromUtf8(e.what());
    diag("无法录制系统声音: " + why);
    _sound_problem("视频没有系统声音：无法录制系统声音（" + why + "）。",
                   "无法录制系统声音，录制继续，没有系统声音：\n\n" + why);
  }
  _wasapi.publish(wasapi);
  return wasapi;
}

void RecordingThread::_start_loopback(const std::shared_ptr<WasapiLoopbackRecorder>& wasapi) {
  if (!wasapi) return;
  wasapi->paused = true;  // nothing passes until the first video frame
  wasapi->temp_dir = QFileInfo(output_file).absolutePath();
  wasapi->start();
  wasapi->on_data.publish(std::make_shared<const WasapiLoopbackRecorder::Listener>(
      [this](const QByteArray& pcm, int frames, double t) { _feed_live_sys(pcm, frames, t); }));
}

void RecordingThread::_end_capture_at_stop(const platform::AudioInputStream* mic,
                                           const std::shared_ptr<WasapiLoopbackRecorder>& wasapi) {
  // Where the capture loop stopped: the picture has been filled up to there.
  const double now = _capture_stopped_at.value_or(platform::monotonic_seconds());
  // The picture's last frame stands until the end of its frame period, so
  // the sound goes on to there.
  double stop = now;
  const std::optional<double> at = timeline->media_time_clamped(now);
  if (at && fps > 0) stop += std::max(0.0, static_cast<double>(pacer.frames_written) / fps - *at);
  _stop_time = stop;
  timeline->pause(stop);
  if (wasapi) wasapi->end_time = stop;
  if (!_recording_active || pause_flag) return;

  const bool wait_mic = mic && !mic->failed();
  const bool wait_sys = wasapi && wasapi->running && !wasapi->paused;
  const auto heard = [stop](double until) { return until >= stop; };  // NaN: nothing yet
  const double give_up = now + kTailWait;
  for (;;) {
    if ((!wait_mic || heard(_mic.heard_until()) || mic->failed()) && (!wait_sys || heard(wasapi->heard_until.load())))
      return;
    if (platform::monotonic_seconds() >= give_up) break;
    QThread::msleep(5);
  }
  diag("录制结尾: 有声源未送完停止前的声音");
}

std::unique_ptr<platform::AudioInputStream> RecordingThread::_open_microphone(std::optional<int> device) {
  platform::AudioInputParams params;
  params.samplerate = audio_samplerate;
  params.channels = audio_channels;
  params.device = device;
  _mic_relay = std::make_unique<MicrophoneRelay>(
      audio_channels, [this](const float* samples, std::size_t frames, std::uint32_t status, double arrival,
                             double capture) { audio_callback(samples, frames, status, arrival, capture); });
  MicrophoneRelay* relay = _mic_relay.get();
  auto stream = open_audio_input(params, [relay](const float* samples, std::size_t frames, std::uint32_t status,
                                                 double arrival, double capture) {
    relay->push(samples, frames, status, arrival, capture);
  });
  stream->start();
  return stream;
}

void RecordingThread::_sound_problem(const QString& note, const QString& now) {
  result_notes << note;
  emit warning_occurred(now);
}

void RecordingThread::_save_loopback_sound() {
  const std::shared_ptr<WasapiLoopbackRecorder> wasapi = _wasapi.get();
  if (!wasapi) return;
  try {
    if (audio_source == "system") {
      const QString raw = base_name() + "_raw.wav";
      if (wasapi->save_wav(raw, audio_samplerate)) {
        QString error;
        if (!finishing_services.replace_file(raw, base_name() + ".wav", &error))
          throw std::runtime_error(("cannot move the system-sound file: " + error).toStdString());
      }
    } else if (audio_source == "both") {
      _sys_audio_file.reset();
      if (wasapi->save_wav(base_name() + "_sys.wav", audio_samplerate)) _sys_audio_file = base_name() + "_sys.wav";
    }
  } catch (const std::exception& e) {
    diag(QString("系统声音保存失败: %1").arg(QString::fromUtf8(e.what())));
  }
}

void RecordingThread::_run_capture(VideoEncoder& proc, FrameClock& clock) {
  if (audio_source == "none") {
    _capture_loop(LoopKind::NoSound, proc, clock);
    return;
  }
  const std::optional<int> device_id = _mic._get_audio_device_id(audio_source);
  diag("[5] device_id=" + (device_id ? QString::number(*device_id) : QString("None")));

  std::unique_ptr<platform::AudioInputStream> mic_stream;
  auto close_microphone = [&] {
    if (mic_stream) {
      mic_stream->stop();
      mic_stream->close();
      mic_stream.reset();
    }
    // What the capture thread handed over goes through before the path is
    // read.
    _mic_relay.reset();
  };
  try {
    if (audio_source == "system") {
      const std::shared_ptr<WasapiLoopbackRecorder> wasapi = _new_loopback();
      _start_loopback(wasapi);
      _ensure_live_audio();
      _capture_loop(LoopKind::System, proc, clock);
      _end_capture_at_stop(nullptr, wasapi);
      if (wasapi) wasapi->stop();
    } else if (audio_source == "both") {
      const std::shared_ptr<WasapiLoopbackRecorder> wasapi = _new_loopback();
      mic_stream = _open_microphone(device_id);
      _start_loopback(wasapi);
      _ensure_live_audio();
      _capture_loop(LoopKind::Both, proc, clock);
      _end_capture_at_stop(mic_stream.get(), wasapi);
      close_microphone();
      if (wasapi) wasapi->stop();
    } else if (device_id) {
      _wasapi.publish(nullptr);
      diag(QString("[mic模式] 使用设备ID=%1，不录制系统声音").arg(*device_id));
      _ensure_live_audio();
      diag("[6] 打开麦克风输入流...");
      mic_stream = _open_microphone(device_id);
      diag("[7] 麦克风输入流已打开");
      diag("[8] 屏幕抓取就绪，进入录制循环");
      _capture_loop(LoopKind::Mic, proc, clock);
      _end_capture_at_stop(mic_stream.get(), nullptr);
      close_microphone();
    } else {
      diag("[mic-fallback] 找不到麦克风设备，回退到纯视频录制");
      _sound_problem("视频没有声音：找不到麦克风。", "找不到麦克风，录制继续，只录画面。");
      audio_source = "none";
      _capture_loop(LoopKind::MicFallback, proc, clock);
    }
  } catch (const std::exception& e) {
    const QString why = QString::fromUtf8(e.what());
    std::fprintf(stderr, "sound set-up failed: %s\n", e.what());
    diag("录制异常(outer): " + why);
    close_microphone();
    // A recorder whose start failed may still come up later; it must neither
    // run on nor be let through by a resume.
    if (auto wasapi = _wasapi.exchange(nullptr)) wasapi->stop();
    if (!stop_flag) {
      // The recording goes on, as a picture without sound: said so now, and
      // in the result.
      _sound_problem("视频没有声音：声音无法开始录制（" + why + "）。", "声音无法开始录制，录制继续，只录画面：\n\n" + why);
    }
    _capture_loop(LoopKind::Recovery, proc, clock);
    _end_capture_at_stop(nullptr, nullptr);
  }
}
