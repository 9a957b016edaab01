// Audio input on PulseAudio's own client library.
//
// The asynchronous API is used with a main loop of our own. A stream's main
// loop is owned by its capture thread: every PulseAudio object of the stream
// is created, used and freed on that thread, and nothing runs behind its back.
// The thread sleeps in the loop's poll until the server sends data, a timer of
// the library falls due or the controlling thread knocks on an eventfd that
// the loop watches; start(), stop() and close() hand it their wish under a
// mutex and wait for its answer.
//
// The stream is connected corked when it is opened, so a missing source or a
// refused format shows up there, and uncorked by the first start(). From then
// on it is never corked again: after stop() the thread keeps reading and
// dropping, so a later start() never delivers stale sound.
//
// Capture times come from the server's timing information. Its record
// latency is everything captured and not yet read by us (the source's own
// buffer, the server's queue, the library's queue), so right after a block's
// first transfer has been peeked it is the age of the block's first frame,
// and the capture time is the clock reading less that age. Every block is
// timed on information fetched right when its first transfer is read: the
// library's own periodic updates, and its interpolation between them, were
// seen 3 to 16 ms off (wandering) for a source fed by a sink's monitor, and a
// source that stalls or hands out its frames in bursts breaks the
// interpolation altogether; fetched at the block they were within 1.5 ms.
//
// Frames the server could not keep show as holes in the stream; they are not
// made up. The next block carries AUDIO_INPUT_OVERFLOW, and since a hole
// advances the read position its capture time shows the gap.

#include "platform/audio_input.h"
#include "platform/pulse_handles.h"

#include <pulse/pulseaudio.h>

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace platform {
namespace {

// The same client name as the system-sound capture: one program to the server.
constexpr const char* kClientName = "TavoraRecorder";
constexpr const char* kStreamName = "Microphone";
// The capture thread's name, as debuggers and /proc show it.
constexpr const char* kThreadName = "tavora-mic";
// How long a connection attempt may take before we give up on the server.
constexpr double kConnectTimeoutS = 2.0;
// How long any later request may wait for its answer.
constexpr double kRequestTimeoutS = 5.0;
// Requested transfer size, which also sets the source's latency: about 10 ms.
constexpr pa_usec_t kFragmentUsec = 10'000;
// What the server keeps for us when we read late; beyond it, sound is lost.
constexpr pa_usec_t kBacklogUsec = 4'000'000;
// Longest block joined from several transfers.
constexpr pa_usec_t kGatherUsec = 100'000;
// How long a block may wait for fresh timing information.
constexpr double kTimingTimeoutS = 0.5;

using namespace pulse_handles;

std::string seconds_text(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", s);
  return text;
}

// A main loop and a context connected to the sound server, both used only
// on the thread that made them.
class Connection {
 public:
  Connection() {
    mainloop_.reset(pa_mainloop_new());
    if (!mainloop_) throw SoundError(SoundErrorKind::Other, "pa_mainloop_new failed: out of memory");
    context_.reset(pa_context_new(pa_mainloop_get_api(mainloop_.get()), kClientName));
    if (!context_) fail("pa_context_new");
    // A recorder has nothing to capture without a running sound server, so it
    // never starts one.
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) fail("pa_context_connect");
    wait_until([this] { return pa_context_get_state(context_.get()) == PA_CONTEXT_READY; },
               monotonic_seconds() + kConnectTimeoutS, "pa_context_connect",
               "no sound server answered within " + seconds_text(kConnectTimeoutS) + " s", SoundErrorKind::NoServer);
  }

  pa_mainloop* loop() const { return mainloop_.get(); }
  pa_mainloop_api* api() const { return pa_mainloop_get_api(mainloop_.get()); }
  pa_context* context() const { return context_.get(); }
  bool good() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get())); }

  [[noreturn]] void fail(const std::string& step) const { throw context_error(step, context_.get()); }

  // Turns the loop until `done` holds. Throws when the connection fails
  // meanwhile or `deadline` (monotonic seconds) passes first (then a
  // failure of `late_kind`).
  void wait_until(const std::function<bool()>& done, double deadline, const std::string& step,
                  const std::string& late_text = "no answer within " + seconds_text(kRequestTimeoutS) + " s",
                  SoundErrorKind late_kind = SoundErrorKind::Other) {
    while (!done()) {
      if (!good()) fail(step);
      const double left = deadline - monotonic_seconds();
      if (left <= 0.0) throw SoundError(late_kind, step + " failed: " + late_text);
      const int usec = static_cast<int>(left * 1e6) + 1;
      if (pa_mainloop_prepare(mainloop_.get(), usec) < 0 || pa_mainloop_poll(mainloop_.get()) < 0 ||
          pa_mainloop_dispatch(mainloop_.get()) < 0) {
        fail(step);
      }
    }
  }

  // Waits up to `timeout_s` for an operation to end; throws when it was not
  // started or did not end in time.
  void finish(Operation op, const std::string& step, double timeout_s = kRequestTimeoutS) {
    if (!op) fail(step);
    wait_until([&op] { return pa_operation_get_state(op.get()) != PA_OPERATION_RUNNING; },
               monotonic_seconds() + timeout_s, step);
  }

 private:
  // Declared in the order of creation, so they are freed in reverse.
  std::unique_ptr<pa_mainloop, MainloopDeleter> mainloop_;
  std::unique_ptr<pa_context, ContextDeleter> context_;
};

