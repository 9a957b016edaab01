#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/recording_timeline.h"
#include "platform/clock.h"
#include "recording/frame_pacing.h"
#include "recording/recording_thread.h"
#include "recording_test_support.h"
#include "support/fake_screen.h"
#include "support/worker_watch.h"
#include "support/test_support.h"

namespace {

// Short unpaused and paused spans, in frame periods, that fall at every phase
// of the period: unpaused 0.2 .. 2.2 periods, paused 0.3 .. 1.8.
double unpaused_periods(int i) { return 0.2 + std::fmod(0.37 * i, 2.0); }
double paused_periods(int i) { return 0.3 + std::fmod(0.61 * i + 0.13, 1.5); }

struct LoopCase {
  const char* name;
  int fps;
  double grab_s;     // how long a grab takes
  double work_s;     // the rest of a frame's work after it
  double oversleep;  // how much longer than asked a sleep lasts
};

// The capture loop's turns over a simulated clock: 150 pause cycles, the
// flag changed at moments the loop does not know; stopped while paused.
// The frames written follow the unpaused time between the changes. (The
// first frame stands for the half period around the origin, so the frames
// reach half a period further than the unpaused time. The last span is half
// a period long: its frame then ends within half a period of the final pause,
// wherever the frame slots fall.)
TEST(FrameSchedule, FramesFollowTheUnpausedTimeThroughManyPauses) {
  const LoopCase cases[] = {
      {"25 fps, quick frames", 25, 0.0005, 0.001, 0.00005},
      {"30 fps, slower frames", 30, 0.003, 0.002, 0.0001},
      {"20 fps, sleeps 0.4 ms late", 20, 0.004, 0.002, 0.0004},
      {"60 fps", 60, 0.002, 0.003, 0.00005},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    const double period = 1.0 / c.fps;
    std::vector<double> changes;  // pause, resume, pause, ...
    double at = 1000.0 + 0.5;
    for (int i = 0; i < 150; ++i) {
      changes.push_back(at);
      at += paused_periods(i) * period;
      changes.push_back(at);
      at += (i == 149 ? 0.5 : unpaused_periods(i)) * period;
    }
    changes.push_back(at);  // paused for good
    auto flag_at = [&](double t) {
      std::size_t n = 0;
      while (n < changes.size() && changes[n] <= t) ++n;
      return n % 2 == 1;
    };

    RecordingTimeline timeline;
    FramePacer pacer;
    double t = 1000.0;
    double next_frame_time = t;
    FrameSchedule schedule(next_frame_time, period, timeline, pacer);
    while (t < changes.back() + 0.2) {
      const FrameSchedule::Step step = schedule.next(t, flag_at(t));
      if (!step.grab) {
        ASSERT_GT(step.sleep, 0.0);
        ASSERT_LE(step.sleep, FrameSchedule::FLAG_CHECK_S);
        t += step.sleep + c.oversleep;
        continue;
      }
      t += c.grab_s;
      timeline.start(t);
      const FramePacer::Decision d = pacer.decide(t, c.fps);
      if (d.write) pacer.frame_written(t, d.slot);
      t += c.work_s;
      schedule.grabbed(t);
    }

    double unpaused = changes[0] - *timeline.origin();
    for (std::size_t i = 1; i + 1 < changes.size(); i += 2) unpaused += changes[i + 1] - changes[i];
    EXPECT_NEAR(static_cast<double>(pacer.frames_written), unpaused * c.fps + 0.5, 1.0);
    EXPECT_NEAR(*timeline.media_time_clamped(t), unpaused, period / 2) << "the sound's time line agrees";
  }
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The worker paused and resumed 100 times, the flag changed as the recording
// page changes it, at moments unrelated to its frames; stopped while paused.
TEST(PauseCycles, VideoLastsAsLongAsTheUnpausedTime) {
  QTemporaryDir tmp;
  const int fps = 25;
  RecordingParameters p;
  p.board_rect = {0, 0, 320, 240};
  p.output_file = QDir(tmp.path()).filePath("pauses.mp4");
  p.fps = fps;
  p.audio_source = "none";
  RecordingThread t(p);
  t.open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(0.0); };
  Watch w(t);
  t.start();
  // Once the encoder has started, frames no longer wait for it.
  ASSERT_TRUE(testsupport::wait_until([&] { return QFileInfo(t.temp_video_file).size() > 0; }, 10000));
  sleep_ms(200);

  // Unpaused 9..37 ms, often less than a frame period; paused 25..50 ms. The
  // unpaused time is measured on the recording's clock, from its first frame
  // to the pause that ends the last span (half a period long). The first
  // frame stands for the half period around the origin, so the video is half
  // a period longer.
  std::vector<double> changes;
  for (int i = 0; i < 100; ++i) {
    t.pause_flag = true;
    changes.push_back(platform::monotonic_seconds());
    sleep_ms(25 + (i * 11) % 26);
    t.pause_flag = false;
    changes.push_back(platform::monotonic_seconds());
    sleep_ms(i == 99 ? 20 : 9 + (i * 7) % 29);
  }
  t.pause_flag = true;
  changes.push_back(platform::monotonic_seconds());
  sleep_ms(100);
  t.stop_flag = true;
  ASSERT_TRUE(t.wait(60000));
  ASSERT_EQ(w.finished, 1);
  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();

  ASSERT_TRUE(t.timeline->origin());
  double unpaused = changes[0] - *t.timeline->origin();
  for (std::size_t i = 1; i + 1 < changes.size(); i += 2) unpaused += changes[i + 1] - changes[i];
  const auto info = probe_media(t.output_file);
  ASSERT_TRUE(info);
  EXPECT_NEAR(info->video_duration, unpaused + 0.5 / fps, 1.0 / fps);
  EXPECT_EQ(info->frames, t.pacer.frames_written);
}

}  // namespace
