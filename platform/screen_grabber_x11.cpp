#include "platform/screen_grabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/x11_errors.h"

namespace platform {
namespace {

// X errors are recorded per connection by the platform layer's one handler.
using namespace x11;

void set_error(std::string* error, std::string msg) {
  if (error) *error = std::move(msg);
}

// ---- pixel formats -----------------------------------------------------------

// One colour channel of a TrueColor pixel, scaled to 8 bits.
class Channel {
 public:
  explicit Channel(unsigned long mask)
      : mask_(mask), shift_(mask ? std::countr_zero(mask) : 0), bits_(std::popcount(mask)) {
    if (bits_ > 0 && bits_ < 8) {
      const unsigned max = (1u << bits_) - 1;
      for (unsigned v = 0; v <= max; ++v) widen_[v] = static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
  }
  bool valid() const { return bits_ > 0; }
  std::uint8_t operator()(unsigned long pixel) const {
    const unsigned long v = (pixel & mask_) >> shift_;
    if (bits_ >= 8) return static_cast<std::uint8_t>(v >> (bits_ - 8));
    return widen_[v];
  }

 private:
  unsigned long mask_;
  int shift_;
  int bits_;
  std::array<std::uint8_t, 128> widen_{};
};

struct PixelFormat {
  Channel red, green, blue;
  // 32 bits a pixel, little-endian, 0xRRGGBB: already B, G, R, X in memory.
  bool is_bgrx(const XImage* img) const {
    return img->bits_per_pixel == 32 && img->byte_order == LSBFirst && bgrx_masks;
  }
  bool bgrx_masks = false;
};

void copy_bgrx_rows(const XImage* img, int w, int h, std::uint8_t* dst, std::size_t stride) {
  const auto row_bytes = static_cast<std::size_t>(w) * 4;
  for (int y = 0; y < h; ++y) {
    std::memcpy(dst + static_cast<std::size_t>(y) * stride,
                img->data + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line, row_bytes);
  }
}

// Any other TrueColor layout: read each pixel in the image's byte order and
// scale its channels through the visual's masks.
void convert_rows(XImage* img, const PixelFormat& fmt, int w, int h, std::uint8_t* dst, std::size_t stride) {
  const int bpp = img->bits_per_pixel;
  const bool whole_bytes = bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
  const int bytes = bpp / 8;
  const bool msb_first = img->byte_order == MSBFirst;
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(img->data) +
                      static_cast<std::ptrdiff_t>(y) * img->bytes_per_line;
    std::uint8_t* out = dst + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < w; ++x, out += 4) {
      unsigned long pixel = 0;
      if (whole_bytes) {
        const std::uint8_t* p = src + x * bytes;
        for (int i = 0; i < bytes; ++i) pixel = (pixel << 8) | p[msb_first ? i : bytes - 1 - i];
      } else {
        pixel = XGetPixel(img, x, y);
      }
      out[0] = fmt.blue(pixel);
      out[1] = fmt.green(pixel);
      out[2] = fmt.red(pixel);
      out[3] = 0;
    }
  }
}

// ---- the grabber -------------------------------------------------------------

class X11ScreenGrabber final : public ScreenGrabber {
 public:
  X11ScreenGrabber(Display* dpy, Visual* visual, unsigned depth)
      : dpy_(dpy),
        root_(DefaultRootWindow(dpy)),
        visual_(visual),
        depth_(depth),
        format_{Channel(visual->red_mask), Channel(visual->green_mask), Channel(visual->blue_mask),
                visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff} {
    watch_display(dpy_);
  }

  ~X11ScreenGrabber() override {
    drop_shm_image();
    XCloseDisplay(dpy_);
    unwatch_display(dpy_);
  }

  X11ScreenGrabber(const X11ScreenGrabber&) = delete;
  X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

  bool format_supported() const {
    return format_.red.valid() && format_.green.valid() && format_.blue.valid();
  }

  // Turns shared memory on when the server offers it and a first read
  // through it works; otherwise frames come by XGetImage.
  void try_shared_memory() {
    if (!XShmQueryExtension(dpy_)) return;
    int w = 0, h = 0;
    if (!root_size(&w, &h, nullptr)) return;
    w = std::min(w, 64);
    h = std::min(h, 64);
    if (!ensure_shm_image(w, h)) return;
    take_error(dpy_);
    if (!XShmGetImage(dpy_, root_, shm_image_, 0, 0, AllPlanes)) {
      take_error(dpy_);
      drop_shm_image();
      return;
    }
    use_shm_ = true;
  }

