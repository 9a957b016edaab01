// The loopback source on PulseAudio (or PipeWire's PulseAudio service): a
// record stream on the monitor of the default sink.
//
// The asynchronous API is used with a main loop of our own that only the
// capture thread runs: every PulseAudio object is created, used and freed on
// that thread, and nothing runs behind its back. A read pumps the loop without
// blocking and takes what has arrived; the idle wait polls the connection, so
// it ends early when data comes. The simple API would not do: it cannot tell
// which sink is the default one or what its format is, and it cannot say how
// much is queued, which the time stamps need.
//
// Each packet's time stamp is when it is heard: its arrival less what is
// queued behind it here, plus the monitored sink's own latency, which the
// server reports.
//
// The stream is never corked: while the recorder is paused it keeps reading
// and dropping, so a resume never delivers stale sound. A monitor of a sink
// that plays nothing delivers silence (where some systems deliver nothing).

#include "platform/loopback_source.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/capture_timeline.h"
#include "platform/pulse_handles.h"

namespace platform {
namespace {

constexpr const char* kClientName = "TavoraRecorder";
constexpr const char* kStreamName = "System sound";
// Requested transfer size: packets of about 10 ms.
constexpr pa_usec_t kFragmentUsec = 10'000;
// What the server keeps for us when we read late; beyond it, sound is lost.
constexpr pa_usec_t kBacklogUsec = 4'000'000;
// Longest poll while a set-up step waits, so a give-up is seen quickly.
constexpr int kSetupPollUsec = 10'000;
// Most main-loop turns one read takes to fetch what the connection holds.
constexpr int kMaxPumpTurns = 256;
// How often the monitored sink's latency is asked for, and the most of it
// that is believed: a sink that has been idle reports the second or two it
// rendered ahead of time until our stream's short latency takes hold, and
// what it renders then is silence.
constexpr double kTimingEvery = 1.0;
constexpr double kTimingFirst = 0.05;
constexpr double kMaxPlaybackDelay = 0.25;

using namespace pulse_handles;

class PulseLoopbackSource final : public LoopbackSource {
 public:
  std::optional<LoopbackFormat> open(const std::atomic<bool>& keep_going) override;
  bool start(const std::atomic<bool>& keep_going) override;
  bool read_packet(LoopbackPacket& packet) override;
  void release_packet() override;
  void wait(double seconds) override;

 private:
  [[noreturn]] void fail(const std::string& step) const;
  // Turns the main loop until `done` holds; false when `keep_going` turned
  // false first. Throws when the connection fails meanwhile.
  bool wait_until(const std::function<bool()>& done, const std::atomic<bool>& keep_going,
                  const char* step);
  void pump();

  // Declared in the order of creation, so they are freed in reverse.
  std::unique_ptr<pa_mainloop, MainloopDeleter> mainloop_;
  std::unique_ptr<pa_context, ContextDeleter> context_;
  std::unique_ptr<pa_stream, StreamDeleter> stream_;

  pa_sample_spec spec_{};
  pa_channel_map map_{};
  std::string monitor_;
  LoopbackFormat format_;
  std::optional<CaptureTimeline> timeline_;
  bool holding_ = false;  // a peeked fragment waits to be dropped
  // How much later than it reaches us a frame is heard: the monitored sink's
  // latency less the source's and the transport's, from the server's timing
  // information, asked for anew every kTimingEvery seconds. The request must
  // not outlive the stream: declared after it.
  // True when the delay has just become known.
  bool refresh_playback_delay(double now);
  // Until the server reports one that is believed, the sink is taken to
  // play with the latency our stream asks of it (it follows the shortest
  // latency its streams ask for, ours included).
  double playback_delay_ = static_cast<double>(kFragmentUsec) * 1e-6;
  bool delay_known_ = false;
  bool reanchor_ = false;
  double stamped_until_ = -1e300;  // where the last packet stamped ends, seconds
  double next_timing_ = 0.0;
  Operation timing_op_;
};

void PulseLoopbackSource::fail(const std::string& step) const { throw context_error(step, context_.get()); }

bool PulseLoopbackSource::wait_until(const std::function<bool()>& done, const std::atomic<bool>& keep_going,
                                     const char* step) {
  while (!done()) {
    if (!keep_going.load(std::memory_order_relaxed)) return false;
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get()))) fail(step);
    if (pa_mainloop_prepare(mainloop_.get(), kSetupPollUsec) < 0 || pa_mainloop_poll(mainloop_.get()) < 0 ||
        pa_mainloop_dispatch(mainloop_.get()) < 0) {
      fail(step);
    }
  }
  return true;
}

