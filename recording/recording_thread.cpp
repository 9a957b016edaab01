#include "recording/recording_thread.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>

#include <opencv2/core/utility.hpp>

#include "audio/capture_spill.h"
#include "audio/microphone_path.h"
#include "engine/diagnostics.h"
#include "engine/disk_room.h"
#include "engine/encoder_discovery.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "recording/capture_geometry.h"
#include "recording/live_remux.h"
#include "recording/video_encoder.h"

namespace {

// What the finishing after the fact works from, taken once the capture, the
// sound sources and the encoder have stopped.
FinishingInput finishing_input(const RecordingThread& t) {
  FinishingInput in;
  in.output_file = t.output_file;
  in.temp_video_file = t.temp_video_file;
  in.audio_source = t.audio_source;
  in.audio_samplerate = t.audio_samplerate;
  in.audio_channels = t.audio_channels;
  in.audio_bitrate = t.audio_bitrate;
  in.mic_frame_count = t._mic._mic_frame_count;
  in.mic_marks = t._mic._mic_marks;
  in.mic_first_frame_time = t._mic._mic_first_frame_time;
  in.mic_effective_rate = t._mic._mic_effective_rate;
  in.first_video_frame_time = t._first_video_frame_time;
  in.wasapi_first_frame_time = t._wasapi_first_frame_time;
  in.sys_audio_file = t._sys_audio_file;
  if (const std::shared_ptr<WasapiLoopbackRecorder> wasapi = t._wasapi.get()) {
    in.loopback_first_frame_time = wasapi->_first_frame_time;
    in.loopback_samplerate = wasapi->samplerate;
    in.loopback_effective_rate = wasapi->effective_rate;
  }
  return in;
}

// Whether `path` is a file that can be read: a disk that failed may still
// show the names of files it no longer gives.
bool readable(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) && file.read(1).size() == 1;
}

}  // namespace

RecordingThread::RecordingThread(const RecordingParameters& p)
    : QThread(nullptr),
      board_rect(p.board_rect),
      // Absolute, so no path reaches ffmpeg looking like one of its options.
      output_file(QDir::cleanPath(QFileInfo(p.output_file).absoluteFilePath())),
      fps(p.fps),
      audio_source(p.audio_source),
      mic_volume(p.mic_volume / 100.0),
      sys_volume(p.sys_volume / 100.0),
      watermark(p.watermark),
      watermark_pos_x(p.watermark_pos_x),
      watermark_pos_y(p.watermark_pos_y),
      watermark_font_size(p.watermark_font_size),
      watermark_opacity(p.watermark_opacity),
      watermark_color(p.watermark_color),
      camera_enabled(p.camera),
      camera_name(p.camera_name),
      camera_width(p.camera_width),
      camera_height(p.camera_height),
      video_format(p.video_format.toLower()),
      quality(p.quality),
      audio_samplerate(p.audio_samplerate),
      audio_bitrate(p.audio_bitrate),
      watermark_font(p.watermark_font),
      camera_pictures(p.camera_pictures) {
  quality_bitrate = {{"流畅", 1500000}, {"标准", 3000000}, {"高清", 5000000}, {"超清", 8000000}};
  temp_video_file = output_file + ".temp.mp4";
}

RecordingThread::~RecordingThread() {
  stop_flag = true;
  wait();
}

int RecordingThread::get_bitrate() const { return quality_bitrate.value(quality, 3000000); }

void RecordingThread::_reset_run_state() {
  result_notes.clear();
  _kept_sound_files.clear();
  _unjoined_live_sound.reset();
  pacer = FramePacer{};
  timeline = std::make_shared<RecordingTimeline>();
  _started_timeline.publish(nullptr);
  _last_video_frame.release();
  _first_video_frame_time.reset();
  _capture_stopped_at.reset();
  _late_copies = 0;
  _recording_active = false;
  audio_recording = true;
  _cursor_cache.reset();
  _live_audio.store(nullptr);
  _live_audio_owner.reset();
  {
    std::lock_guard lock(_pending_mutex);
    _pending_sys.clear();
  }
  _mic.reset(output_file, audio_channels, audio_samplerate, MicrophoneGain::for_aac(audio_bitrate), timeline);
  _wasapi_first_frame_time.reset();
  _sys_audio_file.reset();
  _stop_time.store(std::numeric_limits<double>::quiet_NaN());
}

