/*
 * Lists video capture devices by walking sysfs and asking about each /dev node.
 * list_video_capture_devices() reads names and drivers below sysfs_root, and uses
 * v4l2_can_capture() unless the caller passes a check of its own. Entries that fail a step are
 * left out, and a directory that can't be opened gives an empty list.
 */
#include "platform/video_devices.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace platform {
namespace fs = std::filesystem;

bool v4l2_can_capture(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_capability cap;
  std::memset(&cap, 0, sizeof cap);
  const bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
  ::close(fd);
  if (!ok) return false;
  // capabilities describes the whole physical device; device_caps, valid only with this flag,
  // describes the opened node, so a camera's metadata node is turned down.
  const __u32 caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  return (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

std::vector<VideoDevice> list_video_capture_devices(const std::string& sysfs_root,
                                                    const std::function<bool(const std::string&)>& can_capture) {
  struct Numbered {
    long number;
    VideoDevice device;
  };
  std::vector<Numbered> found;
  std::error_code ec;
  const fs::path base = fs::path(sysfs_root) / "class" / "video4linux";
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.rfind("video", 0) != 0) continue;
    const std::string digits = entry.substr(5);
    // Keeps std::stol() below to plain digits: "video10" gives 10, "video" is skipped.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;

    std::ifstream name_file(it->path() / "name");
    std::string name;
    std::getline(name_file, name);
    if (name.empty()) continue;

    const std::string node = "/dev/" + entry;
    if (!(can_capture ? can_capture(node) : v4l2_can_capture(node))) continue;

    std::error_code driver_ec;
    const fs::path driver = fs::read_symlink(it->path() / "device" / "driver", driver_ec);
    // An unreadable driver link leaves the device listed, with uvc false.
    const bool uvc = !driver_ec && driver.filename() == "uvcvideo";
    found.push_back({std::stol(digits), {name, node, uvc}});
  }
  // By number, since as text video10 would come before video2.
  std::sort(found.begin(), found.end(), [](const Numbered& a, const Numbered& b) { return a.number < b.number; });
  std::vector<VideoDevice> result;
  for (auto& f : found) result.push_back(std::move(f.device));
  return result;
}

}  // namespace platform
