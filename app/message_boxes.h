#pragma once

#include <QString>
#include <QWidget>

#include <functional>

// The modal message boxes through which the program talks to the user,
// replaceable so that tests can answer them.
struct MessageBoxes {
  std::function<void(QWidget* parent, const QString& title, const QString& text)> information;
  std::function<void(QWidget* parent, const QString& title, const QString& text)> warning;
  std::function<void(QWidget* parent, const QString& title, const QString& text)> critical;
  // A question with the buttons Yes and No; true when Yes was chosen. With
  // `default_no` No is the default button, else the toolkit's choice.
  std::function<bool(QWidget* parent, const QString& title, const QString& text, bool default_no)> question;

  // Real boxes, each with the single button Ok, or Yes and No. Their texts
  // are shown as plain text, whatever they hold.
  static MessageBoxes modal();
};
