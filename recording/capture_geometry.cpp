#include "recording/capture_geometry.h"

CaptureRect grab_region(const CaptureRect& board_rect) {
  CaptureRect r{board_rect.x + BORDER_INSET, board_rect.y + BORDER_INSET, board_rect.w - 2 * BORDER_INSET,
                board_rect.h - 2 * BORDER_INSET};
  if (r.w < 10 || r.h < 10) r = board_rect;
  r.w -= r.w % 2;
  r.h -= r.h % 2;
  return r;
}
