#include "vision/board_detector.h"

#include <QGuiApplication>
#include <QScreen>
#include <QString>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/diagnostics.h"
#include "platform/screen_grabber.h"
#include "vision/board_grid.h"

namespace {

// Direction of a segment in degrees, folded to 0..180 (0 and 180 horizontal).
double segment_angle(const LineSegment& s) {
  return std::abs(std::atan2(static_cast<double>(s.y2 - s.y1), static_cast<double>(s.x2 - s.x1)) * 180.0 / CV_PI);
}

double segment_length(const LineSegment& s) {
  return std::hypot(static_cast<double>(s.x2 - s.x1), static_cast<double>(s.y2 - s.y1));
}

// The segments at least `min_length` long that run within `band` degrees
// (exclusive) of horizontal, and those within `band` degrees of vertical, in
// the order given; the others are dropped.
std::pair<std::vector<LineSegment>, std::vector<LineSegment>> split_by_direction(
    const std::vector<LineSegment>& segments, int min_length, double band) {
  std::pair<std::vector<LineSegment>, std::vector<LineSegment>> out;
  for (const LineSegment& s : segments) {
    if (segment_length(s) < min_length) continue;
    const double angle = segment_angle(s);
    if (angle < band || angle > 180 - band)
      out.first.push_back(s);
    else if (angle > 90 - band && angle < 90 + band)
      out.second.push_back(s);
  }
  return out;
}

// The horizontal and vertical segments of an edge map at least `min_length`
// long, pieces less than `max_gap` apart joined: what a probabilistic Hough
// transform gives for lines that run straight across or down, found without
// the transform, whose time grows with every edge of text and pictures on a
// busy screen. Each run of edges becomes one segment through its middle.
std::vector<LineSegment> long_straight_runs(const cv::Mat& edges, int min_length, int max_gap) {
  std::vector<LineSegment> out;
  for (const bool across : {true, false}) {
    const cv::Size piece = across ? cv::Size(31, 1) : cv::Size(1, 31);
    const cv::Size gap = across ? cv::Size(max_gap + 1, 1) : cv::Size(1, max_gap + 1);
    cv::Mat runs;
    cv::morphologyEx(edges, runs, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, piece));
    cv::morphologyEx(runs, runs, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, gap));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(runs, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    for (const auto& c : contours) {
      const cv::Rect b = cv::boundingRect(c);
      if ((across ? b.width : b.height) < min_length) continue;
      if (across)
        out.push_back({b.x, b.y + b.height / 2, b.x + b.width - 1, b.y + b.height / 2});
      else
        out.push_back({b.x + b.width / 2, b.y, b.x + b.width / 2, b.y + b.height - 1});
    }
  }
  return out;
}

std::vector<LineSegment> hough_segments(const cv::Mat& edges, int threshold, int min_length, int max_gap) {
  std::vector<cv::Vec4i> raw;
  cv::HoughLinesP(edges, raw, 1, CV_PI / 180, threshold, min_length, max_gap);
  std::vector<LineSegment> out;
  out.reserve(raw.size());
  for (const cv::Vec4i& l : raw) out.push_back({l[0], l[1], l[2], l[3]});
  return out;
}

cv::Mat to_gray(const cv::Mat& roi) {
  if (roi.channels() == 1) return roi;
  cv::Mat gray;
  cv::cvtColor(roi, gray, cv::COLOR_BGR2GRAY);
  return gray;
}

QString rect_text(const CaptureRect& r) { return QString("(%1, %2, %3, %4)").arg(r.x).arg(r.y).arg(r.w).arg(r.h); }

void report_failure(const char* what) {
  diag(QString("棋盘检测失败: %1").arg(QString::fromUtf8(what)));
  std::fprintf(stderr, "board detection failed: %s\n", what);
}

// How many of the largest candidates are looked at for a grid.
constexpr std::size_t kTestedCandidates = 8;
// How many networks of lines are looked at, of each kind.
constexpr std::size_t kTestedLineNetworks = 4;

