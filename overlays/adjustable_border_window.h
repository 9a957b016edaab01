#pragma once

#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QPushButton>
#include <QWidget>

#include <optional>

#include "overlays/frame_drag.h"
#include "recording/capture_rect.h"

// The on-screen frame with which the user places and sizes a capture
// rectangle: a faintly tinted area with a dashed red line and eight handles,
// and a dark toolbar with the size and the buttons "取消" and "确定". Dragging
// inside it or on the toolbar moves it; dragging an edge or a corner resizes
// it, never below 300 pixels a side.
//
// The toolbar lies right below the rectangle, so that the window is the
// rectangle plus the toolbar: geometry (border_x, border_y, border_w,
// border_h + toolbar_height). Where the screen has no room for it there (the
// rectangle dragged down or right past the screen's edges), it goes above the
// rectangle, or inside it, and is pushed in from the screen's edges
// (`toolbar_place`): the window then covers the rectangle and the toolbar,
// and only those two take the pointer. The toolbar's label shows the size
// the recording of the rectangle will have: its part on the desktop, less
// the border's inset (`grab_region`). "确定" or Return (Enter) emits
// `confirmed` with the rectangle, "取消" or Escape emits `cancelled`; either
// way the frame then closes itself. The frame is shown without taking the
// focus: the keys reach it once the window manager has made it the active
// window, as it does when the user presses on it. Receivers run inside the
// emission, before the close, and may give the frame up, but only by deferred
// deletion. GUI thread only.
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
  // Puts the rectangle at (x, y), w wide and h - toolbar_height high (h
  // counts the toolbar below it), and the window and the toolbar around it;
  // keeps the border_ fields in step. Every geometry change of the frame
  // goes through here.
  void setGeometry(int x, int y, int w, int h);
  // The part under `pos`, in the window's own coordinates.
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
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Places the window and the toolbar for the border_ fields on the screen
  // that holds most of the rectangle, and refreshes the size label.
  void place();
  QRect rect_in_window_;  // the rectangle in the window's own coordinates
};

// The cursor shown over, and while dragging, each part of the frame.
Qt::CursorShape drag_cursor(DragMode mode);

// The part of `rect` on the desktop (all screens together), the only part a
// recording can grab; none when nothing of it is. `rect` itself when there
// is no screen.
std::optional<CaptureRect> on_desktop(const CaptureRect& rect);

// "宽: W x 高: H", the size of the video a recording of `rect` would have:
// its part on the desktop inside the border's inset (see grab_region).
QString recorded_size_text(const CaptureRect& rect);