void RecordingThread::run() {
  // One frame conversion is a few milliseconds of work; spreading it over a
  // thread pool only burns CPU that the encoder needs. The setting is
  // OpenCV's, for the whole program: it is given back when the recording
  // ends, for the board detection on the GUI thread.
  struct OneOpenCvThread {
    const int before = cv::getNumThreads();
    OneOpenCvThread() { cv::setNumThreads(1); }
    ~OneOpenCvThread() { cv::setNumThreads(before); }
  } one_opencv_thread;
  diag("[1] run start audio=" + audio_source);
  _pre_render_watermark();
  diag("[2] watermark ok");

  const CaptureRect region = grab_region(board_rect);
  const int bitrate = get_bitrate();
  const QString ffmpeg_exe = finishing_services.find_ffmpeg();
  if (!QFileInfo::exists(ffmpeg_exe)) {
    emit error_occurred("找不到ffmpeg: " + ffmpeg_exe + "\n" + QString(tavora::FFMPEG_INSTALL_ADVICE));
    return;
  }
  VideoEncoder proc;
  QString start_error;
  if (!proc.start(ffmpeg_exe, video_encoder_arguments(region.w, region.h, fps, bitrate, temp_video_file), region.w,
                  region.h, fps, &start_error)) {
    emit error_occurred("启动ffmpeg失败: " + start_error);
    return;
  }
  diag(QString("[3] ffmpeg pipe H.264 %1x%2 @%3fps %4kbps").arg(region.w).arg(region.h).arg(fps).arg(bitrate / 1000));

  // From here on the run always ends with the output file and `finished`.
  try {
    _reset_run_state();
    // Said in the result: the text was asked for, but could not be drawn.
    if (watermark && !watermark->isEmpty() && _watermark_overlay.empty())
      result_notes << "视频没有水印：" + _watermark_problem + "。";
    start_camera_capture();
    diag("[4] camera ok");

    FrameClock clock;
    clock.frame_duration = 1.0 / fps;  // the schedule starts with the first frame
    _run_capture(proc, clock);
    const double t_stop = _stop_sequence(proc);
    if (pacer.frames_written == 0) {
      _discard_empty_recording();
      _end_of_run();
      return;
    }
    if (_write_failed) {
      _finish_after_failed_write();
      _end_of_run();
      return;
    }
    const qsizetype notes_before = result_notes.size();
    if (_finish_live_audio(t_stop)) return;
    _save_loopback_sound();
    _note_finishing(_settle_live_sound(RecordingFinisher(finishing_input(*this), finishing_services).run()));
    _note_failed_finishing(notes_before);
  } catch (const std::exception& e) {
    // Nothing above is expected to throw; if it does, keep what was recorded.
    diag(QString("录制收尾异常: %1").arg(e.what()));
    if (audio_source != "none") result_notes << QString("视频没有声音：收尾出错（%1）。").arg(e.what());
    proc.finish(encoder_exit_timeout_s);
    FinishingInput picture_only;
    picture_only.output_file = output_file;
    picture_only.temp_video_file = temp_video_file;
    RecordingFinisher(picture_only, finishing_services).run();
  }
  _end_of_run();
}

double RecordingThread::_stop_sequence(VideoEncoder& proc) {
  audio_recording = false;
  // The sources have stopped: nothing needs their devices awake any more.
  sound_wake.reset();
  // The microphone stream has stopped with its loop: close the raw file and
  // complete the rate marks.
  const double stop = _stop_time.load();
  _mic.end_of_capture(audio_samplerate, std::isnan(stop) ? std::nullopt : std::optional<double>(stop));
  const double t_stop = platform::monotonic_seconds();
  stop_camera_capture();
  proc.finish(encoder_exit_timeout_s);
  diag(QString("[12] recording ended  (视频编码收尾 %1s)").arg(platform::monotonic_seconds() - t_stop, 0, 'f', 1));
  // A second or more of the video, and more than one frame in fifty,
  // repeats earlier pictures: the encoder could not keep up with the frame
  // rate and quality asked for (a grab late now and then is no such thing).
  if (fps > 0 && _late_copies >= fps && _late_copies * 50 > pacer.frames_written)
    result_notes << QString("编码跟不上：%1 帧画面以前一帧代替（视频时长不变）。可降低帧率或画质。").arg(_late_copies);
  return t_stop;
}

