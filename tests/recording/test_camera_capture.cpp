// The camera capture process and its reader thread, with ffmpeg's own test
// sources standing in for a camera.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include "platform/clock.h"
#include "platform/process.h"
#include "recording/camera_capture.h"
#include "support/test_support.h"

namespace {

// A process that has ended but was not waited for keeps its /proc entry, so false means it was
// reaped too. A pid of -1 counts as no process.
bool process_exists(int pid) { return pid > 0 && QFileInfo::exists(QString("/proc/%1").arg(pid)); }

// A camera that delivers one flat colour, given as 0xRRGGBB.
CameraInput flat_camera(const char* colour) {
  // Asking for rgb24 in the source itself avoids a detour through YUV, whose rounding could shift
  // the colour that the test compares exactly.
  return {"lavfi", std::string("color=c=") + colour + ":size=320x240:rate=15,format=rgb24"};
}

TEST(CameraCapture, PicturesArriveAsBgrAtTheAskedSize) {
  struct Case {
    const char* colour;
    cv::Vec3b bgr;
  };
  // The expected bytes are in reverse order, blue first: 0x102030 becomes 30, 20, 10. Neither
  // colour reads the same both ways, so swapped channels would show.
  const Case cases[] = {{"0x102030", {0x30, 0x20, 0x10}}, {"0xFF0000", {0, 0, 255}}};
  for (const Case& c : cases) {
    CameraCapture cam;
    std::string error;
    ASSERT_TRUE(cam.start("ffmpeg", camera_capture_arguments(flat_camera(c.colour), 160, 120), 160, 120, &error))
        << error;
    ASSERT_TRUE(testsupport::wait_until([&] { return !cam.newest().empty(); }, 10000));
    const cv::Mat pic = cam.newest();
    ASSERT_EQ(pic.type(), CV_8UC3);
    ASSERT_EQ(pic.size(), cv::Size(160, 120));
    cv::Mat diff;
    cv::absdiff(pic, cv::Scalar(c.bgr[0], c.bgr[1], c.bgr[2]), diff);
    EXPECT_EQ(cv::norm(diff, cv::NORM_INF), 0) << c.colour;

    // Pictures handed out stay as they were while new ones arrive.
    const cv::Mat kept = pic.clone();
    // `pic` is still held here, so a different data pointer shows that newest() has moved on from
    // that buffer.
    ASSERT_TRUE(testsupport::wait_until([&] { return cam.newest().data != pic.data; }, 5000));
    EXPECT_EQ(cv::norm(pic, kept, cv::NORM_INF), 0);

    // Taken before stop(), so that the number is at hand to look up afterwards.
    const int pid = cam.pid();
    cam.stop();
    EXPECT_FALSE(process_exists(pid)) << "terminated and reaped";
    EXPECT_TRUE(cam.newest().empty());
    cam.stop();  // again: nothing happens
  }
}

TEST(CameraCapture, AStalledCameraNeverHoldsTheReaderOrTheStop) {
  // ffmpeg opening a FIFO that nobody writes: alive, and no picture ever.
  QTemporaryDir tmp;
  const std::string fifo = QDir(tmp.path()).filePath("stalled").toStdString();
  ASSERT_TRUE(platform::run_captured("mkfifo", {fifo}, 10).ok());
  enum class End { Stop, Destructor, StopAtOnce };
  for (End end : {End::Stop, End::Destructor, End::StopAtOnce}) {
    // Declared outside the inner scope because the check must come after the camera's destructor
    // has run.
    int pid = -1;
    {
      CameraCapture cam;
      std::string error;
      ASSERT_TRUE(cam.start("ffmpeg", camera_capture_arguments({"rawvideo", fifo}, 160, 120), 160, 120, &error));
      pid = cam.pid();
      ASSERT_TRUE(process_exists(pid));
      if (end != End::StopAtOnce) {
        const double t0 = platform::monotonic_seconds();
        // A hundred calls share the half second, so even a short wait in each, 5 ms or more, would
        // fail.
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(cam.newest().empty());
        EXPECT_LT(platform::monotonic_seconds() - t0, 0.5) << "taking the picture never waits";
        // The condition never holds, so this is a plain pause, after which the stalled process
        // must still be alive.
        testsupport::wait_until([] { return false; }, 300);
        ASSERT_TRUE(process_exists(pid));
      }
      if (end != End::Destructor) cam.stop();
    }
    EXPECT_FALSE(process_exists(pid)) << "terminated and reaped, case " << static_cast<int>(end);
  }
}

TEST(CameraCapture, CameraThatEndsLeavesNoPicture) {
  // A source that ends after one second: the newest picture goes with it.
  CameraCapture cam;
  std::string error;
  CameraInput input = flat_camera("0x102030");
  input.url = "color=c=0x102030:size=320x240:rate=15:duration=1,format=rgb24";
  ASSERT_TRUE(cam.start("ffmpeg", camera_capture_arguments(input, 160, 120), 160, 120, &error)) << error;
  // A picture has to be seen first: newest() is also empty before the first one arrives, and the
  // next wait would then pass at once.
  ASSERT_TRUE(testsupport::wait_until([&] { return !cam.newest().empty(); }, 10000));
  ASSERT_TRUE(testsupport::wait_until([&] { return cam.newest().empty(); }, 10000));
}

TEST(CameraCapture, StartFailuresAreReported) {
  CameraCapture cam;
  std::string error;
  EXPECT_FALSE(cam.start("/nonexistent/ffmpeg", camera_capture_arguments(flat_camera("0x102030"), 160, 120), 160,
                         120, &error));
  EXPECT_NE(error.find("/nonexistent/ffmpeg"), std::string::npos) << error;
  EXPECT_EQ(cam.pid(), -1);
  // The same object is used again after a failed start; a width of 0 must be refused as well.
  EXPECT_FALSE(cam.start("ffmpeg", {}, 0, 120, &error));
  EXPECT_TRUE(cam.newest().empty());
}

}  // namespace
