// Time stamps of the sound server's loopback stream: simulated devices and
// readers, checked against what the gap filler and the rate measurement need.

#include "platform/capture_timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr std::uint64_t kPacket = 480;  // 10 ms

struct Read {
  double arrival;
  std::uint64_t queued;  // frames waiting, this packet's included
};

// A device delivering packets of kPacket frames at `true_rate`, each reaching
// the reader 2 ms after its last frame plus `jitter(k)`; the reader takes them
// as they come unless `reader` says otherwise.
struct Device {
  double true_rate = kRate;
  double seconds = 20.0;
  std::function<double(std::size_t)> jitter = [](std::size_t) { return 0.0; };
  // Capture time shift of packet k (sound the server lost before it).
  std::function<double(std::size_t)> lost_before = [](std::size_t) { return 0.0; };
};

constexpr double kStart = 100.0;  // clock reading when the device starts

double capture_end(const Device& d, std::size_t k) {
  return kStart + static_cast<double>((k + 1) * kPacket) / d.true_rate + d.lost_before(k);
}

// Deterministic jitter in [0, 8 ms).
double noise(std::size_t k) {
  const std::uint64_t x = (k * 2862933555777941757ULL + 3037000493ULL) >> 40;
  return static_cast<double>(x % 8000) * 1e-6;
}

std::vector<Read> prompt_reads(const Device& d) {
  std::vector<Read> reads;
  const auto n = static_cast<std::size_t>(d.seconds * d.true_rate / kPacket);
  for (std::size_t k = 0; k < n; ++k) reads.push_back({capture_end(d, k) + 0.002 + d.jitter(k), 1});
  return reads;
}

// The reader sleeps from `stall_at` seconds into the capture for `stall` seconds, then reads back to
// back (20 µs a read) until it has caught up. For the first `blind` reads after
// waking it sees only `seen` of what is queued (the rest still on its way).
std::vector<Read> stalled_reads(const Device& d, double stall_at, double stall, std::size_t blind, double seen) {
  std::vector<Read> reads;
  const auto n = static_cast<std::size_t>(d.seconds * d.true_rate / kPacket);
  const auto ready = [&](std::size_t k) { return capture_end(d, k) + 0.002 + d.jitter(k); };
  double clock = 0.0;
  bool stalled = false;
  std::size_t after_wake = 0;
  for (std::size_t k = 0; k < n; ++k) {
    clock = std::max(clock, ready(k));
    if (!stalled && clock >= kStart + stall_at) {
      stalled = true;
      clock += stall;
      after_wake = 1;
    }
    std::size_t queued = 1;
    while (k + queued < n && ready(k + queued) <= clock) ++queued;
    if (after_wake > 0 && after_wake <= blind) {
      queued = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(queued) * seen));
      ++after_wake;
    }
    reads.push_back({clock, queued * kPacket});
    clock += 20e-6;
  }
  return reads;
}

struct TimelineCase {
  const char* name;
  std::function<std::vector<Read>()> reads;
  std::vector<double> jumps;  // seconds by which stamps leap, in order
  double true_rate;           // 0: not checked
};

const std::vector<TimelineCase>& timeline_cases() {
  static const std::vector<TimelineCase> cases = {
      {"SteadyJitteryReadsStampEvenly", [] { return prompt_reads({kRate, 60.0, noise}); }, {}, kRate},
      {"FastDeviceIsFollowed", [] { return prompt_reads({kRate * 1.01, 60.0, noise}); }, {}, kRate * 1.01},
      {"SlowDeviceIsFollowed", [] { return prompt_reads({kRate * 0.99, 60.0, noise}); }, {}, kRate * 0.99},
      {"LostSoundShowsAsOneGap",
       [] {
         return prompt_reads(
             {kRate, 20.0, noise, [](std::size_t k) { return k >= 1000 ? 0.2 : 0.0; }});
       },
       {0.2}, 0},
      {"LateReadIsNoLoss",
       [] { return stalled_reads({kRate, 20.0, noise}, 10.0, 0.3, 1, 0.0); }, {}, kRate},
      {"BacklogSeenLateIsNoLoss",
       [] { return stalled_reads({kRate, 20.0, noise}, 10.0, 2.0, 50, 0.5); }, {}, kRate},
      {"LateFirstReadIsCorrected",
       [] {
         std::vector<Read> reads = prompt_reads({kRate, 20.0});
         reads[0].arrival += 0.1;
         return reads;
       },
       {-0.1}, 0},
  };
  return cases;
}

