#include "recording/video_encoder.h"

#include "recording/frame_conversion.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

QStringList video_encoder_arguments(int w, int h, int fps, int bitrate, const QString& temp_video_file) {
  const int row_width = i420_row_width(w);
  QStringList args = {"-y",
                      "-f", "rawvideo",
                      "-vcodec", "rawvideo",
                      "-pix_fmt", "yuv420p",
                      "-s", QString("%1x%2").arg(row_width).arg(h),
                      "-r", QString::number(fps),
                      "-i", "pipe:"};
  // The frames' padding is cut off again: the video is the picture's size.
  if (row_width != w) args << "-vf" << QString("crop=%1:%2:0:0").arg(w).arg(h);
  return args + QStringList{
          "-vcodec", "libx264",
          "-preset", "ultrafast",
          "-b:v", QString::number(bitrate),
          "-pix_fmt", "yuv420p",
          // Fragments of one second, each readable on its own and written
          // out at once: a still screen makes so little data that it would
          // otherwise sit in ffmpeg's buffers for minutes.
          "-movflags", "+empty_moov+default_base_moof",
          "-frag_duration", "1000000",
          "-flush_packets", "1",
          temp_video_file};
}

bool VideoEncoder::start(const QString& program, const QStringList& args, QString* error) {
  std::vector<std::string> argv;
  argv.reserve(static_cast<std::size_t>(args.size()));
  for (const QString& a : args) argv.push_back(a.toStdString());
  platform::ProcessOptions opts;
  opts.stdin_mode = platform::Stream::Pipe;
  opts.stdin_pipe_size = 1 << 20;
  std::string why;
  if (!process_.start(program.toStdString(), argv, opts, &why)) {
    if (error) *error = QString::fromStdString(why);
    return false;
  }
  return true;
}

void VideoEncoder::write(const void* data, std::size_t size) {
  if (!process_.write_all(data, size)) {
    throw std::runtime_error(std::string("写入视频编码器失败: ") + std::strerror(errno));
  }
}

std::optional<int> VideoEncoder::finish(double timeout_s) {
  process_.close_stdin();
  if (auto status = process_.wait_for(timeout_s)) return status;
  process_.kill();
  process_.wait_for(-1);
  return std::nullopt;
}
