// The finishing of a video recording after a write of its files failed,
// during the recording or after its stop.

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <optional>

#include "audio/capture_spill.h"
#include "audio/microphone_path.h"
#include "engine/diagnostics.h"
#include "engine/disk_room.h"
#include "engine/write_fault.h"
#include "platform/file_io.h"
#include "recording/live_remux.h"
#include "recording/recording_thread.h"
#include "recording/video_encoder.h"

namespace {

QString mb(std::uint64_t bytes) { return QString::number(static_cast<double>(bytes) / 1024 / 1024, 'f', 1); }

QString seconds_text(double s) { return std::isnan(s) ? QString("?") : QString::number(s, 'f', 2); }

std::uint64_t size_of(const QString& path) {
  return static_cast<std::uint64_t>(std::max<qint64>(QFileInfo(path).size(), 0));
}

}  // namespace

void RecordingThread::_finish_after_failed_write(const WriteFault& fault, const std::optional<QString>& sound) {
  const QString folder = QFileInfo(output_file).absolutePath();
  diag(fault_log_line(KeptAfterFault::Kind::Video, fault, folder));
  KeptAfterFault kept;
  kept.kind = KeptAfterFault::Kind::Video;
  kept.with_sound = audio_source != "none";
  kept.fault = fault;
  kept.output_file = output_file;

  // The picture is written in fragments of a second: an encoder whose write
  // failed may have written part of its last one.
  bool picture_cut = false;
  if (QFileInfo::exists(temp_video_file)) {
    QString cut_why;
    const qint64 before = QFileInfo(temp_video_file).size();
    if (!cut_to_whole_fragments(temp_video_file, &cut_why)) {
      diag("临时视频无法截到完整片段: " + cut_why);
    } else if (QFileInfo(temp_video_file).size() < before) {
      picture_cut = true;
      diag(QString("临时视频截到最后一个完整片段: %1 -> %2 字节").arg(before).arg(QFileInfo(temp_video_file).size()));
    }
  }
  // A fault after the stop cost the recording its end only where it cut
  // the picture or the sound short.
  kept.cut_short = fault.when == FaultTime::DuringRecording || picture_cut || _live_cut_back ||
                   (_picture_exit && *_picture_exit != 0);

  // The live sound stands for all the sound when it reaches as far as the
  // sources' own copies do; otherwise they hold sound it lacks (the sources
  // had not handed it over yet, or the live encoder failed alone).
  FaultFacts facts;
  facts.with_sound = kept.with_sound;
  if (sound) facts.sound_seconds = _live_seconds;
  facts.copies_seconds = _copies_seconds();
  facts.room = free_bytes(folder);
  facts.refused = platform::probe_write(QFile::encodeName(folder).toStdString());
  facts.needed_with_sound = _room_to_finish(sound);
  facts.needed_from_copies = _room_to_finish(std::nullopt);
  facts.copies_bytes = _needless_copies_bytes();
  const FaultPlan plan = plan_after_fault(facts);
  if (kept.with_sound) {
    diag(QString("实时音频 %1s, 声源备份 %2s")
             .arg(sound ? seconds_text(_live_seconds) : QString("-"),
                  facts.copies_seconds ? seconds_text(*facts.copies_seconds) : QString("-")));
  }
  diag(QString("磁盘剩余 %1MB, 可腾出 %2MB, 合并需要 %3MB%4: %5")
           .arg(facts.room ? mb(*facts.room) : QString("?"), mb(plan.freed), mb(plan.needed),
                facts.refused ? ", 写入被拒绝: " + QString::fromStdString(platform::error_text(facts.refused))
                              : QString(),
                plan.finish != FaultPlan::Finish::KeepApart ? QString("合并") : QString("不合并")));
  if (plan.finish == FaultPlan::Finish::Join) {
    // The live sound holds every source: their copies go first when the
    // joining needs their room.
    if (plan.drop_copies_first) _drop_needless_copies();
    if (_join_live_sound(*sound)) {
      _cleanup_temp_audio_files();
      kept.output_whole = true;
      _tell_fault(kept);
      return;
    }
  } else if (plan.finish == FaultPlan::Finish::FromTheCopies) {
    // The sources' copies hold more: the sound is made from them, as after a
    // stop without a live sound.
    _save_loopback_sound();
    FinishingReport report = RecordingFinisher(_finishing_input(), finishing_services).run();
    if (file_kept(output_file)) {
      kept.output_whole = report.missing_sound.isEmpty();
      if (sound && kept.output_whole) {
        finishing_services.remove_file(*sound);
      } else if (sound) {
        // It holds what the files the finishing kept may lack.
        const QString kept_sound = base_name() + ".m4a";
        QString error;
        const bool renamed = finishing_services.replace_file(*sound, kept_sound, &error);
        if (!renamed) diag(QString("实时音频改名失败: %1 -> %2: %3").arg(*sound, kept_sound, error));
        report.kept_sound_files << (renamed ? kept_sound : *sound);
      }
      _tell_fault(kept);
      _note_finishing(report);
      return;
    }
  }
  _keep_apart(sound, plan.keep_copies, kept);
  _tell_fault(kept);
}