bool RecordingThread::_finish_live_audio(double t_stop) {
  LiveAudioEncoder* live = _live_audio.load();
  if (!live || audio_source == "none") return false;
  const double stop = _stop_time.load();
  _note_silent_sources(*live, std::isnan(stop) ? t_stop : stop);
  const std::optional<QString> sound = _end_live_audio();
  if (sound && _join_live_sound(*sound)) {
    _cleanup_temp_audio_files();
    _finish_record();
    diag(QString("[13] 停止总耗时 %1s").arg(QString::number(platform::monotonic_seconds() - t_stop, 'f', 2)));
    return true;
  }
  diag("实时音频封装失败，回退到停止后合并");
  // A live sound that plays stays until the finishing after the fact has
  // made what replaces it; one that does not has been dropped.
  if (sound) _unjoined_live_sound = *sound;
  return false;
}

bool RecordingThread::_join_live_sound(const QString& sound) {
  LiveRemuxInput in;
  in.output_file = output_file;
  in.temp_video_file = temp_video_file;
  in.live_audio = sound;
  in.video_start = _first_video_frame_time;
  in.audio_zero = timeline->origin();
  in.last_frame_time = pacer.last_frame_time;
  in.frames_written = pacer.frames_written;
  in.pictures_written = pacer.pictures_written;
  in.fps = fps;
  in.timeout_s = finishing_services.live_remux_timeout_s;
  return fast_remux_live(in, finishing_services);
}

FinishingReport RecordingThread::_settle_live_sound(FinishingReport report) {
  if (!_unjoined_live_sound || !QFileInfo::exists(*_unjoined_live_sound)) return report;
  const QString live = *_unjoined_live_sound;
  if (report.missing_sound.isEmpty()) {
    // The output holds all the sound.
    finishing_services.remove_file(live);
    return report;
  }
  // Renaming takes no room, so this holds on a full disk too.
  const QString kept = base_name() + ".m4a";
  QString error;
  if (!finishing_services.replace_file(live, kept, &error)) {
    diag(QString("实时音频改名失败: %1 -> %2: %3").arg(live, kept, error));
    report.kept_sound_files << live;
    return report;
  }
  diag("声音文件保留: " + kept);
  // It holds every source of the recording, whole: the pieces of the sound
  // that the finishing kept are not needed beside it.
  for (const QString& piece : report.kept_sound_files) {
    if (QFileInfo::exists(piece) && !finishing_services.remove_file(piece)) diag("临时文件删除失败: " + piece);
  }
  report.kept_sound_files = {kept};
  return report;
}

bool RecordingThread::_output_disk_full() const { return no_room_left(QFileInfo(output_file).absolutePath()); }

int RecordingThread::_copies_write_error() const {
  if (const int error = _mic.write_error()) return error;
  const std::shared_ptr<WasapiLoopbackRecorder> wasapi = _wasapi.get();
  return wasapi ? wasapi->spill_error() : 0;
}

int RecordingThread::_files_write_error() {
  if (const int error = _copies_write_error()) return error;
  LiveAudioEncoder* live = _live_audio.load();
  return live ? live->write_error() : 0;
}

int RecordingThread::_video_encoder_write_error(VideoEncoder& proc) {
  // It ends soon after its output failed, having said why.
  const QString said = proc.said(5.0);
  if (!said.isEmpty()) diag("视频编码器已结束: " + said);
  return child_write_error(said, QFileInfo(output_file).absolutePath());
}

