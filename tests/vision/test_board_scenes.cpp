// The detector over screens as teachers have them: Go programs of every look
// and size, and screens with no board at all.

#include <gtest/gtest.h>

#include <cstdlib>

#include "vision/board_detector.h"
#include "vision/board_fixtures.h"

namespace {

// Boards found, at least: of the 32 drawn board scenes, and of the 36
// screenshots of Go programs (qGo, cgoban, Quarry) stored under screens/. A
// stored screenshot's board is found when the rectangle holds its whole grid
// and lies within its surface grown by 40 px; a drawn one's when every edge
// lies within 2 % of the board's side. The rest are printed below; no screen
// without a board (among them chess, xiangqi, shogi, Othello, Amazons and
// draughts boards, puzzles, spreadsheets and graph paper) may ever show one.
// The stored boards' rectangles must also match the boards' surfaces (with
// their coordinates, up to the table or window around them): the mean
// overlap (intersection over union, a miss counting 0) at least this.
constexpr int kDrawnBoardsFound = 31;
constexpr int kStoredBoardsFound = 36;
constexpr double kStoredMeanOverlap = 0.99;

TEST(BoardScenes, BoardsFoundAndNothingElse) {
  int boards = 0, drawn_found = 0, stored_found = 0, stored_boards = 0, empty_screens = 0;
  double stored_overlap = 0;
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
    if (scene.grid) {
      ++stored_boards;
      stored_overlap += overlap(scene, rect);
    }
    if (verdict == Verdict::Found) {
      ++(scene.grid ? stored_found : drawn_found);
    } else if (!r) {
      std::printf("missed: %s\n", scene.name.c_str());
    } else {
      // Recording a part of a real board is worse than saying none was found.
      if (scene.grid) ADD_FAILURE() << scene.name << ": the rectangle cuts the board's grid or runs far past it";
      const cv::Rect& t = *scene.board;
      std::printf("off: %s: found (%d, %d) %dx%d, board at (%d, %d) %dx%d\n", scene.name.c_str(), r->x, r->y, r->w,
                  r->h, t.x, t.y, t.width, t.height);
    }
  });
  EXPECT_GE(drawn_found, kDrawnBoardsFound);
  EXPECT_GE(stored_found, kStoredBoardsFound);
  EXPECT_GT(empty_screens, 0);
  ASSERT_GT(stored_boards, 0);
  EXPECT_GE(stored_overlap / stored_boards, kStoredMeanOverlap);
  std::printf("boards found: %d drawn and %d stored of %d; screens without a board: %d; stored boards' mean overlap "
              "with their surfaces: %.3f\n",
              drawn_found, stored_found, boards, empty_screens, stored_overlap / stored_boards);
}

}  // namespace
