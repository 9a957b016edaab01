#pragma once

// A test picture standing in for a camera: orange with a test pattern
// travelling across it, paced in real time like a camera's frames. Moving,
// and easy to tell from anything else on a screen.

#include <QString>

#include <cstdlib>

#include <optional>
#include <string>

#include "recording/camera_capture.h"

namespace testsupport {

inline std::optional<CameraInput> moving_test_camera(const QString&, std::string*) {
  return CameraInput{"lavfi",
                     "color=c=0xE04010:size=640x480:rate=15[bg];testsrc2=size=160x120:rate=15[fg];"
                     "[bg][fg]overlay=x='mod(t*160,480)':y=180,realtime,format=rgb24"};
}

// Whether the BGR or RGB colour is the test camera's orange.
inline bool is_test_camera_orange(int r, int g, int b) {
  return std::abs(r - 0xE0) < 30 && std::abs(g - 0x40) < 30 && std::abs(b - 0x10) < 30;
}

}  // namespace testsupport
