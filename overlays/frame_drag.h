#pragma once

#include "recording/capture_rect.h"

// How the adjustable capture frame reacts to the mouse: which part of it lies
// under a point, what a drag of that part does to the rectangle, and where
// its toolbar goes. Plain arithmetic over the frame's rectangle, so it can be
// checked without a window.

// The part of the frame grabbed by a press. Move and Toolbar move the whole
// frame; every other part moves the edges it names.
enum class DragMode { Move, Toolbar, TopLeft, TopRight, BottomLeft, BottomRight, Top, Bottom, Left, Right };

// Width of the band along each edge that resizes instead of moving.
inline constexpr int FRAME_EDGE_BAND = 15;
// No side of the frame becomes shorter than this by resizing.
inline constexpr int FRAME_MIN_SIDE = 300;

// The part under (x, y), in the frame window's own coordinates, for a
// rectangle of w × h with the toolbar below it (any y ≥ h is the toolbar).
// Left and top bands win where bands overlap.
DragMode drag_mode_at(int x, int y, int w, int h);

// The frame's rectangle after the pointer moved by (dx, dy) while dragging
// `mode`. A resize keeps each side at least FRAME_MIN_SIDE long: a left or top
// edge only follows the pointer while the side it leaves is long enough,
// otherwise the opposite edge gives way; a side that was already short grows
// to the minimum at the first resize, whichever edge is dragged.
CaptureRect dragged_rect(DragMode mode, const CaptureRect& rect, int dx, int dy);

// Where the frame's toolbar (`bar_height` high) goes for the rectangle `rect`
// on `screen`, in screen coordinates: right below the rectangle when it fits
// on the screen there, else right above it, else inside it along its lowest
// row on the screen. It is as wide as the rectangle but never wider than the
// screen, starts at the rectangle's left edge and is pushed in from the
// screen's edges, so that it always lies wholly on the screen, wherever the
// rectangle has been dragged.
CaptureRect toolbar_place(const CaptureRect& rect, int bar_height, const CaptureRect& screen);
