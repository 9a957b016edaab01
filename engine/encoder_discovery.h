#pragma once

#include <QString>
#include <QStringList>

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

// The output options that code sound with the AAC `encoder` at `bitrate_k`
// kbit/s. FFmpeg's own encoder ("aac") codes with its fast coder: its
// default two-loop coder rebuilds loud sharp sound (a clipped clap, a burst
// of noise) up to 2.5 dB above the wave it was given at 128 kbit/s and 4.5 dB
// at 64, so that a microphone held below full scale still came out past it;
// the fast coder adds at most 2.3 dB at 64 kbit/s and 2 dB above, and keeps
// closer to the wave in general (speech: 48 dB against 27 dB
// signal-to-error at 128), for up to a fifth more bits at 64 kbit/s.
QStringList aac_arguments(const QString& encoder, int bitrate_k);

// The form of a path to hand to ffmpeg: on Linux the path itself.
QString _short_path(const QString& long_path);

}  // namespace tavora
