// Frame composition inside a recording: the worker records a flat fake
// screen, with a fake cursor and ffmpeg's test source captured as the
// preview captures a camera, and the
// decoded video must show what was composed where it belongs.

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iterator>
#include <mutex>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "overlays/camera_frame_thread.h"
#include "platform/clock.h"
#include "platform/font_lookup.h"
#include "platform/process.h"
#include "recording/recording_thread.h"
#include "recording/watermark.h"
#include "recording_test_support.h"
#include "support/test_support.h"

namespace {

constexpr int kGrey = 0x40;

// A screen of one flat grey.
class FlatScreen : public platform::ScreenGrabber {
 public:
  bool grab(const platform::PixelRect& r, std::uint8_t* dst, std::size_t stride, std::string*) override {
    for (int y = 0; y < r.h; ++y) std::memset(dst + static_cast<std::size_t>(y) * stride, kGrey, static_cast<std::size_t>(r.w) * 4);
    return true;
  }
  platform::PixelRect screen_rect() override { return {0, 0, 1920, 1080}; }
};

// A cursor that goes through phases, one frame (one query) at a time:
//   frames  0..19  red 16 x 16 cursor (serial 7), hot spot (3, 5), pointer at (100, 80)
//   frames 20..39  hidden
//   frames 40..59  blue cursor (serial 8), pointer at (200, 150)
//   frames 60..    serial 9, whose picture cannot be read, pointer at (60, 180)
struct CursorScript {
  std::atomic<int> queries{0};
  std::atomic<int> pictures{0};
  std::mutex mutex;
  std::vector<std::uint64_t> picture_serials;  // guarded by mutex
};

class ScriptedCursor : public platform::CursorSource {
 public:
  explicit ScriptedCursor(CursorScript* s) : s_(s) {}
  bool query(platform::CursorState* st, std::string*) override {
    const int n = s_->queries++;
    if (n < 20) *st = {true, 7, 100, 80};
    else if (n < 40) *st = {false, 7, 100, 80};
    else if (n < 60) *st = {true, 8, 200, 150};
    else *st = {true, 9, 60, 180};
    serial_ = st->serial;
    return true;
  }
  bool picture(platform::CursorPicture* p, std::string* error) override {
    ++s_->pictures;
    {
      std::lock_guard lock(s_->mutex);
      s_->picture_serials.push_back(serial_);
    }
    if (serial_ == 9) {
      *error = "picture unreadable";
      return false;
    }
    p->serial = serial_;
    p->width = p->height = 16;
    p->hotspot_x = 3;
    p->hotspot_y = 5;
    p->argb.assign(256, serial_ == 7 ? 0xFFE00000u : 0xFF0000E0u);
    return true;
  }