void RecordingThread::_keep_apart(const std::optional<QString>& sound, bool keep_copies, KeptAfterFault& kept) {
  const bool mic = audio_source == "mic" || audio_source == "both";
  const bool system = audio_source == "system" || audio_source == "both";
  const bool disk_full = kept.fault.error == ENOSPC;
  const QString mic_raw = output_file + ".mic.raw";
  // Under a quota even a rename takes room (the file system's own blocks
  // count): what no file kept needs goes first. That is the sources' copies
  // when the live sound holds what they hold, else the system sound's, which
  // would need room to be written out.
  if (!keep_copies) {
    _drop_needless_copies();
  } else if (const std::shared_ptr<WasapiLoopbackRecorder> wasapi = _wasapi.get()) {
    wasapi->audio_data.reset();
  }
  // The picture, up to its last whole fragment, is the output.
  QString error;
  if (QFileInfo::exists(temp_video_file) && !finishing_services.replace_file(temp_video_file, output_file, &error))
    diag(QString("临时视频改名失败: %1").arg(error));
  const bool picture_named = !QFileInfo::exists(temp_video_file);

  if (sound) {
    const QString kept_sound = base_name() + ".m4a";
    if (finishing_services.replace_file(*sound, kept_sound, &error)) {
      kept.kept_beside.push_back({kept_sound, {}});
    } else {
      // Never removed while it may be the only copy of the sound.
      diag(QString("实时音频改名失败: %1 -> %2: %3").arg(*sound, kept_sound, error));
      _kept_sound_files << *sound;
      if (picture_named) kept.kept_beside.push_back({*sound, {}});
    }
  }
  // The microphone's own copy, where it holds what the live sound lacks:
  // made a WAV file where it lies, which takes no room.
  if (mic && keep_copies && QFileInfo(mic_raw).size() > kMicRawHeaderBytes) {
    const QString wav = base_name() + "_mic.wav";
    QString why;
    if (keep_mic_raw_as_wav(mic_raw, wav, audio_channels, _mic._mic_input_rate(audio_samplerate), &why)) {
      diag("麦克风声音已保存: " + wav);
      kept.kept_beside.push_back({wav, {}});
    } else {
      // Kept all the same: it is the only copy of some of the microphone.
      diag("麦克风声音无法原地保存（" + why + "）: " + mic_raw);
      _kept_sound_files << mic_raw;
      if (picture_named && file_kept(mic_raw)) kept.missing << "视频缺少麦克风：它的声音没能保存成可以播放的文件。";
    }
  } else if (mic && !sound) {
    kept.missing << (disk_full ? "视频缺少麦克风：磁盘上没有空间保存它。" : "视频缺少麦克风：它没能写入磁盘。");
  }
  if (system && !sound)
    kept.missing << (disk_full ? "视频缺少系统声音：磁盘上没有空间保存它。" : "视频缺少系统声音：它没能写入磁盘。");
  // What could not take its name (a dead or read-only disk) stays where it
  // was written, with the sound beside it: the next start joins them.
  kept.pieces_left = !picture_named;
  if (kept.pieces_left) {
    kept.missing.clear();
    if (QFileInfo::exists(mic_raw) && !_kept_sound_files.contains(mic_raw)) _kept_sound_files << mic_raw;
  }
}

void RecordingThread::_tell_fault(const KeptAfterFault& kept) {
  const FaultReport report = report_fault(kept);
  result_failure = report.failure;
  if (report.nothing_kept) {
    _say_nothing_kept(report);
  } else {
    result_notes << report.notes;
  }
  for (const KeptAfterFault::File& f : kept.kept_beside) {
    if (!_kept_sound_files.contains(f.path)) _kept_sound_files << f.path;
  }
}

