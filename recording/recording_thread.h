#pragma once

#include <QHash>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <opencv2/core/mat.hpp>

#include "platform/screen_grabber.h"
#include "recording/capture_rect.h"
#include "recording/finishing.h"
#include "recording/frame_pacing.h"
#include "recording/recording_parameters.h"

class VideoEncoder;

// The worker thread of one video recording: grabs the capture rectangle once
// per frame period, composes the overlays, writes raw BGR frames into the
// H.264 encoder and, at stop, turns the temporary files into the output file.
//
// The GUI thread writes `pause_flag` and `stop_flag`; everything else belongs
// to the worker while it runs. One object serves one recording.
//
// Members are defined by their subsystems: the engine in recording/, frame
// composition in recording/frame_composition.cpp.
class RecordingThread : public QThread {
  Q_OBJECT
 public:
  explicit RecordingThread(const RecordingParameters& params);
  // Stops and waits for a worker that is still running.
  ~RecordingThread() override;

  int get_bitrate() const;

  // ---- Recording parameters.
  CaptureRect board_rect;
  QString output_file;  // absolute
  int fps;
  QString audio_source;
  double mic_volume;  // 0.0 .. 1.0
  double sys_volume;  // 0.0 .. 1.0
  std::optional<QString> watermark;
  double watermark_pos_x;
  double watermark_pos_y;
  int watermark_font_size;
  double watermark_opacity;
  std::tuple<int, int, int> watermark_color;
  bool camera_enabled;
  QString camera_name;
  int camera_width;
  int camera_height;
  QString video_format;  // lower case
  QString quality;
  int audio_samplerate;
  int audio_bitrate;
  QString watermark_font;

  // ---- Control, written by the GUI thread.
  std::atomic<bool> stop_flag{false};
  std::atomic<bool> pause_flag{false};

  // ---- Engine state.
  QHash<QString, int> quality_bitrate;
  int audio_channels = 2;
  std::atomic<bool> audio_recording{false};
  QString temp_video_file;  // output_file + ".temp.mp4"
  QString camera_position = "右下角";
  std::optional<double> _first_video_frame_time;
  bool _recording_active = false;
  FramePacer pacer;  // frame pacing of the current run
  cv::Mat _last_video_frame;

  // ---- Frame composition.
  cv::Mat camera_frame;

  // ---- Seams to the platform, replaceable in tests. The encoder program is
  // the one `finishing_services.find_ffmpeg` names.
  std::function<std::unique_ptr<platform::ScreenGrabber>(std::string* error)> open_grabber =
      platform::open_screen_grabber;
  FinishingServices finishing_services = FinishingServices::system();
  double encoder_exit_timeout_s = 60.0;

 signals:
  // The recording's output file is finished. Emitted exactly once by every run
  // that got past the start of the video encoder; not QThread::finished.
  void finished();
  void error_occurred(const QString& message);

 protected:
  void run() override;

 private:
  // The capture loops differ only in what a turn does around the grab.
  enum class LoopKind { NoSound, System, Both, Mic, MicFallback, Recovery };

  struct FrameClock {
    double frame_duration = 0.05;
    double next_frame_time = 0.0;
  };

  void _run_capture(VideoEncoder& proc, FrameClock& clock);
  void _capture_loop(LoopKind kind, VideoEncoder& proc, FrameClock& clock);
  void _write_frame_paced(VideoEncoder& proc, const cv::Mat& frame, double t);
  void _reset_run_state();
  void _stop_sequence(VideoEncoder& proc);
  void _end_of_run();

  // ---- Frame composition (recording/frame_composition.cpp).
  void _pre_render_watermark();
  void start_camera_capture();
  cv::Mat read_camera_frame();
  cv::Mat& overlay_camera(cv::Mat& frame);
  cv::Mat& add_watermark(cv::Mat& frame);
  cv::Mat& _draw_cursor(cv::Mat& frame);
  void stop_camera_capture();
};
