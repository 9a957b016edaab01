#include <gtest/gtest.h>

#include <QDir>

#include "recording/capture_geometry.h"
#include "recording/frame_pacing.h"
#include "recording/recording_thread.h"

namespace {

TEST(GrabRegion, InsetThenEvenSizes) {
  struct Case {
    CaptureRect chosen, grabbed;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080}, {4, 4, 1912, 1072}},
      {{0, 0, 17, 300}, {0, 0, 16, 300}},     // inset width 9 < 10: whole rectangle
      {{10, 10, 101, 51}, {14, 14, 92, 42}},  // 93 x 43 rounded down
      {{5, 7, 300, 17}, {5, 7, 300, 16}},     // inset height 9 < 10
      {{-100, 50, 18, 18}, {-96, 54, 10, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grab_region(c.chosen), c.grabbed) << c.chosen.x << "," << c.chosen.y << " " << c.chosen.w << "x" << c.chosen.h;
  }
}

// A sequence of frames through the pacer, as the capture loop writes them.
struct Step {
  double t;
  long long copies;
  bool write;
  long long written_after;
};

void run_steps(double fps, const std::vector<Step>& steps, FramePacer& p) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const FramePacer::Decision d = p.decide(s.t, fps);
    EXPECT_EQ(d.copies, s.copies) << "step " << i;
    EXPECT_EQ(d.write, s.write) << "step " << i;
    if (d.write) {
      EXPECT_EQ(d.slot, s.written_after - 1) << "step " << i;
      p.frame_written(s.t, d.slot);
    }
    EXPECT_EQ(p.frames_written, s.written_after) << "step " << i;
  }
}

TEST(FramePacer, FollowsTheWallClock) {
  FramePacer p;
  run_steps(20,
            {
                {100.0, 0, true, 1},    // first frame: origin, slot 0
                {100.01, 0, false, 1},  // ahead of its slot (catch-up grab): dropped
                {100.074, 0, true, 2},  // slot 1 (nearest), 0.024 s late: no copy
                {100.099, 0, true, 3},  // slot 2, 0.001 s early: its own slot
                {100.25, 2, true, 6},   // slot 5: two slots missing, repeating slot 2
            },
            p);
  EXPECT_DOUBLE_EQ(*p.first_frame_time, 100.0);
  EXPECT_DOUBLE_EQ(*p.last_frame_time, 100.25);
  EXPECT_EQ(p.pictures_written, 4) << "the dropped one not counted";
}

TEST(FramePacer, AFrameAfterAStallTakesTheSlotOfItsCaptureTime) {
  FramePacer p;
  run_steps(20,
            {
                {0.0, 0, true, 1},
                {2.5, 49, true, 51},  // 49 slots missing: the frame is still shown at 2.5 s
                {2.551, 0, true, 52},
                {2.601, 0, true, 53},
            },
            p);
}

TEST(FramePacer, DroppedFrameLeavesTheLastWrittenFrame) {
  FramePacer p;
  run_steps(10, {{1.0, 0, true, 1}, {1.04, 0, false, 1}}, p);
  EXPECT_DOUBLE_EQ(*p.last_frame_time, 1.0);
}

TEST(FramePacer, RatesBelowOneArePacedAsOne) {
  FramePacer p;
  run_steps(0, {{0.0, 0, true, 1}, {3.5, 3, true, 5}}, p);
}

TEST(FramePacer, PausedTimeIsNotFilled) {
  FramePacer p;
  run_steps(20, {{0.0, 0, true, 1}, {0.051, 0, true, 2}}, p);
  p.shift_origin(10.0);  // ten seconds paused
  run_steps(20, {{10.101, 0, true, 3}, {10.151, 0, true, 4}}, p);
}

TEST(FramePacer, BehindWithoutAPreviousFrameWritesOnce) {
  FramePacer p;
  p.pace_t0 = 0.0;
  run_steps(20, {{1.0, 0, true, 1}}, p);
}

// A grab and its write that took 0.3 s (a slow encoder, a busy machine): one
// grab at once, then the next period; not seven grabs back to back whose
// slots are taken.
TEST(FrameSchedule, AStallIsNotCaughtUpWithABurstOfGrabs) {
  RecordingTimeline timeline;
  FramePacer pacer;
  double next = 100.0;
  FrameSchedule s(next, 0.04, timeline, pacer);
  ASSERT_TRUE(s.next(100.0, false).grab);
  timeline.start(100.0);
  s.grabbed(100.3);
  EXPECT_TRUE(s.next(100.3, false).grab) << "one grab at once";
  s.grabbed(100.301);
  EXPECT_FALSE(s.next(100.301, false).grab) << "not another";
  EXPECT_NEAR(next, 100.32, 1e-9) << "the next period, in phase with the first frame";
  // A grab that ends a little late is followed by the next one at once.
  ASSERT_TRUE(s.next(100.3205, false).grab);
  s.grabbed(100.365);
  EXPECT_TRUE(s.next(100.365, false).grab);
  EXPECT_NEAR(next, 100.36, 1e-9);
}

TEST(RecordingThreadParameters, DefaultsAndStoredValues) {
  RecordingParameters params;
  params.board_rect = {0, 0, 640, 480};
  params.output_file = "/videos/a.mp4";
  {
    RecordingThread t(params);
    EXPECT_EQ(t.fps, 20);
    EXPECT_EQ(t.audio_source, "mic");
    EXPECT_EQ(t.get_bitrate(), 3000000);
    EXPECT_EQ(t.audio_samplerate, 44100);
    EXPECT_EQ(t.audio_bitrate, 128);
    EXPECT_FALSE(t.watermark.has_value());
    EXPECT_FALSE(t.camera_enabled);
    EXPECT_EQ(t.temp_video_file, "/videos/a.mp4.temp.mp4");
    EXPECT_DOUBLE_EQ(t.mic_volume, 0.8);
  }
  params.mic_volume = 0;
  params.sys_volume = 100;
  params.video_format = "MP4";
  params.output_file = "rel dir/-x/b.avi";
  RecordingThread t(params);
  EXPECT_DOUBLE_EQ(t.mic_volume, 0.0);
  EXPECT_DOUBLE_EQ(t.sys_volume, 1.0);
  EXPECT_EQ(t.video_format, "mp4");
  EXPECT_EQ(t.output_file, QDir::current().absoluteFilePath("rel dir/-x/b.avi"));
}

TEST(RecordingThreadParameters, BitrateByQuality) {
  const std::pair<QString, int> cases[] = {
      {"流畅", 1500000}, {"标准", 3000000}, {"高清", 5000000}, {"超清", 8000000}, {"其他", 3000000}};
  for (const auto& [quality, bitrate] : cases) {
    RecordingParameters params;
    params.output_file = "/tmp/x.mp4";
    params.quality = quality;
    EXPECT_EQ(RecordingThread(params).get_bitrate(), bitrate) << quality.toStdString();
  }
}

}  // namespace
