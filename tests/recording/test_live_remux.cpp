/*
 * Checks how a recording's picture and live sound are joined by copying, from the ffmpeg arguments
 * to the finished file. One test compares the argument lists alone; the others share a fixture
 * that gives each a fresh folder and input. Where the media matters, real files are made and
 * joined with ffmpeg; where a failure or a printed line matters, the services' run function is
 * replaced and its result chosen. Joining goes through a separate merge file, so a failed run must
 * leave neither that file nor an output. Messages are read from captured standard output.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/process.h"
#include "recording/live_remux.h"
#include "recording_test_support.h"

namespace {

// The maps take the picture from the first input and the sound from the second, and "-c copy"
// avoids encoding again. No seek or offset option appears, so both start at their beginning, and
// "-shortest" ends the file with the shorter one. The format is named explicitly and follows the
// output's extension.
TEST(LiveRemux, BothInputsCopiedFromTheirStart) {
  EXPECT_EQ(live_remux_arguments("/v/a.mp4.temp.mp4", "/v/a.mp4.live.m4a", "/v/_merge_tmp.mp4"),
            (QStringList{"-y", "-i", "/v/a.mp4.temp.mp4", "-i", "/v/a.mp4.live.m4a", "-map", "0:v:0", "-map", "1:a:0",
                         "-c", "copy", "-shortest", "-f", "mp4", "/v/_merge_tmp.mp4"}));
  // An AVI recording is joined into an AVI file.
  EXPECT_EQ(live_remux_arguments("/v/a.avi.temp.mp4", "/v/a.avi.live.m4a", "/v/_merge_tmp.avi"),
            (QStringList{"-y", "-i", "/v/a.avi.temp.mp4", "-i", "/v/a.avi.live.m4a", "-map", "0:v:0", "-map", "1:a:0",
                         "-c", "copy", "-shortest", "-f", "avi", "/v/_merge_tmp.avi"}));
}

// GoogleTest builds a new object for each test, so no files or changes to `in` carry over. The
// paths are set in SetUp because ASSERT macros cannot be used in a constructor.
class LiveRemuxRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = QDir(tmp.path()).filePath(kAwkwardFolderName);
    ASSERT_TRUE(QDir().mkpath(dir));
    in.output_file = QDir(dir).filePath("录制_1.avi");
    in.temp_video_file = in.output_file + ".temp.mp4";
    in.live_audio = in.output_file + ".live.m4a";
    // The zero point of the picture's clock, against which the offset test sets audio_zero.
    in.video_start = 100.0;
    in.fps = 25;
  }
  QTemporaryDir tmp;
  QString dir;
  LiveRemuxInput in;
};

TEST_F(LiveRemuxRun, JoinsRealFilesUnderTheOutputName) {
  // An ASSERT inside the lambda leaves only the lambda; the test would go on and fail at the join.
  auto make = [](const std::vector<std::string>& args) { ASSERT_TRUE(platform::run_captured("ffmpeg", args, 60).ok()); };
  make({"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-c:v", "libx264",
        "-preset", "ultrafast", "-pix_fmt", "yuv420p", in.temp_video_file.toStdString()});
  make({"-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ac", "2", "-c:a", "aac",
        "-f", "mp4", in.live_audio.toStdString()});
  QFile old(in.output_file);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));  // an older file of that name is replaced
  old.close();
  testing::internal::CaptureStdout();
  const bool ok = fast_remux_live(in, FinishingServices::real());
  // Fetched before the result is asserted, so that capturing ends even on failure and the log can
  // be shown with it.
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << log;
  const auto info = probe_media(in.output_file);
  // Must stop the test here, as the lines below dereference the result.
  ASSERT_TRUE(info);
  EXPECT_EQ(info->video_codec, "h264");
  EXPECT_EQ(info->audio_codec, "aac");
  EXPECT_NEAR(info->duration, 3.0, 0.1);
  EXPECT_FALSE(QFile::exists(QDir(dir).filePath("_merge_tmp.mp4")));
}

// The live sound is read back before it is used: one whose encoder could
// not write its end (the disk full) holds most of its bytes and no index.
TEST_F(LiveRemuxRun, ALiveSoundThatCannotBeReadBackDoesNotPlay) {
  ASSERT_TRUE(platform::run_captured("ffmpeg",
                                     {"-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ac",
                                      "2", "-c:a", "aac", "-f", "mp4", in.live_audio.toStdString()},
                                     60)
                  .ok());
  QString why;
  EXPECT_TRUE(live_sound_plays(in.live_audio, FinishingServices::real(), &why)) << why.toStdString();

  QFile live(in.live_audio);
  const qint64 whole = live.size();
  // ffmpeg writes the MP4 index (moov) at the end by default, so losing the last tenth removes it
  // while most of the sound data remains. That gives the "moov atom not found" expected below.
  ASSERT_TRUE(live.resize(whole * 9 / 10));
  ASSERT_GT(live.size(), 1024) << "large enough to pass for a sound by its size";
  EXPECT_FALSE(live_sound_plays(in.live_audio, FinishingServices::real(), &why));
  EXPECT_TRUE(why.contains("moov atom not found")) << why.toStdString();
  // Far too short to be a sound; together with the missing file below, it shows that both simply
  // count as not playable.
  ASSERT_TRUE(live.resize(44));
  EXPECT_FALSE(live_sound_plays(in.live_audio, FinishingServices::real(), &why));
  EXPECT_FALSE(live_sound_plays(in.live_audio + ".missing", FinishingServices::real(), &why));
}

TEST_F(LiveRemuxRun, FailuresLeaveTheOutputAlone) {
  // An empty file is enough, as the replaced run function never reads it.
  QFile temp(in.temp_video_file);
  ASSERT_TRUE(temp.open(QIODevice::WriteOnly));
  temp.close();
  struct Case {
    const char* name;
    platform::RunResult result;
    bool write_output;
    const char* line;
  };
  platform::RunResult exit1;
  exit1.started = true;
  exit1.exit_status = 1;
  // Its banner first, why it failed last.
  exit1.err = "ffmpeg version 5.1 banner\n" + std::string(2000, 'e') + "\nwhy it failed\nConversion failed!\n";
  platform::RunResult timed_out;
  timed_out.started = true;
  timed_out.timed_out = true;
  platform::RunResult no_output;
  no_output.started = true;
  no_output.exit_status = 0;
  const Case cases[] = {{"exit 1", exit1, true, "快速封装失败: "},
                        {"time-out", timed_out, true, "快速封装异常: "},
                        {"exit 0 without output", no_output, false, "快速封装失败: "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinishingServices s = FinishingServices::real();
    // A fixed answer makes the test independent of an installed ffmpeg; the path is never
    // executed, since run is replaced too.
    s.find_ffmpeg = [] { return QString("/usr/bin/ffmpeg"); };
    // The merge file of an AVI recording; the run writes part of it.
    const QString merge = QDir(dir).filePath("_merge_tmp.avi");
    // Captures by reference, which holds because the function is used only within this turn of the
    // loop.
    s.run = [&](const QString&, const QStringList& args, double) {
      EXPECT_EQ(args.last(), merge);
      if (c.write_output) {
        QFile f(merge);
        if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(4096, 'p'));
      }
      return c.result;
    };
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fast_remux_live(in, s));
    const QString log = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(log.contains(c.line)) << log.toStdString();
    if (c.result.exit_status == 1) {
      // Takes what follows the message's prefix, up to the end of that line, leaving out anything
      // else printed.
      const QString line = log.section(c.line, 1).section('\n', 0, 0);
      EXPECT_TRUE(line.endsWith(" | why it failed | Conversion failed!")) << line.toStdString();
      EXPECT_LE(line.size(), 500) << "bounded";
      EXPECT_FALSE(line.contains("banner")) << line.toStdString();
    }
    EXPECT_FALSE(QFile::exists(in.output_file));
    EXPECT_FALSE(QFile::exists(merge)) << "the partial merge file is left";
  }
}

// The shift is audio_zero minus video_zero, with its sign: 99.875 - 100 gives -0.1250s. The
// replaced run always fails, so the line must be printed whether or not the join succeeds.
TEST_F(LiveRemuxRun, TheOffsetOfTheTwoStartsIsPrinted) {
  QFile temp(in.temp_video_file);
  ASSERT_TRUE(temp.open(QIODevice::WriteOnly));
  temp.close();
  FinishingServices s = FinishingServices::real();
  s.find_ffmpeg = [] { return QString("/usr/bin/ffmpeg"); };
  s.run = [](const QString&, const QStringList&, double) {
    platform::RunResult r;
    r.started = true;
    r.exit_status = 1;
    return r;
  };
  struct Case {
    std::optional<double> audio_zero;
    const char* line;  // none: no line
  };
  const Case cases[] = {
      {100.0, "快速封装音视频偏移: video_zero=100.0000, audio_zero=100.0000, audio_shift=+0.0000s\n"},
      {100.25, "快速封装音视频偏移: video_zero=100.0000, audio_zero=100.2500, audio_shift=+0.2500s\n"},
      {99.875, "快速封装音视频偏移: video_zero=100.0000, audio_zero=99.8750, audio_shift=-0.1250s\n"},
      {std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    in.audio_zero = c.audio_zero;
    testing::internal::CaptureStdout();
    // The result is ignored because every run fails here by design; only the log counts.
    fast_remux_live(in, s);
    const std::string log = testing::internal::GetCapturedStdout();
    if (c.line)
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    else
      EXPECT_EQ(log.find("快速封装音视频偏移"), std::string::npos) << log;
  }
}

}  // namespace
