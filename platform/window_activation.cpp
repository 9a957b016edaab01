/*
 * Each function opens its own display connection, makes one request about a window and closes the
 * connection before returning. Activation is a client message to the root window, so true means it
 * was sent, not that the window came forward. The hint change reports whether the server raised an
 * error.
 */
#include "platform/window_activation.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <memory>

#include "platform/x11_errors.h"

namespace platform {

bool request_window_activation(std::uintptr_t native_window) {
  if (native_window == 0) return false;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  const Window root = DefaultRootWindow(dpy);
  const Window win = static_cast<Window>(native_window);

  XEvent ev;
  std::memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win;
  ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // source: a pager, which window managers obey
  ev.xclient.data.l[1] = CurrentTime;
  ev.xclient.data.l[2] = 0;
  XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(dpy);
  XCloseDisplay(dpy);
  return true;
}

bool set_window_starts_normal(std::uintptr_t native_window) {
  if (native_window == 0) return false;
  x11::install_error_handler();
  const std::unique_ptr<Display, int (*)(Display*)> dpy(XOpenDisplay(nullptr), XCloseDisplay);
  if (!dpy) return false;
  x11::watch_display(dpy.get());
  const Window win = static_cast<Window>(native_window);
  const std::unique_ptr<XWMHints, int (*)(void*)> had(XGetWMHints(dpy.get(), win), XFree);
  XWMHints hints{};
  // XSetWMHints replaces the whole property, so the window's other hints are carried over; without
  // any, the change starts from zeros.
  if (had) hints = *had;
  hints.flags |= StateHint;
  hints.initial_state = NormalState;
  XSetWMHints(dpy.get(), win, &hints);
  // Waits until the server has handled the request, so that an error for a missing window is
  // recorded before take_error looks.
  XSync(dpy.get(), False);
  const bool ok = !x11::take_error(dpy.get());
  x11::unwatch_display(dpy.get());
  return ok;
}

}  // namespace platform
