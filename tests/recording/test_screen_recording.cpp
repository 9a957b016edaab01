#include <gtest/gtest.h>

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "platform/clock.h"
#include "recording/recording_thread.h"
#include "recording_test_support.h"
#include "support/test_support.h"

namespace {

// A screen-filling window of four coloured quadrants, out of the window
// manager's hands so it sits exactly where it is put.
class Quadrants : public QWidget {
 public:
  static constexpr QRgb kColours[4] = {qRgb(200, 40, 40), qRgb(40, 200, 40), qRgb(40, 40, 200), qRgb(220, 220, 60)};
  Quadrants() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const int hw = width() / 2, hh = height() / 2;
    p.fillRect(0, 0, hw, hh, QColor(kColours[0]));
    p.fillRect(hw, 0, width() - hw, hh, QColor(kColours[1]));
    p.fillRect(0, hh, hw, height() - hh, QColor(kColours[2]));
    p.fillRect(hw, hh, width() - hw, height() - hh, QColor(kColours[3]));
  }
};

TEST(ScreenRecording, RecordsTheScreenAsItIs) {
  if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the X display";
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  ASSERT_EQ(screen.size(), QSize(1920, 1080));
  Quadrants window;
  window.setGeometry(screen);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCursor::setPos(screen.topLeft() + QPoint(1500, 300));  // the cursor is drawn too: keep it off the probes
  QTest::qWait(300);

  QTemporaryDir tmp;
  RecordingParameters p;
  p.board_rect = {screen.x(), screen.y(), screen.width(), screen.height()};
  p.output_file = QDir(tmp.path()).filePath(QString(kAwkwardFolderName) + ".mp4");
  p.fps = 25;
  p.audio_source = "none";
  RecordingThread t(p);
  RunClock clock;
  t.open_grabber = [&](std::string* error) {
    clock.timeline.publish(t.timeline);
    return platform::open_screen_grabber(error);
  };
  std::atomic<int> finished{0};
  QObject::connect(&t, &RecordingThread::finished, &t, [&] { ++finished; }, Qt::DirectConnection);
  t.start();
  // Ten seconds on the recording's own clock (a busy machine may take a
  // second to grab the first frame).
  ASSERT_TRUE(testsupport::wait_until([&] { return clock.recorded() >= 10.0; }, 60000));
  t.request_stop();
  ASSERT_TRUE(t.wait(120000));
  EXPECT_EQ(finished, 1);

  const auto info = probe_media(t.output_file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->video_codec, "h264");
  EXPECT_EQ(info->pix_fmt, "yuv420p");
  EXPECT_EQ(info->width, 1912);
  EXPECT_EQ(info->height, 1072);
  EXPECT_NEAR(info->duration, 10.0, 0.4);
  EXPECT_NEAR(static_cast<double>(info->frames), 250, 10);
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files).size(), 1) << "temporary files are gone";

  // Video pixel (x, y) is screen pixel (x + 4, y + 4); the quadrants meet at
  // screen (960, 540). Points near the edges catch offsets and stride skew.
  const QByteArray frame = decode_frame_bgr(t.output_file, 5.0, 1912, 1072);
  ASSERT_FALSE(frame.isEmpty());
  struct Probe {
    int x, y, quadrant;
  };
  const Probe probes[] = {{10, 10, 0},     {950, 530, 0},   {962, 10, 1},    {1900, 530, 1},
                          {10, 542, 2},    {950, 1060, 2},  {962, 542, 3},   {1900, 1060, 3}};
  for (const Probe& pr : probes) {
    const auto* px = reinterpret_cast<const unsigned char*>(frame.constData()) + (pr.y * 1912 + pr.x) * 3;
    const QRgb want = Quadrants::kColours[pr.quadrant];
    EXPECT_NEAR(px[0], qBlue(want), 20) << pr.x << "," << pr.y;
    EXPECT_NEAR(px[1], qGreen(want), 20) << pr.x << "," << pr.y;
    EXPECT_NEAR(px[2], qRed(want), 20) << pr.x << "," << pr.y;
  }
}

}  // namespace
