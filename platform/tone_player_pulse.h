#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A playback stream of our own into one sink of the sound server, for the
// benchmarks: mono 16-bit PCM, silence from the moment it is opened, with
// short sounds placed so that the server plays them at chosen instants. The
// instant each sound was actually played, as the server counts it (the
// stream's read position and the sink's latency in a timing report taken
// after the sound had played), is known afterwards. Not used by the program.
//
// Instants are monotonic_seconds(). Thread-safe; the stream runs on a thread
// of the client library.
class TonePlayer {
 public:
  // Connects a stream at `rate` Hz to `sink` (empty: the default sink). Null,
  // with the reason in `error`, when no sound server answers or the stream is
  // refused. Never starts a sound server.
  static std::unique_ptr<TonePlayer> open(const std::string& sink, int rate, std::string* error);
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  // Waits up to `timeout_s` for the server to report the stream playing.
  bool wait_playing(double timeout_s);

  // Places `pcm` to be played from `instant` on. Sounds are scheduled in the
  // order of their instants and must not overlap.
  // Returns the sound's number (0, 1, ... in the order of the calls). A sound
  // whose first sample would have to be written before now is not played.
  std::size_t schedule(double instant, std::vector<std::int16_t> pcm);

  // Per sound, by number: the instant its first sample was played; NaN while
  // that is not known yet, and for a sound that was not played.
  std::vector<double> played();

  // Per sound, by number: the instant it was to be played as the stream's
  // latency said when its first sample was written (the clock then, plus the
  // latency of the next frame written, plus the frames before the sound in
  // that write), with nothing corrected afterwards. `by_latency` asks the
  // client library (pa_stream_get_latency, interpolated as a simple client
  // has it); `by_last_report` takes the latest timing report as it stands,
  // without interpolation (the sink's latency plus what is queued between
  // the report's read position and the write position, less the transport).
  // NaN for a sound not written or not played.
  struct Planned {
    std::vector<double> by_latency;
    std::vector<double> by_last_report;
  };
  Planned planned_at_writing();

  // Underruns of the stream so far (each may move the sounds after it; the
  // played instants account for that).
  int underruns() const;
  // True once the stream or the connection has failed.
  bool failed() const;

 private:
  struct Impl;
  explicit TonePlayer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
