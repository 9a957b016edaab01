#include "recording/frame_conversion.h"

#include <libyuv/convert_from_argb.h>

#include <stdexcept>

std::size_t i420_frame_bytes(int w, int h) {
  return static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3 / 2;
}

void bgra_to_i420(const cv::Mat& bgra, cv::Mat& i420) {
  if (bgra.type() != CV_8UC4) throw std::invalid_argument("the picture is not 8-bit BGRA");
  const int w = bgra.cols;
  const int h = bgra.rows;
  if (w <= 0 || h <= 0 || w % 2 != 0 || h % 2 != 0)
    throw std::invalid_argument("an I420 frame needs even sides");
  i420.create(h * 3 / 2, w, CV_8UC1);  // contiguous: a fresh buffer, or this shape's own
  std::uint8_t* y = i420.data;
  std::uint8_t* u = y + static_cast<std::size_t>(w) * h;
  std::uint8_t* v = u + static_cast<std::size_t>(w / 2) * (h / 2);
  // libyuv's "ARGB" is B, G, R, A in memory: the grab's own order.
  if (libyuv::ARGBToI420(bgra.data, static_cast<int>(bgra.step), y, w, u, w / 2, v, w / 2, w, h) != 0)
    throw std::runtime_error("the frame could not be converted to I420");
}
