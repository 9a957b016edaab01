#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>

#include "platform/process.h"

// The arguments of the H.264 encoder that takes raw I420 frames of w x h
// (recording/frame_conversion.h) on its standard input at `fps` and writes
// `temp_video_file`. The temporary file is
// written as fragmented MP4, so that it stays playable up to the last second
// written even when the program or the machine dies mid-recording.
QStringList video_encoder_arguments(int w, int h, int fps, int bitrate, const QString& temp_video_file);

// The video encoder child process, fed raw frames through its standard input.
// A write blocks while the pipe is full: that is the back-pressure that holds
// the capture loop to the encoder's speed.
class VideoEncoder {
 public:
  bool start(const QString& program, const QStringList& args, QString* error);
  // Writes one frame's bytes; throws std::runtime_error when the encoder has gone.
  void write(const void* data, std::size_t size);
  // Closes the encoder's input and waits up to `timeout_s` for it to finish
  // the file; kills it after that. Returns its exit status (or nothing when
  // it had to be killed).
  std::optional<int> finish(double timeout_s);
  platform::ChildProcess& process() { return process_; }

 private:
  platform::ChildProcess process_;
};
