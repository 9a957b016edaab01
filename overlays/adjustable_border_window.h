#pragma once

#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QWidget>

#include <optional>

#include "overlays/frame_drag.h"
#include "recording/capture_rect.h"

// The on-screen frame with which the user places and sizes a capture
// rectangle: a faintly tinted area with a dashed red line and eight handles,
// and a dark toolbar right below it with the size and the buttons "取消" and
// "确定". Dragging inside it or on the toolbar moves it; dragging an edge or
// a corner resizes it, never below 300 pixels a side.
//
// The window is the rectangle plus the toolbar: geometry (border_x, border_y,
// border_w, border_h + toolbar_height). "确定" emits `confirmed` with the
// rectangle, "取消" emits `cancelled`; either way the frame then closes
// itself. Receivers run inside the emission, before the close, and may give
// the frame up, but only by deferred deletion. GUI thread only.
class AdjustableBorderWindow : public QWidget {
  Q_OBJECT
 public:
  // Created hidden over (x, y, w, h); the opener connects the signals, then
  // shows and raises it.
  AdjustableBorderWindow(int x, int y, int w, int h, QWidget* parent = nullptr);

  int border_x = 0;
  int border_y = 0;
  int border_w = 0;
  int border_h = 0;
  int toolbar_height = 50;
  int total_height = 0;  // the height at construction; not kept up to date
  bool dragging = false;
  std::optional<DragMode> drag_mode;
  std::optional<QPoint> last_mouse_pos;  // global position at the last press or drag move
  int handle_size = 12;
  QWidget* bottom_bar = nullptr;
  QLabel* size_label = nullptr;
  QPushButton* cancel_btn = nullptr;
  QPushButton* ok_btn = nullptr;

  void init_ui();
  // The whole window's geometry, toolbar included (h is the rectangle's
  // height plus toolbar_height); keeps border_w, border_h and the toolbar in
  // step. Every geometry change of the frame goes through here.
  void setGeometry(int x, int y, int w, int h);
  DragMode get_drag_mode(const QPoint& pos) const;
  void on_ok();
  void on_cancel();

 signals:
  void confirmed(const CaptureRect& rect);
  void cancelled();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

// The cursor shown over, and while dragging, each part of the frame.
Qt::CursorShape drag_cursor(DragMode mode);
