#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QTimer>

#include <utility>
#include <vector>

// The small frameless window shown while the program starts: title, subtitle,
// a progress bar that advances in five timed steps, and a version text. Its
// steps come from its own timer alone.
class SplashScreen : public QMainWindow {
  Q_OBJECT
 public:
  SplashScreen();

  QProgressBar* progress_bar = nullptr;
  QLabel* status_label = nullptr;
  QTimer* _timer = nullptr;

 private:
  void _advance();

  std::vector<std::pair<QString, int>> _steps;
  std::size_t _step_idx = 0;
};