std::optional<LoopbackFormat> PulseLoopbackSource::open(const std::atomic<bool>& keep_going) {
  mainloop_.reset(pa_mainloop_new());
  if (!mainloop_) throw SoundError(SoundErrorKind::Other, "pa_mainloop_new failed: out of memory");
  context_.reset(pa_context_new(pa_mainloop_get_api(mainloop_.get()), kClientName));
  if (!context_) fail("pa_context_new");
  // A recorder has nothing to capture without a running sound server, so it
  // never starts one.
  if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) fail("pa_context_connect");
  if (!wait_until([this] { return pa_context_get_state(context_.get()) == PA_CONTEXT_READY; }, keep_going,
                  "pa_context_connect")) {
    return std::nullopt;
  }

  // The default sink's name, then its format and its monitor.
  struct Query {
    bool done = false;
    std::string default_sink;
    bool found = false;
    bool error = false;
    pa_sample_spec spec{};
    pa_channel_map map{};
    std::string monitor;
  } q;
  {
    std::unique_ptr<pa_operation, OperationDeleter> op(pa_context_get_server_info(
        context_.get(),
        [](pa_context*, const pa_server_info* info, void* user) {
          auto* query = static_cast<Query*>(user);
          if (info && info->default_sink_name) query->default_sink = info->default_sink_name;
          query->done = true;
        },
        &q));
    if (!op) fail("pa_context_get_server_info");
    if (!wait_until([&q] { return q.done; }, keep_going, "pa_context_get_server_info")) return std::nullopt;
  }
  if (q.default_sink.empty()) {
    throw SoundError(SoundErrorKind::NoDevice, "pa_context_get_server_info failed: no default sink");
  }
  q.done = false;
  {
    std::unique_ptr<pa_operation, OperationDeleter> op(pa_context_get_sink_info_by_name(
        context_.get(), q.default_sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
          auto* query = static_cast<Query*>(user);
          if (eol != 0) {
            query->error = eol < 0;
            query->done = true;
            return;
          }
          if (info && !query->found) {
            query->found = true;
            query->spec = info->sample_spec;
            query->map = info->channel_map;
            query->monitor = info->monitor_source_name ? info->monitor_source_name : "";
          }
        },
        &q));
    if (!op) fail("pa_context_get_sink_info_by_name");
    if (!wait_until([&q] { return q.done; }, keep_going, "pa_context_get_sink_info_by_name")) return std::nullopt;
  }
  if (q.error) fail("pa_context_get_sink_info_by_name");
  if (!q.found || q.monitor.empty()) {
    throw SoundError(SoundErrorKind::NoDevice, "pa_context_get_sink_info_by_name failed: no such sink: " + q.default_sink);
  }

  spec_.format = PA_SAMPLE_FLOAT32LE;
  spec_.rate = q.spec.rate;
  spec_.channels = q.spec.channels;
  map_ = q.map;
  monitor_ = q.monitor;
  format_.samplerate = static_cast<int>(spec_.rate);
  format_.channels = spec_.channels;
  format_.bits_per_sample = 32;
  format_.sample_type = SampleType::Float;
  format_.bytes_per_frame = static_cast<int>(pa_frame_size(&spec_));
  return format_;
}

bool PulseLoopbackSource::start(const std::atomic<bool>& keep_going) {
  stream_.reset(pa_stream_new(context_.get(), kStreamName, &spec_, &map_));
  if (!stream_) fail("pa_stream_new");
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBacklogUsec, &spec_));
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec_));
  // Not moved elsewhere when the sink goes away: the stream would then record
  // whatever the server picks, a microphone perhaps.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream_.get(), monitor_.c_str(), &attr, flags) < 0) fail("pa_stream_connect_record");
  bool stream_failed = false;
  const bool ready = wait_until(
      [&] {
        const pa_stream_state_t s = pa_stream_get_state(stream_.get());
        stream_failed = !PA_STREAM_IS_GOOD(s);
        return s == PA_STREAM_READY || stream_failed;
      },
      keep_going, "pa_stream_connect_record");
  if (!ready) return false;
  if (stream_failed) fail("pa_stream_connect_record");
  timeline_.emplace(format_.samplerate);
  return true;
}

