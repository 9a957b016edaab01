#include "audio/audio_recording_thread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "audio/capture_spill.h"
#include "audio/microphone_gain.h"
#include "audio/microphone_relay.h"
#include "audio/sound_start_error.h"
#include "audio/wav_file.h"
#include "audio/wav_repair.h"
#include "engine/diagnostics.h"
#include "engine/encoder_discovery.h"
#include "engine/write_fault.h"
#include "platform/clock.h"
#include "platform/file_io.h"

AudioRecordingThread::AudioRecordingThread(const QString& source, int mic, int sys, const QString& output)
    : QThread(nullptr), audio_source(source), mic_volume(mic / 100.0), sys_volume(sys / 100.0), output_file(output) {}

AudioRecordingThread::~AudioRecordingThread() {
  stop_flag = true;
  wait();
}

std::optional<int> AudioRecordingThread::_find_mic_device(const platform::AudioDeviceList& list) {
  // The input the user made the default in the desktop's sound settings.
  const int def = list.default_input;
  if (def >= 0 && static_cast<std::size_t>(def) < list.devices.size() &&
      list.devices[static_cast<std::size_t>(def)].max_input_channels > 0) {
    return def;
  }
  for (std::size_t i = 0; i < list.devices.size(); ++i) {
    const platform::AudioDeviceInfo& d = list.devices[i];
    if (d.max_input_channels > 0 && QString::fromUtf8(d.name).toLower().contains("mic")) return static_cast<int>(i);
  }
  return std::nullopt;
}

namespace {

// Why a recording could not begin on a disk without room, and what helps.
const char* const kDiskFullAtStart = "输出目录所在的磁盘已满。\n请清理磁盘，或在“设置”中选择其他输出目录。";

}  // namespace

void AudioRecordingThread::run() {
  try {
    if (_no_room()) {
      diag("录音错误: 磁盘空间已满: " + QDir::toNativeSeparators(QFileInfo(output_file).absolutePath()));
      _tell_failure(kDiskFullAtStart);
    } else if (audio_source == "system") {
      _record_system();
    } else if (audio_source == "both") {
      _record_both();
    } else {
      _record_mic();
    }
  } catch (const SoundStartError& e) {
    // The system sound's own line was printed at its start.
    if (e.source() == SoundSource::Microphone) diag("录音错误: " + QString::fromUtf8(e.what()));
    // A source whose copy could not be made on a disk that filled meanwhile
    // did not fail itself.
    _tell_failure(!started_timeline() && _no_room() ? QString(kDiskFullAtStart) : e.problem());
  } catch (const std::exception& e) {
    const QString what = QString::fromUtf8(e.what());
    diag("录音错误: " + what);
    _tell_failure(!started_timeline() && _no_room() ? QString(kDiskFullAtStart) : what);
  }
  emit finished();
}

void AudioRecordingThread::_tell_failure(const QString& text) {
  if (started_timeline()) {
    result_notes << text;
  } else {
    result_start_failure = text;
  }
}

QString AudioRecordingThread::_part_path() const {
  const QFileInfo out(output_file);
  return out.dir().filePath(out.completeBaseName() + ".part.wav");
}

void AudioRecordingThread::_start_mic(LiveAudioEncoder& encoder) {
  try {
    _open_mic(encoder);
  } catch (...) {
    throw SoundStartError::of(std::current_exception(), SoundSource::Microphone);
  }
}

void AudioRecordingThread::_open_mic(LiveAudioEncoder& encoder) {
  const std::optional<int> device = _find_mic_device(query_audio_devices());
  if (!device) throw SoundStartError(SoundSource::Microphone, platform::SoundErrorKind::NoDevice, "没有可以录音的麦克风");
  // What the microphone captured during the recording is kept on disk too,
  // so that an encoder that fails loses nothing.
  _mic_spill = std::make_unique<CaptureSpill>(QFileInfo(output_file).absolutePath(), kRf64HeaderBytes);
  _relay = std::make_unique<MicrophoneRelay>(
      MIC_CHANNELS, [&encoder, volume = mic_volume, gain = MicrophoneGain(MIC_CHANNELS, MIC_RATE, MicrophoneGain::WAV),
                     spill = _mic_spill.get(), timeline = _timeline, wake = sound_wake](
                        const float* samples, std::size_t frames, std::uint32_t, double, double capture) mutable {
        if (wake) wake->release_microphone();
        QByteArray pcm(static_cast<qsizetype>(frames * MIC_CHANNELS * 2), Qt::Uninitialized);
        gain.convert(samples, frames, volume, reinterpret_cast<std::int16_t*>(pcm.data()));
        // What comes out of the gain was taken its delay before.
        const double taken = capture - gain.delay_seconds();
        if (spill) _keep_recorded(*timeline, spill, pcm, taken);
        encoder.feed("mic", std::move(pcm), static_cast<int>(frames), taken);
      });
  MicrophoneRelay* relay = _relay.get();
  _mic_stream = open_audio_input({MIC_RATE, MIC_CHANNELS, device},
                                 [relay](const float* samples, std::size_t frames, std::uint32_t status,
                                         double arrival, double capture) {
                                   relay->push(samples, frames, status, arrival, capture);
                                 });
  _mic_stream->start();
}

