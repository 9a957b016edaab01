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

// The same loop on a busy machine: now and then a sleep lasts tens of
// milliseconds longer than asked, longer than some of the paused and
// unpaused spans. Told the moments of the changes, the loop cuts out the
// paused time exactly, spans it never saw included; guessing them from the
// flag alone it is off by more than a frame period over the same changes
// (which shows that the loop is late enough here to matter).
TEST(FrameSchedule, ChangesToldWithTheirMomentsArePlacedThereHoweverLateTheLoopLooks) {
  const int fps = 25;
  const double period = 1.0 / fps;
  // Paused 25..50 ms, unpaused 9..37 ms, as in PauseCycles below.
  std::vector<double> changes;  // pause, resume, pause, ...
  double at = 1000.0 + 0.2;
  for (int i = 0; i < 100; ++i) {
    changes.push_back(at);
    at += 0.025 + ((i * 11) % 26) / 1000.0;
    changes.push_back(at);
    at += (i == 99 ? 20 : 9 + (i * 7) % 29) / 1000.0;
  }
  changes.push_back(at);  // paused for good
  // From the first frame, grabbed at 1000.001 s.
  double unpaused_true = changes[0] - 1000.001;
  for (std::size_t i = 1; i + 1 < changes.size(); i += 2) unpaused_true += changes[i + 1] - changes[i];

  // One sleep in 40 lasts 20..80 ms longer than asked.
  const auto oversleep = [](int turn) { return turn % 40 == 17 ? 0.020 + (turn * 13 % 61) / 1000.0 : 0.0001; };
  struct Result {
    double unpaused;
    long long frames;
    int hidden;  // changes undone before the loop looked: the flag alone never shows them
  };
  const auto run = [&](bool told) {
    RecordingTimeline timeline;
    FramePacer pacer;
    double t = 1000.0;
    double next_frame_time = t;
    FrameSchedule schedule(next_frame_time, period, timeline, pacer);
    std::size_t seen = 0;  // changes handed to the schedule
    int turn = 0;
    int hidden = 0;
    while (t < changes.back() + 0.2) {
      std::size_t n = 0;
      while (n < changes.size() && changes[n] <= t) ++n;
      if (n > seen + 1) hidden += static_cast<int>((n - seen) / 2) * 2;
      if (told)
        for (; seen < n; ++seen) schedule.flag_changed(changes[seen], seen % 2 == 0);
      seen = n;
      const FrameSchedule::Step step = schedule.next(t, n % 2 == 1);
      if (!step.grab) {
        t += step.sleep + oversleep(turn++);
        continue;
      }
      t += 0.001;  // the grab
      timeline.start(t);
      const FramePacer::Decision d = pacer.decide(t, fps);
      if (d.write) pacer.frame_written(t, d.slot);
      t += 0.002 + oversleep(turn++);
      schedule.grabbed(t);
    }
    return Result{*timeline.media_time_clamped(t), pacer.frames_written, hidden};
  };

  const Result told = run(true);
  EXPECT_GT(told.hidden, 0) << "some pauses, and some spans between pauses, pass while the loop sleeps";
  EXPECT_NEAR(told.unpaused, unpaused_true, 1e-9);
  EXPECT_NEAR(static_cast<double>(told.frames), unpaused_true * fps + 0.5, 1.0);

  const Result guessed = run(false);
  EXPECT_GT(std::abs(guessed.unpaused - unpaused_true), period) << "late looks misplace what they only see";
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The worker paused and resumed 100 times, the flag changed as the recording
// page changes it, at moments unrelated to its frames; stopped while paused.
// On a busy machine the worker may look at the flag tens of milliseconds
// late, longer than some pauses.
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

  // Unpaused 9..37 ms, often less than a frame period; paused 25..50 ms.
  // Each change is made between two readings of the clock: a test thread
  // that the machine holds up between them widens the bracket, it does not
  // move the change.
  struct Bracket {
    double before, after;
  };
  std::vector<Bracket> changes;  // pause, resume, pause, ...
  const auto set = [&](bool paused) {
    const double before = platform::monotonic_seconds();
    t.pause_flag = paused;
    changes.push_back({before, platform::monotonic_seconds()});
  };
  for (int i = 0; i < 100; ++i) {
    set(true);
    sleep_ms(25 + (i * 11) % 26);
    set(false);
    sleep_ms(i == 99 ? 20 : 9 + (i * 7) % 29);
  }
  set(true);
  sleep_ms(100);
  t.stop_flag = true;
  ASSERT_TRUE(t.wait(60000));
  ASSERT_EQ(w.finished, 1);
  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();

  // The recording's pauses lie where they were made, however late the worker
  // saw them: every recorded span starts within its resume's bracket (the
  // first at the first frame) and ends within its pause's; none is lost.
  ASSERT_TRUE(t.timeline->origin());
  const std::vector<RecordingTimeline::Span> spans =
      t.timeline->recorded_spans(*t.timeline->origin(), changes.back().after + 1.0);
  ASSERT_EQ(spans.size(), 101u);
  double unpaused = 0.0;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    SCOPED_TRACE(k);
    if (k > 0) {
      EXPECT_GE(spans[k].begin, changes[2 * k - 1].before);
      EXPECT_LE(spans[k].begin, changes[2 * k - 1].after);
    }
    EXPECT_GE(spans[k].end, changes[2 * k].before);
    EXPECT_LE(spans[k].end, changes[2 * k].after);
    unpaused += spans[k].end - spans[k].begin;
  }
  // The unpaused time runs from the first frame to the pause that ends the
  // last span (half a period long). The first frame stands for the half
  // period around the origin, so the video is half a period longer.
  const auto info = probe_media(t.output_file);
  ASSERT_TRUE(info);
  EXPECT_NEAR(info->video_duration, unpaused + 0.5 / fps, 1.0 / fps);
  EXPECT_EQ(info->frames, t.pacer.frames_written);
}

}  // namespace
