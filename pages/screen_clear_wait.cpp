#include "pages/screen_clear_wait.h"

#include <algorithm>

#include "engine/diagnostics.h"

ScreenClearWait::ScreenClearWait(const std::vector<QWidget*>& windows, std::function<void()> done, int limit_ms)
    : done_(std::move(done)) {
  for (QWidget* w : windows) {
    // A window that never got a native window was never on the screen.
    if (w && w->internalWinId()) ids_.push_back(static_cast<platform::WindowId>(w->internalWinId()));
  }
  if (!ids_.empty()) display_ = platform::open_window_list();
  poll_.setTimerType(Qt::PreciseTimer);
  poll_.setInterval(2);
  connect(&poll_, &QTimer::timeout, this, &ScreenClearWait::check);
  limit_.setSingleShot(true);
  limit_.setTimerType(Qt::PreciseTimer);
  connect(&limit_, &QTimer::timeout, this, [this] {
    diag("录制开始: 窗口未及时离开屏幕，直接开始");
    finish();
  });
  // Looked at first once the event loop has sent what was asked of the
  // windows (a close, a minimise) to the display server.
  poll_.start();
  limit_.start(limit_ms);
}

ScreenClearWait::~ScreenClearWait() = default;

void ScreenClearWait::check() {
  if (!display_ || std::none_of(ids_.begin(), ids_.end(), [this](platform::WindowId id) {
        return display_->is_viewable(id);
      })) {
    finish();
  }
}

void ScreenClearWait::finish() {
  poll_.stop();
  limit_.stop();
  if (auto done = std::exchange(done_, nullptr)) done();
}
