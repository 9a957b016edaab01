#pragma once

#include <opencv2/core/mat.hpp>

#include <cstddef>

// The frames the video encoder takes: I420 (8-bit Y plane, then the U and V
// planes at half the width and height, each plane's rows following one
// another directly), BT.601 studio range (Y 16..235, U and V 16..240), as the
// H.264 encoder writes them and players read them. 1.5 bytes a pixel.
//
// The rows are padded to `i420_row_width`: the encoder takes frames of that
// width and crops them to the picture's (its input framing then needs no
// copy, which costs much at widths such as 3832).

// The width of a frame's Y rows for a picture `w` wide: `w` rounded up to a
// multiple of 64 (so that the chroma rows are a multiple of 32).
int i420_row_width(int w);

// The bytes of one I420 frame of a picture of `w` x `h` (both even), padding
// included.
std::size_t i420_frame_bytes(int w, int h);

// Converts the composed BGRA picture (8-bit B, G, R, A per pixel; A is
// ignored) into `i420`, which becomes a contiguous single-channel matrix of
// h * 3 / 2 rows of i420_row_width(w) bytes: the frame exactly as the
// encoder's input declares it; the padding is zero. Both sides of the picture
// must be even. Throws
// std::invalid_argument otherwise. Reuses `i420`'s buffer when it already has
// that shape.
void bgra_to_i420(const cv::Mat& bgra, cv::Mat& i420);
