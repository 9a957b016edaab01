// The camera preview window: its corner zones and drag arithmetic, pointer
// drags delivered as the window system delivers them, and the live picture of
// a test source standing in for the camera, through restarts and failures.

#include "overlays/camera_overlay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>

#include <set>

#include "overlays/camera_frame_thread.h"
#include "platform/clock.h"
#include "support/test_camera.h"
#include "support/test_support.h"

namespace {

using testsupport::moving_test_camera;

// ---- corner zones and steps --------------------------------------------------

TEST(CameraCorners, ZonesOfA160By120Window) {
  // Both bounds are strict: 19 lies in a near zone and 20 does not, while on the far sides 140 =
  // 160 - 20 is still outside and 141 is inside. A corner needs both axes, so (140, 100) is none.
  const struct {
    QPoint pos;
    const char* corner;  // nullptr: none
  } cases[] = {
      {{19, 19}, "tl"}, {{20, 19}, nullptr}, {{141, 101}, "br"}, {{140, 100}, nullptr},
      {{141, 5}, "tr"}, {{5, 101}, "bl"},    {{0, 0}, "tl"},     {{159, 119}, "br"},
      {{80, 60}, nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<QString> got = camera_corner_at(c.pos, 160, 120, CameraOverlay::CORNER_SIZE);
    if (c.corner)
      EXPECT_EQ(got, QString(c.corner)) << c.pos.x() << "," << c.pos.y();
    else
      EXPECT_FALSE(got) << c.pos.x() << "," << c.pos.y();
  }
}

// ---- pointer drags on the window ---------------------------------------------

void send_mouse(QWidget& w, QEvent::Type type, QPoint global, Qt::MouseButton button = Qt::LeftButton) {
  // Qt names no changed button on a move and leaves the released button out of the held ones on a
  // release, so the two values are worked out separately.
  const Qt::MouseButton changed = type == QEvent::MouseMove ? Qt::NoButton : button;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  // The local position is taken from where the window is now. During a drag the window itself
  // moves, so only the global path runs evenly.
  QMouseEvent e(type, QPointF(global - w.frameGeometry().topLeft()), QPointF(global), changed, held, Qt::NoModifier);
  QApplication::sendEvent(&w, &e);
}

// Presses at `from` (window coordinates), moves by `travel` in `steps`
// equal steps and releases.
void drag(CameraOverlay& w, QPoint from, QPoint travel, int steps = 4, Qt::MouseButton button = Qt::LeftButton) {
  // The start is fixed on the screen once, before the window can move, so later steps do not add
  // up the window's own movement.
  const QPoint start = w.frameGeometry().topLeft() + from;
  send_mouse(w, QEvent::MouseButtonPress, start, button);
  // The last step is the full travel, so the release comes where the last move ended: 40 px in 4
  // steps gives 10, 20, 30, 40. With 0 steps the loop is skipped, nothing is divided by zero, and
  // a bare press and release remains.
  for (int i = 1; i <= steps; ++i) send_mouse(w, QEvent::MouseMove, start + travel * i / steps, button);
  send_mouse(w, QEvent::MouseButtonRelease, start + travel, button);
}

// The width follows the horizontal travel and the height follows the width. "tl left" grows 160 to
// 200, so the height becomes 200 * 120 / 160 = 150, and with the bottom right held at (260, 220)
// the origin becomes (60, 70). "tl far right" ends 50 wide and 37 high, 37.5 cut down, at (210,
// 183).
TEST(CameraOverlayDrag, CornersResizeKeepingTheAspectAndTheOppositeCorner) {
  const struct {
    const char* name;
    QPoint press;
    QPoint travel;
    int steps;
    QRect want;
  } cases[] = {
      {"br right", {150, 110}, {40, 0}, 4, {100, 100, 200, 150}},
      {"tl left", {5, 5}, {-40, 0}, 4, {60, 70, 200, 150}},
      {"bl left", {5, 110}, {-40, 0}, 4, {60, 100, 200, 150}},
      {"tr right", {150, 5}, {40, 0}, 4, {100, 70, 200, 150}},
      {"br down only", {150, 110}, {0, 40}, 4, {100, 100, 160, 120}},
      {"tl far right", {5, 5}, {300, 0}, 4, {210, 183, 50, 37}},
      {"bl far right", {5, 110}, {300, 0}, 4, {210, 100, 50, 37}},
      // Inward past the minimum in one jump: the last accepted size stays.
      {"br inward", {150, 110}, {-300, 0}, 1, {100, 100, 160, 120}},
      {"move", {80, 60}, {-30, 25}, 4, {70, 125, 160, 120}},
      {"right button", {150, 110}, {40, 0}, 4, {100, 100, 160, 120}},
  };
  for (const auto& c : cases) {
    CameraOverlay w(100, 100, 160, 120);
    // The button is picked by the row's name, so renaming that row would turn it into a left drag,
    // which resizes to 200x150.
    drag(w, c.press, c.travel, c.steps, QString(c.name) == "right button" ? Qt::RightButton : Qt::LeftButton);
    EXPECT_EQ(w.frameGeometry(), c.want) << c.name;
    // The label and the stored frame size must follow the window, since the camera's pictures are
    // made for that size.
    EXPECT_EQ(w.camera_label->size(), c.want.size()) << c.name;
    EXPECT_EQ(QSize(w.frame_width, w.frame_height), c.want.size()) << c.name;
    EXPECT_FALSE(w.dragging || w.resizing) << c.name;
  }
}

// At 192x108 a width of 66 gives a height of 37.1, cut to 37, while 65 gives 36.6, cut to 36, and
// is refused. Here the height ends the drag, long before a width of 50. Steps of one pixel try
// each width on the way, and the bottom right corner must not drift through all the roundings.
TEST(CameraOverlayDrag, AWideWindowStopsAtItsSmallestWidth) {
  CameraOverlay w(0, 0, 192, 108);
  drag(w, {5, 5}, {200, 0}, 200);  // one pixel at a time
  EXPECT_EQ(w.size(), QSize(66, 37));
  EXPECT_EQ(w.frameGeometry().bottomRight(), QPoint(191, 107));
}

// ---- out of a recording's way ----------------------------------------------------

TEST(CameraPlacement, BesideTheAreaWhereItMovesLeastOrNowhere) {
  // The area's sides are tried with a gap of 10. For the window at (320, 200) in the area from
  // (300, 180), left means x = 300 - 10 - 160 = 130, a move of 190, and above means y = 180 - 10 -
  // 120 = 50, a move of 150, so above wins. A position that would leave the screen drops out; the
  // other coordinate is only pulled back onto it, as y 1000 becomes 1080 - 120 = 960.
  const QRect screen(0, 0, 1920, 1080);
  const struct {
    const char* what;
    QRect area;
    QRect window;
    std::optional<QPoint> want;
  } cases[] = {
      {"clear of the area: stays", {0, 0, 960, 540}, {1740, 940, 160, 120}, QPoint(1740, 940)},
      {"over the right edge: to the right", {0, 0, 960, 540}, {900, 100, 160, 120}, QPoint(970, 100)},
      {"over the bottom edge: below", {0, 0, 960, 540}, {100, 500, 160, 120}, QPoint(100, 550)},
      {"in the area's corner: the nearer side", {300, 180, 640, 640}, {320, 200, 160, 120}, QPoint(320, 50)},
      {"in the middle: the nearest side", {300, 180, 640, 640}, {700, 600, 160, 120}, QPoint(700, 830)},
      {"only the far side has room", {100, 100, 800, 900}, {120, 400, 160, 120}, QPoint(910, 400)},
      {"beside it, kept on the screen", {200, 0, 1720, 1050}, {1700, 1000, 160, 120}, QPoint(30, 960)},
      {"the whole screen: no room", {0, 0, 1920, 1080}, {1740, 940, 160, 120}, std::nullopt},
      {"no side with room", {150, 110, 1640, 900}, {900, 500, 160, 120}, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<QPoint> got = camera_place_outside(c.area, c.window, screen, 10);
    EXPECT_EQ(got, c.want) << c.what;
    // Only a window that had to move owes the gap; one already clear of the area stays, however
    // close it is.
    if (got && c.area.intersects(c.window)) {
      const QRect placed(*got, c.window.size());
      EXPECT_TRUE(screen.contains(placed)) << c.what;
      // For example, a window placed at x = 970 reaches back to 961 when grown by 9, and the
      // area's last column is 959.
      EXPECT_FALSE(placed.adjusted(-9, -9, 9, 9).intersects(c.area)) << c.what << ": 10 px clear";
    }
  }
}

TEST(CameraOverlayKeepOut, AsideForTheRecordingAndBackAfterwards) {
  const QRect screen(0, 0, 1920, 1080);
  const QRect area(300, 180, 640, 640);
  // From here going right to x = 950 and going up to y = 50 both cost 350 px, and the right side
  // is expected to win the tie.
  CameraOverlay w(600, 400, 160, 120);
  w.show();

  w.keep_out_of(area, screen);
  EXPECT_EQ(w.pos(), QPoint(950, 400));
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.kept_out_of(), area);
  // Let go over the area, it goes out again; let go outside, it stays there.
  drag(w, {80, 60}, {-300, 0});
  // The drag let go at x = 650, where right costs 300 and up 350, so it lands in the same place as
  // before.
  EXPECT_EQ(w.pos(), QPoint(950, 400));
  EXPECT_FALSE(w.frameGeometry().intersects(area));
  drag(w, {80, 60}, {600, 0});
  // This place was chosen by the user, at x = 1550, and must outlast the end of the recording
  // below.
  const QPoint users = w.pos();
  EXPECT_FALSE(w.frameGeometry().intersects(area));
  // A corner resize that ends over the area, too.
  CameraOverlay v(950, 400, 160, 120);
  v.show();
  v.keep_out_of(area, screen);
  EXPECT_EQ(v.pos(), QPoint(950, 400)) << "clear already: left where it is";
  // Growing to the left by 80 moves the left edge to 870, over the area, which ends at 939.
  drag(v, {5, 5}, {-80, 0});
  EXPECT_FALSE(v.frameGeometry().intersects(area)) << v.frameGeometry().x() << "," << v.frameGeometry().width();

  // After the stop: moved by the user since, it stays where they put it ...
  w.end_keep_out();
  EXPECT_EQ(w.pos(), users);
  EXPECT_FALSE(w.kept_out_of());
  // ... moved aside only, it goes back.
  w.move(600, 400);
  // A second round on the same window: the place to go back to is taken anew and is not left over
  // from the first.
  w.keep_out_of(area, screen);
  EXPECT_NE(w.pos(), QPoint(600, 400));
  w.end_keep_out();
  EXPECT_EQ(w.pos(), QPoint(600, 400));

  // No room beside the area: hidden for the recording, shown again after it.
  w.keep_out_of(screen, screen);
  EXPECT_FALSE(w.isVisible());
  w.end_keep_out();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.pos(), QPoint(600, 400));
  // A window that was not shown is not shown by the stop.
  w.hide();
  w.keep_out_of(screen, screen);
  w.end_keep_out();
  EXPECT_FALSE(w.isVisible());
}

// ---- the live picture ----------------------------------------------------------

class CameraOverlayLive : public ::testing::Test {
 protected:
  // The source has to be in place before a test calls start_camera, or the window would look for a
  // real camera.
  void SetUp() override { overlay.camera_input = moving_test_camera; }
  bool wait_picture(int ms) {
    return testsupport::wait_until([&] { return overlay.showing_picture(); }, ms);
  }
  // Built anew for each test; the drags below count on this place and size.
  CameraOverlay overlay{100, 100, 160, 120};
};

TEST_F(CameraOverlayLive, ShowsMovingPicturesAtItsSize) {
  overlay.start_camera("Test Camera");
  ASSERT_TRUE(wait_picture(2000)) << "the first picture within 2 s";
  const QImage first = overlay.camera_label->pixmap().toImage();
  EXPECT_EQ(first.size(), QSize(160, 120));
  // The tolerance of 8 accepts red from 216 to 232, so small colour rounding on the way does not
  // fail the test.
  EXPECT_NEAR(qRed(first.pixel(5, 5)), 0xE0, 8);
  EXPECT_NEAR(qGreen(first.pixel(5, 5)), 0x40, 8);
  // This compares pixels, not cache keys: a new pixmap with the same content would not count as
  // movement.
  ASSERT_TRUE(testsupport::wait_until([&] { return overlay.camera_label->pixmap().toImage() != first; }, 10000))
      << "the picture moves";
  EXPECT_EQ(overlay.camera_label->text(), "");

  overlay.stop_camera();
  EXPECT_FALSE(overlay.camera_running());
  EXPECT_FALSE(overlay.showing_picture());
  EXPECT_EQ(overlay.camera_label->text(), "摄像头");
}

// Each round asks for a size other than the current one while the old thread is still delivering,
// so that a late picture has a chance to slip in. Nine rounds go through the three sizes three
// times.
TEST_F(CameraOverlayLive, PicturesOfAnEarlierSizeAreNeverShownAfterARestart) {
  overlay.start_camera("Test Camera");
  ASSERT_TRUE(wait_picture(20000));
  // Each size has its own aspect ratio, so a picture of an old thread, scaled
  // into the new size, would show up in a size of its own.
  const QSize sizes[] = {{200, 100}, {160, 120}, {120, 120}};
  std::set<std::pair<int, int>> wrong;
  for (int round = 0; round < 9; ++round) {
    const QSize size = sizes[round % 3];
    // A new picture of the running thread shown, so that more of it are on their way.
    const qint64 shown = overlay.camera_label->pixmap().cacheKey();
    // The cache key changes with every new pixmap, which tells a fresh picture from the one
    // already shown without comparing pixels.
    ASSERT_TRUE(testsupport::wait_until([&] { return overlay.camera_label->pixmap().cacheKey() != shown; }, 20000));
    const int pid_before = overlay.frame_thread->child_pid();
    overlay.update_size(size.width(), size.height());
    // Checked without waiting: the new thread and its new process must be in place when
    // update_size returns.
    EXPECT_EQ(overlay.frame_thread->frame_width, size.width());
    EXPECT_NE(overlay.frame_thread->child_pid(), pid_before);
    EXPECT_EQ(overlay.size(), size);
    // Taken after the restart, so whatever the label still holds from before is neither an error
    // nor the awaited picture.
    const qint64 key_before = overlay.camera_label->pixmap().cacheKey();
    // The condition also collects: while it waits for the right size, it notes every new picture
    // seen at another one.
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
          const QPixmap p = overlay.camera_label->pixmap();
          if (!p.isNull() && p.cacheKey() != key_before && p.size() != size) wrong.insert({p.width(), p.height()});
          return !p.isNull() && p.cacheKey() != key_before && p.size() == size;
        },
        20000))
        << "a picture at " << size.width() << "x" << size.height();
  }
  EXPECT_TRUE(wrong.empty()) << "pictures of an old size were shown";
}

