#include "platform/screen_grabber.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"

namespace {

using platform::PixelRect;
using platform::ScreenGrabber;

struct Rgb {
  int r, g, b;
};
constexpr Rgb kBlack{0, 0, 0};

// What a screen pixel must be; nothing when it may be anything.
using Expectation = std::function<std::optional<Rgb>(int x, int y)>;

// Into the caller's buffer, or left in the grabber's own memory.
enum class Grab { Copy, InPlace };

// Grabs `rect` and compares every pixel with `expect`, allowing `tolerance`
// per channel. A copy goes into a buffer whose rows carry 12 spare bytes,
// which must come back untouched. Pixels left in place are scribbled over
// afterwards, as the recording draws on them: the next grab must not show it.
::testing::AssertionResult grab_matches(ScreenGrabber& grabber, const PixelRect& rect,
                                        const Expectation& expect, int tolerance = 0, Grab how = Grab::Copy) {
  const std::size_t row_bytes = static_cast<std::size_t>(rect.w) * 4;
  const std::size_t stride = row_bytes + 12;
  std::vector<std::uint8_t> buf(stride * static_cast<std::size_t>(rect.h), 0xAB);
  std::string error;
  if (how == Grab::Copy) {
    if (!grabber.grab(rect, buf.data(), stride, &error))
      return ::testing::AssertionFailure() << "grab failed: " << error;
  } else {
    platform::GrabbedPixels pixels;
    if (!grabber.grab_in_place(rect, &pixels, &error))
      return ::testing::AssertionFailure() << "grab in place failed: " << error;
    if (!pixels.data || pixels.stride < row_bytes)
      return ::testing::AssertionFailure() << "no pixels, or rows of " << pixels.stride << " bytes";
    for (int y = 0; y < rect.h; ++y) {
      std::uint8_t* row = pixels.data + static_cast<std::size_t>(y) * pixels.stride;
      std::memcpy(buf.data() + static_cast<std::size_t>(y) * stride, row, row_bytes);
      std::memset(row, 0x5A, row_bytes);
    }
  }

  int wrong = 0;
  std::ostringstream detail;
  for (int y = 0; y < rect.h; ++y) {
    const std::uint8_t* row = buf.data() + static_cast<std::size_t>(y) * stride;
    for (std::size_t i = row_bytes; i < stride; ++i) {
      if (row[i] != 0xAB) return ::testing::AssertionFailure() << "row " << y << " written past its end";
    }
    for (int x = 0; x < rect.w; ++x) {
      const std::optional<Rgb> want = expect(rect.x + x, rect.y + y);
      if (!want) continue;
      const std::uint8_t* p = row + x * 4;  // B, G, R, X
      if (std::abs(p[0] - want->b) > tolerance || std::abs(p[1] - want->g) > tolerance ||
          std::abs(p[2] - want->r) > tolerance) {
        if (wrong++ < 5) {
          detail << "\n  screen (" << rect.x + x << "," << rect.y + y << "): got rgb(" << int(p[2]) << ","
                 << int(p[1]) << "," << int(p[0]) << ") want rgb(" << want->r << "," << want->g << ","
                 << want->b << ")";
        }
      }
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " wrong pixels in " << rect.w << "x" << rect.h << "+"
                                       << rect.x << "+" << rect.y << ":" << detail.str();
}

// ---- a window of four coloured quadrants -------------------------------------

constexpr int kWinW = 200;
constexpr int kWinH = 100;
// Top-left, top-right, bottom-left, bottom-right; every channel differs
// within a colour, so any channel swap shows.
constexpr Rgb kQuadrants[4] = {{200, 30, 90}, {20, 180, 240}, {250, 130, 5}, {60, 120, 10}};

class QuadrantWindow : public QWidget {
 public:
  QuadrantWindow()
      : QWidget(nullptr,
                Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint) {
    setFixedSize(kWinW, kWinH);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    for (int q = 0; q < 4; ++q) {
      const Rgb c = kQuadrants[q];
      p.fillRect((q % 2) * kWinW / 2, (q / 2) * kWinH / 2, kWinW / 2, kWinH / 2, QColor(c.r, c.g, c.b));
    }
  }
};

// The quadrant colours where the window is, black off the screen.
Expectation window_on_screen(QPoint win, PixelRect screen) {
  return [win, screen](int x, int y) -> std::optional<Rgb> {
    if (x < 0 || y < 0 || x >= screen.w || y >= screen.h) return kBlack;
    const int wx = x - win.x(), wy = y - win.y();
    if (wx < 0 || wy < 0 || wx >= kWinW || wy >= kWinH) return std::nullopt;
    return kQuadrants[(wy >= kWinH / 2 ? 2 : 0) + (wx >= kWinW / 2 ? 1 : 0)];
  };
}

// Moves the window and waits until the screen shows it there.
bool place_window(QuadrantWindow& w, ScreenGrabber& grabber, QPoint pos, PixelRect screen) {
  w.move(pos);
  if (!w.isVisible()) {
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) return false;
  }
  const Expectation expect = window_on_screen(pos, screen);
  const PixelRect corners[2] = {{pos.x() + 3, pos.y() + 3, 1, 1},
                                {pos.x() + kWinW - 4, pos.y() + kWinH - 4, 1, 1}};
  return testsupport::wait_until(
      [&] {
        for (const PixelRect& r : corners) {
          if (!grab_matches(grabber, r, expect)) return false;
        }
        return true;
      },
      5000);
}

class ScreenGrabberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::have_x_display()) GTEST_SKIP() << "needs an X display";
    std::string error;
    grabber_ = platform::open_screen_grabber(&error);
    ASSERT_TRUE(grabber_) << error;
    screen_ = grabber_->screen_rect();
  }

  std::unique_ptr<ScreenGrabber> grabber_;
  PixelRect screen_;
};