void AudioRecordingThread::_keep_recorded(const RecordingTimeline& timeline, CaptureSpill*& spill,
                                          const QByteArray& pcm, double capture) {
  constexpr qsizetype frame_bytes = MIC_CHANNELS * 2;
  const qsizetype frames = pcm.size() / frame_bytes;
  const auto frame_at = [&](double t) {
    return std::clamp<qsizetype>(static_cast<qsizetype>(std::llround((t - capture) * MIC_RATE)), 0, frames);
  };
  try {
    for (const RecordingTimeline::Span& span :
         timeline.recorded_spans(capture, capture + static_cast<double>(frames) / MIC_RATE)) {
      const qsizetype first = frame_at(span.begin);
      const qsizetype last = frame_at(span.end);
      if (last > first) spill->append(pcm.constData() + first * frame_bytes, static_cast<std::size_t>((last - first) * frame_bytes));
    }
  } catch (const std::exception& e) {
    diag("麦克风备份写入失败: " + QString::fromUtf8(e.what()));
    spill = nullptr;
  }
}

bool AudioRecordingThread::_mic_lost(const LiveAudioEncoder& encoder, double now, double* heard_until) const {
  const LiveAudioWriter* mic = encoder.writer("mic");
  if (!mic || !_mic_stream) return false;
  const double fed = mic->fed_until.load();
  *heard_until = std::isnan(fed) ? _timeline->origin().value_or(now) : fed;
  return _mic_stream->failed() || now - *heard_until > kSilentFor;
}

void AudioRecordingThread::_stop_mic() {
  if (_mic_stream) {
    _mic_stream->stop();
    _mic_stream->close();
    _mic_stream.reset();
  }
  _relay.reset();  // what came goes through first
}

void AudioRecordingThread::_start_loopback() {
  _loopback = make_loopback();
  _loopback->temp_dir = QFileInfo(output_file).absolutePath();
  // Held back until the recording starts (the encoder and the microphone
  // start meanwhile), then kept from its start to its stop, as the
  // microphone's sound is: the file kept when the encoder fails lies on the
  // recording's time beside the microphone's.
  _loopback->paused = true;
  _loopback->silence_from_start = true;
  try {
    _loopback->start();
  } catch (const std::exception& e) {
    _loopback->stop();  // a start that timed out must not run on
    diag("WASAPI loopback启动失败: " + QString::fromUtf8(e.what()));
    throw SoundStartError::of(std::current_exception(), SoundSource::SystemSound);
  }
}

LiveAudioSource AudioRecordingThread::_loopback_source() const {
  return {"sys", _loopback->samplerate.value_or(48000), _loopback->channels.value_or(2)};
}

QString AudioRecordingThread::_loopback_format() const {
  return QString("%1Hz, %2ch").arg(_loopback->samplerate.value_or(0)).arg(_loopback->channels.value_or(0));
}

// Hands the loopback's blocks to the encoder from now on.
void AudioRecordingThread::_feed_loopback(LiveAudioEncoder& encoder) {
  LiveAudioEncoder* e = &encoder;
  _loopback->on_data.publish(std::make_shared<const WasapiLoopbackRecorder::Listener>(
      [e, wake = sound_wake](const QByteArray& pcm, int frames, double t) {
        if (wake) wake->release_system();
        e->feed("sys", pcm, frames, t);
      }));
}

void AudioRecordingThread::_stop_loopback() {
  if (!_loopback) return;
  _loopback->on_data.publish(nullptr);
  _loopback->stop();
}

