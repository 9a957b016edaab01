// Drawing on the screen as a teacher does during a full-screen recording, on
// the test session's display with its compositor: the brush from the mini
// window, a thick red arrow and a rectangle dragged with the pointer, the
// rectangle undone, the tool window closed; the recording shows each drawing
// while it stood, and the windows below get the mouse back. The tools open
// with the pen picked, and a stroke drawn at once is on the screen and in the
// recording.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "pages/recording_control_fixture.h"
#include "platform/clock.h"
#include "platform/screen_grabber.h"
#include "recording/recording_test_support.h"
#include "support/user_input.h"

namespace {

using userinput::num;

bool drag(QPoint from, QPoint to, int steps = 8) {
  std::vector<std::string> args{"mousemove", num(from.x()), num(from.y()), "mousedown", "1"};
  for (int i = 1; i <= steps; ++i) {
    const QPoint p = from + (to - from) * i / steps;
    args.insert(args.end(), {"sleep", "0.02", "mousemove", num(p.x()), num(p.y())});
  }
  args.insert(args.end(), {"sleep", "0.05", "mouseup", "1"});
  return userinput::tool("xdotool", args).ok();
}

int red_pixels(const cv::Mat& bgr) {
  int n = 0;
  for (auto it = bgr.begin<cv::Vec3b>(); it != bgr.end<cv::Vec3b>(); ++it)
    n += (*it)[2] > 170 && (*it)[1] < 90 && (*it)[0] < 90;
  return n;
}

// The red pixels of the screen in `r`, as the display shows them now.
int red_pixels_on_screen(const cv::Rect& r) {
  std::string error;
  const auto grabber = platform::open_screen_grabber(&error);
  cv::Mat bgrx(r.height, r.width, CV_8UC4);
  if (!grabber || !grabber->grab({r.x, r.y, r.width, r.height}, bgrx.data, bgrx.step, &error)) return -1;
  cv::Mat bgr;
  cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
  return red_pixels(bgr);
}

class AnnotationOnScreen : public RecordingControlTest {
 protected:
  void SetUp() override {
    if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the X display";
    RecordingControlTest::SetUp();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    adjust_worker = [](RecordingThread& t) { t.open_grabber = platform::open_screen_grabber; };
  }
  // Where the recording stands on its own clock (from its first frame on).
  double since_start() {
    RecordingThread* worker = video_worker();
    return worker ? worker->timeline->media_time(platform::monotonic_seconds()).value_or(0.0) : 0.0;
  }
  bool click(QWidget* w) {
    const bool ok = userinput::click(w);
    QTest::qWait(300);
    return ok;
  }
};

TEST_F(AnnotationOnScreen, DrawingsAreRecordedWhileTheyStandAndTheControlsStayClickable) {
  // A window of another program below the capture area's drawing.
  QPushButton below("below");
  below.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  below.setGeometry(100, 750, 200, 100);
  int below_clicks = 0;
  QObject::connect(&below, &QPushButton::clicked, [&] { ++below_clicks; });
  below.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));

  window->activateWindow();
  ASSERT_TRUE(userinput::keys({"F9"}));
  ASSERT_TRUE(wait_recording(10000));
  ASSERT_TRUE(testsupport::wait_until([&] { return since_start() >= 1.5; }, 30000));

  ASSERT_TRUE(click(window->mini_window->brush_btn));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->brush_tool_window && window->brush_tool_window->isVisible(); }, 3000));
  BrushToolWindow* tools = window->brush_tool_window;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tools));
  ASSERT_TRUE(click(tools->size_btns[2]));  // thick
  ASSERT_TRUE(click(tools->arrow_btn));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->brush_overlay->isVisible(); }, 3000));
  QTest::qWait(300);
  ASSERT_TRUE(drag({300, 300}, {700, 500}));
  const double arrow_at = since_start();
  ASSERT_TRUE(testsupport::wait_until([&] { return window->brush_overlay->history.size() == 1; }, 3000));
  QTest::qWait(2000);
  // The tool window stays above the full-screen layer and takes the clicks.
  ASSERT_TRUE(click(tools->rect_btn));
  EXPECT_EQ(window->brush_overlay->current_tool, "rect");
  ASSERT_TRUE(drag({900, 300}, {1200, 600}));
  const double rect_at = since_start();
  ASSERT_TRUE(testsupport::wait_until([&] { return window->brush_overlay->history.size() == 2; }, 3000));
  QTest::qWait(2000);
  ASSERT_TRUE(click(tools->undo_btn));
  const double undo_at = since_start();
  EXPECT_EQ(window->brush_overlay->history.size(), 1);
  QTest::qWait(2000);

  // While a tool is on the layer takes the press meant for the window below.
  ASSERT_TRUE(userinput::click_at(below.geometry().center()));
  QTest::qWait(300);
  EXPECT_EQ(below_clicks, 0);
  // Closing the tool window wipes the drawing and gives the mouse back.
  ASSERT_TRUE(click(tools->close_btn));
  const double close_at = since_start();
  EXPECT_FALSE(window->brush_tool_window);
  EXPECT_FALSE(window->brush_overlay->isVisible());
  EXPECT_FALSE(window->mini_window->brush_btn->isChecked());
  ASSERT_TRUE(userinput::click_at(below.geometry().center()));
  EXPECT_TRUE(testsupport::wait_until([&] { return below_clicks == 1; }, 10000)) << "the window below gets the click";
  QTest::qWait(1500);

  // With a tool on again, the mini window's stop button still stops.
  ASSERT_TRUE(click(window->mini_window->brush_btn));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->brush_tool_window != nullptr; }, 3000));
  ASSERT_TRUE(click(window->brush_tool_window->pen_btn));
  ASSERT_TRUE(window->brush_overlay->isVisible());
  ASSERT_TRUE(click(window->mini_window->stop_btn));
  ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording; }, 15000)) << "the stop button was clicked";

  const auto info = probe_media(window->output_file);
  ASSERT_TRUE(info);
  const auto frame_at = [&](double t) {
    const QByteArray bgr = decode_frame_bgr(window->output_file, t, info->width, info->height);
    EXPECT_EQ(bgr.size(), qsizetype(info->width) * info->height * 3) << t;
    if (bgr.size() != qsizetype(info->width) * info->height * 3) return cv::Mat(info->height, info->width, CV_8UC3, cv::Scalar(0, 0, 0));
    return cv::Mat(info->height, info->width, CV_8UC3, const_cast<char*>(bgr.constData())).clone();
  };
  const cv::Rect arrow(280, 280, 440, 240);
  const cv::Rect rect(880, 280, 340, 340);
  // The times are the recording's own; each look is taken well inside the
  // span of one drawing.
  {
    const cv::Mat f = frame_at(std::max(0.1, arrow_at - 1.4));
    EXPECT_LT(red_pixels(f(arrow)), 50) << "no arrow before it was drawn";
  }
  for (const double t : {arrow_at + 0.5, rect_at + 0.5, undo_at + 0.5, close_at - 1.5}) {
    const cv::Mat f = frame_at(t);
    EXPECT_GT(red_pixels(f(arrow)), 800) << "the red arrow at " << t << " s";
  }
  EXPECT_GT(red_pixels(frame_at(rect_at + 0.5)(rect)), 800) << "the rectangle while it stood";
  EXPECT_LT(red_pixels(frame_at(undo_at + 0.7)(rect)), 50) << "the undone rectangle is gone";
  EXPECT_LT(red_pixels(frame_at(close_at + 0.7)(arrow)), 50) << "closing the tools wiped the drawing";
}

