#pragma once

#include <QWidget>

// The thin dashed red line around the chosen capture rectangle. The window
// lies exactly over the rectangle, stays on top, never takes the focus and
// lets every click through to what lies below. Its owner sets the geometry
// and shows, raises and closes it; a closed border window is not shown again.
//
// The line runs 2 pixels inside the edges, so a grab of the rectangle shrunk
// by 4 pixels a side never contains it. The window's shape is only that
// outer ring: without a compositor the transparent middle would otherwise be
// drawn black, and recorded so.
class BorderWindow : public QWidget {
  Q_OBJECT
 public:
  explicit BorderWindow(QWidget* parent = nullptr);

  // How far the window reaches in from each edge.
  static constexpr int RING = 4;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};
