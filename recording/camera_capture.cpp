/*
 * Turns a camera's name into an ffmpeg input and command line, and places its picture in a frame.
 * A listed camera becomes an input only if its node passes the device path check. The fit test,
 * the smallest-area search and the paste all rest on camera_paste_origin, so they agree on what
 * fits.
 */
#include "recording/camera_capture.h"

#include <algorithm>
#include <stdexcept>

#include "engine/camera_devices.h"
#include "recording/capture_geometry.h"

bool is_video_device_node(const std::string& path) {
  static const std::string prefix = "/dev/video";
  // The bare prefix has to be refused here, because all_of is true for an empty range.
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(path.begin() + static_cast<std::ptrdiff_t>(prefix.size()), path.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<CameraInput> v4l2_camera_input(const QString& camera_name, std::string* error) {
  for (const CameraDevice& camera : get_camera_devices()) {
    if (camera.name != camera_name) continue;
    const std::string node = camera.node.toStdString();
    // The first camera with the name decides: a bad node ends the search, even if a later entry
    // shares the name.
    if (!is_video_device_node(node)) {
      if (error) *error = "the camera \"" + camera_name.toStdString() + "\" has no device node: " + node;
      return std::nullopt;
    }
    return CameraInput{"v4l2", node};
  }
  if (error) *error = "no camera named \"" + camera_name.toStdString() + "\"";
  return std::nullopt;
}

std::vector<std::string> camera_capture_arguments(const CameraInput& input, int width, int height) {
  // Order matters to ffmpeg: options before "-i" apply to the input, those after it to the output.
  return {"-f",      input.format, "-probesize", "32",       "-analyzeduration",
          "0",       "-fflags",    "nobuffer",   "-flags",   "low_delay",
          "-i",      input.url,    "-s",         std::to_string(width) + "x" + std::to_string(height),
          "-r",      std::to_string(CAMERA_FPS), "-f",       "rawvideo",
          "-pix_fmt", "rgb24",     "-v",         "quiet",    "pipe:1"};
}

std::optional<cv::Point> camera_paste_origin(cv::Size frame, cv::Size picture) {
  const int x = frame.width - picture.width - CAMERA_MARGIN;
  const int y = frame.height - picture.height - CAMERA_MARGIN;
  // Zero still fits: a 160 × 120 picture in a 170 × 130 frame goes at (0, 0).
  if (x < 0 || y < 0) return std::nullopt;
  return cv::Point(x, y);
}

bool camera_fits_area(const CaptureRect& area, cv::Size picture) {
  const CaptureRect grabbed = grab_region(area);
  return camera_paste_origin({grabbed.w, grabbed.h}, picture).has_value();
}

cv::Size smallest_area_for_camera(cv::Size picture) {
  // Each side on its own, the other one ample.
  constexpr int kAmple = 1 << 16;
  // Each side grows until it fits. For a picture 160 wide, 177 is grabbed as 168 (169 made even),
  // short of the 170 needed; 178 gives exactly 170.
  cv::Size area(1, 1);
  while (!camera_fits_area({0, 0, area.width, kAmple}, {picture.width, 0})) ++area.width;
  while (!camera_fits_area({0, 0, kAmple, area.height}, {0, picture.height})) ++area.height;
  return area;
}

bool paste_camera_picture(cv::Mat& frame, const cv::Mat& picture) {
  if ((frame.type() != CV_8UC3 && frame.type() != CV_8UC4) || picture.type() != frame.type())
    throw std::runtime_error("the frame and the camera picture must both be 8-bit BGR, or both BGRA");
  const std::optional<cv::Point> at = camera_paste_origin(frame.size(), picture.size());
  if (!at) return false;
  // The sub-matrix shares the frame's pixels; with size and type equal, copyTo writes into them
  // instead of allocating a new buffer.
  picture.copyTo(frame(cv::Rect(*at, picture.size())));
  return true;
}