 private:
  CursorScript* s_;
  std::uint64_t serial_ = 0;
};

class CompositionRecording : public ::testing::Test {
 protected:
  RecordingParameters params(int w, int h) {
    RecordingParameters p;
    p.board_rect = {0, 0, w, h};
    p.output_file = QDir(tmp.path()).filePath("录制_20260101_120000.mp4");
    p.fps = 25;
    p.audio_source = "none";
    return p;
  }
  // A worker on the flat screen whose cursor never shows.
  std::unique_ptr<RecordingThread> worker(const RecordingParameters& p) {
    auto t = std::make_unique<RecordingThread>(p);
    t->open_grabber = [](std::string*) { return std::make_unique<FlatScreen>(); };
    t->open_cursor_source = [](std::string* error) -> std::unique_ptr<platform::CursorSource> {
      *error = "no cursor in this test";
      return nullptr;
    };
    QObject::connect(t.get(), &RecordingThread::finished, t.get(), [this] { ++finished; }, Qt::DirectConnection);
    QObject::connect(
        t.get(), &RecordingThread::error_occurred, t.get(),
        [this](const QString& m) {
          std::lock_guard lock(mutex);
          errors << m;
        },
        Qt::DirectConnection);
    return t;
  }
  // Runs the worker until `until` holds (or `seconds` pass) and returns what it printed.
  std::string record(RecordingThread& t, double seconds, const std::function<bool()>& until = {}) {
    testing::internal::CaptureStdout();
    t.start();
    testsupport::wait_until(until ? until : [] { return false; }, static_cast<int>(seconds * 1000));
    t.stop_flag = true;
    EXPECT_TRUE(t.wait(60000));
    return testing::internal::GetCapturedStdout();
  }
  cv::Mat frame_at(const QString& file, double seconds, cv::Size size) {
    const QByteArray bytes = decode_frame_bgr(file, seconds, size.width, size.height);
    if (bytes.isEmpty()) return {};
    return cv::Mat(size, CV_8UC3, const_cast<char*>(bytes.constData())).clone();
  }
  // Every frame of `file`, of `size`, in B, G, R.
  static std::vector<cv::Mat> all_frames(const QString& file, cv::Size size) {
    const platform::RunResult decoded = platform::run_captured(
        "ffmpeg", {"-v", "error", "-i", file.toStdString(), "-f", "rawvideo", "-pix_fmt", "bgr24", "pipe:"}, 60);
    EXPECT_TRUE(decoded.ok()) << decoded.err;
    const std::size_t frame_bytes = static_cast<std::size_t>(size.area()) * 3;
    std::vector<cv::Mat> frames;
    for (std::size_t at = 0; at + frame_bytes <= decoded.out.size(); at += frame_bytes)
      frames.push_back(cv::Mat(size, CV_8UC3, const_cast<char*>(decoded.out.data() + at)).clone());
    return frames;
  }
  static cv::Vec3d mean_of(const cv::Mat& frame, cv::Rect r) {
    const cv::Scalar m = cv::mean(frame(r));
    return {m[0], m[1], m[2]};
  }
  static double distance(const cv::Vec3d& a, const cv::Vec3d& b) { return cv::norm(a - b, cv::NORM_INF); }

