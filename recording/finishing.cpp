#include "recording/finishing.h"

#include <QFileInfo>

#include <filesystem>
#include <system_error>

#include "app/encoder_discovery.h"
#include "recording/diagnostics.h"

FinishingServices FinishingServices::system() {
  FinishingServices s;
  s.find_ffmpeg = [] { return tavora::_find_ffmpeg(); };
  s.run = [](const QString& program, const QStringList& args, double timeout_s) {
    std::vector<std::string> argv;
    for (const QString& a : args) argv.push_back(a.toStdString());
    return platform::run_captured(program.toStdString(), argv, timeout_s);
  };
  s.replace_file = [](const QString& from, const QString& to, QString* error) {
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(from.toStdString()), std::filesystem::path(to.toStdString()), ec);
    if (ec && error) *error = QString::fromStdString(ec.message());
    return !ec;
  };
  s.remove_file = [](const QString& path) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(path.toStdString()), ec);
    return !ec && !QFileInfo::exists(path);
  };
  return s;
}

RecordingFinisher::RecordingFinisher(FinishingInput input, FinishingServices services)
    : in_(std::move(input)), svc_(std::move(services)) {}

bool RecordingFinisher::exists(const QString& path) const { return !path.isEmpty() && QFileInfo::exists(path); }

void RecordingFinisher::run() {
  if (in_.audio_source != "none") {
    // Merging the recorded sound after the fact is not built yet: the
    // picture is kept on its own.
    diag("停止后合并声音尚未接入，保存无声视频");
  }
  video_only();
}

void RecordingFinisher::promote_temp_video() {
  if (!exists(in_.temp_video_file)) return;
  QString error;
  if (!svc_.replace_file(in_.temp_video_file, in_.output_file, &error)) {
    diag(QString("临时视频改名失败: %1 -> %2: %3").arg(in_.temp_video_file, in_.output_file, error));
  }
}

void RecordingFinisher::video_only() {
  const QString ffmpeg = svc_.find_ffmpeg();
  if (!exists(ffmpeg)) {
    promote_temp_video();
    return;
  }
  const QStringList args = {"-y", "-i", tavora::_short_path(in_.temp_video_file), "-c:v", "copy", "-f", "mp4",
                            tavora::_short_path(in_.output_file)};
  const platform::RunResult r = svc_.run(ffmpeg, args, svc_.merge_timeout_s);
  if (!r.started) {
    diag("视频处理错误: " + QString::fromStdString(r.error));
    promote_temp_video();
    diag("录制完成(异常回退)");
    return;
  }
  if (r.timed_out) {
    diag("ffmpeg 处理超时");
    promote_temp_video();
    diag("录制完成(超时回退)");
    return;
  }
  // Success needs the output under its final name before the input goes.
  if (r.exit_status == 0 && exists(in_.output_file)) {
    if (exists(in_.temp_video_file)) svc_.remove_file(in_.temp_video_file);
    diag("录制完成");
    return;
  }
  diag("ffmpeg 错误: " + QString::fromUtf8(r.err.data(), static_cast<qsizetype>(r.err.size())));
  promote_temp_video();
  diag("录制完成(回退)");
}
