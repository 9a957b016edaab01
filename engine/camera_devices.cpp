/*
 * Turns the platform's capture devices into the list of cameras to choose from. USB video devices
 * are kept only if their cleaned name looks like a camera's; the others follow them unfiltered,
 * with their names unchanged. Each group keeps the order of the given list.
 */
#include "engine/camera_devices.h"

namespace {

// Drivers sometimes prefix the name with a resource reference ending in ';'.
QString clean_name(const QString& name) {
  const qsizetype semicolon = name.lastIndexOf(';');
  return semicolon < 0 ? name : name.mid(semicolon + 1).trimmed();
}

bool named_like_a_camera(const QString& name) {
  const QString lower = name.toLower();
  // Tested first, so "Webcam Audio" is refused although it contains "webcam".
  if (lower.contains("audio")) return false;
  return lower.contains("camera") || lower.contains("webcam") || lower.contains("c920");
}

}  // namespace

std::vector<CameraDevice> camera_devices_from(const std::vector<platform::VideoDevice>& devices) {
  std::vector<CameraDevice> cameras, others;
  for (const auto& d : devices) {
    const QString node = QString::fromStdString(d.node);
    const QString name = QString::fromStdString(d.name);
    if (d.usb_video_class) {
      const QString clean = clean_name(name);
      if (!clean.isEmpty() && named_like_a_camera(clean)) cameras.push_back({clean, node});
    } else {
      others.push_back({name, node});
    }
  }
  cameras.insert(cameras.end(), others.begin(), others.end());
  return cameras;
}

std::vector<CameraDevice> get_camera_devices() {
  return camera_devices_from(platform::list_video_capture_devices());
}
