#include "audio/live_audio_encoder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

#include "engine/diagnostics.h"
#include "engine/disk_room.h"
#include "engine/encoder_discovery.h"
#include "platform/clock.h"

namespace {

// Idle poll of a writer: how long it waits for a block before it fills
// silence.
constexpr double kIdlePoll = 0.2;
// How long a block waits for the encoder process to open its pipe.
constexpr double kConnectWait = 10.0;
// Idle silence is written only once at least this much is due.
constexpr double kMinIdleFill = 0.1;

// finish(): waits for the writers, the process, and after killing it.
constexpr double kWriterJoin = 2.0;
constexpr double kProcessExit = 10.0;
constexpr double kAfterKill = 5.0;
// Once the pipes are closed and the process has ended, nothing holds a writer
// thread any more; this only bounds the wait against the unforeseen.
constexpr double kLateJoin = 5.0;

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

std::string local_path(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

// ---- LiveAudioQueue

bool LiveAudioQueue::try_put(LiveAudioBlock block) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || blocks_.size() >= capacity_) return false;
    blocks_.push_back(std::move(block));
  }
  cv_.notify_one();
  return true;
}

LiveAudioQueue::Take LiveAudioQueue::take(double timeout_s, LiveAudioBlock& out) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, std::chrono::duration<double>(timeout_s), [this] { return !blocks_.empty() || closed_; });
  if (!blocks_.empty()) {
    out = std::move(blocks_.front());
    blocks_.pop_front();
    return Take::Block;
  }
  return closed_ ? Take::End : Take::Idle;
}

void LiveAudioQueue::discard_all() {
  std::lock_guard lock(mutex_);
  blocks_.clear();
}

void LiveAudioQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::size_t LiveAudioQueue::size() const {
  std::lock_guard lock(mutex_);
  return blocks_.size();
}

// ---- LiveAudioThread

LiveAudioThread::~LiveAudioThread() { join(); }

void LiveAudioThread::start(const Spawner& spawn, std::function<void()> body) {
  {
    std::lock_guard lock(mutex_);
    done_ = false;
  }
  try {
    thread_ = spawn([this, body = std::move(body)] {
      try {
        body();
      } catch (...) {
        // The bodies keep their own failures; nothing may escape a thread.
      }
      {
        std::lock_guard lock(mutex_);
        done_ = true;
      }
      cv_.notify_all();
    });
  } catch (...) {
    std::lock_guard lock(mutex_);
    done_ = true;
    throw;
  }
}

bool LiveAudioThread::wait_for(double timeout_s) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, timeout_s)), [this] { return done_; });
}

bool LiveAudioThread::running() const {
  std::lock_guard lock(mutex_);
  return !done_;
}

void LiveAudioThread::join() {
  if (thread_.joinable()) thread_.join();
}

// ---- LiveAudioWriter

std::optional<LiveAudioError> LiveAudioWriter::error() const {
  std::lock_guard lock(error_mutex_);
  return error_;
}

void LiveAudioWriter::set_error(LiveAudioError e) {
  std::lock_guard lock(error_mutex_);
  error_ = std::move(e);
  failed_.store(true);
}

LiveAudioProgress LiveAudioWriter::snapshot() const {
  std::lock_guard lock(mutex);
  return progress;
}

// ---- LiveAudioEncoder: construction, pipes and process

LiveAudioEncoder::LiveAudioEncoder(QString ffmpeg_path_, QString out_path_, int audio_bitrate_,
                                   std::vector<LiveAudioSource> sources_,
                                   std::shared_ptr<const RecordingTimeline> timeline_, int target_rate_,
                                   Output output_)
    : ffmpeg_path(std::move(ffmpeg_path_)),
      out_path(std::move(out_path_)),
      audio_bitrate(audio_bitrate_),
      sources(std::move(sources_)),
      timeline(std::move(timeline_)),
      target_rate(target_rate_),
      output(output_),
      _tag(QStringLiteral("%1_%2").arg(QCoreApplication::applicationPid()).arg(QDateTime::currentMSecsSinceEpoch())),
      _end_media(kNone) {}

