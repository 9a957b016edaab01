#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio_input.h"
#include "platform/clock.h"
#include "platform/loopback_source.h"

// A sound device that sleeps while no stream holds it, like a suspended
// source, a USB microphone out of suspend or a headset switching profiles:
// the first stream to start on it gets its first block only `wake_s` seconds
// later, a stream started while another one holds it awake (or is already
// waking it) gets blocks from then on. The device plays a tone all along, on
// the monotonic clock: every block carries its capture time, one block length
// after the one before, and its samples are the tone at those times.
//
// Streams on it: `microphone_stream` (the microphone's input stream) and
// `loopback_source` (the system sound's loopback), from any thread.
class SlowWakingDevice : public std::enable_shared_from_this<SlowWakingDevice> {
 public:
  static constexpr double kToneHz = 440.0;
  // A block of a hundredth of a second, as a sound server hands them out.
  static constexpr double kBlockSeconds = 0.01;

  explicit SlowWakingDevice(double level, double wake_s = 2.0) : level_(level), wake_s_(wake_s) {}

  // A stream starts on the device: from when it delivers (now when the device
  // is awake, when it will be awake otherwise).
  double hold() {
    std::lock_guard lock(mutex_);
    const double now = platform::monotonic_seconds();
    if (holders_++ == 0) awake_at_ = now + wake_s_;
    ++streams_started_;
    if (awake_at_ > now) ++woken_;
    return std::max(now, awake_at_);
  }
  // A stream has stopped; the last one puts the device to sleep.
  void let_go() {
    std::lock_guard lock(mutex_);
    if (--holders_ == 0) awake_at_ = std::numeric_limits<double>::infinity();
  }

  // The tone at clock time `t`.
  float sample_at(double t) const { return static_cast<float>(level_ * std::sin(2.0 * M_PI * kToneHz * t)); }

  // Streams running on the device now; all streams started, and those of
  // them that found the device asleep.
  int holders() const {
    std::lock_guard lock(mutex_);
    return holders_;
  }
  int streams_started() const {
    std::lock_guard lock(mutex_);
    return streams_started_;
  }
  int streams_that_waited() const {
    std::lock_guard lock(mutex_);
    return woken_;
  }

  std::unique_ptr<platform::AudioInputStream> microphone_stream(const platform::AudioInputParams& params,
                                                                platform::AudioInputTimedCallback callback);
  std::unique_ptr<platform::LoopbackSource> loopback_source();

 private:
  const double level_;
  const double wake_s_;
  mutable std::mutex mutex_;
  int holders_ = 0;
  int streams_started_ = 0;
  int woken_ = 0;
  double awake_at_ = std::numeric_limits<double>::infinity();
};

namespace slow_waking_detail {

// The blocks of one stream: block n was captured from `from + n × length`
// and is ready one length later.
struct BlockClock {
  double from = 0.0;
  int rate = 0;
  std::int64_t delivered = 0;  // frames
  std::size_t frames_per_block() const { return static_cast<std::size_t>(rate * SlowWakingDevice::kBlockSeconds); }
  double capture_of_next() const { return from + static_cast<double>(delivered) / rate; }
  double ready_at() const { return capture_of_next() + static_cast<double>(frames_per_block()) / rate; }
};

// Fills `out` with the tone of `frames` frames of `channels` captured from `at`.
inline void fill(const SlowWakingDevice& device, std::vector<float>& out, std::size_t frames, int channels, double at,
                 int rate) {
  out.resize(frames * static_cast<std::size_t>(channels));
  for (std::size_t f = 0; f < frames; ++f) {
    const float v = device.sample_at(at + static_cast<double>(f) / rate);
    for (int c = 0; c < channels; ++c) out[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = v;
  }
}

class Microphone final : public platform::AudioInputStream {
 public:
  Microphone(std::shared_ptr<SlowWakingDevice> device, const platform::AudioInputParams& params,
             platform::AudioInputTimedCallback callback)
      : device_(std::move(device)), channels_(params.channels), callback_(std::move(callback)) {
    clock_.rate = params.samplerate;
  }
  ~Microphone() override { close(); }

  void start() override {
    if (thread_.joinable()) return;
    clock_.from = device_->hold();
    held_ = true;
    running_ = true;
    thread_ = std::thread([this] { deliver(); });
  }
  void stop() override {
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (std::exchange(held_, false)) device_->let_go();
  }
  void close() override { stop(); }

 private:
  void deliver() {
    std::vector<float> block;
    std::unique_lock lock(mutex_);
    while (running_) {
      const double ready = clock_.ready_at();
      const double wait = ready - platform::monotonic_seconds();
      if (wait > 0) {
        cv_.wait_for(lock, std::chrono::duration<double>(wait));
        continue;
      }
      const double capture = clock_.capture_of_next();
      const std::size_t frames = clock_.frames_per_block();
      fill(*device_, block, frames, channels_, capture, clock_.rate);
      callback_(block.data(), frames, 0, platform::monotonic_seconds(), capture);
      clock_.delivered += static_cast<std::int64_t>(frames);
    }
  }

  const std::shared_ptr<SlowWakingDevice> device_;
  const int channels_;
  const platform::AudioInputTimedCallback callback_;
  BlockClock clock_;
  bool held_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool running_ = false;
  std::thread thread_;
};

class Loopback final : public platform::LoopbackSource {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 2;

  explicit Loopback(std::shared_ptr<SlowWakingDevice> device) : device_(std::move(device)) { clock_.rate = kRate; }
  ~Loopback() override {
    if (held_) device_->let_go();
  }

  std::optional<platform::LoopbackFormat> open(const std::atomic<bool>&) override {
    return platform::LoopbackFormat{kRate, kChannels, 32, platform::SampleType::Float, kChannels * 4};
  }
  bool start(const std::atomic<bool>&) override {
    if (!held_) clock_.from = device_->hold();
    held_ = true;
    return true;
  }
  bool read_packet(platform::LoopbackPacket& packet) override {
    if (!held_ || clock_.ready_at() > platform::monotonic_seconds()) return false;
    const double capture = clock_.capture_of_next();
    const std::size_t frames = clock_.frames_per_block();
    fill(*device_, block_, frames, kChannels, capture, kRate);
    packet = {};
    packet.data = reinterpret_cast<const std::byte*>(block_.data());
    packet.frames = static_cast<std::uint32_t>(frames);
    packet.time_stamp = static_cast<std::int64_t>(std::llround(capture * platform::LOOPBACK_TICKS_PER_SECOND));
    packet.arrival = platform::monotonic_seconds();
    clock_.delivered += static_cast<std::int64_t>(frames);
    return true;
  }
  void release_packet() override {}
  void wait(double seconds) override {
    const double until = held_ ? std::min(clock_.ready_at(), platform::monotonic_seconds() + seconds)
                               : platform::monotonic_seconds() + seconds;
    const double left = until - platform::monotonic_seconds();
    if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
  }

 private:
  const std::shared_ptr<SlowWakingDevice> device_;
  BlockClock clock_;
  bool held_ = false;
  std::vector<float> block_;
};

}  // namespace slow_waking_detail

inline std::unique_ptr<platform::AudioInputStream> SlowWakingDevice::microphone_stream(
    const platform::AudioInputParams& params, platform::AudioInputTimedCallback callback) {
  return std::make_unique<slow_waking_detail::Microphone>(shared_from_this(), params, std::move(callback));
}

inline std::unique_ptr<platform::LoopbackSource> SlowWakingDevice::loopback_source() {
  return std::make_unique<slow_waking_detail::Loopback>(shared_from_this());
}