// Two candidates this alike are one outline seen twice (the two sides of a
// thick border).
bool same_place(const BoardCandidate& a, const BoardCandidate& b) {
  const cv::Rect ra(a.x, a.y, a.w, a.h), rb(b.x, b.y, b.w, b.h);
  return (ra & rb).area() > 0.9 * std::max(ra.area(), rb.area());
}

// The search itself; failures leave it as exceptions.
// The outlines of the cleaned picture that may be boards, largest first.
// They are looked for on a picture half as large each way, in a quarter of
// the time: a board worth recording is large, its outline too.
std::vector<BoardCandidate> outline_candidates(const cv::Mat& gray, bool debug) {
  constexpr int kShrink = 2;
  cv::Mat small;
  cv::resize(gray, small, cv::Size(), 1.0 / kShrink, 1.0 / kShrink, cv::INTER_AREA);
  const cv::Mat thresh = BoardDetector::preprocess_image(small).first;
  std::vector<std::vector<cv::Point>> contours;
  // Every outline, also those inside others: a board usually lies inside a
  // window whose own outline would hide it.
  cv::findContours(thresh, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  if (debug) diag(QString("检测到 %1 个轮廓").arg(contours.size()));
  std::vector<BoardCandidate> candidate_boards;
  for (const auto& contour : contours) {
    const double area = cv::contourArea(contour) * kShrink * kShrink;
    if (area < 16000) continue;
    const cv::Rect shrunk = cv::boundingRect(contour);
    const cv::Rect r(shrunk.x * kShrink, shrunk.y * kShrink, shrunk.width * kShrink, shrunk.height * kShrink);
    const double ratio = static_cast<double>(r.width) / r.height;
    if (!(ratio > 0.75 && ratio < 1.3)) continue;
    candidate_boards.push_back({area, r.x, r.y, r.width, r.height});
    if (debug)
      diag(QString("候选区域: (%1, %2), 尺寸: %3x%4, 面积: %5")
               .arg(r.x)
               .arg(r.y)
               .arg(r.width)
               .arg(r.height)
               .arg(QString::number(area, 'f', 1)));
  }
  std::stable_sort(candidate_boards.begin(), candidate_boards.end(),
                   [](const BoardCandidate& a, const BoardCandidate& b) { return a.area > b.area; });
  return candidate_boards;
}

// The search itself; failures leave it as exceptions. The networks of lines
// come first, those that hang together as they are before those joined
// across stones, then the places of many stones, then the outlines, and the
// first board found is taken: the grid test turns down a part of a board
// that stones split off (lines or stones go on beyond it).
std::optional<CaptureRect> search(const cv::Mat& screen, bool debug, int padding) {
  cv::Mat gray;
  if (screen.channels() == 4)
    cv::cvtColor(screen, gray, cv::COLOR_BGRA2GRAY);
  else
    gray = to_gray(screen);
  const int screen_w = gray.cols, screen_h = gray.rows;
  if (debug) diag(QString("屏幕尺寸: %1x%2, 外框扩展: %3").arg(screen_w).arg(screen_h).arg(padding));

  // The picture's line pixels, made once for all the places looked at.
  LineMasks masks(gray);
  std::vector<BoardCandidate> tested;
  auto try_candidate = [&](const BoardCandidate& c) -> std::optional<BoardGrid> {
    tested.push_back(c);
    std::string why;
    std::optional<BoardGrid> grid = find_board_grid(gray, cv::Rect(c.x, c.y, c.w, c.h), &why, &masks);
    if (!grid && debug)
      diag(QString("候选区域 (%1, %2) 不是棋盘: %3").arg(c.x).arg(c.y).arg(QString::fromStdString(why)));
    return grid;
  };
  auto untested = [&](const BoardCandidate& c) {
    return std::none_of(tested.begin(), tested.end(), [&](const BoardCandidate& t) { return same_place(t, c); });
  };
  auto found = [&](const BoardCandidate& c, const BoardGrid& grid) {
    const cv::Rect board = board_surface(gray, screen, grid);
    const CaptureRect result =
        BoardDetector::refine_board_rect(board.x, board.y, board.width, board.height, screen_w, screen_h, padding);
    if (debug) {
      diag("识别到棋盘: " + rect_text(result));
      // Looked at on a copy at most 480 pixels across: on a large board the
      // stone and point search would cost the board mode more than the
      // whole search before it.
      cv::Mat roi = gray(cv::Rect(c.x, c.y, c.w, c.h));
      const double scale = std::min(1.0, 480.0 / std::max(roi.cols, roi.rows));
      if (scale < 1) cv::resize(roi, roi, cv::Size(), scale, scale, cv::INTER_AREA);
      const bool has_pattern = BoardDetector::has_chess_pattern(roi, debug);
      diag(QString("线条: %1横 + %2竖, 棋子特征: %3")
               .arg(grid.ys.size())
               .arg(grid.xs.size())
               .arg(has_pattern ? "True" : "False"));
    }
    return result;
  };

  // Looks at a region unless its place was looked at.
  auto look_at = [&](const cv::Rect& r) -> std::optional<CaptureRect> {
    const BoardCandidate c{static_cast<double>(r.area()), r.x, r.y, r.width, r.height};
    if (!untested(c)) return std::nullopt;
    if (const std::optional<BoardGrid> grid = try_candidate(c)) return found(c, *grid);
    return std::nullopt;
  };
  // On a halved picture first, which is quicker; on the whole one when that
  // shows no board.
  for (const int shrink : {2, 1}) {
    for (const std::vector<cv::Rect>& regions : grid_regions(gray, shrink, &masks)) {
      std::size_t looked = 0;
      for (const cv::Rect& r : regions) {
        if (looked++ == kTestedLineNetworks) break;
        if (const std::optional<CaptureRect> board = look_at(r)) return board;
      }
    }
  }
  // A board full of stones shows few lines but many stones.
  for (const cv::Rect& r : stone_regions(gray))
    if (const std::optional<CaptureRect> board = look_at(r)) return board;

  std::size_t looked = 0;
  for (const BoardCandidate& c : outline_candidates(gray, debug)) {
    if (looked == kTestedCandidates) break;
    if (!untested(c)) continue;
    ++looked;
    if (const std::optional<BoardGrid> grid = try_candidate(c)) return found(c, *grid);
  }
  if (debug) diag(tested.empty() ? "未找到候选棋盘区域，尝试直接检测线条" : "候选区域内未检测到足够线条或棋盘特征，尝试直接检测");
  return BoardDetector::detect_board_directly(gray, screen_w, screen_h, debug, padding);
}

}  // namespace