// What a user calls a device: its description, else its internal name.
std::string label(const char* description, const char* name) {
  if (description != nullptr && description[0] != '\0') return description;
  return name != nullptr ? name : "";
}

// The server's devices as this backend lists them.
struct ServerDevices {
  AudioDeviceList list;
  // The source's internal name for every list entry; empty for a sink.
  std::vector<std::string> source_names;
  std::string default_source;  // empty: the server has none
  bool default_source_is_monitor = false;
};

ServerDevices read_devices(Connection& c) {
  struct Source {
    std::string name;
    std::string description;
    int channels = 0;
    bool monitor = false;
  };
  struct Sink {
    std::string name;
    std::string description;
    int channels = 0;
  };
  struct Query {
    bool server_done = false;
    bool sources_done = false;
    bool sinks_done = false;
    bool failed = false;
    std::string default_source;
    std::string default_sink;
    std::vector<Source> sources;
    std::vector<Sink> sinks;
  } q;

  Operation server(pa_context_get_server_info(
      c.context(),
      [](pa_context*, const pa_server_info* info, void* user) {
        auto* query = static_cast<Query*>(user);
        if (info == nullptr) {
          query->failed = true;
        } else {
          if (info->default_source_name) query->default_source = info->default_source_name;
          if (info->default_sink_name) query->default_sink = info->default_sink_name;
        }
        query->server_done = true;
      },
      &q));
  if (!server) c.fail("pa_context_get_server_info");
  Operation sources(pa_context_get_source_info_list(
      c.context(),
      [](pa_context*, const pa_source_info* info, int eol, void* user) {
        auto* query = static_cast<Query*>(user);
        if (eol != 0) {
          query->failed = query->failed || eol < 0;
          query->sources_done = true;
          return;
        }
        query->sources.push_back({info->name ? info->name : "", label(info->description, info->name),
                                  info->sample_spec.channels, info->monitor_of_sink != PA_INVALID_INDEX});
      },
      &q));
  if (!sources) c.fail("pa_context_get_source_info_list");
  Operation sinks(pa_context_get_sink_info_list(
      c.context(),
      [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* query = static_cast<Query*>(user);
        if (eol != 0) {
          query->failed = query->failed || eol < 0;
          query->sinks_done = true;
          return;
        }
        query->sinks.push_back(
            {info->name ? info->name : "", label(info->description, info->name), info->sample_spec.channels});
      },
      &q));
  if (!sinks) c.fail("pa_context_get_sink_info_list");
  c.wait_until([&q] { return q.server_done && q.sources_done && q.sinks_done; }, monotonic_seconds() + kRequestTimeoutS,
               "reading the sound server's devices");
  if (q.failed) c.fail("reading the sound server's devices");

  ServerDevices d;
  d.default_source = q.default_source;
  for (const Source& s : q.sources) {
    if (s.name == q.default_source) d.default_source_is_monitor = s.monitor;
    if (s.monitor) continue;
    if (s.name == q.default_source) d.list.default_input = static_cast<int>(d.list.devices.size());
    d.list.devices.push_back({s.description, s.channels, 0});
    d.source_names.push_back(s.name);
  }
  for (const Sink& s : q.sinks) {
    if (s.name == q.default_sink) d.list.default_output = static_cast<int>(d.list.devices.size());
    d.list.devices.push_back({s.description, 0, s.channels});
    d.source_names.emplace_back();
  }
  return d;
}

