#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Carries microphone blocks from the capture thread to a thread of its own,
// where they are converted, written to disk, logged and handed on. The
// capture thread only copies each block into a buffer taken from a pool and
// queues it: it never waits for the disk or the encoder, so a slow disk
// cannot make the sound skip. Buffers go back to the pool after use; only a
// block larger than any before, or a pool that has run dry, allocates.
//
// A block that finds MAX_QUEUED blocks still waiting is lost (counted), and
// the next one carries the overflow flag.
class MicrophoneRelay {
 public:
  static constexpr std::size_t MAX_QUEUED = 2000;  // 20 s of 10 ms blocks
  static constexpr std::size_t POOL = 64;

  using Sink = std::function<void(const float* samples, std::size_t frames, std::uint32_t status, double arrival,
                                  double capture)>;

  // Starts the relay thread; `sink` runs there, one block at a time, in order.
  MicrophoneRelay(int channels, Sink sink);
  // Hands on what is queued, then ends the thread.
  ~MicrophoneRelay();
  MicrophoneRelay(const MicrophoneRelay&) = delete;
  MicrophoneRelay& operator=(const MicrophoneRelay&) = delete;

  // On the capture thread: copies the block and queues it. Never waits for
  // the sink.
  void push(const float* samples, std::size_t frames, std::uint32_t status, double arrival, double capture);
  // Returns once every block pushed before the call has been through the
  // sink, and what the sink wrote is visible to the caller.
  void drain();
  // Blocks lost because the queue was full.
  std::size_t lost() const { return lost_.load(); }

 private:
  struct Block {
    std::vector<float> samples;
    std::size_t frames = 0;
    std::uint32_t status = 0;
    double arrival = 0.0;
    double capture = 0.0;
  };
  void run();

  const int channels_;
  const Sink sink_;
  std::mutex mutex_;
  std::condition_variable wake_;     // the relay thread: blocks came, or the end
  std::condition_variable drained_;  // drain(): the queue has been handled
  std::deque<Block> queue_;
  std::vector<Block> pool_;
  std::uint64_t pushed_ = 0;   // blocks queued so far
  std::uint64_t handled_ = 0;  // blocks through the sink so far
  bool overflowed_ = false;    // a block was lost since the last one queued
  bool quit_ = false;
  std::atomic<std::size_t> lost_{0};
  std::thread thread_;
};
