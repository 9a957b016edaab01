/*
 * Keeps a process-wide list of watched connections, each with room for one error. The handler
 * files an error under its connection, and take_error hands it out and empties the slot. A
 * connection has to be on the list before its requests are made, or their errors go to the
 * previous handler.
 */
#include "platform/x11_errors.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::x11 {
namespace {

struct WatchedDisplay {
  Display* dpy = nullptr;
  std::optional<XErrorRecord> error;
};

struct ErrorRegistry {
  std::mutex mutex;
  std::vector<WatchedDisplay> watched;  // guarded by mutex
  // Atomic because the handler reads it without holding the mutex.
  std::atomic<XErrorHandler> previous{nullptr};
};

// Never destroyed: Xlib may report errors while the process exits.
ErrorRegistry& registry() {
  static auto* r = new ErrorRegistry;
  return *r;
}

int on_x_error(Display* dpy, XErrorEvent* ev) {
  ErrorRegistry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    for (WatchedDisplay& w : r.watched) {
      if (w.dpy != dpy) continue;
      // A later error does not overwrite one still waiting, so the owner sees the failure that
      // came first.
      if (!w.error) w.error = XErrorRecord{ev->error_code, ev->request_code, ev->minor_code};
      return 0;
    }
  }
  // Runs after the lock is released, so a previous handler that comes back into these functions
  // does not deadlock.
  if (XErrorHandler prev = r.previous.load()) return prev(dpy, ev);
  return 0;
}

}  // namespace

void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { registry().previous.store(XSetErrorHandler(on_x_error)); });
}

void watch_display(Display* dpy) {
  ErrorRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  r.watched.push_back(WatchedDisplay{dpy, std::nullopt});
}

void unwatch_display(Display* dpy) {
  ErrorRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  // Drops every entry for the connection, along with an error nobody took.
  std::erase_if(r.watched, [dpy](const WatchedDisplay& w) { return w.dpy == dpy; });
}

std::optional<XErrorRecord> take_error(Display* dpy) {
  ErrorRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  for (WatchedDisplay& w : r.watched) {
    // An unwatched connection gives the same empty answer as one without errors.
    if (w.dpy == dpy) return std::exchange(w.error, std::nullopt);
  }
  return std::nullopt;
}

std::string describe(Display* dpy, const char* what, const std::optional<XErrorRecord>& err) {
  std::string msg = std::string(what) + " failed";
  if (err) {
    char text[256] = {};
    XGetErrorText(dpy, err->error_code, text, sizeof text);
    msg += ": X error " + std::string(text) + " (request " + std::to_string(err->request_code) + "." +
           std::to_string(err->minor_code) + ")";
  }
  return msg;
}

}  // namespace platform::x11