std::optional<QString> RecordingThread::_end_live_audio() {
  std::optional<QString> path;
  if (LiveAudioEncoder* live = _live_audio.load()) {
    try {
      path = live->finish();
    } catch (const std::exception& e) {
      diag(QString("实时音频收尾异常: %1").arg(e.what()));
    }
  }
  // Every source has stopped by now, so nothing feeds the encoder any more.
  _live_audio.store(nullptr);
  _live_audio_owner.reset();
  const QString live_file = output_file + ".live.m4a";
  if (_write_failed && QFileInfo::exists(live_file)) {
    // After a write failed the encoder may have been ended by it, or may not
    // have completed its last fragment, whatever it answered: the file is
    // written in fragments, and plays up to its last whole one.
    QString cut_why;
    const qint64 before = QFileInfo(live_file).size();
    if (cut_to_whole_fragments(live_file, &cut_why)) {
      if (QFileInfo(live_file).size() < before) diag("实时音频截到最后一个完整片段: " + live_file);
      path = live_file;
    } else {
      diag("实时音频无法截到完整片段: " + cut_why);
      path.reset();
    }
  }
  QString why;
  if (path && !live_sound_plays(*path, finishing_services, &why)) {
    diag("实时音频文件无法播放: " + *path + ": " + why);
    path.reset();
  }
  // One that the encoder gave up or that does not play holds nothing to
  // keep, only room.
  if (!path && QFileInfo::exists(live_file)) finishing_services.remove_file(live_file);
  return path;
}

std::uint64_t RecordingThread::_room_to_finish(const std::optional<QString>& live_sound) const {
  const auto size = [](const QString& path) { return static_cast<std::uint64_t>(std::max<qint64>(QFileInfo(path).size(), 0)); };
  // What the encoders and the joining's own files take beyond their data.
  constexpr std::uint64_t kMargin = 4 * 1024 * 1024;
  const std::uint64_t picture = size(temp_video_file);
  // The joining writes a file as large as its inputs beside them.
  if (live_sound) return picture + size(*live_sound) + kMargin;
  // After the fact: the microphone corrected into a WAV file, the system
  // sound written out as one, and the output with the sound encoded.
  std::uint64_t sound = 2 * size(output_file + ".mic.raw");
  if (const std::shared_ptr<WasapiLoopbackRecorder> wasapi = _wasapi.get()) {
    if (wasapi->audio_data) sound += wasapi->audio_data->size();
  }
  return picture + sound + picture + kMargin;
}

