#pragma once

#include <QObject>

#include "vision/board_detector.h"

class ScreenRecorderApp;

// The board mode's commands: find the board on the primary screen, make it
// (with the page's margin) the capture rectangle with its border window and
// drawing layer, and tell the user. Runs on the GUI thread and blocks it for
// the detection (one grab and one analysis).
class BoardDetection {
 public:
  explicit BoardDetection(ScreenRecorderApp& app) : app_(app) {}

  // On choosing the board mode. Without a board, no rectangle chosen before
  // is kept (the next recording asks for an area instead) and the label
  // turns red "未识别".
  void auto_detect_board();
  // The retry button. Without a board, the label turns red and an earlier
  // board stays chosen.
  void retry_detect_board();

  // Where the screen picture comes from.
  BoardDetector::GrabberFactory open_grabber = platform::open_screen_grabber;

 private:
  bool detect();
  ScreenRecorderApp& app_;
};
