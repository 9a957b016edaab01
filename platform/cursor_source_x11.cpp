#include "platform/cursor_source.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <utility>

#include "platform/x11_errors.h"

namespace platform {
namespace {

using namespace x11;

void set_error(std::string* error, std::string msg) {
  if (error) *error = std::move(msg);
}

struct XFreeDeleter {
  void operator()(XFixesCursorImage* image) const { XFree(image); }
};
using CursorImagePtr = std::unique_ptr<XFixesCursorImage, XFreeDeleter>;

// The X Fixes extension hands out the cursor's position, serial and picture
// in one reply. X has no "hidden" state that a client could read: a program
// hides the pointer by giving it an empty picture, which draws nothing.
class XFixesCursorSource final : public CursorSource {
 public:
  explicit XFixesCursorSource(Display* dpy) : dpy_(dpy) { watch_display(dpy_); }
  ~XFixesCursorSource() override {
    last_.reset();
    XCloseDisplay(dpy_);
    unwatch_display(dpy_);
  }
  XFixesCursorSource(const XFixesCursorSource&) = delete;
  XFixesCursorSource& operator=(const XFixesCursorSource&) = delete;

  bool query(CursorState* state, std::string* error) override {
    take_error(dpy_);
    CursorImagePtr image(XFixesGetCursorImage(dpy_));
    if (!image) {
      set_error(error, describe(dpy_, "XFixesGetCursorImage", take_error(dpy_)));
      return false;
    }
    state->showing = true;
    state->serial = image->cursor_serial;
    state->x = image->x;
    state->y = image->y;
    last_ = std::move(image);
    return true;
  }

  bool picture(CursorPicture* out, std::string* error) override {
    if (!last_) {
      set_error(error, "no cursor has been read yet");
      return false;
    }
    const XFixesCursorImage& img = *last_;
    out->serial = img.cursor_serial;
    out->width = img.width;
    out->height = img.height;
    out->hotspot_x = img.xhot;
    out->hotspot_y = img.yhot;
    // Each pixel arrives in an unsigned long (64 bits here) holding 32 bits.
    const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
    out->argb.resize(n);
    for (std::size_t i = 0; i < n; ++i) out->argb[i] = static_cast<std::uint32_t>(img.pixels[i] & 0xffffffffUL);
    return true;
  }

 private:
  Display* dpy_;
  CursorImagePtr last_;
};

}  // namespace

std::unique_ptr<CursorSource> open_cursor_source(std::string* error) {
  install_error_handler();
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    set_error(error, std::string("cannot open the X display \"") + XDisplayName(nullptr) + "\"");
    return nullptr;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XFixesQueryExtension(dpy, &event_base, &error_base) || !XFixesQueryVersion(dpy, &major, &minor) ||
      major < 1) {
    XCloseDisplay(dpy);
    set_error(error, "the X display has no X Fixes extension, which gives the cursor picture");
    return nullptr;
  }
  return std::make_unique<XFixesCursorSource>(dpy);
}

}  // namespace platform
