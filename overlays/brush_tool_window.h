#pragma once

#include <QList>
#include <QPoint>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

// The small floating toolbar for drawing on the screen during a recording:
// pen, rectangle, ellipse and arrow tools, three pen sizes, undo, clear and
// close, on a dark frameless bar that stays above other windows. It is moved
// by dragging its background with the left button.
//
// The window draws nothing and knows neither the drawing layer nor the main
// window. It keeps exactly one size button checked and reports a chosen size
// through `_size_callback`; everything else is wired by its owner, which
// connects the tool, undo, clear and close buttons, sets the tool buttons'
// check marks, places, shows and closes the window. Built hidden, with the
// pen and the thin size checked; no size is reported at construction.
// GUI thread only.
class BrushToolWindow : public QWidget {
  Q_OBJECT
 public:
  // The pen size of the size button checked at construction (the thin one).
  static constexpr int INITIAL_SIZE = 2;

  explicit BrushToolWindow(QWidget* parent = nullptr);

  // The pen size in pixels that a size button stands for (2, 4 or 8); 0 for
  // any other button.
  static int size_of(const QPushButton* btn);

  // The handler of the size buttons: checks `btn` alone among `size_btns`
  // (also when it was checked already) and reports its size, if a callback
  // is set.
  void _on_size(QPushButton* btn);

  QPushButton* pen_btn = nullptr;
  QPushButton* rect_btn = nullptr;
  QPushButton* circle_btn = nullptr;
  QPushButton* arrow_btn = nullptr;
  QPushButton* undo_btn = nullptr;
  QPushButton* delete_btn = nullptr;
  QPushButton* close_btn = nullptr;
  QList<QPushButton*> tool_btns;  // pen, rectangle, ellipse, arrow
  QList<QPushButton*> size_btns;  // thin, medium, thick

  bool dragging = false;
  // At the last left press: the cursor's global position minus the top-left
  // corner of the frame geometry.
  std::optional<QPoint> drag_pos;

  // Set by the owner; receives the pen size chosen with a size button.
  std::function<void(int)> _size_callback;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};
