/*
 * Tests the board finder on tables of numbers and on pictures drawn in memory. The single steps
 * come first (margin, line merging, line search, stone pattern, grid points), then the searches
 * over a whole screen. Several checks read what the detector prints, because that text shows which
 * path it took. Each such capture is ended before the next begins, as GoogleTest allows one at a
 * time.
 */
#include "vision/board_detector.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/rect_print.h"

// GoogleTest finds this by argument-dependent lookup in the namespace of LineSegment, so it has to
// stay outside the unnamed namespace below. Without it a failed comparison would show segments as
// raw bytes.
inline void PrintTo(const LineSegment& s, std::ostream* os) {
  *os << "(" << s.x1 << ", " << s.y1 << ", " << s.x2 << ", " << s.y2 << ")";
}

namespace {

// Clipping at the left or top moves the corner but keeps the size: 5 - 12 becomes 0, and the width
// is still 600 + 24 = 624. At the right or bottom the size gives way: from 488 a width of 314
// would pass 800, so 312 is left.
TEST(BoardDetector, MarginIsAddedAndClippedToTheScreen) {
  EXPECT_EQ(BoardDetector::refine_board_rect(5, 3, 600, 600, 1920, 1080, 12), (CaptureRect{0, 0, 624, 624}));
  EXPECT_EQ(BoardDetector::refine_board_rect(500, 300, 290, 290, 800, 600, 12), (CaptureRect{488, 288, 312, 312}));
  EXPECT_EQ(BoardDetector::refine_board_rect(500, 300, 290, 290, 800, 600, 0), (CaptureRect{500, 300, 290, 290}));
}

TEST(BoardDetector, MergesSegmentsOfOneLine) {
  using V = std::vector<LineSegment>;
  struct Case {
    const char* what;
    V lines;
    int max_dim;
    bool horizontal;
    V merged;
  };
  // With max_dim 200, segments 9 apart merge and those 10 apart do not. A merged line lies midway
  // between the group so far and the new member: 0 and 9 meet near 4, and 12 then brings that to
  // 8, where a plain mean would give 7. The extent runs from the smallest first end to the largest
  // second end, so the reversed pair spans min(90, 0) = 0 to max(10, 60) = 60.
  const Case cases[] = {
      {"nothing", {}, 200, true, {}},
      {"one", {{0, 5, 10, 5}}, 200, true, {{0, 5, 10, 5}}},
      {"bound 0 only sorts, keeping equal keys in order",
       {{0, 9, 5, 9}, {1, 3, 6, 3}, {2, 9, 7, 9}},
       19,
       true,
       {{1, 3, 6, 3}, {0, 9, 5, 9}, {2, 9, 7, 9}}},
      {"a distance equal to the bound stays apart", {{0, 0, 50, 0}, {0, 10, 50, 10}}, 200, true,
       {{0, 0, 50, 0}, {0, 10, 50, 10}}},
      {"a group follows its later members", {{0, 12, 50, 12}, {0, 0, 50, 0}, {0, 9, 50, 9}}, 200, true,
       {{0, 8, 50, 8}}},
      {"extent from first and second end points", {{10, 50, 90, 50}, {0, 52, 60, 52}}, 200, true, {{0, 51, 90, 51}}},
      {"reversed end points", {{90, 50, 10, 50}, {0, 52, 60, 52}}, 200, true, {{0, 51, 60, 51}}},
      {"vertical", {{50, 10, 50, 90}, {52, 0, 52, 60}}, 200, false, {{51, 0, 51, 90}}},
  };
  for (const Case& c : cases) {
    V lines = c.lines;
    EXPECT_EQ(BoardDetector::merge_lines(lines, c.max_dim, c.horizontal), c.merged) << c.what;
  }
}

// A gray picture of `n` × `n` grid lines, `cell` pixels apart, from (x, y).
cv::Mat grid_picture(cv::Size size, int x, int y, int n, int cell, int background = 200, int ink = 40) {
  cv::Mat g(size, CV_8UC1, cv::Scalar(background));
  const int extent = (n - 1) * cell;
  for (int i = 0; i < n; ++i) {
    cv::line(g, {x, y + i * cell}, {x + extent, y + i * cell}, cv::Scalar(ink), 1);
    cv::line(g, {x + i * cell, y}, {x + i * cell, y + extent}, cv::Scalar(ink), 1);
  }
  return g;
}

TEST(BoardDetector, LinesOfAGridAreFoundAndCountedOnce) {
  const cv::Mat g = grid_picture({480, 480}, 20, 20, 9, 55);
  const auto [horizontal, vertical] = BoardDetector::detect_board_lines(g);
  // The count is exact because a line reported once for each of its two edges would be counted
  // double.
  EXPECT_EQ(horizontal.size(), 9u);
  EXPECT_EQ(vertical.size(), 9u);
  const cv::Mat blank(300, 300, CV_8UC1, cv::Scalar(128));
  const auto [h2, v2] = BoardDetector::detect_board_lines(blank, true);
  EXPECT_TRUE(h2.empty() && v2.empty());
}

TEST(BoardDetector, FiveStonesMakeAPattern) {
  for (const int stones : {4, 5}) {
    cv::Mat g(400, 400, CV_8UC1, cv::Scalar(200));
    for (int i = 0; i < stones; ++i) cv::circle(g, {50 + i * 70, 200}, 16, cv::Scalar(20), cv::FILLED, cv::LINE_AA);
    testing::internal::CaptureStdout();
    const bool pattern = BoardDetector::has_chess_pattern(g, true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pattern, stones == 5);
    EXPECT_NE(out.find("检测到 " + std::to_string(stones) + " 个棋子"), std::string::npos) << out;
    // Five stones settle the answer, so the grid point message must be missing. With four it must
    // be there, which shows that the second test ran and still found no pattern.
    EXPECT_EQ(out.find("网格点") != std::string::npos, stones == 4) << "the grid test runs only without 5 stones";
    // A colour region gives the answer of its gray picture.
    cv::Mat bgr;
    cv::cvtColor(g, bgr, cv::COLOR_GRAY2BGR);
    EXPECT_EQ(BoardDetector::has_chess_pattern(bgr), pattern);
  }
}

TEST(BoardDetector, GridPointsOfStrongEdgesAreKept) {
  // Small bright spots whose Laplacian reaches 256 and 384 along their rims.
  // Kept at full strength (255) each rim is one grid point at the spot's
  // centre; wrapped round modulo 256 the rims would fall to 0 and 128, and
  // not one spot would be found.
  cv::Mat g(200, 200, CV_8UC1, cv::Scalar(30));
  std::vector<cv::Point> spots;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      spots.emplace_back(25 + 35 * i, 25 + 35 * j);
      cv::circle(g, spots.back(), 2, cv::Scalar(30 + 128), cv::FILLED);
    }
  const std::vector<cv::Point> points = BoardDetector::detect_grid_points(g);
  EXPECT_EQ(points.size(), spots.size());
  // Equal counts and one match per spot make the two sets the same, in whatever order the points
  // come.
  for (const cv::Point& s : spots) EXPECT_EQ(std::count(points.begin(), points.end(), s), 1) << s.x << "," << s.y;
}

