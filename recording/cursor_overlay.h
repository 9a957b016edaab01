#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "platform/cursor_source.h"

// The mouse cursor in the frames. Its picture is taken once per cursor, laid
// over magenta, and every magenta pixel becomes transparent; each frame then
// only copies the opaque pixels of that picture around the pointer.

// The background the cursor is laid over, as 0x00BBGGRR: red 255, green 0,
// blue 255. The standard cursors never contain it.
inline constexpr std::uint32_t MAGENTA = 0xFF00FF;
// A pixel is background when blue and red both exceed the first limit and
// green stays below the second.
inline constexpr int CURSOR_KEY_HIGH = 200;
inline constexpr int CURSOR_KEY_LOW = 55;

// The cached picture of one cursor.
struct CursorImage {
  cv::Mat img;                // CV_8UC4: B, G, R, A with A either 0 or 255
  std::uint64_t hcursor = 0;  // the serial of the cursor it was taken from
  int hotspot_x = 0;          // columns from the left edge to the hot spot
  int hotspot_y = 0;          // rows from the top edge to the hot spot
};

// True when a pixel that came out of the magenta background counts as
// background.
bool cursor_key_transparent(int b, int g, int r);

// The cursor `picture` drawn over magenta, with the colour key applied.
CursorImage cursor_image_over_magenta(const platform::CursorPicture& picture);

// Draws `cursor` into the BGR or BGRA `frame` with its hot spot at frame
// pixel (x, y), clipped to the frame. The position may lie anywhere. A BGRA
// frame's fourth channel is left as it is.
void draw_cursor_image(cv::Mat& frame, const CursorImage& cursor, int x, int y);
