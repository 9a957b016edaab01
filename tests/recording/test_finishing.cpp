#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/process.h"
#include "recording/finishing.h"
#include "recording/video_encoder.h"
#include "recording_test_support.h"

namespace {

QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

class VideoOnlyFinishing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = QDir(tmp.path()).filePath(kAwkwardFolderName);
    ASSERT_TRUE(QDir().mkpath(dir));
    output = QDir(dir).filePath("录制_20260101_120000.mp4");
    temp = output + ".temp.mp4";
    write_all(temp, "TEMP");
  }

  // Services whose ffmpeg run does what `behave` says.
  FinishingServices services(const std::function<platform::RunResult()>& behave) {
    FinishingServices s = FinishingServices::system();
    s.find_ffmpeg = [] { return QString("/usr/bin/ffmpeg"); };
    s.run = [this, behave](const QString& program, const QStringList& args, double timeout) {
      calls.push_back(QStringList{program} + args);
      timeouts.push_back(timeout);
      return behave();
    };
    return s;
  }

  QString finish(const FinishingServices& s) {
    testing::internal::CaptureStdout();
    RecordingFinisher({output, temp, "none"}, s).run();
    return QString::fromStdString(testing::internal::GetCapturedStdout());
  }

  QTemporaryDir tmp;
  QString dir, output, temp;
  std::vector<QStringList> calls;
  std::vector<double> timeouts;
};

platform::RunResult result(bool started, bool timed_out, int status, std::string err = {}) {
  platform::RunResult r;
  r.started = started;
  r.timed_out = timed_out;
  r.exit_status = status;
  r.err = std::move(err);
  if (!started) r.error = "cannot start";
  return r;
}

TEST_F(VideoOnlyFinishing, RemuxSuccessReplacesTheTemporaryVideo) {
  const QString log = finish(services([this] {
    write_all(output, "REMUXED");
    return result(true, false, 0);
  }));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], QStringList({"/usr/bin/ffmpeg", "-y", "-i", temp, "-c:v", "copy", "-f", "mp4", output}));
  EXPECT_EQ(timeouts[0], 300.0);
  EXPECT_EQ(read_all(output), "REMUXED");
  EXPECT_FALSE(QFile::exists(temp));
  EXPECT_TRUE(log.contains("录制完成\n"));
}

TEST_F(VideoOnlyFinishing, EveryFailureKeepsTheRecordingUnderTheOutputName) {
  struct Case {
    const char* name;
    std::function<platform::RunResult()> behave;
    const char* line;
  };
  const Case cases[] = {
      {"exit 1 with a partial output", [this] { write_all(output, "PARTIAL"); return result(true, false, 1, "boom"); },
       "ffmpeg 错误: boom"},
      {"exit 0 without an output", [] { return result(true, false, 0); }, "录制完成(回退)"},
      {"time-out", [this] { write_all(output, "PARTIAL"); return result(true, true, -9); }, "ffmpeg 处理超时"},
      {"cannot start", [] { return result(false, false, -1); }, "视频处理错误: cannot start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(output);
    write_all(temp, "TEMP");
    const QString log = finish(services(c.behave));
    EXPECT_EQ(read_all(output), "TEMP");
    EXPECT_FALSE(QFile::exists(temp));
    EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << log.toStdString();
  }
}

TEST_F(VideoOnlyFinishing, NoEncoderProgramPromotesTheTemporaryVideo) {
  FinishingServices s = services([] { return result(true, false, 0); });
  s.find_ffmpeg = [] { return QString("/nonexistent/ffmpeg"); };
  finish(s);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(read_all(output), "TEMP");
  EXPECT_FALSE(QFile::exists(temp));
}

TEST_F(VideoOnlyFinishing, FailedRenameIsReportedAndNothingIsLost) {
  FinishingServices s = services([] { return result(true, false, 1, "bad"); });
  s.replace_file = [](const QString&, const QString&, QString* error) {
    *error = "disk gone";
    return false;
  };
  const QString log = finish(s);
  EXPECT_EQ(read_all(temp), "TEMP");
  EXPECT_TRUE(log.contains("disk gone")) << log.toStdString();
}

TEST_F(VideoOnlyFinishing, RealRemuxOfAFragmentedTemporaryVideo) {
  // A temporary video written the way the encoder writes it.
  QStringList args = video_encoder_arguments(320, 240, 25, 1000000, temp);
  std::vector<std::string> argv = {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2"};
  for (int i = 0; i < args.size(); ++i) {
    // Replace the raw stdin input with the test source: skip "-f rawvideo ... -i pipe:".
    if (args[i] == "-vcodec" && args[i + 1] == "libx264") {
      for (int k = i; k < args.size(); ++k) argv.push_back(args[k].toStdString());
      break;
    }
  }
  argv.insert(argv.begin(), "-y");
  ASSERT_TRUE(platform::run_captured("ffmpeg", argv, 60).ok());

  testing::internal::CaptureStdout();
  RecordingFinisher({output, temp, "none"}, FinishingServices::system()).run();
  testing::internal::GetCapturedStdout();
  const auto info = probe_media(output);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->video_codec, "h264");
  EXPECT_EQ(info->frames, 50);
  EXPECT_NEAR(info->duration, 2.0, 0.1);
  EXPECT_FALSE(QFile::exists(temp));
}

}  // namespace