TEST_F(ScreenGrabberTest, ReportsTheScreenSize) {
  const QSize qt_size = QGuiApplication::primaryScreen()->geometry().size();
  EXPECT_EQ(screen_.x, 0);
  EXPECT_EQ(screen_.y, 0);
  EXPECT_EQ(screen_.w, qt_size.width());
  EXPECT_EQ(screen_.h, qt_size.height());
}

TEST_F(ScreenGrabberTest, GrabsExactPixelsInAndAroundTheScreen) {
  const int sw = screen_.w, sh = screen_.h;
  struct Case {
    const char* what;
    QPoint window;
    PixelRect rect;
  };
  const Case cases[] = {
      {"the window and a pixel around it", {300, 200}, {299, 199, kWinW + 2, kWinH + 2}},
      {"odd width across both quadrant borders", {300, 200}, {383, 211, 33, 77}},
      {"past the left edge", {0, 300}, {-10, 290, 60, 40}},
      {"past the right and bottom edges", {sw - kWinW, sh - kWinH}, {sw - 20, sh - 15, 50, 40}},
      {"wholly left of and above the screen", {sw - kWinW, sh - kWinH}, {-500, -500, 100, 100}},
      {"wholly right of the screen", {sw - kWinW, sh - kWinH}, {sw + 10, 0, 40, 40}},
      {"wholly below the screen", {sw - kWinW, sh - kWinH}, {0, sh, 40, 40}},
  };
  QuadrantWindow window;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(place_window(window, *grabber_, c.window, screen_)) << "the window never showed";
    const Expectation expect = window_on_screen(c.window, screen_);
    EXPECT_TRUE(grab_matches(*grabber_, c.rect, expect)) << "copied";
    // Twice: the second grab must not show what was drawn on the first.
    EXPECT_TRUE(grab_matches(*grabber_, c.rect, expect, 0, Grab::InPlace)) << "in place";
    EXPECT_TRUE(grab_matches(*grabber_, c.rect, expect, 0, Grab::InPlace)) << "in place, again";
    EXPECT_TRUE(grab_matches(*grabber_, c.rect, expect)) << "copied after in place";
  }
}

