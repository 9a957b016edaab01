// The camera preview as a user meets it on the test session's display: the
// camera picked from the list with the pointer, its picture on the screen,
// the window dragged and resized by a corner with xdotool, and a recording of
// the real screen that shows the camera once, moving, all along.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <opencv2/core.hpp>

#include "overlays/camera_frame_thread.h"
#include "pages/recording_control_fixture.h"
#include "platform/screen_grabber.h"
#include "recording/recording_test_support.h"
#include "support/test_camera.h"
#include "support/user_input.h"

namespace {

using userinput::num;

class CameraOnScreen : public RecordingControlTest {
 protected:
  void SetUp() override {
    if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the X display";
    RecordingControlTest::SetUp();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->camera_input = testsupport::moving_test_camera;
    window->rec.cam_combo->addItem("Test Camera");
  }

  // The screen's pixels where the preview is.
  QImage screen_at(const QRect& r) {
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
  }

  static double orange_share(const QImage& image) {
    int orange = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        orange += testsupport::is_test_camera_orange(qRed(p), qGreen(p), qBlue(p));
      }
    return image.isNull() ? 0.0 : double(orange) / (image.width() * image.height());
  }

  static int ffmpeg_children() {
    const platform::RunResult r = platform::run_captured("pgrep", {"-P", std::to_string(::getpid()), "ffmpeg"}, 5);
    return static_cast<int>(QString::fromStdString(r.out).split('\n', Qt::SkipEmptyParts).size());
  }
};

int orange_pixels(const cv::Mat& bgr) {
  int n = 0;
  for (auto it = bgr.begin<cv::Vec3b>(); it != bgr.end<cv::Vec3b>(); ++it)
    n += testsupport::is_test_camera_orange((*it)[2], (*it)[1], (*it)[0]);
  return n;
}

bool drag(QPoint from, QPoint to, int steps = 4) {
  std::vector<std::string> args{"mousemove", num(from.x()), num(from.y()), "mousedown", "1"};
  for (int i = 1; i <= steps; ++i) {
    const QPoint p = from + (to - from) * i / steps;
    args.insert(args.end(), {"sleep", "0.03", "mousemove", num(p.x()), num(p.y())});
  }
  args.insert(args.end(), {"sleep", "0.05", "mouseup", "1"});
  return userinput::tool("xdotool", args).ok();
}

TEST_F(CameraOnScreen, PreviewMovesResizesAndIsRecordedOnce) {
  // The camera from the list: open it, click the entry.
  QComboBox* list = window->rec.cam_combo;
  ASSERT_TRUE(userinput::click(list));
  ASSERT_TRUE(testsupport::wait_until([&] { return list->view()->isVisible(); }, 3000));
  QTest::qWait(200);
  QAbstractItemView* view = list->view();
  const auto chosen_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(userinput::click_at(view->viewport()->mapToGlobal(view->visualRect(list->model()->index(1, 0)).center())));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->camera_overlay != nullptr; }, 3000));
  CameraOverlay* preview = window->camera_overlay;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));

  // Its picture on the screen within 2 s, and moving.
  QImage first;
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        first = screen_at(preview->geometry());
        return orange_share(first) > 0.4;
      },
      3000));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - chosen_at).count(), 2.0);
  EXPECT_TRUE(testsupport::wait_until([&] { return screen_at(preview->geometry()) != first; }, 2000))
      << "the picture on the screen moves";

  // Dragged by its middle, it follows the pointer.
  const QRect before = preview->geometry();
  ASSERT_TRUE(drag(before.center(), before.center() - QPoint(900, 500)));
  ASSERT_TRUE(testsupport::wait_until([&] { return preview->pos() == before.topLeft() - QPoint(900, 500); }, 2000))
      << preview->pos().x() << "," << preview->pos().y();

  // Its lower right corner 40 pixels to the right: 200 × 150, the top left
  // where it was; the picture comes at the new size.
  const QPoint top_left = preview->pos();
  ASSERT_TRUE(drag(preview->geometry().bottomRight() - QPoint(5, 5), preview->geometry().bottomRight() + QPoint(35, -5)));
  ASSERT_TRUE(testsupport::wait_until([&] { return preview->size() == QSize(200, 150); }, 2000))
      << preview->width() << "x" << preview->height();
  EXPECT_EQ(preview->pos(), top_left);
  ASSERT_TRUE(testsupport::wait_until([&] { return preview->camera_label->pixmap().size() == QSize(200, 150); }, 3000));

  // Dragged up and down, only the width counts; never below 50 × 37.
  const QPoint tl = preview->pos() + QPoint(5, 5);
  ASSERT_TRUE(drag(tl, tl + QPoint(400, 80)));
  ASSERT_TRUE(testsupport::wait_until([&] { return preview->size() == QSize(50, 37); }, 2000));
  EXPECT_EQ(preview->geometry().bottomRight(), top_left + QPoint(199, 149));

  // Twenty resizes leave one capture process.
  ASSERT_TRUE(testsupport::wait_until([&] { return ffmpeg_children() == 1; }, 3000));
  for (int i = 0; i < 20; ++i) {
    const QPoint br = preview->geometry().bottomRight() - QPoint(3, 3);
    ASSERT_TRUE(drag(br, br + QPoint(i % 2 ? -60 : 90, 0), 2));
  }
  testsupport::wait_seconds(0.5);
  EXPECT_EQ(ffmpeg_children(), 1) << "one capture for the window, none leaked";
  ASSERT_TRUE(testsupport::wait_until([&] { return preview->camera_label->pixmap().size() == preview->size(); }, 3000));

  // A full-screen recording of the real screen, the preview where the user
  // left it.
  adjust_worker = [](RecordingThread& t) { t.open_grabber = platform::open_screen_grabber; };
  window->activateWindow();
  ASSERT_TRUE(userinput::keys({"F9"}));
  ASSERT_TRUE(wait_recording(10000));
  EXPECT_FALSE(video_worker()->camera_enabled);
  const QRect shown = preview->geometry();
  QTest::qWait(3500);
  window->stop_recording();
  ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording; }, 15000));
  EXPECT_EQ(ffmpeg_children(), 0) << "the stop closed the preview and its capture";

  const auto info = probe_media(window->output_file);
  ASSERT_TRUE(info);
  ASSERT_GE(info->width, 1912);  // the screen, cut to whole blocks of 8 at its right and bottom
  cv::Mat last;
  // The last look near the end, whenever under load the first frame came.
  for (const double t : {0.5, 1.5, 2.5, std::min(3.2, info->duration - 0.3)}) {
    const QByteArray bgr = decode_frame_bgr(window->output_file, t, info->width, info->height);
    ASSERT_EQ(bgr.size(), qsizetype(info->width) * info->height * 3);
    const cv::Mat frame = cv::Mat(info->height, info->width, CV_8UC3, const_cast<char*>(bgr.constData())).clone();
    const cv::Mat camera = frame(cv::Rect(shown.x(), shown.y(), shown.width(), shown.height()));
    EXPECT_GT(orange_pixels(camera), camera.total() / 3) << "the camera where its preview is, at " << t << " s";
    if (!last.empty()) {
      EXPECT_GT(cv::norm(camera, last, cv::NORM_L1), static_cast<double>(camera.total()) * 2.0)
          << "moving at " << t << " s";
    }
    last = camera.clone();
    // And nowhere else: no second picture in the frame's corner.
    const cv::Rect corner(info->width - 200, info->height - 160, 160, 120);
    EXPECT_LT(orange_pixels(frame(corner)), 100) << "at " << t << " s";
  }
}

}  // namespace
