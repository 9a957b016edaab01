#include <opencv2/imgproc.hpp>

#include <cmath>
#include <exception>
#include <stdexcept>

#include "platform/clock.h"
#include "recording/capture_geometry.h"
#include "recording/diagnostics.h"
#include "recording/recording_thread.h"
#include "recording/video_encoder.h"

namespace {

double now() { return platform::monotonic_seconds(); }

void sleep_seconds(double s) {
  if (s > 0) QThread::msleep(static_cast<unsigned long>(s * 1000.0));
}

}  // namespace

void RecordingThread::_capture_loop(LoopKind kind, VideoEncoder& proc, FrameClock& clock) {
  const char* prefix = "录制异常(no-audio): ";
  // Loops with sound anchor the audio at their first frame; those with
  // system sound also let the loopback recorder through then.
  const bool anchors = kind == LoopKind::System || kind == LoopKind::Both || kind == LoopKind::Mic;
  const bool unpauses_loopback = kind == LoopKind::System || kind == LoopKind::Both;
  switch (kind) {
    case LoopKind::NoSound: prefix = "录制异常(no-audio): "; break;
    case LoopKind::System: prefix = "录制异常(system): "; break;
    case LoopKind::Both: prefix = "录制异常(both): "; break;
    case LoopKind::Mic: prefix = "录制异常(mic): "; break;
    case LoopKind::MicFallback: prefix = "录制异常(fallback): "; break;
    case LoopKind::Recovery: prefix = "录制错误: "; break;
  }

  const CaptureRect region = grab_region(board_rect);
  std::string error;
  std::unique_ptr<platform::ScreenGrabber> grabber = open_grabber(&error);
  if (!grabber) {
    emit error_occurred(prefix + QString::fromStdString(error));
    return;
  }
  const platform::PixelRect monitor{region.x, region.y, region.w, region.h};
  cv::Mat bgra(region.h, region.w, CV_8UC4);
  // Two frame buffers: the last frame written is kept for repeats while the
  // next one is composed in the other.
  cv::Mat frames[2];
  int current = 0;

  // The frame schedule starts with the first frame, wherever the set-up
  // before it (sound devices, encoders) left the clock: a schedule started
  // earlier would be behind and grab a burst of frames.
  if (!pacer.first_frame_time) clock.next_frame_time = now();

  while (true) {
    if (stop_flag) break;
    if (pause_flag && !stop_flag) {
      // The paused span is cut out of the recording's time line, for the
      // picture and for every sound source alike.
      timeline->pause(now());
      while (pause_flag && !stop_flag) QThread::msleep(50);
      if (stop_flag) break;
      pacer.shift_origin(timeline->resume(now()));
      clock.next_frame_time = now() + clock.frame_duration;
    }
    if (stop_flag) break;

    try {
      sleep_seconds(clock.next_frame_time - now());
      if (!grabber->grab(monitor, bgra.data, bgra.step, &error)) throw std::runtime_error("截屏失败: " + error);
      const double frame_t = now();
      if (!timeline->started()) timeline->start(frame_t);
      cv::Mat& frame = frames[current];
      cv::cvtColor(bgra, frame, cv::COLOR_BGRA2BGR);
      camera_frame = read_camera_frame();
      _draw_cursor(add_watermark(overlay_camera(frame)));
      if (anchors && !_first_video_frame_time) {
        _first_video_frame_time = frame_t;
        _on_first_video_frame();
        _recording_active = true;
        if (unpauses_loopback) {
          if (auto wasapi = _wasapi.load()) {
            wasapi->paused = false;
            _wasapi_first_frame_time = now();
          }
        }
      }
      _write_frame_paced(proc, frame, frame_t);
      if (_last_video_frame.data == frame.data) current ^= 1;  // kept: compose the next one in the other
      clock.next_frame_time += clock.frame_duration;
    } catch (const std::exception& e) {
      emit error_occurred(prefix + QString::fromUtf8(e.what()));
      break;
    }
  }
}

void RecordingThread::_write_frame_paced(VideoEncoder& proc, const cv::Mat& frame, double t) {
  const FramePacer::Decision d = pacer.decide(t, fps);
  if (d.copies > 0) {
    const std::size_t bytes = _last_video_frame.total() * _last_video_frame.elemSize();
    for (int i = 0; i < d.copies; ++i) {
      proc.write(_last_video_frame.data, bytes);
      pacer.copy_written();
    }
  }
  if (!d.write) return;
  proc.write(frame.data, frame.total() * frame.elemSize());
  pacer.frame_written(t);
  _last_video_frame = frame;
}

// The sound's origin is the first video frame: the time line starts there.
void RecordingThread::_on_first_video_frame() {
  if (_first_video_frame_time && *_first_video_frame_time != 0.0) timeline->start(*_first_video_frame_time);
}
