/*
 * Turns mouse drags into drawing steps, paints them and replays them for undo. A pen stroke goes
 * straight onto `canvas`, segment by segment, while a shape is redrawn in `temp_canvas` on each
 * move and reaches `canvas` on release. Finished work is held twice, as pixels in `canvas` and as
 * `base_` plus `history`; the two must agree, because an undo rebuilds the first from the second.
 * Live drawing and replay share `paint_drawing_step`, so a rebuilt picture matches what was there
 * before. A change to one side needs the same change to the other.
 */
#include "overlays/brush_overlay.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>

#include <cmath>
#include <numbers>

namespace {

QPixmap transparent_pixmap(int w, int h) {
  QPixmap p(w, h);
  // A new QPixmap has undefined contents, so it must be filled before it is painted on or shown.
  p.fill(Qt::transparent);
  return p;
}

QPen stroke_pen(const QColor& color, int width) {
  QPen pen(color, width);
  // Segments are drawn as separate lines; round ends close the notches that would show where a
  // wide stroke bends.
  pen.setCapStyle(Qt::RoundCap);
  return pen;
}

// Solid, square caps, bevel joins: the toolkit's defaults.
QPen shape_pen(const QColor& color, int width) { return QPen(color, width); }

void arrow_lines(QPainter& painter, QPoint start, QPoint end) {
  painter.drawLine(start, end);
  // The head's two lines run back from the end, 30 degrees to either side of the shaft. For an
  // arrow from (0, 0) to (100, 0) the angle is 0, and the tips fall at (87, 7) and (87, -7) after
  // the fractions are cut off.
  const double angle = std::atan2(end.y() - start.y(), end.x() - start.x());
  constexpr double head = 15.0;
  constexpr double spread = std::numbers::pi / 6;
  const auto tip = [&](double a) {
    return QPoint(static_cast<int>(end.x() - head * std::cos(a)), static_cast<int>(end.y() - head * std::sin(a)));
  };
  painter.drawLine(end, tip(angle - spread));
  painter.drawLine(end, tip(angle + spread));
}

void shape_lines(QPainter& painter, const QString& tool, QPoint start, QPoint end) {
  // Any other tool name draws nothing. No brush is set here, so with a painter's default brush the
  // shapes stay outlines.
  if (tool == "rect")
    painter.drawRect(QRect(start, end));
  else if (tool == "circle")
    painter.drawEllipse(QRect(start, end));
  else if (tool == "arrow")
    arrow_lines(painter, start, end);
}

}  // namespace

void paint_drawing_step(QPainter& painter, const DrawingStep& step) {
  switch (step.kind) {
    case DrawingStep::Kind::Stroke:
      painter.setPen(stroke_pen(step.color, step.width));
      // Starts at the second point: a stroke of one point, left by a press without a move, paints
      // nothing but still counts as an undo step.
      for (std::size_t i = 1; i < step.points.size(); ++i) painter.drawLine(step.points[i - 1], step.points[i]);
      break;
    case DrawingStep::Kind::Shape:
      if (step.points.size() == 2) {
        painter.setPen(shape_pen(step.color, step.width));
        shape_lines(painter, step.tool, step.points[0], step.points[1]);
      }
      break;
    case DrawingStep::Kind::Clear: {
      const QPainter::CompositionMode mode = painter.compositionMode();
      // Under the usual source-over mode, painting with a transparent colour changes nothing;
      // Source replaces the pixels. The old mode is put back because a replay draws the later
      // steps with the same painter.
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.fillRect(painter.window(), Qt::transparent);
      painter.setCompositionMode(mode);
      break;
    }
  }
}

