#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QPainter;

// One undoable step of a drawing: a freehand stroke (its points, joined by
// round-capped segments in order), a shape ("rect", "circle" or "arrow" from
// its first point to its second) or an undoable clear.
struct DrawingStep {
  enum class Kind { Stroke, Shape, Clear };
  Kind kind = Kind::Stroke;
  QString tool;
  QColor color;
  int width = 0;
  std::vector<QPoint> points;
};

// Draws `step` with `painter` exactly as it was drawn while the user drew it.
void paint_drawing_step(QPainter& painter, const DrawingStep& step);
// The region a step touches, its pen included (for repaints).
QRect drawing_step_bounds(const DrawingStep& step);

// The drawing layer: a see-through top-level window lying exactly over the
// capture rectangle, on which the user draws in red during a recording with a
// pen, rectangles, ellipses and arrows. Whatever it shows is recorded with
// the screen.
//
// It holds the committed drawing in `canvas`, the shape being dragged in
// `temp_canvas`, and the last `max_history` steps for undo. The steps are
// kept as what was drawn (points, not pictures), so undo costs little memory
// whatever the size of the area: the drawing older than the undoable steps is
// one picture, and an undo draws the remaining steps over it again.
//
// It is created hidden and click-through, so nothing of it is on screen or
// takes input until a drawing tool is switched on (`activate_brush`); while
// it is on, it takes every press inside the rectangle. GUI thread only.
class BrushOverlay : public QWidget {
  Q_OBJECT
 public:
  BrushOverlay(int x, int y, int w, int h, QWidget* parent = nullptr);

  // Lays the layer over a new rectangle with an empty drawing and history,
  // click-through and with the tool off; its visibility, tool and width stay
  // as they are.
  void refit(int x, int y, int w, int h);

  // Shows the layer and makes it take the mouse.
  void activate_brush();
  // Hides the layer, gives the mouse back to the windows below and wipes the
  // drawing and its history; the tool and width stay.
  void deactivate_brush();
  void set_tool(const QString& tool);
  void set_size(int size);
  // Takes back the last stroke or shape (or undoable clear); nothing when
  // there is none.
  void undo();
  // Wipes the drawing, the shape preview and the history: no undo.
  void clear_canvas();
  // Wipes the drawing as a step that can be undone.
  void clear();
  void draw_arrow(QPainter& painter, QPoint start, QPoint end) const;

  QPixmap canvas;
  QPixmap temp_canvas;
  bool drawing = false;
  std::optional<QPoint> last_point;
  std::optional<QPoint> start_point;
  QColor pen_color{255, 0, 0};
  int pen_size = 3;
  QString current_tool = "pen";
  bool brush_active = false;
  QList<DrawingStep> history;  // undoable steps, oldest first
  int max_history = 50;

 signals:
  // The layer came to the front (switched on, or pressed, which lets the
  // window manager raise it): windows that must stay above it raise again.
  void came_to_front();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _push_step(DrawingStep step);
  void _redraw_canvas();
  void _set_click_through(bool on);
  DrawingStep _shape_step(QPoint end) const;

  // The drawing older than `history`; null while nothing has left it.
  QPixmap base_;
  // The area of the shape preview last shown, to repaint it away.
  QRect preview_bounds_;
};
