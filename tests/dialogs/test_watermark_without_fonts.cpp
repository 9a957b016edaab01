// The watermark on a machine without Chinese fonts: this program runs with a
// font configuration that holds DejaVu alone. The designer says when no face
// can draw the text, and the recording's result says that its video has no
// watermark.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include <opencv2/core.hpp>

#include "dialogs/watermark_on_screen_fixture.h"
#include "platform/font_lookup.h"

namespace {

class WatermarkWithoutFonts : public WatermarkOnScreenTest {};

TEST_F(WatermarkWithoutFonts, TheDesignerAndTheResultSayThatNoFaceDrawsTheText) {
  ASSERT_FALSE(platform::find_font_family("Noto Sans CJK SC")) << "the Chinese faces are out of sight";
  const QString warning = "没有能显示这段文字的字体，视频中不会有水印。";
  ASSERT_TRUE(design([&](WatermarkSettingsDialog* d) {
    EXPECT_EQ(d->font_combo->count(), 0) << "no font of the list is installed";
    // A Latin text: DejaVu draws it, and nothing is said.
    ASSERT_TRUE(userinput::click(d->text_input));
    ASSERT_TRUE(userinput::type("Go"));
    ASSERT_TRUE(testsupport::wait_until([&] { return d->text_input->text() == "Go"; }, 5000));
    EXPECT_FALSE(d->problem_label->isVisible());
    EXPECT_TRUE(d->preview_widget->text_drawable());
    // A Chinese one: said below the preview.
    choose(d, "围棋课堂 Go", 16, "");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(testsupport::wait_until([&] { return d->problem_label->isVisible(); }, 5000));
    EXPECT_EQ(d->problem_label->text(), warning);
  }));
  ASSERT_EQ(window->watermark_text, "围棋课堂 Go");

  const QPoint pointer(5, 540);
  const cv::Mat frame = record_frame(pointer);
  ASSERT_FALSE(frame.empty());
  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 10000)) << "the result is shown";
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, "information");
  const QStringList lines = without_slow_encoder_line(boxes[0].text).split('\n');
  EXPECT_EQ(lines.value(0), "录制完成！");
  EXPECT_TRUE(lines.contains("视频没有水印：没有能显示水印文字的字体。")) << boxes[0].text.toStdString();

  // As it says: the frame is the screen's grey, but for the pointer.
  cv::Mat grey = frame.clone();
  grey(cv::Rect(0, pointer.y() - 40, 80, 80)).setTo(cv::Scalar::all(0x40));
  cv::Mat off;
  cv::absdiff(grey, cv::Scalar::all(0x40), off);
  double worst = 0;
  cv::minMaxLoc(off.reshape(1), nullptr, &worst);
  EXPECT_LT(worst, 8);
}

}  // namespace