  bool grab(const PixelRect& rect, std::uint8_t* dst, std::size_t stride, std::string* error) override {
    if (rect.w <= 0 || rect.h <= 0) {
      set_error(error, "cannot grab an empty rectangle (" + std::to_string(rect.w) + "x" +
                           std::to_string(rect.h) + ")");
      return false;
    }
    const auto row_bytes = static_cast<std::size_t>(rect.w) * 4;
    if (!dst || stride < row_bytes) {
      set_error(error, "the destination buffer is missing or its rows are too short");
      return false;
    }
    int sw = 0, sh = 0;
    if (!root_size(&sw, &sh, error)) return false;

    // The part of `rect` on the screen, in 64 bits so no rectangle overflows.
    const long long x0 = std::max<long long>(rect.x, 0);
    const long long y0 = std::max<long long>(rect.y, 0);
    const long long x1 = std::min<long long>(static_cast<long long>(rect.x) + rect.w, sw);
    const long long y1 = std::min<long long>(static_cast<long long>(rect.y) + rect.h, sh);
    const bool empty = x1 <= x0 || y1 <= y0;
    const int ix = empty ? 0 : static_cast<int>(x0);
    const int iy = empty ? 0 : static_cast<int>(y0);
    const int iw = empty ? 0 : static_cast<int>(x1 - x0);
    const int ih = empty ? 0 : static_cast<int>(y1 - y0);
    const auto left = empty ? std::size_t{0} : static_cast<std::size_t>(x0 - rect.x);
    const auto top = empty ? std::size_t{0} : static_cast<std::size_t>(y0 - rect.y);

    // Black around the part on the screen.
    for (std::size_t y = 0; y < static_cast<std::size_t>(rect.h); ++y) {
      std::uint8_t* row = dst + y * stride;
      if (empty || y < top || y >= top + static_cast<std::size_t>(ih)) {
        std::memset(row, 0, row_bytes);
      } else {
        std::memset(row, 0, left * 4);
        const std::size_t right = (left + static_cast<std::size_t>(iw)) * 4;
        std::memset(row + right, 0, row_bytes - right);
      }
    }
    if (empty) return true;

    std::uint8_t* out = dst + top * stride + left * 4;
    if (use_shm_ && !ensure_shm_image(iw, ih)) {
      use_shm_ = false;  // e.g. out of shared memory: carry on over the connection
    }
    if (use_shm_) {
      take_error(dpy_);
      if (!XShmGetImage(dpy_, root_, shm_image_, ix, iy, AllPlanes)) {
        set_error(error, describe(dpy_, "XShmGetImage", take_error(dpy_)));
        return false;
      }
      copy_image(shm_image_, iw, ih, out, stride);
      return true;
    }
    take_error(dpy_);
    XImage* img = XGetImage(dpy_, root_, ix, iy, static_cast<unsigned>(iw), static_cast<unsigned>(ih),
                            AllPlanes, ZPixmap);
    if (!img) {
      set_error(error, describe(dpy_, "XGetImage", take_error(dpy_)));
      return false;
    }
    copy_image(img, iw, ih, out, stride);
    XDestroyImage(img);
    return true;
  }

  bool grab_in_place(const PixelRect& rect, GrabbedPixels* out, std::string* error) override {
    // The shared image is handed out as it is when it holds exactly `rect`
    // in B, G, R, X; anything else (a rectangle reaching off the screen,
    // another pixel layout, no shared memory) is copied as grab() does.
    if (!use_shm_ || rect.w <= 0 || rect.h <= 0) return ScreenGrabber::grab_in_place(rect, out, error);
    // With the screen's size as last seen, the screen is read by the first
    // request: a busy machine may run this thread again only tens of
    // milliseconds after an answer, so a picture read after a round trip
    // for the size would be newer than the time it was asked for. A
    // screen that has shrunk since makes the read fail; the size is then
    // looked up again.
    if (known_w_ > 0 && fits_on_screen(rect, known_w_, known_h_) && read_shared(rect, out, nullptr) == Read::Done)
      return true;
    if (!root_size(&known_w_, &known_h_, error)) return false;
    if (fits_on_screen(rect, known_w_, known_h_)) {
      const Read read = read_shared(rect, out, error);
      if (read != Read::Unsuitable) return read == Read::Done;
    }
    return ScreenGrabber::grab_in_place(rect, out, error);
  }

  PixelRect screen_rect() override {
    int w = 0, h = 0;
    if (!root_size(&w, &h, nullptr)) return {};
    return {0, 0, w, h};
  }

  bool uses_shared_memory() const override { return use_shm_; }

 private:
  // The root window's size now: the screen may have been resized since the
  // last frame.
  bool root_size(int* w, int* h, std::string* error) {
    Window root_return = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    take_error(dpy_);
    if (!XGetGeometry(dpy_, root_, &root_return, &x, &y, &width, &height, &border, &depth)) {
      set_error(error, describe(dpy_, "XGetGeometry", take_error(dpy_)));
      return false;
    }
    *w = static_cast<int>(width);
    *h = static_cast<int>(height);
    return true;
  }