bool AudioRecordingThread::_record(const std::vector<LiveAudioSource>& sources,
                                   const std::function<void(LiveAudioEncoder&)>& start_sources,
                                   const std::function<void()>& stop_sources) {
  const QString part = _part_path();
  if (QFileInfo::exists(part)) QFile::remove(part);
  _timeline = std::make_shared<RecordingTimeline>();
  _started_timeline.publish(nullptr);
  mic_failed = false;
  const int rate = sources.size() == 1 ? sources.front().rate : MIC_RATE;
  LiveAudioEncoder encoder(ffmpeg_path.isEmpty() ? tavora::_find_ffmpeg() : ffmpeg_path, part, 0, sources,
                           _timeline, rate, LiveAudioEncoder::Output::PcmWav);
  encoder.rf64 = rf64;
  try {
    if (!encoder.start()) throw std::runtime_error("音频编码器未能启动");
    start_sources(encoder);
  } catch (...) {
    stop_sources();  // a source started before the encoder stops too
    throw;
  }
  if (stop_flag) {
    // Stopped while the sources were being opened: the recording never
    // began, and there is nothing to keep. Not a failure.
    stop_sources();
    sound_wake.reset();
    encoder.finish();
    if (QFileInfo::exists(part)) QFile::remove(part);
    _mic_spill.reset();
    diag("没有录到声音，不保存文件");
    result_notes << "没有录到声音：录音在开始之前就停止了。";
    return false;
  }
  const double origin = platform::monotonic_seconds();
  _timeline->start(origin);
  if (_loopback) {
    _loopback->start_time = origin;
    _loopback->paused = false;
  }
  _started_timeline.publish(_timeline);
  emit recording_started();
  bool mic_lost = false;
  int write_error = 0;
  double stop = 0.0;
  double next_room_check = origin;
  for (;;) {
    const double now = platform::monotonic_seconds();
    if (stop_flag) {
      stop = now;
      break;
    }
    if (now >= next_room_check) {
      next_room_check = now + kRoomCheck;
      // A disk about to fill, or a write of the recording's files that has
      // failed, the sources' copies or the encoder's file: a quota, a size
      // limit or the disk's own error leaves room to be seen.
      write_error = _no_room() ? ENOSPC : _failed_write();
      if (!write_error) write_error = encoder.write_error();
      if (write_error) {
        stop = now;
        break;
      }
    }
    double heard_until = 0.0;
    if (!mic_lost && _mic_lost(encoder, now, &heard_until)) {
      mic_lost = true;
      mic_failed = true;
      const QString from = format_media_time(_timeline->media_time_clamped(heard_until).value_or(0.0));
      diag("录音中麦克风中断: 从 " + from + " 起没有声音");
      if (sources.size() == 1) {
        // Nothing is left to record: the recording ends where the
        // microphone was last heard.
        result_failure = "麦克风的声音从 " + from + " 起中断，录音已停止。";
        stop = heard_until;
        break;
      }
      result_notes << "麦克风的声音从 " + from + " 起中断，之后是静音。";
    }
    QThread::msleep(20);
  }
  // Nothing after the stop belongs to the recording; what was heard up to it
  // does, even from a source that hands its sound over in bursts. A lost
  // microphone hands over nothing more.
  _timeline->pause(stop);
  if (_loopback) _loopback->end_time = stop;
  // The sound still on its way is waited for, unless it has nowhere to go:
  // the encoder has ended, or not a second of it would fit on the disk.
  const std::optional<std::uint64_t> room = free_bytes(QFileInfo(output_file).absolutePath());
  const auto second_of_sound = static_cast<std::uint64_t>(rate) * 2 * 2;
  const bool disk_full = write_error != 0;
  const bool nowhere = disk_full && (encoder.ended_early() || (room && *room < second_of_sound));
  if (!nowhere && !encoder.wait_for_sources(stop, kTailWait, mic_lost ? QStringList{"mic"} : QStringList{})) {
    diag("录音结尾: 有声源未送完停止前的声音");
  }
  stop_sources();
  sound_wake.reset();
  const std::optional<QString> done = encoder.finish();
  WriteFault fault;
  if (write_error) {
    fault = {write_error, FaultTime::DuringRecording};
  } else if (const int error = encoder.write_error()) {
    // Its last blocks are written after the stop, where the disk may refuse
    // them.
    fault = {error, FaultTime::AfterStop};
  }
  if (fault) return _keep_after_failed_write(part, done.has_value(), fault);
  if (!done || !_complete_in_place(part)) {
    // The disk may have stopped taking writes after the stop: then that is
    // why the recording could not be saved.
    if (const int error = child_write_error(QString(), QFileInfo(output_file).absolutePath()))
      return _keep_after_failed_write(part, done.has_value(), {error, FaultTime::AfterStop});
    if (QFileInfo::exists(part)) QFile::remove(part);
    QStringList kept;
    for (const KeptAfterFault::File& f : _keep_sources()) kept << QDir::toNativeSeparators(f.path) + f.holds;
    if (kept.isEmpty()) throw std::runtime_error("音频编码失败，没有生成文件");
    throw std::runtime_error(("音频编码失败，录音保留在 " + kept.join("、")).toStdString());
  }
  _mic_spill.reset();
  return _take_name(part);
}