LiveAudioEncoder::~LiveAudioEncoder() { _abandon(); }

QString LiveAudioEncoder::_pipe_name(const QString& name) const {
  const QString tail = QStringLiteral("TavoraLive_%1_%2").arg(_tag, name);
  if (!_pipe_dir) return tail;
  return QFile::decodeName(QByteArray::fromStdString(_pipe_dir->path())) + '/' + tail;
}

std::vector<std::string> LiveAudioEncoder::_command_line() const {
  std::vector<std::string> args = {local_path(ffmpeg_path), "-y", "-hide_banner", "-loglevel", "error"};
  for (const LiveAudioSource& s : sources) {
    // The WAV is the recording itself: its sound goes to the disk as it
    // comes, so that a disk that fills or a program that ends keeps all of
    // it up to then. Raw input needs no probing (which would hold back the
    // first five seconds).
    if (output == Output::PcmWav) args.insert(args.end(), {"-probesize", "32", "-analyzeduration", "0"});
    for (const std::string& a : {std::string("-f"), std::string("s16le"), std::string("-ar"), std::to_string(s.rate),
                                 std::string("-ac"), std::to_string(s.channels), std::string("-i"),
                                 local_path(_pipe_name(s.name))}) {
      args.push_back(a);
    }
  }
  const int n = static_cast<int>(sources.size());
  // The AAC encoder puts 1024 samples of its own before the sound. A file
  // written in fragments has no edit list to tell players to skip them, so
  // the sound's first 1024 samples (23 ms, the recording's very first
  // moment) are left out in their place: every sample after them plays at
  // its time on the recording's time line, as in a file with that list.
  const QString priming = output == Output::AacMp4 ? QStringLiteral(",atrim=start_sample=1024,asetpts=PTS-STARTPTS")
                                                   : QString();
  if (n >= 2) {
    QStringList chains;
    QString labels;
    for (int k = 0; k < n; ++k) {
      chains << QStringLiteral("[%1:a]aformat=channel_layouts=stereo,aresample=%2[s%1]").arg(k).arg(target_rate);
      labels += QStringLiteral("[s%1]").arg(k);
    }
    chains << QStringLiteral("%1amix=inputs=%2:duration=longest,aresample=%3%4[a]")
                  .arg(labels)
                  .arg(n)
                  .arg(target_rate)
                  .arg(priming);
    args.insert(args.end(), {"-filter_complex", chains.join(';').toStdString(), "-map", "[a]"});
  } else {
    args.insert(args.end(),
                {"-map", "0:a:0", "-af", QStringLiteral("aresample=%1%2").arg(target_rate).arg(priming).toStdString()});
  }
  if (output == Output::PcmWav) {
    args.insert(args.end(), {"-c:a", "pcm_s16le"});
    if (n >= 2) args.insert(args.end(), {"-ac", "2"});
    args.insert(args.end(), {"-flush_packets", "1", "-f", "wav", "-rf64", rf64 == Rf64::Always ? "always" : "auto",
                             local_path(tavora::_short_path(out_path))});
    return args;
  }
  for (const QString& a : tavora::aac_arguments(tavora::_aac_encoder(ffmpeg_path), audio_bitrate))
    args.push_back(a.toStdString());
  // Fragments of a second, each written out as it is complete: the file
  // plays up to its last whole fragment whatever ends its encoder (a write
  // that fails, the program killed), with no index needed at its end.
  args.insert(args.end(), {"-ac", "2", "-movflags", "+empty_moov+default_base_moof", "-frag_duration", "1000000",
                           "-flush_packets", "1", "-f", "mp4", local_path(tavora::_short_path(out_path))});
  return args;
}

