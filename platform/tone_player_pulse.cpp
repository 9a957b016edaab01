// The tone player on PulseAudio's own client library, with a threaded main
// loop: the library's thread calls our callbacks with the loop's lock held,
// and every public method takes that lock.
//
// Where a sample is played: a timing report of a playback stream gives the
// stream's read position (what the sink has taken from our queue) and the
// sink's latency (how long what it has taken still waits before it is
// played), both as they were at the report's time stamp. So the frame at
// read position r plays sink_usec after the time stamp, and while the stream
// plays without a break frame n plays (n - r) / rate later than that. The
// same line, from the latest report, says where a sound must go to be played
// at its instant; the instant it was played is taken again from the first
// report made after it played, and only when the stream had played without
// an underrun from the sound to that report.
//
// For comparison the player also notes when each sound was to be played as
// the stream's latency said at the moment its first sample was written (what
// a client that places a sound by its latency goes by): the library's
// interpolated latency, and the latency of the latest report as it stands.

#include "platform/tone_player_pulse.h"

#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include "platform/clock.h"

namespace platform {
namespace {

constexpr pa_usec_t kTargetUsec = 100'000;  // the stream's queue in the server
constexpr std::size_t kFrameBytes = 2;      // mono, 16 bits
// Sounds played earlier than this before a report are timed on it only when
// the stream has played all the while; a report is asked for once a sound is
// due this long.
constexpr double kReportAfter = 0.02;

double realtime_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

struct TonePlayer::Impl {
  struct Sound {
    double instant = 0.0;
    std::vector<std::int16_t> pcm;
    std::int64_t index = -1;  // first frame in the stream; -1: not placed yet
    bool written = false;     // every sample written
    bool missed = false;      // due before it could be written
    double played = std::numeric_limits<double>::quiet_NaN();
    // Planned at writing, from the stream's latency (see planned_at_writing).
    double by_latency = std::numeric_limits<double>::quiet_NaN();
    double by_last_report = std::numeric_limits<double>::quiet_NaN();
  };

  int rate = 0;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;

  std::vector<Sound> sounds;
  std::size_t first_open = 0;  // sounds before it are finished with
  std::int64_t written = 0;    // frames written so far
  std::vector<std::int16_t> buffer;
  // Monotonic instant of frame 0, as the latest report has it (the stream
  // playing then).
  std::optional<double> base;
  bool playing = false;
  bool report_pending = false;
  int underruns = 0;
  bool failed = false;

  ~Impl() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (stream) {
      if (pa_stream_get_state(stream) != PA_STREAM_UNCONNECTED) pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }

  // ---- Library callbacks, on its thread with the lock held.