TEST_F(AnnotationOnScreen, ThePenShownPickedDrawsTheFirstStroke) {
  window->activateWindow();
  ASSERT_TRUE(userinput::keys({"F9"}));
  ASSERT_TRUE(wait_recording(10000));
  ASSERT_TRUE(testsupport::wait_until([&] { return since_start() >= 1.0; }, 30000));

  // The drawing tools opened, and a stroke drawn at once, no tool clicked.
  const double opened_at = since_start();
  ASSERT_TRUE(userinput::click(window->mini_window->brush_btn));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->brush_tool_window && window->brush_tool_window->isVisible(); }, 3000));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window->brush_tool_window));
  EXPECT_TRUE(window->brush_tool_window->pen_btn->isChecked());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window->brush_overlay)) << "the pen shown picked switches the layer on";
  ASSERT_TRUE(drag({300, 300}, {700, 500}));
  const double stroke_at = since_start();
  ASSERT_TRUE(testsupport::wait_until([&] { return window->brush_overlay->history.size() == 1; }, 3000));
  const cv::Rect stroke(290, 290, 420, 220);
  EXPECT_TRUE(testsupport::wait_until([&] { return red_pixels_on_screen(stroke) > 500; }, 3000))
      << "the stroke on the screen: " << red_pixels_on_screen(stroke) << " red pixels";

  ASSERT_TRUE(testsupport::wait_until([&] { return since_start() >= stroke_at + 1.0; }, 15000));
  ASSERT_TRUE(userinput::click(window->mini_window->stop_btn));
  ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording; }, 15000)) << "the stop button was clicked";
  const auto info = probe_media(window->output_file);
  ASSERT_TRUE(info);
  const auto red_in_video = [&](double t) {
    const QByteArray bgr = decode_frame_bgr(window->output_file, t, info->width, info->height);
    if (bgr.size() != qsizetype(info->width) * info->height * 3) return -1;
    const cv::Mat f(info->height, info->width, CV_8UC3, const_cast<char*>(bgr.constData()));
    return red_pixels(f(stroke));
  };
  const int before = red_in_video(std::max(0.1, opened_at - 0.3));
  const int after = red_in_video(stroke_at + 0.5);
  EXPECT_TRUE(before >= 0 && before < 50) << before << " red pixels before the tools opened";
  EXPECT_GT(after, 500) << "the stroke in the video";
}

}  // namespace
