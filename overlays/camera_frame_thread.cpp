#include "overlays/camera_frame_thread.h"

#include <cstring>
#include <vector>

#include "platform/clock.h"

CameraFrameThread::CameraFrameThread(const QString& name, int width, int height)
    : QThread(nullptr), camera_name(name), frame_width(width), frame_height(height) {
  qRegisterMetaType<cv::Mat>("cv::Mat");
}

CameraFrameThread::~CameraFrameThread() {
  stop();
  wait();
}

void CameraFrameThread::on_frame_consumed() {
  std::lock_guard lock(pending_mutex_);
  frame_pending_ = false;
}

void CameraFrameThread::stop() {
  stop_flag = true;
  std::lock_guard lock(process_mutex_);
  process_.terminate();  // the read in run() ends with the child's output
}

void CameraFrameThread::run() {
  const auto failed = [this](const QString& reason, bool had_frames) {
    if (pictures) pictures->fail(capture);
    emit capture_failed(reason, had_frames);
  };
  std::string error;
  const std::optional<CameraInput> input = camera_input(camera_name, &error);
  if (!input) {
    if (!stop_flag) failed(QString::fromStdString(error), false);
    return;
  }
  {
    std::lock_guard lock(process_mutex_);
    if (stop_flag) return;  // stopped before anything was started
    platform::ProcessOptions options;
    options.stdout_mode = platform::Stream::Pipe;
    if (!process_.start(ffmpeg_program, camera_capture_arguments(*input, frame_width, frame_height), options,
                        &error)) {
      failed(QString::fromStdString(error), false);
      return;
    }
    child_pid_ = process_.pid();
  }

  const std::size_t size = static_cast<std::size_t>(frame_width) * static_cast<std::size_t>(frame_height) * 3;
  std::vector<unsigned char> buffer(size);
  bool had_frames = false;
  bool ended = false;
  while (!stop_flag) {
    // A whole frame, or what came before the stream ended. A stop is seen
    // within a tenth of a second also while a hung capture sends nothing and
    // ignores the request to end.
    std::size_t got = 0;
    while (got < size && !stop_flag) {
      if (!process_.wait_stdout(0.1)) continue;
      const long n = process_.read_stdout(buffer.data() + got, size - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (stop_flag) break;
    if (got == 0) {  // the stream has ended
      ended = true;
      break;
    }
    if (got < size) continue;  // a partial frame is dropped
    had_frames = true;
    // A picture of its own for the recording, which never changes once there.
    if (pictures) {
      cv::Mat picture(frame_height, frame_width, CV_8UC3);
      std::memcpy(picture.data, buffer.data(), size);
      pictures->publish(capture, picture, platform::monotonic_seconds());
    }
    {
      std::lock_guard lock(pending_mutex_);
      if (frame_pending_) continue;
      frame_pending_ = true;
    }
    cv::Mat frame(frame_height, frame_width, CV_8UC3);
    std::memcpy(frame.data, buffer.data(), size);
    emit frame_ready(frame);
  }

  // The child goes with the thread, whatever ended the loop.
  {
    std::lock_guard lock(process_mutex_);
    process_.terminate_and_reap(2.0);
    child_pid_ = -1;
  }
  if (ended && !stop_flag)
    failed(had_frames ? QStringLiteral("the camera stopped delivering pictures")
                      : QStringLiteral("the camera could not be opened"),
           had_frames);
}
