#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <opencv2/core/utility.hpp>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/process.h"
#include "recording/recording_thread.h"
#include "recording_test_support.h"
#include "support/fake_screen.h"
#include "support/worker_watch.h"
#include "support/test_support.h"

namespace {

class RecordingThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = QDir(tmp.path()).filePath(kAwkwardFolderName);
    ASSERT_TRUE(QDir().mkpath(dir));
  }
  RecordingParameters params(int w = 320, int h = 240, int fps = 25) {
    RecordingParameters p;
    p.board_rect = {0, 0, w, h};
    p.output_file = QDir(dir).filePath("录制_20260101_120000.mp4");
    p.fps = fps;
    p.audio_source = "none";
    return p;
  }
  QStringList leftovers() {
    QStringList names = QDir(dir).entryList(QDir::Files);
    names.removeAll("录制_20260101_120000.mp4");
    return names;
  }
  QTemporaryDir tmp;
  QString dir;
};

TEST_F(RecordingThreadTest, SlowGrabsStillGiveARealTimeVideo) {
  RecordingThread t(params(320, 240, 25));
  t.open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(0.07); };  // slower than 40 ms
  Watch w(t);
  t.start();
  testsupport::wait_seconds(3.0);
  t.stop_flag = true;
  const double stopped_at = platform::monotonic_seconds();
  ASSERT_TRUE(t.wait(60000));
  ASSERT_TRUE(t.pacer.first_frame_time);
  const double wall = stopped_at - *t.pacer.first_frame_time;

  EXPECT_EQ(w.finished, 1);
  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();
  const auto info = probe_media(t.output_file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 312);  // 4-pixel inset on every side
  EXPECT_EQ(info->height, 232);
  EXPECT_NEAR(info->duration, wall, 0.2);
  EXPECT_NEAR(static_cast<double>(info->frames), wall * 25, 5);
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

// A screen that notes when it is grabbed.
class TimedScreen : public FakeScreen {
 public:
  TimedScreen(std::vector<double>* times, std::atomic<int>* count) : times_(times), count_(count) {}
  bool grab(const platform::PixelRect& r, std::uint8_t* dst, std::size_t stride, std::string* e) override {
    times_->push_back(platform::monotonic_seconds());
    ++*count_;
    return FakeScreen::grab(r, dst, stride, e);
  }

 private:
  std::vector<double>* times_;
  std::atomic<int>* count_;
};

TEST_F(RecordingThreadTest, SlowSetUpDoesNotMakeABurstOfFrames) {
  RecordingThread t(params(320, 240, 25));
  std::vector<double> grabs;  // written by the worker, read after it ended
  std::atomic<int> grabbed{0};
  t.open_grabber = [&grabs, &grabbed](std::string*) {
    QThread::msleep(500);  // as long as opening sound devices can take
    return std::make_unique<TimedScreen>(&grabs, &grabbed);
  };
  t.start();
  ASSERT_TRUE(testsupport::wait_until([&] { return grabbed >= 10; }, 30000));
  t.stop_flag = true;
  ASSERT_TRUE(t.wait(60000));
  ASSERT_GE(grabs.size(), 10u);
  // Grabs follow the frame period from the first one on: a schedule left
  // behind by the set-up would grab a dozen frames back to back. (One grab
  // late on a busy machine may be followed by a quick one; that is no burst.)
  EXPECT_GT(grabs[5] - grabs[0], 5 * 0.030) << "the first five periods";
  EXPECT_GT(grabs[9] - grabs[0], 9 * 0.030) << "the first nine periods";
}

