// One source placed on the recording's time line by capture times: bursts,
// jitter, drift, pauses and idle filling, with the amounts of silence, cut
// sound and single-frame corrections they cost.

#include "audio/source_aligner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "audio/live_audio_encoder.h"
#include "engine/recording_timeline.h"

namespace {

// Feeds a source to an aligner the way the live writer does: blocks as they
// arrive, and between arrivals idle polls that fill silence behind the clock.
struct Feed {
  static constexpr int kRate = 48000;
  RecordingTimeline timeline;
  SourceAligner aligner{kRate, 1};
  std::vector<std::int16_t> out;
  std::vector<std::int16_t> block;

  void idle(double now) {
    if (auto until = timeline.media_time_clamped(now - LiveAudioEncoder::kFillLag)) {
      aligner.fill_to(*until, 0.1, out);
    }
    out.clear();  // the counts tell what went out
  }
  void place(std::int64_t frames, double capture_t) {
    block.assign(static_cast<std::size_t>(frames), 1000);
    aligner.place(block.data(), frames, capture_t, timeline, out);
    out.clear();
  }
  // Seconds the output stands ahead (+) of where the clock says at media time `media`.
  double offset(double media) const { return static_cast<double>(aligner.written()) / kRate - media; }
};

TEST(SourceAligner, ASourceThatDeliversInBurstsLosesNothing) {
  // An idle sink's monitor: two seconds of sound handed over at once, every
  // two seconds, each burst's frames captured over the two seconds before.
  Feed r;
  r.timeline.start(0.0);
  std::int64_t captured = 0;
  const double burst = 2.0;
  for (double arrival = 0.05; arrival < 600.0; arrival += burst) {
    // Idle polls every 0.2 s until the burst comes.
    for (double poll = arrival - burst + 0.2; poll < arrival; poll += 0.2) r.idle(poll);
    const auto upto = static_cast<std::int64_t>(std::floor((arrival - 0.01) * Feed::kRate));
    for (; captured + 480 <= upto; captured += 480) r.place(480, static_cast<double>(captured) / Feed::kRate);
  }
  EXPECT_EQ(r.aligner.padded(), 0);
  EXPECT_EQ(r.aligner.dropped(), 0);
  EXPECT_EQ(r.aligner.repeated() + r.aligner.left_out(), 0);
  EXPECT_EQ(r.aligner.written(), captured);
}

TEST(SourceAligner, JitteryCaptureTimesMoveAlmostNothing) {
  // 10 ms blocks whose capture times scatter by up to 4 ms either way.
  Feed r;
  r.timeline.start(0.0);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-0.004, 0.004);
  const int blocks = 60 * 100;
  for (int k = 0; k < blocks; ++k) r.place(480, k * 0.01 + jitter(rng));
  EXPECT_EQ(r.aligner.padded(), 0);
  EXPECT_EQ(r.aligner.dropped(), 0);
  const std::int64_t edits = r.aligner.repeated() + r.aligner.left_out();
  EXPECT_LT(static_cast<double>(edits), 0.001 * blocks * 480) << "under 0.1 % of the frames";
  EXPECT_LT(std::fabs(r.offset(blocks * 0.01)), 0.002);
}

TEST(SourceAligner, DriftOf300PpmIsWorkedOffWithSingleFrames) {
  for (const double speed : {1.0003, 0.9997}) {
    SCOPED_TRACE(speed);
    Feed r;
    r.timeline.start(0.0);
    std::int64_t pos = 0;
    double worst_late = 0.0;
    // An hour of 10 ms blocks on the source's own clock.
    for (int k = 0; k < 360000; ++k) {
      const auto end = static_cast<std::int64_t>(std::llround((k + 1) * 480 * speed));
      const double capture_t = static_cast<double>(pos) / (Feed::kRate * speed);
      r.place(end - pos, capture_t);
      pos = end;
      const double end_t = static_cast<double>(pos) / (Feed::kRate * speed);
      if (end_t > 60.0) worst_late = std::max(worst_late, std::fabs(r.offset(end_t)));
    }
    EXPECT_EQ(r.aligner.padded(), 0);
    EXPECT_EQ(r.aligner.dropped(), 0);
    EXPECT_LT(worst_late, 0.001) << "within a millisecond after the first minute";
    EXPECT_NEAR(static_cast<double>(r.aligner.repeated() + r.aligner.left_out()), 0.0003 * 3600 * Feed::kRate,
                0.002 * Feed::kRate);
  }
}

TEST(SourceAligner, SilenceFillsOnlyBehindTheLagAndASourceThatComesBackIsPlacedRight) {
  Feed r;
  r.timeline.start(0.0);
  r.place(48000, 0.0);  // one second of sound
  // Nothing for ten seconds: silence follows the clock, 2.5 s behind it.
  for (double poll = 1.2; poll < 11.0; poll += 0.2) r.idle(poll);
  EXPECT_NEAR(static_cast<double>(r.aligner.written()) / Feed::kRate, 10.8 - LiveAudioEncoder::kFillLag, 0.2);
  // The source resumes at 11 s: the rest of the gap is silence, the sound on time.
  r.place(480, 11.0);
  EXPECT_EQ(r.aligner.written(), 11 * 48000 + 480);
  EXPECT_EQ(r.aligner.padded(), 10 * 48000);
  EXPECT_EQ(r.aligner.dropped(), 0);
}

TEST(SourceAligner, PausedSoundIsLeftOutAndWhatFollowsContinues) {
  Feed r;
  r.timeline.start(0.0);
  for (int k = 0; k < 100; ++k) r.place(480, k * 0.01);  // 0 .. 1 s
  r.timeline.pause(1.0);
  for (int k = 100; k < 300; ++k) r.place(480, k * 0.01);  // captured while paused
  r.timeline.resume(3.0);
  for (int k = 300; k < 400; ++k) r.place(480, k * 0.01);  // 3 .. 4 s
  EXPECT_EQ(r.aligner.written(), 200 * 480);
  EXPECT_EQ(r.aligner.padded() + r.aligner.dropped(), 0);
}

}  // namespace
