#pragma once

#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QWidget>

#include <optional>

// The small always-on-top bar shown while a recording runs: elapsed time,
// pause / resume, stop and the drawing-tools button. It can be dragged with
// the left mouse button and refuses every close request; the recording
// control destroys it at stop.
class MiniModeWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MiniModeWindow(QWidget* parent = nullptr);

  QLabel* timer_label = nullptr;
  QPushButton* play_btn = nullptr;
  QPushButton* pause_btn = nullptr;
  QPushButton* stop_btn = nullptr;
  QPushButton* brush_btn = nullptr;
  bool dragging = false;
  std::optional<QPoint> drag_pos;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
};
