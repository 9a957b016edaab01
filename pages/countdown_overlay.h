#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>

// The 3-2-1 countdown shown before every recording: a large digit on a
// translucent disc, one second each, with a short pulse at each change. When
// the last second has run out it emits countdown_finished, then closes.
class CountdownOverlay : public QWidget {
  Q_OBJECT
 public:
  CountdownOverlay(int x, int y, int w, int h);

  int current_number = 3;
  QLabel* label = nullptr;
  QTimer* timer = nullptr;

  // True until the countdown has run out.
  bool counting() const { return timer->isActive(); }

  static const char* const NORMAL_STYLE;
  static const char* const PULSE_STYLE;

 signals:
  void countdown_finished();

 private:
  void update_countdown();
  void animate_label();
};
