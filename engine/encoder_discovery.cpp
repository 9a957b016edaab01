/*
 * Finds the ffmpeg program and settles which AAC encoder to use with it. _find_ffmpeg() fills in
 * the search from the running executable and PATH, and find_ffmpeg_in() carries it out.
 * AacEncoderProbe runs the program found or given, and keeps the answer; aac_arguments() turns an
 * encoder name into command-line options.
 */
#include "engine/encoder_discovery.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

#include "platform/paths.h"
#include "platform/process.h"

namespace tavora {
namespace {

bool is_program(const QString& path) { return platform::is_executable_file(path.toStdString()); }

}  // namespace

// The first match wins, with the program's own folders before PATH. The last resort is returned
// without checking that it exists.
QString find_ffmpeg_in(const FfmpegSearch& search) {
  const QString dir = search.program_dir;
  const QStringList candidates = {
      dir + "/_internal/ffmpeg",
      dir + "/./ffmpeg",
      dir + "/" + search.program_stem + ".dist/ffmpeg",
      dir + "/modern_app.dist/ffmpeg",
  };
  for (const QString& c : candidates) {
    if (is_program(c)) return c;
  }
  // An empty or relative PATH entry means the current folder, which is never
  // searched: a program dropped into whatever folder we run from must not win.
  for (const QString& folder : search.path_env.split(':', Qt::SkipEmptyParts)) {
    if (!QDir::isAbsolutePath(folder)) continue;
    const QString c = QDir(folder).filePath("ffmpeg");
    if (is_program(c)) return c;
  }
  return QString::fromLatin1(FFMPEG_LAST_RESORT);
}

QString _find_ffmpeg() {
  const QFileInfo exe(QString::fromStdString(platform::executable_path()));
  FfmpegSearch search;
  search.program_dir = exe.absolutePath();
  search.program_stem = exe.completeBaseName();
  search.path_env = qEnvironmentVariable("PATH");
  return find_ffmpeg_in(search);
}

// The lock is held while probing, so callers arriving together wait for one probe rather than each
// starting their own. The first answer stays: a different ffmpeg_path later does not cause a new
// probe.
QString AacEncoderProbe::encoder(const QString& ffmpeg_path) {
  std::lock_guard lock(mutex_);
  if (codec_) return *codec_;
  const QString program = ffmpeg_path.isEmpty() ? _find_ffmpeg() : ffmpeg_path;
  codec_ = probe(program);
  return *codec_;
}

std::optional<QString> AacEncoderProbe::cached() const {
  std::lock_guard lock(mutex_);
  return codec_;
}

// Being listed does not prove that an encoder works here, so one second of a tone is encoded as a
// trial. Each failure on the way falls back to "aac".
QString AacEncoderProbe::probe(const QString& program) const {
  const std::string prog = program.toStdString();
  const platform::RunResult list = platform::run_captured(prog, {"-hide_banner", "-encoders"}, 10.0);
  if (!list.started || list.timed_out) return "aac";
  if (list.out.find("aac_mf") == std::string::npos && list.err.find("aac_mf") == std::string::npos)
    return "aac";

  const QString probe_file = QDir(QString::fromStdString(platform::temp_folder())).filePath("_aac_probe.aac");
  const platform::RunResult run = platform::run_captured(
      prog,
      {"-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac_mf", "-b:a", "64k",
       probe_file.toStdString()},
      15.0);
  if (!run.started || run.timed_out) return "aac";
  if (!QFileInfo::exists(probe_file)) return "aac";
  // The file must go, or its existence would make a later trial look successful.
  if (!QFile::remove(probe_file)) return "aac";
  std::printf("硬件 AAC 可用: aac_mf\n");
  std::fflush(stdout);
  return "aac_mf";
}

QString _aac_encoder(const QString& ffmpeg_path) {
  static AacEncoderProbe probe;
  return probe.encoder(ffmpeg_path);
}

QStringList aac_arguments(const QString& encoder, int bitrate_k) {
  QStringList args = {"-c:a", encoder};
  // The option belongs to ffmpeg's own "aac" encoder, so it is left out for others. "aac" at 128
  // gives -c:a aac -aac_coder fast -b:a 128k.
  if (encoder == "aac") args << "-aac_coder" << "fast";
  args << "-b:a" << QString("%1k").arg(bitrate_k);
  return args;
}

QString _short_path(const QString& long_path) {
  return QString::fromStdString(platform::short_path(long_path.toStdString()));
}

}  // namespace tavora
