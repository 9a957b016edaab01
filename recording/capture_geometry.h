#pragma once

#include <optional>

#include "recording/capture_rect.h"

// Pixels taken off each side of the chosen rectangle, so the dashed border
// drawn 2 pixels inside it never reaches the video.
inline constexpr int BORDER_INSET = 4;

// The region actually grabbed for a chosen rectangle: shrunk by the inset on
// every side (unless that leaves less than 10 pixels either way), then width
// and height rounded down to even numbers, as the H.264 encoder needs.
CaptureRect grab_region(const CaptureRect& board_rect);

// The part of `rect` that lies within `bounds`; none when nothing does.
std::optional<CaptureRect> clipped_to(const CaptureRect& rect, const CaptureRect& bounds);
