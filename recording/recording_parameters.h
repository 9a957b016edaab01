#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <tuple>

#include "recording/capture_rect.h"

class CameraPictures;

// Everything a video recording needs to know, handed by the recording control
// to the worker when a recording starts.
struct RecordingParameters {
  CaptureRect board_rect;
  QString output_file;
  int fps = 20;
  QString audio_source = "mic";  // "mic", "system", "both" or "none"
  int mic_volume = 80;           // 0..100
  int sys_volume = 80;           // 0..100
  std::optional<QString> watermark;
  double watermark_pos_x = 0.85;
  double watermark_pos_y = 0.85;
  int watermark_font_size = 16;
  double watermark_opacity = 0.8;
  std::tuple<int, int, int> watermark_color{255, 255, 255};
  bool camera = false;
  QString camera_name;
  int camera_width = 160;
  int camera_height = 120;
  // Where the camera's pictures come from (shared with the camera preview).
  std::shared_ptr<CameraPictures> camera_pictures;
  QString video_format = "mp4";
  QString quality = "标准";
  int audio_samplerate = 44100;
  int audio_bitrate = 128;  // kbit/s
  QString watermark_font = "黑体";
};
