#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "platform/window_list.h"
#include "platform/x11_errors.h"

namespace platform {
namespace {

using namespace x11;

// One window property as the server returned it; freed with the object.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;

  Property() = default;
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  ~Property() {
    if (data) XFree(data);
  }
  // Format-32 items come as longs on the client side, whatever their size on the wire.
  const unsigned long* longs() const { return reinterpret_cast<const unsigned long*>(data); }
};

std::string latin1_to_utf8(const unsigned char* text, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n && text[i]; ++i) {
    const unsigned char c = text[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// EWMH first: the window manager's stacking list of application windows, each
// with its frame extents. Without a window manager there are no frames, and
// the application windows are the root's mapped children (or, under a window
// manager that does not speak EWMH, the descendants that carry WM_STATE).
class X11WindowList final : public WindowList {
 public:
  explicit X11WindowList(Display* dpy) : dpy_(dpy), root_(DefaultRootWindow(dpy)) {
    watch_display(dpy_);
    supporting_wm_check_ = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
    client_list_stacking_ = XInternAtom(dpy_, "_NET_CLIENT_LIST_STACKING", False);
    wm_state_ = XInternAtom(dpy_, "WM_STATE", False);
    net_wm_state_ = XInternAtom(dpy_, "_NET_WM_STATE", False);
    net_wm_state_hidden_ = XInternAtom(dpy_, "_NET_WM_STATE_HIDDEN", False);
    net_wm_name_ = XInternAtom(dpy_, "_NET_WM_NAME", False);
    utf8_string_ = XInternAtom(dpy_, "UTF8_STRING", False);
    frame_extents_ = XInternAtom(dpy_, "_NET_FRAME_EXTENTS", False);
  }
  ~X11WindowList() override {
    XCloseDisplay(dpy_);
    unwatch_display(dpy_);
  }
  X11WindowList(const X11WindowList&) = delete;
  X11WindowList& operator=(const X11WindowList&) = delete;

  std::vector<WindowId> windows() override {
    std::vector<WindowId> out;
    Property stacking;
    if (window_manager_answers() && read(root_, client_list_stacking_, XA_WINDOW, &stacking) &&
        stacking.format == 32) {
      // The list runs bottom to top.
      for (unsigned long i = stacking.count; i-- > 0;) out.push_back(stacking.longs()[i]);
      return out;
    }
    Window root_ret = None, parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    take_error(dpy_);
    if (!XQueryTree(dpy_, root_, &root_ret, &parent, &children, &n) || take_error(dpy_)) return out;
    for (unsigned int i = n; i-- > 0;) {  // the tree's children run bottom to top too
      XWindowAttributes a;
      if (!attributes(children[i], &a) || a.override_redirect || a.c_class != InputOutput) continue;
      const Window client = find_client(children[i], 3);
      out.push_back(client != None ? client : children[i]);
    }
    if (children) XFree(children);
    return out;
  }

  bool is_visible(WindowId window) override {
    const auto w = static_cast<Window>(window);
    XWindowAttributes a;
    if (!attributes(w, &a) || a.map_state != IsViewable) return false;
    Property state;
    if (read(w, net_wm_state_, XA_ATOM, &state) && state.format == 32) {
      for (unsigned long i = 0; i < state.count; ++i)
        if (state.longs()[i] == net_wm_state_hidden_) return false;
    }
    Property icccm;
    if (read(w, wm_state_, wm_state_, &icccm) && icccm.format == 32 && icccm.count >= 1 &&
        icccm.longs()[0] == IconicState)
      return false;
    return true;
  }

  bool is_viewable(WindowId window) override {
    // The window, then each window around it up to the frame the window
    // manager put it in: a frame may stay on the screen after its client
    // went (shrinking into the task bar, say).
    for (Window w = static_cast<Window>(window); w != None && w != root_;) {
      XWindowAttributes a;
      if (attributes(w, &a) && a.map_state == IsViewable) return true;
      Window root_ret = None, parent = None;
      Window* children = nullptr;
      unsigned int n = 0;
      take_error(dpy_);
      const bool ok = XQueryTree(dpy_, w, &root_ret, &parent, &children, &n) && !take_error(dpy_);
      if (children) XFree(children);
      if (!ok) return false;
      w = parent;
    }
    return false;
  }

  std::string title(WindowId window) override {
    const auto w = static_cast<Window>(window);
    Property net_name;
    if (read(w, net_wm_name_, utf8_string_, &net_name) && net_name.format == 8 && net_name.count > 0)
      return std::string(reinterpret_cast<const char*>(net_name.data), net_name.count);

    XTextProperty tp{};
    take_error(dpy_);
    if (!XGetWMName(dpy_, w, &tp) || take_error(dpy_) || !tp.value) {
      if (tp.value) XFree(tp.value);
      return {};
    }
    std::string out;
    if (tp.encoding == XA_STRING) {
      out = latin1_to_utf8(tp.value, tp.nitems);
    } else if (tp.encoding == utf8_string_) {
      out.assign(reinterpret_cast<const char*>(tp.value), tp.nitems);
    } else {
      char** list = nullptr;
      int count = 0;
      if (Xutf8TextPropertyToTextList(dpy_, &tp, &list, &count) >= Success && list) {
        if (count > 0 && list[0]) out = list[0];
        XFreeStringList(list);
      }
    }
    XFree(tp.value);
    return out;
  }

  std::optional<WindowRect> rect(WindowId window) override {
    const auto w = static_cast<Window>(window);
    XWindowAttributes a;
    if (!attributes(w, &a)) return std::nullopt;
    int x = 0, y = 0;
    Window child = None;
    take_error(dpy_);
    if (!XTranslateCoordinates(dpy_, w, root_, 0, 0, &x, &y, &child) || take_error(dpy_)) return std::nullopt;
    unsigned long left = 0, right = 0, top = 0, bottom = 0;
    Property extents;
    if (read(w, frame_extents_, XA_CARDINAL, &extents) && extents.format == 32 && extents.count >= 4) {
      left = extents.longs()[0];
      right = extents.longs()[1];
      top = extents.longs()[2];
      bottom = extents.longs()[3];
    }
    // The window's own X border (a window manager's frame usually replaces
    // it) lies outside its origin too.
    const int bw = a.border_width;
    return WindowRect{x - bw - static_cast<int>(left), y - bw - static_cast<int>(top),
                      x + a.width + bw + static_cast<int>(right), y + a.height + bw + static_cast<int>(bottom)};
  }

 private:
  bool attributes(Window w, XWindowAttributes* a) {
    take_error(dpy_);
    return XGetWindowAttributes(dpy_, w, a) && !take_error(dpy_);
  }

  bool read(Window w, Atom property, Atom type, Property* out) {
    take_error(dpy_);
    unsigned long after = 0;
    const int rc = XGetWindowProperty(dpy_, w, property, 0, 1 << 16, False, type, &out->type, &out->format,
                                      &out->count, &after, &out->data);
    return rc == Success && !take_error(dpy_) && out->type != None && out->data;
  }

  // A window manager answers when the window named on the root as its check
  // window names itself too (a stale name left by a manager that died does not).
  bool window_manager_answers() {
    Property on_root;
    if (!read(root_, supporting_wm_check_, XA_WINDOW, &on_root) || on_root.format != 32 || on_root.count < 1)
      return false;
    const Window check = on_root.longs()[0];
    Property on_check;
    return read(check, supporting_wm_check_, XA_WINDOW, &on_check) && on_check.format == 32 &&
           on_check.count >= 1 && on_check.longs()[0] == check;
  }

  // The application window inside a top-level: the one carrying WM_STATE.
  Window find_client(Window w, int depth) {
    Property state;
    if (read(w, wm_state_, wm_state_, &state)) return w;
    if (depth == 0) return None;
    Window root_ret = None, parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    take_error(dpy_);
    if (!XQueryTree(dpy_, w, &root_ret, &parent, &children, &n) || take_error(dpy_)) return None;
    Window found = None;
    for (unsigned int i = n; i-- > 0 && found == None;) found = find_client(children[i], depth - 1);
    if (children) XFree(children);
    return found;
  }

  Display* dpy_;
  Window root_;
  Atom supporting_wm_check_, client_list_stacking_, wm_state_, net_wm_state_, net_wm_state_hidden_, net_wm_name_,
      utf8_string_, frame_extents_;
};

}  // namespace

std::unique_ptr<WindowList> open_window_list(const char* display_name) {
  install_error_handler();
  Display* dpy = XOpenDisplay(display_name);
  if (!dpy) return nullptr;
  return std::make_unique<X11WindowList>(dpy);
}

}  // namespace platform