std::pair<cv::Mat, cv::Mat> BoardDetector::preprocess_image(const cv::Mat& gray) {
  cv::Mat enhanced, blurred, thresh;
  cv::createCLAHE(2.0, cv::Size(8, 8))->apply(gray, enhanced);
  cv::GaussianBlur(enhanced, blurred, cv::Size(7, 7), 0);
  cv::adaptiveThreshold(blurred, thresh, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV, 15, 4);
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));
  cv::morphologyEx(thresh, thresh, cv::MORPH_OPEN, element);
  cv::morphologyEx(thresh, thresh, cv::MORPH_CLOSE, element);
  return {thresh, enhanced};
}

std::optional<std::vector<cv::Vec3f>> BoardDetector::detect_circles(const cv::Mat& roi, int min_radius,
                                                                    int max_radius) {
  cv::Mat blurred;
  cv::GaussianBlur(to_gray(roi), blurred, cv::Size(5, 5), 0);
  std::vector<cv::Vec3f> circles;
  cv::HoughCircles(blurred, circles, cv::HOUGH_GRADIENT, 1.2, 20, 50, 30, min_radius, max_radius);
  if (circles.empty()) return std::nullopt;
  return circles;
}

std::vector<cv::Point> BoardDetector::detect_grid_points(const cv::Mat& roi) {
  cv::Mat laplacian, magnitude, binary;
  cv::Laplacian(to_gray(roi), laplacian, CV_64F);
  // The magnitude saturates at 255: the strongest edges stay the strongest.
  cv::convertScaleAbs(laplacian, magnitude);
  cv::adaptiveThreshold(magnitude, binary, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY, 11, 2);
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(binary, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
  std::vector<cv::Point> points;
  for (const auto& contour : contours) {
    const double area = cv::contourArea(contour);
    if (!(area > 10 && area < 100)) continue;
    const cv::Moments m = cv::moments(contour);
    if (m.m00 == 0) continue;
    points.emplace_back(static_cast<int>(m.m10 / m.m00), static_cast<int>(m.m01 / m.m00));
  }
  return points;
}

bool BoardDetector::has_chess_pattern(const cv::Mat& roi, bool debug) {
  const auto circles = detect_circles(roi);
  const std::size_t num_circles = circles ? circles->size() : 0;
  if (debug) diag(QString("检测到 %1 个棋子").arg(num_circles));
  if (num_circles >= 5) return true;
  const std::vector<cv::Point> grid_points = detect_grid_points(roi);
  if (debug) diag(QString("检测到 %1 个网格点").arg(grid_points.size()));
  return grid_points.size() >= 20;
}

std::pair<std::vector<LineSegment>, std::vector<LineSegment>> BoardDetector::detect_board_lines(const cv::Mat& roi,
                                                                                                 bool debug) {
  if (roi.dims != 2 || roi.type() != CV_8UC1) throw std::invalid_argument("detect_board_lines needs an 8-bit gray image");
  const int h = roi.rows, w = roi.cols;
  cv::Mat edges;
  cv::Canny(roi, edges, 30, 100, 3);
  const cv::Mat kernel = cv::Mat::ones(3, 3, CV_8U);
  cv::dilate(edges, edges, kernel, cv::Point(-1, -1), 1);
  cv::erode(edges, edges, kernel, cv::Point(-1, -1), 1);
  const std::vector<LineSegment> segments = hough_segments(edges, 30, std::min(h, w) / 4, 15);
  if (segments.empty()) return {};

  auto [horizontal_lines, vertical_lines] = split_by_direction(segments, std::min(h, w) / 5, 8);
  horizontal_lines = merge_lines(horizontal_lines, h, true);
  vertical_lines = merge_lines(vertical_lines, w, false);
  if (debug) diag(QString("合并后横线: %1, 竖线: %2").arg(horizontal_lines.size()).arg(vertical_lines.size()));
  return {horizontal_lines, vertical_lines};
}

std::vector<LineSegment> BoardDetector::merge_lines(std::vector<LineSegment>& lines, int max_dim, bool is_horizontal) {
  if (lines.empty()) return lines;
  auto key = [is_horizontal](const LineSegment& s) { return is_horizontal ? s.y1 : s.x1; };
  std::stable_sort(lines.begin(), lines.end(), [&](const LineSegment& a, const LineSegment& b) { return key(a) < key(b); });
  const int bound = max_dim / 20;
  std::vector<LineSegment> merged;
  LineSegment current = lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const LineSegment& s = lines[i];
    if (std::abs(key(s) - key(current)) < bound) {
      const int c = (key(s) + key(current)) / 2;
      if (is_horizontal)
        current = {std::min(current.x1, s.x1), c, std::max(current.x2, s.x2), c};
      else
        current = {c, std::min(current.y1, s.y1), c, std::max(current.y2, s.y2)};
    } else {
      merged.push_back(current);
      current = s;
    }
  }
  merged.push_back(current);
  return merged;
}

