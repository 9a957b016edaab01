#pragma once

// Owners of the PulseAudio client objects used by the platform's sound
// backends: each frees its object the way the library wants, a connected
// context or stream disconnected first, a running operation cancelled.
// Private to the platform layer.

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

#include "platform/sound_error.h"

namespace platform::pulse_handles {

struct MainloopDeleter {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextDeleter {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct StreamDeleter {
  void operator()(pa_stream* s) const {
    if (pa_stream_get_state(s) != PA_STREAM_UNCONNECTED) pa_stream_disconnect(s);
    pa_stream_unref(s);
  }
};
struct OperationDeleter {
  void operator()(pa_operation* o) const {
    if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) pa_operation_cancel(o);
    pa_operation_unref(o);
  }
};

using Mainloop = std::unique_ptr<pa_mainloop, MainloopDeleter>;
using Context = std::unique_ptr<pa_context, ContextDeleter>;
using Stream = std::unique_ptr<pa_stream, StreamDeleter>;
using Operation = std::unique_ptr<pa_operation, OperationDeleter>;

// What a client library error code (pa_context_errno) tells the user: no
// server to talk to, no such device on it, or something else.
inline SoundErrorKind error_kind(int code) {
  switch (code) {
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_INVALIDSERVER:
      return SoundErrorKind::NoServer;
    case PA_ERR_NOENTITY:
      return SoundErrorKind::NoDevice;
    default:
      return SoundErrorKind::Other;
  }
}

// The failure of the step `step` on the context `context` (null: it could
// not be made), with the library's reason.
inline SoundError context_error(const std::string& step, pa_context* context) {
  if (!context) return SoundError(SoundErrorKind::Other, step + " failed: out of memory");
  const int code = pa_context_errno(context);
  return SoundError(error_kind(code), step + " failed: " + pa_strerror(code));
}

}  // namespace platform::pulse_handles
