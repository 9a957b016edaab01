// The pure parts of frame composition: the cursor picture and its placement,
// the watermark's font choice, placement and blending, the camera's command
// line, device check and placement; the frame's conversion for the encoder.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "recording/camera_capture.h"
#include "recording/cursor_overlay.h"
#include "recording/frame_conversion.h"
#include "recording/watermark.h"

namespace {

// ---- cursor --------------------------------------------------------------------

std::uint32_t argb(int a, int r, int g, int b) {
  // Each part must be 0 to 255, since nothing masks it. The casts come before the shifts because
  // an alpha of 128 or more shifted by 24 does not fit a signed 32-bit int.
  return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(r) << 16 |
         static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
}

// The key takes a pixel as transparent when blue and red are above 200 and green is below 55. The
// first case sits just inside all three limits, and each of the next three steps over one of them.
TEST(CursorPicture, ColourKeyLimits) {
  struct Case {
    int b, g, r;
    bool transparent;
  };
  const Case cases[] = {
      {201, 54, 201, true}, {200, 54, 201, false}, {201, 55, 201, false},
      {201, 54, 200, false}, {255, 0, 255, true},  {0, 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cursor_key_transparent(c.b, c.g, c.r), c.transparent) << c.b << "," << c.g << "," << c.r;
  }
}

// Laying over magenta adds the uncovered share, 255 - alpha, to blue and red. Black at alpha 128
// becomes (127, 0, 127), which the key keeps as opaque; black at alpha 30 becomes (225, 0, 225),
// which the key takes for background.
TEST(CursorPicture, LaidOverMagentaThenKeyed) {
  // Premultiplied pixels as the display gives them.
  struct Case {
    std::uint32_t pixel;
    // In B, G, R, A order. The resulting alpha is only ever 0 or 255 here, as keying leaves no
    // partial cover.
    cv::Vec4b bgra;  // after laying over magenta and keying
  };
  const Case cases[] = {
      {argb(0, 0, 0, 0), {255, 0, 255, 0}},           // clear: magenta, transparent
      {argb(255, 0, 0, 0), {0, 0, 0, 255}},           // opaque black
      {argb(255, 255, 255, 255), {255, 255, 255, 255}},  // opaque white
      {argb(255, 10, 20, 30), {30, 20, 10, 255}},     // opaque colour, channel order kept
      {argb(128, 0, 0, 0), {127, 0, 127, 255}},       // half-covered edge: mixed, drawn opaque
      {argb(30, 0, 0, 0), {225, 0, 225, 0}},          // faint edge: still passes the key
      {argb(255, 255, 0, 255), {255, 0, 255, 0}},     // a magenta cursor pixel is lost, as it would be
  };
  platform::CursorPicture pic;
  pic.serial = 42;
  // The cases form a picture one row high, so column i of the result belongs to cases[i].
  pic.width = static_cast<int>(std::size(cases));
  pic.height = 1;
  pic.hotspot_x = 3;
  pic.hotspot_y = 0;
  for (const Case& c : cases) pic.argb.push_back(c.pixel);

  const CursorImage img = cursor_image_over_magenta(pic);
  EXPECT_EQ(img.hcursor, 42u);
  EXPECT_EQ(img.hotspot_x, 3);
  EXPECT_EQ(img.hotspot_y, 0);
  // Stops the test on another type, because the at<cv::Vec4b> reads below would misinterpret the
  // pixels.
  ASSERT_EQ(img.img.type(), CV_8UC4);
  for (int i = 0; i < pic.width; ++i) EXPECT_EQ(img.img.at<cv::Vec4b>(0, i), cases[i].bgra) << "pixel " << i;

  // Leaves six pixels for a picture of 7 x 1.
  pic.argb.pop_back();
  EXPECT_THROW(cursor_image_over_magenta(pic), std::runtime_error) << "pixel count must match the size";
}

// A 5 x 4 cursor whose pixels all differ, with one transparent pixel.
CursorImage test_cursor(int hx, int hy) {
  CursorImage c;
  c.img.create(4, 5, CV_8UC4);
  // Blue tells the column and green the row, so a picture shifted by even one pixel, or with its
  // axes swapped, differs from the expected frame.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      c.img.at<cv::Vec4b>(y, x) = {static_cast<uchar>(10 + x), static_cast<uchar>(20 + y), 200, 255};
  c.img.at<cv::Vec4b>(1, 1)[3] = 0;
  c.hotspot_x = hx;
  c.hotspot_y = hy;
  return c;
}

// The frame as it must be: the cursor's opaque pixels wherever they land.
cv::Mat expected_frame(cv::Size size, const CursorImage& c, int x, int y) {
  cv::Mat f(size, CV_8UC3, cv::Scalar(7, 8, 9));
  // The hot spot is the pixel of the picture that lies on the pointer, so the picture's corner is
  // the pointer less the hot spot: pointer (6, 4) with hot spot (2, 1) gives (4, 3).
  const int cx = x - c.hotspot_x, cy = y - c.hotspot_y;
  for (int fy = 0; fy < size.height; ++fy)
    for (int fx = 0; fx < size.width; ++fx) {
      // Works backwards from each frame pixel to the cursor pixel over it, so no clipped rectangle
      // is computed and an error in the tested clipping cannot repeat itself here.
      const int sx = fx - cx, sy = fy - cy;
      if (sx < 0 || sy < 0 || sx >= c.img.cols || sy >= c.img.rows) continue;
      const cv::Vec4b p = c.img.at<cv::Vec4b>(sy, sx);
      if (p[3]) f.at<cv::Vec3b>(fy, fx) = {p[0], p[1], p[2]};
    }
  return f;
}

// The 5 x 4 cursor is put on both sides of each edge of a 12 x 9 frame: the last position that
// shows nothing and the first that shows one row or column.
TEST(CursorDrawing, PlacedByHotSpotAndClippedAtEveryEdge) {
  const cv::Size size(12, 9);
  struct Case {
    int x, y, hx, hy;
    const char* what;
  };
  const Case cases[] = {
      {0, 0, 0, 0, "pointer at the corner, hot spot (0, 0): picture starts at (0, 0)"},
      {0, 0, 2, 3, "hot spot (2, 3): first columns and rows cut off"},
      {6, 4, 2, 1, "wholly inside"},
      {12, 4, 0, 0, "cx = w: nothing"},
      {11, 4, 0, 0, "cx = w - 1: one column"},
      {-5, 4, 0, 0, "cx + iw = 0: nothing"},
      {-4, 4, 0, 0, "cx + iw = 1: the last column into column 0"},
      {4, 9, 0, 0, "cy = h: nothing"},
      {4, 8, 0, 0, "cy = h - 1: one row"},
      {4, -4, 0, 0, "cy + ih = 0: nothing"},
      {4, -3, 0, 0, "cy + ih = 1: the last row into row 0"},
      {-300, 2000, 0, 0, "far off, another monitor"},
  };
  for (const Case& c : cases) {
    const CursorImage cur = test_cursor(c.hx, c.hy);
    // Must be the same background as in expected_frame, since whole frames are compared.
    cv::Mat frame(size, CV_8UC3, cv::Scalar(7, 8, 9));
    draw_cursor_image(frame, cur, c.x, c.y);
    const cv::Mat want = expected_frame(size, cur, c.x, c.y);
    // NORM_INF is the largest difference of any channel, so 0 means identical frames, untouched
    // pixels included.
    EXPECT_EQ(cv::norm(frame, want, cv::NORM_INF), 0) << c.what;
  }
  // A frame smaller than the picture: clipped on every side.
  const CursorImage cur = test_cursor(2, 2);
  // Three wide and two high. The cursor starts at (-1, -1), so only its columns 1 to 3 and rows 1
  // to 2 land, with one column or row cut off on each side.
  cv::Mat tiny(2, 3, CV_8UC3, cv::Scalar(7, 8, 9));
  draw_cursor_image(tiny, cur, 1, 1);
  EXPECT_EQ(cv::norm(tiny, expected_frame(tiny.size(), cur, 1, 1), cv::NORM_INF), 0);
  EXPECT_EQ(tiny.at<cv::Vec3b>(0, 0), cv::Vec3b(7, 8, 9)) << "the transparent pixel (1, 1) lands on (0, 0)";
}

// ---- watermark -----------------------------------------------------------------

std::string describe(const std::vector<FontCandidate>& list) {
  std::ostringstream s;
  for (const FontCandidate& c : list) s << c.family << "/" << static_cast<int>(c.weight) << "; ";
  return s.str();
}

// Each name gives its own faces first and then the common fallbacks. An empty name counts as 黑体,
// and a name without an entry, such as Arial, is tried as a family itself.
TEST(WatermarkFont, CandidatesFollowTheNameTable) {
  using W = platform::FontWeight;
  // The order matters: the lists are compared element by element.
  const std::vector<FontCandidate> fallbacks = {{"Microsoft YaHei", W::Regular},
                                                {"Noto Sans CJK SC", W::Regular},
                                                {"SimHei", W::Regular},
                                                {"SimSun", W::Regular},
                                                {"Noto Serif CJK SC", W::Regular}};
  // A fallback already in the head is not listed twice. For 黑体 the head holds SimHei and Noto Sans
  // CJK SC, so only Microsoft YaHei, SimSun and Noto Serif CJK SC are added.
  auto with_fallbacks = [&](std::vector<FontCandidate> head) {
    for (const FontCandidate& f : fallbacks)
      if (std::find(head.begin(), head.end(), f) == head.end()) head.push_back(f);
    return head;
  };
  struct Case {
    QString name;
    std::vector<FontCandidate> head;
  };
  const Case cases[] = {
      {"黑体", {{"SimHei", W::Regular}, {"Noto Sans CJK SC", W::Regular}}},
      {"", {{"SimHei", W::Regular}, {"Noto Sans CJK SC", W::Regular}}},
      {"宋体", {{"SimSun", W::Regular}, {"Noto Serif CJK SC", W::Regular}}},
      {"微软雅黑 Bold", {{"Microsoft YaHei", W::Bold}, {"Noto Sans CJK SC", W::Bold}}},
      {"微软雅黑 Light", {{"Microsoft YaHei", W::Light}, {"Noto Sans CJK SC", W::Light}}},
      // The brush styles: the serif before the sans.
      {"楷体", {{"KaiTi", W::Regular}, {"AR PL UKai CN", W::Regular}, {"Noto Serif CJK SC", W::Regular}}},
      {"华文行楷", {{"STXingkai", W::Regular}, {"LXGW WenKai", W::Bold}, {"Noto Serif CJK SC", W::Regular}}},
      {"华文新魏", {{"STXinwei", W::Regular}, {"LXGW WenKai", W::Bold}, {"Noto Serif CJK SC", W::Regular}}},
      {"仿宋", {{"FangSong", W::Regular}, {"LXGW WenKai", W::Light}, {"Noto Serif CJK SC", W::Regular}}},
      {"华文中宋", {{"STZhongsong", W::Regular}, {"Noto Serif CJK SC", W::Bold}}},
      {"DengXian", {{"DengXian", W::Regular}, {"Noto Sans CJK SC", W::Regular}}},
      {"Arial", {{"Arial", W::Regular}}},
      {"simhei", {{"simhei", W::Regular}}},  // keys match with case: not the table's SimHei
  };
  for (const Case& c : cases) {
    const auto got = watermark_font_candidates(c.name);
    EXPECT_EQ(got, with_fallbacks(c.head)) << c.name.toStdString() << ": " << describe(got);
  }
}

// Where both Noto faces are installed, the choice shows which one the name puts first: 宋体 and the
// brush styles name the serif in their own head, ahead of the sans among the fallbacks.
TEST(WatermarkFont, FirstInstalledCandidateWins) {
  struct Case {
    QString name;
    std::set<std::string> installed;
    // Empty when no candidate is installed; the choice then returns no face instead of a made-up
    // one.
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {"黑体", {"SimHei", "Noto Sans CJK SC"}, "SimHei"},
      {"黑体", {"Noto Sans CJK SC", "Noto Serif CJK SC"}, "Noto Sans CJK SC"},
      {"宋体", {"Noto Sans CJK SC", "Noto Serif CJK SC"}, "Noto Serif CJK SC"},
      {"Arial", {"Arial", "Noto Sans CJK SC"}, "Arial"},
      {"Arial", {"Noto Serif CJK SC"}, "Noto Serif CJK SC"},
      {"楷体", {}, std::nullopt},
      // Without the Kai faces, the brush styles are drawn in the serif.
      {"楷体", {"Noto Sans CJK SC", "Noto Serif CJK SC"}, "Noto Serif CJK SC"},
      {"KaiTi", {"Noto Sans CJK SC", "Noto Serif CJK SC"}, "Noto Serif CJK SC"},
      {"仿宋", {"Noto Sans CJK SC", "Noto Serif CJK SC"}, "Noto Serif CJK SC"},
      {"华文行楷", {"Noto Sans CJK SC", "Noto Serif CJK SC"}, "Noto Serif CJK SC"},
      {"华文新魏", {"Noto Sans CJK SC", "Noto Serif CJK SC"}, "Noto Serif CJK SC"},
      {"楷体", {"AR PL UKai CN", "Noto Serif CJK SC"}, "AR PL UKai CN"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    // Stands in for the system's font lookup: it notes every family asked for, ignores the weight
    // and finds just the families of the case.
    const FontFinder find = [&](const std::string& family, platform::FontWeight) -> std::optional<platform::FontFace> {
      asked.push_back(family);
      if (!c.installed.count(family)) return std::nullopt;
      return platform::FontFace{"/fonts/" + family, 0, family};
    };
    const auto face = choose_watermark_font(c.name, find);
    EXPECT_EQ(face ? std::optional(face->family) : std::nullopt, c.chosen) << c.name.toStdString();
    // Without a choice there is no found family to compare the last question with.
    if (c.chosen) {
      EXPECT_EQ(asked.back(), *c.chosen) << "no candidate is asked after the first found";
    }
  }
}

// The alpha is opacity times 255, cut off: 0.3 gives 76.5 and so 76, 0.1 gives 25.5 and so 25.
// Rounding up would give 77 and 26.
TEST(WatermarkBlend, OpacityToAlphaTruncates) {
  EXPECT_EQ(watermark_alpha(0.8), 204);
  EXPECT_EQ(watermark_alpha(0.3), 76);
  EXPECT_EQ(watermark_alpha(0.1), 25);
  EXPECT_EQ(watermark_alpha(1.0), 255);
}

// The position is carried over as a share of the free space. For the centred case, 130 of 260 free
// design pixels is one half; half of 1820 is 910, and the box's offset of 20 within the image puts
// the image at 890.
TEST(WatermarkBlend, TheTextBoxTakesItsPlaceInTheDesignAreaInAnyFrame) {
  // The design area is 360 x 200: a 100 x 56 box has 260 x 144 of free
  // space there, 1820 x 1024 in a 1920 x 1080 frame.
  struct Case {
    cv::Size frame;
    // The image reaches beyond the text box, and it is the box that is kept in the frame. The
    // image's own corner may therefore be negative: a box at (0, 0) puts it at (-20, -20).
    cv::Rect box;  // the text box within the image
    // Fractions of the whole design area, not of the free space, so a box 100 wide touches the
    // right edge at 260 / 360 already. Larger and negative values are held at the edges.
    double px, py;
    cv::Point at;  // the image's top-left corner
    const char* what;
  };
  const cv::Size full(1920, 1080);
  const Case cases[] = {
      {full, {20, 20, 100, 56}, 0.0, 0.0, {-20, -20}, "top-left corner"},
      {full, {20, 20, 100, 56}, 130.0 / 360, 72.0 / 200, {890, 492}, "centred: the box's centre at (960, 540)"},
      {full, {20, 20, 100, 56}, 65.0 / 360, 108.0 / 200, {435, 748}, "a quarter and three quarters of the way"},
      {full, {20, 20, 100, 56}, 260.0 / 360, 144.0 / 200, {1800, 1004}, "bottom-right corner: ends at the edges"},
      {full, {20, 20, 100, 56}, 1.0, 1.0, {1800, 1004}, "past the corner: at it"},
      {full, {20, 18, 100, 56}, 0.95, -3.0, {1800, -18}, "past the right and top edges"},
      {{200, 100}, {20, 20, 100, 56}, 130.0 / 360, 72.0 / 200, {30, 2}, "centred in a frame smaller than the area"},
      {full, {20, 20, 360, 56}, 0.0, 144.0 / 200, {-20, 1004}, "as wide as the area, no room beside it: at the left"},
      {full, {20, 20, 400, 56}, 0.5, 0.5, {-20, 691}, "wider than the area: at the left there and here"},
      {full, {20, 20, 2000, 56}, 0.5, 0.0, {-20, -20}, "wider than the frame: at its left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(watermark_origin(c.frame.width, c.frame.height, c.box, c.px, c.py), c.at) << c.what;
  }
}

// At position (0, 0) the box's corner falls on the frame's corner, so image pixels move by (-50,
// -28). The pixel in row 30, column 60 lands in row 2, column 10, and the one in row 40, column 70
// in row 12, column 20.
TEST(WatermarkBlend, TruncatedBlendInsideTheClippedWindowOnly) {
  // A 101 x 56 image whose text box starts at (50, 28): alpha 204 over value
  // 0 at (50, 28), alpha 204 over value 200 at (60, 30), alpha 255 at (70,
  // 40); the rest is clear.
  cv::Mat img(56, 101, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  img.at<cv::Vec4b>(28, 50) = {0, 0, 0, 204};
  img.at<cv::Vec4b>(30, 60) = {200, 200, 200, 204};
  img.at<cv::Vec4b>(40, 70) = {1, 2, 3, 255};
  // Would land in column -40, row -18, so the blend must skip it instead of writing outside the
  // frame.
  img.at<cv::Vec4b>(10, 10) = {9, 9, 9, 255};  // outside the frame when the box is at (0, 0)
  const cv::Rect box(50, 28, 30, 20);

  cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(255, 255, 255));
  // Set before the copy is taken, so that this pixel counts as changed only through the blend.
  frame.at<cv::Vec3b>(2, 10) = {100, 100, 100};
  const cv::Mat before = frame.clone();
  blend_watermark(frame, img, box, 0.0, 0.0);
  EXPECT_EQ(frame.at<cv::Vec3b>(0, 0), cv::Vec3b(50, 50, 50)) << "255 under 0 at alpha 204 is 50, not 51";
  EXPECT_EQ(frame.at<cv::Vec3b>(2, 10), cv::Vec3b(180, 180, 180)) << "100 under 200 at alpha 204 is 180";
  EXPECT_EQ(frame.at<cv::Vec3b>(12, 20), cv::Vec3b(1, 2, 3)) << "alpha 255 gives the colour exactly";
  cv::Mat changed;
  // Comparing as one channel makes every byte count by itself, and countNonZero accepts only
  // single-channel input. Nine is right only because each of the three pixels changes in all of
  // its channels.
  cv::compare(frame.reshape(1), before.reshape(1), changed, cv::CMP_NE);
  EXPECT_EQ(cv::countNonZero(changed), 9) << "three pixels of three channels, nothing else";

  // Ratios 1, 1: the whole box stays inside, at the bottom-right corner.
  cv::Mat img2(56, 100, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  img2(cv::Rect(20, 20, 60, 16)).setTo(cv::Scalar(0, 0, 0, 255));
  cv::Mat frame2(1080, 1920, CV_8UC3, cv::Scalar(255, 255, 255));
  blend_watermark(frame2, img2, cv::Rect(20, 20, 60, 16), 1.0, 1.0);
  cv::Mat dark;
  cv::inRange(frame2, cv::Scalar(0, 0, 0), cv::Scalar(0, 0, 0), dark);
  EXPECT_EQ(cv::countNonZero(dark), 60 * 16);
  // The frame is white elsewhere, so with the count above this proves that the whole box is drawn
  // and that nothing black lies outside it: 1920 - 60 = 1860 and 1080 - 16 = 1064.
  EXPECT_EQ(cv::countNonZero(dark(cv::Rect(1860, 1064, 60, 16))), 60 * 16);
}

// ---- camera --------------------------------------------------------------------

TEST(CameraCommand, ArgumentsInOrder) {
  // ffmpeg applies options to the next file named, so the order carries meaning. Those before -i,
  // with the first -f, describe the device; the size, rate, second -f and pixel format after it
  // describe the output. Raw rgb24 on standard output has no headers, so a reader has to count
  // bytes: 160 x 120 x 3 = 57600 for each picture.
  const std::vector<std::string> want = {"-f",       "v4l2",  "-probesize", "32",       "-analyzeduration",
                                         "0",        "-fflags", "nobuffer", "-flags",   "low_delay",
                                         "-i",       "/dev/video2", "-s",   "160x120",  "-r",
                                         "15",       "-f",    "rawvideo",   "-pix_fmt", "rgb24",
                                         "-v",       "quiet", "pipe:1"};
  EXPECT_EQ(camera_capture_arguments({"v4l2", "/dev/video2"}, 160, 120), want);
}

// The path is judged as text, from first to last character. A trailing space or newline is
// refused, and so is /dev/../dev/video0, although it leads to an accepted node.
TEST(CameraCommand, OnlyExactVideoDeviceNodes) {
  struct Case {
    const char* path;
    bool ok;
  };
  const Case cases[] = {
      {"/dev/video0", true},   {"/dev/video12", true},      {"/dev/video", false},
      {"/dev/video-1", false}, {"/dev/video0 ", false},     {"/dev/video0\n", false},
      {"/dev/videoX", false},  {"/dev/../dev/video0", false}, {"video0", false},
      {"-i", false},           {"/dev/video0;x", false},    {"/dev/sda", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_video_device_node(c.path), c.ok) << c.path;
}

// The margin is 10 pixels at the right and bottom only: 1920 - 160 - 10 = 1750 and 1080 - 120 - 10
// = 950. So 170 x 130 is the smallest frame that takes the picture, and one pixel less either way
// gives no place.
TEST(CameraPaste, BottomRightWithMarginOrNotAtAll) {
  struct Case {
    cv::Size frame;
    std::optional<cv::Point> at;
  };
  const Case cases[] = {
      {{1920, 1080}, cv::Point(1750, 950)},  // rows 950..1069, columns 1750..1909
      {{170, 130}, cv::Point(0, 0)},
      {{169, 130}, std::nullopt},
      {{170, 129}, std::nullopt},
  };
  cv::Mat picture(120, 160, CV_8UC3);
  // Random pixels make a shifted, flipped or partly copied picture differ from the expected one.
  cv::randu(picture, 0, 256);
  for (const Case& c : cases) {
    EXPECT_EQ(camera_paste_origin(c.frame, picture.size()), c.at);
    cv::Mat frame(c.frame, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat before = frame.clone();
    EXPECT_EQ(paste_camera_picture(frame, picture), c.at.has_value());
    // Without a place this stays the untouched frame, so a refused picture must not leave even a
    // part behind.
    cv::Mat want = before.clone();
    if (c.at) picture.copyTo(want(cv::Rect(*c.at, picture.size())));
    EXPECT_EQ(cv::norm(frame, want, cv::NORM_INF), 0) << c.frame.width << "x" << c.frame.height;
  }
}

// ---- on the grabbed BGRA picture -------------------------------------------------

TEST(FrameComposition, OverlaysOnABgraPictureGiveTheColoursOfABgrOne) {
  cv::Mat bgr(120, 200, CV_8UC3);
  cv::randu(bgr, 0, 256);
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  // 77 also serves as a marker: any pixel whose fourth byte differs afterwards was written there
  // by an overlay.
  bgra.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 77; });  // the grab's fourth byte is anything

  const CursorImage cursor = test_cursor(1, 1);
  cv::Mat mark(30, 50, CV_8UC4);
  cv::randu(mark, 0, 256);
  cv::Mat camera_bgr(40, 60, CV_8UC3);
  cv::randu(camera_bgr, 0, 256);
  cv::Mat camera_bgra;
  cv::cvtColor(camera_bgr, camera_bgra, cv::COLOR_BGR2BGRA);

  // Both frames take the overlays in the same order, and each camera picture has its frame's
  // channel count.
  ASSERT_TRUE(paste_camera_picture(bgr, camera_bgr));
  ASSERT_TRUE(paste_camera_picture(bgra, camera_bgra));
  blend_watermark(bgr, mark, cv::Rect(5, 5, 40, 20), 0.2, 0.3);
  blend_watermark(bgra, mark, cv::Rect(5, 5, 40, 20), 0.2, 0.3);
  draw_cursor_image(bgr, cursor, 30, 40);
  draw_cursor_image(bgra, cursor, 30, 40);

  cv::Mat colours;
  cv::cvtColor(bgra, colours, cv::COLOR_BGRA2BGR);
  EXPECT_EQ(cv::norm(colours, bgr, cv::NORM_INF), 0);
  cv::Mat alpha;
  cv::extractChannel(bgra, alpha, 3);
  // The place exists, as the assertions above saw the picture pasted; an empty optional must not
  // be dereferenced.
  const cv::Rect camera(*camera_paste_origin(bgra.size(), camera_bgra.size()), camera_bgra.size());
  // The conversion to BGRA gave the camera picture an alpha of 255, so exactly its 60 x 40 = 2400
  // pixels lose the 77. Watermark and cursor change the colours only.
  EXPECT_EQ(cv::countNonZero(alpha != 77), camera.area()) << "only the camera's own picture brings its alpha";
  EXPECT_THROW(paste_camera_picture(bgra, camera_bgr), std::runtime_error) << "a BGR picture on a BGRA frame";
}

// ---- conversion for the encoder --------------------------------------------------

// BT.601 at studio range, as players read an H.264 stream that names no colours.
// The conversion's 8-bit fixed-point coefficients stay within 1.5 of it.
constexpr double kYuvPrecision = 1.5;
// Takes B, G, R and returns Y, U, V. White gives Y = 16 + 219 = 235 and black 16, both with U and
// V at 128; pure red gives about (81.5, 90.2, 240).
cv::Vec3d bt601_studio_yuv(const cv::Vec3b& bgr) {
  const double b = bgr[0] / 255.0, g = bgr[1] / 255.0, r = bgr[2] / 255.0;
  return {16.0 + 65.481 * r + 128.553 * g + 24.966 * b, 128.0 - 37.797 * r - 74.203 * g + 112.0 * b,
          128.0 + 112.0 * r - 93.786 * g - 18.214 * b};
}

// With one colour over the whole picture, the way four pixels are merged into one colour sample
// cannot affect the result, leaving only matrix and range to be tested.
TEST(FrameConversion, FlatColoursBecomeBt601StudioRange) {
  const cv::Vec3b colours[] = {{255, 255, 255}, {0, 0, 0},     {0, 0, 255},    {0, 255, 0},    {255, 0, 0},
                               {0, 255, 255},   {255, 255, 0}, {255, 0, 255},  {128, 128, 128}, {16, 16, 16},
                               {235, 235, 235}, {92, 179, 220}, {40, 40, 200}, {200, 120, 40}, {70, 90, 50}};
  for (const cv::Vec3b& c : colours) {
    cv::Mat bgra(6, 8, CV_8UC4, cv::Scalar(c[0], c[1], c[2], 0));
    cv::Mat i420;
    bgra_to_i420(bgra, i420);
    // Size and continuity are asserted first because the planes below are reached by plain pointer
    // arithmetic.
    ASSERT_EQ(i420.total(), i420_frame_bytes(8, 6));
    ASSERT_TRUE(i420.isContinuous());
    const cv::Vec3d want = bt601_studio_yuv(c);
    const int row = i420_row_width(8);
    const std::uint8_t* y = i420.data;
    // For 8 x 6 pixels the rows are 64 bytes, so U starts at 64 x 6 = 384 and V at 384 + 32 x 3 =
    // 480. The buffer ends at 576.
    const std::uint8_t* u = y + row * 6;
    const std::uint8_t* v = u + row / 2 * 3;
    for (int r = 0; r < 6; ++r)
      for (int x = 0; x < 8; ++x) ASSERT_NEAR(y[r * row + x], want[0], kYuvPrecision) << "Y of " << c;
    // The colour planes have half the width and height: 3 rows of 4 samples, each row 32 bytes
    // long including padding.
    for (int r = 0; r < 3; ++r) {
      for (int x = 0; x < 4; ++x) {
        ASSERT_NEAR(u[r * row / 2 + x], want[1], kYuvPrecision) << "U of " << c;
        ASSERT_NEAR(v[r * row / 2 + x], want[2], kYuvPrecision) << "V of " << c;
      }
    }
  }
}

// Widths are rounded up, and an exact multiple stays as it is: 1912 becomes 30 x 64 = 1920, while
// 1920 is unchanged.
TEST(FrameConversion, RowWidthsAreMultiplesOf64) {
  EXPECT_EQ(i420_row_width(2), 64);
  EXPECT_EQ(i420_row_width(64), 64);
  EXPECT_EQ(i420_row_width(1912), 1920);
  EXPECT_EQ(i420_row_width(1920), 1920);
  EXPECT_EQ(i420_row_width(3832), 3840);
  // The bytes count padded rows, not the 1912 visible pixels; the height of 1072 is not padded.
  EXPECT_EQ(i420_frame_bytes(1912, 1072), 1920u * 1072u * 3u / 2u);
}

TEST(FrameConversion, PlanesInOrderWithOneColourSampleForEachTwoByTwoPixelsAndZeroPadding) {
  // Left half red, right half blue, on a padded picture (rows longer than the
  // pixels, as a grab's may be).
  cv::Mat padded(2, 6, CV_8UC4, cv::Scalar(9, 9, 9, 9));
  // A view into `padded`, not a copy: its rows hold 16 bytes of pixels but lie 24 bytes apart. A
  // conversion that ignored the step would read the 9s as pixels.
  cv::Mat bgra = padded(cv::Rect(0, 0, 4, 2));
  bgra(cv::Rect(0, 0, 2, 2)).setTo(cv::Scalar(0, 0, 255, 0));
  bgra(cv::Rect(2, 0, 2, 2)).setTo(cv::Scalar(255, 0, 0, 0));
  cv::Mat i420(3, 64, CV_8UC1, cv::Scalar(7));  // a buffer of the right shape is reused, padding and all
  bgra_to_i420(bgra, i420);
  // Two rows of brightness and one row shared by U and V, 32 bytes each.
  ASSERT_EQ(i420.size(), cv::Size(64, 3));
  // Starts empty, so the conversion allocates it. Zero padding is checked here, because the reused
  // buffer was filled with 7 beforehand.
  cv::Mat fresh;
  bgra_to_i420(bgra, fresh);
  const cv::Vec3d red = bt601_studio_yuv({0, 0, 255}), blue = bt601_studio_yuv({255, 0, 0});
  // Y: two rows of 64; then U: one row of 32; then V: one row of 32.
  const std::pair<int, double> want[] = {{0, red[0]},   {1, red[0]},   {2, blue[0]},  {3, blue[0]},
                                         {64, red[0]},  {65, red[0]},  {66, blue[0]}, {67, blue[0]},
                                         {128, red[1]}, {129, blue[1]}, {160, red[2]}, {161, blue[2]}};
  for (const auto& [at, value] : want) EXPECT_NEAR(i420.data[at], value, kYuvPrecision) << "byte " << at;
  // The first and last padding byte of each row: both rows of Y, then U, then V, up to the last
  // byte of 3 x 64 = 192.
  for (int at : {4, 63, 68, 127, 130, 159, 162, 191}) EXPECT_EQ(fresh.data[at], 0) << "padding byte " << at;
}

// One colour sample covers two by two pixels, so an odd width or height would leave pixels without
// a full block. cv::Mat takes rows first: the first picture is 5 wide, the second 5 high.
TEST(FrameConversion, OddSidesAreRefused) {
  cv::Mat i420;
  EXPECT_THROW(bgra_to_i420(cv::Mat(4, 5, CV_8UC4), i420), std::invalid_argument);
  EXPECT_THROW(bgra_to_i420(cv::Mat(5, 4, CV_8UC4), i420), std::invalid_argument);
  // Both sides are even here, so it is the three channels alone that must be refused.
  EXPECT_THROW(bgra_to_i420(cv::Mat(4, 4, CV_8UC3), i420), std::invalid_argument);
}

}  // namespace
