// The camera's newest picture between its one capture and the recording, and
// the record of when a recording lacked the camera.

#include "recording/camera_pictures.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <thread>

namespace {

// All three channels get the same value, so reading one channel back identifies the picture.
cv::Mat picture(int value) { return cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(value)); }

// Pixel bytes run from 0 to 255, so -1 can stand for "no picture" without being mistaken for a
// black one.
int value_of(const CameraPictures::Take& t) { return t.rgb.empty() ? -1 : t.rgb.at<cv::Vec3b>(0, 0)[0]; }

// One CameraPictures object lives through the whole table, so each step starts from the state the
// earlier ones left. Inserting, moving or retiming a row can change what later rows must expect.
TEST(CameraPictures, WhatAFrameGetsFollowsTheCapture) {
  // Each step acts at time `t` and then a frame is composed at `t`.
  enum class Act { None, Begin, Publish, Fail, End, OldCapturePublishes, OldCaptureFails, OldCaptureEnds };
  struct Step {
    const char* what;
    Act act;
    double t;
    int value;  // published, when publishing
    int shown;  // -1: no picture
    bool missing;
    // Left at -1 where the camera is missing after it had delivered or failed: there the Take
    // carries no start time. Only a capture that stays silent from the beginning gives one.
    double since = -1;  // the Take's missing_since; -1: none
  };
  // The times straddle the staleness limit. The picture of 0.3 still shows at 2.2 (1.9 s old) and
  // is gone at 2.4 (2.1 s). A silent capture begun at 4.0 is still starting at 6.0 and missing at
  // 6.1. Beginning again at 6.2 keeps 4.0 as the start, whereas beginning at 8.0, after a failure,
  // counts from 8.0.
  const Step steps[] = {
      {"no camera chosen", Act::None, 0.0, 0, -1, false},
      {"a capture that has not delivered yet", Act::Begin, 0.1, 0, -1, false},
      {"its first picture", Act::Publish, 0.2, 10, 10, false},
      {"a newer one", Act::Publish, 0.3, 11, 11, false},
      {"the same picture a while later", Act::None, 2.2, 0, 11, false},
      {"a capture that hangs shows no frozen picture", Act::None, 2.4, 0, -1, true},
      {"it delivers again", Act::Publish, 2.5, 12, 12, false},
      {"captured again at a new size: the last picture stays meanwhile", Act::Begin, 2.6, 0, 12, false},
      {"what the old capture still sends is ignored", Act::OldCapturePublishes, 2.7, 99, 12, false},
      {"its end too", Act::OldCaptureFails, 2.7, 0, 12, false},
      {"the new capture's first picture", Act::Publish, 2.8, 13, 13, false},
      {"the capture fails", Act::Fail, 3.0, 0, -1, true},
      {"nothing it sends after counts", Act::Publish, 3.1, 14, -1, true},
      {"another camera after the failed one: missing until its first picture", Act::Begin, 3.2, 0, -1, true},
      {"its picture", Act::Publish, 3.3, 20, 20, false},
      {"an old capture's switch-off changes nothing", Act::OldCaptureEnds, 3.4, 0, 20, false},
      {"switched off", Act::End, 3.5, 0, -1, false},
      {"and a picture of the ended capture is ignored", Act::Publish, 3.6, 21, -1, false},
      {"a camera chosen anew that delivers nothing", Act::Begin, 4.0, 0, -1, false},
      {"is still starting 2 s later", Act::None, 6.0, 0, -1, false},
      {"then it is missing, since it was chosen", Act::None, 6.1, 0, -1, true, 4.0},
      {"captured again at a new size: still since then", Act::Begin, 6.2, 0, -1, true, 4.0},
      {"its first picture at last", Act::Publish, 6.3, 30, 30, false},
      {"switched off again", Act::End, 6.4, 0, -1, false},
      {"a camera that fails before its first picture", Act::Begin, 7.0, 0, -1, false},
      {"fails", Act::Fail, 7.5, 0, -1, true},
      {"captured again: starting anew", Act::Begin, 8.0, 0, -1, false},
      {"and missing since then when it delivers nothing", Act::None, 10.1, 0, -1, true, 8.0},
      {"switched off at last", Act::End, 10.2, 0, -1, false},
  };
  CameraPictures pictures;
  // 0 means that no capture has begun yet; begin_capture must never return it.
  std::uint64_t capture = 0, old = 0;
  std::uint64_t last_serial = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    switch (s.act) {
      case Act::None: break;
      case Act::Begin:
        // Saved before the number is overwritten. Only one capture back is kept: at 2.7 that is
        // the first capture, at 3.4 the one that failed at 3.0.
        old = capture;
        capture = pictures.begin_capture(s.t);
        EXPECT_NE(capture, 0u);
        EXPECT_NE(capture, old);
        break;
      // The number is not cleared by Fail or End, so the rows at 3.1 and 3.6 publish under a
      // capture that is already over.
      case Act::Publish: pictures.publish(capture, picture(s.value), s.t); break;
      case Act::Fail: pictures.fail(capture); break;
      case Act::End: pictures.end_capture(capture); break;
      case Act::OldCapturePublishes: pictures.publish(old, picture(s.value), s.t); break;
      case Act::OldCaptureFails: pictures.fail(old); break;
      case Act::OldCaptureEnds: pictures.end_capture(old); break;
    }
    const CameraPictures::Take take = pictures.take(s.t);
    EXPECT_EQ(value_of(take), s.shown);
    EXPECT_EQ(take.missing, s.missing);
    EXPECT_EQ(take.missing_since.value_or(-1), s.since);
    // Publishing rows whose picture is refused leave the Take empty and are skipped here.
    if (!take.rgb.empty() && s.act == Act::Publish) {
      EXPECT_NE(take.serial, last_serial) << "a new picture, a new serial";
      last_serial = take.serial;
    }
  }
  EXPECT_FALSE(pictures.camera_on());
}