// The source names of the list that query_audio_devices() returned last, so
// that an index the caller chose from it opens the source it saw.
struct NameCache {
  std::mutex mutex;
  std::optional<std::vector<std::string>> names;
};
NameCache& name_cache() {
  static NameCache cache;
  return cache;
}

// An eventfd, closed with its owner.
class EventFd {
 public:
  EventFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::runtime_error("eventfd failed");
  }
  ~EventFd() { ::close(fd_); }
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;
  int fd() const { return fd_; }
  void signal() const {
    const std::uint64_t one = 1;
    // Fails only when the counter is full, and then it is readable anyway.
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
  }
  void clear() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
  }

 private:
  int fd_;
};

class PulseInputStream final : public AudioInputStream {
 public:
  explicit PulseInputStream(AudioInputTimedCallback callback) : callback_(std::move(callback)) {}
  ~PulseInputStream() override { close(); }

  // Starts the capture thread and waits until it has connected the stream
  // (corked), or throws its reason when it could not.
  void open(const AudioInputParams& params, std::optional<std::vector<std::string>> names) {
    thread_ = std::thread([this, params, names = std::move(names)] { thread_main(params, names); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_ || ended_; });
    if (ready_) return;
    const SoundError failure(failure_kind_, "Error opening input stream: " + failure_);
    lock.unlock();
    thread_.join();
    throw failure;
  }

  void start() override {
    std::unique_lock lock(mutex_);
    if (ended_) {
      throw SoundError(failure_kind_, "Error starting input stream: " +
                                          (failure_.empty() ? std::string("the stream is closed") : failure_));
    }
    if (running_) return;
    want_run_ = true;
    failure_.clear();
    wake_.signal();
    changed_.wait(lock, [this] { return running_ || ended_ || !want_run_; });
    if (running_) return;
    throw SoundError(failure_kind_, "Error starting input stream: " + failure_);
  }

  void stop() override {
    std::unique_lock lock(mutex_);
    want_run_ = false;
    if (!running_) return;
    wake_.signal();
    // The thread clears `running_` only between blocks, under this lock: once
    // it has, no callback runs, and the lock hands over what they wrote.
    changed_.wait(lock, [this] { return !running_; });
  }

  bool failed() const override {
    std::lock_guard lock(mutex_);
    return ended_ && !failure_.empty() && !want_quit_;
  }

