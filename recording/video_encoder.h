#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QTemporaryDir>

#include <cstddef>
#include <memory>
#include <stdexcept>

#include "platform/process.h"

// The arguments of the H.264 encoder that takes I420 frames of w x h
// (recording/frame_conversion.h) on its standard input and writes
// `temp_video_file` at a constant `fps`. Each frame comes with its place in
// the video (its frame slot), so a picture always sits where its capture time
// puts it: slots no frame was sent for show the previous picture again,
// made by the encoder rather than sent through the pipe. The temporary file is
// written as fragmented MP4, so that it stays playable up to the last second
// written even when the program or the machine dies mid-recording.
QStringList video_encoder_arguments(int w, int h, int fps, int bitrate, const QString& temp_video_file);

// The temporary video cut back to its last whole fragment, which takes no
// room: an encoder whose disk filled may have written part of its last one,
// which a player then stumbles on at the end. False, with `why` said, when
// the file cannot be read or cut, or holds no whole fragment.
bool cut_to_whole_fragments(const QString& temp_video_file, QString* why);

// The encoder's threads on a machine of `processors` (0: not known). Past
// four, every thread costs processor time for keeping the others in step
// without making a recording faster: at 1080p and 4K, four threads took
// 17-23 % less processor time than one and a half threads a processor (the
// encoder's own choice), and at 4K kept up better.
int video_encoder_threads(unsigned processors);

// The frames travel as a Matroska stream of raw I420 pictures (rows padded to
// i420_row_width), each in a cluster of its own stamped in milliseconds.
// The stream's header, for pictures of `w` x `h`:
QByteArray frame_stream_header(int w, int h, int fps);
// What comes before a frame of `frame_bytes` bytes shown from `ms`.
QByteArray frame_stream_block_header(std::size_t frame_bytes, long long ms);

// A write to an encoder that has gone (its input pipe broke).
class VideoEncoderGone : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folders the encoders' error output goes to, in the system's temporary
// folder: this prefix, the process's id, a dash and a random tail.
inline constexpr char kEncoderFolderPrefix[] = "tavora-encoder-";

// The video encoder child process, fed frames through its standard input.
// A write blocks while the pipe is full: a slow encoder holds the capture
// loop back, which then grabs fewer pictures, each still in its own slot.
// What it says on its standard error goes to a file of its own in the
// system's temporary folder (never on the recording's disk, which may be
// the one that refuses writes), for `said`.
class VideoEncoder {
 public:
  bool start(const QString& program, const QStringList& args, int w, int h, int fps, QString* error);
  // Writes one frame for slot `slot` (0 the first frame; slots are 1/fps
  // apart and must increase); throws VideoEncoderGone when the encoder has gone.
  void write_frame(const void* data, std::size_t size, long long slot);
  // Closes the encoder's input and waits up to `timeout_s` for it to finish
  // the file; kills it after that. Returns its exit status (or nothing when
  // it had to be killed).
  std::optional<int> finish(double timeout_s);
  platform::ChildProcess& process() { return process_; }
  // The last lines the encoder wrote to its standard error, once it has
  // ended (waiting up to `timeout_s` for that; it ends soon after its
  // output failed); empty when it said nothing.
  QString said(double timeout_s);

 private:
  void write(const void* data, std::size_t size);

  platform::ChildProcess process_;
  std::unique_ptr<QTemporaryDir> log_dir_;
  int fps_ = 25;
};
