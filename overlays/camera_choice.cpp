#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "app/main_window.h"
#include "app/owned_window.h"
#include "recording/camera_capture.h"

// The camera choice of the recording page and the camera in the recording.
//
// A camera can be streamed by one process at a time, so during a video
// recording the preview window alone holds it: the window is recorded with
// the screen like any other window, and the recording worker composes no
// second camera picture of its own. When a recording starts, the preview is
// therefore made to show the camera inside the capture area.

namespace {

// Where the preview reads the chosen list entry from: the device node the
// entry keeps (two identical cameras share a name), else the camera of that
// name.
std::function<std::optional<CameraInput>(const QString&, std::string*)> input_of_entry(
    const QComboBox& list, const std::function<std::optional<CameraInput>(const QString&, std::string*)>& by_name) {
  const QString node = list.currentData().toString();
  if (!is_video_device_node(node.toStdString())) return by_name;
  return [node](const QString&, std::string*) { return std::optional<CameraInput>(CameraInput{"v4l2", node.toStdString()}); };
}

}  // namespace

void ScreenRecorderApp::on_camera_changed(int index) {
  camera_enabled = index > 0;
  release_window(camera_overlay);  // stops its camera before a new one starts
  if (index > 0) {
    selected_camera_name = rec.cam_combo->currentText();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    camera_overlay = new CameraOverlay(screen.width() - cam_width - 20, screen.height() - cam_height - 20, cam_width,
                                       cam_height);
    camera_overlay->camera_input = input_of_entry(*rec.cam_combo, camera_input);
    camera_overlay->start_camera(*selected_camera_name);
    camera_overlay->show();
  } else {
    selected_camera_name.reset();
  }
}

void ScreenRecorderApp::prepare_camera_preview(int x, int y, int w, int h) {
  const QRect area(x, y, w, h);
  const int width = std::min(240, w / 3);
  const int height = std::min(180, h / 3);
  if (!camera_overlay) {
    camera_overlay = new CameraOverlay(x + 20, y + 20, width, height);
  } else if (!area.contains(camera_overlay->frameGeometry())) {
    // A preview outside the capture area would leave the camera out of the
    // recording: it comes inside, where a new one would be.
    if (camera_overlay->width() > w - 40 || camera_overlay->height() > h - 40)
      camera_overlay->update_size(width, height);
    camera_overlay->move(x + 20, y + 20);
  }
  // A preview that a stop closed, or whose camera failed, captures again: the
  // recording never shows a dead placeholder while a camera is chosen.
  if (selected_camera_name && (!camera_overlay->camera_running() || camera_overlay->camera_failed())) {
    camera_overlay->camera_input = input_of_entry(*rec.cam_combo, camera_input);
    camera_overlay->start_camera(*selected_camera_name);
  }
  camera_overlay->show();
  camera_overlay->raise();
}