TEST(BoardDetector, WholeScreenSearchFindsTheBoardAroundItsLongLines) {
  // A 9-line grid, 90 pixels apart, on a board surface reaching 50 pixels
  // beyond its outer lines.
  cv::Mat g(1080, 1920, CV_8UC1, cv::Scalar(225));
  cv::rectangle(g, cv::Rect(490, 50, 820, 820), cv::Scalar(170), cv::FILLED);
  for (int i = 0; i < 9; ++i) {
    cv::line(g, {540, 100 + i * 90}, {1260, 100 + i * 90}, cv::Scalar(30), 2);
    cv::line(g, {540 + i * 90, 100}, {540 + i * 90, 820}, cv::Scalar(30), 2);
  }
  const auto r = BoardDetector::detect_board_directly(g, 1920, 1080, false, 10);
  ASSERT_TRUE(r);
  // The margin goes around the surface, not the grid: 490 - 10 = 480, while the outer line at 540
  // would give 530, far outside the tolerance.
  EXPECT_NEAR(r->x, 490 - 10, 2);
  EXPECT_NEAR(r->y, 50 - 10, 2);
  EXPECT_NEAR(r->w, 820 + 20, 3);
  EXPECT_NEAR(r->h, 820 + 20, 3);

  // Too flat a grid, and too few lines, are no board.
  cv::Mat flat(1080, 1920, CV_8UC1, cv::Scalar(200));
  // Eight lines each way, but the grid is 1700 pixels wide and only 340 high, so its shape has to
  // rule it out.
  for (int i = 0; i < 8; ++i) {
    cv::line(flat, {100, 300 + i * 40}, {1800, 300 + i * 40}, cv::Scalar(30), 2);
    cv::line(flat, {200 + i * 200, 280}, {200 + i * 200, 620}, cv::Scalar(30), 2);
  }
  EXPECT_FALSE(BoardDetector::detect_board_directly(flat, 1920, 1080));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(BoardDetector::detect_board_directly(cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(90)), 1920, 1080, true));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "直接检测未找到足够线条\n");
}

