#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>

// The 3-2-1 countdown shown before every recording: a large digit on a
// translucent disc, one second each, with a short pulse at each change. When
// the last second has run out it emits countdown_finished, then closes,
// unless a receiver asked it to stay (stay_shown) and closes it itself.
class CountdownOverlay : public QWidget {
  Q_OBJECT
 public:
  CountdownOverlay(int x, int y, int w, int h);

  int current_number = 3;
  QLabel* label = nullptr;
  QTimer* timer = nullptr;

  // True until the countdown has run out.
  bool counting() const { return timer->isActive(); }
  // Called by a receiver of countdown_finished, inside the emission: the
  // window stays on the screen, its last digit shown, until the receiver
  // closes it.
  void stay_shown() { stay_shown_ = true; }

  static const char* const NORMAL_STYLE;
  static const char* const PULSE_STYLE;

 signals:
  void countdown_finished();

 private:
  void update_countdown();
  void animate_label();

  bool stay_shown_ = false;
};
