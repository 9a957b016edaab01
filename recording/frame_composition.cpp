#include <cstdio>
#include <exception>
#include <stdexcept>

#include "platform/font_lookup.h"
#include "recording/capture_geometry.h"
#include "recording/diagnostics.h"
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
  if (!watermark || watermark->isEmpty()) return;
  try {
    // A font that cannot be looked up is no failure: the standby font serves.
    std::optional<platform::FontFace> font;
    try {
      font = choose_watermark_font(watermark_font, platform::find_font_family);
    } catch (const std::exception&) {
      font.reset();
    }
    cv::Mat image = render_watermark(*watermark, watermark_font_size, watermark_opacity, watermark_color, font,
                                     platform::default_chinese_font, &_watermark_box);
    _watermark_w = image.cols;
    _watermark_h = image.rows;
    _watermark_overlay = image;
  } catch (const std::exception& e) {
    diag("水印预渲染失败: " + text_of(e));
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
  if (!camera_enabled || camera_name.isEmpty()) return;
  std::string error;
  try {
    const std::optional<CameraInput> input = camera_input(camera_name, &error);
    auto capture = std::make_unique<CameraCapture>();
    if (input && capture->start(camera_program, camera_capture_arguments(*input, camera_width, camera_height),
                                camera_width, camera_height, &error)) {
      camera_process = std::move(capture);
      return;
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  diag("摄像头启动失败: " + QString::fromStdString(error));
  camera_enabled = false;
}

cv::Mat RecordingThread::read_camera_frame() {
  if (!camera_enabled || !camera_process) return {};
  return camera_process->newest();
}

cv::Mat& RecordingThread::overlay_camera(cv::Mat& frame) {
  if (!camera_enabled || camera_frame.empty()) return frame;
  if (!paste_camera_picture(frame, camera_frame) && !_camera_paste_skip_reported) {
    diag(QString("摄像头画面 %1x%2 (含边距 %3) 放不进 %4x%5 的画面，不叠加摄像头")
             .arg(camera_frame.cols)
             .arg(camera_frame.rows)
             .arg(CAMERA_MARGIN)
             .arg(frame.cols)
             .arg(frame.rows));
    _camera_paste_skip_reported = true;
  }
  return frame;
}

void RecordingThread::stop_camera_capture() {
  if (!camera_process) return;
  camera_process->stop();
  camera_process.reset();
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