std::error_code AudioRecordingThread::_rename_to_output(const QString& part) const {
  // A rename within the folder, which takes no room (never a copy).
  std::error_code ec;
  std::filesystem::rename(QFile::encodeName(part).toStdString(), QFile::encodeName(output_file).toStdString(), ec);
  if (ec) diag("无法保存 " + QDir::toNativeSeparators(output_file) + ": " + QString::fromStdString(ec.message()));
  return ec;
}

bool AudioRecordingThread::_take_name(const QString& part) {
  const std::error_code ec = _rename_to_output(part);
  if (!ec) return true;
  // The file is complete: it stays where it lies, and the result names it.
  result_notes << unnamed_line(output_file, part, ec.value());
  return false;
}

int AudioRecordingThread::_failed_write() const {
  if (const int error = _mic_spill ? _mic_spill->error() : 0) return error;
  return _loopback ? _loopback->spill_error() : 0;
}

bool AudioRecordingThread::_no_room() const { return no_room_left(QFileInfo(output_file).absolutePath()); }

bool AudioRecordingThread::_keep_after_failed_write(const QString& part, bool finished, const WriteFault& fault) {
  diag(fault_log_line(KeptAfterFault::Kind::Sound, fault, QFileInfo(output_file).absolutePath()));
  if (!finished) diag("录音编码器未能正常结束");
  KeptAfterFault kept;
  kept.kind = KeptAfterFault::Kind::Sound;
  kept.fault = fault;
  kept.output_file = output_file;
  const auto tell = [this, &kept] {
    const FaultReport report = report_fault(kept);
    result_failure = report.failure;
    result_notes << report.notes;
  };
  if (_complete_in_place(part)) {
    _mic_spill.reset();
    const std::error_code ec = _rename_to_output(part);
    if (ec) {
      kept.unnamed = part;
      kept.unnamed_error = ec.value();
    } else {
      diag("录音已保存到写入失败时为止: " + output_file);
      kept.output_whole = true;
    }
    tell();
    return !ec;
  }
  if (QFileInfo::exists(part) && !file_kept(part)) {
    // It cannot be read (a dead disk), yet may hold the recording: it stays
    // where it was written, for the next start, and so do the sources'
    // copies' room.
    kept.pieces_left = true;
    tell();
    return false;
  }
  // Nothing usable: its room goes to the sources' own copies.
  if (QFileInfo::exists(part)) QFile::remove(part);
  const bool had_mic = _mic_spill && !_mic_spill->empty();
  const bool had_system = _loopback && _loopback->audio_data && !_loopback->audio_data->empty();
  const std::vector<KeptAfterFault::File> copies = _keep_sources();
  kept.kept_beside = copies;
  if (!copies.empty()) {
    // A source whose copy could not be written out is missing: said so.
    const QString lost = fault.error == ENOSPC ? "磁盘上没有空间保存它。" : "它没能写入磁盘。";
    const auto kept_as = [&copies](const char* suffix) {
      return std::any_of(copies.cbegin(), copies.cend(),
                         [suffix](const KeptAfterFault::File& f) { return f.path.endsWith(suffix); });
    };
    if (had_mic && !kept_as("_mic.wav")) kept.missing << "录音缺少麦克风：" + lost;
    if (had_system && !kept_as("_sys.wav")) kept.missing << "录音缺少系统声音：" + lost;
  }
  tell();
  return false;
}

bool AudioRecordingThread::_complete_in_place(const QString& part) {
  if (QFileInfo(part).size() == 0) return false;
  // An encoder that could not write its end (out of room) leaves the sizes in
  // the header open, and may still exit as if it had.
  WavRepairResult repair = repair_wav_sizes(part);
  if (repair.state == WavHeaderState::Unwritten) {
    // A disk that takes no block more (a quota; a copy-on-write disk needs a
    // new one even to overwrite) takes the header once the sources' own
    // hidden copies have made room: the file holds what they hold.
    diag("录音文件头无法写入（" + repair.reason + "），先删除声源的备份再试");
    _drop_copies();
    repair = repair_wav_sizes(part);
  }
  if (repair.state == WavHeaderState::Unreadable) {
    diag("录音文件无法补全: " + repair.reason);
    return false;
  }
  if (repair.state == WavHeaderState::Repaired) diag("录音文件头已按文件长度补全: " + part);
  if (repair.state == WavHeaderState::Unwritten) diag("录音文件头仍无法写入，按写入时的样子保留: " + repair.reason);
  try {
    return wav_duration(part) > 0.0;
  } catch (const std::exception& e) {
    diag("录音文件无法读取: " + QString::fromUtf8(e.what()));
    return false;
  }
}