QRect drawing_step_bounds(const DrawingStep& step) {
  // A clear step has no points and comes out empty; `clear` asks for a full repaint instead.
  if (step.points.empty()) return {};
  int left = step.points[0].x(), right = left, top = step.points[0].y(), bottom = top;
  for (const QPoint& p : step.points) {
    left = std::min(left, p.x());
    right = std::max(right, p.x());
    top = std::min(top, p.y());
    bottom = std::max(bottom, p.y());
  }
  // The pen's half width, and an arrow's head reaching 15 pixels back.
  const int margin = step.width + (step.tool == "arrow" ? 16 : 2);
  // A pen segment from (10, 10) to (20, 14) at width 3 has a margin of 5, which gives corners (5,
  // 5) and (25, 19).
  return QRect(QPoint(left, top), QPoint(right, bottom)).adjusted(-margin, -margin, margin, margin);
}

BrushOverlay::BrushOverlay(int x, int y, int w, int h, QWidget* parent) : QWidget(parent) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool | Qt::WindowTransparentForInput);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(x, y, w, h);
  canvas = transparent_pixmap(w, h);
  temp_canvas = transparent_pixmap(w, h);
  setMouseTracking(true);
  hide();
}

void BrushOverlay::refit(int x, int y, int w, int h) {
  setGeometry(x, y, w, h);
  canvas = transparent_pixmap(w, h);
  temp_canvas = transparent_pixmap(w, h);
  // Null rather than blank: `_push_step` creates it when first needed, at the size `canvas` has by
  // then.
  base_ = QPixmap();
  history.clear();
  _set_click_through(true);
  brush_active = false;
}

void BrushOverlay::_set_click_through(bool on) {
  setAttribute(Qt::WA_TransparentForMouseEvents, on);
  // Leaves the native window alone when the flag already matches, so switching the brush on twice
  // does not make the layer flicker.
  if (windowFlags().testFlag(Qt::WindowTransparentForInput) == on) return;
  // A new flag takes a new native window, which hides a shown one.
  const bool shown = isVisible();
  setWindowFlag(Qt::WindowTransparentForInput, on);
  if (shown) show();
}

// ---- switching on and off ------------------------------------------------------

void BrushOverlay::activate_brush() {
  brush_active = true;
  // Comes before `show`, so a hidden layer is shown once, with its final flags.
  _set_click_through(false);
  show();
  emit came_to_front();
}

void BrushOverlay::deactivate_brush() {
  brush_active = false;
  // Must come before the flag change: `_set_click_through` shows a visible window again, which
  // would bring the layer back.
  hide();
  _set_click_through(true);
  drawing = false;
  last_point.reset();
  start_point.reset();
  temp_canvas.fill(Qt::transparent);
  clear_canvas();
}

void BrushOverlay::set_tool(const QString& tool) { current_tool = tool; }

void BrushOverlay::set_size(int size) { pen_size = size; }

// ---- steps and undo ----------------------------------------------------------------

void BrushOverlay::_push_step(DrawingStep step) {
  history.append(std::move(step));
  if (history.size() <= max_history) return;
  // The oldest step leaves the history: it joins the fixed drawing below.
  if (base_.isNull()) base_ = transparent_pixmap(canvas.width(), canvas.height());
  QPainter painter(&base_);
  // One push adds one step and removes at most one, which holds the limit: with 50 allowed, the
  // 51st push paints the first step into `base_`. A clear that gets here wipes `base_`.
  paint_drawing_step(painter, history.takeFirst());
}

void BrushOverlay::_redraw_canvas() {
  if (base_.isNull())
    canvas.fill(Qt::transparent);
  else
    canvas = base_.copy();
  QPainter painter(&canvas);
  for (const DrawingStep& step : history) paint_drawing_step(painter, step);
}

void BrushOverlay::undo() {
  if (history.isEmpty()) return;
  history.removeLast();
  _redraw_canvas();
  update();
}

void BrushOverlay::clear_canvas() {
  canvas.fill(Qt::transparent);
  temp_canvas.fill(Qt::transparent);
  base_ = QPixmap();
  history.clear();
  update();
}

void BrushOverlay::clear() {
  // The step stays in the history so that undoing it replays everything before it. Its colour and
  // width are not used when it is painted.
  _push_step(DrawingStep{DrawingStep::Kind::Clear, {}, pen_color, pen_size, {}});
  canvas.fill(Qt::transparent);
  update();
}