  static void on_context_state(pa_context*, void* user) {
    auto* d = static_cast<Impl*>(user);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(d->context))) d->failed = true;
    pa_threaded_mainloop_signal(d->loop, 0);
  }
  static void on_stream_state(pa_stream*, void* user) {
    auto* d = static_cast<Impl*>(user);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(d->stream))) d->failed = true;
    pa_threaded_mainloop_signal(d->loop, 0);
  }
  static void on_write(pa_stream*, std::size_t bytes, void* user) { static_cast<Impl*>(user)->fill(bytes); }
  static void on_underflow(pa_stream*, void* user) { ++static_cast<Impl*>(user)->underruns; }
  static void on_timing(pa_stream*, void* user) { static_cast<Impl*>(user)->take_report(); }
  static void on_report_done(pa_stream*, int, void* user) { static_cast<Impl*>(user)->report_pending = false; }

  // Writes `bytes` of silence with the parts of the sounds that fall in it.
  void fill(std::size_t bytes) {
    const auto frames = static_cast<std::int64_t>(bytes / kFrameBytes);
    if (frames <= 0) return;
    buffer.assign(static_cast<std::size_t>(frames), 0);
    const std::int64_t end = written + frames;
    // When the next frame written plays, as the stream's latency has it now.
    const double clock = monotonic_seconds();
    double next_by_latency = std::numeric_limits<double>::quiet_NaN();
    double next_by_report = std::numeric_limits<double>::quiet_NaN();
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
      next_by_latency = clock + (negative ? -1.0 : 1.0) * static_cast<double>(latency) * 1e-6;
    }
    if (const pa_timing_info* info = pa_stream_get_timing_info(stream); info && !info->read_index_corrupt) {
      const double queued = static_cast<double>(written) - static_cast<double>(info->read_index) / kFrameBytes;
      next_by_report = clock + static_cast<double>(info->sink_usec) * 1e-6 + queued / rate -
                       static_cast<double>(info->transport_usec) * 1e-6;
    }
    for (std::size_t k = first_open; k < sounds.size(); ++k) {
      Sound& s = sounds[k];
      if (s.written || s.missed) continue;
      if (s.index < 0) {
        if (!base) continue;  // not playing yet: no place is known
        const std::int64_t at = std::llround((s.instant - *base) * rate);
        if (at < written) {
          s.missed = true;
          continue;
        }
        if (at >= end) break;  // so are the sounds after it
        s.index = at;
        const double ahead = static_cast<double>(at - written) / rate;
        s.by_latency = next_by_latency + ahead;
        s.by_last_report = next_by_report + ahead;
      }
      const auto len = static_cast<std::int64_t>(s.pcm.size());
      const std::int64_t from = std::max(s.index, written), to = std::min(s.index + len, end);
      for (std::int64_t i = from; i < to; ++i) {
        buffer[static_cast<std::size_t>(i - written)] = s.pcm[static_cast<std::size_t>(i - s.index)];
      }
      if (s.index + len <= end) s.written = true;
    }
    if (pa_stream_write(stream, buffer.data(), buffer.size() * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      failed = true;
      return;
    }
    written = end;
    ask_report_when_due();
  }

  // Asks for a timing report once a sound written is due and still untimed.
  void ask_report_when_due() {
    if (report_pending || !base) return;
    const double now = monotonic_seconds();
    for (std::size_t k = first_open; k < sounds.size(); ++k) {
      const Sound& s = sounds[k];
      if (s.index < 0 || !std::isnan(s.played)) continue;
      if (*base + static_cast<double>(s.index) / rate > now - kReportAfter) break;
      if (pa_operation* op = pa_stream_update_timing_info(stream, on_report_done, this)) {
        pa_operation_unref(op);
        report_pending = true;
      }
      return;
    }
  }

  // A new timing report: the line from frames to instants, and the sounds
  // played before it.
  void take_report() {
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    if (info == nullptr || info->read_index_corrupt) return;
    playing = info->playing != 0;
    if (!playing) return;
    const double offset = monotonic_seconds() - realtime_seconds();
    const double stamp =
        static_cast<double>(info->timestamp.tv_sec) + static_cast<double>(info->timestamp.tv_usec) * 1e-6 + offset;
    const double read = static_cast<double>(info->read_index) / kFrameBytes;
    base = stamp + static_cast<double>(info->sink_usec) * 1e-6 - read / rate;
    // Frames played without a break up to the report.
    const double unbroken = static_cast<double>(info->since_underrun) / kFrameBytes;
    for (std::size_t k = first_open; k < sounds.size(); ++k) {
      Sound& s = sounds[k];
      if (s.index < 0 || !std::isnan(s.played)) continue;
      const double at = *base + static_cast<double>(s.index) / rate;
      if (at > stamp) break;  // not played yet
      // Played before the report; it counts only if nothing broke the stream
      // since (else it is never timed).
      if (read - static_cast<double>(s.index) <= unbroken)
        s.played = at;
      else
        s.missed = true;
    }
    while (first_open < sounds.size() &&
           (sounds[first_open].missed || (sounds[first_open].written && !std::isnan(sounds[first_open].played)))) {
      ++first_open;
    }
  }

  // Waits on the loop (lock held) until `done` holds or `deadline` passes.
  template <typename F>
  bool wait_locked(F done, double deadline) {
    while (!done()) {
      if (failed || monotonic_seconds() >= deadline) return false;
      pa_threaded_mainloop_unlock(loop);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      pa_threaded_mainloop_lock(loop);
    }
    return true;
  }
};

TonePlayer::TonePlayer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TonePlayer::~TonePlayer() = default;

