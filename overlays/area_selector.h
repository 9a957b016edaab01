#pragma once

#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QWidget>

#include <optional>

#include "recording/capture_rect.h"

// A dimmed overlay over the whole primary screen on which the user drags out
// a rectangle with the left button and confirms it ("确定", a double-click,
// Enter or Return). A confirmed rectangle with both sides over 50 pixels is
// emitted through `area_selected`, and the selector closes 100 ms later;
// Escape or "取消" close it without one. Coordinates are the selector's own,
// which are the screen's since it covers the screen from its corner.
// Every event handler reports a failure on standard output and carries on.
class AreaSelector : public QWidget {
  Q_OBJECT
 public:
  AreaSelector();

  bool selecting = false;
  std::optional<QPoint> start_pos;
  std::optional<QPoint> end_pos;
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  QWidget* bottom_bar = nullptr;
  QLabel* size_label = nullptr;
  QPushButton* cancel_btn = nullptr;
  QPushButton* ok_btn = nullptr;

  // Height of the bar along the bottom edge.
  static constexpr int BAR_HEIGHT = 44;

  void init_ui();
  void update_size();
  void on_ok_clicked();

 signals:
  void area_selected(const CaptureRect& rect);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Emits the stored rectangle when both sides are over 50 pixels.
  bool confirm_if_large_enough();
  void recompute_rect();
};