void BrushOverlay::draw_arrow(QPainter& painter, QPoint start, QPoint end) const {
  painter.setPen(shape_pen(pen_color, pen_size));
  arrow_lines(painter, start, end);
}

DrawingStep BrushOverlay::_shape_step(QPoint end) const {
  // Needs `start_point` to be set; both callers check it first.
  return DrawingStep{DrawingStep::Kind::Shape, current_tool, pen_color, pen_size, {*start_point, end}};
}

// ---- the pointer -------------------------------------------------------------------

void BrushOverlay::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const QPoint at = event->position().toPoint();
  drawing = true;
  if (current_tool == "pen") {
    last_point = at;
    start_point.reset();
    // The stroke is one undo step from its press on, even if it never moves.
    _push_step(DrawingStep{DrawingStep::Kind::Stroke, {}, pen_color, pen_size, {at}});
  } else {
    start_point = at;
    last_point.reset();
    temp_canvas.fill(Qt::transparent);
    // No preview is on screen yet, so the first move has only its own area to repaint.
    preview_bounds_ = {};
  }
  event->accept();
  // The window manager may have raised the layer with this press.
  emit came_to_front();
}

void BrushOverlay::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (drawing && last_point && current_tool == "pen") {
    const DrawingStep segment{DrawingStep::Kind::Stroke, {}, pen_color, pen_size, {*last_point, at}};
    {
      QPainter painter(&canvas);
      paint_drawing_step(painter, segment);
    }
    // The stroke under way is the newest step; a width or colour changed in
    // the middle of it (only code can do that) continues it as a step of its
    // own, drawn as it was.
    DrawingStep* stroke = history.isEmpty() ? nullptr : &history.last();
    // The end point is compared too: after an undo in mid-stroke the newest step may be an earlier
    // stroke, and adding to it would join the two on the next redraw. `back` needs a point, which
    // every stroke pushed here has.
    if (stroke && stroke->kind == DrawingStep::Kind::Stroke && stroke->points.back() == *last_point &&
        stroke->width == pen_size && stroke->color == pen_color)
      stroke->points.push_back(at);
    else
      _push_step(segment);
    last_point = at;
    update(drawing_step_bounds(segment));
    event->accept();
  } else if (drawing && start_point) {
    temp_canvas.fill(Qt::transparent);
    const DrawingStep shape = _shape_step(at);
    {
      QPainter painter(&temp_canvas);
      paint_drawing_step(painter, shape);
    }
    const QRect bounds = drawing_step_bounds(shape);
    // The old area is included to erase the previous preview. When a rectangle of width 3 from (0,
    // 0) shrinks from (100, 100) to (50, 50), the new bounds end at 55, but old pixels reach
    // further out.
    update(preview_bounds_.united(bounds));
    preview_bounds_ = bounds;
    event->accept();
  } else {
    QWidget::mouseMoveEvent(event);
  }
}

void BrushOverlay::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  if (drawing && current_tool != "pen" && start_point) {
    DrawingStep shape = _shape_step(event->position().toPoint());
    {
      QPainter painter(&canvas);
      paint_drawing_step(painter, shape);
    }
    _push_step(std::move(shape));
    // Otherwise the preview would stay on top of the committed shape and survive its undo.
    temp_canvas.fill(Qt::transparent);
    preview_bounds_ = {};
  }
  drawing = false;
  // Without these points later moves draw nothing until the next press.
  last_point.reset();
  start_point.reset();
  update();
  event->accept();
}

void BrushOverlay::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect area = event->rect();
  // Alpha 1 of 255: all but invisible, yet no point of the layer is fully
  // transparent, so while it is on every point takes the mouse.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(area, QColor(0, 0, 0, 1));
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // Pixmaps and layer share size and origin, so one rectangle serves as target and source. The
  // preview goes on last, above the committed drawing.
  painter.drawPixmap(area, canvas, area);
  painter.drawPixmap(area, temp_canvas, area);
}