  void copy_image(XImage* img, int w, int h, std::uint8_t* dst, std::size_t stride) const {
    if (format_.is_bgrx(img)) {
      copy_bgrx_rows(img, w, h, dst, stride);
    } else {
      convert_rows(img, format_, w, h, dst, stride);
    }
  }

  // A shared image of exactly w x h, made anew only when the size changes.
  // The image keeps a pointer to shm_info_, which therefore lives as long
  // as the image.
  bool ensure_shm_image(int w, int h) {
    if (shm_image_ && shm_image_->width == w && shm_image_->height == h) return true;
    drop_shm_image();
    XImage* img = XShmCreateImage(dpy_, visual_, depth_, ZPixmap, nullptr, &shm_info_,
                                  static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (!img) return false;
    const std::size_t size = static_cast<std::size_t>(img->bytes_per_line) * static_cast<std::size_t>(h);
    shm_info_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shm_info_.shmid < 0) {
      XDestroyImage(img);
      shm_info_ = XShmSegmentInfo{};
      return false;
    }
    void* addr = shmat(shm_info_.shmid, nullptr, 0);
    // Marked removed at once, the segment goes when its last user detaches,
    // so even a crash leaves none behind. Linux still lets the server attach
    // a removed segment by its id.
    shmctl(shm_info_.shmid, IPC_RMID, nullptr);
    if (addr == reinterpret_cast<void*>(-1)) {
      XDestroyImage(img);
      shm_info_ = XShmSegmentInfo{};
      return false;
    }
    shm_info_.shmaddr = img->data = static_cast<char*>(addr);
    shm_info_.readOnly = False;
    take_error(dpy_);
    const bool attached = XShmAttach(dpy_, &shm_info_);
    XSync(dpy_, False);
    const bool failed = take_error(dpy_).has_value();
    if (!attached || failed) {
      shmdt(addr);
      img->data = nullptr;
      XDestroyImage(img);
      shm_info_ = XShmSegmentInfo{};
      return false;
    }
    shm_image_ = img;
    return true;
  }

  static bool fits_on_screen(const PixelRect& rect, int sw, int sh) {
    return rect.x >= 0 && rect.y >= 0 && rect.x <= sw - rect.w && rect.y <= sh - rect.h;
  }

  enum class Read { Done, Unsuitable, Refused };

  // Reads `rect` (on the screen) into the shared image and hands it out.
  // Unsuitable: the shared image cannot hold it as B, G, R, X. Refused: the
  // server did not read it (why, in `error` when given).
  Read read_shared(const PixelRect& rect, GrabbedPixels* out, std::string* error) {
    if (!ensure_shm_image(rect.w, rect.h) || !format_.is_bgrx(shm_image_)) return Read::Unsuitable;
    take_error(dpy_);
    if (!XShmGetImage(dpy_, root_, shm_image_, rect.x, rect.y, AllPlanes)) {
      const std::optional<XErrorRecord> why = take_error(dpy_);
      if (error) set_error(error, describe(dpy_, "XShmGetImage", why));
      return Read::Refused;
    }
    *out = {reinterpret_cast<std::uint8_t*>(shm_image_->data), static_cast<std::size_t>(shm_image_->bytes_per_line)};
    return Read::Done;
  }

  void drop_shm_image() {
    if (!shm_image_) return;
    XShmDetach(dpy_, &shm_info_);
    shm_image_->data = nullptr;  // not Xlib's to free
    XDestroyImage(shm_image_);
    shmdt(shm_info_.shmaddr);
    shm_image_ = nullptr;
    shm_info_ = XShmSegmentInfo{};
  }

  Display* dpy_;
  Window root_;
  Visual* visual_;
  unsigned depth_;
  PixelFormat format_;
  bool use_shm_ = false;
  // The root window's size when it was last looked up (0: not yet).
  int known_w_ = 0;
  int known_h_ = 0;
  XImage* shm_image_ = nullptr;
  XShmSegmentInfo shm_info_{};
};

}  // namespace

std::unique_ptr<ScreenGrabber> open_screen_grabber(std::string* error) {
  install_error_handler();
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    set_error(error, std::string("cannot open the X display \"") + XDisplayName(nullptr) + "\"");
    return nullptr;
  }
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &attrs) || !attrs.visual) {
    XCloseDisplay(dpy);
    set_error(error, "cannot read the root window of the X display");
    return nullptr;
  }
  auto grabber = std::make_unique<X11ScreenGrabber>(dpy, attrs.visual, static_cast<unsigned>(attrs.depth));
  if (!grabber->format_supported()) {
    set_error(error, "the screen has no true-colour visual (depth " + std::to_string(attrs.depth) +
                         "); only true-colour screens can be recorded");
    return nullptr;
  }
  grabber->try_shared_memory();
  return grabber;
}

}  // namespace platform
