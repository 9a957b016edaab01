#pragma once

#include <QString>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "platform/process.h"

// The camera picture in the frames: an ffmpeg child process captures the
// chosen camera and writes raw RGB pictures to its standard output; a reader
// thread of its own turns them into BGR pictures and keeps the newest, which
// each frame takes without waiting and pastes into its bottom-right corner.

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

// One running camera capture.
class CameraCapture {
 public:
  CameraCapture() = default;
  // Stops the capture if it still runs.
  ~CameraCapture();
  CameraCapture(const CameraCapture&) = delete;
  CameraCapture& operator=(const CameraCapture&) = delete;

  // Starts `program` with `args`, standard input from the null device,
  // standard error discarded, and the reader thread on its standard output,
  // which carries width × height × 3 bytes a picture. Does not wait for the
  // first picture. False with the reason in `error` when it cannot start.
  bool start(const std::string& program, const std::vector<std::string>& args, int width, int height,
             std::string* error);

  // The newest picture (height × width, B, G, R), never waiting; empty when
  // none has arrived yet or the process's output has ended. Pictures are
  // never changed once handed out.
  cv::Mat newest() const;

  // Terminates the process, waits up to 2 s for it and then kills it, reaps
  // it and ends the reader thread. Safe to call at any time, also more than once.
  void stop();

  // The process id while it has not been stopped; -1 otherwise.
  int pid() const { return process_.started() ? process_.pid() : -1; }

 private:
  void read_pictures();

  platform::ChildProcess process_;
  int width_ = 0;
  int height_ = 0;
  mutable std::mutex mutex_;
  cv::Mat newest_;  // guarded by mutex_
  std::thread reader_;
};

// Where the top-left corner of a `picture` goes in `frame`: the bottom-right
// corner, CAMERA_MARGIN pixels in from both edges. Nothing when the frame is
// too small for the picture and its margin.
std::optional<cv::Point> camera_paste_origin(cv::Size frame, cv::Size picture);

// Copies the BGR `picture` unscaled into the BGR `frame` at that place.
// Returns false, leaving the frame unchanged, when it does not fit.
bool paste_camera_picture(cv::Mat& frame, const cv::Mat& picture);