TEST_F(RecordingThreadTest, PausedTimeIsLeftOut) {
  const int opencv_threads = cv::getNumThreads();
  RecordingThread t(params());
  RunClock clock;
  t.open_grabber = [&](std::string*) {
    clock.timeline.publish(t.timeline);
    return std::make_unique<FakeScreen>(0.0);
  };
  Watch w(t);
  t.start();
  // A second recorded, a pause of a second and a half, another second, and
  // the stop while paused; the seconds on the recording's own clock.
  ASSERT_TRUE(testsupport::wait_until([&] { return clock.recorded() >= 1.0; }, 30000));
  t.pause_flag = true;
  ASSERT_TRUE(testsupport::wait_until([&] { return clock.paused(); }, 30000));
  testsupport::wait_seconds(1.5);  // the paused span itself, which the video leaves out
  t.pause_flag = false;
  ASSERT_TRUE(testsupport::wait_until([&] { return clock.recorded() >= 2.0; }, 30000));
  t.pause_flag = true;
  ASSERT_TRUE(testsupport::wait_until([&] { return clock.paused(); }, 30000));
  t.stop_flag = true;
  ASSERT_TRUE(t.wait(60000));
  EXPECT_EQ(w.finished, 1);
  const auto info = probe_media(t.output_file);
  ASSERT_TRUE(info);
  EXPECT_NEAR(info->duration, 2.0, 0.3);
  EXPECT_TRUE(leftovers().isEmpty());
  EXPECT_EQ(cv::getNumThreads(), opencv_threads) << "the board detection gets OpenCV's threads back";
}

// A screen that shows the number of each grab as a row of sixteen black or
// white bars (its bits, highest first) and notes when it was read.
class NumberedScreen : public FakeScreen {
 public:
  static constexpr int kBits = 16;
  explicit NumberedScreen(std::vector<double>* times) : times_(times) {}
  bool grab(const platform::PixelRect& r, std::uint8_t* dst, std::size_t stride, std::string*) override {
    // Read when asked for (a busy machine may keep this thread from painting
    // for a while).
    const auto number = static_cast<unsigned>(times_->size());
    times_->push_back(platform::monotonic_seconds());
    for (int y = 0; y < r.h; ++y) {
      std::uint8_t* row = dst + static_cast<std::size_t>(y) * stride;
      for (int x = 0; x < r.w; ++x) {
        const int bit = kBits - 1 - x * kBits / r.w;
        std::memset(row + 4 * x, (number >> bit) & 1 ? 0xFF : 0x00, 4);
      }
    }
    return true;
  }

  // The number shown in a decoded I420 frame of w x h (its middle row).
  static unsigned read(const std::string& frames, std::size_t index, int w, int h) {
    const std::size_t frame_bytes = static_cast<std::size_t>(w) * h * 3 / 2;
    const auto* middle = reinterpret_cast<const unsigned char*>(frames.data() + index * frame_bytes +
                                                                static_cast<std::size_t>(w) * (h / 2));
    unsigned number = 0;
    for (int b = 0; b < kBits; ++b) number = (number << 1) | (middle[(2 * b + 1) * w / (2 * kBits)] > 128 ? 1u : 0u);
    return number;
  }

 private:
  std::vector<double>* times_;
};

// A numbered screen whose answers, all but the first, come 30 ms after it was
// read, as a busy machine hands the grabbing thread its picture late.
class LateAnsweringScreen : public NumberedScreen {
 public:
  using NumberedScreen::NumberedScreen;
  bool grab(const platform::PixelRect& r, std::uint8_t* dst, std::size_t stride, std::string* error) override {
    const bool ok = NumberedScreen::grab(r, dst, stride, error);
    if (answered_++ > 0) QThread::msleep(30);
    return ok;
  }

 private:
  int answered_ = 0;
};

