#include "audio/sound_wake.h"

#include <chrono>
#include <exception>

#include "engine/diagnostics.h"

SoundWake::SoundWake(Devices devices) : SoundWake(std::move(devices), Platform{}) {}

SoundWake::SoundWake(Devices devices, Platform seams) : devices_(std::move(devices)), seams_(std::move(seams)) {
  thread_ = std::thread([this] { run(); });
}

SoundWake::~SoundWake() {
  keep_going_ = false;
  {
    std::lock_guard lock(mutex_);
  }
  cv_.notify_all();
  thread_.join();
}

void SoundWake::release_microphone() {
  if (release_mic_.exchange(true)) return;
  {
    std::lock_guard lock(mutex_);
  }
  cv_.notify_all();
}

void SoundWake::release_system() {
  if (release_system_.exchange(true)) return;
  {
    std::lock_guard lock(mutex_);
  }
  cv_.notify_all();
}

bool SoundWake::wait_for_change(double seconds) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] {
    return !keep_going_ || (mic_open_ && release_mic_) || (system_open_ && release_system_);
  });
}

void SoundWake::run() {
  std::unique_ptr<platform::AudioInputStream> mic;
  if (devices_.choose_microphone && !release_mic_) {
    try {
      platform::AudioInputParams params;
      params.samplerate = devices_.samplerate;
      params.channels = devices_.channels;
      params.device = devices_.choose_microphone();
      mic = seams_.open_input(params, [](const float*, std::size_t, std::uint32_t, double, double) {});
      mic->start();
      mic_open_ = true;
    } catch (const std::exception& e) {
      diag(QString("唤醒麦克风失败: %1").arg(QString::fromUtf8(e.what())));
      mic.reset();
    }
  }
  std::unique_ptr<platform::LoopbackSource> loopback;
  if (devices_.system && !release_system_ && keep_going_) {
    try {
      loopback = seams_.open_loopback();
      if (loopback && loopback->open(keep_going_) && loopback->start(keep_going_)) {
        system_open_ = true;
      } else {
        loopback.reset();
      }
    } catch (const std::exception& e) {
      diag(QString("唤醒系统声音失败: %1").arg(QString::fromUtf8(e.what())));
      loopback.reset();
    }
  }

  if (devices_.prepare && keep_going_) {
    try {
      devices_.prepare();
    } catch (const std::exception& e) {
      diag(QString("录制准备失败: %1").arg(QString::fromUtf8(e.what())));
    }
  }

  while (keep_going_ && (mic || loopback)) {
    if (mic && release_mic_) {
      mic->stop();
      mic->close();
      mic.reset();
      mic_open_ = false;
    }
    if (loopback && release_system_) {
      loopback.reset();
      system_open_ = false;
    }
    if (loopback) {
      // What it plays now is not the recording's: read and dropped.
      platform::LoopbackPacket packet;
      while (loopback->read_packet(packet)) loopback->release_packet();
      loopback->wait(0.05);
    } else if (mic) {
      wait_for_change(1.0);
    }
  }
  if (mic) {
    mic->stop();
    mic->close();
  }
  mic_open_ = false;
  loopback.reset();
  system_open_ = false;
}