LiveAudioWriter* LiveAudioEncoder::writer(const QString& name) const {
  for (const auto& w : _writers) {
    if (w->name == name) return w.get();
  }
  return nullptr;
}

bool LiveAudioEncoder::start() {
  try {
    const auto fail = [this] {
      _closed = true;
      _close_handles();
      _pipe_dir.reset();
      return false;
    };
    std::string error;
    _pipe_dir = platform::PipeFolder::create("tavora-live-", &error);
    if (!_pipe_dir) {
      const QString first = sources.empty() ? QString() : sources.front().name;
      diag("创建音频管道失败(" + first + "): " + QString::fromStdString(error));
      return fail();
    }
    for (const LiveAudioSource& s : sources) {
      auto pipe = platform::NamedPipe::create(local_path(_pipe_name(s.name)), &error);
      if (!pipe) {
        diag("创建音频管道失败(" + s.name + "): " + QString::fromStdString(error));
        return fail();
      }
      _writers.push_back(std::make_unique<LiveAudioWriter>(s, std::move(pipe), kQueueCapacity));
    }

    const std::vector<std::string> args = _command_line();
    auto child = std::make_unique<platform::ChildProcess>();
    // What it says (its errors only) goes beside the pipes, for the log.
    platform::ProcessOptions options;
    options.stderr_mode = platform::Stream::File;
    options.stderr_file = local_path(_pipe_name("log"));
    if (!child->start(args.front(), std::vector<std::string>(args.begin() + 1, args.end()), options, &error)) {
      diag("启动实时音频编码器失败: " + QString::fromStdString(error));
      return fail();
    }
    proc = std::move(child);

    for (const auto& w : _writers) {
      LiveAudioWriter* raw = w.get();
      w->thread = std::make_unique<LiveAudioThread>();
      w->thread->start(spawn_thread, [this, raw] { _writer_loop(*raw); });
      w->connector = std::make_unique<LiveAudioThread>();
      w->connector->start(spawn_thread, [this, raw] { _connect_loop(*raw); });
    }
    return true;
  } catch (...) {
    // Leave nothing behind, then let the caller report it.
    _abandon();
    throw;
  }
}

void LiveAudioEncoder::_connect_loop(LiveAudioWriter& w) {
  std::string error;
  if (w.handle->connect(&error)) return;
  // Closed before a reader came: that is the end, not a failure.
  if (w.handle->closed()) return;
  w.set_error({"PipeError", QString::fromStdString(error)});
}

void LiveAudioEncoder::_close_handles() {
  for (const auto& w : _writers) w->handle->close();
}

void LiveAudioEncoder::_abandon() {
  _closed = true;
  for (const auto& w : _writers) w->queue.close();
  // A writer blocked in a write is released by the end of its reader.
  if (proc && proc->started() && !proc->exit_status()) {
    proc->kill();
    proc->wait_for(kAfterKill);
  }
  _close_handles();
  for (const auto& w : _writers) {
    if (w->thread) w->thread->join();
    if (w->connector) w->connector->join();
  }
  _pipe_dir.reset();
}

// ---- Feeding and alignment

void LiveAudioEncoder::feed(const QString& name, QByteArray pcm, int frames, double t) {
  LiveAudioWriter* w = writer(name);
  if (!w) return;
  const double end = t + static_cast<double>(frames) / w->rate;
  double was = w->fed_until.load();
  while ((std::isnan(was) || was < end) && !w->fed_until.compare_exchange_weak(was, end)) {
  }
  if (_closed.load()) return;
  if (w->failed()) return;
  w->queue.try_put({std::move(pcm), frames, t});
}