TEST(BoardDetector, FailuresAreReportedAsNoBoard) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(BoardDetector::detect_board(true, 12, [](std::string* error) {
    *error = "display gone";
    return std::unique_ptr<platform::ScreenGrabber>();
  }));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "棋盘检测失败: display gone\n");

  testing::internal::CaptureStdout();
  // The failure is told even with debug off. Only the start of the message is compared, as the
  // reason after it is not fixed here.
  EXPECT_FALSE(BoardDetector::detect_board_in(cv::Mat(), false));
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("棋盘检测失败: ", 0), 0u);
}

TEST(BoardDetector, QuietWithoutDebug) {
  // A 19-line grid from (600, 200) to (1248, 848), on a plain background,
  // looked for with a margin of 7 pixels.
  const cv::Mat screen = grid_picture({1920, 1080}, 600, 200, 19, 36);
  testing::internal::CaptureStdout();
  const std::optional<CaptureRect> quiet = BoardDetector::detect_board_in(screen, false, 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(quiet);
  // The whole grid and the margin, and no more than a cell beyond.
  EXPECT_TRUE(quiet->x <= 600 - 7 && quiet->x >= 600 - 7 - 36 && quiet->y <= 200 - 7 && quiet->y >= 200 - 7 - 36)
      << quiet->x << ", " << quiet->y;
  // x + w is one past the last column, so holding column 1248 and 7 more means exceeding 1255. The
  // upper limit is 1249 + 7 + 36 = 1292.
  EXPECT_TRUE(quiet->x + quiet->w > 1248 + 7 && quiet->x + quiet->w <= 1249 + 7 + 36 &&
              quiet->y + quiet->h > 848 + 7 && quiet->y + quiet->h <= 849 + 7 + 36)
      << quiet->w << "x" << quiet->h;

  testing::internal::CaptureStdout();
  const std::optional<CaptureRect> told = BoardDetector::detect_board_in(screen, true, 7);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("屏幕尺寸: 1920x1080, 外框扩展: 7\n", 0), 0u) << out;
  // The same board, and the diagnostics say so.
  ASSERT_TRUE(told);
  EXPECT_EQ(*told, *quiet);
  const std::string found = "识别到棋盘: (" + std::to_string(told->x) + ", " + std::to_string(told->y) + ", " +
                            std::to_string(told->w) + ", " + std::to_string(told->h) + ")";
  EXPECT_NE(out.find(found), std::string::npos) << out;
}

}  // namespace
