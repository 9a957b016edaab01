#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/screen_grabber.h"
#include "recording/capture_rect.h"

// One straight segment as the probabilistic Hough transform reports it, end
// points in the order it gave them, in pixels of the searched image.
struct LineSegment {
  int x1 = 0;
  int y1 = 0;
  int x2 = 0;
  int y2 = 0;
  friend bool operator==(const LineSegment&, const LineSegment&) = default;
};

// An outline of the cleaned screen picture that may be a board: the area it
// encloses and its upright bounding rectangle.
struct BoardCandidate {
  double area = 0;
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

// Finds a Go board in a picture of the primary screen and returns the
// rectangle to record: the board grown by a margin on every side and clipped
// to the screen. Places where a board may be are looked at for its grid:
// networks of thin crossing lines (also squares built on networks that
// stones split), then where many stones lie together, then large, nearly
// square outlines of a black-and-white version of the picture; when none
// holds a board, a grid of long lines is looked for over the whole screen.
// A board is a grid of 9, 13 or 19 dark lines each way with a margin of its
// surface around it and stones on its crossings; chess and other checkered
// boards, xiangqi, Othello, puzzles, tables and graph paper are not.
//
// All operations are static and keep nothing between calls; they run on the
// caller's thread. With `debug` the search prints its progress on standard
// output. Only detect_board and detect_board_in catch failures: they print
// "棋盘检测失败: " with the reason and return none.
class BoardDetector {
 public:
  // (thresh, enhanced): the picture equalised, smoothed, thresholded so that
  // dark lines, edges and stones come out white (255), and cleaned of specks.
  static std::pair<cv::Mat, cv::Mat> preprocess_image(const cv::Mat& gray);

  // Stone-like circles of the region (gray or BGR): (x, y, radius) each;
  // none when there are none.
  static std::optional<std::vector<cv::Vec3f>> detect_circles(const cv::Mat& roi, int min_radius = 8,
                                                              int max_radius = 25);
  // The small spots that grid intersections leave after edge enhancement.
  static std::vector<cv::Point> detect_grid_points(const cv::Mat& roi);
  // True when the region shows at least 5 stones, or else at least 20 grid points.
  static bool has_chess_pattern(const cv::Mat& roi, bool debug = false);

  // The nearly horizontal and nearly vertical segments of a gray region,
  // those of one line merged into one: (horizontal, vertical).
  static std::pair<std::vector<LineSegment>, std::vector<LineSegment>> detect_board_lines(const cv::Mat& roi,
                                                                                           bool debug = false);
  // Merges segments of one orientation lying closer than max_dim / 20 across
  // their direction. Sorts `lines` in place.
  static std::vector<LineSegment> merge_lines(std::vector<LineSegment>& lines, int max_dim, bool is_horizontal = true);

  // The rectangle grown by `padding` on every side and clipped to the screen.
  static CaptureRect refine_board_rect(int x, int y, int w, int h, int screen_w, int screen_h, int padding = 12);

  using GrabberFactory = std::function<std::unique_ptr<platform::ScreenGrabber>(std::string* error)>;
  // Grabs the primary screen (through `open_grabber`) and searches it.
  // Rectangles are in screen coordinates.
  static std::optional<CaptureRect> detect_board(bool debug = false, int padding = 12,
                                                 const GrabberFactory& open_grabber = platform::open_screen_grabber);
  // The search over a given picture of the screen (BGRA, BGR or gray), whose
  // top-left pixel is (0, 0).
  static std::optional<CaptureRect> detect_board_in(const cv::Mat& screen, bool debug = false, int padding = 12);
  // The last resort: the extent of the long horizontal and vertical lines of
  // the whole gray picture, when it has the size and shape of a board.
  static std::optional<CaptureRect> detect_board_directly(const cv::Mat& gray, int screen_w, int screen_h,
                                                          bool debug = false, int padding = 12);
};
