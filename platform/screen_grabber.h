#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct PixelRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

// A grab's pixels in memory its grabber owns.
struct GrabbedPixels {
  std::uint8_t* data = nullptr;
  std::size_t stride = 0;  // bytes from one row to the next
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

  // Like grab(), but the pixels stay in the grabber's own memory: where the
  // display server put them when it can, saving a copy of every frame. They
  // are valid, and may be drawn on, until the next call on this grabber.
  virtual bool grab_in_place(const PixelRect& rect, GrabbedPixels* out, std::string* error) {
    const std::size_t stride = rect.w > 0 ? static_cast<std::size_t>(rect.w) * 4 : 0;
    own_pixels_.resize(stride * static_cast<std::size_t>(rect.h > 0 ? rect.h : 0));
    if (!grab(rect, own_pixels_.data(), stride, error)) return false;
    *out = {own_pixels_.data(), stride};
    return true;
  }

  // The size of the screen (root window) now.
  virtual PixelRect screen_rect() = 0;

  // True when frames come through memory shared with the display server
  // (the fast way); false when every frame is sent over the connection.
  virtual bool uses_shared_memory() const { return false; }

 private:
  std::vector<std::uint8_t> own_pixels_;
};

// Opens a grabber on the default display ($DISPLAY). Returns null with a
// reason in `error` when there is no display to open.
std::unique_ptr<ScreenGrabber> open_screen_grabber(std::string* error);

}  // namespace platform
