#include "app/message_boxes.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

namespace {

// A box as QMessageBox's own static functions make it, except that the text
// is always plain: it names files, folders and windows, whose names may hold
// anything, "<b>" or "&amp;" included, and must read as they are.
void fill_box(QMessageBox& box, QMessageBox::StandardButtons buttons,
              QMessageBox::StandardButton default_button = QMessageBox::NoButton) {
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
}

QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton default_button = QMessageBox::NoButton) {
  QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
  fill_box(box, buttons, default_button);
  if (box.exec() == -1) return QMessageBox::Cancel;
  return box.standardButton(box.clickedButton());
}

QWidget* open_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
  auto* box = new QMessageBox(icon, title, text, QMessageBox::NoButton, parent);
  fill_box(*box, QMessageBox::Ok);
  box->setWindowModality(Qt::NonModal);
  // Ok, Escape and the window's close button all end in `finished`.
  QObject::connect(box, &QDialog::finished, box, &QObject::deleteLater);
  box->show();
  return box;
}

}  // namespace

MessageBoxes MessageBoxes::real() {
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
  m.open_warning = [](QWidget* p, const QString& t, const QString& x) {
    return open_box(p, QMessageBox::Warning, t, x);
  };
  m.open_critical = [](QWidget* p, const QString& t, const QString& x) {
    return open_box(p, QMessageBox::Critical, t, x);
  };
  return m;
}