// Decodes `file` (w x h) and checks that each picture first shows in the
// frame of the time its screen was read (`times`, from the first picture's),
// and stays until the next. Gives the number of pictures and of frames.
void check_pictures_in_their_frames(const QString& file, int w, int h, int fps, const std::vector<double>& times,
                                    int* pictures, std::size_t* frames) {
  const platform::RunResult decoded = platform::run_captured(
      "ffmpeg", {"-v", "error", "-i", file.toStdString(), "-f", "rawvideo", "-pix_fmt", "yuv420p", "pipe:"}, 60);
  ASSERT_TRUE(decoded.ok()) << decoded.err;
  const std::size_t frame_bytes = static_cast<std::size_t>(w) * h * 3 / 2;
  *frames = decoded.out.size() / frame_bytes;
  ASSERT_GT(*frames, 0u);
  ASSERT_FALSE(times.empty());
  const double origin = times[0];
  *pictures = 0;
  unsigned previous = 0;
  for (std::size_t k = 0; k < *frames; ++k) {
    const unsigned number = NumberedScreen::read(decoded.out, k, w, h);
    ASSERT_LT(number, times.size()) << "frame " << k;
    ASSERT_GE(number, previous) << "frame " << k << ": an earlier picture after a later one";
    if (k > 0 && number == previous) continue;
    ++*pictures;
    previous = number;
    EXPECT_NEAR(times[number] - origin, static_cast<double>(k) / fps, 0.5 / fps + 0.005)
        << "picture " << number << " first shown in frame " << k;
  }
}

TEST_F(RecordingThreadTest, APictureAnsweredLateShowsWhenTheScreenWasRead) {
  RecordingThread t(params());
  RunClock clock;
  std::vector<double> reads;  // written by the worker, read after it ended
  t.open_grabber = [&](std::string*) {
    clock.timeline.publish(t.timeline);
    return std::make_unique<LateAnsweringScreen>(&reads);
  };
  Watch w(t);
  t.start();
  ASSERT_TRUE(testsupport::wait_until([&] { return clock.recorded() >= 2.0; }, 30000));
  t.request_stop();
  ASSERT_TRUE(t.wait(60000));
  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();
  const auto info = probe_media(t.output_file);
  ASSERT_TRUE(info);
  int pictures = 0;
  std::size_t frames = 0;
  check_pictures_in_their_frames(t.output_file, info->width, info->height, t.fps, reads, &pictures, &frames);
  if (HasFatalFailure()) return;
  EXPECT_GT(pictures, 10) << "a late answer every frame still leaves time for the next";
}

TEST_F(RecordingThreadTest, AnEncoderThatFallsBehindStillMakesAVideoAsLongAsTheRecording) {
  // An encoder that takes the picture at about 40 % of its frame rate, as one
  // starved of processor time does: a wrapper that lets the frames through
  // at that many bytes a second (half a 320 x 232 frame every 50 ms).
  const QString wrapper = QDir(tmp.path()).filePath("ffmpeg");
  testsupport::write_program(wrapper,
                             "#!/bin/sh\ncase \" $* \" in *\" pipe: \"*)\n"
                             "  while :; do n=$(head -c 55680 | tee /dev/fd/3 | wc -c); [ \"$n\" -gt 0 ] || break; "
                             "sleep 0.05; done 3>&1 | /usr/bin/ffmpeg \"$@\"; exit $? ;;\n"
                             "esac\nexec /usr/bin/ffmpeg \"$@\"\n");
  RecordingThread t(params());
  RunClock clock;
  std::vector<double> grabs;  // written by the worker, read after it ended
  t.open_grabber = [&](std::string*) {
    clock.timeline.publish(t.timeline);
    return std::make_unique<NumberedScreen>(&grabs);
  };
  t.finishing_services.find_ffmpeg = [wrapper] { return wrapper; };
  Watch w(t);
  t.start();
  ASSERT_TRUE(testsupport::wait_until([&] { return clock.recorded() >= 4.0; }, 30000));
  t.request_stop();  // as the stop button does
  const double recorded = clock.recorded();
  ASSERT_TRUE(t.wait(60000));
  EXPECT_EQ(w.finished, 1);
  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();
  const auto info = probe_media(t.output_file);
  ASSERT_TRUE(info);
  // The whole recorded time up to the stop, within a frame or two.
  EXPECT_NEAR(info->duration, recorded, 0.1);
  const QString notes = t.result_notes.join("\n");
  EXPECT_TRUE(notes.contains("编码跟不上：") && notes.contains("可降低帧率或画质")) << notes.toStdString();

  // Each picture first shows in the frame of the time it was grabbed (the
  // time line starts with the first one), and stays until the next.
  int pictures = 0;
  std::size_t frames = 0;
  check_pictures_in_their_frames(t.output_file, info->width, info->height, t.fps, grabs, &pictures, &frames);
  if (HasFatalFailure()) return;
  EXPECT_GT(pictures, 3) << "the pictures the encoder took are in the video";
  EXPECT_LT(pictures * 10, static_cast<int>(frames) * 9) << "a slow encoder takes fewer pictures than frames";
}

