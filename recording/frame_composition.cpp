#include <cstdio>
#include <exception>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "engine/diagnostics.h"
#include "platform/clock.h"
#include "recording/capture_geometry.h"
#include "recording/recording_thread.h"
#include "recording/watermark.h"

// Frame composition: every grabbed frame gets the camera picture, then the
// text watermark, then the mouse cursor, in place. The watermark and the
// cursor never stop a recording: their failures are printed and the frame
// goes on without them.

namespace {

QString text_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

// ---- watermark -------------------------------------------------------------------

void RecordingThread::_pre_render_watermark() {
  _watermark_problem.clear();
  if (!watermark || watermark->isEmpty()) return;
  try {
    cv::Mat image = render_named_watermark(*watermark, watermark_font_size, watermark_opacity, watermark_color,
                                           watermark_font, &_watermark_box, nullptr, watermark_fallbacks);
    _watermark_w = image.cols;
    _watermark_h = image.rows;
    _watermark_overlay = image;
  } catch (const std::exception& e) {
    diag("水印预渲染失败: " + text_of(e));
    _watermark_problem = watermark_problem(e);
    _watermark_overlay.release();
  }
}

cv::Mat& RecordingThread::add_watermark(cv::Mat& frame) {
  if (!watermark || watermark->isEmpty() || _watermark_overlay.empty()) return frame;
  try {
    blend_watermark(frame, _watermark_overlay, _watermark_box, watermark_pos_x, watermark_pos_y);
  } catch (const std::exception& e) {
    diag("水印叠加错误: " + text_of(e));
  }
  return frame;
}

// ---- camera ----------------------------------------------------------------------

void RecordingThread::start_camera_capture() {
  // The camera is captured once, by its preview; the recording takes the
  // pictures that capture leaves.
  _camera_gaps = CameraGaps{};
  _camera_serial = 0;
  _camera_left_out.reset();
  camera_frame.release();
  if (camera_pictures && camera_pictures->camera_on()) diag("摄像头: " + camera_name);
}

cv::Mat RecordingThread::read_camera_frame() {
  if (!camera_pictures) return {};
  const double now = platform::monotonic_seconds();
  const CameraPictures::Take take = camera_pictures->take(now);
  if (const std::optional<double> t = timeline->media_time_clamped(now)) {
    _camera_gaps.frame(*t, take.missing,
                       take.missing_since ? timeline->media_time_clamped(*take.missing_since) : std::nullopt);
  }
  if (take.rgb.empty()) {
    _camera_serial = 0;
    return {};
  }
  // A picture is converted once, however many frames show it.
  if (take.serial == _camera_serial && !camera_frame.empty()) return camera_frame;
  // In the grabbed picture's own layout, B, G, R, A: it is pasted there.
  cv::Mat bgra;
  cv::cvtColor(take.rgb, bgra, cv::COLOR_RGB2BGRA);
  // The preview captures at its own size; the frame shows the camera at the
  // recording's.
  const cv::Size size(camera_width, camera_height);
  if (bgra.size() != size && size.width > 0 && size.height > 0) {
    cv::Mat scaled;
    cv::resize(bgra, scaled, size, 0, 0, bgra.cols > size.width ? cv::INTER_AREA : cv::INTER_LINEAR);
    bgra = scaled;
  }
  _camera_serial = take.serial;
  return bgra;
}

cv::Mat& RecordingThread::overlay_camera(cv::Mat& frame) {
  if (camera_frame.empty()) return frame;
  if (!paste_camera_picture(frame, camera_frame) && !_camera_left_out) {
    diag(QString("摄像头画面 %1x%2 (含边距 %3) 放不进 %4x%5 的画面，不叠加摄像头")
             .arg(camera_frame.cols)
             .arg(camera_frame.rows)
             .arg(CAMERA_MARGIN)
             .arg(frame.cols)
             .arg(frame.rows));
    _camera_left_out = frame.size();
  }
  return frame;
}

void RecordingThread::stop_camera_capture() {
  if (_camera_left_out) {
    // Said in the result: the frames had no room for the camera at all (its
    // gaps would say nothing more).
    const cv::Size smallest = smallest_area_for_camera({camera_width, camera_height});
    result_notes << QString("摄像头画面没有叠加到视频中：%1×%2 的录制范围放不下 %3×%4 的摄像头画面（至少要 %5×%6）。")
                        .arg(board_rect.w)
                        .arg(board_rect.h)
                        .arg(camera_width)
                        .arg(camera_height)
                        .arg(smallest.width)
                        .arg(smallest.height);
    _camera_gaps = CameraGaps{};
  }
  // Said in the result: from when (and until when) the chosen camera was
  // missing from the frames.
  for (const CameraGaps::Gap& gap : _camera_gaps.gaps()) {
    if (gap.to)
      result_notes << QString("摄像头画面在 %1 到 %2 之间中断。")
                          .arg(format_media_time(gap.from), format_media_time(*gap.to));
    else
      result_notes << QString("摄像头画面从 %1 起中断。").arg(format_media_time(gap.from));
  }
  _camera_gaps = CameraGaps{};
  camera_frame.release();
}

// ---- cursor ----------------------------------------------------------------------

cv::Mat& RecordingThread::_draw_cursor(cv::Mat& frame) {
  try {
    if (!_cursor_source) {
      // A display without the cursor will not grow one: said once per recording.
      if (_cursor_source_failed) return frame;
      std::string error;
      _cursor_source = open_cursor_source(&error);
      if (!_cursor_source) {
        _cursor_source_failed = true;
        throw std::runtime_error(error);
      }
    }
    platform::CursorState state;
    std::string error;
    if (!_cursor_source->query(&state, &error)) throw std::runtime_error(error);
    if (!state.showing) return frame;

    // The pointer relative to the grabbed area's top-left corner.
    const CaptureRect origin = grab_region(board_rect);
    const int x = state.x - origin.x;
    const int y = state.y - origin.y;

    if (!_cursor_cache || _cursor_cache->hcursor != state.serial) {
      if (std::optional<CursorImage> image = _capture_cursor_image(state.serial)) _cursor_cache = std::move(image);
    }
    if (!_cursor_cache) return frame;
    draw_cursor_image(frame, *_cursor_cache, x, y);
  } catch (const std::exception& e) {
    diag("光标异常: " + text_of(e));
  }
  return frame;
}

std::optional<CursorImage> RecordingThread::_capture_cursor_image(std::uint64_t hcursor) {
  try {
    platform::CursorPicture picture;
    std::string error;
    if (!_cursor_source->picture(&picture, &error)) throw std::runtime_error(error);
    if (picture.serial != hcursor) throw std::runtime_error("the cursor changed while it was read");
    return cursor_image_over_magenta(picture);
  } catch (const std::exception& e) {
    diag("抓取光标图像失败: " + text_of(e));
    std::fprintf(stderr, "  in _capture_cursor_image(cursor %llu): %s\n", static_cast<unsigned long long>(hcursor),
                 e.what());
    std::fflush(stderr);
    return std::nullopt;
  }
}
