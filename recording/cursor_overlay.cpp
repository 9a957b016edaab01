/*
 * Flattens a cursor picture with premultiplied alpha onto a magenta background, keys that
 * background out, and draws the result into frames. cursor_image_over_magenta stores the hot spot
 * with the keyed picture, and draw_cursor_image uses it to place the picture. Both throw when a
 * size or pixel type does not fit.
 */
#include "recording/cursor_overlay.h"

#include <algorithm>
#include <stdexcept>

bool cursor_key_transparent(int b, int g, int r) {
  return b > CURSOR_KEY_HIGH && g < CURSOR_KEY_LOW && r > CURSOR_KEY_HIGH;
}

CursorImage cursor_image_over_magenta(const platform::CursorPicture& picture) {
  // The copy loop walks the pixels without a stride, so their count must match the size exactly;
  // positive sides keep the casts from wrapping.
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.argb.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height)) {
    throw std::runtime_error("cursor picture of " + std::to_string(picture.width) + "x" +
                             std::to_string(picture.height) + " with " + std::to_string(picture.argb.size()) +
                             " pixels");
  }
  const int bg_b = static_cast<int>((MAGENTA >> 16) & 0xff);
  const int bg_g = static_cast<int>((MAGENTA >> 8) & 0xff);
  const int bg_r = static_cast<int>(MAGENTA & 0xff);

  CursorImage out;
  out.img.create(picture.height, picture.width, CV_8UC4);
  out.hcursor = picture.serial;
  out.hotspot_x = picture.hotspot_x;
  out.hotspot_y = picture.hotspot_y;
  const std::uint32_t* src = picture.argb.data();
  for (int y = 0; y < picture.height; ++y) {
    auto* row = out.img.ptr<std::uint8_t>(y);
    for (int x = 0; x < picture.width; ++x, ++src, row += 4) {
      // Premultiplied colour over an opaque background: c + bg * (255 - a) / 255.
      const int a = static_cast<int>(*src >> 24);
      const int rest = 255 - a;
      // Adding 127 rounds the division to nearest; the cap holds colours brighter than their alpha
      // allows.
      auto over = [rest](std::uint32_t c, int bg) {
        return std::min(255, static_cast<int>(c & 0xff) + (bg * rest + 127) / 255);
      };
      const int b = over(*src, bg_b);
      const int g = over(*src >> 8, bg_g);
      const int r = over(*src >> 16, bg_r);
      row[0] = static_cast<std::uint8_t>(b);
      row[1] = static_cast<std::uint8_t>(g);
      row[2] = static_cast<std::uint8_t>(r);
      // Black at alpha 54 comes out as (201, 0, 201) and vanishes; at alpha 55 it is (200, 0, 200)
      // and stays, opaque and tinted.
      row[3] = cursor_key_transparent(b, g, r) ? 0 : 255;
    }
  }
  return out;
}

void draw_cursor_image(cv::Mat& frame, const CursorImage& cursor, int x, int y) {
  if (frame.type() != CV_8UC3 && frame.type() != CV_8UC4) throw std::runtime_error("the frame is not 8-bit BGR or BGRA");
  if (cursor.img.type() != CV_8UC4) throw std::runtime_error("the cursor picture is not 8-bit BGRA");
  const int step = frame.channels();
  const int h = frame.rows;
  const int w = frame.cols;
  const int ih = cursor.img.rows;
  const int iw = cursor.img.cols;
  const int cx = x - cursor.hotspot_x;
  const int cy = y - cursor.hotspot_y;
  if (cx >= w || cy >= h || cx + iw <= 0 || cy + ih <= 0) return;

  // Clips in picture coordinates: a 32-wide cursor at cx = -5 draws columns 5 to 31 from frame
  // column 0; at cx = 1910 in a 1920-wide frame, columns 0 to 9.
  const int sx1 = std::max(0, -cx);
  const int sx2 = sx1 + std::min(iw - sx1, w - std::max(cx, 0));
  const int sy1 = std::max(0, -cy);
  const int sy2 = sy1 + std::min(ih - sy1, h - std::max(cy, 0));
  const int dx1 = std::max(0, cx);
  const int dy1 = std::max(0, cy);

  for (int sy = sy1, dy = dy1; sy < sy2; ++sy, ++dy) {
    const auto* src = cursor.img.ptr<std::uint8_t>(sy) + sx1 * 4;
    auto* dst = frame.ptr<std::uint8_t>(dy) + dx1 * step;
    for (int sx = sx1; sx < sx2; ++sx, src += 4, dst += step) {
      // With alpha 0 or 255 this keeps the frame's pixel or replaces it; values between would
      // blend.
      const float a = static_cast<float>(src[3]) / 255.0f;
      for (int c = 0; c < 3; ++c) {
        const float v = static_cast<float>(src[c]) * a + static_cast<float>(dst[c]) * (1.0f - a);
        dst[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
      }
    }
  }
}
