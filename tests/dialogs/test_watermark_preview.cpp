// The watermark dialog's preview: placement, the position it reports, the
// drag, and that the text is drawn inside the box that is framed and hit.

#include "dialogs/watermark_preview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

namespace {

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
  EXPECT_EQ(w.get_position_ratio(), std::make_pair(260.0 / 360.0, 0.8));
  w.set_watermark("课", 20, {255, 0, 0}, 0.5);
  EXPECT_EQ(w.get_position_ratio(), std::make_pair(260.0 / 360.0, 0.8)) << "a placed text keeps its place";
  w.set_position(400, -10);
  EXPECT_EQ(w.get_position_ratio(), std::make_pair(1.0, 0.0));
  EXPECT_EQ(*w.wm_x, 400.0);
}

TEST(WatermarkPreview, TheTextIsDrawnInsideTheFramedBox) {
  for (const auto& [text, size] : {std::pair<QString, int>{"测试 Go 123", 24}, {"gjpqy", 10}, {"水印", 48}}) {
    SCOPED_TRACE(text.toStdString());
    WatermarkPreviewWidget w;
    w.set_watermark(text, size, {255, 0, 0}, 1.0);
    w.set_position(30, 40);
    const auto [tw, th] = w.text_box_size();
    ASSERT_GT(tw, size / 2.0) << "measured with a real face";
    const QImage image = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int red = 0, outside = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() < 120 || c.green() > 80 || c.blue() > 80) continue;
        ++red;
        if (x < 30 - 1 || x > 30 + tw + 1 || y < 40 - 1 || y > 40 + th + 1) ++outside;
      }
    }
    EXPECT_GT(red, 10);
    EXPECT_EQ(outside, 0) << "of " << red << " red pixels";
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
  EXPECT_EQ(w.drag_offset, QPoint(10, 10));
  send_mouse(&w, QEvent::MouseMove, {20.7, 30}, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(*w.wm_x, 10.7);
  EXPECT_DOUBLE_EQ(*w.wm_y, 20.0);
  send_mouse(&w, QEvent::MouseMove, {1000, -50}, Qt::LeftButton);
  EXPECT_EQ(w.get_position_ratio(), std::make_pair(1.0, 0.0)) << "the corner stops at the edges";
  send_mouse(&w, QEvent::MouseButtonRelease, {1000, -50}, Qt::RightButton);
  EXPECT_TRUE(w.dragging) << "only the left button ends a drag";
  send_mouse(&w, QEvent::MouseButtonRelease, {1000, -50}, Qt::LeftButton);
  EXPECT_FALSE(w.dragging);
  EXPECT_GT(tw, 0);
  EXPECT_GT(th, 0);
}

}  // namespace
