#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "recording/capture_rect.h"

// The camera: where ffmpeg reads it from, the command line that captures it as
// raw RGB pictures, and where its picture goes in a recorded frame (the
// bottom-right corner).

// Pixels between the picture and the frame's right and bottom edges.
inline constexpr int CAMERA_MARGIN = 10;
// Pictures a second that ffmpeg delivers.
inline constexpr int CAMERA_FPS = 15;

// What ffmpeg reads the camera from: "-f" `format` ... "-i" `url`.
struct CameraInput {
  std::string format;
  std::string url;
};

// True when `path` is exactly "/dev/video" followed by a decimal number.
bool is_video_device_node(const std::string& path);

// The camera of that name in the camera listing, as a V4L2 input; nothing,
// with the reason in `error`, when there is no such camera.
std::optional<CameraInput> v4l2_camera_input(const QString& camera_name, std::string* error);

// ffmpeg's arguments (after the program name) for capturing `input` as raw
// "rgb24" pictures of width × height at CAMERA_FPS to standard output, with
// the least start-up delay and no diagnostics.
std::vector<std::string> camera_capture_arguments(const CameraInput& input, int width, int height);

// Where the top-left corner of a `picture` goes in `frame`: the bottom-right
// corner, CAMERA_MARGIN pixels in from both edges. Nothing when the frame is
// too small for the picture and its margin.
std::optional<cv::Point> camera_paste_origin(cv::Size frame, cv::Size picture);

// Whether the frames of a recording of `area` (as chosen: the grab takes its
// inset off) have room for a `picture` and its margin.
bool camera_fits_area(const CaptureRect& area, cv::Size picture);
// The smallest area, as chosen, whose frames have that room (178 × 138 for a
// 160 × 120 picture).
cv::Size smallest_area_for_camera(cv::Size picture);

// Copies the `picture` unscaled into the `frame` at that place; both are BGR,
// or both BGRA.
// Returns false, leaving the frame unchanged, when it does not fit.
bool paste_camera_picture(cv::Mat& frame, const cv::Mat& picture);
