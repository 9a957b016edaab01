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

  // Real boxes, each with the single button Ok.
  static MessageBoxes modal();
};