TEST_F(CameraOverlayLive, ACornerReleaseRestartsTheCameraAndAMoveDoesNot) {
  // Without a camera nothing restarts.
  drag(overlay, {150, 110}, {0, 0}, 0);
  EXPECT_EQ(overlay.frame_thread, nullptr);

  overlay.start_camera("Test Camera");
  ASSERT_TRUE(wait_picture(3000));
  // A QPointer turns null when the thread object is destroyed. Comparing addresses alone could
  // mistake a new thread at the same address for the old one.
  QPointer<CameraFrameThread> first = overlay.frame_thread;
  drag(overlay, {80, 60}, {10, 10});
  EXPECT_EQ(overlay.frame_thread, first.data()) << "a move drag restarts nothing";
  drag(overlay, {150, 110}, {0, 0}, 0);
  // No events are awaited here, so the old thread must be gone by the time the release has been
  // handled.
  EXPECT_TRUE(first.isNull()) << "a press and release on a corner restarts at the same size";
  EXPECT_EQ(overlay.frame_thread->frame_width, 160);
  drag(overlay, {150, 110}, {40, 0});
  EXPECT_EQ(overlay.frame_thread->frame_width, 200);
  EXPECT_EQ(overlay.frame_thread->frame_height, 150);
  ASSERT_TRUE(testsupport::wait_until([&] { return overlay.camera_label->pixmap().size() == QSize(200, 150); }, 3000));
}

