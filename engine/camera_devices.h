#pragma once

#include <QString>

#include <vector>

#include "platform/video_devices.h"

// A camera the user can choose: the name shown in the camera list and the
// device node it is captured from (two identical cameras share a name).
struct CameraDevice {
  QString name;
  QString node;
  friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};

// The cameras of the machine: USB cameras whose names say they are cameras
// first, then every other capture device (virtual cameras and the like).
std::vector<CameraDevice> get_camera_devices();

// The same, from a given list of capture devices.
std::vector<CameraDevice> camera_devices_from(const std::vector<platform::VideoDevice>& devices);
