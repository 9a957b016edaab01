// The camera preview's frame thread with a test picture standing in for the
// camera: frames of the asked size in R, G, B order, one in flight at a time,
// and its ffmpeg always ended and reaped, however early the stop comes.

#include "overlays/camera_frame_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <vector>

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

// Every ffmpeg a thread starts, through a program that notes its process id
// and then becomes ffmpeg.
class NotedFfmpeg {
 public:
  NotedFfmpeg() {
    QFile script(program());
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\necho $$ >> \"$0.pids\"\nexec ffmpeg \"$@\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QString program() const { return dir.filePath("ffmpeg-noted"); }
  std::vector<int> pids() const {
    QFile f(program() + ".pids");
    std::vector<int> out;
    if (f.open(QIODevice::ReadOnly))
      for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty()) out.push_back(line.trimmed().toInt());
    return out;
  }

 private:
  QTemporaryDir dir;
};

TEST(CameraFrameThread, AStopBeforeTheChildStartsLeavesNoChild) {
  NotedFfmpeg ffmpeg;
  // The stop comes while the camera is being looked up, as the child starts,
  // and while it runs.
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    CameraFrameThread t("Test Camera", 160, 120);
    t.ffmpeg_program = ffmpeg.program().toStdString();
    t.camera_input = [&](const QString& n, std::string* e) {
      QThread::msleep(static_cast<unsigned long>(i % 3 == 0 ? 30 : 0));
      return test_camera(n, e);
    };
    const std::size_t noted = ffmpeg.pids().size();
    t.start();
    if (i % 3 == 2)
      ASSERT_TRUE(testsupport::wait_until([&] { return ffmpeg.pids().size() > noted; }, 5000));
    else
      QThread::msleep(static_cast<unsigned long>(i * 3));
    t.stop();
    ASSERT_TRUE(t.wait(5000));
    for (const int pid : ffmpeg.pids()) EXPECT_FALSE(process_alive(pid)) << "child " << pid << " ended and reaped";
  }
  EXPECT_GE(ffmpeg.pids().size(), 4u) << "some children were started";
  EXPECT_LT(ffmpeg.pids().size(), 12u) << "some stops came before the child";
}

TEST(CameraFrameThread, ACameraThatCannotOpenEndsTheThreadQuietly) {
  struct Case {
    const char* what;
    std::function<std::optional<CameraInput>(const QString&, std::string*)> input;
  };
  const Case cases[] = {
      {"not listed", v4l2_camera_input},
      {"ffmpeg cannot open it",
       [](const QString&, std::string*) { return std::optional<CameraInput>({"lavfi", "nosuchsource"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CameraFrameThread t("Missing Camera");
    t.camera_input = c.input;
    QObject receiver;
    int frames = 0, failures = 0;
    bool had_frames = true;
    QObject::connect(&t, &CameraFrameThread::frame_ready, &receiver, [&](const cv::Mat&) { ++frames; });
    QObject::connect(&t, &CameraFrameThread::capture_failed, &receiver, [&](const QString&, bool had) {
      ++failures;
      had_frames = had;
    });
    t.start();
    ASSERT_TRUE(t.wait(10000));
    // The signals the thread sent are delivered here.
    ASSERT_TRUE(testsupport::wait_until([&] { return failures > 0; }, 3000)) << "the failure is said";
    QCoreApplication::processEvents();
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(had_frames);
    EXPECT_EQ(frames, 0);
  }
}

// The line `key` ("SigIgn:") of /proc/<pid>/status, without the key.
QByteArray proc_status(int pid, const QByteArray& key) {
  QFile f(QString("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(key.size()).trimmed();
  return {};
}

// A capture that runs and never delivers, and that does not end when asked
// (as ffmpeg hung on a camera that sends nothing): the stop still ends the
// thread, and the child is killed and reaped, within its 2 s of grace. The
// stand-in sends nothing and ignores the request to end from the moment it
// is running (a real ffmpeg ends on it once it has set up its handler, and
// before that, as a busy machine may take a while to load it, too).
TEST(CameraFrameThread, AStopEndsACaptureThatHangsAndIgnoresTheRequestToEnd) {
  QTemporaryDir dir;
  const QString hung = dir.filePath("hung-camera");
  testsupport::write_program(hung, "#!/bin/sh\ntrap '' TERM\nexec sleep 600\n");
  CameraFrameThread t("Hung Camera", 160, 120);
  t.ffmpeg_program = hung.toStdString();
  t.camera_input = test_camera;
  int frames = 0;
  QObject receiver;
  QObject::connect(&t, &CameraFrameThread::frame_ready, &receiver, [&](const cv::Mat&) { ++frames; });
  t.start();
  ASSERT_TRUE(testsupport::wait_until([&] { return t.child_pid() > 0; }, 5000));
  const int pid = t.child_pid();
  // Running, with the request to end ignored (it keeps that across its exec).
  const unsigned long long term = 1ull << (SIGTERM - 1);
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return proc_status(pid, "Name:") == "sleep" && (proc_status(pid, "SigIgn:").toULongLong(nullptr, 16) & term); },
      10000))
      << "the stand-in does not ignore the request, or the case is not made";
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(process_alive(pid));

  t.stop();
  const bool ended = t.wait(5000);
  EXPECT_TRUE(ended) << "the thread ends";
  if (!ended) ::kill(pid, SIGKILL);  // so that the thread can be destroyed
  EXPECT_FALSE(process_alive(pid)) << "the child is killed and reaped";
  QCoreApplication::processEvents();
  EXPECT_EQ(frames, 0);
}

}  // namespace