void PulseLoopbackSource::pump() {
  for (int turn = 0; turn < kMaxPumpTurns; ++turn) {
    if (pa_mainloop_iterate(mainloop_.get(), 0, nullptr) <= 0) break;
  }
}

bool PulseLoopbackSource::read_packet(LoopbackPacket& packet) {
  if (holding_ || !stream_) return false;
  pump();
  if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return false;
  const std::size_t readable = pa_stream_readable_size(stream_.get());
  if (readable == 0 || readable == static_cast<std::size_t>(-1)) return false;
  const void* data = nullptr;
  std::size_t bytes = 0;
  if (pa_stream_peek(stream_.get(), &data, &bytes) < 0 || bytes == 0) return false;
  const double arrival = monotonic_seconds();
  holding_ = true;

  const auto frame = static_cast<std::size_t>(format_.bytes_per_frame);
  if (bytes % frame != 0) {
    throw std::runtime_error("pa_stream_peek failed: " + std::to_string(bytes) + " bytes is no whole frame");
  }
  packet = LoopbackPacket{};
  packet.frames = static_cast<std::uint32_t>(bytes / frame);
  // A hole is time the server had no data for: it is played as silence of
  // its length, so the stream stays unbroken.
  packet.data = static_cast<const std::byte*>(data);
  if (!data) packet.flags |= LOOPBACK_SILENT;
  packet.arrival = arrival;
  if (reanchor_) {
    // The first delay believed moves the stamps at once, from this packet
    // on (the time line would take seconds to follow); the one before it
    // told the reader that the stamps jump.
    timeline_.emplace(format_.samplerate, stamped_until_);
    reanchor_ = false;
  }
  if (refresh_playback_delay(arrival)) {
    reanchor_ = true;
    packet.flags |= LOOPBACK_DATA_DISCONTINUITY;
  }
  // A monitor hands over what its sink is about to play: a frame is heard,
  // and so captured, one playback delay after it reaches us. The delay moves
  // the observations the time line follows, so its changes are smoothed in.
  packet.time_stamp = timeline_->stamp(arrival + playback_delay_, readable / frame, packet.frames);
  stamped_until_ = static_cast<double>(packet.time_stamp) / 1e7 + static_cast<double>(packet.frames) / format_.samplerate;
  return true;
}

bool PulseLoopbackSource::refresh_playback_delay(double now) {
  bool first_delay = false;
  if (timing_op_ && pa_operation_get_state(timing_op_.get()) == PA_OPERATION_RUNNING) return false;
  if (timing_op_) {
    timing_op_.reset();
    if (const pa_timing_info* t = pa_stream_get_timing_info(stream_.get())) {
      const double delay = (static_cast<double>(t->sink_usec) - static_cast<double>(t->source_usec) -
                            static_cast<double>(t->transport_usec)) *
                           1e-6;
      if (delay >= 0.0 && delay <= kMaxPlaybackDelay) {
        playback_delay_ = delay;
        if (!delay_known_) {
          delay_known_ = true;
          first_delay = true;
        }
      }
    }
  }
  if (now >= next_timing_) {
    // Asked for often until a delay is believed, then now and then.
    next_timing_ = now + (delay_known_ ? kTimingEvery : kTimingFirst);
    // Answered while the main loop is pumped; read at a later packet.
    timing_op_.reset(pa_stream_update_timing_info(stream_.get(), nullptr, nullptr));
  }
  return first_delay;
}

void PulseLoopbackSource::release_packet() {
  if (!holding_) return;
  holding_ = false;
  pa_stream_drop(stream_.get());
}

void PulseLoopbackSource::wait(double seconds) {
  const int usec = static_cast<int>(seconds * 1e6);
  if (pa_mainloop_prepare(mainloop_.get(), usec) < 0 || pa_mainloop_poll(mainloop_.get()) < 0 ||
      pa_mainloop_dispatch(mainloop_.get()) < 0) {
    // The loop has ended (it is not ours to end, so this is a lost
    // connection): a plain sleep keeps the caller's pace.
    std::this_thread::sleep_for(std::chrono::microseconds(usec));
  }
}

}  // namespace

std::unique_ptr<LoopbackSource> open_loopback_source() { return std::make_unique<PulseLoopbackSource>(); }

}  // namespace platform
