#include "recording/video_encoder.h"

#include "recording/frame_conversion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "engine/diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

QStringList video_encoder_arguments(int w, int h, int fps, int bitrate, const QString& temp_video_file) {
  QStringList args = {"-y",
                      // Only errors, which say why the encoder failed.
                      "-hide_banner", "-nostats", "-loglevel", "error",
                      // The stream's header says everything: nothing to probe.
                      "-probesize", "32",
                      "-f", "matroska",
                      "-i", "pipe:"};
  // One frame for every slot, a slot without a picture of its own
  // repeating the one before; the frames' padding cut off again (the video
  // is the picture's size).
  QString filters = QString("fps=%1").arg(fps);
  if (i420_row_width(w) != w) filters += QString(",crop=%1:%2:0:0").arg(w).arg(h);
  return args + QStringList{
          "-vf", filters,
          "-vcodec", "libx264",
          "-preset", "ultrafast",
          "-b:v", QString::number(bitrate),
          "-threads", QString::number(video_encoder_threads(std::thread::hardware_concurrency())),
          "-pix_fmt", "yuv420p",
          "-fps_mode", "passthrough",
          "-r", QString::number(fps),
          // Fragments of one second, each readable on its own and written
          // out at once: a still screen makes so little data that it would
          // otherwise sit in ffmpeg's buffers for minutes.
          "-movflags", "+empty_moov+default_base_moof",
          "-frag_duration", "1000000",
          "-flush_packets", "1",
          temp_video_file};
}

int video_encoder_threads(unsigned processors) {
  constexpr unsigned kMost = 4;
  return static_cast<int>(processors == 0 ? kMost : std::min(processors, kMost));
}

namespace {

// EBML: element ids are written as they are numbered (their length marker
// included); sizes as variable-length integers.
void put_id(QByteArray& out, quint32 id) {
  int bytes = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
  while (bytes-- > 0) out.append(static_cast<char>((id >> (8 * bytes)) & 0xFF));
}

// Sizes always take 8 bytes: simple, and large enough for any frame.
void put_size(QByteArray& out, quint64 size) {
  out.append(static_cast<char>(0x01));
  for (int i = 6; i >= 0; --i) out.append(static_cast<char>((size >> (8 * i)) & 0xFF));
}

void put_unknown_size(QByteArray& out) {
  out.append(static_cast<char>(0x01));
  out.append(7, static_cast<char>(0xFF));
}

void put_element(QByteArray& out, quint32 id, const QByteArray& body) {
  put_id(out, id);
  put_size(out, static_cast<quint64>(body.size()));
  out.append(body);
}

void put_uint(QByteArray& out, quint32 id, quint64 value) {
  QByteArray body;
  for (int i = 7; i >= 0; --i) body.append(static_cast<char>((value >> (8 * i)) & 0xFF));
  put_element(out, id, body);
}

void put_string(QByteArray& out, quint32 id, const char* text) { put_element(out, id, QByteArray(text)); }

}  // namespace

QByteArray frame_stream_header(int w, int h, int fps) {
  QByteArray ebml;
  put_uint(ebml, 0x4286, 1);  // EBMLVersion
  put_uint(ebml, 0x42F7, 1);  // EBMLReadVersion
  put_uint(ebml, 0x42F2, 4);  // EBMLMaxIDLength
  put_uint(ebml, 0x42F3, 8);  // EBMLMaxSizeLength
  put_string(ebml, 0x4282, "matroska");
  put_uint(ebml, 0x4287, 4);  // DocTypeVersion
  put_uint(ebml, 0x4285, 2);  // DocTypeReadVersion

  QByteArray info;
  put_uint(info, 0x2AD7B1, 1000000);  // timestamps in milliseconds

  QByteArray video;
  put_uint(video, 0xB0, static_cast<quint64>(i420_row_width(w)));  // PixelWidth
  put_uint(video, 0xBA, static_cast<quint64>(h));                  // PixelHeight
  put_element(video, 0x2EB524, QByteArray("I420"));                // ColourSpace
  QByteArray track;
  put_uint(track, 0xD7, 1);                // TrackNumber
  put_uint(track, 0x73C5, 1);              // TrackUID
  put_uint(track, 0x83, 1);                // TrackType: video
  put_uint(track, 0x9C, 0);                // FlagLacing
  put_string(track, 0x86, "V_UNCOMPRESSED");
  if (fps > 0) put_uint(track, 0x23E383, static_cast<quint64>(std::llround(1e9 / fps)));  // DefaultDuration, ns
  put_element(track, 0xE0, video);
  QByteArray tracks;
  put_element(tracks, 0xAE, track);

  QByteArray out;
  put_element(out, 0x1A45DFA3, ebml);
  // The segment's size is unknown while it is written.
  put_id(out, 0x18538067);
  put_unknown_size(out);
  put_element(out, 0x1549A966, info);
  put_element(out, 0x1654AE6B, tracks);
  return out;
}

