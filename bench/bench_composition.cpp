// Frame composition cost: the camera picture, the text watermark and the
// mouse cursor composed into a 1912 x 1072 frame (a 1920 x 1080 screen less
// the border inset), each part timed on its own and all three together.
//
//   bench_composition [--frames N] [--record SECONDS]
//
// The camera is ffmpeg's test source at 160 x 120, captured as the preview
// captures it. With a display the cursor
// part includes reading the pointer from it; without one it draws a cached
// 32 x 32 cursor only. --record also records the whole screen at 25 fps
// with all three overlays on and reports how many frames were delivered.
// The watermark is also rendered, as a recording does once as it begins,
// for a text of the chosen face's own glyphs and for one whose emoji and
// symbols come from the faces behind it (a colour emoji among them), and
// the latter blended alone into every frame.
// Figures go to standard output, one `name: value` a line.

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "overlays/camera_frame_thread.h"
#include "platform/clock.h"
#include "platform/cursor_source.h"
#include "platform/font_lookup.h"
#include "platform/process.h"
#include "platform/screen_grabber.h"
#include "recording/camera_capture.h"
#include "recording/camera_pictures.h"
#include "recording/cursor_overlay.h"
#include "recording/recording_thread.h"
#include "recording/watermark.h"

namespace {

const CameraInput kTestCamera{"lavfi", "testsrc2=size=320x240:rate=15,format=rgb24"};

double now_ms() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double, std::milli>(clock::now().time_since_epoch()).count();
}

