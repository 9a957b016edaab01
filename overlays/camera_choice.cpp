#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>

#include "app/main_window.h"
#include "app/owned_window.h"
#include "recording/camera_capture.h"

// The camera choice of the recording page and the camera in the recording.
//
// A camera can be streamed by one process at a time, so the preview window's
// capture is the only one: its pictures go to `camera_pictures` too, where a
// video recording takes the newest for every frame and composes it into the
// frame's corner. What the video shows of the camera therefore does not
// depend on where the preview lies; while a recording runs the preview keeps
// out of the capture area, so that it neither covers what is recorded nor
// shows the camera a second time. An area too small for the picture gets
// none in its frames: the preview then stays where the user has it, and is
// recorded where it lies inside the area like any other window.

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

QRect primary_screen_rect() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect();
}

// For the length of a recording of `area`: out of the area when the frames
// show the camera themselves.
void keep_preview_out_of(CameraOverlay& preview, const CaptureRect& area, cv::Size picture) {
  if (!camera_fits_area(area, picture)) return;
  preview.keep_out_of(QRect(area.x, area.y, area.w, area.h), primary_screen_rect());
}

}  // namespace

void ScreenRecorderApp::on_camera_changed(int index) {
  camera_enabled = index > 0;
  release_window(camera_overlay);  // stops its camera before a new one starts
  if (index > 0) {
    selected_camera_name = rec.cam_combo->currentText();
    _open_camera_preview();
    // Chosen during a video recording: out of the recorded area at once.
    if (is_recording && control.countdown_rect && qobject_cast<RecordingThread*>(recording_thread.get()))
      keep_preview_out_of(*camera_overlay, *control.countdown_rect, {cam_width, cam_height});
  } else {
    selected_camera_name.reset();
  }
}

void ScreenRecorderApp::_open_camera_preview() {
  const QRect screen = primary_screen_rect();
  camera_overlay = new CameraOverlay(screen.width() - cam_width - 20, screen.height() - cam_height - 20, cam_width,
                                     cam_height);
  camera_overlay->pictures = camera_pictures;
  camera_overlay->camera_input = input_of_entry(*rec.cam_combo, camera_input);
  camera_overlay->start_camera(*selected_camera_name);
  camera_overlay->show();
}

void ScreenRecorderApp::prepare_camera_preview(int x, int y, int w, int h) {
  if (!selected_camera_name) return;
  if (!camera_overlay) {
    _open_camera_preview();
  } else if (!camera_overlay->camera_running() || camera_overlay->camera_failed()) {
    // A preview whose window was closed, or whose camera failed, captures
    // again: the recording starts with the chosen camera.
    camera_overlay->camera_input = input_of_entry(*rec.cam_combo, camera_input);
    camera_overlay->start_camera(*selected_camera_name);
    camera_overlay->show();
  }
  keep_preview_out_of(*camera_overlay, CaptureRect{x, y, w, h}, {cam_width, cam_height});
}
