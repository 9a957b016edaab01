/*
 * Filters wheel events on the combo boxes, spin boxes and sliders found below a widget. One filter
 * object serves them all and decides by the focus of the control that received the event.
 */
#include "pages/wheel_guard.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QSlider>
#include <QWidget>

namespace {

class WheelGuard : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    // The cast relies on the filter being installed on widgets only, as
    // `keep_wheel_to_focused_controls` does.
    auto* control = static_cast<QWidget*>(watched);
    if (control->hasFocus()) return false;
    // Ignored and kept from the control: the toolkit hands it to the parent.
    event->ignore();
    return true;
  }
};

}  // namespace

void keep_wheel_to_focused_controls(QWidget* pages) {
  // `pages` is the parent and so deletes the guard.
  auto* guard = new WheelGuard(pages);
  QList<QWidget*> controls;
  for (auto* c : pages->findChildren<QComboBox*>()) controls << c;
  for (auto* c : pages->findChildren<QAbstractSpinBox*>()) controls << c;
  for (auto* c : pages->findChildren<QSlider*>()) controls << c;
  for (QWidget* c : controls) {
    // Strong focus accepts Tab and click but not the wheel. With a policy that includes the wheel,
    // scrolling over a control could focus it and defeat the filter.
    c->setFocusPolicy(Qt::StrongFocus);
    c->installEventFilter(guard);
  }
}
