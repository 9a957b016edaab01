#include "vision/board_detection.h"

#include <QLabel>
#include <QSpinBox>

#include "app/main_window.h"

void ScreenRecorderApp::auto_detect_board() { board_detection->auto_detect_board(); }

void ScreenRecorderApp::retry_detect_board() { board_detection->retry_detect_board(); }

namespace {

const char* const kNoBoard = "未检测到棋盘，请确保棋盘在屏幕可见范围内，或使用「自定义区域录制」";

void show_not_detected(QLabel* label) {
  label->setText("棋盘状态: 未识别");
  label->setStyleSheet("color: #ef4444; font-size: 12px;");
}

}  // namespace

bool BoardDetection::detect() {
  const int padding = app_.rec.board_padding_spin->value();
  const std::optional<CaptureRect> found = BoardDetector::detect_board(true, padding, open_grabber);
  if (!found) return false;
  const std::optional<CaptureRect> r = app_.adopt_capture_rect(*found, ScreenRecorderApp::BorderShow::ShownRaised);
  if (!r) return false;
  app_.rec.board_info_label->setText(QString("棋盘状态: 已识别 (%1x%2)").arg(r->w).arg(r->h));
  app_.rec.board_info_label->setStyleSheet("color: #10b981; font-size: 12px;");
  app_.message_boxes.information(&app_, "提示", QString("已识别棋盘: %1x%2").arg(r->w).arg(r->h));
  return true;
}

void BoardDetection::auto_detect_board() {
  if (detect()) return;
  // A rectangle chosen in another mode (or an earlier board, whose border the
  // mode change took away) must not be recorded as if it were the board,
  // nor the label go on naming a board found before.
  app_.board_rect.reset();
  show_not_detected(app_.rec.board_info_label);
  app_.message_boxes.warning(&app_, "提示", kNoBoard);
}

void BoardDetection::retry_detect_board() {
  if (detect()) return;
  show_not_detected(app_.rec.board_info_label);
  app_.message_boxes.warning(&app_, "提示", kNoBoard);
}
