// The detector over screens as teachers have them: Go programs of every look
// and size, and screens with no board at all.

#include <gtest/gtest.h>

#include <cstdlib>

#include "vision/board_detector.h"
#include "vision/board_fixtures.h"

namespace {

// How far an edge of the found board may lie from the true one, as a share
// of the board's side.
constexpr double kEdgeTolerance = 0.02;
// Boards found within that tolerance, of the 38 board scenes, at least. The
// rest (boards full of stones, boards mostly hidden by a window, heavy wood
// grain) are printed below; no screen without a board may ever show one.
constexpr int kBoardsFound = 32;

TEST(BoardScenes, BoardsFoundAndNothingElse) {
  int boards = 0, found = 0, empty_screens = 0;
  for (const BoardScene& scene : board_scenes()) {
    const std::optional<CaptureRect> r = BoardDetector::detect_board_in(scene.screen, false, 0);
    if (!scene.board) {
      ++empty_screens;
      EXPECT_FALSE(r) << scene.name << ": a board reported at (" << r->x << ", " << r->y << ") " << r->w << "x"
                      << r->h;
      continue;
    }
    ++boards;
    const cv::Rect& t = *scene.board;
    if (!r) {
      std::printf("missed: %s\n", scene.name.c_str());
      continue;
    }
    const double tolerance = kEdgeTolerance * std::max(t.width, t.height);
    const bool close = std::abs(r->x - t.x) <= tolerance && std::abs(r->y - t.y) <= tolerance &&
                       std::abs(r->x + r->w - t.br().x) <= tolerance && std::abs(r->y + r->h - t.br().y) <= tolerance;
    if (close)
      ++found;
    else
      std::printf("off: %s: found (%d, %d) %dx%d, board at (%d, %d) %dx%d\n", scene.name.c_str(), r->x, r->y, r->w,
                  r->h, t.x, t.y, t.width, t.height);
  }
  EXPECT_GE(found, kBoardsFound);
  EXPECT_GT(empty_screens, 0);
  std::printf("boards found within %.0f%%: %d of %d; screens without a board: %d\n", kEdgeTolerance * 100, found,
              boards, empty_screens);
}

}  // namespace
