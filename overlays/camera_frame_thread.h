#pragma once

#include <QMetaType>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "platform/process.h"
#include "recording/camera_capture.h"
#include "recording/camera_pictures.h"

// The live picture of one camera for the camera preview: an ffmpeg child
// captures the camera scaled to the frame size and writes raw RGB pictures to
// its standard output; this thread reads whole frames and hands each to the
// GUI thread through `frame_ready`, with at most one frame in flight (frames
// that come meanwhile are read and dropped, so the receiver always gets a
// fresh one).
//
// Every whole picture also goes, as it arrives, to `pictures` (when set), where
// a running recording takes the newest; no frame is dropped there.
//
// A capture that ends without `stop` (the camera is not listed, cannot be
// opened, or stops delivering, as when it is unplugged) emits
// `capture_failed` once, with the reason, as the thread ends, and says so to
// `pictures`.
//
// One object serves one capture. The child is always ended and reaped by the
// thread itself before `run` returns — also when `stop` came before the child
// was started — and an object is never destroyed while its thread runs.
class CameraFrameThread : public QThread {
  Q_OBJECT
 public:
  explicit CameraFrameThread(const QString& camera_name, int width = 320, int height = 240);
  // Stops the capture and waits for the thread.
  ~CameraFrameThread() override;

  // Called on the GUI thread for every frame received, before it is used.
  void on_frame_consumed();
  // Ends the capture: the child is asked to end, and the thread, which sees
  // the request within a tenth of a second, reaps it (at most 2 s, then
  // killed: a hung capture may ignore the request). Returns at once; wait()
  // for the thread.
  void stop();

  const QString camera_name;
  const int frame_width;
  const int frame_height;
  std::atomic<bool> stop_flag{false};

  // ---- Seams, set before start(): where ffmpeg reads the camera from, and
  // the program.
  std::function<std::optional<CameraInput>(const QString& camera_name, std::string* error)> camera_input =
      v4l2_camera_input;
  std::string ffmpeg_program = "ffmpeg";
  // Where the pictures go besides the preview, as capture number `capture`
  // (CameraPictures::begin_capture); none: the preview alone.
  std::shared_ptr<CameraPictures> pictures;
  std::uint64_t capture = 0;

  // The child's process id while it runs, else -1 (for tests).
  int child_pid() const { return child_pid_.load(); }

 signals:
  // One picture: frame_height × frame_width, 3 channels R, G, B; the
  // receiver owns it.
  void frame_ready(const cv::Mat& frame);
  // The capture ended by itself; `had_frames` says whether any picture came.
  void capture_failed(const QString& reason, bool had_frames);

 protected:
  void run() override;

 private:
  std::mutex process_mutex_;  // guards process_ between run and stop
  platform::ChildProcess process_;
  std::atomic<int> child_pid_{-1};
  std::mutex pending_mutex_;
  bool frame_pending_ = false;
};

Q_DECLARE_METATYPE(cv::Mat)