TEST_F(ScreenGrabberTest, RefusesEmptyRectsAndMissingBuffers) {
  std::vector<std::uint8_t> buf(64 * 4);
  struct Case {
    PixelRect rect;
    std::uint8_t* dst;
    std::size_t stride;
  };
  const Case cases[] = {
      {{0, 0, 0, 10}, buf.data(), 16},
      {{0, 0, 10, 0}, buf.data(), 40},
      {{0, 0, -4, 10}, buf.data(), 40},
      {{0, 0, 4, 4}, nullptr, 16},
      {{0, 0, 4, 4}, buf.data(), 15},  // rows shorter than the rect
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(grabber_->grab(c.rect, c.dst, c.stride, &error)) << c.rect.w << "x" << c.rect.h;
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(ScreenGrabberTest, GrabbersOnTwoThreadsWorkSideBySide) {
  QuadrantWindow window;
  const QPoint pos(300, 200);
  ASSERT_TRUE(place_window(window, *grabber_, pos, screen_));
  const PixelRect rect{pos.x() - 1, pos.y() - 1, kWinW + 2, kWinH + 2};
  const Expectation expect = window_on_screen(pos, screen_);
  constexpr int kRounds = 50;

  std::string worker_failure;
  std::thread worker([&] {
    std::string error;
    auto own = platform::open_screen_grabber(&error);
    if (!own) {
      worker_failure = "open: " + error;
      return;
    }
    for (int i = 0; i < kRounds && worker_failure.empty(); ++i) {
      if (auto r = grab_matches(*own, rect, expect); !r) worker_failure = r.message();
    }
  });
  for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(grab_matches(*grabber_, rect, expect)) << "round " << i;
  worker.join();
  EXPECT_EQ(worker_failure, "");
}

// ---- other pixel formats, on private servers -----------------------------------

// A private Xvfb; stops with the object.
struct PrivateServer {
  platform::ChildProcess process;
  std::string display;

  bool start(const std::vector<std::string>& args) {
    platform::ProcessOptions opts;
    opts.stdout_mode = platform::Stream::Pipe;
    std::vector<std::string> all{"-displayfd", "1", "-nolisten", "tcp", "-noreset"};
    all.insert(all.end(), args.begin(), args.end());
    if (!process.start("Xvfb", all, opts)) return false;
    std::string number;
    char c = 0;
    while (process.read_stdout(&c, 1) == 1 && c != '\n') number.push_back(c);
    if (number.empty()) return false;
    display = ":" + number;
    return true;
  }
};

// Root tile of 7 x 5 pixels: neither divides the grab width, so a row that
// starts at the wrong place shows.
bool tile_bit(int x, int y) { return (x % 7 * 3 + y % 5 * 2) % 7 < 3; }

std::string tile_xbm() {
  std::string xbm = "#define t_width 7\n#define t_height 5\nstatic unsigned char t_bits[] = {\n";
  for (int y = 0; y < 5; ++y) {
    unsigned byte = 0;
    for (int x = 0; x < 7; ++x) byte |= unsigned{tile_bit(x, y)} << x;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%s0x%02x", y ? ", " : "   ", byte);
    xbm += hex;
  }
  return xbm + "};\n";  // the reader wants the brace right after the last value
}

std::unique_ptr<ScreenGrabber> open_on(const std::string& display, std::string* error) {
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  setenv("DISPLAY", display.c_str(), 1);
  auto grabber = platform::open_screen_grabber(error);
  if (old)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
  return grabber;
}

TEST(ScreenGrabberFormats, ReadsOtherDepthsWithAndWithoutSharedMemory) {
  if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
      QStandardPaths::findExecutable("xsetroot").isEmpty()) {
    GTEST_SKIP() << "needs Xvfb and xsetroot";
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string xbm_path = dir.filePath("tile.xbm").toStdString();
  QFile xbm(QString::fromStdString(xbm_path));
  ASSERT_TRUE(xbm.open(QIODevice::WriteOnly));
  xbm.write(QByteArray::fromStdString(tile_xbm()));
  xbm.close();

  constexpr Rgb kFg{200, 30, 90}, kBg{20, 180, 240};
  constexpr int kSw = 67, kSh = 41;
  struct Case {
    int depth;
    bool shm;
    int tolerance;  // the server keeps fewer bits than 8 a channel at depth 16
  };
  const Case cases[] = {
      {16, false, 9},  // 2 bytes a pixel, odd widths pad the rows
      {30, true, 1},   // 4 bytes a pixel, 10-bit channels
      {24, false, 0},  // the usual layout, read without shared memory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + (c.shm ? " with" : " without") + " shared memory");
    PrivateServer server;
    std::vector<std::string> args{
        "-screen", "0", std::to_string(kSw) + "x" + std::to_string(kSh) + "x" + std::to_string(c.depth)};
    if (!c.shm) args.insert(args.end(), {"-extension", "MIT-SHM"});
    ASSERT_TRUE(server.start(args));
    const platform::RunResult set_root = platform::run_captured(
        "xsetroot", {"-display", server.display, "-fg", "#c81e5a", "-bg", "#14b4f0", "-bitmap", xbm_path},
        10);
    ASSERT_TRUE(set_root.ok()) << set_root.err << set_root.error;

    std::string error;
    auto grabber = open_on(server.display, &error);
    ASSERT_TRUE(grabber) << error;
    EXPECT_EQ(grabber->uses_shared_memory(), c.shm);
    const Expectation expect = [&](int x, int y) -> std::optional<Rgb> {
      if (x < 0 || y < 0 || x >= kSw || y >= kSh) return kBlack;
      return tile_bit(x, y) ? kFg : kBg;
    };
    // Running off the left and the bottom; 29 pixels of the 33 are on the
    // screen, an odd width that pads the rows at 2 bytes a pixel.
    EXPECT_TRUE(grab_matches(*grabber, {-4, 30, 33, 20}, expect, c.tolerance));
    EXPECT_TRUE(grab_matches(*grabber, {-4, 30, 33, 20}, expect, c.tolerance, Grab::InPlace));
    // Wholly on the screen, odd-sized.
    EXPECT_TRUE(grab_matches(*grabber, {3, 5, 33, 21}, expect, c.tolerance, Grab::InPlace));
    EXPECT_TRUE(grab_matches(*grabber, {3, 5, 33, 21}, expect, c.tolerance));
  }
}

}  // namespace