// A Take must keep its pixels even when the publisher replaces the newest picture right after it
// was handed out.
TEST(CameraPictures, PicturesHandedOutStayAsTheyWereWhileNewOnesArrive) {
  CameraPictures pictures;
  // Publishing and taking both use time 1.0, so no picture can grow stale however slowly the
  // threads run.
  const std::uint64_t capture = pictures.begin_capture(1.0);
  std::atomic<bool> done{false};
  std::thread publisher([&] {
    // The remainder keeps values within a byte, and two successive pictures always differ, so an
    // overwritten picture would show.
    for (int i = 0; !done; ++i) pictures.publish(capture, picture(i % 200), 1.0);
  });
  int changed = 0;
  std::uint64_t last = 0;
  // Takes made before the publisher's first picture do not count towards the 300.
  for (int seen = 0; seen < 300;) {
    const CameraPictures::Take take = pictures.take(1.0);
    if (take.rgb.empty()) continue;
    ++seen;
    changed += take.serial != last;
    last = take.serial;
    // A deep copy is needed: copying only the cv::Mat header would share the pixels and compare
    // them with themselves.
    const cv::Mat kept = take.rgb.clone();
    // Gives the publisher a chance to write between the copy and the comparison.
    std::this_thread::yield();
    ASSERT_EQ(cv::norm(take.rgb, kept, cv::NORM_INF), 0);
  }
  done = true;
  // The thread uses `pictures` and `done` by reference, so it must end before they go out of
  // scope.
  publisher.join();
  // The first picture already counts as one change, so more than one is needed to prove a
  // replacement.
  EXPECT_GT(changed, 1) << "new pictures came meanwhile";
}

TEST(CameraGaps, SpansOfMissingFramesInOrder) {
  CameraGaps gaps;
  const std::pair<double, bool> frames[] = {{0.0, false}, {0.5, false}, {1.0, true}, {1.5, true},
                                            {2.0, false}, {3.0, true},  {3.5, true}};
  for (const auto& [t, missing] : frames) gaps.frame(t, missing);
  ASSERT_EQ(gaps.gaps().size(), 2u);
  EXPECT_EQ(gaps.gaps()[0].from, 1.0);
  // A gap ends at the first frame that has the camera again (2.0), not at the last one without it
  // (1.5).
  EXPECT_EQ(gaps.gaps()[0].to, 2.0);
  EXPECT_EQ(gaps.gaps()[1].from, 3.0);
  EXPECT_FALSE(gaps.gaps()[1].to) << "missing until the end";

  // A gap known to have begun before its first missing frame starts there,
  // though not before the gap ahead of it has ended.
  CameraGaps since;
  since.frame(0.0, false);
  since.frame(2.1, true, 0.0);
  // The gap is already open, so this later start of 2.4 must not move it from 0.0.
  since.frame(2.5, true, 2.4);
  since.frame(3.0, false);
  // The start given, 2.9, lies before the previous gap's end at 3.0, so the new gap begins at 3.0
  // and the two do not overlap.
  since.frame(5.1, true, 2.9);
  since.frame(5.2, true, 6.0);
  ASSERT_EQ(since.gaps().size(), 2u);
  EXPECT_EQ(since.gaps()[0].from, 0.0);
  EXPECT_EQ(since.gaps()[0].to, 3.0);
  EXPECT_EQ(since.gaps()[1].from, 3.0);
  EXPECT_FALSE(since.gaps()[1].to);

  CameraGaps none;
  for (double t : {0.0, 1.0}) none.frame(t, false);
  EXPECT_TRUE(none.gaps().empty());
}

}  // namespace