std::uint64_t RecordingThread::_needless_copies_bytes() const {
  std::uint64_t bytes = static_cast<std::uint64_t>(std::max<qint64>(QFileInfo(output_file + ".mic.raw").size(), 0));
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

void RecordingThread::_finish_after_failed_write() {
  const QString folder = QFileInfo(output_file).absolutePath();
  const int stop_error = _stop_error ? _stop_error : ENOSPC;
  const bool disk_full = stop_error == ENOSPC;
  if (disk_full) {
    diag("磁盘空间已满，录制已停止: " + folder);
  } else {
    diag("录制文件写入失败，录制已停止: " + QString::fromStdString(platform::error_text(stop_error)) + ": " + folder);
  }
  result_failure = write_failure_cause(stop_error) + "，录制已停止。";
  const qsizetype notes_before = result_notes.size();
  _keep_after_failed_write(disk_full);
  // A disk that refuses everything (a dead one) leaves nothing.
  if (_say_if_nothing_kept(notes_before)) diag("没有留下文件: " + folder);
}

bool RecordingThread::_say_if_nothing_kept(qsizetype notes_before) {
  if (readable(output_file) || std::any_of(_kept_sound_files.cbegin(), _kept_sound_files.cend(), readable))
    return false;
  result_notes.erase(result_notes.begin() + notes_before, result_notes.end());
  result_notes << (audio_source == "none" ? QString("画面没能保存，没有留下文件。")
                                          : QString("画面和声音都没能保存，没有留下文件。"));
  return true;
}

void RecordingThread::_note_failed_finishing(qsizetype notes_before) {
  if (readable(output_file)) return;
  // No output: the disk it was to be written on may have stopped taking
  // writes after the stop.
  const QString folder = QFileInfo(output_file).absolutePath();
  const int error = child_write_error(QString(), folder);
  if (!error) return;
  diag("录制文件无法保存: " + QString::fromStdString(platform::error_text(error)) + ": " + folder);
  result_failure = write_failure_cause(error) + "，录制没能保存。";
  _say_if_nothing_kept(notes_before);
}

void RecordingThread::_keep_after_failed_write(bool disk_full) {
  const QString folder = QFileInfo(output_file).absolutePath();
  QString cut_why;
  const qint64 picture_bytes = QFileInfo(temp_video_file).size();
  if (!cut_to_whole_fragments(temp_video_file, &cut_why)) {
    diag("临时视频无法截到完整片段: " + cut_why);
  } else if (QFileInfo(temp_video_file).size() < picture_bytes) {
    diag(QString("临时视频截到最后一个完整片段: %1 -> %2 字节").arg(picture_bytes).arg(QFileInfo(temp_video_file).size()));
  }
  const std::optional<QString> sound = _end_live_audio();

  // What the recording left may fit in the room left: then it is finished
  // as after any stop. The live sound makes the sources' own copies
  // needless, so their room counts too. After a quota, a size limit or the
  // disk's own error the room the file system shows says nothing of what a
  // write can take.
  const std::optional<std::uint64_t> room = free_bytes(folder);
  const std::uint64_t needed = _room_to_finish(sound);
  const std::uint64_t freed = sound ? _needless_copies_bytes() : 0;
  const auto mb = [](std::uint64_t bytes) { return QString::number(static_cast<double>(bytes) / 1024 / 1024, 'f', 1); };
  const bool fits = disk_full && audio_source != "none" && room && *room + freed >= needed;
  diag(QString("磁盘剩余 %1MB, 可腾出 %2MB, 合并需要 %3MB: %4")
           .arg(room ? mb(*room) : QString("?"), mb(freed), mb(needed), fits ? QString("合并") : QString("不合并")));
  if (fits && sound) {
    // The live sound holds every source: their copies go first when the
    // joining needs their room.
    if (*room < needed) _drop_needless_copies();
    if (_join_live_sound(*sound)) {
      _cleanup_temp_audio_files();
      result_notes << "画面和声音保存到磁盘满时为止。";
      return;
    }
  }
  if (fits && !sound) {
    _save_loopback_sound();
    const FinishingReport report = RecordingFinisher(finishing_input(*this), finishing_services).run();
    if (QFileInfo::exists(output_file))
      result_notes << (report.missing_sound.isEmpty() ? "画面和声音保存到磁盘满时为止。" : "画面保存到磁盘满时为止。");
    _note_finishing(report);
    return;
  }

  // Under a quota even a rename takes room (the file system's own blocks
  // count): what no file kept needs goes first. That is the sources' copies
  // when the live sound holds them, else the system sound's, which would
  // need room to be written out.
  if (sound) {
    _drop_needless_copies();
  } else if (const std::shared_ptr<WasapiLoopbackRecorder> wasapi = _wasapi.get()) {
    wasapi->audio_data.reset();
  }
  // The picture (written in fragments of a second) is the output, up to its
  // last complete fragment.
  QString error;
  if (QFileInfo::exists(temp_video_file) && !finishing_services.replace_file(temp_video_file, output_file, &error))
    diag(QString("临时视频改名失败: %1").arg(error));
  if (QFileInfo::exists(output_file))
    result_notes << (disk_full ? "画面保存到磁盘满时为止。" : "画面保存到写入失败时为止。");

  if (sound) {
    // The live sound holds every source: it is kept beside the picture.
    const QString kept_sound = base_name() + ".m4a";
    if (finishing_services.replace_file(*sound, kept_sound, &error)) {
      _kept_sound_files << kept_sound;
      result_notes << "声音没能合并到视频中，保留在: " + QFileInfo(kept_sound).fileName();
    } else {
      // Never removed while it may be the only copy of the sound.
      diag(QString("实时音频改名失败: %1 -> %2: %3").arg(*sound, kept_sound, error));
      _kept_sound_files << *sound;
      result_notes << "声音没能合并到视频中，保留在: " + QFileInfo(*sound).fileName();
    }
    return;
  }
  // The live sound is lost: the microphone's own copy is kept where it lies,
  // made playable. The system sound's copy would need room to be written.
  const bool mic = audio_source == "mic" || audio_source == "both";
  const QString mic_raw = output_file + ".mic.raw";
  if (mic && QFileInfo(mic_raw).size() > kMicRawHeaderBytes) {
    const QString wav = base_name() + "_mic.wav";
    QString why;
    if (keep_mic_raw_as_wav(mic_raw, wav, audio_channels, _mic._mic_input_rate(audio_samplerate), &why)) {
      diag("麦克风声音已保存: " + wav);
      _kept_sound_files << wav;
      result_notes << "声音没能合并到视频中，麦克风的声音保留在: " + QFileInfo(wav).fileName();
    } else {
      // Kept all the same: it is the only copy of the microphone.
      diag("麦克风声音无法原地保存（" + why + "）: " + mic_raw);
      _kept_sound_files << mic_raw;
      result_notes << "视频缺少麦克风：它的声音没能保存成可以播放的文件。";
    }
  } else if (mic) {
    result_notes << (disk_full ? "视频缺少麦克风：磁盘上没有空间保存它。" : "视频缺少麦克风：它没能写入磁盘。");
  }
  if (audio_source == "system" || audio_source == "both")
    result_notes << (disk_full ? "视频缺少系统声音：磁盘上没有空间保存它。" : "视频缺少系统声音：它没能写入磁盘。");
}

void RecordingThread::_discard_empty_recording() {
  _end_live_audio();
  _cleanup_temp_audio_files();
  diag("没有录到画面，不保存文件");
  result_notes << "没有录到画面：录制在第一帧之前就停止了。";
}

void RecordingThread::_cleanup_temp_audio_files() {
  for (const QString& path : {output_file + ".mic.raw", output_file + ".live.m4a", base_name() + ".wav",
                              base_name() + "_sys.wav", temp_video_file}) {
    if (!path.isEmpty() && QFileInfo::exists(path)) finishing_services.remove_file(path);
  }
}

void RecordingThread::_finish_record() {
  _mic._mic_frame_count = 0;
  _wasapi.publish(nullptr);
  _last_video_frame.release();
  emit finished();
}

void RecordingThread::_note_silent_sources(const LiveAudioEncoder& live, double stop) {
  // A source that delivers in bursts hands over a couple of seconds at a
  // time; one silent for longer than this has stopped delivering. Counted
  // in recorded time: a pause is no silence, however long it lasts.
  constexpr double kSilentFor = 5.0;
  const std::optional<double> recorded = timeline->media_time_clamped(stop);
  if (!recorded) return;
  for (const auto& writer : live._writers) {
    const bool mic = writer->name == "mic";
    const QString what = mic ? "麦克风" : "系统声音";
    const QString its_sound = mic ? "麦克风的声音" : "系统声音";
    const double fed = writer->fed_until.load();
    if (std::isnan(fed)) {
      if (*recorded > kSilentFor) result_notes << QString("视频没有%1：它没有送来声音。").arg(what);
      continue;
    }
    if (const std::optional<double> from = timeline->silent_since(fed, stop, kSilentFor))
      result_notes << QString("%1从 %2 起中断，之后是静音。").arg(its_sound, format_media_time(*from));
  }
}

void RecordingThread::_note_finishing(const FinishingReport& report) {
  _kept_sound_files = report.kept_sound_files + report.left_unplayable;
  if (report.missing_sound.isEmpty()) return;
  QString line = "视频缺少" + report.missing_sound.join("和");
  if (!report.kept_sound_files.isEmpty()) {
    QStringList names;
    for (const QString& path : report.kept_sound_files) names << QFileInfo(path).fileName();
    line += "，声音保留在: " + names.join("、");
  }
  result_notes << line + "。";
}

void RecordingThread::_end_of_run() {
  const QString mic_raw = output_file + ".mic.raw";
  // Kept when it holds a microphone that the output lacks.
  if (QFileInfo::exists(mic_raw) && !_kept_sound_files.contains(mic_raw) && finishing_services.remove_file(mic_raw))
    diag("临时raw文件已清理");
  _finish_record();
}