void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }

class CaptureTimelineStamps : public testing::TestWithParam<TimelineCase> {};

TEST_P(CaptureTimelineStamps, StayOnePacketApartExceptForLoss) {
  const TimelineCase& c = GetParam();
  const std::vector<Read> reads = c.reads();
  platform::CaptureTimeline timeline(kRate);
  std::vector<std::int64_t> stamps;
  for (const Read& r : reads) stamps.push_back(timeline.stamp(r.arrival, r.queued, kPacket));

  // What the gap filler sees: each stamp against the end of the packet before.
  const double packet_seconds = static_cast<double>(kPacket) / kRate;
  std::vector<double> jumps;
  double largest_step = 0.0;
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    const double step = static_cast<double>(stamps[i] - stamps[i - 1]) / 1e7 - packet_seconds;
    if (std::abs(step) > 0.005) {
      jumps.push_back(step);
    } else {
      largest_step = std::max(largest_step, std::abs(step));
    }
  }
  ASSERT_EQ(jumps.size(), c.jumps.size());
  for (std::size_t i = 0; i < jumps.size(); ++i) EXPECT_NEAR(jumps[i], c.jumps[i], 0.005) << "jump " << i;
  EXPECT_LT(largest_step, 0.001);

  if (c.true_rate > 0) {
    // The rate measured from the stamps is the device's own.
    const double span = static_cast<double>(stamps.back() - stamps.front()) / 1e7 + packet_seconds;
    const double measured = static_cast<double>(stamps.size() * kPacket) / span;
    EXPECT_NEAR(measured / c.true_rate, 1.0, 0.001);
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, CaptureTimelineStamps, testing::ValuesIn(timeline_cases()),
                         [](const testing::TestParamInfo<TimelineCase>& p) { return p.param.name; });

// The loopback source begins its line afresh once it learns the sink's
// playback delay, some 50 ms into the stream. A line drawn through a first
// read that came late (a busy machine) still lies late then, and the fresh
// line's first observation, a prompt read, lies before where the packet
// before it ended: the stamps still never go back.
TEST(CaptureTimelineAfresh, NeverStampsBeforeWhereTheLastPacketEnded) {
  const double packet_seconds = static_cast<double>(kPacket) / kRate;
  platform::CaptureTimeline first_line(kRate);
  double ended = 0.0;
  for (std::size_t k = 0; k < 5; ++k) {
    const double arrival = kStart + static_cast<double>(k + 1) * packet_seconds + 0.002 + (k == 0 ? 0.030 : 0.0);
    ended = static_cast<double>(first_line.stamp(arrival, kPacket, kPacket)) / 1e7 + packet_seconds;
  }
  const double arrival = kStart + 6 * packet_seconds + 0.002;
  ASSERT_LT(arrival - packet_seconds, ended - 0.020) << "the fresh observation would not go back; the case is not made";

  platform::CaptureTimeline fresh(kRate, ended);
  const std::int64_t first = fresh.stamp(arrival, kPacket, kPacket);
  EXPECT_GE(first, std::llround(ended * 1e7));
  // From there it follows the prompt reads smoothly, one packet on at a time.
  const std::int64_t second = fresh.stamp(arrival + packet_seconds, kPacket, kPacket);
  EXPECT_NEAR(static_cast<double>(second - first) / 1e7, packet_seconds, 0.001);
}

}  // namespace