bool LiveAudioEncoder::wait_for_sources(double until, double limit_s, const QStringList& skip) const {
  const double give_up = platform::monotonic_seconds() + limit_s;
  for (;;) {
    bool all = true;
    for (const auto& w : _writers) {
      if (skip.contains(w->name)) continue;
      const double fed = w->fed_until.load();
      if (std::isnan(fed) || fed < until) all = false;
    }
    if (all) return true;
    if (platform::monotonic_seconds() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void LiveAudioEncoder::_writer_loop(LiveAudioWriter& w) {
  try {
    LiveAudioBlock block;
    for (;;) {
      const LiveAudioQueue::Take got = w.queue.take(kIdlePoll, block);
      if (got == LiveAudioQueue::Take::Idle) {
        if (!_closed.load()) {
          const std::optional<double> until =
              timeline->media_time_clamped(platform::monotonic_seconds() - kFillLag);
          if (until) _fill_silence(w, *until);
        }
        continue;
      }
      if (got == LiveAudioQueue::Take::End) {
        const double end = _end_media.load();
        if (!std::isnan(end) && !w.failed() && w.handle->wait_connected(kConnectWait)) _fill_silence(w, end);
        // This input ends here. ffmpeg opens its inputs one after the other
        // and reads each until it knows its stream: the next pipe is opened
        // only once this one has given enough or ended, which for a source
        // that delivered nothing is its end.
        w.handle->close();
        return;
      }

      if (!w.handle->wait_connected(kConnectWait)) throw WriterFailure{{"TimeoutError", "ffmpeg 未连接命名管道"}};
      if (w.failed()) {
        _drop_queue(w);
        return;
      }
      _write_aligned(w, block);
      block = {};
    }
  } catch (const WriterFailure& f) {
    w.set_error(f.error);
  } catch (const std::exception& e) {
    w.set_error({"RuntimeError", QString::fromLocal8Bit(e.what())});
  } catch (...) {
    w.set_error({"RuntimeError", "unknown error"});
  }
  diag("实时音频写入失败(" + w.name + "): " + w.error().value_or(LiveAudioError{}).message);
  _drop_queue(w);
}

// A failed writer takes nothing more: its queue refuses new blocks and lets
// go of those it holds, even one fed while the failure was being noted.
void LiveAudioEncoder::_drop_queue(LiveAudioWriter& w) {
  w.queue.close();
  w.queue.discard_all();
}

void LiveAudioEncoder::_write_aligned(LiveAudioWriter& w, const LiveAudioBlock& block) {
  const std::int64_t b = static_cast<std::int64_t>(w.channels) * 2;
  const std::int64_t frames = std::min<std::int64_t>(block.frames, block.pcm.size() / b);
  w.out.clear();
  w.aligner.place(reinterpret_cast<const std::int16_t*>(block.pcm.constData()), frames, block.t, *timeline, w.out);
  _flush(w, block.t + static_cast<double>(frames) / w.rate);
}

void LiveAudioEncoder::_fill_silence(LiveAudioWriter& w, double media_until) {
  // Nothing goes into a pipe that the encoder has not opened yet; the gap is
  // made up in one go once it has.
  if (!w.connected()) return;
  w.out.clear();
  w.aligner.fill_to(media_until, kMinIdleFill, w.out);
  _flush(w);
}

// Writes what the aligner put out, then publishes where the source stands
// (with `last_t`, the capture time up to which it has been handed over).
void LiveAudioEncoder::_flush(LiveAudioWriter& w, std::optional<double> last_t) {
  if (!w.out.empty()) {
    std::string error;
    if (!w.handle->write(reinterpret_cast<const char*>(w.out.data()), w.out.size() * sizeof(std::int16_t), &error))
      throw WriterFailure{{"PipeError", QString::fromStdString(error)}};
    w.out.clear();
  }
  const SourceAligner& a = w.aligner;
  std::lock_guard lock(w.mutex);
  LiveAudioProgress& p = w.progress;
  if (last_t) p.last_t = last_t;
  p.started = a.started();
  p.written = a.written();
  p.pad = a.padded();
  p.drop = a.dropped();
  p.repeated = a.repeated();
  p.left_out = a.left_out();
  p.error_s = a.error_s();
}

// ---- Finishing

int LiveAudioEncoder::write_error() {
  if (_write_error) return *_write_error;
  if (!ended_early()) return 0;
  const QString said = stderr_file_tail(_pipe_name("log"));
  if (!said.isEmpty()) diag("实时音频编码器提前结束: " + said);
  _write_error = child_write_error(said, QFileInfo(out_path).absolutePath());
  return *_write_error;
}

std::optional<QString> LiveAudioEncoder::finish() {
  std::lock_guard lock(_finish_mutex);
  if (_finished.load()) return _result;
  _result = _finish_once();
  return _result;
}

std::optional<QString> LiveAudioEncoder::_finish_once() {
  _finished = true;
  // Every source ends where the recording stands now.
  if (const std::optional<double> end = timeline->media_time_clamped(platform::monotonic_seconds())) {
    _end_media.store(*end);
  }
  _closed = true;
  // The end marker: the writers write out what is queued, fill up to the
  // end, then end.
  for (const auto& w : _writers) w->queue.close();
  for (const auto& w : _writers) {
    if (w->thread) w->thread->wait_for(kWriterJoin);
  }

  std::vector<LiveAudioWriter*> stuck;
  for (const auto& w : _writers) {
    if (w->thread && w->thread->running()) stuck.push_back(w.get());
  }
  if (!stuck.empty() && proc) {
    diag("实时音频写入线程未退出，结束编码器");
    _killed = true;
    proc->kill();
    for (LiveAudioWriter* w : stuck) w->thread->wait_for(kWriterJoin);
  }

  // The end of every input: ffmpeg completes the file and exits.
  _close_handles();
  std::optional<platform::ExitStatus> status;
  if (proc) {
    status = proc->wait_for(kProcessExit);
    if (!status) {
      proc->kill();
      status = proc->wait_for(kAfterKill);
    }
  }
  // With the pipes closed and the process gone nothing holds a thread now.
  for (const auto& w : _writers) {
    if (w->thread && w->thread->wait_for(kLateJoin)) w->thread->join();
    if (w->connector && w->connector->wait_for(kLateJoin)) w->connector->join();
  }
  const QString encoder_said = proc ? stderr_file_tail(_pipe_name("log")) : QString();
  _pipe_dir.reset();

  QStringList errors;
  for (const auto& w : _writers) {
    if (auto e = w->error()) errors << e->text();
  }
  // A process that did not end by itself has not completed the container.
  if (proc && status != std::optional<platform::ExitStatus>(0)) {
    const QString why = status ? QStringLiteral("ffmpeg 退出状态 %1").arg(*status) : QStringLiteral("ffmpeg 未退出");
    errors << LiveAudioError{"EncoderError", why}.text();
  }

  const QFileInfo file(out_path);
  const bool usable = errors.isEmpty() && !_killed.load() && file.exists() && file.size() > 1024;
  if (!usable) {
    diag("实时音频收尾失败: " + (errors.isEmpty() ? QStringLiteral("输出文件为空") : "[" + errors.join(", ") + "]") +
         (encoder_said.isEmpty() ? QString() : "; ffmpeg: " + encoder_said));
    return std::nullopt;
  }
  for (const auto& w : _writers) {
    const LiveAudioProgress p = w->snapshot();
    const std::optional<double> heard = p.last_t ? timeline->media_time_clamped(*p.last_t) : std::nullopt;
    if (!heard) continue;
    const auto secs = [&w](double frames) { return QString::number(frames / w->rate, 'f', 2); };
    diag("音频时间轴(" + w->name + "): 写入" + secs(static_cast<double>(p.written)) + "s, 墙钟" +
         QString::number(*heard, 'f', 2) + "s, 补静音" +
         secs(static_cast<double>(p.pad)) + "s, 丢帧" + secs(static_cast<double>(p.drop)) + "s, 漂移校正 +" +
         QString::number(p.repeated) + "/-" + QString::number(p.left_out) + "帧");
  }
  return out_path;
}