void AudioRecordingThread::_drop_copies() {
  _mic_spill.reset();
  // Stopped by now: nothing writes its capture any more.
  if (_loopback) _loopback->audio_data.reset();
}

std::vector<KeptAfterFault::File> AudioRecordingThread::_keep_sources() {
  const QFileInfo out(output_file);
  // A copy whose writing failed is named with how much of the recording it
  // holds.
  const auto keep = [&](const char* suffix, const QString& what, bool cut_short,
                        const std::function<bool(const QString&)>& save) {
    const QString path = out.dir().filePath(out.completeBaseName() + suffix);
    try {
      if (save(path)) {
        diag(what + "已保存: " + path);
        if (!cut_short) return std::optional<KeptAfterFault::File>({path, {}});
        const QString until = format_media_time(wav_duration(path));
        diag(what + "的备份写入失败，只保存到 " + until);
        return std::optional<KeptAfterFault::File>({path, "（只保存到 " + until + "，之后无法写入）"});
      }
    } catch (const std::exception& e) {
      diag(what + "保存失败: " + QString::fromUtf8(e.what()));
    }
    return std::optional<KeptAfterFault::File>();
  };
  std::vector<KeptAfterFault::File> kept;
  const auto add = [&kept](const std::optional<KeptAfterFault::File>& f) {
    if (f) kept.push_back(*f);
  };
  if (_mic_spill && !_mic_spill->empty()) {
    add(keep("_mic.wav", "麦克风声音", _mic_spill->failed(), [this](const QString& path) {
      // Where it lies, its header put in the room left for it (RF64 past
      // the 4 GiB of a RIFF header): this takes no room on a full disk. A
      // copy only where that cannot be done.
      QString why;
      if (_mic_spill->keep_as(path, wav_header(MIC_CHANNELS, MIC_RATE, _mic_spill->size(), WavHeaderRoom::ForRf64),
                              &why)) {
        return true;
      }
      diag("麦克风声音无法原地保存（" + why + "），另写一份");
      write_wav_pcm16(path, MIC_CHANNELS, MIC_RATE, *_mic_spill);
      return true;
    }));
  }
  _mic_spill.reset();
  if (_loopback) {
    add(keep("_sys.wav", "系统声音", _loopback->spill_failed,
             [this](const QString& path) { return _loopback->save_wav(path, MIC_RATE); }));
  }
  return kept;
}

bool AudioRecordingThread::_record_mic() {
  return _record({{"mic", MIC_RATE, MIC_CHANNELS}}, [this](LiveAudioEncoder& encoder) { _start_mic(encoder); },
                 [this] { _stop_mic(); });
}

void AudioRecordingThread::_record_system() {
  // The sink's format is known once the loopback runs: it starts first, and
  // feeds the encoder from the start of the recording on.
  _start_loopback();
  diag("纯录音 WASAPI loopback: " + _loopback_format());
  if (_record({_loopback_source()}, [this](LiveAudioEncoder& encoder) { _feed_loopback(encoder); },
              [this] { _stop_loopback(); })) {
    diag("系统声音已保存: " + output_file);
  }
}

void AudioRecordingThread::_record_both() {
  try {
    _start_loopback();
  } catch (const SoundStartError& e) {
    // Without system sound the microphone is recorded alone, and the result
    // says why.
    _loopback.reset();
    if (_record_mic()) result_notes << "录音没有系统声音：" + e.cause() + "。";
    return;
  }
  diag("混合录音 WASAPI loopback: " + _loopback_format());
  const bool saved = _record({{"mic", MIC_RATE, MIC_CHANNELS}, _loopback_source()},
                             [this](LiveAudioEncoder& encoder) {
                               _feed_loopback(encoder);
                               _start_mic(encoder);
                             },
                             [this] {
                               _stop_mic();
                               _stop_loopback();
                             });
  if (saved) diag("混合音频已保存: " + output_file);
}
