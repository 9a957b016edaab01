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

FinishingInput RecordingThread::_finishing_input() const {
  FinishingInput in;
  in.output_file = output_file;
  in.temp_video_file = temp_video_file;
  in.audio_source = audio_source;
  in.audio_samplerate = audio_samplerate;
  in.audio_channels = audio_channels;
  in.audio_bitrate = audio_bitrate;
  in.mic_frame_count = _mic._mic_frame_count;
  in.mic_marks = _mic._mic_marks;
  in.mic_first_frame_time = _mic._mic_first_frame_time;
  in.mic_effective_rate = _mic._mic_effective_rate;
  in.first_video_frame_time = _first_video_frame_time;
  in.wasapi_first_frame_time = _wasapi_first_frame_time;
  in.sys_audio_file = _sys_audio_file;
  if (const std::shared_ptr<WasapiLoopbackRecorder> wasapi = _wasapi.get()) {
    in.loopback_first_frame_time = wasapi->_first_frame_time;
    in.loopback_samplerate = wasapi->samplerate;
    in.loopback_effective_rate = wasapi->effective_rate;
  }
  return in;
}

void RecordingThread::_reset_run_state() {
  result_notes.clear();
  _kept_sound_files.clear();
  _unjoined_live_sound.reset();
  _picture_exit.reset();
  _live_write_error = 0;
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
    _finish_recording(proc, t_stop);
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
  _picture_exit = proc.finish(encoder_exit_timeout_s);
  diag(QString("[12] recording ended  (视频编码收尾 %1s)").arg(platform::monotonic_seconds() - t_stop, 0, 'f', 1));
  // A second or more of the video, and more than one frame in fifty,
  // repeats earlier pictures: the encoder could not keep up with the frame
  // rate and quality asked for (a grab late now and then is no such thing).
  if (fps > 0 && _late_copies >= fps && _late_copies * 50 > pacer.frames_written)
    result_notes << QString("编码跟不上：%1 帧画面以前一帧代替（视频时长不变）。可降低帧率或画质。").arg(_late_copies);
  return t_stop;
}

void RecordingThread::_finish_recording(VideoEncoder& proc, double t_stop) {
  const QString folder = QFileInfo(output_file).absolutePath();
  WriteFault fault;
  if (_write_failed) fault = {_stop_error ? _stop_error : ENOSPC, FaultTime::DuringRecording};
  // The picture's last fragments are written after the stop: the disk may
  // refuse them (another program used the quota up meanwhile).
  if (!fault && _picture_exit && *_picture_exit != 0) {
    if (const int error = _video_encoder_write_error(proc)) fault = {error, FaultTime::AfterStop};
  }
  _notes_before_finishing = result_notes.size();
  LiveAudioEncoder* live = _live_audio.load();
  const bool live_sound = live && audio_source != "none";
  // A source silent at the end of a recording that a failed write stopped
  // fell silent with the disk.
  if (live_sound && !fault) {
    const double stop = _stop_time.load();
    _note_silent_sources(*live, std::isnan(stop) ? t_stop : stop);
  }
  const std::optional<QString> sound = live_sound ? _end_live_audio() : std::nullopt;
  if (!fault && _live_write_error) fault = {_live_write_error, FaultTime::AfterStop};
  if (!fault && live_sound && !sound) {
    // The live sound could not be read back: the disk may refuse every
    // write now (it died, or turned read-only).
    if (const int error = platform::probe_write(QFile::encodeName(folder).toStdString()))
      fault = {error, FaultTime::AfterStop};
  }
  if (!fault && sound) {
    if (_join_live_sound(*sound)) {
      _cleanup_temp_audio_files();
      diag(QString("[13] 停止总耗时 %1s").arg(QString::number(platform::monotonic_seconds() - t_stop, 'f', 2)));
      return;
    }
    // The joining may have met a disk that refuses writes now.
    if (const int error = child_write_error(QString(), folder)) fault = {error, FaultTime::AfterStop};
  }
  if (fault) {
    _finish_after_failed_write(fault, sound);
    return;
  }
  if (live_sound) diag("实时音频封装失败，回退到停止后合并");
  // A live sound that plays stays until the finishing after the fact has
  // made what replaces it; one that does not has been dropped.
  if (sound) _unjoined_live_sound = *sound;
  _save_loopback_sound();
  const FinishingReport report = _settle_live_sound(RecordingFinisher(_finishing_input(), finishing_services).run());
  _note_finishing(report);
  _note_failed_finishing(report);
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
  _live_write_error = 0;
  _live_cut_back = false;
  _live_seconds = std::numeric_limits<double>::quiet_NaN();
  if (LiveAudioEncoder* live = _live_audio.load()) {
    try {
      path = live->finish();
    } catch (const std::exception& e) {
      diag(QString("实时音频收尾异常: %1").arg(e.what()));
    }
    // Its last fragments are written at the stop, where a disk may refuse
    // them too.
    _live_write_error = live->write_error();
    if (_live_write_error) _live_cut_back = true;
  }
  // Every source has stopped by now, so nothing feeds the encoder any more.
  _live_audio.store(nullptr);
  _live_audio_owner.reset();
  const QString live_file = output_file + ".live.m4a";
  QString why;
  if (QFileInfo::exists(live_file) && (_write_failed || _live_write_error || !path ||
                                       !live_sound_plays(*path, finishing_services, &why, &_live_seconds))) {
    // A write failed, or the encoder could not complete its file, whatever
    // it answered: the file is written in fragments, and plays up to its
    // last whole one.
    QString cut_why;
    const qint64 before = QFileInfo(live_file).size();
    path.reset();
    if (cut_to_whole_fragments(live_file, &cut_why)) {
      if (QFileInfo(live_file).size() < before) {
        _live_cut_back = true;
        diag("实时音频截到最后一个完整片段: " + live_file);
      }
      if (live_sound_plays(live_file, finishing_services, &why, &_live_seconds)) {
        path = live_file;
      } else {
        diag("实时音频文件无法播放: " + live_file + ": " + why);
      }
    } else {
      diag("实时音频无法截到完整片段: " + cut_why);
    }
  }
  // One that holds nothing playable is only room; one that cannot be read
  // (its disk failed) may hold the sound all the same, for the next start.
  if (!path && file_kept(live_file)) finishing_services.remove_file(live_file);
  return path;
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
