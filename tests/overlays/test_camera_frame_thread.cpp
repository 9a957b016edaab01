// The camera preview's frame thread with a test picture standing in for the
// camera: frames of the asked size in R, G, B order, one in flight at a time,
// and its ffmpeg always ended and reaped, however early the stop comes.

#include "overlays/camera_frame_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>

#include "support/test_support.h"

namespace {

std::optional<CameraInput> test_camera(const QString&, std::string*) {
  return CameraInput{"lavfi", "color=c=0xE04010:size=640x480:rate=15,format=rgb24"};
}

bool process_alive(int pid) { return pid > 0 && QFileInfo::exists(QString("/proc/%1").arg(pid)) && ::kill(pid, 0) == 0; }

TEST(CameraFrameThread, DeliversFramesOfTheAskedSizeOneAtATime) {
  CameraFrameThread t("Test Camera", 160, 120);
  t.camera_input = test_camera;
  std::vector<cv::Mat> frames;
  QObject::connect(&t, &CameraFrameThread::frame_ready, &t, [&](const cv::Mat& f) { frames.push_back(f); },
                   Qt::QueuedConnection);
  t.start();
  ASSERT_TRUE(testsupport::wait_until([&] { return !frames.empty(); }, 5000));
  // Not acknowledged: no further frame comes.
  QCoreApplication::processEvents();
  testsupport::wait_seconds(0.5);
  QCoreApplication::processEvents();
  EXPECT_EQ(frames.size(), 1u);
  const cv::Mat& f = frames[0];
  EXPECT_EQ(f.rows, 120);
  EXPECT_EQ(f.cols, 160);
  EXPECT_EQ(f.type(), CV_8UC3);
  const cv::Vec3b px = f.at<cv::Vec3b>(60, 80);
  EXPECT_NEAR(px[0], 0xE0, 8) << "red first";
  EXPECT_NEAR(px[1], 0x40, 8);
  EXPECT_NEAR(px[2], 0x10, 8);
  t.on_frame_consumed();
  ASSERT_TRUE(testsupport::wait_until([&] { return frames.size() == 2; }, 3000));

  const int pid = t.child_pid();
  ASSERT_GT(pid, 0);
  t.stop();
  ASSERT_TRUE(t.wait(5000));
  EXPECT_FALSE(process_alive(pid)) << "the child is ended and reaped";
}

TEST(CameraFrameThread, AStopBeforeTheChildStartsLeavesNoChild) {
  for (int i = 0; i < 10; ++i) {
    CameraFrameThread t("Test Camera", 160, 120);
    std::atomic<int> pid{-1};
    t.camera_input = [&](const QString& n, std::string* e) {
      QThread::msleep(static_cast<unsigned long>(i * 5));
      return test_camera(n, e);
    };
    t.start();
    t.stop();
    ASSERT_TRUE(t.wait(5000));
    pid = t.child_pid();
    EXPECT_EQ(pid.load(), -1);
  }
  // Nothing of ours is left running ffmpeg.
  const platform::RunResult r = platform::run_captured("pgrep", {"-P", std::to_string(::getpid()), "ffmpeg"}, 5);
  EXPECT_TRUE(QString::fromStdString(r.out).trimmed().isEmpty()) << r.out;
}

TEST(CameraFrameThread, ACameraThatCannotOpenEndsTheThreadQuietly) {
  CameraFrameThread t("Missing Camera");  // not listed: no input
  int frames = 0;
  QObject::connect(&t, &CameraFrameThread::frame_ready, &t, [&](const cv::Mat&) { ++frames; });
  t.start();
  EXPECT_TRUE(t.wait(5000));
  CameraFrameThread u("Broken Camera");
  u.camera_input = [](const QString&, std::string*) { return std::optional<CameraInput>({"lavfi", "nosuchsource"}); };
  u.start();
  EXPECT_TRUE(u.wait(10000));
  EXPECT_EQ(u.child_pid(), -1);
  EXPECT_EQ(frames, 0);
}

}  // namespace
