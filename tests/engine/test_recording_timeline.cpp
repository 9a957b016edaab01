// The recording's time line: its origin, pauses cut out, where a moment of
// the clock lies in the recording, and how long a source has been silent.

#include "engine/recording_timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

std::optional<double> opt(double v) { return std::isnan(v) ? std::nullopt : std::optional<double>(v); }

TEST(RecordingTimeline, MediaTimeAroundPauses) {
  RecordingTimeline tl;
  EXPECT_EQ(tl.media_time(5.0), std::nullopt) << "nothing before the start";
  tl.start(10.0);
  tl.start(11.0);  // the first start holds
  tl.pause(12.0);
  EXPECT_DOUBLE_EQ(tl.resume(13.5), 1.5);
  tl.pause(15.0);
  EXPECT_TRUE(tl.paused());
  struct Case {
    double t, media, clamped;
  };
  const Case cases[] = {
      {9.0, kNone, 0.0},  {10.0, 0.0, 0.0},   {11.0, 1.0, 1.0},  {12.0, kNone, 2.0},
      {13.0, kNone, 2.0}, {13.5, 2.0, 2.0},   {14.0, 2.5, 2.5},  {15.0, kNone, 3.5},
      {99.0, kNone, 3.5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tl.media_time(c.t), opt(c.media)) << c.t;
    EXPECT_EQ(tl.media_time_clamped(c.t), opt(c.clamped)) << c.t;
  }
  EXPECT_DOUBLE_EQ(tl.paused_total(), 1.5);
  EXPECT_DOUBLE_EQ(tl.resume(17.0), 2.0);
  EXPECT_DOUBLE_EQ(tl.paused_total(), 3.5);
  EXPECT_EQ(tl.media_time(17.5), std::optional<double>(4.0));
}

TEST(RecordingTimeline, RecordedSpansSkipTheOriginAndPauses) {
  RecordingTimeline tl;
  EXPECT_TRUE(tl.recorded_spans(0.0, 1.0).empty());
  tl.start(10.0);
  tl.pause(12.0);
  tl.resume(13.0);
  const auto spans = tl.recorded_spans(9.0, 14.0);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_DOUBLE_EQ(spans[0].begin, 10.0);
  EXPECT_DOUBLE_EQ(spans[0].end, 12.0);
  EXPECT_DOUBLE_EQ(spans[0].media, 0.0);
  EXPECT_DOUBLE_EQ(spans[1].begin, 13.0);
  EXPECT_DOUBLE_EQ(spans[1].end, 14.0);
  EXPECT_DOUBLE_EQ(spans[1].media, 2.0);
  EXPECT_TRUE(tl.recorded_spans(12.2, 12.8).empty()) << "wholly paused";
  tl.pause(20.0);
  const auto open = tl.recorded_spans(19.0, 21.0);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_DOUBLE_EQ(open[0].end, 20.0) << "an open pause lasts for ever";
}

// A source last heard at `heard` is silent from then on; at `now` that
// silence counts in recorded time. The stop made during a pause comes long
// after the last sound on the clock, but not in the recording.
TEST(RecordingTimeline, SilenceIsCountedInRecordedTime) {
  RecordingTimeline tl;
  EXPECT_EQ(tl.silent_since(1.0, 100.0, 5.0), std::nullopt) << "nothing before the start";
  tl.start(100.0);
  tl.pause(106.0);
  tl.resume(116.0);  // 6 s recorded, 10 s paused
  tl.pause(125.0);   // 9 s more; the stop comes 10 s into this pause
  struct Case {
    const char* what;
    double heard, now;
    double from;  // none: not silent for more than 5 s of recording
  };
  const Case cases[] = {
      {"heard to the first pause, 2 s after the resume", 105.9, 118.0, kNone},
      {"heard to the second pause, stopped during it", 124.9, 135.0, kNone},
      {"a burst captured during the first pause", 110.0, 118.0, kNone},
      {"silent for 5 s of recording exactly", 120.0, 125.0, kNone},
      {"silent across a pause, 4 + 3 s recorded", 102.0, 119.0, 2.0},
      {"captured during a pause, silent after it", 110.0, 135.0, 6.0},
      {"heard only before the first frame", 99.0, 135.0, 0.0},
      {"silent through the second stretch", 105.9, 135.0, 5.9},
      {"silent from the start of the second stretch", 116.0, 135.0, 6.0},
  };
  for (const Case& c : cases) {
    const std::optional<double> from = tl.silent_since(c.heard, c.now, 5.0);
    if (std::isnan(c.from)) {
      EXPECT_EQ(from, std::nullopt) << c.what;
    } else {
      ASSERT_TRUE(from) << c.what;
      EXPECT_NEAR(*from, c.from, 1e-9) << c.what;
    }
  }
}

}  // namespace
