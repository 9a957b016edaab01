// The detector over screens as teachers have them: Go programs of every look
// and size, and screens with no board at all.

#include <gtest/gtest.h>

#include <cstdlib>

#include "vision/board_detector.h"
#include "vision/board_fixtures.h"

namespace {

// Boards found, of the board scenes, at least. A stored screenshot's board
// is found when the rectangle holds its whole grid and lies within its
// surface grown by 40 px; a drawn one's when every edge lies within 2 % of
// the board's side. The rest are printed below; no screen without a board
// may ever show one.
constexpr int kBoardsFound = 32;

TEST(BoardScenes, BoardsFoundAndNothingElse) {
  int boards = 0, found = 0, empty_screens = 0;
  for_each_board_scene([&](const BoardScene& scene) {
    const std::optional<CaptureRect> r = BoardDetector::detect_board_in(scene.screen, false, 0);
    std::optional<cv::Rect> rect;
    if (r) rect = cv::Rect(r->x, r->y, r->w, r->h);
    const Verdict verdict = judge(scene, rect);
    if (!scene.board) {
      ++empty_screens;
      EXPECT_EQ(verdict, Verdict::Quiet) << scene.name << ": a board reported at (" << r->x << ", " << r->y << ") "
                                         << r->w << "x" << r->h;
      return;
    }
    ++boards;
    if (verdict == Verdict::Found) {
      ++found;
    } else if (!r) {
      std::printf("missed: %s\n", scene.name.c_str());
    } else {
      const cv::Rect& t = *scene.board;
      std::printf("off: %s: found (%d, %d) %dx%d, board at (%d, %d) %dx%d\n", scene.name.c_str(), r->x, r->y, r->w,
                  r->h, t.x, t.y, t.width, t.height);
    }
  });
  EXPECT_GE(found, kBoardsFound);
  EXPECT_GT(empty_screens, 0);
  std::printf("boards found: %d of %d; screens without a board: %d\n", found, boards, empty_screens);
}

}  // namespace
