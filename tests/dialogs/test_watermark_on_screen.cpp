// The watermark designed the way a user does it, on the test session's
// display: the box ticked, the text typed, colour, size and opacity picked
// and the text dragged on the preview with xdotool; then a recording whose
// frames carry exactly that.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <opencv2/imgproc.hpp>

#include "dialogs/watermark_dialog.h"
#include "pages/recording_control_fixture.h"
#include "platform/font_lookup.h"
#include "recording/recording_test_support.h"
#include "recording/watermark.h"
#include "support/user_input.h"

namespace {

using userinput::num;

class WatermarkOnScreen : public RecordingControlTest {
 protected:
  void SetUp() override {
    if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the X display";
    RecordingControlTest::SetUp();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
};

bool drag(QPoint from, QPoint to) {
  return userinput::tool("xdotool", {"mousemove", num(from.x()), num(from.y()), "mousedown", "1", "mousemove",
                                     num((from.x() + to.x()) / 2), num((from.y() + to.y()) / 2), "mousemove",
                                     num(to.x()), num(to.y()), "mouseup", "1"})
      .ok();
}

TEST_F(WatermarkOnScreen, TheDesignedTextIsWhereThePreviewShowedIt) {
  const QString text = "测试 Go 123";
  bool designed = false;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* d = qobject_cast<WatermarkSettingsDialog*>(QApplication::activeModalWidget());
    if (!d || designed || !d->isActiveWindow()) return;
    designed = true;
    const auto settle = [] { QTest::qWait(150); };
    // Chinese comes from an input method or the clipboard; here the user
    // pastes what was copied elsewhere.
    QApplication::clipboard()->setText(text);
    ASSERT_TRUE(userinput::click(d->text_input));
    settle();
    ASSERT_TRUE(userinput::keys({"ctrl+v"}));
    settle();
    ASSERT_TRUE(userinput::click(d->color_buttons[2]));  // red
    settle();
    ASSERT_TRUE(userinput::click(d->size_spin));
    ASSERT_TRUE(userinput::keys({"ctrl+a"}));
    ASSERT_TRUE(userinput::type("24"));
    ASSERT_TRUE(userinput::keys({"Tab"}));
    settle();
    ASSERT_TRUE(userinput::click(d->opacity_slider));  // takes the focus; a click may move it a step
    settle();
    for (int i = 0; i < 12 && d->opacity_slider->value() != 60; ++i) {
      ASSERT_TRUE(userinput::keys({d->opacity_slider->value() > 60 ? "Left" : "Right"}));
      settle();
    }
    // The text from its place to the preview's top-left corner.
    WatermarkPreviewWidget* p = d->preview_widget;
    const QPoint grab = p->text_box_origin().toPoint() + QPoint(5, 5);
    ASSERT_TRUE(drag(p->mapToGlobal(grab), p->mapToGlobal(QPoint(5, 5))));
    settle();
    for (QPushButton* b : d->findChildren<QPushButton*>()) {
      if (b->text() == "确定") {
        ASSERT_TRUE(userinput::click(b));
      }
    }
  });
  timer.start(50);
  ASSERT_TRUE(userinput::click(window->rec.watermark_check));
  ASSERT_TRUE(testsupport::wait_until([&] { return designed && !QApplication::activeModalWidget(); }, 20000));
  ASSERT_TRUE(window->watermark_enabled);
  EXPECT_EQ(window->watermark_text, text);
  EXPECT_EQ(window->watermark_font_size, 24);
  EXPECT_EQ(window->watermark_opacity, 0.6);
  EXPECT_EQ(window->watermark_color, std::make_tuple(239, 68, 68));
  EXPECT_EQ(window->watermark_pos_x, 0.0);
  EXPECT_EQ(window->watermark_pos_y, 0.0);

  // A full-screen recording of the test's flat grey screen.
  window->activateWindow();
  ASSERT_TRUE(userinput::keys({"F9"}));
  ASSERT_TRUE(wait_recording(10000));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->elapsed_seconds >= 3; }, 20000));  // three seconds of video
  window->stop_recording();
  const auto info = probe_media(window->output_file);
  ASSERT_TRUE(info);
  const QByteArray bgr = decode_frame_bgr(window->output_file, 1.0, info->width, info->height);
  ASSERT_EQ(bgr.size(), qsizetype(info->width) * info->height * 3);
  const cv::Mat frame(info->height, info->width, CV_8UC3, const_cast<char*>(bgr.constData()));

  // Where red stands out of the grey: the text, at the frame's top-left.
  cv::Mat red;
  cv::inRange(frame, cv::Scalar(0, 0, 120), cv::Scalar(110, 110, 255), red);
  const cv::Rect ink = cv::boundingRect(red);
  ASSERT_GT(cv::countNonZero(red), 50);
  EXPECT_LE(ink.x, info->width / 100 + 2) << "within 1 % of the frame's width";
  EXPECT_LE(ink.y, info->height / 100 + 2);
  // Full ink is red at 60 % over grey 64: (0.6 × 239 + 0.4 × 64) in red.
  double max_red = 0;
  for (int y = ink.y; y < ink.y + ink.height; ++y)
    for (int x = ink.x; x < ink.x + ink.width; ++x) max_red = std::max<double>(max_red, frame.at<cv::Vec3b>(y, x)[2]);
  EXPECT_NEAR(max_red, 0.6 * 239 + 0.4 * 64, 20);

  // The shapes are the CJK face's glyphs at 24 px.
  const auto face = choose_watermark_font(window->watermark_font, platform::find_font_family);
  ASSERT_TRUE(face);
  cv::Rect box;
  const cv::Mat image = render_watermark(text, 24, 1.0, {255, 255, 255}, face, {}, &box);
  cv::Mat alpha;
  cv::extractChannel(image, alpha, 3);
  const cv::Rect expected_ink = cv::boundingRect(alpha);
  EXPECT_NEAR(ink.width, expected_ink.width, 3);
  EXPECT_NEAR(ink.height, expected_ink.height, 3);
  // Compared in brightness, which the video keeps at full resolution: the
  // ink's picture correlates with the face's own rendering.
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  const cv::Rect search = cv::Rect(ink.x - 3, ink.y - 3, expected_ink.width + 6, expected_ink.height + 6) &
                          cv::Rect(0, 0, frame.cols, frame.rows);
  cv::Mat got, want;
  grey(search).convertTo(got, CV_32F);
  alpha(expected_ink).convertTo(want, CV_32F);
  cv::Mat corr;
  cv::matchTemplate(got, want, corr, cv::TM_CCOEFF_NORMED);
  double best = 0;
  cv::minMaxLoc(corr, nullptr, &best);
  EXPECT_GT(best, 0.8);
}

}  // namespace