TEST_F(CameraOverlayLive, ItsPicturesReachTheRecordingThroughRestartsUntilTheCameraStops) {
  // Shared with the window, as a recording would share it, and handed over before the start so
  // that the first picture already arrives there.
  auto pictures = std::make_shared<CameraPictures>();
  overlay.pictures = pictures;
  const auto newest = [&] { return pictures->take(platform::monotonic_seconds()); };
  overlay.start_camera("Test Camera");
  ASSERT_TRUE(testsupport::wait_until([&] { return !newest().rgb.empty(); }, 3000));
  EXPECT_EQ(newest().rgb.size(), cv::Size(160, 120));
  // The channels are in R, G, B order here, not OpenCV's usual B, G, R, so index 0 is red.
  const cv::Vec3b pixel = newest().rgb.at<cv::Vec3b>(5, 5);
  EXPECT_TRUE(testsupport::is_test_camera_orange(pixel[0], pixel[1], pixel[2])) << "R, G, B";
  // Restarted at a new size: pictures go on, at that size, with no gap.
  drag(overlay, {150, 110}, {40, 0});
  EXPECT_FALSE(newest().rgb.empty()) << "the last picture stays while the camera restarts";
  ASSERT_TRUE(testsupport::wait_until([&] { return newest().rgb.size() == cv::Size(200, 150); }, 3000));
  // A window that is hidden still captures.
  overlay.hide();
  // The serial number tells a new picture from a repeated one even if both look alike.
  const std::uint64_t serial = newest().serial;
  EXPECT_TRUE(testsupport::wait_until([&] { return newest().serial != serial; }, 3000));

  overlay.stop_camera();
  EXPECT_FALSE(pictures->camera_on());
  EXPECT_TRUE(newest().rgb.empty());
  // Both a stopped and a lost camera can leave no picture; this flag is what keeps them apart.
  EXPECT_FALSE(newest().missing) << "switched off, not missing";
}

