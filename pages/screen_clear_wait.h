#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "platform/window_list.h"

// Waits, without holding up the GUI thread, until some of our own windows
// have left the screen (closed, hidden or minimised, as the display server
// sees it, not only as the toolkit has asked for), then calls `done`, once.
// A window manager that does not minimise, or a platform without a display
// server to ask, is not waited for beyond `limit_ms`.
class ScreenClearWait : public QObject {
  Q_OBJECT
 public:
  ScreenClearWait(const std::vector<QWidget*>& windows, std::function<void()> done, int limit_ms = 500);
  ~ScreenClearWait() override;

  bool waiting() const { return static_cast<bool>(done_); }

 private:
  void check();
  void finish();

  std::vector<platform::WindowId> ids_;
  std::unique_ptr<platform::WindowList> display_;
  std::function<void()> done_;
  QTimer poll_;
  QTimer limit_;
};