  void close() override {
    {
      std::lock_guard lock(mutex_);
      want_run_ = false;
      want_quit_ = true;
    }
    wake_.signal();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void thread_main(const AudioInputParams& params, const std::optional<std::vector<std::string>>& names) {
    pthread_setname_np(pthread_self(), kThreadName);
    std::string failure;
    SoundErrorKind kind = SoundErrorKind::Other;
    try {
      run(params, names);
    } catch (const SoundError& e) {
      failure = e.what();
      kind = e.kind();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
    // Every PulseAudio object is gone by now.
    std::lock_guard lock(mutex_);
    if (!failure.empty()) {
      failure_ = failure;
      failure_kind_ = kind;
    }
    running_ = false;
    ended_ = true;
    changed_.notify_all();
  }

  // The source to record: its internal name, or empty for the server's
  // default source.
  static std::string resolve_source(Connection& c, const std::optional<int>& device,
                                    const std::optional<std::vector<std::string>>& names) {
    if (!device) {
      const ServerDevices d = read_devices(c);
      if (d.default_source.empty()) throw SoundError(SoundErrorKind::NoDevice, "no default input device");
      if (d.default_source_is_monitor) {
        throw SoundError(SoundErrorKind::NoDevice,
                         "no default input device (the default source " + d.default_source + " is a monitor)");
      }
      return {};
    }
    const std::vector<std::string> list = names ? *names : read_devices(c).source_names;
    const int index = *device;
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
      throw SoundError(SoundErrorKind::NoDevice, "no device with index " + std::to_string(index));
    }
    const std::string& name = list[static_cast<std::size_t>(index)];
    if (name.empty()) throw SoundError(SoundErrorKind::NoDevice, "device " + std::to_string(index) + " is no input device");
    return name;
  }

  void run(const AudioInputParams& params, const std::optional<std::vector<std::string>>& names) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    const bool in_range =
        params.samplerate > 0 && params.channels > 0 && params.channels <= static_cast<int>(PA_CHANNELS_MAX);
    if (in_range) {
      spec.rate = static_cast<std::uint32_t>(params.samplerate);
      spec.channels = static_cast<std::uint8_t>(params.channels);
    }
    if (!in_range || !pa_sample_spec_valid(&spec)) {
      throw SoundError(SoundErrorKind::Other, "invalid format: " + std::to_string(params.samplerate) + " Hz, " +
                                                  std::to_string(params.channels) + " channels");
    }
    pa_channel_map map{};
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    Connection c;
    const std::string source = resolve_source(c, params.device, names);

    // The controlling thread's knock wakes the loop.
    pa_io_event* knock = c.api()->io_new(
        c.api(), wake_.fd(), PA_IO_EVENT_INPUT,
        [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* user) {
          static_cast<const EventFd*>(user)->clear();
        },
        &wake_);
    if (knock == nullptr) throw std::runtime_error("pa_mainloop_api io_new failed");
    const auto free_knock = [&c](pa_io_event* e) { c.api()->io_free(e); };
    const std::unique_ptr<pa_io_event, decltype(free_knock)> knock_guard(knock, free_knock);

    const std::unique_ptr<pa_stream, StreamDeleter> stream(pa_stream_new(c.context(), kStreamName, &spec, &map));
    if (!stream) c.fail("pa_stream_new");
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBacklogUsec, &spec));
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_START_CORKED);
    // A source the user chose is not traded for another when it goes away
    // (the server might pick a monitor); the default source may follow the
    // server's default.
    if (!source.empty()) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream.get(), source.empty() ? nullptr : source.c_str(), &attr, flags) < 0) {
      c.fail("pa_stream_connect_record");
    }
    c.wait_until(
        [&stream] {
          const pa_stream_state_t s = pa_stream_get_state(stream.get());
          return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        },
        monotonic_seconds() + kRequestTimeoutS, "pa_stream_connect_record");
    if (pa_stream_get_state(stream.get()) != PA_STREAM_READY) c.fail("pa_stream_connect_record");

    {
      std::lock_guard lock(mutex_);
      ready_ = true;
      changed_.notify_all();
    }
    Reader reader(*this, c, stream.get(), spec);
    for (;;) {
      if (!reader.follow_wish()) return;
      if (!reader.read_all()) return;
      if (pa_stream_get_state(stream.get()) != PA_STREAM_READY || !c.good()) {
        c.fail("recording from the sound server");
      }
      // Reading may have taken a knock out of the eventfd: the wish it
      // brought is followed before the loop sleeps.
      if (!reader.follow_wish()) return;
      // Sleeps until data, a timer of the library, or a knock.
      if (pa_mainloop_iterate(c.loop(), 1, nullptr) < 0) c.fail("recording from the sound server");
    }
  }

  // The capture thread's side of a connected stream.
  struct Reader {
    Reader(PulseInputStream& owner_, Connection& c_, pa_stream* stream_, const pa_sample_spec& spec)
        : owner(owner_),
          c(c_),
          stream(stream_),
          frame_bytes(pa_frame_size(&spec)),
          rate(static_cast<double>(spec.rate)),
          channels(spec.channels) {}

    PulseInputStream& owner;
    Connection& c;
    pa_stream* stream;
    std::size_t frame_bytes;
    double rate;
    std::size_t channels;

    bool uncorked = false;
    bool delivering = false;
    std::uint32_t lost_status = 0;  // flags for the next block: a hole came before it
    // Frames of several transfers joined into one block.
    std::vector<float> gathered;
    std::size_t gathered_frames = 0;
    double gathered_capture = 0.0;
    // Where the next block begins, for a block whose latency the library
    // cannot tell.
    std::optional<double> next_capture;

    // Follows the controlling thread's wishes; false when the thread is to end.
    bool follow_wish() {
      {
        std::lock_guard lock(owner.mutex_);
        if (owner.want_quit_) return false;
        if (owner.want_run_ == delivering) return true;
        if (delivering) {
          delivering = false;
          owner.running_ = false;
          gathered.clear();
          gathered_frames = 0;
          owner.changed_.notify_all();
          return true;
        }
      }
      std::string failure;
      if (!uncorked) {
        try {
          uncork();
          uncorked = true;
        } catch (const std::exception& e) {
          failure = e.what();
        }
      }
      std::lock_guard lock(owner.mutex_);
      if (owner.want_quit_) return false;
      if (!failure.empty()) {
        owner.failure_ = failure;
        owner.want_run_ = false;
      } else if (owner.want_run_) {
        delivering = true;
        owner.running_ = true;
        lost_status = 0;
        next_capture.reset();
      }
      owner.changed_.notify_all();
      return true;
    }

    // Uncorks the stream for good.
    void uncork() {
      int success = 0;
      c.finish(Operation(pa_stream_cork(
                   stream, 0, [](pa_stream*, int ok, void* user) { *static_cast<int*>(user) = ok; }, &success)),
               "pa_stream_cork");
      if (!success) c.fail("pa_stream_cork");
    }

    // Fetches the server's timing information now, for the block about to be
    // read (one round trip to the server). A failure leaves the old
    // information; a lost connection shows in the main loop.
    void refresh_timing() {
      Operation op(pa_stream_update_timing_info(stream, nullptr, nullptr));
      if (!op) return;
      try {
        c.finish(std::move(op), "pa_stream_update_timing_info", kTimingTimeoutS);
      } catch (const std::runtime_error&) {
      }
    }

    // The capture time of the oldest frame not yet read, which has just been
    // peeked; `readable` is what our side holds.
    double capture_of_next(std::size_t readable) {
      pa_usec_t latency = 0;
      int negative = 0;
      const double now = monotonic_seconds();
      if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
        const double age = static_cast<double>(latency) * 1e-6;
        return negative ? now + age : now - age;
      }
      return next_capture.value_or(now - static_cast<double>(readable / frame_bytes) / rate);
    }

    void deliver(const float* samples, std::size_t frames, double capture) {
      const double arrival = monotonic_seconds();
      const std::uint32_t status = lost_status;
      lost_status = 0;
      next_capture = capture + static_cast<double>(frames) / rate;
      try {
        owner.callback_(samples, frames, status, arrival, capture);
      } catch (...) {
        // The callback must not throw; if it does, the next block goes on as usual.
      }
    }

    // Delivers the gathered frames; false when the thread is to end.
    bool flush() {
      if (gathered_frames == 0) return true;
      const std::size_t frames = gathered_frames;
      gathered_frames = 0;
      if (!follow_wish()) return false;
      if (delivering) deliver(gathered.data(), frames, gathered_capture);
      gathered.clear();
      return true;
    }

    // Reads everything that has arrived, and what arrives meanwhile: to the
    // callback while running, else dropped. The server splits its transfers
    // where its buffers end, down to single frames, so what arrives together
    // is joined into one block, up to kGatherUsec; a longer transfer goes out
    // as it is. False when the thread is to end.
    bool read_all() {
      const auto gather_limit = static_cast<std::size_t>(rate * static_cast<double>(kGatherUsec) * 1e-6);
      do {
        for (;;) {
          const std::size_t readable = pa_stream_readable_size(stream);
          if (readable == 0 || readable == static_cast<std::size_t>(-1)) break;
          if (delivering && gathered_frames == 0) refresh_timing();
          const void* data = nullptr;
          std::size_t bytes = 0;
          if (pa_stream_peek(stream, &data, &bytes) < 0) {
            // What came before the failure still goes out.
            flush();
            c.fail("pa_stream_peek");
          }
          if (bytes == 0) break;
          if (data == nullptr) {
            // A hole: time the server has no frames for.
            if (!flush()) return false;
            lost_status |= AUDIO_INPUT_OVERFLOW;
            pa_stream_drop(stream);
            continue;
          }
          if (bytes % frame_bytes != 0) {
            throw std::runtime_error("pa_stream_peek failed: " + std::to_string(bytes) + " bytes is no whole frame");
          }
          const std::size_t frames = bytes / frame_bytes;
          const auto* samples = static_cast<const float*>(data);
          if (delivering && gathered_frames + frames > gather_limit && !flush()) return false;
          if (delivering) {
            if (gathered_frames == 0 && frames >= gather_limit) {
              const double capture = capture_of_next(readable);
              if (!follow_wish()) return false;
              if (delivering) deliver(samples, frames, capture);
            } else {
              if (gathered_frames == 0) gathered_capture = capture_of_next(readable);
              gathered.insert(gathered.end(), samples, samples + frames * channels);
              gathered_frames += frames;
            }
          }
          pa_stream_drop(stream);
        }
      } while (pump());
      return flush();
    }

    // Turns the loop once without waiting; true when it did anything. What
    // one turn brought is read before the next: the turn after it may be the
    // connection's end, which takes what the library still holds with it.
    bool pump() { return pa_mainloop_iterate(c.loop(), 0, nullptr) > 0; }
  };

  AudioInputTimedCallback callback_;
  EventFd wake_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_. The controlling thread's wishes:
  bool want_run_ = false;
  bool want_quit_ = false;
  // The capture thread's state:
  bool ready_ = false;    // the stream is connected
  bool running_ = false;  // blocks go to the callback
  bool ended_ = false;    // the thread is ending or has ended
  std::string failure_;   // why it ended, or why the last start failed
  SoundErrorKind failure_kind_ = SoundErrorKind::Other;  // and what kind of failure that was
};

}  // namespace

AudioDeviceList query_audio_devices() {
  Connection c;
  ServerDevices d = read_devices(c);
  {
    NameCache& cache = name_cache();
    std::lock_guard lock(cache.mutex);
    cache.names = std::move(d.source_names);
  }
  return std::move(d.list);
}

std::unique_ptr<AudioInputStream> open_audio_input(const AudioInputParams& params, AudioInputTimedCallback callback) {
  std::optional<std::vector<std::string>> names;
  if (params.device) {
    NameCache& cache = name_cache();
    std::lock_guard lock(cache.mutex);
    names = cache.names;
  }
  auto stream = std::make_unique<PulseInputStream>(std::move(callback));
  stream->open(params, std::move(names));
  return stream;
}

}  // namespace platform
