#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_pipe.h"
#include "platform/process.h"

// One input of the live audio encoder: "mic" or "sys" (unique within the
// list), the rate and channel count of the 16-bit interleaved PCM fed for it.
struct LiveAudioSource {
  QString name;
  int rate = 0;
  int channels = 0;
};

// One PCM block as a capture thread hands it over: interleaved signed 16-bit
// little-endian samples, the frame count the feeder gives for them, and the
// block's arrival time in seconds of platform::monotonic_seconds().
struct LiveAudioBlock {
  QByteArray pcm;
  int frames = 0;
  double t = 0.0;
};

// The failure that ended one source: its kind and its text.
struct LiveAudioError {
  QString kind;
  QString message;
  // The form used in the finishing diagnostics: Kind('message').
  QString text() const { return kind + "('" + message + "')"; }
};

// The bounded block queue of one source. `try_put` never waits and drops the
// block when the queue is full. Closing the queue is the end marker: it needs
// no room, and the reader sees the end once it has taken every block queued
// before it.
class LiveAudioQueue {
 public:
  enum class Take { Block, Idle, End };

  explicit LiveAudioQueue(std::size_t capacity) : capacity_(capacity) {}

  // False when the block was dropped (queue full or closed).
  bool try_put(LiveAudioBlock block);
  // Waits up to `timeout_s` for the next block. Idle: nothing came in time;
  // End: the queue is closed and empty.
  Take take(double timeout_s, LiveAudioBlock& out);
  // Throws away every queued block; true when the queue has been closed.
  bool discard_all();
  void close();
  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<LiveAudioBlock> blocks_;
  bool closed_ = false;
};

// A thread whose end can be waited for with a time-out. The destructor joins
// it; whoever owns one makes sure first that its body will return.
class LiveAudioThread {
 public:
  using Spawner = std::function<std::thread(std::function<void()>)>;

  LiveAudioThread() = default;
  ~LiveAudioThread();
  LiveAudioThread(const LiveAudioThread&) = delete;
  LiveAudioThread& operator=(const LiveAudioThread&) = delete;

  // Runs `body` on a new thread made by `spawn`; whatever `spawn` throws
  // reaches the caller, and the object then counts as ended.
  void start(const Spawner& spawn, std::function<void()> body);
  // True once the body has returned (or the thread never started).
  bool wait_for(double timeout_s);
  bool running() const;
  void join();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = true;
  std::thread thread_;
};

// Where one source's timeline stands. Frame k written since the anchoring
// belongs to time `wall0` + k / rate.
struct LiveAudioTimeline {
  bool started = false;              // first block or first idle silence written
  double written = 0.0;              // frames written since the anchoring, silence included
  double checked = 0.0;              // `written` at the last drift check
  double wall0 = 0.0;                // time of frame 0 of the current timeline
  std::int64_t skip = 0;             // frames still to cut from coming blocks
  std::optional<double> anchor;      // none while unanchored
  std::optional<double> last_t;      // arrival time of the last block written
  std::int64_t pad = 0;              // total frames of silence written
  std::int64_t drop = 0;             // total frames cut
};

// The per-source state of the live encoder.
struct LiveAudioWriter {
  LiveAudioWriter(const LiveAudioSource& source, std::unique_ptr<platform::NamedPipe> pipe, std::size_t queue_capacity)
      : name(source.name), rate(source.rate), channels(source.channels), handle(std::move(pipe)),
        queue(queue_capacity) {}

  const QString name;
  const int rate;
  const int channels;
  // The pipe into the encoder process; closed (not destroyed) by
  // `_close_handles`, so a writer still inside a write never loses it.
  const std::unique_ptr<platform::NamedPipe> handle;
  LiveAudioQueue queue;

  // Set once the encoder process has opened the pipe.
  bool connected() const { return handle->connected(); }

  std::optional<LiveAudioError> error() const;
  bool failed() const { return failed_.load(); }
  void set_error(LiveAudioError e);

  // A consistent copy of the timeline fields.
  LiveAudioTimeline snapshot() const;

  // ---- Writer-thread state.
  // The timeline, guarded by `mutex`: `set_t0` on the recording thread and the
  // writer thread both anchor it. The lock is never held across a pipe write
  // or a wait.
  mutable std::mutex mutex;
  LiveAudioTimeline timeline;
  QByteArray zero;  // one second of silence, made by the first silence write

  std::unique_ptr<LiveAudioThread> thread;     // the writer thread
  std::unique_ptr<LiveAudioThread> connector;  // the pipe-connection thread