  QTemporaryDir tmp;
  std::atomic<int> finished{0};
  std::mutex mutex;
  QStringList errors;
};

// The grey as it comes back from H.264 may be off by a few levels.
const cv::Vec3d kGreyBgr(kGrey, kGrey, kGrey);

// The grey levels of `window` of a BGR picture, as floats.
cv::Mat grey_levels(const cv::Mat& bgr, const cv::Rect& window) {
  cv::Mat grey;
  cv::cvtColor(bgr(window), grey, cv::COLOR_BGR2GRAY);
  grey.convertTo(grey, CV_32F);
  return grey;
}

// How alike two grey pictures of one size are: their normalised correlation.
double likeness(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat corr;
  cv::matchTemplate(a, b, corr, cv::TM_CCOEFF_NORMED);
  return corr.at<float>(0, 0);
}

TEST_F(CompositionRecording, CursorAtPointerMinusHotSpotTakenOncePerCursor) {
  CursorScript script;
  auto t = worker(params(320, 240));  // grabbed from (4, 4), 312 x 232
  t->open_cursor_source = [&script](std::string*) { return std::make_unique<ScriptedCursor>(&script); };
  const std::string out = record(*t, 20, [&] { return script.queries >= 80; });
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();

  {
    std::lock_guard lock(script.mutex);
    ASSERT_GE(script.picture_serials.size(), 3u);
    EXPECT_EQ(script.picture_serials[0], 7u) << "taken once for serial 7, not again after it was hidden";
    EXPECT_EQ(script.picture_serials[1], 8u) << "taken once for serial 8";
    for (std::size_t i = 2; i < script.picture_serials.size(); ++i) EXPECT_EQ(script.picture_serials[i], 9u);
    EXPECT_GE(script.picture_serials.size(), 2u + 15u) << "a failed picture is tried again every frame";
  }
  EXPECT_NE(out.find("抓取光标图像失败: picture unreadable"), std::string::npos);

  // Every frame shows one phase of the script: which frame shows which
  // depends on how fast the machine grabbed, their order does not.
  const cv::Vec3d red(0, 0, 0xE0), blue(0xE0, 0, 0);
  const cv::Point places[3] = {
      {100 - 3 - 4, 80 - 5 - 4},   // pointer - hot spot - grab origin
      {200 - 3 - 4, 150 - 5 - 4},
      {60 - 3 - 4, 180 - 5 - 4},
  };
  struct Phase {
    const char* what;
    cv::Vec3d at[3];  // the colour of the 16 x 16 square at each place
  };
  const Phase phases[] = {
      {"red at the first place", {red, kGreyBgr, kGreyBgr}},
      {"hidden", {kGreyBgr, kGreyBgr, kGreyBgr}},
      {"blue at the second place", {kGreyBgr, blue, kGreyBgr}},
      {"the older picture at the third place", {kGreyBgr, kGreyBgr, blue}},
  };
  const cv::Size size(312, 232);
  const std::vector<cv::Mat> frames = all_frames(t->output_file, size);
  ASSERT_GE(frames.size(), 80u);
  std::size_t phase = 0;
  int seen[std::size(phases)] = {};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const cv::Mat& f = frames[i];
    auto shows = [&](const Phase& ph) {
      for (int k = 0; k < 3; ++k) {
        if (distance(mean_of(f, cv::Rect(places[k] + cv::Point(2, 2), cv::Size(12, 12))), ph.at[k]) >= 25) return false;
      }
      return true;
    };
    while (phase < std::size(phases) && !shows(phases[phase])) ++phase;
    ASSERT_LT(phase, std::size(phases)) << "frame " << i << " shows none of the phases, or one out of their order";
    ++seen[phase];
    // Just outside each 16 x 16 square the screen shows.
    for (const cv::Point& at : places) {
      EXPECT_LT(distance(mean_of(f, cv::Rect(at + cv::Point(-6, 2), cv::Size(3, 12))), kGreyBgr), 12) << "frame " << i;
      EXPECT_LT(distance(mean_of(f, cv::Rect(at + cv::Point(2, 19), cv::Size(12, 3))), kGreyBgr), 12) << "frame " << i;
    }
  }
  for (std::size_t k = 0; k < std::size(phases); ++k) EXPECT_GT(seen[k], 0) << phases[k].what;
}

// Flat patches of 80 x 120 in the grabbed picture, eight across and four
// down at 640 x 480: primaries and secondaries at full and three-quarter
// strength, greys from black to white, and the colours of a Go lesson (board
// wood, stones, a red mark).
const cv::Vec3b kPatches[4][8] = {  // B, G, R
    {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0}, {255, 0, 255}, {0, 0, 255}, {255, 0, 0}, {0, 0, 0}},
    {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0}, {191, 0, 191}, {0, 0, 191}, {191, 0, 0}, {16, 16, 16}},
    {{235, 235, 235}, {224, 224, 224}, {160, 160, 160}, {128, 128, 128}, {96, 96, 96}, {64, 64, 64}, {32, 32, 32},
     {8, 8, 8}},
    {{92, 179, 220}, {60, 130, 190}, {30, 30, 30}, {240, 240, 240}, {40, 40, 200}, {200, 120, 40}, {120, 200, 250},
     {70, 90, 50}},
};

// A screen that shows those patches in every rectangle it is asked for.
class PatchScreen : public platform::ScreenGrabber {
 public:
  bool grab(const platform::PixelRect& r, std::uint8_t* dst, std::size_t stride, std::string*) override {
    for (int y = 0; y < r.h; ++y) {
      std::uint8_t* row = dst + static_cast<std::size_t>(y) * stride;
      for (int x = 0; x < r.w; ++x, row += 4) {
        const cv::Vec3b& c = kPatches[std::min(y / 120, 3)][std::min(x / 80, 7)];
        row[0] = c[0];
        row[1] = c[1];
        row[2] = c[2];
        row[3] = 0xFF;
      }
    }
    return true;
  }
  platform::PixelRect screen_rect() override { return {0, 0, 1920, 1080}; }
};