CaptureRect BoardDetector::refine_board_rect(int x, int y, int w, int h, int screen_w, int screen_h, int padding) {
  const int nx = std::max(0, x - padding), ny = std::max(0, y - padding);
  return {nx, ny, std::min(screen_w - nx, w + 2 * padding), std::min(screen_h - ny, h + 2 * padding)};
}

std::optional<CaptureRect> BoardDetector::detect_board_directly(const cv::Mat& gray, int screen_w, int screen_h,
                                                                bool debug, int padding) {
  // The long lines are looked for on a picture half as large each way: only
  // their extent is used, and the grid within it is then read on the whole.
  constexpr int kShrink = 2;
  cv::Mat small, edges;
  cv::resize(gray, small, cv::Size(), 1.0 / kShrink, 1.0 / kShrink, cv::INTER_AREA);
  cv::Canny(small, edges, 40, 120, 3);
  std::vector<LineSegment> lines = long_straight_runs(edges, screen_w / 5 / kShrink, 20 / kShrink);
  if (lines.empty()) {
    if (debug) diag("直接检测未找到足够线条");
    return std::nullopt;
  }
  for (LineSegment& l : lines) l = {l.x1 * kShrink, l.y1 * kShrink, l.x2 * kShrink, l.y2 * kShrink};
  const auto [horizontal_lines, vertical_lines] = split_by_direction(lines, screen_w / 6, 10);
  if (debug) diag(QString("直接检测 - 横线: %1, 竖线: %2").arg(horizontal_lines.size()).arg(vertical_lines.size()));
  if (horizontal_lines.size() < 6 || vertical_lines.size() < 6) return std::nullopt;

  constexpr int kBig = std::numeric_limits<int>::max();
  int min_x = kBig, max_x = -kBig, min_y = kBig, max_y = -kBig;
  for (const LineSegment& s : vertical_lines) {
    min_x = std::min({min_x, s.x1, s.x2});
    max_x = std::max({max_x, s.x1, s.x2});
  }
  for (const LineSegment& s : horizontal_lines) {
    min_y = std::min({min_y, s.y1, s.y2});
    max_y = std::max({max_y, s.y1, s.y2});
  }
  const int board_w = max_x - min_x, board_h = max_y - min_y;
  if (board_w <= 100 || board_h <= 100) return std::nullopt;
  const double ratio = static_cast<double>(board_w) / board_h;
  if (!(ratio > 0.7 && ratio < 1.3)) return std::nullopt;
  // Long lines alone are also window edges and tables: only a board's grid
  // within their extent counts.
  std::string why;
  const std::optional<BoardGrid> grid = find_board_grid(gray, cv::Rect(min_x, min_y, board_w, board_h), &why);
  if (!grid) {
    if (debug) diag(QString("直接检测 - 线条范围内没有棋盘: %1").arg(QString::fromStdString(why)));
    return std::nullopt;
  }
  const cv::Rect board = board_surface(gray, gray, *grid);
  return refine_board_rect(board.x, board.y, board.width, board.height, screen_w, screen_h, padding);
}

