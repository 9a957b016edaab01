#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_pipe.h"
#include "platform/process.h"
#include "audio/source_aligner.h"
#include "engine/recording_timeline.h"

// One input of the live audio encoder: "mic" or "sys" (unique within the
// list), the rate and channel count of the 16-bit interleaved PCM fed for it.
struct LiveAudioSource {
  QString name;
  int rate = 0;
  int channels = 0;
};

// One PCM block as a capture thread hands it over: interleaved signed 16-bit
// little-endian samples, the frame count the feeder gives for them, and the
// capture time of its first frame in seconds of platform::monotonic_seconds().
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
  // Throws away every queued block.
  void discard_all();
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

// Where one source stands on the recording's time line (frames at its rate).
struct LiveAudioProgress {
  bool started = false;            // first block or first silence placed
  std::int64_t written = 0;        // frames written, silence included
  std::int64_t pad = 0;            // frames of silence put in
  std::int64_t drop = 0;           // frames of the source cut where they overlapped
  std::int64_t repeated = 0;       // single frames repeated by the drift correction
  std::int64_t left_out = 0;       // single frames left out by the drift correction
  double error_s = 0.0;            // smoothed placement error, + behind
  std::optional<double> last_t;    // capture time of the last block's end
};
// The per-source state of the live encoder.
struct LiveAudioWriter {
  LiveAudioWriter(const LiveAudioSource& source, std::unique_ptr<platform::NamedPipe> pipe, std::size_t queue_capacity)
      : name(source.name), rate(source.rate), channels(source.channels), handle(std::move(pipe)),
        queue(queue_capacity), aligner(source.rate, source.channels) {}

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

  // A consistent copy of the progress, from any thread.
  LiveAudioProgress snapshot() const;

  // Capture time of the end of the latest block fed in, kept or not; NaN
  // before the first.
  std::atomic<double> fed_until{std::numeric_limits<double>::quiet_NaN()};

  // ---- Writer-thread state.
  SourceAligner aligner;
  std::vector<std::int16_t> out;  // what goes into the pipe next
  // The progress as the writer thread last published it.
  mutable std::mutex mutex;
  LiveAudioProgress progress;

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
// has a writer thread that puts its blocks on the recording's time line by
// their capture times (SourceAligner: silence where a source left a gap,
// overlaps cut, its clock's drift corrected continuously) and fills silence
// while the source is away, a few seconds behind the clock so that a source
// that delivers in bursts is not overtaken.
//
// Calling order, on the recording thread unless said otherwise: construct;
// `start()` once; after true, `feed` from any thread; `finish()`. Everything that feeds the encoder must have stopped before it
// is destroyed. After `start()` returned false the encoder is simply dropped.
class LiveAudioEncoder {
 public:
  static constexpr std::size_t kQueueCapacity = 600;
  // Idle silence is filled this far behind the clock: a source that delivers
  // in bursts (an idle sink's monitor renders 2 s at a time) is never
  // overtaken by the fill.
  static constexpr double kFillLag = 2.5;

  // What the encoder writes: the video road's AAC track in MP4, or the
  // sound-only road's 16-bit PCM WAV (RF64 once it outgrows the 4 GiB of a
  // WAV header; a single source keeps its channel count).
  enum class Output { AacMp4, PcmWav };
  // When the WAV is RF64: once it outgrows a RIFF header (as every recording
  // of more than about six hours does), or from its first byte on.
  enum class Rf64 { PastRiffLimit, Always };

  LiveAudioEncoder(QString ffmpeg_path, QString out_path, int audio_bitrate, std::vector<LiveAudioSource> sources,
                   std::shared_ptr<const RecordingTimeline> timeline, int target_rate, Output output = Output::AacMp4);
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

  // Hands one block of source `name` over, `t` the capture time of its first
  // frame; never waits. Dropped when the name is unknown, the encoder is
  // closing, the source has failed or its queue is full.
  void feed(const QString& name, QByteArray pcm, int frames, double t);

  // Drains the queues, fills every source with silence up to the recording
  // time of the call, ends the pipes and the process and validates the file.
  // Returns `out_path` when it is usable, else none. A later call returns the
  // first call's result.
  std::optional<QString> finish();

  // Waits until every source but those named in `skip` has been fed its
  // sound up to the capture time `until` (whether or not its writer still
  // runs), at most `limit_s` seconds; true when all were.
  // A source that delivers in bursts hands over the end of a recording only
  // after it: this keeps that end from being filled with silence.
  bool wait_for_sources(double until, double limit_s, const QStringList& skip = {}) const;

  // True once the encoder process has ended before `finish()` (it failed):
  // nothing fed from then on reaches the file. On the recording thread.
  bool ended_early() const { return proc && !_finished.load() && !proc->running(); }
  // Once the encoder process has ended early: the errno of the write of its
  // file that ended it, read from what it said and from its file's disk
  // (child_write_error); 0 while it runs, or when it ended for another
  // reason. Asked once, then kept. On the recording thread.
  int write_error();

  // The pipe path of a source; only the tail before `start()`.
  QString _pipe_name(const QString& name) const;
  // The ffmpeg argument list, the program first.
  std::vector<std::string> _command_line() const;
  LiveAudioWriter* writer(const QString& name) const;

  const QString ffmpeg_path;
  const QString out_path;
  const int audio_bitrate;
  const std::vector<LiveAudioSource> sources;
  const std::shared_ptr<const RecordingTimeline> timeline;
  const int target_rate;
  const Output output;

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

  // Set before `start()`.
  Rf64 rf64 = Rf64::PastRiffLimit;

  // Makes the encoder's threads; tests replace it to make a start fail.
  LiveAudioThread::Spawner spawn_thread = [](std::function<void()> body) { return std::thread(std::move(body)); };

 private:
  // A failure that ends a writer.
  struct WriterFailure {
    LiveAudioError error;
  };

  void _writer_loop(LiveAudioWriter& w);
  static void _drop_queue(LiveAudioWriter& w);
  void _connect_loop(LiveAudioWriter& w);
  void _write_aligned(LiveAudioWriter& w, const LiveAudioBlock& block);
  void _fill_silence(LiveAudioWriter& w, double media_until);
  void _flush(LiveAudioWriter& w, std::optional<double> last_t = std::nullopt);
  void _close_handles();
  void _abandon();
  std::optional<QString> _finish_once();

  std::atomic<double> _end_media;  // NaN until finish() sets where every source ends
  std::unique_ptr<platform::PipeFolder> _pipe_dir;
  std::mutex _finish_mutex;
  std::optional<QString> _result;
  std::optional<int> _write_error;
};
