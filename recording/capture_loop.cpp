#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "engine/diagnostics.h"
#include "platform/clock.h"
#include "recording/capture_geometry.h"
#include "recording/frame_conversion.h"
#include "recording/recording_thread.h"
#include "recording/video_encoder.h"

namespace {

double now() { return platform::monotonic_seconds(); }

void sleep_seconds(double s) {
  if (s > 0) QThread::usleep(static_cast<unsigned long>(s * 1e6));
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
  // The overlays are composed on the grab itself, where the grabber left
  // it, which is then converted once into the encoder's I420.
  platform::GrabbedPixels pixels;
  // Two frame buffers: the last frame written is kept for repeats while the
  // next one is converted into the other.
  cv::Mat frames[2];
  int current = 0;

  // Everything is ready: the first frame waits only for the screen.
  if (!pacer.first_frame_time) {
    if (stop_flag) return;
    emit ready_for_first_frame();
    if (!_wait_for_first_frame_release()) return;
  }

  // The frame schedule starts with the first frame, wherever the set-up
  // before it (sound devices, encoders) left the clock: a schedule started
  // earlier would be behind and grab a burst of frames.
  if (!pacer.first_frame_time) clock.next_frame_time = now();
  // It also cuts the paused spans out of the recording's time line, for the
  // picture and for every sound source alike.
  FrameSchedule schedule(clock.next_frame_time, clock.frame_duration, *timeline, pacer);
  double next_room_check = 0.0;

  bool failed = false;
  while (!stop_flag) {
    // The pauses and resumes since the last turn, at the moments they were
    // made: a turn that comes late misplaces none of them.
    const PauseFlag::Reading flag = pause_flag.take();
    for (const PauseFlag::Change& change : flag.changes) schedule.flag_changed(change.t, change.paused);
    const FrameSchedule::Step step = schedule.next(now(), flag.paused);
    if (!step.grab) {
      sleep_seconds(step.sleep);
      continue;
    }

    try {
      // The picture's time is when the screen is asked for: a busy machine
      // may hand this thread the answer a frame or more later.
      const double frame_t = now();
      if (!grabber->grab_in_place(monitor, &pixels, &error)) throw std::runtime_error("截屏失败: " + error);
      cv::Mat bgra(region.h, region.w, CV_8UC4, pixels.data, pixels.stride);
      if (!timeline->started()) {
        timeline->start(frame_t);
        _started_timeline.publish(timeline);
        emit first_frame_recorded(frame_t);
      }
      // The sound is let through as soon as the frame is taken, before it is
      // composed and converted (milliseconds, more on a busy machine): a
      // microphone block handed over meanwhile would be lost.
      if (anchors && !_first_video_frame_time) {
        _first_video_frame_time = frame_t;
        _on_first_video_frame();
        _recording_active = true;
        if (unpauses_loopback) {
          if (auto wasapi = _wasapi.get()) {
            // The sound from the frame's time on, read meanwhile, is kept.
            wasapi->start_time = frame_t;
            wasapi->paused = false;
            _wasapi_first_frame_time = now();
          }
        }
      }
      camera_frame = read_camera_frame();
      _draw_cursor(add_watermark(overlay_camera(bgra)));
      cv::Mat& frame = frames[current];
      bgra_to_i420(bgra, frame);
      _write_frame_paced(proc, frame, frame_t);
      if (_last_video_frame.data == frame.data) current ^= 1;  // kept: compose the next one in the other
      schedule.grabbed(now());
      // Once a second: a disk about to fill ends the recording while the
      // encoders can still complete their files; so does a write of any of
      // the recording's files that failed, ours or an encoder's (a quota, a
      // size limit or the disk's own error leave room to be seen).
      if (frame_t >= next_room_check) {
        next_room_check = frame_t + 1.0;
        if (const int write_error = _output_disk_full() ? ENOSPC : _files_write_error()) {
          _stop_error = write_error;
          _write_failed = true;
          failed = true;
          break;
        }
      }
    } catch (const VideoEncoderGone& e) {
      failed = true;
      // The encoder ended: when for a write of its file that failed, the
      // recording ends as on a full disk, and that is said once, in the
      // result.
      if (const int write_error = _video_encoder_write_error(proc)) {
        _stop_error = write_error;
        _write_failed = true;
        break;
      }
      emit error_occurred(prefix + QString::fromUtf8(e.what()));
      break;
    } catch (const std::exception& e) {
      failed = true;
      if (_output_disk_full()) {
        _stop_error = ENOSPC;
        _write_failed = true;
        break;
      }
      emit error_occurred(prefix + QString::fromUtf8(e.what()));
      break;
    }
  }
  if (stop_flag && !failed) {
    // Up to the stop as asked for, when it was noted (a slow encoder's write
    // may have kept the loop from seeing it for a while); never past now.
    const double asked = stop_requested_at.load();
    _fill_to_stop(proc, std::isnan(asked) ? now() : std::min(asked, now()));
  }
}

void RecordingThread::_fill_to_stop(VideoEncoder& proc, double stop) {
  _capture_stopped_at = stop;
  if (!pacer.has_last_frame || fps <= 0) return;
  const std::optional<double> recorded = timeline->media_time_clamped(stop);
  if (!recorded) return;
  // The video ends with the last slot begun before the stop: the last frame
  // is written once more there, the encoder repeats it in the slots between.
  const auto due = static_cast<long long>(std::floor(*recorded * fps + 0.5));
  const long long missing = due - pacer.frames_written;
  if (missing <= 0) return;
  try {
    proc.write_frame(_last_video_frame.data, _last_video_frame.total() * _last_video_frame.elemSize(), due - 1);
    pacer.repeated_to(due - 1);
    _late_copies += missing;
    diag(QString("录制结尾: 编码落后，补齐%1帧").arg(missing));
  } catch (const std::exception& e) {
    diag(QString("录制结尾: 补齐画面失败: %1").arg(e.what()));
  }
}

void RecordingThread::_write_frame_paced(VideoEncoder& proc, const cv::Mat& frame, double t) {
  const FramePacer::Decision d = pacer.decide(t, fps);
  if (!d.write) return;
  // A slow encoder takes the write its time: the loop grabs fewer pictures,
  // each in its own slot; the slots between repeat the one before.
  proc.write_frame(frame.data, frame.total() * frame.elemSize(), d.slot);
  pacer.frame_written(t, d.slot);
  _late_copies += d.copies;
  _last_video_frame = frame;
}

void RecordingThread::hold_first_frame() {
  std::lock_guard lock(_first_frame_mutex);
  _first_frame_held = true;
}

void RecordingThread::release_first_frame() {
  {
    std::lock_guard lock(_first_frame_mutex);
    _first_frame_held = false;
  }
  _first_frame_cv.notify_all();
}

bool RecordingThread::_wait_for_first_frame_release() {
  std::unique_lock lock(_first_frame_mutex);
  while (_first_frame_held) {
    if (stop_flag) return false;
    // A stop only sets its flag: looked at a hundred times a second.
    _first_frame_cv.wait_for(lock, std::chrono::milliseconds(10));
  }
  return !stop_flag;
}

// The sound's origin is the first video frame: the time line starts there.
void RecordingThread::_on_first_video_frame() {
  if (_first_video_frame_time && *_first_video_frame_time != 0.0) timeline->start(*_first_video_frame_time);
}