TEST_F(RecordingThreadTest, EncoderProgramProblemsEndTheRunWithoutFinished) {
  const QString not_a_program = QDir(dir).filePath("ffmpeg-not-executable");
  QFile f(not_a_program);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  struct Case {
    QString program;
    QString expected_start;
  };
  const Case cases[] = {
      {"/nonexistent/ffmpeg", "找不到ffmpeg: /nonexistent/ffmpeg\n请安装 ffmpeg 软件包（sudo apt install ffmpeg），或把 ffmpeg 程序放在本程序所在的目录"},
      {not_a_program, "启动ffmpeg失败: "},
  };
  for (const Case& c : cases) {
    RecordingThread t(params());
    t.finishing_services.find_ffmpeg = [p = c.program] { return p; };
    Watch w(t);
    bool thread_ended = false;
    QObject::connect(&t, &QThread::finished, &t, [&] { thread_ended = true; }, Qt::DirectConnection);
    t.start();
    ASSERT_TRUE(t.wait(10000));
    EXPECT_TRUE(thread_ended);
    EXPECT_EQ(w.finished, 0) << "the thread's own end is not the recording's";
    ASSERT_EQ(w.error_list().size(), 1);
    EXPECT_TRUE(w.error_list()[0].startsWith(c.expected_start)) << w.error_list()[0].toStdString();
    EXPECT_FALSE(QFile::exists(t.output_file));
  }
}

TEST_F(RecordingThreadTest, EncoderDyingMidRecordingKeepsWhatWasRecorded) {
  // An encoder we can kill: a wrapper that notes its pid and becomes ffmpeg.
  const QString pid_file = QDir(tmp.path()).filePath("encoder.pid");
  const QString wrapper = QDir(tmp.path()).filePath("ffmpeg");
  testsupport::write_program(wrapper, "#!/bin/sh\n[ \"$1\" = \"-y\" ] && [ \"$9\" = matroska ] && echo $$ > '" +
                                          pid_file + "'\nexec /usr/bin/ffmpeg \"$@\"\n");
  RecordingThread t(params());
  t.open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(0.0); };
  t.finishing_services.find_ffmpeg = [wrapper] { return wrapper; };
  Watch w(t);
  t.start();
  testsupport::wait_seconds(2.5);
  QFile pf(pid_file);
  ASSERT_TRUE(pf.open(QIODevice::ReadOnly));
  const int pid = pf.readAll().trimmed().toInt();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(testsupport::wait_until([&] { return !w.error_list().isEmpty(); }, 5000));
  testsupport::wait_seconds(0.3);
  t.stop_flag = true;
  ASSERT_TRUE(t.wait(60000));

  ASSERT_EQ(w.error_list().size(), 1);
  EXPECT_TRUE(w.error_list()[0].startsWith("录制异常(no-audio): ")) << w.error_list()[0].toStdString();
  EXPECT_EQ(w.finished, 1);
  const auto info = probe_media(t.output_file);
  ASSERT_TRUE(info) << "the fragments written before the encoder died are kept";
  EXPECT_GT(info->duration, 1.0);
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

}  // namespace