TEST_F(CameraOverlayLive, CloseStopsTheCameraAndEndsItsProcess) {
  overlay.show();
  overlay.start_camera("Test Camera");
  // A process id above 0 is needed for the check at the end, since kill with 0 addresses the
  // caller's own process group. The pointer is tested first because it may be null.
  ASSERT_TRUE(testsupport::wait_until([&] { return overlay.frame_thread && overlay.frame_thread->child_pid() > 0; }, 3000));
  const int pid = overlay.frame_thread->child_pid();
  overlay.close();
  EXPECT_FALSE(overlay.isVisible());
  EXPECT_FALSE(overlay.camera_running());
  EXPECT_EQ(overlay.camera_label->text(), "摄像头");
  // Signal 0 only asks whether the process exists. An ended child that nobody has waited for still
  // counts as existing, so this also requires that it was reaped.
  EXPECT_NE(::kill(pid, 0), 0) << "the capture process is gone";
}

TEST_F(CameraOverlayLive, ACameraThatGoesAwayIsReportedOnceAndTheWindowStaysUsable) {
  // Delivers for half a second, then ends, as an unplugged camera does.
  overlay.camera_input = [](const QString&, std::string*) {
    // The realtime filter paces the half second; without it all the frames would come at once and
    // the picture might be gone before the test sees it.
    return std::optional<CameraInput>(CameraInput{"lavfi", "color=c=0x2060E0:size=320x240:rate=15:d=0.5,realtime,format=rgb24"});
  };
  // Capturing starts before the camera does and ends after the second failure, so the count below
  // covers both runs.
  testing::internal::CaptureStdout();
  overlay.start_camera("Test Camera");
  ASSERT_TRUE(wait_picture(3000));
  ASSERT_TRUE(testsupport::wait_until([&] { return overlay.camera_failed(); }, 5000));
  EXPECT_FALSE(overlay.showing_picture()) << "no frozen last picture";
  EXPECT_EQ(overlay.camera_label->text(), "摄像头不可用");
  // A corner drag tries again; it fails again, and is not reported again.
  drag(overlay, {150, 110}, {40, 0});
  // Waiting for a picture first makes sure that the failure awaited next belongs to the second
  // run.
  ASSERT_TRUE(testsupport::wait_until([&] { return overlay.showing_picture(); }, 3000));
  ASSERT_TRUE(testsupport::wait_until([&] { return overlay.camera_failed(); }, 5000));
  drag(overlay, {80, 60}, {-20, 0});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(QString::fromStdString(out).count("摄像头画面中断: Test Camera"), 1) << out;
  // The corner drag kept the top left at (100, 100), so the move by -20 ends at x = 80.
  EXPECT_EQ(overlay.pos(), QPoint(80, 100)) << "the window still moves";
  EXPECT_EQ(overlay.size(), QSize(200, 150));
}

TEST_F(CameraOverlayLive, ACameraThatCannotOpenLeavesThePlaceholderAndSaysSoOnce) {
  // An empty result stands for a camera that cannot be opened, with the reason left in error; no
  // capture ever delivers a picture.
  overlay.camera_input = [](const QString&, std::string* error) {
    *error = "no camera named \"Gone\"";
    return std::optional<CameraInput>();
  };
  testing::internal::CaptureStdout();
  overlay.start_camera("Gone");
  ASSERT_TRUE(testsupport::wait_until([&] { return overlay.camera_failed(); }, 3000));
  EXPECT_EQ(overlay.camera_label->text(), "摄像头不可用");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("无法打开摄像头: Gone"), std::string::npos) << out;
}

}  // namespace
