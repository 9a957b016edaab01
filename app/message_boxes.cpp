#include "app/message_boxes.h"

#include <QMessageBox>

MessageBoxes MessageBoxes::modal() {
  MessageBoxes m;
  m.information = [](QWidget* p, const QString& t, const QString& x) { QMessageBox::information(p, t, x); };
  m.warning = [](QWidget* p, const QString& t, const QString& x) { QMessageBox::warning(p, t, x); };
  m.critical = [](QWidget* p, const QString& t, const QString& x) { QMessageBox::critical(p, t, x); };
  m.question = [](QWidget* p, const QString& t, const QString& x, bool default_no) {
    return QMessageBox::question(p, t, x, QMessageBox::Yes | QMessageBox::No,
                                 default_no ? QMessageBox::No : QMessageBox::NoButton) == QMessageBox::Yes;
  };
  return m;
}
