#pragma once

#include <opencv2/core.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

// The grid of a Go board: a square lattice of thin dark lines, evenly spaced,
// with cells about as wide as high, and ending at its outer lines; 7 to 25
// lines the longer way, and the other way, where a window over the board may
// hide some, at least 3 and at least a third as many. Line positions are in
// pixels of the searched picture.
struct BoardGrid {
  std::vector<int> xs;  // the vertical lines, left to right
  std::vector<int> ys;  // the horizontal lines, top to bottom
  double step_x = 0;
  double step_y = 0;
  // From the first line to the last, both included.
  cv::Rect extent() const { return {xs.front(), ys.front(), xs.back() - xs.front() + 1, ys.back() - ys.front() + 1}; }
};

// The pixels of thin dark lines of a whole gray picture, running down
// (vertical) or across, kept where they form segments at least a given length
// long: made once for the picture and each length asked for, and shared by
// the places looked at, which overlap. The picture must outlive it.
class LineMasks {
 public:
  explicit LineMasks(const cv::Mat& gray) : gray_(gray) {}
  // Of `part` of the picture, a copy of its own: 0 or 1 per pixel.
  cv::Mat lines(bool vertical, int min_length, const cv::Rect& part);

 private:
  cv::Mat gray_;
  cv::Mat dark_[2];                  // line pixels of any length
  std::map<int, cv::Mat> long_[2];  // by the shortest length kept
  double asked_[2] = {0, 0};         // pixels of the places made on their own
};

// Looks for a board's grid in `region` of the gray picture. The lines must
// run through most of the region's length, and the lattice must not go on
// outside the region as the lines of a table or of graph paper do.
// `why`, when given, is set to the reason when no grid is found.
// `masks`, when given, holds the picture's line pixels, shared with other calls.
std::optional<BoardGrid> find_board_grid(const cv::Mat& gray, const cv::Rect& region, std::string* why = nullptr,
                                         LineMasks* masks = nullptr);

// Where thin dark lines across and down hang together into one network as a
// board's grid does, big enough for a board: first the networks about as
// wide as high, then the squares built on longer networks, which stones may
// have split off a board, reaching out from either end. Bounding boxes with
// a little room around, largest first. Text, pictures and stones make no
// such network; tables and other grids do, for find_board_grid to judge.
// With `shrink` above 1 the networks are looked for on a picture that much
// smaller each way: quicker, and it misses a few.
// `masks` (of `gray`), when given, serves the whole picture's line pixels.
std::vector<std::vector<cv::Rect>> grid_regions(const cv::Mat& gray, int shrink = 1, LineMasks* masks = nullptr);

// Where many round things of one size lie together, as the stones of a
// board in the middle of a game do (their lines hidden): the places around
// them, about square, where most of them lie first.
std::vector<cv::Rect> stone_regions(const cv::Mat& gray);

// The board's surface around its grid: each side at the first clear step of
// colour (at least half as strong as the strongest there) between a quarter
// of a cell and 3.3 cells beyond the outer line; where there
// is none, the screen's edge when the board reaches it, else half a cell
// beyond the outer line. `picture` is the screen `gray` was made from (its
// colour planes, or `gray` itself).
cv::Rect board_surface(const cv::Mat& gray, const cv::Mat& picture, const BoardGrid& grid);
