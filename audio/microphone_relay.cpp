/*
 * Passes audio blocks from the pushing thread to the sink on a second thread, through one queue
 * guarded by one mutex. push() fills a block and queues it; run() takes it out, calls the sink and
 * recycles its buffer. drain() compares two running counts, which push() and run() advance under
 * the same mutex.
 */
#include "audio/microphone_relay.h"

#include <algorithm>

#include "platform/audio_input.h"

MicrophoneRelay::MicrophoneRelay(int channels, Sink sink) : channels_(std::max(1, channels)), sink_(std::move(sink)) {
  pool_.resize(POOL);
  for (Block& b : pool_) b.samples.reserve(4096 * static_cast<std::size_t>(channels_));
  thread_ = std::thread([this] { run(); });
}

MicrophoneRelay::~MicrophoneRelay() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void MicrophoneRelay::push(const float* samples, std::size_t frames, std::uint32_t status, double arrival,
                           double capture) {
  Block block;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= MAX_QUEUED) {
      overflowed_ = true;
      lost_.fetch_add(1);
      return;
    }
    if (!pool_.empty()) {
      block = std::move(pool_.back());
      pool_.pop_back();
    }
  }
  // The copy is made outside the lock.
  block.samples.assign(samples, samples + frames * static_cast<std::size_t>(channels_));
  block.frames = frames;
  block.status = status;
  block.arrival = arrival;
  block.capture = capture;
  {
    std::lock_guard lock(mutex_);
    if (overflowed_) {
      block.status |= platform::AUDIO_INPUT_OVERFLOW;
      overflowed_ = false;
    }
    queue_.push_back(std::move(block));
    ++pushed_;
  }
  wake_.notify_one();
}

void MicrophoneRelay::drain() {
  std::unique_lock lock(mutex_);
  // The target is fixed here, so blocks pushed during the wait do not prolong it: with 7 pushed
  // and 5 handled, it returns after two more.
  const std::uint64_t target = pushed_;
  drained_.wait(lock, [this, target] { return handled_ >= target; });
}

void MicrophoneRelay::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    if (queue_.empty()) return;  // quit, and everything handed on
    Block block = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    sink_(block.samples.data(), block.frames, block.status, block.arrival, block.capture);
    lock.lock();
    if (pool_.size() < POOL) pool_.push_back(std::move(block));
    // Counted only after the sink has returned, so drain() cannot finish while a block it waits
    // for is still inside it.
    ++handled_;
    drained_.notify_all();
  }
}
