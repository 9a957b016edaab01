/*
 * Runs one thread that opens a microphone stream and a loopback stream, discards what they deliver
 * and closes each on request. The thread opens the devices, runs `prepare`, then loops until both
 * streams are gone or the object is destroyed. A std::exception from one of these first steps is
 * logged and the next step still gets its turn. Control reaches the thread through the flags and
 * condition variable in State, which both sides own, so either may end first.
 */
#include "audio/sound_wake.h"

#include <chrono>
#include <exception>

#include "engine/diagnostics.h"

namespace {

// How long the destructor waits for the thread before it leaves it to end
// by itself.
constexpr auto kJoinWait = std::chrono::milliseconds(100);

}  // namespace

SoundWake::SoundWake(Devices devices) : SoundWake(std::move(devices), Platform{}) {}

SoundWake::SoundWake(Devices devices, Platform seams) : state_(std::make_shared<State>()) {
  state_->devices = std::move(devices);
  state_->seams = std::move(seams);
  thread_ = std::thread([state = state_] {
    run(*state);
    std::lock_guard lock(state->mutex);
    state->ended = true;
    state->cv.notify_all();
  });
}

SoundWake::~SoundWake() {
  // Cleared before the notify, so that a thread woken in wait_for_change() finds its condition
  // true and run() leaves its loop.
  state_->keep_going = false;
  std::unique_lock lock(state_->mutex);
  state_->cv.notify_all();
  if (state_->cv.wait_for(lock, kJoinWait, [this] { return state_->ended; })) {
    lock.unlock();
    thread_.join();
  } else {
    // Still opening a device or asking ffmpeg: it closes what it opened and
    // ends by itself, its state kept alive by the thread.
    lock.unlock();
    thread_.detach();
  }
}

void SoundWake::State::notify() {
  {
    // Taken only for its timing: a waiter that has tested its condition but is not yet asleep
    // still holds the mutex, so the notify below cannot fall into that gap and be missed.
    std::lock_guard lock(mutex);
  }
  cv.notify_all();
}

void SoundWake::release_microphone() {
  if (!state_->release_mic.exchange(true)) state_->notify();
}

void SoundWake::release_system() {
  if (!state_->release_system.exchange(true)) state_->notify();
}

bool SoundWake::State::wait_for_change(double seconds) {
  std::unique_lock lock(mutex);
  // The release flags are never reset, so each is paired with its open flag; alone, one would end
  // every later wait at once and make run() spin.
  return cv.wait_for(lock, std::chrono::duration<double>(seconds),
                     [this] { return !keep_going || (mic_open && release_mic) || (system_open && release_system); });
}

void SoundWake::run(State& s) {
  std::unique_ptr<platform::AudioInputStream> mic;
  if (s.devices.choose_microphone && !s.release_mic) {
    try {
      platform::AudioInputParams params;
      params.samplerate = s.devices.samplerate;
      params.channels = s.devices.channels;
      params.device = s.devices.choose_microphone();
      mic = s.seams.open_input(params, [](const float*, std::size_t, std::uint32_t, double, double) {});
      mic->start();
      s.mic_open = true;
    } catch (const std::exception& e) {
      diag(QString("唤醒麦克风失败: %1").arg(QString::fromUtf8(e.what())));
      mic.reset();
    }
  }
  std::unique_ptr<platform::LoopbackSource> loopback;
  if (s.devices.system && !s.release_system && s.keep_going) {
    try {
      loopback = s.seams.open_loopback();
      if (loopback && loopback->open(s.keep_going) && loopback->start(s.keep_going)) {
        s.system_open = true;
      } else {
        loopback.reset();
      }
    } catch (const std::exception& e) {
      diag(QString("唤醒系统声音失败: %1").arg(QString::fromUtf8(e.what())));
      loopback.reset();
    }
  }

  if (s.devices.prepare && s.keep_going) {
    try {
      s.devices.prepare();
    } catch (const std::exception& e) {
      diag(QString("录制准备失败: %1").arg(QString::fromUtf8(e.what())));
    }
  }

  // A release that came while the devices were being opened is acted on in the first pass.
  while (s.keep_going && (mic || loopback)) {
    if (mic && s.release_mic) {
      mic->stop();
      mic->close();
      mic.reset();
      s.mic_open = false;
    }
    if (loopback && s.release_system) {
      loopback.reset();
      s.system_open = false;
    }
    if (loopback) {
      // What it plays now is not the recording's: read and dropped.
      platform::LoopbackPacket packet;
      while (loopback->read_packet(packet)) loopback->release_packet();
      loopback->wait(0.05);
    } else if (mic) {
      s.wait_for_change(1.0);
    }
  }
  if (mic) {
    mic->stop();
    mic->close();
  }
  s.mic_open = false;
  loopback.reset();
  s.system_open = false;
}
