// The real mouse cursor in a recording of the test session's display.

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/cursor_source.h"
#include "platform/process.h"
#include "recording/cursor_overlay.h"
#include "recording/recording_thread.h"
#include "recording_test_support.h"
#include "support/test_support.h"

namespace {

// In grey this is about 122 of 255, so black and white cursor pixels each differ from it by more
// than 100 levels. That gap is what the mismatch limits of 25 and 40 rely on.
const QColor kBackground(70, 150, 110);

// A screen-filling window of one colour, with the ordinary arrow cursor.
class Backdrop : public QWidget {
 public:
  // Bypassing the window manager keeps it from adding a frame or placing the window itself.
  Backdrop() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
    setCursor(Qt::ArrowCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kBackground); }
};

bool move_pointer(int x, int y) {
  return platform::run_captured("xdotool", {"mousemove", std::to_string(x), std::to_string(y)}, 10).ok();
}

// The cursor the display shows now, as the recording draws it.
std::optional<CursorImage> current_cursor() {
  // The message is dropped: a display without a readable cursor gives an empty result, which the
  // test asserts on.
  std::string error;
  auto source = platform::open_cursor_source(&error);
  if (!source) return std::nullopt;
  platform::CursorState state;
  platform::CursorPicture picture;
  if (!source->query(&state, &error) || !source->picture(&picture, &error)) return std::nullopt;
  return cursor_image_over_magenta(picture);
}

// How far, in mean grey level over the cursor's opaque pixels, the frame is
// from the cursor picture when its top-left corner lies at `at`.
double cursor_mismatch(const cv::Mat& frame, const CursorImage& cursor, cv::Point at) {
  // The rectangle at `at` must lie wholly inside the frame, or OpenCV throws. Alpha serves as the
  // mask, so pixels with zero alpha don't count, and an empty mask would give a mean of 0, a false
  // perfect match.
  cv::Mat cursor_bgr, cursor_grey, frame_grey, opaque;
  cv::cvtColor(cursor.img, cursor_bgr, cv::COLOR_BGRA2BGR);
  cv::cvtColor(cursor_bgr, cursor_grey, cv::COLOR_BGR2GRAY);
  cv::extractChannel(cursor.img, opaque, 3);
  cv::cvtColor(frame(cv::Rect(at, cursor.img.size())), frame_grey, cv::COLOR_BGR2GRAY);
  cv::Mat diff;
  cv::absdiff(cursor_grey, frame_grey, diff);
  return cv::mean(diff, opaque)[0];
}

TEST(CursorOnScreen, RecordingShowsTheRealCursorAndFollowsIt) {
  if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the X display";
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  Backdrop backdrop;
  backdrop.setGeometry(screen);
  backdrop.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));

  const cv::Point first(500, 400), second(1300, 700);
  ASSERT_TRUE(move_pointer(first.x, first.y));
  // Runs the event loop while the display takes up the new pointer position, before the cursor is
  // read.
  QTest::qWait(300);
  const std::optional<CursorImage> cursor = current_cursor();
  ASSERT_TRUE(cursor);
  cv::Mat opaque;
  cv::extractChannel(cursor->img, opaque, 3);
  // Guards the comparisons below against a cursor with next to nothing to compare.
  ASSERT_GT(cv::countNonZero(opaque), 20) << "the arrow has opaque pixels";

  // Declared before the thread, so the directory is removed only after the thread object is gone.
  QTemporaryDir tmp;
  RecordingParameters p;
  p.board_rect = {screen.x(), screen.y(), screen.width(), screen.height()};
  p.output_file = QDir(tmp.path()).filePath("cursor.mp4");
  p.fps = 25;
  p.audio_source = "none";
  RecordingThread t(p);
  t.start();
  // The pointer rests about 2.5 s at each point, so frames taken one second from either end are
  // well clear of the move.
  QTest::qWait(2500);
  ASSERT_TRUE(move_pointer(second.x, second.y));
  QTest::qWait(2500);
  t.stop_flag = true;
  ASSERT_TRUE(t.wait(120000));

  const auto info = probe_media(t.output_file);
  ASSERT_TRUE(info);
  const cv::Size size(info->width, info->height);
  auto frame_at = [&](double s) {
    const QByteArray bytes = decode_frame_bgr(t.output_file, s, size.width, size.height);
    // The matrix only borrows the memory of `bytes`, which is freed on return; clone() makes the
    // frame own its pixels.
    return bytes.isEmpty() ? cv::Mat() : cv::Mat(size, CV_8UC3, const_cast<char*>(bytes.constData())).clone();
  };
  const cv::Mat before = frame_at(1.0), after = frame_at(info->duration - 1.0);
  ASSERT_FALSE(before.empty());
  ASSERT_FALSE(after.empty());

  // Pointer - hot spot - the grabbed area's corner (the full screen inset by 4).
  const cv::Point origin(screen.x() + 4, screen.y() + 4);
  const cv::Point hot(cursor->hotspot_x, cursor->hotspot_y);
  // With the screen at (0, 0) and a hot spot of (6, 4), the first corner is (500 - 6 - 4, 400 - 4
  // - 4) = (490, 392).
  const cv::Point at_first = first - hot - origin, at_second = second - hot - origin;
  EXPECT_LT(cursor_mismatch(before, *cursor, at_first), 25) << "the cursor at the pointer";
  EXPECT_GT(cursor_mismatch(after, *cursor, at_first), 40) << "gone from where the pointer was";
  EXPECT_LT(cursor_mismatch(after, *cursor, at_second), 25) << "followed the pointer";
  // A shift of (3, 2) must already count as a miss, which shows that the match at the exact corner
  // is no near hit.
  EXPECT_GT(cursor_mismatch(before, *cursor, at_first + cv::Point(3, 2)), 40) << "placed to the pixel";
}

}  // namespace