TEST_F(CompositionRecording, ColourPatchesComeBackInTheirColours) {
  auto t = worker(params(648, 488));  // frames of 640 x 480
  t->open_grabber = [](std::string*) { return std::make_unique<PatchScreen>(); };
  const std::string out = record(*t, 30.0, [&] {
    const std::optional<double> now = t->timeline->media_time(platform::monotonic_seconds());
    return now && *now >= 1.0;
  });
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();

  // Every frame shows the same picture: the first one is looked at.
  const cv::Mat f = frame_at(t->output_file, 0.0, {640, 480});
  ASSERT_FALSE(f.empty()) << out;
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 8; ++col) {
      const cv::Vec3b& c = kPatches[row][col];
      // Inside the patch, clear of the half-resolution colour at its edges.
      // The encoding and the decoder's conversion back to BGR leave a flat
      // patch within a few levels; another colour matrix or range, or
      // swapped channels, moves some patch by ten levels or more.
      const cv::Rect inside(col * 80 + 8, row * 120 + 8, 64, 104);
      EXPECT_LT(distance(mean_of(f, inside), cv::Vec3d(c[0], c[1], c[2])), 6)
          << "patch " << row << "," << col << " (B, G, R " << int(c[0]) << ", " << int(c[1]) << ", " << int(c[2])
          << ") came back as " << mean_of(f, inside);
    }
  }
}

