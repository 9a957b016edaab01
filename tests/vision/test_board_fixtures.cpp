// The screens the board finder is measured on are well-formed: screen-sized
// BGRA grabs with unique names and board rectangles on the screen.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <set>
#include <string>

#include "vision/board_fixtures.h"

namespace {

TEST(BoardFixtures, ScreensAreGrabsWithTruthOnScreen) {
  const cv::Rect screen(0, 0, kSceneWidth, kSceneHeight);
  std::set<std::string> names;
  int boards = 0, empty = 0, real = 0;
  for_each_board_scene([&](const BoardScene& scene) {
    SCOPED_TRACE(scene.name);
    EXPECT_TRUE(names.insert(scene.name).second) << "name used twice";
    EXPECT_EQ(scene.screen.cols, kSceneWidth);
    EXPECT_EQ(scene.screen.rows, kSceneHeight);
    EXPECT_EQ(scene.screen.type(), CV_8UC4);
    // A failed EXPECT does not end the visit, and extractChannel throws when there is no channel
    // 3, so a picture of another type skips the alpha check.
    if (scene.screen.type() == CV_8UC4) {
      cv::Mat alpha;
      cv::extractChannel(scene.screen, alpha, 3);
      EXPECT_EQ(cv::countNonZero(alpha != 255), 0) << "a screen grab is opaque";
    }
    if (scene.name.rfind("real_", 0) == 0) ++real;
    if (!scene.board) {
      ++empty;
      // Leaves the visit of this scene only; the ones after it are still checked.
      return;
    }
    ++boards;
    const cv::Rect& b = *scene.board;
    // Intersecting with the screen changes a rectangle that sticks out, so equality means b lies
    // wholly inside.
    EXPECT_EQ(b & screen, b) << "board outside the screen";
    EXPECT_GE(std::min(b.width, b.height), 150);
    EXPECT_LE(std::max(b.width, b.height), 1000);
    if (scene.grid) {
      EXPECT_EQ(*scene.grid & b, *scene.grid) << "grid outside the board's surface";
      EXPECT_TRUE(scene.lines == 9 || scene.lines == 13 || scene.lines == 19);
    }
  });
  // Lower limits, so that a set of scenes that shrinks too far fails. A real_ scene counts in real
  // and also in boards or empty.
  EXPECT_GE(boards, 25);
  EXPECT_GE(empty, 12);
  EXPECT_GE(real, 3);
}

}  // namespace
