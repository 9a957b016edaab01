#pragma once

#include <QString>

#include <vector>

#include "platform/window_list.h"

// The windows offered for recording: the visible top-level windows that have
// a title and are both wider and higher than 50 pixels, topmost first, each
// with its rectangle as it was when the list was made.
struct WindowEntry {
  platform::WindowId handle = 0;
  QString title;
  platform::WindowRect rect;
};

// Looks at one window of the enumeration and appends it to `extra` when it
// qualifies. A window whose questions fail does not qualify; the
// enumeration goes on either way.
void on_mouse_move(platform::WindowList& windows, platform::WindowId hwnd, std::vector<WindowEntry>& extra);

// Every qualifying window, in the order of the enumeration.
std::vector<WindowEntry> list_windows(platform::WindowList& windows);

// How a window is offered in the list: "title (left, top, WxH)".
QString item_text(const WindowEntry& entry);
