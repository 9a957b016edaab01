#pragma once

#include <cstdint>

namespace platform {

// Asks the window manager to restore, raise and focus the top-level window
// `native_window` (an X11 window id). Returns false when there is no X display
// to ask. Toolkits' own raise requests are often ignored by window managers
// when they come from a background process; this request is the one they honour.
bool request_window_activation(std::uintptr_t native_window);

// Has the top-level window `native_window` come up normal, not minimised,
// the next time it is mapped (its WM_HINTS initial state). A toolkit that once
// minimised the window may leave its hint minimised after the window manager
// has restored it, so a window hidden and shown again would go back to the
// task bar. Returns false when there is no X display or no such window.
bool set_window_starts_normal(std::uintptr_t native_window);

}  // namespace platform