void RecordingThread::_say_nothing_kept(const FaultReport& report) {
  // What the files would lack gives way to the line that nothing was kept.
  result_notes.erase(result_notes.begin() + std::min(_notes_before_finishing, result_notes.size()), result_notes.end());
  result_notes << report.notes;
  diag("没有留下文件: " + QFileInfo(output_file).absolutePath());
}

void RecordingThread::_note_failed_finishing(const FinishingReport& report) {
  if (file_kept(output_file) && report.missing_sound.isEmpty()) return;
  // The output is missing, or lacks sound: the disk it was to be written on
  // may have stopped taking writes after the stop.
  const QString folder = QFileInfo(output_file).absolutePath();
  const int error = child_write_error(QString(), folder);
  if (!error) return;
  diag("录制文件无法保存: " + QString::fromStdString(platform::error_text(error)) + ": " + folder);
  KeptAfterFault kept;
  kept.kind = KeptAfterFault::Kind::Video;
  kept.with_sound = audio_source != "none";
  kept.fault = {error, FaultTime::AfterStop};
  kept.output_file = output_file;
  kept.output_whole = report.missing_sound.isEmpty();
  for (const QString& path : report.kept_sound_files) kept.kept_beside.push_back({path, {}});
  kept.pieces_left = QFileInfo::exists(temp_video_file);
  const FaultReport said = report_fault(kept);
  result_failure = said.failure;
  // The finishing's own lines say what the files lack; the pieces that stay
  // are said after them.
  if (said.nothing_kept) {
    _say_nothing_kept(said);
  } else if (kept.pieces_left) {
    result_notes << pieces_left_line(output_file);
  }
}

std::optional<double> RecordingThread::_copies_seconds() const {
  std::optional<double> reach;
  const auto reaches = [&reach](double s) { reach = std::max(reach.value_or(0.0), s); };
  const QString mic_raw = output_file + ".mic.raw";
  if ((audio_source == "mic" || audio_source == "both") && QFileInfo(mic_raw).size() > kMicRawHeaderBytes) {
    const double frame_rate = static_cast<double>(_mic._mic_input_rate(audio_samplerate)) * audio_channels * 2;
    if (frame_rate > 0) reaches(static_cast<double>(QFileInfo(mic_raw).size() - kMicRawHeaderBytes) / frame_rate);
  }
  const std::shared_ptr<WasapiLoopbackRecorder> wasapi = _wasapi.get();
  if ((audio_source == "system" || audio_source == "both") && wasapi && wasapi->audio_data && wasapi->samplerate &&
      wasapi->channels && wasapi->bits_per_sample) {
    const double frame_rate =
        static_cast<double>(*wasapi->samplerate) * *wasapi->channels * (*wasapi->bits_per_sample / 8);
    if (frame_rate > 0) reaches(static_cast<double>(wasapi->audio_data->size()) / frame_rate);
  }
  return reach;
}

std::uint64_t RecordingThread::_room_to_finish(const std::optional<QString>& live_sound) const {
  // What the encoders and the joining's own files take beyond their data.
  constexpr std::uint64_t kMargin = 4 * 1024 * 1024;
  const std::uint64_t picture = size_of(temp_video_file);
  // The joining writes a file as large as its inputs beside them.
  if (live_sound) return picture + size_of(*live_sound) + kMargin;
  // After the fact: the microphone corrected into a WAV file, the system
  // sound written out as one, and the output with the sound encoded.
  std::uint64_t sound = 2 * size_of(output_file + ".mic.raw");
  if (const std::shared_ptr<WasapiLoopbackRecorder> wasapi = _wasapi.get()) {
    if (wasapi->audio_data) sound += wasapi->audio_data->size();
  }
  return picture + sound + picture + kMargin;
}

std::uint64_t RecordingThread::_needless_copies_bytes() const {
  std::uint64_t bytes = size_of(output_file + ".mic.raw");
  if (const std::shared_ptr<WasapiLoopbackRecorder> wasapi = _wasapi.get()) {
    if (wasapi->audio_data) bytes += wasapi->audio_data->file_bytes();
  }
  return bytes;
}

void RecordingThread::_drop_needless_copies() {
  const QString mic_raw = output_file + ".mic.raw";
  if (QFileInfo::exists(mic_raw) && finishing_services.remove_file(mic_raw)) diag("临时raw文件已清理");
  // The loopback has stopped: nothing writes its capture any more.
  if (const std::shared_ptr<WasapiLoopbackRecorder> wasapi = _wasapi.get()) wasapi->audio_data.reset();
}

