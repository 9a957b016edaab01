#pragma once

#include <cstdint>

namespace platform {

// Asks the window manager to restore, raise and focus the top-level window
// `native_window` (an X11 window id). Returns false when there is no X display
// to ask. Toolkits' own raise requests are often ignored by window managers
// when they come from a background process; this request is the one they honour.
bool request_window_activation(std::uintptr_t native_window);

}  // namespace platform
