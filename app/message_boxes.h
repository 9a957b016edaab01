#pragma once

#include <QString>
#include <QWidget>

#include <functional>

// The message boxes through which the program talks to the user,
// replaceable so that tests can answer them.
struct MessageBoxes {
  // Modal: each returns once the user has closed its box.
  std::function<void(QWidget* parent, const QString& title, const QString& text)> information;
  std::function<void(QWidget* parent, const QString& title, const QString& text)> warning;
  std::function<void(QWidget* parent, const QString& title, const QString& text)> critical;
  // A question with the buttons Yes and No; true when Yes was chosen. With
  // `default_no` No is the default button, else the toolkit's choice.
  std::function<bool(QWidget* parent, const QString& title, const QString& text, bool default_no)> question;

  // Boxes that hold nothing up, for what the program says while a recording
  // runs: each is shown and returns at once, and every other window and key
  // stays usable while it is open (the mini window's buttons, the stop key).
  // The box belongs to `parent` and is deleted once closed; the caller may
  // close it itself. Null when no box was shown.
  std::function<QWidget*(QWidget* parent, const QString& title, const QString& text)> open_warning;
  std::function<QWidget*(QWidget* parent, const QString& title, const QString& text)> open_critical;

  // Real boxes, each with the single button Ok, or Yes and No. Their texts
  // are shown as plain text, whatever they hold.
  static MessageBoxes real();
};
