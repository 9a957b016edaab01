// The watermark dialog's preview: placement, the position it reports, the
// drag, that the text is drawn inside the box that is framed and hit, and
// where the frames would put it.

#include "dialogs/watermark_preview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <opencv2/core.hpp>

#include "platform/font_lookup.h"
#include "recording/watermark.h"

namespace {

// sendEvent delivers the event before it returns, so a test can check the widget's state on the
// next line. On a release the held buttons are empty, because Qt leaves the button being released
// out of that set.
void send_mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent event(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

TEST(WatermarkPreview, PlacesTheTextAndReportsItsCornerAsRatios) {
  WatermarkPreviewWidget w;
  EXPECT_EQ(w.size(), QSize(360, 200));
  EXPECT_EQ(w.get_position_ratio(), std::make_pair(0.85, 0.85));
  w.set_watermark("", 16, {255, 255, 255}, 0.8);
  EXPECT_EQ(w.watermark_text, "水印预览");
  // The ratios are the place divided by the preview's size: (260, 160) in 360 x 200 gives 0.722
  // and 0.8. The first text set gets this place by itself.
  EXPECT_EQ(w.get_position_ratio(), std::make_pair(260.0 / 360.0, 0.8));
  w.set_watermark("课", 20, {255, 0, 0}, 0.5);
  EXPECT_EQ(w.get_position_ratio(), std::make_pair(260.0 / 360.0, 0.8)) << "a placed text keeps its place";
  w.set_position(400, -10);
  // 400/360 and -10/200 fall outside 0 to 1, so both are clamped in the report. The stored place
  // keeps the raw 400.
  EXPECT_EQ(w.get_position_ratio(), std::make_pair(1.0, 0.0));
  EXPECT_EQ(*w.wm_x, 400.0);
}

// A text that cannot be drawn is said to be so, and why: "no font" only when
// no face has its glyphs (the program's own faces have these).
TEST(WatermarkPreview, SaysWhyATextCannotBeDrawn) {
  WatermarkPreviewWidget w;
  w.set_watermark("围棋课堂", 16, {255, 255, 255}, 0.8);
  EXPECT_TRUE(w.text_drawable());
  EXPECT_TRUE(w.text_problem().isEmpty());
  // The same text was drawable a moment ago, so only the size can be the reason here, and the
  // missing-font answer must stay false.
  w.set_watermark("围棋课堂", 0, {255, 255, 255}, 0.8);
  EXPECT_FALSE(w.text_drawable());
  EXPECT_FALSE(w.text_lacks_font());
  EXPECT_EQ(w.text_problem(), "无法绘制水印（字号 0 无效）");
}

TEST(WatermarkPreview, TheTextIsDrawnInsideTheFramedBox) {
  for (const auto& [text, size] : {std::pair<QString, int>{"测试 Go 123", 24}, {"gjpqy", 10}, {"水印", 48}}) {
    SCOPED_TRACE(text.toStdString());
    WatermarkPreviewWidget w;
    w.set_watermark(text, size, {255, 0, 0}, 1.0);
    w.set_position(30, 40);
    const auto [tw, th] = w.text_box_size();
    // This stops the test early if the box is empty or tiny; 48 needs a box wider than 24, for
    // example.
    ASSERT_GT(tw, size / 2.0) << "measured with a real face";
    const QImage image = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int red = 0, outside = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Greys and white have equal channels, so any bright enough in red fails on green and
        // blue. Only clearly red pixels are counted.
        if (c.red() < 120 || c.green() > 80 || c.blue() > 80) continue;
        ++red;
        // One pixel of slack on each side of the box allows for smoothed glyph edges.
        if (x < 30 - 1 || x > 30 + tw + 1 || y < 40 - 1 || y > 40 + th + 1) ++outside;
      }
    }
    // Without this a preview that drew nothing would pass, with no pixels outside.
    EXPECT_GT(red, 10);
    EXPECT_EQ(outside, 0) << "of " << red << " red pixels";
  }
}

// Red ink (what stands out of the dark canvas in red) per pixel.
std::vector<std::vector<int>> red_of(const QImage& grabbed) {
  const QImage image = grabbed.convertToFormat(QImage::Format_RGB32);
  std::vector<std::vector<int>> red(image.height(), std::vector<int>(image.width()));
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // A dark grey of 30 also passes and is stored as 30, so the background takes part in later
      // comparisons. Pixels with more green or blue stay 0.
      if (c.green() < 60 && c.blue() < 60) red[y][x] = c.red();
    }
  return red;
}

