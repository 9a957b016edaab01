#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "recording/frame_conversion.h"
#include "recording/video_encoder.h"

namespace {

TEST(VideoEncoder, ArgumentsDescribeTimedI420InAndConstantRateH264Out) {
  const QStringList args = video_encoder_arguments(1280, 720, 25, 3000000, "/v/a.mp4.temp.mp4");
  const QStringList expected = {"-y", "-hide_banner", "-nostats", "-loglevel", "error", "-probesize", "32", "-f", "matroska", "-i", "pipe:", "-vf", "fps=25",
                                "-vcodec", "libx264", "-preset", "ultrafast", "-b:v", "3000000", "-threads",
                                QString::number(video_encoder_threads(std::thread::hardware_concurrency())),
                                "-pix_fmt", "yuv420p", "-fps_mode", "passthrough", "-r", "25", "-movflags",
                                "+empty_moov+default_base_moof", "-frag_duration", "1000000", "-flush_packets", "1",
                                "/v/a.mp4.temp.mp4"};
  EXPECT_EQ(args, expected);

  // Frames of rows padded to 1920 bytes, cut back to the picture's 1912.
  const QStringList padded = video_encoder_arguments(1912, 1072, 30, 3000000, "/v/b.mp4.temp.mp4");
  ASSERT_GE(padded.indexOf("-vf"), 0);
  EXPECT_EQ(padded[padded.indexOf("-vf") + 1], "fps=30,crop=1912:1072:0:0");
  EXPECT_EQ(padded[padded.indexOf("-r") + 1], "30");
}

TEST(VideoEncoder, UsesAtMostFourThreads) {
  struct Case {
    unsigned processors;
    int threads;
  };
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{4, 4}, Case{15, 4}, Case{128, 4}, Case{0, 4}}) {
    EXPECT_EQ(video_encoder_threads(c.processors), c.threads) << c.processors << " processors";
  }
}

// A flat I420 frame of luma `y` (chroma neutral), padding included.
std::vector<unsigned char> flat_frame(int w, int h, unsigned char y) {
  const int row = i420_row_width(w);
  std::vector<unsigned char> f(i420_frame_bytes(w, h), 128);
  std::fill(f.begin(), f.begin() + static_cast<long>(row) * h, y);
  return f;
}

// Frames sent for some slots only, the last one sent again at the end: the
// video has a frame for every slot, each showing the last picture sent for a
// slot at or before it, and lasts up to the end of the last slot.
TEST(VideoEncoder, EveryFrameSitsInItsSlotAndTheSlotsBetweenRepeatTheOneBefore) {
  struct Case {
    int w, h, fps;
  };
  for (const Case c : {Case{128, 64, 25}, Case{200, 100, 30}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.fps));
    QTemporaryDir dir;
    const QString out = QDir(dir.path()).filePath("v.temp.mp4");
    VideoEncoder enc;
    QString error;
    ASSERT_TRUE(enc.start("ffmpeg", QStringList{"-v", "error"} + video_encoder_arguments(c.w, c.h, c.fps, 1000000, out),
                          c.w, c.h, c.fps, &error))
        << error.toStdString();
    const std::vector<std::pair<long long, unsigned char>> sent = {{0, 40}, {1, 80}, {5, 120}, {6, 160}, {60, 200},
                                                                   {61, 240}, {69, 240}};
    for (const auto& [slot, y] : sent) {
      const std::vector<unsigned char> f = flat_frame(c.w, c.h, y);
      enc.write_frame(f.data(), f.size(), slot);
    }
    ASSERT_EQ(enc.finish(30), std::optional<int>(0));

    const int frames = 70;
    const platform::RunResult decoded = platform::run_captured(
        "ffmpeg", {"-v", "error", "-i", out.toStdString(), "-f", "rawvideo", "-pix_fmt", "yuv420p", "pipe:"}, 30);
    ASSERT_TRUE(decoded.ok()) << decoded.err;
    const std::size_t frame_bytes = static_cast<std::size_t>(c.w) * c.h * 3 / 2;  // luma first, as sent
    ASSERT_EQ(decoded.out.size(), frame_bytes * frames) << "frames: " << decoded.out.size() / frame_bytes;
    std::size_t next = 0;
    for (int slot = 0; slot < frames; ++slot) {
      while (next + 1 < sent.size() && sent[next + 1].first <= slot) ++next;
      const int centre = static_cast<unsigned char>(decoded.out[frame_bytes * slot + static_cast<std::size_t>(c.w) * (c.h / 2) + c.w / 2]);
      EXPECT_NEAR(centre, sent[next].second, 3) << "slot " << slot;
    }

    const platform::RunResult probe = platform::run_captured(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", out.toStdString()}, 30);
    ASSERT_TRUE(probe.ok()) << probe.err;
    EXPECT_NEAR(std::atof(probe.out.c_str()), static_cast<double>(frames) / c.fps, 0.5 / c.fps);
  }
}

// A picture whose disk filled while its encoder wrote: cut back to its last
// whole fragment, it plays to its end without a word from the decoder.
TEST(VideoEncoder, APictureCutShortIsCutBackToItsLastWholeFragment) {
  QTemporaryDir tmp;
  const QString path = QDir(tmp.path()).filePath("录制_1.mp4.temp.mp4");
  ASSERT_TRUE(platform::run_captured("ffmpeg",
                                     {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4",
                                      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-movflags",
                                      "+empty_moov+default_base_moof", "-frag_duration", "1000000", "-f", "mp4",
                                      path.toStdString()},
                                     60)
                  .ok());
  const auto decode = [&] {
    return platform::run_captured("ffmpeg", {"-v", "error", "-i", path.toStdString(), "-f", "null", "-"}, 60);
  };
  QFile file(path);
  const qint64 whole = file.size();
  QString why;
  ASSERT_TRUE(cut_to_whole_fragments(path, &why)) << why.toStdString();
  EXPECT_EQ(file.size(), whole) << "a whole file stays as it is";

  // Cut in the middle of its last fragment, as by a full disk.
  ASSERT_TRUE(file.resize(whole * 9 / 10));
  EXPECT_FALSE(decode().err.empty()) << "the cut does not show";
  ASSERT_TRUE(cut_to_whole_fragments(path, &why)) << why.toStdString();
  EXPECT_LT(file.size(), whole * 9 / 10);
  const platform::RunResult r = decode();
  EXPECT_TRUE(r.ok() && r.err.empty()) << r.err;
  const platform::RunResult frames = platform::run_captured(
      "ffprobe", {"-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                  path.toStdString()},
      60);
  EXPECT_GE(std::stoi(frames.out), 50) << "the whole fragments stay";

  // No fragment at all: nothing to cut back to.
  ASSERT_TRUE(file.resize(200));
  EXPECT_FALSE(cut_to_whole_fragments(path, &why));
}

}  // namespace