QByteArray frame_stream_block_header(std::size_t frame_bytes, long long ms) {
  // SimpleBlock: track 1, time 0 relative to the cluster, a key frame.
  constexpr char kBlockHead[] = {static_cast<char>(0x81), 0, 0, static_cast<char>(0x80)};
  QByteArray timestamp;
  put_uint(timestamp, 0xE7, static_cast<quint64>(ms));
  const quint64 block_size = sizeof(kBlockHead) + frame_bytes;
  QByteArray out;
  put_id(out, 0x1F43B675);  // Cluster
  put_size(out, static_cast<quint64>(timestamp.size()) + 1 + 8 + block_size);
  out.append(timestamp);
  put_id(out, 0xA3);  // SimpleBlock
  put_size(out, block_size);
  out.append(kBlockHead, sizeof(kBlockHead));
  return out;
}

bool VideoEncoder::start(const QString& program, const QStringList& args, int w, int h, int fps, QString* error) {
  std::vector<std::string> argv;
  argv.reserve(static_cast<std::size_t>(args.size()));
  for (const QString& a : args) argv.push_back(a.toStdString());
  platform::ProcessOptions opts;
  opts.stdin_mode = platform::Stream::Pipe;
  opts.stdin_pipe_size = 1 << 20;
  // Named after this process, so that the next start can tell the folder of
  // a program that was killed from one in use.
  log_dir_ = std::make_unique<QTemporaryDir>(
      QDir(QDir::tempPath()).filePath(QString("%1%2-XXXXXX").arg(kEncoderFolderPrefix).arg(QCoreApplication::applicationPid())));
  if (log_dir_->isValid()) {
    opts.stderr_mode = platform::Stream::File;
    opts.stderr_file = QFile::encodeName(log_dir_->filePath("encoder.log")).toStdString();
  }
  std::string why;
  if (!process_.start(program.toStdString(), argv, opts, &why)) {
    if (error) *error = QString::fromStdString(why);
    return false;
  }
  fps_ = fps > 0 ? fps : 1;
  const QByteArray header = frame_stream_header(w, h, fps_);
  if (!process_.write_all(header.constData(), static_cast<std::size_t>(header.size()))) {
    if (error) *error = QString("写入视频编码器失败: %1").arg(std::strerror(errno));
    return false;
  }
  return true;
}

void VideoEncoder::write_frame(const void* data, std::size_t size, long long slot) {
  const QByteArray head = frame_stream_block_header(size, std::llround(static_cast<double>(slot) * 1000.0 / fps_));
  write(head.constData(), static_cast<std::size_t>(head.size()));
  write(data, size);
}

void VideoEncoder::write(const void* data, std::size_t size) {
  if (!process_.write_all(data, size)) {
    throw VideoEncoderGone(std::string("写入视频编码器失败: ") + std::strerror(errno));
  }
}

QString VideoEncoder::said(double timeout_s) {
  if (process_.started()) process_.wait_for(timeout_s);
  if (!log_dir_ || !log_dir_->isValid()) return {};
  return stderr_file_tail(log_dir_->filePath("encoder.log"));
}

std::optional<int> VideoEncoder::finish(double timeout_s) {
  process_.close_stdin();
  if (auto status = process_.wait_for(timeout_s)) return status;
  process_.kill();
  process_.wait_for(-1);
  return std::nullopt;
}

bool cut_to_whole_fragments(const QString& temp_video_file, QString* why) {
  const auto fails = [why](const QString& text) {
    if (why) *why = text;
    return false;
  };
  QFile file(temp_video_file);
  if (!file.open(QIODevice::ReadWrite)) return fails(file.errorString());
  const qint64 size = file.size();
  // The top-level boxes: the header (ftyp, moov), then a moof and its mdat
  // for every fragment. The file ends well after the last box that is whole
  // and not a fragment's header waiting for its data.
  qint64 at = 0, whole_end = 0;
  bool fragments = false;
  while (at + 8 <= size) {
    if (!file.seek(at)) return fails(file.errorString());
    const QByteArray head = file.read(16);
    if (head.size() < 8) break;
    const auto be32 = [&head](int i) {
      return (static_cast<quint64>(static_cast<quint8>(head[i])) << 24) |
             (static_cast<quint64>(static_cast<quint8>(head[i + 1])) << 16) |
             (static_cast<quint64>(static_cast<quint8>(head[i + 2])) << 8) | static_cast<quint8>(head[i + 3]);
    };
    quint64 box = be32(0);
    if (box == 1) {
      if (head.size() < 16) break;
      box = (be32(8) << 32) | be32(12);
    } else if (box == 0) {
      box = static_cast<quint64>(size - at);  // to the end of the file
    }
    if (box < 8 || box > static_cast<quint64>(size - at)) break;
    const QByteArray type = head.mid(4, 4);
    at += static_cast<qint64>(box);
    if (type != "moof") whole_end = at;
    if (type == "mdat") fragments = true;
  }
  if (!fragments) return fails("没有完整的片段");
  if (whole_end < size && !file.resize(whole_end)) return fails(file.errorString());
  return true;
}