void print_line(const char* name, const std::string& value) {
  std::printf("%s: %s\n", name, value.c_str());
  std::fflush(stdout);
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

struct Parts {
  double camera = 0, watermark = 0, cursor = 0, total = 0;
};

// The test camera captured as the preview captures it, its pictures going to
// the returned place; none when no picture came within 10 s.
std::shared_ptr<CameraPictures> start_test_camera(CameraFrameThread& camera) {
  auto pictures = std::make_shared<CameraPictures>();
  camera.camera_input = [](const QString&, std::string*) { return std::optional<CameraInput>(kTestCamera); };
  camera.pictures = pictures;
  camera.capture = pictures->begin_capture(platform::monotonic_seconds());
  camera.start();
  const double wait_until = platform::monotonic_seconds() + 10;
  while (pictures->take(platform::monotonic_seconds()).rgb.empty() && platform::monotonic_seconds() < wait_until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (pictures->take(platform::monotonic_seconds()).rgb.empty()) {
    std::fprintf(stderr, "the test camera delivered no picture\n");
    return nullptr;
  }
  return pictures;
}

int measure(int frames) {
  const cv::Size size(1912, 1072);
  CameraFrameThread camera("test source", 160, 120);
  cv::Mat screen(size, CV_8UC3);
  cv::randu(screen, 0, 256);

  const std::shared_ptr<CameraPictures> pictures = start_test_camera(camera);
  if (!pictures) return 1;
  std::string error;

  cv::Rect watermark_box;
  const cv::Mat watermark = render_watermark("测试 Go 123", 16, 0.8, {255, 255, 255},
                                             choose_watermark_font("黑体", platform::find_font_family),
                                             platform::default_chinese_font, &watermark_box);

  std::unique_ptr<platform::CursorSource> pointer = platform::open_cursor_source(&error);
  CursorImage cursor;
  platform::CursorState state{true, 1, 900, 500};
  if (pointer && pointer->query(&state, &error)) {
    platform::CursorPicture picture;
    pointer->picture(&picture, &error);
    cursor = cursor_image_over_magenta(picture);
  } else {
    pointer.reset();
    platform::CursorPicture picture{1, 32, 32, 0, 0, std::vector<std::uint32_t>(32 * 32, 0xFF000000u)};
    cursor = cursor_image_over_magenta(picture);
  }

  cv::Mat frame, picture;
  Parts sum;
  for (int i = -20; i < frames; ++i) {  // the first 20 warm up
    screen.copyTo(frame);
    const double t0 = now_ms();
    // What a frame does with a picture: into B, G, R, into the corner.
    const CameraPictures::Take take = pictures->take(platform::monotonic_seconds());
    if (!take.rgb.empty()) {
      cv::cvtColor(take.rgb, picture, cv::COLOR_RGB2BGR);
      paste_camera_picture(frame, picture);
    }
    const double t1 = now_ms();
    blend_watermark(frame, watermark, watermark_box, 0.85, 0.85);
    const double t2 = now_ms();
    if (pointer) pointer->query(&state, &error);
    draw_cursor_image(frame, cursor, state.x - 4, state.y - 4);
    const double t3 = now_ms();
    if (i < 0) continue;
    sum.camera += t1 - t0;
    sum.watermark += t2 - t1;
    sum.cursor += t3 - t2;
    sum.total += t3 - t0;
  }
  camera.stop();
  camera.wait();

  print_line("frames", std::to_string(frames));
  print_line("frame_size", std::to_string(size.width) + "x" + std::to_string(size.height));
  print_line("watermark_image", std::to_string(watermark.cols) + "x" + std::to_string(watermark.rows));
  print_line("cursor_includes_display_query", pointer ? "yes" : "no");
  print_line("composition_ms_per_frame", fixed(sum.total / frames, 4));
  print_line("camera_ms_per_frame", fixed(sum.camera / frames, 4));
  print_line("watermark_ms_per_frame", fixed(sum.watermark / frames, 4));
  print_line("cursor_ms_per_frame", fixed(sum.cursor / frames, 4));

  // Once per recording: the rendering, with the faces looked up.
  const auto render_ms = [](const QString& text, cv::Rect* box, cv::Mat* image) {
    constexpr int kRounds = 10;
    const double t0 = now_ms();
    for (int i = 0; i < kRounds; ++i) *image = render_named_watermark(text, 16, 0.8, {255, 255, 255}, "黑体", box);
    return (now_ms() - t0) / kRounds;
  };
  cv::Rect plain_box, emoji_box;
  cv::Mat plain, emoji;
  print_line("watermark_render_ms", fixed(render_ms("测试 Go 123", &plain_box, &plain), 3));
  print_line("watermark_emoji_render_ms", fixed(render_ms("测试 Go 123 😀♔⚫👍", &emoji_box, &emoji), 3));
  print_line("watermark_emoji_image", std::to_string(emoji.cols) + "x" + std::to_string(emoji.rows));
  // Every frame: the blend of that image alone.
  double emoji_blend = 0;
  for (int i = -20; i < frames; ++i) {
    screen.copyTo(frame);
    const double t0 = now_ms();
    blend_watermark(frame, emoji, emoji_box, 0.85, 0.85);
    if (i >= 0) emoji_blend += now_ms() - t0;
  }
  print_line("watermark_emoji_ms_per_frame", fixed(emoji_blend / frames, 4));

  // Per script, at the designer's largest size: the rendering once, the
  // blend of its image every frame.
  struct Script {
    const char* name;
    QString text;
  };
  const Script scripts[] = {
      {"chinese", "围棋课堂 第十二讲"},
      {"latin", "Go lesson 12"},
      {"emoji", "😀♔⚫👍🐼"},
      {"arabic", "مرحبا بكم"},
      {"marks", QString::fromStdU32String(U"Ae\u0301 Ce\u0301 n\u0303")},
      {"devanagari", "नमस्ते"},
  };
  for (const Script& s : scripts) {
    constexpr int kRounds = 10;
    cv::Rect box;
    cv::Mat image;
    const double r0 = now_ms();
    for (int i = 0; i < kRounds; ++i) image = render_named_watermark(s.text, 48, 0.8, {255, 255, 255}, "黑体", &box);
    const double render = (now_ms() - r0) / kRounds;
    double blend = 0;
    for (int i = -20; i < frames; ++i) {
      screen.copyTo(frame);
      const double t0 = now_ms();
      blend_watermark(frame, image, box, 0.85, 0.85);
      if (i >= 0) blend += now_ms() - t0;
    }
    const std::string key = std::string("watermark_") + s.name;
    print_line((key + "_48px_image").c_str(), std::to_string(image.cols) + "x" + std::to_string(image.rows));
    print_line((key + "_48px_render_ms").c_str(), fixed(render, 3));
    print_line((key + "_48px_ms_per_frame").c_str(), fixed(blend / frames, 4));
  }
  return 0;
}

// Records the whole screen at 25 fps with all three overlays for `seconds`.
int record(double seconds) {
  std::string error;
  std::unique_ptr<platform::ScreenGrabber> grabber = platform::open_screen_grabber(&error);
  if (!grabber) {
    std::fprintf(stderr, "no display to record: %s\n", error.c_str());
    return 1;
  }
  const platform::PixelRect screen = grabber->screen_rect();
  grabber.reset();

  QTemporaryDir tmp;
  RecordingParameters p;
  p.board_rect = {screen.x, screen.y, screen.w, screen.h};
  p.output_file = QDir(tmp.path()).filePath("composition.mp4");
  p.fps = 25;
  p.audio_source = "none";
  p.watermark = "测试 Go 123";
  p.camera = true;
  p.camera_name = "test source";
  CameraFrameThread camera(p.camera_name, 160, 120);
  p.camera_pictures = start_test_camera(camera);
  if (!p.camera_pictures) return 1;
  RecordingThread worker(p);
  worker.start();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  worker.stop_flag = true;
  const double stopped = platform::monotonic_seconds();
  worker.wait();
  camera.stop();
  camera.wait();
  if (!worker.pacer.first_frame_time) {
    std::fprintf(stderr, "the recording wrote no frame\n");
    return 1;
  }
  const double wall = stopped - *worker.pacer.first_frame_time;
  const double expected = wall * p.fps;
  const platform::RunResult probe = platform::run_captured(
      "ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames",
                  "-of", "csv=p=0", p.output_file.toStdString()},
      300);
  print_line("record_size", std::to_string(screen.w) + "x" + std::to_string(screen.h) + " @25fps");
  print_line("record_frames_expected", fixed(expected, 1));
  print_line("record_frames_written", std::to_string(worker.pacer.frames_written));
  print_line("record_frames_in_output", probe.ok() ? std::to_string(std::atol(probe.out.c_str())) : "n/a");
  print_line("record_delivered_pct", fixed(100.0 * static_cast<double>(worker.pacer.frames_written) / expected, 2));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int frames = 500;
  double record_s = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--frames" && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else if (arg == "--record" && i + 1 < argc) {
      record_s = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_composition [--frames N] [--record SECONDS]\n");
      return 2;
    }
  }
  if (frames <= 0) frames = 500;
  if (const int rc = measure(frames); rc != 0) return rc;
  return record_s > 0 ? record(record_s) : 0;
}
