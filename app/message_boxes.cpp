#include "app/message_boxes.h"

#include <QMessageBox>

MessageBoxes MessageBoxes::modal() {
  MessageBoxes m;
  m.information = [](QWidget* p, const QString& t, const QString& x) { QMessageBox::information(p, t, x); };
  m.warning = [](QWidget* p, const QString& t, const QString& x) { QMessageBox::warning(p, t, x); };
  m.critical = [](QWidget* p, const QString& t, const QString& x) { QMessageBox::critical(p, t, x); };
  return m;
}