 private:
  mutable std::mutex error_mutex_;
  std::optional<LiveAudioError> error_;
  std::atomic<bool> failed_{false};
};

// Encodes the sound of one video recording to AAC while it runs: one ffmpeg
// process reads each source's 16-bit PCM from a named pipe of its own, mixes
// the sources and writes one stereo track in an MP4 container. Every source
// has a writer thread that puts its blocks on the wall-clock timeline that
// starts at the first video frame (silence where the source is behind,
// samples cut where it is ahead, checked once per 5 s of written audio) and
// fills silence while the source is idle.
//
// Calling order, on the recording thread unless said otherwise: construct;
// `start()` once; after true, `set_t0` at most once and `feed` from any
// thread; `audio_origin()`; `finish()`. Everything that feeds the encoder
// must have stopped before it is destroyed. After `start()` returned false
// the encoder is simply dropped.
class LiveAudioEncoder {
 public:
  using PauseCheck = std::function<bool()>;

  static constexpr std::size_t kQueueCapacity = 600;

  LiveAudioEncoder(QString ffmpeg_path, QString out_path, int audio_bitrate, std::vector<LiveAudioSource> sources,
                   PauseCheck pause_check, int target_rate);
  // Ends whatever still runs: the encoder process is killed, the pipes are
  // closed and removed, the threads joined.
  ~LiveAudioEncoder();
  LiveAudioEncoder(const LiveAudioEncoder&) = delete;
  LiveAudioEncoder& operator=(const LiveAudioEncoder&) = delete;

  // Creates the pipes, launches ffmpeg and starts two threads per source.
  // True when the process was launched; false after a handled failure (a
  // line printed, nothing left behind). Any other error is thrown, after
  // everything started so far has been ended and removed.
  bool start();

  // Hands one block of source `name` over; never waits. Dropped when the
  // name is unknown, the encoder is closing, the source has failed or its
  // queue is full.
  void feed(const QString& name, QByteArray pcm, int frames, double t);

  // The time of the first video frame: the origin of every source that is
  // not anchored yet.
  void set_t0(double t0);

  // Drains the queues, ends the pipes and the process and validates the
  // file. Returns `out_path` when it is usable, else none. A later call
  // returns the first call's result.
  std::optional<QString> finish();

  // The origin given by `set_t0`, none before.
  std::optional<double> t0() const;
  // Where the audio file begins on the clock: `t0`, or without it the
  // earliest origin among the sources (none when no source has one).
  std::optional<double> audio_origin() const;

  // The pipe path of a source; only the tail before `start()`.
  QString _pipe_name(const QString& name) const;
  // The ffmpeg argument list, the program first.
  std::vector<std::string> _command_line() const;
  LiveAudioWriter* writer(const QString& name) const;

  const QString ffmpeg_path;
  const QString out_path;
  const int audio_bitrate;
  const std::vector<LiveAudioSource> sources;
  const PauseCheck pause_check;
  const int target_rate;

  // The ffmpeg process, none until `start` launched it.
  std::unique_ptr<platform::ChildProcess> proc;
  // Set by `start` in the order of `sources`, unchanged afterwards.
  std::vector<std::unique_ptr<LiveAudioWriter>> _writers;
  std::atomic<bool> _closed{false};
  std::atomic<bool> _finished{false};
  std::atomic<bool> _killed{false};
  // Makes this encoder's pipe names unique: process id and wall-clock
  // milliseconds.
  const QString _tag;

  // Makes the encoder's threads; tests replace it to make a start fail.
  LiveAudioThread::Spawner spawn_thread = [](std::function<void()> body) { return std::thread(std::move(body)); };

 private:
  // A failure that ends a writer.
  struct WriterFailure {
    LiveAudioError error;
  };

  void _writer_loop(LiveAudioWriter& w);
  void _connect_loop(LiveAudioWriter& w);
  void _write_aligned(LiveAudioWriter& w, const LiveAudioBlock& block);
  void _write_silence(LiveAudioWriter& w, std::int64_t frames);
  void _fill_silence(LiveAudioWriter& w);
  void _pipe_write(LiveAudioWriter& w, const char* data, std::size_t size);
  void _pause_reset(LiveAudioWriter& w);
  void _reanchor_idle(LiveAudioWriter& w);
  void _close_handles();
  void _abandon();
  std::optional<QString> _finish_once();

  std::atomic<double> _t0;  // NaN while none
  std::unique_ptr<platform::PipeFolder> _pipe_dir;
  std::mutex _finish_mutex;
  std::optional<QString> _result;
};
