#include <QComboBox>

#include "app/main_window.h"

// The camera choice of the recording page. The floating preview window
// arrives with the camera overlay; until then choosing a camera only records
// the choice, which the next recording composes into its frames.

void ScreenRecorderApp::on_camera_changed(int index) {
  camera_enabled = index > 0;
  if (index > 0)
    selected_camera_name = rec.cam_combo->currentText();
  else
    selected_camera_name.reset();
}

void ScreenRecorderApp::prepare_camera_preview(int /*x*/, int /*y*/, int /*w*/, int /*h*/) {
  if (camera_overlay) camera_overlay->show();
}
