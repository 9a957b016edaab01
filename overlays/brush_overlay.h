#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <optional>

// The drawing layer: a see-through top-level window lying exactly over the
// capture rectangle, on which the user draws during a recording. It holds the
// committed drawing in `canvas`, the shape being dragged in `temp_canvas` and
// earlier states of the drawing for undo. It is created hidden and
// transparent to the mouse, so nothing of it is on screen or takes input
// until a drawing tool is switched on. GUI thread only.
class BrushOverlay : public QWidget {
  Q_OBJECT
 public:
  BrushOverlay(int x, int y, int w, int h, QWidget* parent = nullptr);

  // Lays the layer over a new rectangle with an empty drawing and history,
  // transparent to the mouse and with the tool off; its visibility, tool and
  // width stay as they are.
  void refit(int x, int y, int w, int h);

  QPixmap canvas;
  QPixmap temp_canvas;
  bool drawing = false;
  std::optional<QPoint> last_point;
  std::optional<QPoint> start_point;
  QColor pen_color{255, 0, 0};
  int pen_size = 3;
  QString current_tool = "pen";
  bool brush_active = false;
  QList<QPixmap> history;
  int max_history = 50;
};
