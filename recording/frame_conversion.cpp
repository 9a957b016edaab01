/*
 * Turns a BGRA picture into one padded I420 frame with libyuv; the row width computed here fixes
 * both the byte count and the plane offsets, so the three must change together.
 */
#include "recording/frame_conversion.h"

#include <libyuv/convert_from_argb.h>

#include <stdexcept>

int i420_row_width(int w) { return (w + 63) / 64 * 64; }

std::size_t i420_frame_bytes(int w, int h) {
  return static_cast<std::size_t>(i420_row_width(w)) * static_cast<std::size_t>(h) * 3 / 2;
}

void bgra_to_i420(const cv::Mat& bgra, cv::Mat& i420) {
  if (bgra.type() != CV_8UC4) throw std::invalid_argument("the picture is not 8-bit BGRA");
  const int w = bgra.cols;
  const int h = bgra.rows;
  if (w <= 0 || h <= 0 || w % 2 != 0 || h % 2 != 0)
    throw std::invalid_argument("an I420 frame needs even sides");
  const int stride = i420_row_width(w);
  if (i420.rows != h * 3 / 2 || i420.cols != stride || i420.type() != CV_8UC1 || !i420.isContinuous())
    i420 = cv::Mat::zeros(h * 3 / 2, stride, CV_8UC1);  // the padding stays zero
  std::uint8_t* y = i420.data;
  // The planes lie back to back, which is why the matrix must be continuous: for 3832 x 2160 the
  // stride is 3840, so U starts at byte 8294400 and V at 10368000.
  std::uint8_t* u = y + static_cast<std::size_t>(stride) * h;
  std::uint8_t* v = u + static_cast<std::size_t>(stride / 2) * (h / 2);
  // libyuv's "ARGB" is B, G, R, A in memory: the grab's own order.
  if (libyuv::ARGBToI420(bgra.data, static_cast<int>(bgra.step), y, stride, u, stride / 2, v, stride / 2, w, h) != 0)
    throw std::runtime_error("the frame could not be converted to I420");
}
