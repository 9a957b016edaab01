#include "pages/screen_clear_wait.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/diagnostics.h"

namespace {

// A pixel counts as changed when a colour moved by more than this; the place
// has changed when more than one pixel in a hundred did (at least 16).
constexpr int kPixelChange = 24;
// How long a changed place must hold still to count as painted anew.
constexpr qint64 kSettleMs = 12;

}  // namespace

ScreenClearWait::ScreenClearWait(const std::vector<QWidget*>& windows, std::function<void()> done, int limit_ms,
                                 int grace_ms)
    : done_(std::move(done)), limit_ms_(limit_ms), grace_ms_(grace_ms) {
  clock_.start();
  std::vector<QWidget*> shown;
  for (QWidget* w : windows) {
    // A window that never got a native window was never on the screen.
    if (w && w->internalWinId() && w->isVisible() && !w->isMinimized()) shown.push_back(w);
  }
  // Only an X11 session's windows are the display server's to ask about.
  if (!shown.empty() && QGuiApplication::platformName() == QLatin1String("xcb")) display_ = platform::open_window_list();
  if (display_) {
    std::string error;
    grabber_ = platform::open_screen_grabber(&error);
    if (!grabber_) display_.reset();
  }
  const platform::PixelRect screen = grabber_ ? grabber_->screen_rect() : platform::PixelRect{};
  const QRect on_screen(screen.x, screen.y, screen.w, screen.h);
  for (QWidget* w : shown) {
    Place place;
    place.window = w;
    place.id = static_cast<platform::WindowId>(w->internalWinId());
    const QRect r = w->frameGeometry().intersected(on_screen);
    if (grabber_ && !r.isEmpty()) {
      place.rect = {r.x(), r.y(), r.width(), r.height()};
      grab(place, place.with_window);
    }
    places_.push_back(std::move(place));
  }
  if (display_) find_covered();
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
  // windows to the display server.
  poll_.start();
}

ScreenClearWait::~ScreenClearWait() = default;

void ScreenClearWait::find_covered() {
  const std::vector<platform::WindowId> stack = display_->windows();  // the topmost first
  for (Place& place : places_) {
    const auto at = std::find(stack.begin(), stack.end(), place.id);
    if (at == stack.end() || place.rect.w <= 0) continue;
    const QRect here(place.rect.x, place.rect.y, place.rect.w, place.rect.h);
    place.covered = std::any_of(stack.begin(), at, [&](platform::WindowId above) {
      // One of the windows that go with it leaves the place too.
      const bool going = std::any_of(places_.begin(), places_.end(), [&](const Place& p) { return p.id == above; });
      if (going || !display_->is_visible(above)) return false;
      const std::optional<platform::WindowRect> r = display_->rect(above);
      return !r || here.intersects(QRect(QPoint(r->left, r->top), QPoint(r->right - 1, r->bottom - 1)));
    });
  }
}

void ScreenClearWait::grab(const Place& place, std::vector<std::uint8_t>& out) {
  out.resize(static_cast<std::size_t>(place.rect.w) * place.rect.h * 4);
  std::string error;
  if (out.empty() || !grabber_->grab(place.rect, out.data(), static_cast<std::size_t>(place.rect.w) * 4, &error))
    out.clear();
}

bool ScreenClearWait::changed(Place& place) {
  if (place.with_window.empty()) return true;
  grab(place, now_);
  if (now_.size() != place.with_window.size()) return true;
  const std::size_t pixels = static_cast<std::size_t>(place.rect.w) * place.rect.h;
  const std::size_t enough = std::max<std::size_t>(16, pixels / 100);
  std::size_t moved = 0;
  for (std::size_t i = 0; i < now_.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(static_cast<int>(now_[i + c]) - static_cast<int>(place.with_window[i + c])) > kPixelChange) {
        if (++moved >= enough) return true;
        break;
      }
    }
  }
  return false;
}

void ScreenClearWait::check() {
  bool all = true;
  bool asked = true;  // every window has been asked to go
  for (Place& place : places_) {
    if (place.clear) continue;
    const bool toolkit_shows = place.window && place.window->isVisible() && !place.window->isMinimized();
    if (place.gone_at < 0 && (toolkit_shows || (display_ && display_->is_viewable(place.id)))) {
      // Still there: its place is looked at again, so that a last repaint
      // of the window (a late timer's) is not taken for its going.
      if (grabber_ && place.rect.w > 0) grab(place, place.with_window);
      asked = asked && !toolkit_shows;
      all = false;
      continue;
    }
    if (!display_) {
      place.clear = true;
      continue;
    }
    if (place.gone_at < 0) place.gone_at = clock_.elapsed();
    const qint64 now = clock_.elapsed();
    if (changed(place)) {
      // The display server first fills the place with the background
      // itself; the compositor paints it some milliseconds later. Gone once
      // the place has held still a while.
      if (now_ != place.settling) {
        place.settling = now_;
        place.settled_from = now;
      }
      place.clear = now - place.settled_from >= kSettleMs;
    } else {
      place.clear = place.covered && now - place.gone_at >= grace_ms_;
    }
    all = all && place.clear;
  }
  if (all) {
    finish();
    return;
  }
  if (asked && !limit_.isActive()) limit_.start(limit_ms_);
}

void ScreenClearWait::finish() {
  poll_.stop();
  limit_.stop();
  if (auto done = std::exchange(done_, nullptr)) done();
}
