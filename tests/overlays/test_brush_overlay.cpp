// The drawing layer: strokes and shapes drawn with the pointer as the
// toolkit draws them, undo over its whole depth, clears, the mouse taken only
// while a tool is on, and undo memory that does not grow with the area.

#include "overlays/brush_overlay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>

#include <cmath>

namespace {

// A move reports no button of its own, only the held ones, as Qt does. The default for held suits
// presses and moves of a left drag; a release has to pass NoButton. Events go straight to the
// widget, so tests can draw on a layer that was never activated.
void send(BrushOverlay& layer, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton,
          Qt::MouseButtons held = Qt::LeftButton) {
  QMouseEvent e(type, QPointF(at), QPointF(layer.mapToGlobal(at)), type == QEvent::MouseMove ? Qt::NoButton : button,
                held, Qt::NoModifier);
  QApplication::sendEvent(&layer, &e);
}

// Needs at least one point, since front() and back() are undefined on an empty vector. A single
// point sends no move and is a plain click.
void drag(BrushOverlay& layer, std::vector<QPoint> points) {
  send(layer, QEvent::MouseButtonPress, points.front());
  for (std::size_t i = 1; i < points.size(); ++i) send(layer, QEvent::MouseMove, points[i]);
  send(layer, QEvent::MouseButtonRelease, points.back(), Qt::LeftButton, Qt::NoButton);
}

// Comparing images also compares their formats, so both sides are brought to the same one first.
QImage image_of(const QPixmap& p) { return p.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }

QImage blank(QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory, so it has to be filled before it is compared.
  image.fill(Qt::transparent);
  return image;
}

// What the toolkit draws for a shape, with the pen the layer uses.
QImage reference(QSize size, const std::function<void(QPainter&)>& draw) {
  // Painted on a pixmap like the layer's canvas, so that both drawings come from the same paint
  // engine and can be compared pixel for pixel.
  QPixmap p(size);
  p.fill(Qt::transparent);
  QPainter painter(&p);
  draw(painter);
  // The painter must let go of the pixmap before its contents are read.
  painter.end();
  return image_of(p);
}

TEST(BrushOverlay, ShapesAreCommittedAtTheReleaseAsTheToolkitDrawsThem) {
  const QPen pen5(QColor(255, 0, 0), 5);
  // The first point of drag is the press and the last is the release. Points between them may show
  // in the preview but must leave no trace in the result.
  const struct {
    const char* tool;
    std::vector<QPoint> drag;
    std::function<void(QPainter&)> want;
  } cases[] = {
      {"rect", {{50, 40}, {90, 90}, {120, 100}}, [&](QPainter& p) { p.setPen(pen5); p.drawRect(QRect(QPoint(50, 40), QPoint(120, 100))); }},
      // Up and to the left: the rectangle from the press to the release, unnormalised.
      {"circle", {{150, 120}, {60, 30}}, [&](QPainter& p) { p.setPen(pen5); p.drawEllipse(QRect(QPoint(150, 120), QPoint(60, 30))); }},
      {"arrow", {{20, 20}, {100, 60}, {180, 140}},
       [&](QPainter& p) {
         p.setPen(pen5);
         p.drawLine(20, 20, 180, 140);
         // The line runs 160 across and 120 down, about 36.9 degrees. The head's two strokes go
         // back 15 pixels at 30 degrees to either side and are cut to whole pixels, ending at
         // (165, 138) and (174, 126).
         const double a = std::atan2(120.0, 160.0);
         p.drawLine(QPoint(180, 140), QPoint(int(180 - 15 * std::cos(a - M_PI / 6)), int(140 - 15 * std::sin(a - M_PI / 6))));
         p.drawLine(QPoint(180, 140), QPoint(int(180 - 15 * std::cos(a + M_PI / 6)), int(140 - 15 * std::sin(a + M_PI / 6))));
       }},
      // A click: a zero-length arrow whose head opens to the left.
      {"arrow", {{100, 100}},
       [&](QPainter& p) {
         p.setPen(pen5);
         p.drawLine(100, 100, 100, 100);
         // With no length the angle is atan2(0, 0) = 0, so the head points right. Its ends are
         // (87, 107) and (87, 92): cutting 107.5 and 92.5 down makes them slightly uneven around y
         // 100.
         p.drawLine(QPoint(100, 100), QPoint(int(100 - 15 * std::cos(-M_PI / 6)), int(100 - 15 * std::sin(-M_PI / 6))));
         p.drawLine(QPoint(100, 100), QPoint(int(100 - 15 * std::cos(M_PI / 6)), int(100 - 15 * std::sin(M_PI / 6))));
       }},
      {"no such tool", {{10, 10}, {100, 100}}, [](QPainter&) {}},
  };
  for (const auto& c : cases) {
    BrushOverlay layer(0, 0, 200, 160);
    layer.set_tool(c.tool);
    layer.set_size(5);
    // Written out instead of calling drag(), because the canvas has to be inspected between the
    // last move and the release.
    send(layer, QEvent::MouseButtonPress, c.drag.front());
    for (std::size_t i = 1; i < c.drag.size(); ++i) send(layer, QEvent::MouseMove, c.drag[i]);
    if (c.drag.size() > 1) {
      EXPECT_EQ(image_of(layer.canvas), blank(layer.size())) << c.tool << ": only the preview while dragging";
    }
    send(layer, QEvent::MouseButtonRelease, c.drag.back(), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(image_of(layer.canvas), reference(layer.size(), c.want)) << c.tool;
    EXPECT_EQ(image_of(layer.temp_canvas), blank(layer.size())) << c.tool << ": the preview is gone";
    // The undo step is recorded even for the unknown tool, which draws nothing.
    EXPECT_EQ(layer.history.size(), 1) << c.tool;
    EXPECT_FALSE(layer.drawing || layer.start_point || layer.last_point);
  }
}

TEST(BrushOverlay, AStrokeIsRoundCappedSegmentsAndOneUndoStep) {
  BrushOverlay layer(0, 0, 200, 160);
  send(layer, QEvent::MouseButtonPress, {30, 30});
  EXPECT_EQ(layer.history.size(), 1) << "a press alone is an undo step";
  EXPECT_EQ(image_of(layer.canvas), blank(layer.size())) << "and draws nothing";
  send(layer, QEvent::MouseMove, {60, 50});
  layer.set_size(9);  // from the next segment on
  send(layer, QEvent::MouseMove, {90, 40});
  // Released far from the last move at (90, 40), so that a segment added by the release would show
  // up in the comparison.
  send(layer, QEvent::MouseButtonRelease, {150, 150}, Qt::LeftButton, Qt::NoButton);
  // Each segment is a line of its own with the width valid at its move: 3 for the first, 9 for the
  // second. Round caps close the joint at (60, 50).
  const QImage want = reference(layer.size(), [](QPainter& p) {
    QPen pen(QColor(255, 0, 0), 3);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(30, 30, 60, 50);
    pen.setWidth(9);
    p.setPen(pen);
    p.drawLine(60, 50, 90, 40);
  });
  EXPECT_EQ(image_of(layer.canvas), want) << "nothing added at the release";
  // Undo after a further shape takes back only the shape.
  layer.set_tool("rect");
  drag(layer, {{10, 100}, {60, 150}});
  layer.undo();
  EXPECT_EQ(image_of(layer.canvas), want);
}

TEST(BrushOverlay, UndoGoesBackFiftyStepsAndClearsAsTold) {
  BrushOverlay layer(0, 0, 300, 200);
  std::vector<QImage> after;  // the drawing after each stroke
  // One stroke more than the history holds. The state before stroke 1, the blank canvas, is
  // dropped, and the 50 left are those after strokes 1 to 50.
  for (int i = 0; i < 51; ++i) {
    drag(layer, {{5 + i * 5, 10}, {5 + i * 5, 150}, {10 + i * 5, 190}});
    after.push_back(image_of(layer.canvas));
  }
  EXPECT_EQ(layer.history.size(), 50);
  // The canvas shows stroke 51, so the first undo leads to after[49] and the last to after[0].
  for (int i = 49; i >= 0; --i) {
    layer.undo();
    EXPECT_EQ(image_of(layer.canvas), after[static_cast<std::size_t>(i)]) << "undo back to stroke " << i + 1;
  }
  // With the history used up, undo must leave the canvas as it is rather than blank it.
  layer.undo();
  EXPECT_EQ(image_of(layer.canvas), after[0]) << "the first stroke is beyond the history";

  // An undoable clear, then one that is not.
  layer.clear();
  EXPECT_EQ(image_of(layer.canvas), blank(layer.size()));
  layer.undo();
  EXPECT_EQ(image_of(layer.canvas), after[0]);
  // This clear records no step, so the undo after it finds nothing to bring back.
  layer.clear_canvas();
  layer.undo();
  EXPECT_EQ(image_of(layer.canvas), blank(layer.size()));
  EXPECT_TRUE(layer.history.isEmpty());
}

TEST(BrushOverlay, OtherButtonsAndIdleMovesDrawNothing) {
  BrushOverlay layer(0, 0, 200, 160);
  send(layer, QEvent::MouseButtonPress, {20, 20});
  send(layer, QEvent::MouseMove, {40, 40});
  const QImage during = image_of(layer.canvas);
  for (const Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
    send(layer, QEvent::MouseButtonPress, {100, 100}, b, Qt::LeftButton | b);
    send(layer, QEvent::MouseButtonRelease, {100, 100}, b, Qt::LeftButton);
  }
  EXPECT_TRUE(layer.drawing) << "the left-button stroke goes on";
  // Had the other buttons been taken for a new press, the last point would now be (100, 100) and
  // the next segment would start there.
  EXPECT_EQ(layer.last_point, QPoint(40, 40));
  send(layer, QEvent::MouseButtonRelease, {40, 40}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(image_of(layer.canvas), during);
  // The right button is held here, which must not count as a stroke either.
  send(layer, QEvent::MouseMove, {150, 150}, Qt::NoButton, Qt::RightButton);
  EXPECT_EQ(image_of(layer.canvas), during) << "moves with no stroke under way draw nothing";
  EXPECT_EQ(layer.history.size(), 1);
}

TEST(BrushOverlay, TakesTheMouseOnlyWhileOnAndForgetsTheDrawingWhenOff) {
  BrushOverlay layer(10, 20, 200, 160);
  QSignalSpy front(&layer, &BrushOverlay::came_to_front);
  // Click-through is set twice, as a window flag for the window system and as a widget attribute
  // for Qt. Both have to change together when the brush goes on or off.
  EXPECT_TRUE(layer.windowFlags().testFlag(Qt::WindowTransparentForInput));
  layer.activate_brush();
  EXPECT_TRUE(layer.isVisible());
  EXPECT_TRUE(layer.brush_active);
  EXPECT_FALSE(layer.windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_FALSE(layer.testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(front.count(), 1);
  layer.set_tool("arrow");
  layer.set_size(8);
  drag(layer, {{20, 20}, {100, 100}});
  // One signal came from the activation, the second from the press of this drag. Listeners can use
  // it to put their own windows back on top.
  EXPECT_EQ(front.count(), 2) << "a press may let the window manager raise the layer";

  layer.deactivate_brush();
  EXPECT_FALSE(layer.isVisible());
  EXPECT_TRUE(layer.windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(layer.testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(image_of(layer.canvas), blank(layer.size()));
  EXPECT_TRUE(layer.history.isEmpty());
  // Switching off drops the picture and its history but keeps the tool and the pen size for the
  // next activation.
  EXPECT_EQ(layer.current_tool, "arrow");
  EXPECT_EQ(layer.pen_size, 8);

  // A refit while on: still shown, now click-through, empty.
  layer.activate_brush();
  drag(layer, {{20, 20}, {100, 100}});
  // Refitting ends the brush without hiding the layer, unlike deactivate_brush(). The canvas is
  // replaced at the new size, and the old steps go with it.
  layer.refit(0, 0, 120, 90);
  EXPECT_TRUE(layer.isVisible());
  EXPECT_TRUE(layer.windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_FALSE(layer.brush_active);
  EXPECT_EQ(layer.canvas.size(), QSize(120, 90));
  EXPECT_TRUE(layer.history.isEmpty());
}

// The second field of statm is the resident size in pages, so it is multiplied by the page size in
// KB: with pages of 4096 bytes, 1000 pages are 4000 KB.
long resident_kb() {
  QFile f("/proc/self/statm");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = f.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

TEST(BrushOverlay, UndoMemoryStaysSmallOnA4KArea) {
  BrushOverlay layer(0, 0, 3840, 2160);
  layer.set_tool("rect");
  // A first drag before measuring, so that memory touched by the first full-size drawing is not
  // counted as growth.
  drag(layer, {{1, 1}, {3838, 2158}});
  const long before = resident_kb();
  // Thin outlines around nearly the whole area are the hard case: few pixels change, yet their
  // bounding box is almost the full picture. Sixty drags also go past the limit of 50, so old
  // steps are discarded on the way.
  for (int i = 0; i < 60; ++i) drag(layer, {{i, i}, {3839 - i, 2159 - i}});
  const long grown_mb = (resident_kb() - before) / 1024;
  EXPECT_EQ(layer.history.size(), 50);
  // Fifty pictures of the area would be 1.6 GB.
  EXPECT_LT(grown_mb, 100) << grown_mb << " MB for 50 undo steps";
  layer.undo();
  EXPECT_EQ(layer.history.size(), 49);
}

}  // namespace
