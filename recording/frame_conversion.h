#pragma once

#include <opencv2/core/mat.hpp>

#include <cstddef>

// The frames the video encoder takes: I420 (8-bit Y plane of w x h, then the
// U and V planes of w/2 x h/2, each row following the previous one directly),
// BT.601 studio range (Y 16..235, U and V 16..240), as the H.264 encoder
// writes them and players read them. 1.5 bytes a pixel.

// The bytes of one I420 frame of `w` x `h` (both even).
std::size_t i420_frame_bytes(int w, int h);

// Converts the composed BGRA picture (8-bit B, G, R, A per pixel; A is
// ignored) into `i420`, which becomes a contiguous single-channel matrix of
// h * 3 / 2 rows of w bytes: the frame exactly as the encoder's input
// declares it. Both sides of the picture must be even. Throws
// std::invalid_argument otherwise. Reuses `i420`'s buffer when it already has
// that shape.
void bgra_to_i420(const cv::Mat& bgra, cv::Mat& i420);
