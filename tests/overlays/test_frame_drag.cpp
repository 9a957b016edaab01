/*
 * Checks the arithmetic behind dragging a capture frame, using plain numbers and no window. The
 * tests follow one drag: a point is turned into a DragMode, that mode and an offset turn one
 * rectangle into another, and the toolbar is then placed against the frame and its screen. Each
 * test runs a table of rows through a single function, and the rows share no state, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include "overlays/frame_drag.h"
#include "support/rect_print.h"

namespace {

TEST(FrameDrag, PartUnderThePointer) {
  struct Case {
    // Counted from the frame's own top-left corner, so x can be negative and y can reach past the
    // height.
    int x, y;
    DragMode mode;
  };
  // A 400 × 300 rectangle with its toolbar below.
  const Case cases[] = {
      {14, 14, DragMode::TopLeft},    {15, 15, DragMode::Move},       {385, 150, DragMode::Right},
      {384, 150, DragMode::Move},     {0, 299, DragMode::BottomLeft}, {0, 300, DragMode::Toolbar},
      {200, 349, DragMode::Toolbar},  {399, 0, DragMode::TopRight},   {399, 299, DragMode::BottomRight},
      {200, 0, DragMode::Top},        {200, 285, DragMode::Bottom},   {200, 284, DragMode::Move},
      {0, 150, DragMode::Left},       {14, 150, DragMode::Left},      {-5, 150, DragMode::Left},
  };
  // The rows on either side of a limit pin the edge bands at 15 pixels: x 14 is still Left and 15
  // is not, while Right begins at 400 - 15 = 385. The toolbar begins at y 300, the first row below
  // the frame.
  for (const Case& c : cases) EXPECT_EQ(drag_mode_at(c.x, c.y, 400, 300), c.mode) << c.x << "," << c.y;
  // Overlapping bands in a tiny frame: left before right, top before bottom.
  EXPECT_EQ(drag_mode_at(10, 10, 20, 20), DragMode::TopLeft);
  // At width 20 the right band starts at 20 - 15 = 5, so x 18 is in it but past the left band,
  // which ends at 14.
  EXPECT_EQ(drag_mode_at(18, 10, 20, 20), DragMode::TopRight);
}

// The minimum is 300 for both sides, and a resize raises even the side it does not drag; moves
// leave the size alone. A left edge dragged by 30 from width 310 would leave 280, so x stays at
// 100 and the width becomes 300.
TEST(FrameDrag, ResizesKeepTheMinimumSide) {
  struct Case {
    const char* what;
    DragMode mode;
    CaptureRect before;
    int dx, dy;
    CaptureRect after;
  };
  const Case cases[] = {
      {"right edge in by 30", DragMode::Right, {100, 100, 400, 400}, -30, 0, {100, 100, 370, 400}},
      {"right edge in past the minimum", DragMode::Right, {100, 100, 310, 400}, -30, 0, {100, 100, 300, 400}},
      {"left edge in past the minimum: right edge gives way", DragMode::Left, {100, 100, 310, 400}, 30, 0,
       {100, 100, 300, 400}},
      {"left edge in to the minimum", DragMode::Left, {100, 100, 310, 400}, 10, 0, {110, 100, 300, 400}},
      {"left edge at the minimum", DragMode::Left, {110, 100, 300, 400}, 5, 0, {110, 100, 300, 400}},
      {"left edge back out", DragMode::Left, {110, 100, 300, 400}, -7, 0, {103, 100, 307, 400}},
      {"top edge up", DragMode::Top, {100, 100, 400, 400}, 0, -20, {100, 80, 400, 420}},
      {"bottom edge down", DragMode::Bottom, {100, 100, 400, 400}, 0, 25, {100, 100, 400, 425}},
      {"small frame grows on any resize", DragMode::Bottom, {50, 60, 120, 80}, 0, 5, {50, 60, 300, 300}},
      {"small frame, left edge", DragMode::Left, {50, 60, 120, 80}, -10, 0, {50, 60, 300, 300}},
      {"bottom-left never moves y", DragMode::BottomLeft, {100, 100, 400, 400}, -20, -30, {80, 100, 420, 370}},
      {"top-right never moves x", DragMode::TopRight, {100, 100, 400, 400}, -20, -30, {100, 70, 380, 430}},
      {"top-left", DragMode::TopLeft, {100, 100, 400, 400}, 40, 50, {140, 150, 360, 350}},
      {"bottom-right", DragMode::BottomRight, {100, 100, 400, 400}, 40, 50, {100, 100, 440, 450}},
      {"move keeps a small size", DragMode::Move, {50, 60, 120, 80}, -70, 900, {-20, 960, 120, 80}},
      {"toolbar moves too", DragMode::Toolbar, {50, 60, 400, 300}, 5, -6, {55, 54, 400, 300}},
  };
  for (const Case& c : cases) EXPECT_EQ(dragged_rect(c.mode, c.before, c.dx, c.dy), c.after) << c.what;
}

// Below is tried first: 730 + 300 + 50 = 1080 just fits, but from 731 the bar goes above, at 731 -
// 50 = 681. The result is then held within the screen.
TEST(FrameDrag, ToolbarStaysOnTheScreen) {
  struct Case {
    const char* what;
    CaptureRect rect;
    // Need not start at 0: the last row's screen spans x 1920 to 3840.
    CaptureRect screen;
    CaptureRect bar;
  };
  const CaptureRect hd{0, 0, 1920, 1080};
  const Case cases[] = {
      {"room below", {560, 270, 800, 540}, hd, {560, 810, 800, 50}},
      {"exactly room below", {100, 730, 400, 300}, hd, {100, 1030, 400, 50}},
      {"bottom past the screen: above", {100, 731, 400, 300}, hd, {100, 681, 400, 50}},
      {"bottom and right past the screen: above, pushed left", {1460, 720, 800, 540}, hd, {1120, 670, 800, 50}},
      {"left past the screen: pushed right", {-200, 100, 400, 300}, hd, {0, 400, 400, 50}},
      {"no room above either: inside, at the screen's bottom", {100, 30, 400, 1200}, hd, {100, 1030, 400, 50}},
      {"no room above either, bottom on the screen: inside, at its bottom", {100, 20, 400, 1040}, hd,
       {100, 1010, 400, 50}},
      {"wider and taller than the screen", {-50, -40, 2100, 1200}, hd, {0, 1030, 1920, 50}},
      {"wholly below the screen", {300, 1500, 400, 300}, hd, {300, 1030, 400, 50}},
      {"wholly above the screen", {300, -900, 400, 300}, hd, {300, 0, 400, 50}},
      {"a second screen to the right", {3000, 900, 600, 400}, {1920, 0, 1920, 1200}, {3000, 850, 600, 50}},
  };
  for (const Case& c : cases) EXPECT_EQ(toolbar_place(c.rect, 50, c.screen), c.bar) << c.what;
}

}  // namespace
