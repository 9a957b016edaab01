#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/published.h"
#include "platform/loopback_source.h"

class CaptureSpill;

// Records what the system plays on its default playback device: a capture
// thread of its own reads the device's mix packet by packet, fills gaps in
// the stream with silence, drops what comes while paused, hands each kept
// packet to an optional listener as 16-bit PCM, and keeps the whole capture
// (in a temporary file) for `save_wav`, which writes it as a 16-bit WAV file
// and measures the device's true sample rate.
//
// Calling order of one recording, all on the user's thread: construct;
// optionally set `paused` (the capture then begins paused) and `temp_dir`;
// `start()`; optionally set `on_data`; set `start_time`, toggle `paused`;
// `stop()`; `save_wav`; read `effective_rate`. `start()` again only after
// `stop()`.
class WasapiLoopbackRecorder {
 public:
  // Called on the capture thread with each kept packet: its samples as
  // interleaved signed 16-bit PCM in the device's channel order, its frame
  // count and the capture time of its first frame (its time stamp, in
  // seconds on the shared monotonic clock). No
  // packet is fetched while it runs, so it must hand the block on at once.
  using Listener = std::function<void(const QByteArray& pcm16, int frames, double t)>;

  WasapiLoopbackRecorder();
  // Stops a capture that still runs.
  ~WasapiLoopbackRecorder();
  WasapiLoopbackRecorder(const WasapiLoopbackRecorder&) = delete;
  WasapiLoopbackRecorder& operator=(const WasapiLoopbackRecorder&) = delete;

  // Starts a capture and blocks until its stream runs or has failed, for at
  // most 2.0 s.
  // Returns true, or throws std::runtime_error with the failure's text (the
  // capture thread's own error, or the time-out); then nothing is left
  // running and `running` is false.
  bool start();
  // Ends the capture and waits for the capture thread to end. Never fails.
  void stop();
  // Writes the capture as a 16-bit PCM WAV file at the device's rate and
  // channel count (RF64 past the 4 GiB of a RIFF header), and measures
  // `effective_rate`. Returns false when nothing was captured. Throws
  // std::runtime_error when the file cannot be written.
  bool save_wav(const QString& filepath, int target_samplerate = 48000);

  // The device's rate measured from `total_frames` over `rate_seconds`, when
  // the timeline is longer than 1 s and the rate lies within 10 % of nominal.
  static std::optional<double> measure_effective_rate(std::int64_t total_frames, double rate_seconds,
                                                      int samplerate);

  // ---- The mix format; written by the capture thread before `start()`
  // returns true.
  std::optional<int> samplerate;
  std::optional<int> channels;
  std::optional<int> bits_per_sample;

  // ---- Control.
  std::atomic<bool> running{false};
  // While true the capture thread drops what it reads. Users write it at any
  // time, also before `start()`.
  std::atomic<bool> paused{false};
  // The start of the recording (clock seconds); NaN until it is known. Users
  // set it before they first clear `paused`. Until `paused` is first read
  // false, what is read is held back (the last kHoldSeconds of it) rather
  // than dropped: when `paused` is cleared with the start known, the held
  // packets that end after the start are kept, as if read then. A busy
  // machine may clear `paused` a second after the start, when the sound
  // captured from the start on has long been read.
  std::atomic<double> start_time{std::numeric_limits<double>::quiet_NaN()};
  static constexpr double kHoldSeconds = 10.0;
  // The end of the recording (clock seconds); NaN until it is known. Packets
  // captured from then on are dropped: the capture may run on a little to
  // take what was captured before it. Users write it at any time.
  std::atomic<double> end_time{std::numeric_limits<double>::quiet_NaN()};
  // Set before `start()`: the capture begins at `start_time`, with silence
  // up to its first packet kept (a monitor may deliver nothing for a second
  // after it connects), so that the saved file lies on the recording's time.
  bool silence_from_start = false;
  // The capture time up to which the source has handed its sound over,
  // every packet counted, kept or not; NaN before the first. Read from any
  // thread.
  std::atomic<double> heard_until{std::numeric_limits<double>::quiet_NaN()};
  // Users install or replace it at any time, also before `start()`.
  Published<const Listener> on_data;
  // Folder of the capture's temporary file, set before `start()`: users point
  // it at the output folder. Empty: the system's temporary folder.
  QString temp_dir;

  // ---- The capture; written by the capture thread, read after `stop()`.
  // Kept packets and inserted silence, in the mix format, in time order. A
  // file that can no longer be written (the disk is full) keeps what it had;
  // the capture and its listener go on without it.
  std::unique_ptr<CaptureSpill> audio_data;
  // Set once that file could not be written. Read from any thread.
  std::atomic<bool> spill_failed{false};
  // The errno with which that file stopped being written; 0 while it is.
  // Any thread.
  int spill_error() const;
  // Clock reading when the first packet kept was fetched.
  std::optional<double> _first_frame_time;
  // Frames of the run, inserted silence included; the unpaused wall time; the
  // length of the device's own timeline. Stored when the loop ends normally.
  std::int64_t _total_frames = 0;
  double _active_seconds = 0.0;
  double _rate_seconds = 0.0;
  // The device's measured rate in Hz, set by `save_wav` when plausible.
  std::optional<double> effective_rate;

  // ---- The platform seam: makes the source of the next capture (on the
  // capture thread).
  std::function<std::unique_ptr<platform::LoopbackSource>()> open_source = platform::open_loopback_source;

 private:
  // Set once, stays set until cleared.
  class ReadyEvent {
   public:
    void set();
    void clear();
    bool wait_for(double seconds);

   private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
  };
  struct CaptureState;
  struct HeldPacket;

  void _capture_thread();
  void _capture_loop(platform::LoopbackSource& source);
  void _take_packet(CaptureState& s, const platform::LoopbackPacket& packet);
  // Silence for `seconds` the stream did not deliver, when that is more than
  // a jitter and not more than any gap is believed; returns whether any.
  bool _fill_missing(CaptureState& s, double seconds);
  // Adds `bytes` of `data` (of silence when null) to the capture's file,
  // while it can be written.
  void _spill(const std::byte* data, std::uint64_t bytes);
  void _pause_reset(CaptureState& s);
  void _hold(CaptureState& s, const platform::LoopbackPacket& packet);
  void _take_held(CaptureState& s);
  static void _active_step(CaptureState& s, double now);
  static void _close_rate_segment(CaptureState& s);
  std::int64_t _ticks_of(std::uint64_t frames) const;

  std::thread _thread;
  std::exception_ptr _error;  // the failure that ended the capture thread
  ReadyEvent _ready_event;
  platform::LoopbackFormat _format;
};
