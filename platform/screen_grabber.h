#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

struct PixelRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

// Grabs rectangles of the screen (the X root window), in screen pixels.
// One grabber holds one display connection and must stay on the thread that
// uses it; open one per grabbing thread.
class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;

  // Copies `rect` of the screen into `dst` as 4 bytes a pixel in the order
  // B, G, R, X (the fourth byte is undefined), rows top to bottom, `stride`
  // bytes apart. Parts of `rect` outside the screen come out black. Returns
  // false with a reason in `error` when the display cannot be read.
  virtual bool grab(const PixelRect& rect, std::uint8_t* dst, std::size_t stride, std::string* error) = 0;

  // The size of the screen (root window) now.
  virtual PixelRect screen_rect() = 0;

  // True when frames come through memory shared with the display server
  // (the fast way); false when every frame is sent over the connection.
  virtual bool uses_shared_memory() const { return false; }
};

// Opens a grabber on the default display ($DISPLAY). Returns null with a
// reason in `error` when there is no display to open.
std::unique_ptr<ScreenGrabber> open_screen_grabber(std::string* error);

}  // namespace platform
