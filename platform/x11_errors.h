#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>

// X protocol errors of the display connections that the platform layer opens.
// Xlib reports errors through one process-wide handler, and its default
// handler ends the process. Ours records the errors of the connections that
// are watched, for their owner to read after its request, and hands the
// errors of any other connection to the handler that was installed before it.
namespace platform::x11 {

struct XErrorRecord {
  int error_code = 0;
  int request_code = 0;
  int minor_code = 0;
};

// Installs the handler once per process; later calls do nothing.
void install_error_handler();

void watch_display(Display* dpy);
void unwatch_display(Display* dpy);

// Returns and clears the first error recorded for `dpy` since the last call.
std::optional<XErrorRecord> take_error(Display* dpy);

// "<what> failed", with the X error's text when there is one.
std::string describe(Display* dpy, const char* what, const std::optional<XErrorRecord>& err);

}  // namespace platform::x11
