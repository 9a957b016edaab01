/*
 * Turns a pointer position into the part of the frame it grabs, a drag of that part into a new
 * rectangle, and the rectangle into a place for the toolbar. The functions keep no state.
 */
#include "overlays/frame_drag.h"

#include <algorithm>

namespace {

bool has_left(DragMode m) { return m == DragMode::Left || m == DragMode::TopLeft || m == DragMode::BottomLeft; }
bool has_right(DragMode m) { return m == DragMode::Right || m == DragMode::TopRight || m == DragMode::BottomRight; }
bool has_top(DragMode m) { return m == DragMode::Top || m == DragMode::TopLeft || m == DragMode::TopRight; }
bool has_bottom(DragMode m) {
  return m == DragMode::Bottom || m == DragMode::BottomLeft || m == DragMode::BottomRight;
}

}  // namespace

DragMode drag_mode_at(int x, int y, int w, int h) {
  const bool left = x < FRAME_EDGE_BAND, right = x >= w - FRAME_EDGE_BAND;
  const bool top = y < FRAME_EDGE_BAND, bottom = y >= h - FRAME_EDGE_BAND;
  // Tested before the bands, since rows below the frame also satisfy `bottom`. With h = 300, rows
  // 285 to 299 are the bottom band and 300 onwards the toolbar.
  if (y >= h) return DragMode::Toolbar;
  if (left && top) return DragMode::TopLeft;
  if (right && top) return DragMode::TopRight;
  if (left && bottom) return DragMode::BottomLeft;
  if (right && bottom) return DragMode::BottomRight;
  if (top) return DragMode::Top;
  if (bottom) return DragMode::Bottom;
  if (left) return DragMode::Left;
  if (right) return DragMode::Right;
  return DragMode::Move;
}

CaptureRect dragged_rect(DragMode mode, const CaptureRect& r, int dx, int dy) {
  if (mode == DragMode::Move || mode == DragMode::Toolbar) return {r.x + dx, r.y + dy, r.w, r.h};
  CaptureRect out = r;
  if (has_left(mode)) out.w = r.w - dx;
  if (has_right(mode)) out.w = r.w + dx;
  if (has_top(mode)) out.h = r.h - dy;
  if (has_bottom(mode)) out.h = r.h + dy;
  // The origin moves only if the new side is long enough. With x = 100 and w = 400, a left drag of
  // 150 would leave 250: x stays 100, w becomes 300, and the right edge goes from 500 to 400.
  if (has_left(mode) && out.w >= FRAME_MIN_SIDE) out.x = r.x + dx;
  if (has_top(mode) && out.h >= FRAME_MIN_SIDE) out.y = r.y + dy;
  out.w = std::max(out.w, FRAME_MIN_SIDE);
  out.h = std::max(out.h, FRAME_MIN_SIDE);
  return out;
}

CaptureRect toolbar_place(const CaptureRect& rect, int bar_height, const CaptureRect& screen) {
  const int screen_bottom = screen.y + screen.h;
  const auto fits = [&](int top) { return top >= screen.y && top + bar_height <= screen_bottom; };
  int top = rect.y + rect.h;
  if (!fits(top)) top = rect.y - bar_height;
  // For a rectangle filling a screen 1080 high and a bar of 50, below (1080) and above (-50) both
  // fail, giving 1030.
  if (!fits(top)) top = std::min(rect.y + rect.h, screen_bottom) - bar_height;
  const int w = std::min(rect.w, screen.w);
  return {std::clamp(rect.x, screen.x, screen.x + screen.w - w),
          std::clamp(top, screen.y, std::max(screen.y, screen_bottom - bar_height)), w, bar_height};
}