TEST_F(CompositionRecording, CursorThatCannotBeReadIsReportedOnceAndTheRecordingGoesOn) {
  auto t = worker(params(320, 240));
  const std::string out = record(*t, 1.5);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(errors.isEmpty());
  std::size_t count = 0;
  for (std::size_t at = out.find("光标异常: no cursor in this test"); at != std::string::npos;
       at = out.find("光标异常: ", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << out;
  const auto info = probe_media(t->output_file);
  ASSERT_TRUE(info);
  EXPECT_GT(info->frames, 20);
}

// A watermark that cannot be drawn is left out, and the result says why: not
// that no font can show it when the fonts can.
TEST_F(CompositionRecording, AWatermarkThatCannotBeDrawnIsSaidWithWhy) {
  RecordingParameters p = params(648, 488);
  p.watermark = "测试 Go 123";
  p.watermark_font_size = 0;
  auto t = worker(p);
  record(*t, 0.5);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(t->result_notes.contains("视频没有水印：无法绘制水印（字号 0 无效）。")) << t->result_notes.join("\n").toStdString();
}

TEST_F(CompositionRecording, WatermarkBlendedAtItsPlace) {
  RecordingParameters p = params(648, 488);  // frames of 640 x 480
  p.watermark = "测试 Go 123";
  p.watermark_opacity = 0.8;
  p.watermark_font_size = 40;

  // The frame as composed: the image that the chosen CJK font renders,
  // blended into the grey screen.
  const auto font = choose_watermark_font(p.watermark_font, platform::find_font_family);
  ASSERT_TRUE(font);
  EXPECT_NE(font->family.find("CJK"), std::string::npos) << "黑体 is drawn with a CJK face, not " << font->family;
  cv::Rect box;
  const cv::Mat image = render_watermark(*p.watermark, 40, 0.8, p.watermark_color, font, {}, &box);
  // Put in the designer a third of the way along its free space and two
  // thirds down it.
  p.watermark_pos_x = (WATERMARK_DESIGN_W - box.width) / 3.0 / WATERMARK_DESIGN_W;
  p.watermark_pos_y = 2.0 * (WATERMARK_DESIGN_H - box.height) / 3.0 / WATERMARK_DESIGN_H;

  auto t = worker(p);
  const std::string out = record(*t, 1.5);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(out.find("水印"), std::string::npos) << out;
  EXPECT_EQ(t->_watermark_w, image.cols);
  EXPECT_EQ(t->_watermark_h, image.rows);
  cv::Mat want(480, 640, CV_8UC3, cv::Scalar::all(kGrey));
  blend_watermark(want, image, box, p.watermark_pos_x, p.watermark_pos_y);

  const cv::Mat got = frame_at(t->output_file, 0.5, want.size());
  ASSERT_FALSE(got.empty());
  // The text box a third of the way along the frame's free space and two
  // thirds down it.
  const cv::Point at = watermark_origin(640, 480, box, p.watermark_pos_x, p.watermark_pos_y);
  EXPECT_EQ(at + box.tl(), cv::Point(static_cast<int>(std::lround((640 - box.width) / 3.0)),
                                     static_cast<int>(std::lround(2.0 * (480 - box.height) / 3.0))));
  const cv::Rect window = cv::Rect(at, image.size()) & cv::Rect(0, 0, 640, 480);
  const cv::Mat g = grey_levels(got, window), w = grey_levels(want, window);
  // Same text at the same place: the pictures correlate strongly; moved by
  // a few pixels they would not.
  EXPECT_GT(likeness(g, w), 0.9);
  EXPECT_LT(likeness(g(cv::Rect(4, 0, g.cols - 4, g.rows)), w(cv::Rect(0, 0, w.cols - 4, w.rows))), 0.8);
  // Outside its image the frame is the screen.
  EXPECT_LT(distance(mean_of(got, cv::Rect(0, 0, 640, 40)), kGreyBgr), 8);
}

// The faces behind the watermark's face are looked up once, as the
// recording begins, and never per frame; every frame carries the emoji and
// symbols they draw: the watermark as the designer renders it, with the
// colour emoji in its own colour.
TEST_F(CompositionRecording, TheWatermarksFacesBehindAreLookedUpOnceAndItsEmojiReachTheFrames) {
  RecordingParameters p = params(648, 488);  // frames of 640 x 480
  p.watermark = "棋😀♔⚫👍";
  p.watermark_opacity = 1.0;
  p.watermark_font_size = 48;
  p.watermark_pos_x = 0.2;
  p.watermark_pos_y = 0.3;
  auto t = worker(p);
  std::atomic<int> asked{0};
  t->watermark_fallbacks = [&](const platform::FontFace& face, const std::u32string& code_points) {
    ++asked;
    return platform::fallback_fonts(face, code_points);
  };
  const std::string out = record(*t, 1.5);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(out.find("水印"), std::string::npos) << out;
  const auto info = probe_media(t->output_file);
  ASSERT_TRUE(info);
  EXPECT_GT(info->frames, 20);
  EXPECT_EQ(asked, 1) << "for " << info->frames << " frames";

  cv::Rect box;
  QString unshown = "?";
  const cv::Mat image =
      render_named_watermark(*p.watermark, 48, 1.0, p.watermark_color, p.watermark_font, &box, &unshown);
  EXPECT_EQ(unshown, "");
  cv::Mat want(480, 640, CV_8UC3, cv::Scalar::all(kGrey));
  blend_watermark(want, image, box, p.watermark_pos_x, p.watermark_pos_y);
  const cv::Mat got = frame_at(t->output_file, 1.0, want.size());
  ASSERT_FALSE(got.empty());
  const cv::Point at = watermark_origin(640, 480, box, p.watermark_pos_x, p.watermark_pos_y);
  const cv::Rect window = cv::Rect(at, image.size()) & cv::Rect(0, 0, 640, 480);
  ASSERT_EQ(window.size(), image.size());
  EXPECT_GT(likeness(grey_levels(got, window), grey_levels(want, window)), 0.9);
  // The thumb is yellow in the frame as in the image.
  int yellow_want = 0, yellow_got = 0;
  const auto yellow = [](const cv::Vec3b& px) { return px[2] > 170 && px[1] > 120 && px[0] < 90; };
  for (int y = window.y; y < window.br().y; ++y)
    for (int x = window.x; x < window.br().x; ++x) {
      yellow_want += yellow(want.at<cv::Vec3b>(y, x));
      yellow_got += yellow(got.at<cv::Vec3b>(y, x));
    }
  EXPECT_GT(yellow_want, 200);
  EXPECT_GT(yellow_got, yellow_want / 2);
}

// The camera as the preview captures it: ffmpeg's test source through a
// camera frame thread at `size`, its pictures going to `pictures`. `filters`
// come after the source (",realtime,select=0": a capture that runs and never
// delivers, as a camera that hangs).
struct TestCamera {
  TestCamera(const std::shared_ptr<CameraPictures>& pictures, const char* colour, cv::Size size = {160, 120},
             const char* filters = "")
      : thread("Test Camera", size.width, size.height) {
    const std::string url = std::string("color=c=") + colour + ":size=640x480:rate=15" + filters + ",format=rgb24";
    thread.camera_input = [url](const QString&, std::string*) { return std::optional<CameraInput>({"lavfi", url}); };
    thread.pictures = pictures;
    thread.capture = pictures->begin_capture(platform::monotonic_seconds());
    thread.start();
  }
  CameraFrameThread thread;
};

bool has_picture(const std::shared_ptr<CameraPictures>& pictures) {
  return testsupport::wait_until([&] { return !pictures->take(platform::monotonic_seconds()).rgb.empty(); }, 10000);
}

TEST_F(CompositionRecording, CameraPictureBottomRightInItsColoursWithoutSlowingTheRecording) {
  RecordingParameters p = params(648, 488);  // frames of 640 x 480
  p.camera = true;
  p.camera_name = "Test Camera";
  p.camera_pictures = std::make_shared<CameraPictures>();
  // The preview captures at its own size; the frame shows 160 x 120.
  TestCamera camera(p.camera_pictures, "0xE04010", {320, 240});
  ASSERT_TRUE(has_picture(p.camera_pictures));
  auto t = worker(p);
  const double t0 = platform::monotonic_seconds();
  const std::string out = record(*t, 4.0);
  const double wall = platform::monotonic_seconds() - t0;
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(errors.isEmpty());
  // Nothing said of the camera (a busy machine may add a line on the encoder).
  EXPECT_TRUE(t->result_notes.filter("摄像头").isEmpty()) << t->result_notes.join("\n").toStdString();

  const auto info = probe_media(t->output_file);
  ASSERT_TRUE(info);
  EXPECT_NEAR(static_cast<double>(info->frames), 4.0 * 25, 8) << "a 15 fps camera does not hold back 25 fps";
  EXPECT_LT(wall, 8.0);

  const cv::Mat f = frame_at(t->output_file, 3.0, {640, 480});
  ASSERT_FALSE(f.empty());
  const cv::Rect picture(640 - 160 - 10, 480 - 120 - 10, 160, 120);
  const cv::Vec3d camera_bgr(0x10, 0x40, 0xE0);
  EXPECT_LT(distance(mean_of(f, cv::Rect(picture.x + 4, picture.y + 4, 152, 112)), camera_bgr), 8);
  // The margin and the rest of the frame show the screen.
  EXPECT_LT(distance(mean_of(f, cv::Rect(632, 0, 8, 480)), kGreyBgr), 8);
  EXPECT_LT(distance(mean_of(f, cv::Rect(0, 472, 640, 8)), kGreyBgr), 8);
  EXPECT_LT(distance(mean_of(f, cv::Rect(picture.x - 8, picture.y, 6, 120)), kGreyBgr), 8);
  EXPECT_LT(distance(mean_of(f, cv::Rect(picture.x, picture.y - 8, 160, 6)), kGreyBgr), 8);
}

TEST_F(CompositionRecording, TheCameraInTheFramesFollowsWhatBecomesOfItDuringTheRecording) {
  enum class Then { Fails, SwitchedOff, AnotherCamera, FailsThenAnotherCamera };
  struct Case {
    const char* what;
    Then then;
    std::optional<cv::Vec3d> after;  // the corner's colour afterwards; none: the screen
    const char* noted;               // how the result says when the camera was missing; none: it does not
  };
  const cv::Vec3d orange(0x10, 0x40, 0xE0), blue(0xC0, 0x30, 0x20);
  const Case cases[] = {
      {"the camera fails", Then::Fails, std::nullopt, "^摄像头画面从 ([0-9.]+) 秒 起中断。$"},
      {"the user chooses \"关闭\"", Then::SwitchedOff, std::nullopt, nullptr},
      {"the user chooses another camera", Then::AnotherCamera, blue, nullptr},
      {"the camera fails, then the user chooses another", Then::FailsThenAnotherCamera, blue,
       "^摄像头画面在 ([0-9.]+) 秒 到 ([0-9.]+) 秒 之间中断。$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    finished = 0;
    RecordingParameters p = params(648, 488);
    p.camera = true;
    p.camera_name = "Test Camera";
    p.camera_pictures = std::make_shared<CameraPictures>();
    auto first = std::make_unique<TestCamera>(p.camera_pictures, "0xE04010");
    ASSERT_TRUE(has_picture(p.camera_pictures));
    std::unique_ptr<TestCamera> second;
    auto t = worker(p);
    std::optional<double> changed_at;  // recording time
    std::optional<double> back_at;     // the other camera's first picture in the recording
    record(*t, 30.0, [&] {
      const std::optional<double> now = t->timeline->media_time(platform::monotonic_seconds());
      if (!now) return false;
      if (!changed_at && *now >= 1.5) {
        changed_at = now;
        switch (c.then) {
          case Then::Fails:
          case Then::FailsThenAnotherCamera: ::kill(first->thread.child_pid(), SIGKILL); break;  // as when unplugged
          case Then::SwitchedOff:
            first->thread.stop();
            p.camera_pictures->end_capture(first->thread.capture);
            break;
          case Then::AnotherCamera:
            first->thread.stop();
            second = std::make_unique<TestCamera>(p.camera_pictures, "0x2030C0");
            break;
        }
      }
      if (c.then == Then::FailsThenAnotherCamera && changed_at && !second && *now >= *changed_at + 0.5)
        second = std::make_unique<TestCamera>(p.camera_pictures, "0x2030C0");
      if (second && !back_at) {
        // The other camera's own picture (R, G, B), not the last one kept meanwhile.
        const cv::Mat rgb = p.camera_pictures->take(platform::monotonic_seconds()).rgb;
        if (!rgb.empty() && rgb.at<cv::Vec3b>(0, 0)[2] > 0x80) back_at = now;
      }
      if (!changed_at || *now < *changed_at + 2.0) return false;
      return !c.after || (back_at && *now >= *back_at + 1.0);
    });
    ASSERT_TRUE(changed_at);
    ASSERT_EQ(c.after.has_value(), back_at.has_value());
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();

    const cv::Rect corner(640 - 160 - 10 + 4, 480 - 120 - 10 + 4, 152, 112);
    const cv::Mat before = frame_at(t->output_file, *changed_at - 0.5, {640, 480});
    const cv::Mat after = frame_at(t->output_file, back_at ? *back_at + 0.5 : *changed_at + 1.2, {640, 480});
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    EXPECT_LT(distance(mean_of(before, corner), orange), 8);
    EXPECT_LT(distance(mean_of(after, corner), c.after.value_or(kGreyBgr)), 8) << "no frozen picture";

    // What the result says of the camera (a busy machine may add a line on
    // the encoder).
    const QStringList camera_notes = t->result_notes.filter("摄像头");
    const QString notes = camera_notes.join("\n");
    if (c.noted) {
      ASSERT_EQ(camera_notes.size(), 1) << t->result_notes.join("\n").toStdString();
      const QRegularExpressionMatch m = QRegularExpression(QString::fromUtf8(c.noted)).match(camera_notes[0]);
      ASSERT_TRUE(m.hasMatch()) << notes.toStdString();
      EXPECT_NEAR(m.captured(1).toDouble(), *changed_at, 0.5);
      // Back with the other camera's first picture.
      if (m.lastCapturedIndex() == 2) {
        EXPECT_NEAR(m.captured(2).toDouble(), *back_at, 0.3);
      }
    } else {
      EXPECT_TRUE(notes.isEmpty()) << notes.toStdString();
    }
  }
}

// A camera whose capture runs but never delivers a picture: the result says
// from when the video is without it, as for a camera that stops delivering.
TEST_F(CompositionRecording, ACameraThatNeverDeliversIsSaidInTheResult) {
  struct Case {
    const char* what;
    double chosen_at;  // recording time; below 0: before the recording
    double wait_before;  // seconds between the choice and the recording's start
  };
  const Case cases[] = {
      {"chosen well before the recording", -1, 2.5},
      {"chosen as the recording starts", -1, 0.0},
      {"chosen during the recording", 1.5, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    finished = 0;
    RecordingParameters p = params(648, 488);
    p.camera = true;
    p.camera_name = "Test Camera";
    p.camera_pictures = std::make_shared<CameraPictures>();
    std::unique_ptr<TestCamera> camera;
    const auto choose = [&] {
      camera = std::make_unique<TestCamera>(p.camera_pictures, "0xE04010", cv::Size{160, 120}, ",realtime,select=0");
    };
    if (c.chosen_at < 0) {
      choose();
      testsupport::wait_seconds(c.wait_before);
    }
    auto t = worker(p);
    std::optional<double> chosen_at;  // recording time
    record(*t, 30.0, [&] {
      const std::optional<double> now = t->timeline->media_time(platform::monotonic_seconds());
      if (!now) return false;
      if (!camera && *now >= c.chosen_at) {
        choose();
        chosen_at = now;
      }
      // Past the time a camera is given for its first picture.
      return *now >= chosen_at.value_or(0.0) + CameraPictures::kStaleAfter + 1.0;
    });
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    EXPECT_TRUE(p.camera_pictures->take(platform::monotonic_seconds()).rgb.empty()) << "it never delivered";

    const QStringList notes = t->result_notes.filter("摄像头");
    ASSERT_EQ(notes.size(), 1) << t->result_notes.join("\n").toStdString();
    const QRegularExpressionMatch m = QRegularExpression("^摄像头画面从 ([0-9.]+) 秒 起中断。$").match(notes[0]);
    ASSERT_TRUE(m.hasMatch()) << notes[0].toStdString();
    EXPECT_NEAR(m.captured(1).toDouble(), chosen_at.value_or(0.0), 0.15) << "from when it was chosen";
  }
}

TEST_F(CompositionRecording, ACameraPictureThatDoesNotFitIsLeftOut) {
  RecordingParameters p = params(177, 137);  // frames of 168 x 128: no room for 160 x 120 and the margin
  p.camera = true;
  p.camera_name = "Test Camera";
  p.camera_pictures = std::make_shared<CameraPictures>();
  TestCamera camera(p.camera_pictures, "0xE04010");
  ASSERT_TRUE(has_picture(p.camera_pictures));
  auto t = worker(p);
  const std::string out = record(*t, 2.0);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
  EXPECT_NE(out.find("不叠加摄像头"), std::string::npos) << out;
  // Said in the result, with the smallest area that takes the picture.
  EXPECT_EQ(t->result_notes.filter("摄像头"),
            QStringList{"摄像头画面没有叠加到视频中：177×137 的录制范围放不下 160×120 的摄像头画面（至少要 178×138）。"});
  const auto info = probe_media(t->output_file);
  ASSERT_TRUE(info);
  EXPECT_GT(info->frames, 30);
  const cv::Mat f = frame_at(t->output_file, 1.5, {info->width, info->height});
  ASSERT_FALSE(f.empty());
  EXPECT_LT(distance(mean_of(f, cv::Rect(0, 0, info->width, info->height)), kGreyBgr), 8) << "no picture";
}

}  // namespace
