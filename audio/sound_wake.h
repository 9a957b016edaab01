#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/audio_input.h"
#include "platform/loopback_source.h"

// Wakes the sound devices of a recording that is about to start, so that the
// recording's own streams find them running. A suspended source resumes only
// when a stream asks for it, and a microphone resumed from suspend, a headset
// switching profiles or an idle sink's monitor can take one to three seconds
// before its first block: sound the recording would never have.
//
// A thread of its own opens a capture stream on each device named (the
// microphone, the system sound's loopback) and throws away everything they
// deliver, until the recording's own stream on that device has delivered
// (`release_microphone`, `release_system`) or the object goes. Nothing here
// ever fails a recording: a device that cannot be woken is left alone and the
// recording opens it as it would have.
class SoundWake {
 public:
  struct Devices {
    // Chooses the microphone the recording will open (on the wake thread);
    // empty: no microphone to wake. Its none: the server's default source.
    std::function<std::optional<int>()> choose_microphone;
    int samplerate = 44100;
    int channels = 2;
    bool system = false;
    // Anything else the recording's sound will need that takes a while to
    // find out the first time (which AAC encoder there is), done on the wake
    // thread once the devices have been opened.
    std::function<void()> prepare;
  };
  // The platform seams, replaceable in tests.
  struct Platform {
    platform::TimedAudioInputOpener open_input = platform::open_timed_audio_input;
    std::function<std::unique_ptr<platform::LoopbackSource>()> open_loopback = platform::open_loopback_source;
  };

  explicit SoundWake(Devices devices);
  SoundWake(Devices devices, Platform seams);
  // Closes what is still open and ends the thread. Never holds its caller
  // (the GUI thread) for long: a thread still connecting to the sound server
  // or asking ffmpeg is left to end by itself.
  ~SoundWake();
  SoundWake(const SoundWake&) = delete;
  SoundWake& operator=(const SoundWake&) = delete;

  // The recording's own stream has delivered: the wake stream goes. From any
  // thread, also a capture callback; never waits.
  void release_microphone();
  void release_system();


 private:
  // Shared with the thread, which may outlive the object.
  struct State {
    Devices devices;
    Platform seams;
    std::atomic<bool> keep_going{true};
    std::atomic<bool> release_mic{false};
    std::atomic<bool> release_system{false};
    std::atomic<bool> mic_open{false};
    std::atomic<bool> system_open{false};
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;  // under `mutex`
    void notify();
    bool wait_for_change(double seconds);
  };
  static void run(State& s);

  std::shared_ptr<State> state_;
  std::thread thread_;
};
