#include "recording/camera_capture.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <stdexcept>

#include "overlays/camera_devices.h"

bool is_video_device_node(const std::string& path) {
  static const std::string prefix = "/dev/video";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(path.begin() + static_cast<std::ptrdiff_t>(prefix.size()), path.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<CameraInput> v4l2_camera_input(const QString& camera_name, std::string* error) {
  for (const CameraDevice& camera : get_camera_devices()) {
    if (camera.name != camera_name) continue;
    const std::string node = camera.node.toStdString();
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
  return {"-f",      input.format, "-probesize", "32",       "-analyzeduration",
          "0",       "-fflags",    "nobuffer",   "-flags",   "low_delay",
          "-i",      input.url,    "-s",         std::to_string(width) + "x" + std::to_string(height),
          "-r",      std::to_string(CAMERA_FPS), "-f",       "rawvideo",
          "-pix_fmt", "rgb24",     "-v",         "quiet",    "pipe:1"};
}

CameraCapture::~CameraCapture() { stop(); }

bool CameraCapture::start(const std::string& program, const std::vector<std::string>& args, int width, int height,
                          std::string* error) {
  stop();
  if (width <= 0 || height <= 0) {
    if (error) *error = "invalid picture size " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  width_ = width;
  height_ = height;
  platform::ProcessOptions options;
  options.stdin_mode = platform::Stream::Null;
  options.stdout_mode = platform::Stream::Pipe;
  options.stderr_mode = platform::Stream::Null;
  options.stdout_pipe_size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 * 2;
  if (!process_.start(program, args, options, error)) return false;
  reader_ = std::thread([this] { read_pictures(); });
  return true;
}

void CameraCapture::read_pictures() {
  const std::size_t bytes = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 3;
  cv::Mat rgb(height_, width_, CV_8UC3);
  // Ends when the process's output ends: the camera failed or was lost, or
  // stop() ended the process.
  while (process_.read_stdout_exact(rgb.data, bytes)) {
    cv::Mat bgr;  // a buffer of its own: pictures already handed out stay as they were
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    std::lock_guard lock(mutex_);
    newest_ = bgr;
  }
  std::lock_guard lock(mutex_);
  newest_.release();
}

cv::Mat CameraCapture::newest() const {
  std::lock_guard lock(mutex_);
  return newest_;
}

void CameraCapture::stop() {
  // The process goes first: its end closes the output the reader waits on.
  if (process_.started()) process_.terminate_and_reap(2.0);
  if (reader_.joinable()) reader_.join();
  process_ = platform::ChildProcess();
  std::lock_guard lock(mutex_);
  newest_.release();
}

std::optional<cv::Point> camera_paste_origin(cv::Size frame, cv::Size picture) {
  const int x = frame.width - picture.width - CAMERA_MARGIN;
  const int y = frame.height - picture.height - CAMERA_MARGIN;
  if (x < 0 || y < 0) return std::nullopt;
  return cv::Point(x, y);
}

bool paste_camera_picture(cv::Mat& frame, const cv::Mat& picture) {
  if (frame.type() != CV_8UC3 || picture.type() != CV_8UC3)
    throw std::runtime_error("the frame and the camera picture must both be 8-bit BGR");
  const std::optional<cv::Point> at = camera_paste_origin(frame.size(), picture.size());
  if (!at) return false;
  picture.copyTo(frame(cv::Rect(*at, picture.size())));
  return true;
}
