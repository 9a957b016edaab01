#include "recording/live_remux.h"

#include <QDir>
#include <QFileInfo>

#include <limits>

#include "engine/diagnostics.h"
#include "engine/encoder_discovery.h"
#include "platform/clock.h"
#include "recording/fallback_commands.h"

QStringList live_remux_arguments(const QString& temp_video, const QString& live_audio, const QString& temp_output) {
  QStringList args = {"-y", "-i", tavora::_short_path(temp_video)};
  args << "-i" << tavora::_short_path(live_audio) << "-map" << "0:v:0" << "-map" << "1:a:0" << "-c" << "copy"
       << "-shortest" << "-f" << container_format(temp_output) << tavora::_short_path(temp_output);
  return args;
}

bool fast_remux_live(const LiveRemuxInput& in, const FinishingServices& svc) {
  const QString ffmpeg = svc.find_ffmpeg();
  if (!QFileInfo::exists(ffmpeg) || !QFileInfo::exists(in.temp_video_file)) return false;
  const QString temp_output =
      QDir(QFileInfo(in.output_file).absolutePath()).filePath("_merge_tmp." + container_format(in.output_file));

  auto is_set = [](const std::optional<double>& v) { return v && *v != 0.0; };
  if (is_set(in.video_start) && is_set(in.audio_zero)) {
    // How much later than the first video frame the live file's first sample
    // lies. The live track is placed on the recording's time line, which
    // starts at that frame, so both inputs are copied from their start.
    const QString shift = QString::number(*in.audio_zero - *in.video_start, 'f', 4);
    diag(QString("快速封装音视频偏移: video_zero=%1, audio_zero=%2, audio_shift=%3s")
             .arg(QString::number(*in.video_start, 'f', 4), QString::number(*in.audio_zero, 'f', 4),
                  shift.startsWith('-') ? shift : "+" + shift));
  }
  if (is_set(in.video_start) && is_set(in.last_frame_time) && in.fps > 0) {
    // The pictures grabbed over the video's length: below the target, the
    // frames between repeat the one before.
    const double length = static_cast<double>(in.frames_written) / in.fps;
    const double rate = length > 0 ? static_cast<double>(in.pictures_written) / length : 0.0;
    diag(QString("视频时间轴: %1帧/%2s = %3fps (目标 %4fps)")
             .arg(in.pictures_written)
             .arg(QString::number(length, 'f', 2), QString::number(rate, 'f', 3))
             .arg(in.fps));
  }

  // A merge file left by an earlier failed run must not pass for this run's.
  if (QFileInfo::exists(temp_output)) svc.remove_file(temp_output);
  const double started = platform::monotonic_seconds();
  const platform::RunResult r =
      svc.run(ffmpeg, live_remux_arguments(in.temp_video_file, in.live_audio, temp_output), in.timeout_s);
  // What a run that failed or was killed left is no recording, and it holds
  // room that the finishing after the fact may need.
  const auto drop_partial_output = [&] {
    if (QFileInfo::exists(temp_output)) svc.remove_file(temp_output);
  };
  if (!r.started || r.timed_out) {
    diag("快速封装异常: " + (r.timed_out ? QString("超过 %1s 未完成").arg(in.timeout_s) : QString::fromStdString(r.error)));
    drop_partial_output();
    return false;
  }
  diag(QString("快速封装耗时: %1s").arg(QString::number(platform::monotonic_seconds() - started, 'f', 2)));
  if (r.exit_status == 0 && QFileInfo::exists(temp_output)) {
    // One rename that replaces the old file: the output is never missing.
    QString error;
    if (!svc.replace_file(temp_output, in.output_file, &error)) {
      diag("快速封装替换文件失败: " + error);
      return false;
    }
    diag("录制完成：音视频已合并(实时编码)");
    return true;
  }
  diag("快速封装失败: " + stderr_tail(r.err));
  drop_partial_output();
  return false;
}

bool live_sound_plays(const QString& live_audio, const FinishingServices& svc, QString* why, double* seconds) {
  if (seconds) *seconds = std::numeric_limits<double>::quiet_NaN();
  const auto fails = [why](const QString& text) {
    if (why) *why = text;
    return false;
  };
  if (!QFileInfo::exists(live_audio)) return fails("文件不存在");
  const QString ffmpeg = svc.find_ffmpeg();
  const QString probe = QFileInfo(ffmpeg).dir().filePath("ffprobe");
  const auto ran = [](const platform::RunResult& r) {
    if (!r.started) return QString::fromStdString(r.error);
    if (r.timed_out) return QString("运行超时");
    return r.exit_status == 0 ? QString() : QString("退出状态 %1: %2").arg(r.exit_status).arg(stderr_tail(r.err));
  };
  if (QFileInfo::exists(probe)) {
    const platform::RunResult r =
        svc.run(probe,
                {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=duration", "-of",
                 "default=nw=1:nk=1", tavora::_short_path(live_audio)},
                svc.probe_timeout_s);
    if (const QString failed = ran(r); !failed.isEmpty()) return fails(failed);
    bool ok = false;
    const double length = QString::fromStdString(r.out).trimmed().toDouble(&ok);
    if (!ok || !(length > 0.0)) return fails("没有声音时长");
    if (seconds) *seconds = length;
  }
  if (!QFileInfo::exists(ffmpeg)) return true;  // nothing to read it with: its length has to do
  // Its end: a file cut short fails there.
  const platform::RunResult r = svc.run(
      ffmpeg, {"-v", "error", "-sseof", "-3", "-i", tavora::_short_path(live_audio), "-map", "0:a:0", "-f", "null", "-"},
      svc.probe_timeout_s);
  if (const QString failed = ran(r); !failed.isEmpty()) return fails(failed);
  if (!QString::fromStdString(r.err).trimmed().isEmpty()) return fails(stderr_tail(r.err));
  return true;
}
