#include "app/message_boxes.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

namespace {

// QMessageBox's own static functions, except that the text is always plain:
// it names files, folders and windows, whose names may hold anything, "<b>"
// or "&amp;" included, and must read as they are.
QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton default_button = QMessageBox::NoButton) {
  QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  auto* button_box = box.findChild<QDialogButtonBox*>();
  for (unsigned mask = QMessageBox::FirstButton; mask <= QMessageBox::LastButton; mask <<= 1) {
    const auto which = static_cast<QMessageBox::StandardButton>(buttons.toInt() & mask);
    if (which == QMessageBox::NoButton) continue;
    QPushButton* button = box.addButton(which);
    if (box.defaultButton()) continue;
    // As the toolkit chooses: the given default, else the first accepting button.
    if (default_button == QMessageBox::NoButton
            ? button_box && button_box->buttonRole(button) == QDialogButtonBox::AcceptRole
            : which == default_button)
      box.setDefaultButton(button);
  }
  if (box.exec() == -1) return QMessageBox::Cancel;
  return box.standardButton(box.clickedButton());
}

}  // namespace

MessageBoxes MessageBoxes::modal() {
  MessageBoxes m;
  m.information = [](QWidget* p, const QString& t, const QString& x) {
    show_box(p, QMessageBox::Information, t, x, QMessageBox::Ok);
  };
  m.warning = [](QWidget* p, const QString& t, const QString& x) {
    show_box(p, QMessageBox::Warning, t, x, QMessageBox::Ok);
  };
  m.critical = [](QWidget* p, const QString& t, const QString& x) {
    show_box(p, QMessageBox::Critical, t, x, QMessageBox::Ok);
  };
  m.question = [](QWidget* p, const QString& t, const QString& x, bool default_no) {
    return show_box(p, QMessageBox::Question, t, x, QMessageBox::Yes | QMessageBox::No,
                    default_no ? QMessageBox::No : QMessageBox::NoButton) == QMessageBox::Yes;
  };
  return m;
}
