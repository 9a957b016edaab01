#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

#include "recording/capture_rect.h"

// A small dialog in which a proposed capture rectangle is checked and its
// width and height corrected before use. The position is shown, not edited.
class AreaConfirmDialog : public QDialog {
  Q_OBJECT
 public:
  AreaConfirmDialog(int x, int y, int w, int h, const QString& title = "确认录制区域", QWidget* parent = nullptr);

  // The rectangle with the edited width and height, each at least 50; the
  // proposed rectangle unchanged when either text is not a whole number (a
  // number too large to be a size counts as not a number). Works whether the
  // dialog was accepted or not.
  CaptureRect get_rect() const;

  QLineEdit* width_edit = nullptr;
  QLineEdit* height_edit = nullptr;
  QLabel* pos_label = nullptr;

 private:
  int x_, y_, w_, h_;
};
