#pragma once

#include <QString>
#include <QWidget>

// A click-to-capture field for a shortcut key. It shows its key text; a
// click starts capturing (focus taken, the application's keyboard grabbed,
// "按下快捷键..." shown) and the next key that is not a modifier key, with
// Ctrl, Alt and Shift as then held, becomes the new key text, announced
// through `key_changed`. Escape, Tab and Return cancel; losing the focus cancels.
//
// While capturing the field claims every key, so a key that is bound as one
// of the program's shortcuts is captured instead of acting.
class HotkeyCaptureWidget : public QWidget {
  Q_OBJECT
 public:
  explicit HotkeyCaptureWidget(const QString& default_key = "F9", QWidget* parent = nullptr);

  void set_key(const QString& key);
  QString get_key() const { return _current_key; }
  bool capturing() const { return _capturing; }

 signals:
  // Emitted for every completed capture, while the keyboard is still grabbed.
  void key_changed(const QString& key);
  // A click has started a capture.
  void capture_started();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void _stop_capturing();

  QString _current_key;
  bool _capturing = false;
};