std::optional<CaptureRect> BoardDetector::detect_board_in(const cv::Mat& screen, bool debug, int padding) {
  try {
    return search(screen, debug, padding);
  } catch (const std::exception& e) {
    report_failure(e.what());
    return std::nullopt;
  }
}

std::optional<CaptureRect> BoardDetector::detect_board(bool debug, int padding, const GrabberFactory& open_grabber) {
  QRect area(0, 0, 0, 0);
  cv::Mat picture;
  try {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) throw std::runtime_error("no screen");
    area = screen->geometry();
    std::string error;
    {
      // The display connection is released before anything is reported.
      std::unique_ptr<platform::ScreenGrabber> grabber = open_grabber ? open_grabber(&error) : nullptr;
      if (!grabber) throw std::runtime_error(error.empty() ? "no screen to grab" : error);
      picture.create(area.height(), area.width(), CV_8UC4);
      if (!grabber->grab({area.x(), area.y(), area.width(), area.height()}, picture.data, picture.step[0], &error))
        throw std::runtime_error(error);
    }
  } catch (const std::exception& e) {
    report_failure(e.what());
    return std::nullopt;
  }
  std::optional<CaptureRect> found = detect_board_in(picture, debug, padding);
  // The picture begins at the primary screen's corner.
  if (found) {
    found->x += area.x();
    found->y += area.y();
  }
  return found;
}
