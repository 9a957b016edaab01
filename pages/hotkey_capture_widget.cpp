/*
 * Captures one key press as shortcut text. A click sets _capturing and grabs the keyboard; every
 * way out, be it a finished key, a cancel key or lost focus, goes through _stop_capturing(), which
 * releases the grab.
 */
#include "pages/hotkey_capture_widget.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOption>

#include "pages/shortcut_keys.h"

HotkeyCaptureWidget::HotkeyCaptureWidget(const QString& default_key, QWidget* parent)
    : QWidget(parent), _current_key(default_key) {
  setFixedSize(160, 32);
  setFocusPolicy(Qt::StrongFocus);
  setStyleSheet(
      "HotkeyCaptureWidget{border:1px solid #555;border-radius:4px;background:#2a2a2a;color:#ddd;padding:0 8px;"
      "font-size:13px;}"
      "HotkeyCaptureWidget:focus{border-color:#4a9eff;}");
}

void HotkeyCaptureWidget::set_key(const QString& key) {
  _current_key = key;
  update();
}

bool HotkeyCaptureWidget::event(QEvent* e) {
  // Claimed while capturing: the key comes here as a key press instead of
  // triggering a shortcut bound to it.
  if (e->type() == QEvent::ShortcutOverride && _capturing) {
    e->accept();
    return true;
  }
  return QWidget::event(e);
}

void HotkeyCaptureWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QStyleOption option;
  option.initFrom(this);
  // A QWidget subclass with its own paintEvent() must draw this itself, or the style sheet's
  // background and border do not appear.
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
  painter.setPen(QColor(_capturing ? "#4a9eff" : "#ddd"));
  painter.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignHCenter | Qt::AlignVCenter,
                   _capturing ? QStringLiteral("按下快捷键...") : _current_key);
}

void HotkeyCaptureWidget::mousePressEvent(QMouseEvent*) {
  _capturing = true;
  emit capture_started();
  // Focus comes before the grab, so another field still capturing first ends its own through
  // focusOutEvent().
  setFocus();
  grabKeyboard();
  update();
}

void HotkeyCaptureWidget::keyPressEvent(QKeyEvent* event) {
  if (!_capturing) return;
  const int key = event->key();
  // Shift+Tab arrives as Backtab; it cancels like Tab.
  if (key == Qt::Key_Escape || key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return) {
    _stop_capturing();
    return;
  }
  // A modifier alone keeps the capture open for the key that follows.
  if (is_modifier_key(key)) return;
  const QString text = shortcut_text_of(key, event->modifiers());
  if (!text.isEmpty()) {
    // Stored before the signal, so a receiver that refuses the key can put the old one back with
    // set_key(). A key without a text ends the capture unchanged.
    _current_key = text;
    emit key_changed(text);
  }
  _stop_capturing();
}

void HotkeyCaptureWidget::focusOutEvent(QFocusEvent*) { _stop_capturing(); }

void HotkeyCaptureWidget::_stop_capturing() {
  _capturing = false;
  releaseKeyboard();
  update();
}
