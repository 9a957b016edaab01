/*
 * Counts down in a frameless window, driven by a one-second timer that starts in the constructor,
 * whether or not the window is shown yet. Each tick lowers the number and pulses the label, and
 * the last one announces the end and closes the window.
 */
#include "pages/countdown_overlay.h"

#include <QVBoxLayout>

const char* const CountdownOverlay::NORMAL_STYLE =
    "QLabel{font-size:120px;font-weight:bold;color:white;font-family:'Segoe UI', sans-serif;"
    "background-color:rgba(0,0,0,150);border:4px solid #3b82f6;border-radius:50%;}";
const char* const CountdownOverlay::PULSE_STYLE =
    "QLabel{font-size:140px;font-weight:bold;color:white;font-family:'Segoe UI', sans-serif;"
    "background-color:rgba(0,0,0,150);border:4px solid #3b82f6;border-radius:50%;}";

CountdownOverlay::CountdownOverlay(int x, int y, int w, int h) : QWidget(nullptr) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  setAttribute(Qt::WA_TranslucentBackground);
  setGeometry(x, y, w, h);
  current_number = 3;

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  label = new QLabel(QString::number(current_number), this);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(NORMAL_STYLE);
  label->setFixedSize(200, 200);
  layout->addWidget(label, 0, Qt::AlignCenter);

  timer = new QTimer(this);
  // A coarse timer may end the three seconds up to a fifth of a second early
  // or late; the teacher starts speaking when it ends.
  timer->setTimerType(Qt::PreciseTimer);
  connect(timer, &QTimer::timeout, this, &CountdownOverlay::update_countdown);
  timer->start(1000);
}

void CountdownOverlay::update_countdown() {
  --current_number;
  if (current_number > 0) {
    label->setText(QString::number(current_number));
    animate_label();
    return;
  }
  // Stopped before the signal, so receivers already see counting() as false.
  timer->stop();
  emit countdown_finished();
  // Read after the emission, so stay_shown() works only from a directly connected receiver, which
  // must not delete the window there.
  if (!stay_shown_) close();
}

void CountdownOverlay::animate_label() {
  label->setStyleSheet(PULSE_STYLE);
  // With the label as context, the call is dropped if the label is destroyed within the 200 ms.
  QTimer::singleShot(200, label, [this] { label->setStyleSheet(NORMAL_STYLE); });
}