// Draws each text twice, once by the widget and once by the functions that render and blend a
// watermark into a frame, then compares the red channel pixel by pixel over the text box. The
// widget is given no font name, so its default has to give the same ink as the font named for the
// frame.
TEST(WatermarkPreview, TheTextStandsWhereTheFramesPutIt) {
  struct Case {
    QString text;
    QPoint at;
    const char* what;
  };
  const QString long_text = QString("围棋课堂第十二讲定式与布局").repeated(10);
  ASSERT_EQ(long_text.size(), 130);
  const Case cases[] = {
      {long_text, {200, 100}, "wider than the frame: at its left, cut at the right"},
      {"水印 Go", {340, 190}, "past the corner: moved in to end at the edges"},
      {"水印 Go", {30, 40}, "inside: where it was put"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WatermarkPreviewWidget w;
    w.set_watermark(c.text, 16, {255, 0, 0}, 1.0);
    w.set_position(c.at.x(), c.at.y());
    const auto red = red_of(w.grab().toImage());

    // The frame the same choices give, cut to the preview's size where the
    // place's ratios put the text, as the preview shows it.
    const auto [rx, ry] = w.get_position_ratio();
    cv::Rect box;
    const cv::Mat image = render_named_watermark(c.text, 16, 1.0, {255, 0, 0}, "黑体", &box);
    // A short text gets a frame of the preview's size, so both pictures share coordinates. The
    // long one needs a full-size frame to overflow, and only its left part, as wide as the
    // preview, is compared.
    const cv::Size frame_size = c.text == long_text ? cv::Size(1920, 1080) : cv::Size(w.preview_w, w.preview_h);
    // Background pixels inside the box are compared too, so this grey has to match the preview's
    // canvas within the tolerance of 2.
    cv::Mat frame(frame_size, CV_8UC3, cv::Scalar(30, 30, 30));
    blend_watermark(frame, image, box, rx, ry);
    // The origin places the whole rendered image; adding the box's corner within that image gives
    // the text box's place in the frame.
    const cv::Point at = watermark_origin(frame.cols, frame.rows, box, rx, ry) + box.tl();
    if (c.text == long_text) {
      ASSERT_EQ(at.x, 0) << "the frames have it at their left edge";
    }
    // Over the text box, frame and preview hold the same red ink.
    const auto [tw, th] = w.text_box_size();
    const QPointF origin = w.text_box_origin();
    int compared = 0, inked = 0;
    for (int y = 0; y < th; ++y) {
      for (int x = 0; x < std::min(static_cast<int>(tw), w.preview_w); ++x) {
        const int fy = at.y + y, fx = at.x + x;
        const int py = static_cast<int>(origin.y()) + y, px = static_cast<int>(origin.x()) + x;
        // Stops the test before an index outside the grabbed picture is used below.
        ASSERT_TRUE(px >= 0 && px < w.preview_w && py >= 0 && py < w.preview_h) << "the text lies inside the preview";
        // Leaves out three pixels on each side, so columns 3 to 356 of 360 remain.
        if (px < 3 || px > w.preview_w - 4 || py < 3 || py > w.preview_h - 4) continue;  // the preview's border
        const cv::Vec3b f = frame.at<cv::Vec3b>(fy, fx);
        // OpenCV stores blue, green, red, so f[2] is red. The limits are those of red_of, which
        // keeps the two values comparable.
        const int frame_red = f[1] < 60 && f[0] < 60 ? f[2] : 0;
        EXPECT_NEAR(red[py][px], frame_red, 2) << x << "," << y;
        ++compared;
        inked += frame_red > 120;
      }
    }
    // Two blank pictures would also agree; this makes sure that real ink was compared.
    EXPECT_GT(inked, 40);
    if (c.text == long_text) {
      // 354 columns for each row of the box: no row is skipped, as the text at y = 100 stays clear
      // of the upper and lower borders.
      EXPECT_EQ(compared, (w.preview_w - 6) * static_cast<int>(th)) << "the whole width of the preview";
      EXPECT_EQ(origin.x(), 0.0);
    } else if (c.at.x() > w.preview_w - tw) {
      // A place at x = 340 leaves 20 pixels, less than the text needs, so the box is moved back
      // until it ends at the edge.
      EXPECT_EQ(origin.x() + tw, w.preview_w);
      EXPECT_EQ(origin.y() + th, w.preview_h);
    } else {
      EXPECT_EQ(origin, QPointF(c.at));
    }
  }
}

TEST(WatermarkPreview, DragsFromInsideTheBoxAndItsMargin) {
  WatermarkPreviewWidget w;
  w.set_watermark("水印", 20, {255, 255, 255}, 0.8);
  w.set_position(100, 50);
  const auto [tw, th] = w.text_box_size();

  send_mouse(&w, QEvent::MouseButtonPress, {94.5, 60}, Qt::LeftButton);  // 5.5 left of the box
  EXPECT_FALSE(w.dragging);
  send_mouse(&w, QEvent::MouseButtonPress, {110, 60}, Qt::RightButton);
  EXPECT_FALSE(w.dragging);
  send_mouse(&w, QEvent::MouseButtonPress, {95, 60}, Qt::LeftButton);  // exactly 5 left
  EXPECT_TRUE(w.dragging);
  send_mouse(&w, QEvent::MouseButtonRelease, {95, 60}, Qt::LeftButton);
  EXPECT_FALSE(w.dragging);

  send_mouse(&w, QEvent::MouseButtonPress, {110.7, 60}, Qt::LeftButton);
  // Pressing at (110.7, 60) on a text at (100, 50) is 10.7 and 10 inside it; the offset keeps
  // whole pixels.
  EXPECT_EQ(w.drag_offset, QPoint(10, 10));
  send_mouse(&w, QEvent::MouseMove, {20.7, 30}, Qt::LeftButton);
  // The pointer's own fraction survives: 20.7 - 10 = 10.7.
  EXPECT_DOUBLE_EQ(*w.wm_x, 10.7);
  EXPECT_DOUBLE_EQ(*w.wm_y, 20.0);
  send_mouse(&w, QEvent::MouseMove, {1000, -50}, Qt::LeftButton);
  // 1000 - 10 = 990 is cut to the last place where the whole box fits, and -50 - 10 = -60 becomes
  // 0.
  EXPECT_EQ(*w.wm_x, 360 - tw) << "the box stops where it ends at the edge, as it is shown";
  EXPECT_EQ(*w.wm_y, 0.0);
  EXPECT_EQ(w.text_box_origin(), QPointF(360 - tw, 0));
  send_mouse(&w, QEvent::MouseButtonRelease, {1000, -50}, Qt::RightButton);
  EXPECT_TRUE(w.dragging) << "only the left button ends a drag";
  send_mouse(&w, QEvent::MouseButtonRelease, {1000, -50}, Qt::LeftButton);
  EXPECT_FALSE(w.dragging);
  EXPECT_GT(tw, 0);
  EXPECT_GT(th, 0);
}

// The faces for the characters the face lacks are looked up when the text
// or the font changes; painting, and a change of size, colour or opacity,
// ask nothing of the system.
TEST(WatermarkPreview, LooksUpTheFacesBehindOnlyWhenTheTextOrTheFontChanges) {
  int asked = 0;
  // The counting lookup passes each request on to the real one, so the drawability checks below
  // still rest on installed fonts.
  WatermarkPreviewWidget w(nullptr, [&](const platform::FontFace& face, const std::u32string& code_points) {
    ++asked;
    return platform::fallback_fonts(face, code_points);
  });
  const QString text = "棋😀♔⚫";
  // A private-use code point, to which Unicode assigns no character, so no font is expected to
  // draw it.
  const QString none_has = QString::fromStdU32String(U"\U0010FFFD");
  w.set_watermark(text, 32, {255, 255, 255}, 0.8, "黑体");
  w.grab();
  w.grab();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(w.text_drawable());
  EXPECT_EQ(w.unshown_characters(), "");
  w.set_watermark(text, 48, {255, 0, 0}, 0.3, "黑体");
  w.set_position(10, 10);
  w.grab();
  EXPECT_EQ(asked, 1);
  w.set_watermark(text + none_has, 48, {255, 0, 0}, 0.3, "黑体");
  w.grab();
  EXPECT_EQ(asked, 2);
  // One character without a glyph does not make the text undrawable; it is only reported as
  // unshown.
  EXPECT_TRUE(w.text_drawable());
  EXPECT_EQ(w.unshown_characters(), none_has);
  w.set_watermark(text + none_has, 48, {255, 0, 0}, 0.3, "楷体");
  w.grab();
  // Text, size, colour and opacity are unchanged here, so the font name alone causes this third
  // lookup.
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(w.unshown_characters(), none_has);
}

}  // namespace
