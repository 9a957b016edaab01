#include "recording/recording_thread.h"

// Frame composition: the camera picture, the text watermark and the mouse
// cursor drawn into every frame. Until those overlays are built the frames go
// out as grabbed and no camera is started.

void RecordingThread::_pre_render_watermark() {}

void RecordingThread::start_camera_capture() {}

cv::Mat RecordingThread::read_camera_frame() { return {}; }

cv::Mat& RecordingThread::overlay_camera(cv::Mat& frame) { return frame; }

cv::Mat& RecordingThread::add_watermark(cv::Mat& frame) { return frame; }

cv::Mat& RecordingThread::_draw_cursor(cv::Mat& frame) { return frame; }

void RecordingThread::stop_camera_capture() {}
