#pragma once

#include <QString>

#include <mutex>
#include <optional>

namespace tavora {

// Where to look for the ffmpeg program, in order: "ffmpeg" in four folders
// beside the executable ("_internal", the program folder itself,
// "<executable name>.dist", "modern_app.dist"), then every absolute folder of
// PATH (never the current folder), else the fixed last resort.
struct FfmpegSearch {
  QString program_dir;   // folder of the running executable
  QString program_stem;  // its file name without extension
  QString path_env;      // the PATH value
};

inline constexpr const char* FFMPEG_LAST_RESORT = "/usr/bin/ffmpeg";

// What the user is told to do when no ffmpeg program is found.
inline constexpr const char* FFMPEG_INSTALL_ADVICE =
    "请安装 ffmpeg 软件包（sudo apt install ffmpeg），或把 ffmpeg 程序放在本程序所在的目录";

QString find_ffmpeg_in(const FfmpegSearch& search);

// The ffmpeg program to start; never empty, but may not exist (last resort).
QString _find_ffmpeg();

// Chooses the AAC encoder name once: "aac_mf" when the program lists it and a
// one-second test encode with it produces a file, else "aac". The first
// completed answer holds for the life of the object.
class AacEncoderProbe {
 public:
  QString encoder(const QString& ffmpeg_path = {});
  std::optional<QString> cached() const;

 private:
  QString probe(const QString& program) const;

  mutable std::mutex mutex_;
  std::optional<QString> codec_;
};

// The process-wide AAC encoder choice (see AacEncoderProbe).
QString _aac_encoder(const QString& ffmpeg_path = {});

// The form of a path to hand to ffmpeg: on Linux the path itself.
QString _short_path(const QString& long_path);

}  // namespace tavora
