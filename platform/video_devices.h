#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

// A video device node as the kernel lists it.
struct VideoDevice {
  std::string name;       // the driver's name for it
  std::string node;       // "/dev/videoN"
  bool usb_video_class;   // a USB camera (the uvcvideo driver)
};

// The V4L2 devices under `sysfs_root` + "/class/video4linux" that can capture
// video, in the order of their numbers. `can_capture` decides for a device
// node; by default it asks the device itself.
std::vector<VideoDevice> list_video_capture_devices(
    const std::string& sysfs_root = "/sys",
    const std::function<bool(const std::string& node)>& can_capture = {});

// True when `node` is a V4L2 device that captures video.
bool v4l2_can_capture(const std::string& node);

}  // namespace platform
