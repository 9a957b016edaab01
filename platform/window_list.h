#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A window's outer rectangle on the screen (its frame included), as the left,
// top, right and bottom edges in screen pixels; right and bottom lie just
// outside the window.
struct WindowRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

using WindowId = std::uint64_t;

// The top-level windows of the desktop, one question at a time. A window can
// go away between two questions; then only the later question fails, and its
// answer says so (not visible, no title, no rectangle). Not thread-safe: use
// one list on one thread.
class WindowList {
 public:
  virtual ~WindowList() = default;

  // The application windows, the topmost first.
  virtual std::vector<WindowId> windows() = 0;

  // True when the window is on the screen now: mapped and not minimised.
  virtual bool is_visible(WindowId window) = 0;

  // True while the display server draws the window or any part of the
  // frame around it: the window is mapped with every window around it, or
  // the window manager's frame still stands (as while it shows the window
  // shrinking into the task bar). False once both are gone, or the window is.
  virtual bool is_viewable(WindowId window) = 0;

  // The window's title in UTF-8; empty when it has none or it cannot be read.
  virtual std::string title(WindowId window) = 0;

  // The window's outer rectangle in screen pixels; none when it cannot be read.
  virtual std::optional<WindowRect> rect(WindowId window) = 0;
};

// The window list of an X display ($DISPLAY when `display_name` is null),
// from the window manager's stacking list, or from the window tree when no
// window manager answers. Returns null when the display cannot be opened.
std::unique_ptr<WindowList> open_window_list(const char* display_name = nullptr);

}  // namespace platform
