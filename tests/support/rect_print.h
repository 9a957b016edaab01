#pragma once

#include <ostream>

#include "recording/capture_rect.h"

// Rectangles in test failure messages as (x, y, w, h).
inline void PrintTo(const CaptureRect& r, std::ostream* os) {
  *os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}