std::unique_ptr<TonePlayer> TonePlayer::open(const std::string& sink, int rate, std::string* error) {
  auto d = std::make_unique<Impl>();
  d->rate = rate;
  auto fail = [&](const std::string& why) -> std::unique_ptr<TonePlayer> {
    if (error) *error = why;
    if (d->loop) pa_threaded_mainloop_unlock(d->loop);
    return nullptr;
  };
  d->loop = pa_threaded_mainloop_new();
  if (!d->loop) return fail("pa_threaded_mainloop_new failed");
  d->context = pa_context_new(pa_threaded_mainloop_get_api(d->loop), "tone player");
  if (!d->context) {
    pa_threaded_mainloop_free(d->loop);
    d->loop = nullptr;
    return fail("pa_context_new failed");
  }
  pa_threaded_mainloop_lock(d->loop);
  if (pa_threaded_mainloop_start(d->loop) < 0) return fail("pa_threaded_mainloop_start failed");
  pa_context_set_state_callback(d->context, Impl::on_context_state, d.get());
  if (pa_context_connect(d->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail(std::string("pa_context_connect failed: ") + pa_strerror(pa_context_errno(d->context)));
  }
  const double deadline = monotonic_seconds() + 5.0;
  Impl* p = d.get();
  if (!d->wait_locked([p] { return pa_context_get_state(p->context) == PA_CONTEXT_READY; }, deadline)) {
    return fail(std::string("no sound server: ") + pa_strerror(pa_context_errno(d->context)));
  }

  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = static_cast<std::uint32_t>(rate);
  spec.channels = 1;
  d->stream = pa_stream_new(d->context, "clicks", &spec, nullptr);
  if (!d->stream) return fail(std::string("pa_stream_new failed: ") + pa_strerror(pa_context_errno(d->context)));
  pa_stream_set_state_callback(d->stream, Impl::on_stream_state, p);
  pa_stream_set_write_callback(d->stream, Impl::on_write, p);
  pa_stream_set_underflow_callback(d->stream, Impl::on_underflow, p);
  pa_stream_set_latency_update_callback(d->stream, Impl::on_timing, p);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetUsec, &spec));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  // Interpolation serves only the planned instants of planned_at_writing();
  // the played instants come from the reports themselves.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_playback(d->stream, sink.empty() ? nullptr : sink.c_str(), &attr, flags, nullptr, nullptr) <
      0) {
    return fail(std::string("pa_stream_connect_playback failed: ") + pa_strerror(pa_context_errno(d->context)));
  }
  if (!d->wait_locked([p] { return pa_stream_get_state(p->stream) == PA_STREAM_READY; }, deadline)) {
    return fail(std::string("the playback stream did not start: ") + pa_strerror(pa_context_errno(d->context)));
  }
  pa_threaded_mainloop_unlock(d->loop);
  return std::unique_ptr<TonePlayer>(new TonePlayer(std::move(d)));
}

bool TonePlayer::wait_playing(double timeout_s) {
  pa_threaded_mainloop_lock(impl_->loop);
  Impl* p = impl_.get();
  // Reports are asked for all the while: the automatic ones come seldom.
  const bool ok = impl_->wait_locked(
      [p] {
        if (p->base.has_value() && p->playing) return true;
        if (!p->report_pending) {
          if (pa_operation* op = pa_stream_update_timing_info(p->stream, Impl::on_report_done, p)) {
            pa_operation_unref(op);
            p->report_pending = true;
          }
        }
        return false;
      },
      monotonic_seconds() + timeout_s);
  pa_threaded_mainloop_unlock(impl_->loop);
  return ok;
}

std::size_t TonePlayer::schedule(double instant, std::vector<std::int16_t> pcm) {
  pa_threaded_mainloop_lock(impl_->loop);
  Impl::Sound s;
  s.instant = instant;
  s.pcm = std::move(pcm);
  s.written = s.pcm.empty();
  impl_->sounds.push_back(std::move(s));
  const std::size_t number = impl_->sounds.size() - 1;
  pa_threaded_mainloop_unlock(impl_->loop);
  return number;
}

std::vector<double> TonePlayer::played() {
  pa_threaded_mainloop_lock(impl_->loop);
  std::vector<double> out;
  out.reserve(impl_->sounds.size());
  for (const Impl::Sound& s : impl_->sounds)
    out.push_back(s.missed ? std::numeric_limits<double>::quiet_NaN() : s.played);
  pa_threaded_mainloop_unlock(impl_->loop);
  return out;
}

TonePlayer::Planned TonePlayer::planned_at_writing() {
  pa_threaded_mainloop_lock(impl_->loop);
  Planned out;
  for (const Impl::Sound& s : impl_->sounds) {
    const bool played = !s.missed && !std::isnan(s.played);
    out.by_latency.push_back(played ? s.by_latency : std::numeric_limits<double>::quiet_NaN());
    out.by_last_report.push_back(played ? s.by_last_report : std::numeric_limits<double>::quiet_NaN());
  }
  pa_threaded_mainloop_unlock(impl_->loop);
  return out;
}

int TonePlayer::underruns() const {
  pa_threaded_mainloop_lock(impl_->loop);
  const int n = impl_->underruns;
  pa_threaded_mainloop_unlock(impl_->loop);
  return n;
}

bool TonePlayer::failed() const {
  pa_threaded_mainloop_lock(impl_->loop);
  const bool f = impl_->failed;
  pa_threaded_mainloop_unlock(impl_->loop);
  return f;
}

}  // namespace platform
