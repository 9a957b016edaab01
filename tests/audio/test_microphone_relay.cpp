// The hand-over of microphone blocks from the capture thread to the relay's
// own thread: a slow consumer never holds up the capture thread, blocks keep
// their order and contents, and a full queue loses blocks visibly.

#include "audio/microphone_relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio_input.h"
#include "platform/clock.h"

namespace {

// What the consumer was handed for one block. The first sample stands for the whole block, as each
// block here is filled with a single value.
struct Seen {
  float first;
  std::size_t frames;
  std::uint32_t status;
  double arrival;
  double capture;
};

TEST(MicrophoneRelay, ASlowConsumerDoesNotHoldUpTheCaptureThread) {
  std::vector<Seen> seen;
  {
    MicrophoneRelay relay(2, [&seen](const float* s, std::size_t frames, std::uint32_t status, double arrival,
                                     double capture) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a slow disk
      seen.push_back({s[0], frames, status, arrival, capture});
    });
    std::vector<float> block(2 * 480);
    const double start = platform::monotonic_seconds();
    for (int k = 0; k < 100; ++k) {
      // The same buffer is overwritten for every push, so the values 0 to 99 checked below survive
      // only if the relay copies the samples.
      block.assign(block.size(), static_cast<float>(k));
      relay.push(block.data(), 480, 0, k, k + 0.5);
    }
    const double pushing = platform::monotonic_seconds() - start;
    // Run inside push, the consumer would take at least 100 * 5 ms = 0.5 s, well over this limit.
    EXPECT_LT(pushing, 0.1) << "100 blocks behind a 5 ms consumer";
    // The consumer fills the unlocked vector on the relay's thread, so it may be read only once
    // the queue has been worked off.
    relay.drain();
    ASSERT_EQ(seen.size(), 100u);
    EXPECT_EQ(relay.lost(), 0u);
  }
  for (std::size_t k = 0; k < seen.size(); ++k) {
    EXPECT_EQ(seen[k].first, static_cast<float>(k));
    EXPECT_EQ(seen[k].frames, 480u);
    EXPECT_EQ(seen[k].status, 0u);
    EXPECT_EQ(seen[k].capture, static_cast<double>(k) + 0.5);
  }
}

TEST(MicrophoneRelay, AFullQueueLosesBlocksAndFlagsTheNext) {
  std::mutex gate;
  gate.lock();  // the consumer is stuck until released
  std::vector<Seen> seen;
  std::atomic<bool> first{true};
  MicrophoneRelay relay(1, [&](const float* s, std::size_t frames, std::uint32_t status, double arrival,
                               double capture) {
    // Only the first call waits at the gate; later ones pass straight through.
    if (first.exchange(false)) {
      gate.lock();
      gate.unlock();
    }
    seen.push_back({s[0], frames, status, arrival, capture});
  });
  const float sample = 1.0f;
  // One block held by the consumer, MAX_QUEUED waiting and 50 too many.
  const std::size_t total = MicrophoneRelay::MAX_QUEUED + 51;
  for (std::size_t k = 0; k < total; ++k) {
    relay.push(&sample, 1, 0, 0.0, static_cast<double>(k));
    // Without this pause the first block could still take up a queue place, and 51 would be lost.
    if (k == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the first is taken
  }
  EXPECT_EQ(relay.lost(), 50u);
  // Must come before the drain, which would otherwise wait on the stuck consumer.
  gate.unlock();
  relay.drain();
  relay.push(&sample, 1, 0, 0.0, -1.0);
  relay.drain();
  ASSERT_EQ(seen.size(), 1 + MicrophoneRelay::MAX_QUEUED + 1);
  EXPECT_EQ(seen.back().capture, -1.0);
  // The loss shows on the first block accepted after it; the one queued before it keeps status 0.
  EXPECT_NE(seen.back().status & platform::AUDIO_INPUT_OVERFLOW, 0u);
  EXPECT_EQ(seen[seen.size() - 2].status, 0u);
}

}  // namespace
