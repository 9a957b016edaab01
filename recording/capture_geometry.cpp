/*
 * Integer arithmetic on capture rectangles: insetting, evening out and intersecting them.
 */
#include "recording/capture_geometry.h"

#include <algorithm>

CaptureRect grab_region(const CaptureRect& board_rect) {
  CaptureRect r{board_rect.x + BORDER_INSET, board_rect.y + BORDER_INSET, board_rect.w - 2 * BORDER_INSET,
                board_rect.h - 2 * BORDER_INSET};
  // One short side drops the inset on both: 17 × 100 would leave 9 × 92, so the full rectangle is
  // used and evened to 16 × 100.
  if (r.w < 10 || r.h < 10) r = board_rect;
  r.w -= r.w % 2;
  r.h -= r.h % 2;
  return r;
}

std::optional<CaptureRect> clipped_to(const CaptureRect& rect, const CaptureRect& bounds) {
  const int left = std::max(rect.x, bounds.x), top = std::max(rect.y, bounds.y);
  const int right = std::min(rect.x + rect.w, bounds.x + bounds.w);
  const int bottom = std::min(rect.y + rect.h, bounds.y + bounds.h);
  if (right <= left || bottom <= top) return std::nullopt;
  return CaptureRect{left, top, right - left, bottom - top};
}
