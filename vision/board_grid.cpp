#include "vision/board_grid.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <string>
#include <utility>

namespace {

constexpr int kMaxLineWidth = 7;      // pixels: wider dark things are not lines
constexpr double kMinContrast = 35;   // grey levels darker than around
constexpr double kMinCoverage = 0.2;  // share of the region's length a line runs through
constexpr double kMinFaintCoverage = 0.04;  // the same, of a line next to ones that run further
constexpr int kMinLines = 7;
constexpr int kMaxLines = 25;
constexpr int kMinSpacing = 6;  // pixels between two lines

// A run of evenly spaced positions.
struct Run {
  std::vector<int> positions;
  double step = 0;
};

// Pixels of thin dark lines running along `vertical` (or horizontal) lines,
// of any length.
cv::Mat dark_line_pixels(const cv::Mat& gray, bool vertical) {
  cv::Mat hat, mask;
  const cv::Size across = vertical ? cv::Size(kMaxLineWidth, 1) : cv::Size(1, kMaxLineWidth);
  cv::morphologyEx(gray, hat, cv::MORPH_BLACKHAT, cv::getStructuringElement(cv::MORPH_RECT, across));
  cv::threshold(hat, mask, kMinContrast, 1, cv::THRESH_BINARY);
  return mask;
}

// Of those, the ones that form segments at least `min_length` long.
cv::Mat long_pieces(const cv::Mat& mask, bool vertical, int min_length) {
  cv::Mat out;
  const cv::Size along = vertical ? cv::Size(1, min_length) : cv::Size(min_length, 1);
  cv::morphologyEx(mask, out, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, along));
  return out;
}

cv::Mat line_pixels(const cv::Mat& gray, bool vertical, int min_length) {
  return long_pieces(dark_line_pixels(gray, vertical), vertical, min_length);
}

constexpr int kShortestPiece = 9;  // pixels: the shortest piece of line looked at

// The shortest piece of line looked at in a region `side` pixels across:
// about a 45th of it, in a few lengths only, so that the masks made for one
// region serve many.
int shortest_piece(int side) {
  int length = kShortestPiece;
  while (length * 5 / 4 <= side / 45) length = length * 5 / 4;
  return length;
}

// Share of the pixels of each column (or row) that are line pixels.
std::vector<double> coverage(const cv::Mat& mask, bool columns) {
  cv::Mat sums;
  cv::reduce(mask, sums, columns ? 0 : 1, cv::REDUCE_SUM, CV_64F);
  const double length = columns ? mask.rows : mask.cols;
  std::vector<double> out(sums.begin<double>(), sums.end<double>());
  for (double& v : out) v /= length;
  return out;
}

// Local maxima of `p` that reach `min_value`, one per line even when the
// line is two or three pixels wide.
std::vector<int> peaks(const std::vector<double>& p, double min_value) {
  std::vector<int> out;
  const int n = static_cast<int>(p.size());
  for (int i = 0; i < n; ++i) {
    const double v = p[static_cast<std::size_t>(i)];
    if (v < min_value) continue;
    bool highest = true;
    for (int k = std::max(0, i - 2); k <= std::min(n - 1, i + 2) && highest; ++k) {
      const double w = p[static_cast<std::size_t>(k)];
      if (w > v || (w == v && k < i)) highest = false;
    }
    if (highest) out.push_back(i);
  }
  return out;
}

// The peak nearest to `want` within `tolerance`, if any.
std::optional<int> peak_near(const std::vector<int>& pk, double want, double tolerance) {
  std::optional<int> best;
  for (int p : pk)
    if (std::abs(p - want) <= tolerance && (!best || std::abs(p - want) < std::abs(*best - want))) best = p;
  return best;
}

// The longest lattice of peaks inside [lo, hi]: positions a constant step
// apart, of which a line may be missing here and there (hidden by stones or
// by a window) but not two in a row, and at least 60 % present. Its step is
// taken between two of the `pk`; walking on from them, the `faint` peaks
// count too (a line showing only between stones, or beside a window over
// the board).
std::optional<Run> longest_run(const std::vector<int>& pk, const std::vector<int>& faint, int lo, int hi) {
  std::vector<int> inside, inside_faint;
  for (int p : pk)
    if (p >= lo && p <= hi) inside.push_back(p);
  for (int p : faint)
    if (p >= lo && p <= hi) inside_faint.push_back(p);
  std::optional<Run> best;
  std::size_t best_found = 0;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    for (std::size_t j = i + 1; j < inside.size() && j <= i + 3; ++j) {
      const double step = inside[j] - inside[i];
      if (step < kMinSpacing) continue;
      const double tolerance = std::max(2.0, step * 0.12);
      // (line number, place): the numbers count the steps walked, so a
      // step a pixel off the true one still numbers every line right.
      std::vector<std::pair<int, int>> run{{0, inside[i]}, {1, inside[j]}};
      // Outwards both ways from the pair, across single missing lines.
      for (const int dir : {+1, -1}) {
        double at = dir > 0 ? run.back().second : run.front().second;
        int number = dir > 0 ? run.back().first : run.front().first;
        for (int missed = 0; missed < 2;) {
          at += dir * step;
          number += dir;
          if (auto next = peak_near(inside_faint, at, tolerance)) {
            dir > 0 ? run.push_back({number, *next}) : (void)run.insert(run.begin(), {number, *next});
            at = *next;
            missed = 0;
          } else {
            ++missed;
          }
        }
      }
      const int first = run.front().first;
      const auto lines = static_cast<std::size_t>(run.back().first - first + 1);
      if (run.size() * 10 < lines * 6) continue;
      if (run.size() > best_found) {
        best_found = run.size();
        Run r;
        const double span = run.back().second - run.front().second;
        r.step = span / static_cast<double>(lines - 1);
        for (std::size_t k = 0; k < lines; ++k)
          r.positions.push_back(run.front().second + static_cast<int>(std::lround(r.step * static_cast<double>(k))));
        // Found lines where they are, the missing ones where the step puts them.
        for (const auto& [number, p] : run) r.positions[static_cast<std::size_t>(number - first)] = p;
        best = std::move(r);
      }
    }
  }
  return best;
}

// Median value of columns (or rows, with `columns` false) `from` to `to` of
// the one-channel `plane`, over the rows (or columns) `along`: labels and
// stones in the board's margin do not move a median.
std::vector<double> median_profile(const cv::Mat& plane, bool columns, int from, int to, const std::vector<int>& along) {
  std::vector<double> out;
  std::vector<uchar> values;
  for (int i = from; i <= to; ++i) {
    values.clear();
    for (int k : along) values.push_back(columns ? plane.at<uchar>(k, i) : plane.at<uchar>(i, k));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    out.push_back(values[values.size() / 2]);
  }
  return out;
}

// The rows (or columns) between `lo` and `hi` where the outer line at `outer`
// shows, darker than the board a few pixels either side: there nothing covers
// the board's margin. All of them when the line hardly shows.
std::vector<int> where_line_shows(const cv::Mat& gray, bool columns, int outer, int lo, int hi) {
  const int limit = columns ? gray.cols : gray.rows;
  std::vector<int> shows, all;
  for (int k = lo; k < hi; ++k) {
    all.push_back(k);
    auto at = [&](int i) { return static_cast<int>(columns ? gray.at<uchar>(k, i) : gray.at<uchar>(i, k)); };
    int darkest = 255;
    for (int d = -1; d <= 1; ++d) darkest = std::min(darkest, at(std::clamp(outer + d, 0, limit - 1)));
    const int before = at(std::clamp(outer - 4, 0, limit - 1)), after = at(std::clamp(outer + 4, 0, limit - 1));
    if (std::min(before, after) - darkest >= static_cast<int>(kMinContrast)) shows.push_back(k);
  }
  return shows.size() >= 10 ? shows : all;
}

// Scanning outwards from the outer line at `outer` (`dir` -1 to the left or
// top, +1 to the right or bottom), the board's edge between `nearest` and
// `farthest` pixels away, given as the first pixel outside the board on the
// right or bottom and the first pixel of the board on the left or top.
// A step counts in whichever colour plane shows it most (a light wood next to
// a light grey frame differs in blue, hardly in grey); the edge is the first
// step at least half as strong as the strongest, so that the grain of a wood
// picture, weaker than the board's edge, is passed over.
std::optional<int> clearest_step(const std::vector<cv::Mat>& planes, bool columns, int outer, int dir, int nearest,
                                 int farthest, const std::vector<int>& along) {
  constexpr int kSide = 3;         // pixels averaged on each side of a step
  constexpr double kMinStep = 12;  // levels of a colour plane
  const int limit = columns ? planes.front().cols : planes.front().rows;
  const int a = std::clamp(outer + dir * (nearest - kSide), 0, limit - 1);
  const int b = std::clamp(outer + dir * (farthest + kSide), 0, limit - 1);
  const int from = std::min(a, b), to = std::max(a, b);
  std::vector<std::vector<double>> profiles;
  for (const cv::Mat& plane : planes) profiles.push_back(median_profile(plane, columns, from, to, along));
  const int n = to - from + 1;
  // step(i): between pixels [i-3, i) and [i, i+3) of the profiles.
  auto step = [&](int i) {
    double strongest = 0;
    for (const std::vector<double>& p : profiles) {
      double before = 0, after = 0;
      for (int k = 1; k <= kSide; ++k) {
        before += p[static_cast<std::size_t>(i - k)];
        after += p[static_cast<std::size_t>(i + k - 1)];
      }
      strongest = std::max(strongest, std::abs(after - before) / kSide);
    }
    return strongest;
  };
  std::vector<std::pair<int, double>> steps;  // boundary, strength
  for (int d = nearest; d <= farthest; ++d) {
    // The boundary between the pixel d-1 and d away from the line.
    const int boundary = dir > 0 ? outer + d : outer - d + 1;
    const int i = boundary - from;
    if (i < kSide + 1 || i > n - kSide - 1) continue;
    const double s = step(i);
    if (s >= kMinStep && s >= step(i - 1) && s >= step(i + 1)) steps.emplace_back(boundary, s);
  }
  double strongest = 0;
  for (const auto& [boundary, s] : steps) strongest = std::max(strongest, s);
  for (const auto& [boundary, s] : steps)
    if (s >= 0.5 * strongest) return boundary;
  return std::nullopt;
}

// How much of the span [from, to) along a line at `pos` (within a pixel of
// it) the line's pixels cover: the share, and the longest unbroken stretch.
struct Presence {
  double share = 0;
  int longest = 0;
};

Presence presence(const cv::Mat& mask, bool vertical, int pos, int from, int to) {
  const int length = vertical ? mask.rows : mask.cols, across = vertical ? mask.cols : mask.rows;
  from = std::max(from, 0);
  to = std::min(to, length);
  if (to <= from) return {};
  const int a = std::max(pos - 1, 0), b = std::min(pos + 1, across - 1);
  int covered = 0, current = 0, longest = 0;
  for (int t = from; t < to; ++t) {
    bool hit = false;
    for (int k = a; k <= b && !hit; ++k) hit = (vertical ? mask.at<uchar>(t, k) : mask.at<uchar>(k, t)) != 0;
    covered += hit;
    current = hit ? current + 1 : 0;
    longest = std::max(longest, current);
  }
  return {static_cast<double>(covered) / (to - from), longest};
}

double line_share(const cv::Mat& mask, bool vertical, int pos, int from, int to) {
  return presence(mask, vertical, pos, from, to).share;
}

// Lines at the grid's step beyond the outermost found ones that show at
// least a stretch of line a cell long: the parts of a board that a window or
// many stones hide give weak lines, still lines. A line that does not show
// at all is taken when the one after it shows. Only lines within [lo, hi],
// the region looked in, are added to `lines`.
void extend_across_hidden_part(std::vector<int>& lines, const cv::Mat& mask, bool vertical,
                               const std::vector<int>& crossing, double step, int lo, int hi) {
  const int min_stretch = static_cast<int>(0.8 * step);
  const int tolerance = std::max(2, static_cast<int>(step * 0.1));
  // The line showing best within the tolerance around `want`, if one shows.
  auto line_near = [&](double want) -> std::optional<int> {
    std::optional<int> found;
    int found_stretch = min_stretch - 1;
    const int centre = static_cast<int>(std::lround(want));
    for (int p = centre - tolerance; p <= centre + tolerance; ++p) {
      if (p < lo || p > hi) continue;
      const Presence seen = presence(mask, vertical, p, crossing.front(), crossing.back() + 1);
      // Many short pieces (between stones, or the marks of the stones on it) make a line too.
      const int stretch = seen.share >= 0.3 ? std::max(seen.longest, min_stretch) : seen.longest;
      if (stretch > found_stretch) {
        found_stretch = stretch;
        found = p;
      }
    }
    return found;
  };
  for (const int dir : {+1, -1}) {
    auto add = [&](int p) { dir > 0 ? lines.push_back(p) : (void)lines.insert(lines.begin(), p); };
    for (;;) {
      const double from = dir > 0 ? lines.back() : lines.front();
      if (const auto next = line_near(from + dir * step)) {
        add(*next);
      } else if (const auto after = line_near(from + dir * 2 * step)) {
        add(static_cast<int>(std::lround((from + *after) / 2)));
        add(*after);
      } else {
        break;
      }
    }
  }
}

// The lines of one direction, trimmed at both ends to those that run from
// the first crossing line to the last and stop there, as a board's do (the
// lines of a table, a frame around the board or a toolbar's separators run on).
bool trim_to_board_lines(std::vector<int>& lines, const cv::Mat& mask, bool vertical, const std::vector<int>& crossing,
                         double crossing_step) {
  const int first = crossing.front(), last = crossing.back();
  const int near_gap = std::max(3, static_cast<int>(crossing_step * 0.15));
  const int far_gap = std::max(near_gap + 4, static_cast<int>(crossing_step * 0.6));
  auto board_line = [&](int pos) {
    const double inside = line_share(mask, vertical, pos, first, last + 1);
    // Both ways: a line seen running on at one end only may cross a part of
    // the grid not yet found (behind a window, say).
    const double beyond = std::min(line_share(mask, vertical, pos, first - far_gap, first - near_gap),
                                   line_share(mask, vertical, pos, last + near_gap + 1, last + far_gap + 1));
    return inside >= kMinCoverage && beyond <= 0.5 * inside;
  };
  const std::size_t before = lines.size();
  while (!lines.empty() && !board_line(lines.front())) lines.erase(lines.begin());
  while (!lines.empty() && !board_line(lines.back())) lines.pop_back();
  return lines.size() != before;
}

// When every other line is much weaker than the rest, the lattice was read
// at twice its real frequency (wood grain, or a line drawn two pixels wide):
// keeps the stronger half.
void drop_weak_half(std::vector<int>& lines, const cv::Mat& mask, bool vertical, const std::vector<int>& crossing) {
  if (lines.size() < 2 * static_cast<std::size_t>(kMinLines) - 1) return;
  double share[2] = {0, 0};
  int count[2] = {0, 0};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    share[i % 2] += line_share(mask, vertical, lines[i], crossing.front(), crossing.back() + 1);
    ++count[i % 2];
  }
  const double even = share[0] / count[0], odd = share[1] / count[1];
  if (std::min(even, odd) >= 0.4 * std::max(even, odd)) return;
  const std::size_t keep = even > odd ? 0 : 1;
  std::vector<int> half;
  for (std::size_t i = keep; i < lines.size(); i += 2) half.push_back(lines[i]);
  lines = std::move(half);
}

double spacing(const std::vector<int>& lines) {
  return static_cast<double>(lines.back() - lines.front()) / static_cast<double>(lines.size() - 1);
}

// The edge of a pale board's surface, or the frame of the view it fills,
// thin and dark a cell beyond the outer lines (paper on a green table, the
// table showing only as a sliver), reads as one more line at the grid's
// step on each side. No line of the grid crosses it: the crossing lines end
// at the outer line before it. Such an end line, crossed by hardly any of
// the lines between the first and the last crossing one over the cell
// inside it, is dropped, one at a time.
void cut_uncrossed_ends(std::vector<int>& xs, std::vector<int>& ys, const cv::Mat& vertical, const cv::Mat& horizontal) {
  for (int round = 0; round < 4; ++round) {
    bool any = false;
    for (const bool along_x : {true, false}) {
      std::vector<int>& lines = along_x ? xs : ys;
      const std::vector<int>& crossing = along_x ? ys : xs;
      const cv::Mat& crossing_mask = along_x ? horizontal : vertical;
      for (const bool first : {true, false}) {
        if (lines.size() < 3 || crossing.size() < 4) break;
        const int outer = first ? lines.front() : lines.back();
        const int next = first ? lines[1] : lines[lines.size() - 2];
        const int from = std::min(outer, next) + 2, to = std::max(outer, next) - 1;
        if (to - from < 3) continue;
        std::size_t entering = 0;
        for (std::size_t k = 1; k + 1 < crossing.size(); ++k)
          entering += line_share(crossing_mask, !along_x, crossing[k], from, to) >= 0.45;
        if (entering * 7 >= crossing.size() - 2) continue;
        first ? (void)lines.erase(lines.begin()) : lines.pop_back();
        any = true;
      }
    }
    if (!any) break;
  }
}


// Round things of radius `min_radius` to `max_radius` in `part` of a gray
// picture, centres in `part`'s pixels. Large radii are looked for on a
// smaller copy: the search's time grows with the pixels and the radii, and a
// stone keeps its shape at a radius of a few pixels.
std::vector<cv::Vec3f> find_circles(const cv::Mat& part, int min_radius, int max_radius, double min_distance) {
  constexpr int kSmallRadius = 6;
  const double scale = min_radius > kSmallRadius ? static_cast<double>(kSmallRadius) / min_radius : 1.0;
  cv::Mat small = part, blurred;
  if (scale < 1) cv::resize(part, small, cv::Size(), scale, scale, cv::INTER_AREA);
  cv::GaussianBlur(small, blurred, cv::Size(5, 5), 0);
  std::vector<cv::Vec3f> circles;
  cv::HoughCircles(blurred, circles, cv::HOUGH_GRADIENT, 1.2, std::max(1.0, min_distance * scale), 50, 30,
                   std::max(1, static_cast<int>(std::lround(min_radius * scale))),
                   std::max(2, static_cast<int>(std::lround(max_radius * scale))));
  for (cv::Vec3f& c : circles) c *= static_cast<float>(1 / scale);
  return circles;
}

// Stones stand on the grid's crossings, so each one marks both lines through
// its centre: a short stroke of each direction drawn into the line masks,
// enough to carry a line that stones hide but not to reach past the outer
// lines. The radii looked for follow the region's size (boards of 7 to 25
// lines filling it), narrowed to the steps of the lattices seen between the
// stones (from `fine` to `coarse` pixels; a stone is about half a step
// across) where those fit: the search's time grows with the span of radii.
void mark_stones(const cv::Mat& area, const cv::Rect& region_in_area, cv::Mat& vertical, cv::Mat& horizontal,
                 double fine, double coarse) {
  const int side = std::min(region_in_area.width, region_in_area.height);
  int min_radius = std::max(5, side / 70), max_radius = std::max(min_radius + 2, side / 16);
  // Within the region's range: a lattice finer or coarser than a board's is no board's.
  const int from_steps = static_cast<int>(0.3 * fine), to_steps = static_cast<int>(std::ceil(0.6 * coarse));
  if (fine > 0 && std::max(min_radius, from_steps) + 2 <= std::min(max_radius, to_steps)) {
    min_radius = std::max(min_radius, from_steps);
    max_radius = std::min(max_radius, to_steps);
  }
  for (const cv::Vec3f& c : find_circles(area(region_in_area), min_radius, max_radius, 1.5 * min_radius)) {
    const cv::Point centre(cvRound(c[0]) + region_in_area.x, cvRound(c[1]) + region_in_area.y);
    const int half = std::max(1, cvRound(c[2] * 0.3f));
    cv::line(vertical, centre - cv::Point(0, half), centre + cv::Point(0, half), cv::Scalar(1));
    cv::line(horizontal, centre - cv::Point(half, 0), centre + cv::Point(half, 0), cv::Scalar(1));
  }
}

// Why a region whose lines all run on past the lattice is no board: a table,
// graph paper, not something stones would change.
const char* const kRunningOn = "no lines that end where a board's do";
// Why a region without any lattice is no board: stones hide lines, but
// lines between stones still show a lattice.
const char* const kNoLattice = "no evenly spaced lines";
// Why a region whose lines alone are more both ways than a board has is
// none: a table or graph paper, which stones would not make smaller.
const char* const kDense = "more lines both ways than a board's";

// The grid in `r` (in `around`'s pixels) from the masks of vertical and
// horizontal line pixels of `around`.
std::optional<BoardGrid> grid_from_masks(const cv::Mat& vertical, const cv::Mat& horizontal, const cv::Rect& r,
                                         std::string& why, std::pair<double, double>* steps = nullptr) {
  auto no = [&why](std::string reason) -> std::optional<BoardGrid> {
    why = std::move(reason);
    return std::nullopt;
  };
  // Evenly spaced lines across the region, measured along its span.
  const std::vector<double> across = coverage(vertical.rowRange(r.y, r.y + r.height), true);
  const std::vector<double> down = coverage(horizontal.colRange(r.x, r.x + r.width), false);
  const auto run_x = longest_run(peaks(across, kMinCoverage), peaks(across, kMinFaintCoverage), r.x, r.x + r.width - 1);
  const auto run_y = longest_run(peaks(down, kMinCoverage), peaks(down, kMinFaintCoverage), r.y, r.y + r.height - 1);
  if (!run_x || !run_y) return no(kNoLattice);
  if (steps) *steps = {std::min(run_x->step, run_y->step), std::max(run_x->step, run_y->step)};
  std::vector<int> xs = run_x->positions, ys = run_y->positions;
  // Each direction found further lets the other reach further.
  for (int round = 0; round < 4; ++round) {
    const std::size_t before = xs.size() + ys.size();
    extend_across_hidden_part(xs, vertical, true, ys, run_x->step, r.x, r.x + r.width - 1);
    extend_across_hidden_part(ys, horizontal, false, xs, run_y->step, r.y, r.y + r.height - 1);
    if (xs.size() + ys.size() == before) break;
  }
  for (int round = 0; round < 4 && xs.size() >= 2 && ys.size() >= 2; ++round) {
    const bool trimmed_x = trim_to_board_lines(xs, vertical, true, ys, spacing(ys));
    if (xs.size() < 2) break;
    const bool trimmed_y = trim_to_board_lines(ys, horizontal, false, xs, spacing(xs));
    if (!trimmed_x && !trimmed_y) break;
  }
  if (xs.size() < 2 || ys.size() < 2) return no(kRunningOn);
  cut_uncrossed_ends(xs, ys, vertical, horizontal);
  drop_weak_half(xs, vertical, true, ys);
  drop_weak_half(ys, horizontal, false, xs);

  // Stones hiding every other line of one direction make its lattice read
  // at twice the other's step: the lines between are put back.
  auto fill_between = [](std::vector<int>& lines) {
    std::vector<int> all;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      all.push_back(lines[i]);
      all.push_back((lines[i] + lines[i + 1]) / 2);
    }
    all.push_back(lines.back());
    lines = std::move(all);
  };
  if (const double twice = spacing(xs) / spacing(ys); twice > 0.45 && twice < 0.55)
    fill_between(ys);
  else if (twice > 1.8 && twice < 2.2)
    fill_between(xs);

  const auto nx = static_cast<int>(xs.size()), ny = static_cast<int>(ys.size());
  const std::string counts = std::to_string(nx) + " x " + std::to_string(ny) + " lines";
  if (nx > kMaxLines && ny > kMaxLines) return no(counts + ", " + kDense);
  // A window over the board may hide some of its lines one way.
  if (std::max(nx, ny) < kMinLines || std::min(nx, ny) < kMinLines / 2 || nx > kMaxLines || ny > kMaxLines ||
      3 * std::abs(nx - ny) > 2 * std::max(nx, ny))
    return no(counts);
  const double ratio = spacing(xs) / spacing(ys);
  if (ratio < 0.85 || ratio > 1.18) return no(counts + ", cells " + std::to_string(ratio) + " wide for high");
  // (As wide and high as it will be once lines hidden one way are put back.)
  const int lines = std::max(nx, ny);
  if ((lines - 1) * spacing(xs) < 0.3 * r.width || (lines - 1) * spacing(ys) < 0.3 * r.height)
    return no(counts + " in a small part of the region");
  BoardGrid grid;
  grid.xs = std::move(xs);
  grid.ys = std::move(ys);
  grid.step_x = spacing(grid.xs);
  grid.step_y = spacing(grid.ys);
  return grid;
}

// The median brightness of `box` (clipped to the picture); -1 when nothing
// of it is on the picture. Taken over the means of two by two pixels: a
// dithered surface (black and white pixels in turn, as cgoban's
// black-and-white look draws its board) has the grey it shows, not the
// colour that has a pixel more in the box.
double median_of(const cv::Mat& gray, const cv::Rect& box, std::vector<uchar>& scratch) {
  const cv::Mat part = gray(box & cv::Rect(0, 0, gray.cols, gray.rows));
  scratch.clear();
  if (part.rows >= 2 && part.cols >= 2) {
    for (int r = 0; r + 1 < part.rows; ++r) {
      const uchar* a = part.ptr<uchar>(r);
      const uchar* b = part.ptr<uchar>(r + 1);
      for (int c = 0; c + 1 < part.cols; ++c)
        scratch.push_back(static_cast<uchar>((a[c] + a[c + 1] + b[c] + b[c + 1] + 2) / 4));
    }
  } else {
    for (int r = 0; r < part.rows; ++r) scratch.insert(scratch.end(), part.ptr<uchar>(r), part.ptr<uchar>(r) + part.cols);
  }
  if (scratch.empty()) return -1;
  std::nth_element(scratch.begin(), scratch.begin() + static_cast<long>(scratch.size() / 2), scratch.end());
  return scratch[scratch.size() / 2];
}

// The median brightness of the middle of every cell, row by row: where a Go
// board shows its bare surface even when stones stand on the crossings.
std::vector<double> cell_middles(const cv::Mat& gray, const std::vector<int>& xs, const std::vector<int>& ys) {
  std::vector<double> cell;
  std::vector<uchar> scratch;
  for (std::size_t j = 0; j + 1 < ys.size(); ++j)
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
      const int w = xs[i + 1] - xs[i], h = ys[j + 1] - ys[j];
      cell.push_back(median_of(gray, {xs[i] + w / 4, ys[j] + h / 4, std::max(1, w / 2), std::max(1, h / 2)}, scratch));
    }
  return cell;
}

// Whether the cells alternate light and dark as the squares of a chess,
// draughts or Amazons board do. A Go board's cells are all the same surface;
// its stones stand on the crossings and darken or lighten the four cells
// around one alike, which no alternation follows.
bool checkered(const std::vector<double>& cell, std::size_t nx, std::size_t ny) {
  // A row (or column) of cells alternates when most neighbours differ
  // clearly, lighter and darker in turn. The rows are judged apart from the
  // columns: a line placed wrongly across the board spoils the columns it
  // cuts but not the rows beside it.
  auto alternates = [&](std::size_t first, std::size_t stride, std::size_t n) {
    int strong = 0, up = 0, down = 0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
      const double d = cell[first + (k + 1) * stride] - cell[first + k * stride];
      if (std::abs(d) < 12) continue;
      ++strong;
      ((d > 0) == (k % 2 == 0) ? up : down)++;
    }
    return n > 2 && strong >= 0.6 * static_cast<double>(n - 1) && std::max(up, down) >= 0.8 * strong;
  };
  std::size_t alternating = 0;
  for (std::size_t j = 0; j < ny; ++j) alternating += alternates(j * nx, 1, nx);
  for (std::size_t i = 0; i < nx; ++i) alternating += alternates(i, nx, ny);
  return alternating >= 2 && 8 * alternating >= nx + ny;
}

// The sides of the grid beyond which the board's surface goes on, as the
// margin of a Go board does, in the brightness of the cells' middles: a board
// whose outer lines are its edge (Othello, puzzles) has none. A side whose
// margin lies off the picture counts as going on.
std::array<bool, 4> margins(const cv::Mat& gray, const std::vector<int>& xs, const std::vector<int>& ys,
                            double surface) {
  const double sx = spacing(xs), sy = spacing(ys);
  const int near_x = static_cast<int>(std::lround(0.25 * sx)), far_x = static_cast<int>(std::lround(0.45 * sx));
  const int near_y = static_cast<int>(std::lround(0.25 * sy)), far_y = static_cast<int>(std::lround(0.45 * sy));
  const int x0 = xs.front(), x1 = xs.back(), y0 = ys.front(), y1 = ys.back();
  const cv::Rect bands[4] = {
      {x0 - far_x, y0, far_x - near_x + 1, y1 - y0},  // left
      {x1 + near_x, y0, far_x - near_x + 1, y1 - y0},  // right
      {x0, y0 - far_y, x1 - x0, far_y - near_y + 1},  // top
      {x0, y1 + near_y, x1 - x0, far_y - near_y + 1},  // bottom
  };
  std::vector<uchar> scratch;
  std::array<bool, 4> going_on{};
  for (std::size_t i = 0; i < 4; ++i) {
    const cv::Rect seen = bands[i] & cv::Rect(0, 0, gray.cols, gray.rows);
    going_on[i] = seen.area() < bands[i].area() / 2 || std::abs(median_of(gray, seen, scratch) - surface) <= 24;
  }
  return going_on;
}

double median_cell(const std::vector<double>& cell) {
  std::vector<double> sorted = cell;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
  return sorted[sorted.size() / 2];
}

// How far the lines crossing at `outer` run on past it, going `dir`: the
// mean share of line pixels of each crossing line over the next cell. Nearly
// none beyond a board's outer line.
double runs_on(const cv::Mat& crossing_mask, bool crossing_vertical, const std::vector<int>& crossing, int outer,
               int dir, double step) {
  const int near = static_cast<int>(std::lround(0.1 * step)), far = static_cast<int>(std::lround(0.9 * step));
  const int from = dir < 0 ? outer - far : outer + near, to = dir < 0 ? outer - near : outer + far;
  double sum = 0;
  for (const int c : crossing) sum += line_share(crossing_mask, crossing_vertical, c, from, to + 1);
  return sum / static_cast<double>(crossing.size());
}

// A board partly under another window, or with rows of stones along an edge,
// shows fewer lines one way than the other. Go boards are square: the
// missing lines are put back at the grid's step, one at a time on the side
// where the crossing lines run on (stones and their marks) or where the
// surface does not go on (a window). False when neither side is such.
bool complete_hidden_side(const cv::Mat& area, const cv::Mat& vertical, const cv::Mat& horizontal, BoardGrid& grid) {
  const std::size_t nx = grid.xs.size(), ny = grid.ys.size();
  if (nx == ny) return true;
  const bool fewer_vertical = nx < ny;
  std::vector<int>& lines = fewer_vertical ? grid.xs : grid.ys;
  const std::vector<int>& crossing = fewer_vertical ? grid.ys : grid.xs;
  const cv::Mat& crossing_mask = fewer_vertical ? horizontal : vertical;
  const double surface = median_cell(cell_middles(area, grid.xs, grid.ys));
  const double step = spacing(lines);
  while (lines.size() < std::max(nx, ny)) {
    // Looked at again after each line put back: the window may begin a line further on.
    const std::array<bool, 4> seen = margins(area, grid.xs, grid.ys, surface);
    const double hidden_before = (fewer_vertical ? seen[0] : seen[2]) ? 0 : 1;
    const double hidden_after = (fewer_vertical ? seen[1] : seen[3]) ? 0 : 1;
    const double before = runs_on(crossing_mask, !fewer_vertical, crossing, lines.front(), -1, step) + hidden_before;
    const double after = runs_on(crossing_mask, !fewer_vertical, crossing, lines.back(), +1, step) + hidden_after;
    if (std::max(before, after) < 0.15) return false;
    if (before > after)
      lines.insert(lines.begin(), static_cast<int>(std::lround(lines.front() - step)));
    else
      lines.push_back(static_cast<int>(std::lround(lines.back() + step)));
  }
  return true;
}

// Whether the round things on the grid stand in the cells, as the pieces of
// Othello or of a puzzle do, rather than on the crossings as stones do.
bool pieces_in_cells(const cv::Mat& gray, const std::vector<int>& xs, const std::vector<int>& ys) {
  const double sx = spacing(xs), sy = spacing(ys), step = std::min(sx, sy);
  const cv::Rect area = cv::Rect(xs.front(), ys.front(), xs.back() - xs.front() + 1, ys.back() - ys.front() + 1) &
                        cv::Rect(0, 0, gray.cols, gray.rows);
  if (area.width < 20 || area.height < 20) return false;
  const int min_radius = std::max(4, static_cast<int>(step * 0.25)), max_radius = static_cast<int>(step * 0.55) + 1;
  const std::vector<cv::Vec3f> circles = find_circles(gray(area), min_radius, max_radius, 0.8 * step);
  int on_crossings = 0, in_cells = 0;
  for (const cv::Vec3f& c : circles) {
    const double fx = std::fmod((c[0] + static_cast<double>(area.x - xs.front())) / sx, 1.0);
    const double fy = std::fmod((c[1] + static_cast<double>(area.y - ys.front())) / sy, 1.0);
    const double dx = std::min(fx, 1 - fx), dy = std::min(fy, 1 - fy);  // 0 on a line, 0.5 between two
    if (dx < 0.2 && dy < 0.2) ++on_crossings;
    if (dx > 0.3 && dy > 0.3) ++in_cells;
  }
  return in_cells >= 3 && in_cells > 2 * on_crossings;
}

// Stones at the grid's step beyond one of its sides, on the crossing lines'
// continuations: no board has any there.
bool stones_beyond(const cv::Mat& gray, const BoardGrid& grid) {
  const cv::Rect picture(0, 0, gray.cols, gray.rows);
  for (const bool along_x : {true, false}) {
    const std::vector<int>& lines = along_x ? grid.xs : grid.ys;
    const std::vector<int>& crossing = along_x ? grid.ys : grid.xs;
    const double step = spacing(lines), crossing_step = spacing(crossing);
    for (const int dir : {-1, +1}) {
      const double want = (dir < 0 ? lines.front() : lines.back()) + dir * step;
      const int near = static_cast<int>(std::lround(want - 0.6 * step));
      const int across = static_cast<int>(std::lround(1.2 * step));
      const int from = static_cast<int>(std::lround(crossing.front() - 0.5 * crossing_step));
      const int along = static_cast<int>(std::lround(crossing.back() - crossing.front() + crossing_step));
      const cv::Rect strip = (along_x ? cv::Rect(near, from, across, along) : cv::Rect(from, near, along, across)) & picture;
      if (strip.width < 10 || strip.height < 10) continue;
      const int min_radius = std::max(3, static_cast<int>(0.35 * step)), max_radius = static_cast<int>(0.55 * step) + 1;
      int stones = 0;
      for (const cv::Vec3f& c : find_circles(gray(strip), min_radius, max_radius, 0.8 * step)) {
        const double x = static_cast<double>(c[0]) + strip.x, y = static_cast<double>(c[1]) + strip.y;
        const double off = std::abs((along_x ? x : y) - want);
        const double pos = along_x ? y : x;
        const double phase = std::fmod(std::abs(pos - crossing.front()) / crossing_step, 1.0);
        if (off < 0.25 * step && std::min(phase, 1 - phase) < 0.25) ++stones;
      }
      if (stones >= 3) return true;
    }
  }
  return false;
}

// Whether the lattice goes on past one of the grid's sides. Then the grid
// is a part of a larger one (a piece of a board that stones split off, or of
// a xiangqi board), not a board of its own: a board's lines stop at its outer
// lines, and no line runs beyond them. A side goes on when the crossing
// lines run on well past it, or run on somewhat and meet a line at the
// grid's step beyond it that shows about half as much as the grid's own
// lines and is unbroken over more than a cell somewhere (coordinates written
// there are pieces shorter than a cell).
bool lattice_goes_on(const cv::Mat& vertical, const cv::Mat& horizontal, const BoardGrid& grid) {
  auto mean_share = [](const cv::Mat& mask, bool is_vertical, const std::vector<int>& lines,
                       const std::vector<int>& crossing) {
    double sum = 0;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
      sum += line_share(mask, is_vertical, lines[i], crossing.front(), crossing.back() + 1);
    return sum / static_cast<double>(std::max<std::size_t>(1, lines.size() - 2));
  };
  // The line at the step beyond `outer`: its share where it is unbroken over more than a cell.
  auto line_beyond = [](const cv::Mat& mask, bool is_vertical, const std::vector<int>& lines,
                        const std::vector<int>& crossing, int outer, int dir) {
    const double step = spacing(lines);
    const int tolerance = std::max(2, static_cast<int>(step * 0.08));
    const int limit = is_vertical ? mask.cols : mask.rows;
    double most = 0;
    for (int d = -tolerance; d <= tolerance; ++d) {
      const int p = static_cast<int>(std::lround(outer + dir * step)) + d;
      if (p < 0 || p >= limit) continue;
      const Presence seen = presence(mask, is_vertical, p, crossing.front(), crossing.back() + 1);
      if (seen.longest > 1.2 * spacing(crossing)) most = std::max(most, seen.share);
    }
    return most;
  };
  const double own[2] = {mean_share(vertical, true, grid.xs, grid.ys), mean_share(horizontal, false, grid.ys, grid.xs)};
  for (const bool along_x : {true, false}) {
    const std::vector<int>& lines = along_x ? grid.xs : grid.ys;
    const std::vector<int>& crossing = along_x ? grid.ys : grid.xs;
    const cv::Mat& mask = along_x ? vertical : horizontal;
    const cv::Mat& crossing_mask = along_x ? horizontal : vertical;
    for (const int dir : {-1, +1}) {
      const int outer = dir < 0 ? lines.front() : lines.back();
      const double run = runs_on(crossing_mask, !along_x, crossing, outer, dir, spacing(lines));
      if (run >= 0.35) return true;
      if (run >= 0.15 && line_beyond(mask, along_x, lines, crossing, outer, dir) >= 0.5 * own[along_x ? 0 : 1])
        return true;
    }
  }
  return false;
}

// How dark the grid's lines are: the darkest pixel across each line halfway
// between two crossings, the lower quartile of them all (white stones on the
// line lift many samples).
double line_darkness(const cv::Mat& gray, const std::vector<int>& xs, const std::vector<int>& ys) {
  std::vector<double> samples;
  const cv::Rect picture(0, 0, gray.cols, gray.rows);
  for (const bool along_x : {true, false}) {
    const std::vector<int>& lines = along_x ? xs : ys;
    const std::vector<int>& crossing = along_x ? ys : xs;
    const cv::Point across = along_x ? cv::Point(1, 0) : cv::Point(0, 1);
    for (const int line : lines)
      for (std::size_t j = 0; j + 1 < crossing.size(); ++j) {
        const int between = (crossing[j] + crossing[j + 1]) / 2;
        const cv::Point at = along_x ? cv::Point(line, between) : cv::Point(between, line);
        int darkest = 255;
        for (int d = -1; d <= 1; ++d)
          if (picture.contains(at + d * across)) darkest = std::min<int>(darkest, gray.at<uchar>(at + d * across));
        samples.push_back(darkest);
      }
  }
  std::nth_element(samples.begin(), samples.begin() + static_cast<long>(samples.size() / 4), samples.end());
  return samples[samples.size() / 4];
}

// What a Go board's grid is, beyond a lattice of lines: the sizes Go is
// played on, a surface the same inside the cells and in the margin around
// them, stones on the crossings.
std::optional<std::string> not_a_go_board(const cv::Mat& gray, const BoardGrid& grid) {
  const std::size_t nx = grid.xs.size(), ny = grid.ys.size();
  if (nx != ny || (nx != 9 && nx != 13 && nx != 19))
    return std::to_string(nx) + " x " + std::to_string(ny) + " lines, not a Go board's";
  const std::vector<double> cell = cell_middles(gray, grid.xs, grid.ys);
  if (checkered(cell, nx - 1, ny - 1)) return "cells checkered like a chess board's";
  const std::array<bool, 4> seen = margins(gray, grid.xs, grid.ys, median_cell(cell));
  if (std::count(seen.begin(), seen.end(), true) < 2) return "no margin beyond the outer lines";
  if (pieces_in_cells(gray, grid.xs, grid.ys)) return "pieces in the cells, not on the crossings";
  // A Go board's lines are drawn dark on its surface; the faint lines of
  // puzzles and forms are not.
  double surface = 0;
  for (const double c : cell) surface += c;
  surface /= static_cast<double>(cell.size());
  if (surface - line_darkness(gray, grid.xs, grid.ys) < 60) return "lines too faint for a board's";
  return std::nullopt;
}

}  // namespace

cv::Mat LineMasks::lines(bool vertical, int min_length, const cv::Rect& part) {
  const int i = vertical ? 1 : 0;
  cv::Mat& kept = long_[i][min_length];
  if (kept.empty()) {
    // The first places asked for, up to a third of the picture, are made on
    // their own: a board found at the first look costs no more than that look.
    if (3 * (asked_[i] + part.area()) < static_cast<double>(gray_.total())) {
      asked_[i] += part.area();
      return line_pixels(gray_(part), vertical, min_length);
    }
    if (dark_[i].empty()) dark_[i] = dark_line_pixels(gray_, vertical);
    kept = long_pieces(dark_[i], vertical, min_length);
  }
  return kept(part).clone();
}

std::optional<BoardGrid> find_board_grid(const cv::Mat& gray, const cv::Rect& region, std::string* why,
                                         LineMasks* masks) {
  const cv::Rect screen(0, 0, gray.cols, gray.rows);
  const cv::Rect r = region & screen;
  if (r.width < 50 || r.height < 50) {
    if (why) *why = "too small";
    return std::nullopt;
  }
  // Look a little beyond the region too: whether the lines go on there.
  const int reach = std::max(r.width, r.height) / 5;
  const cv::Rect around = cv::Rect(r.x - reach, r.y - reach, r.width + 2 * reach, r.height + 2 * reach) & screen;
  const cv::Mat area = gray(around);
  const int min_length = shortest_piece(std::min(r.width, r.height));
  // Copies of their own: stones are drawn into them.
  cv::Mat vertical = masks ? masks->lines(true, min_length, around) : line_pixels(area, true, min_length);
  cv::Mat horizontal = masks ? masks->lines(false, min_length, around) : line_pixels(area, false, min_length);
  const cv::Rect inner = r - around.tl();

  std::string reason;
  std::pair<double, double> steps{0, 0};
  std::optional<BoardGrid> grid = grid_from_masks(vertical, horizontal, inner, reason, &steps);
  auto fills = [&](const BoardGrid& g) {
    return g.xs.back() - g.xs.front() >= 0.8 * inner.width && g.ys.back() - g.ys.front() >= 0.8 * inner.height;
  };
  const bool dense = reason.ends_with(kDense);
  if ((!grid && reason != kRunningOn && reason != kNoLattice && !dense) || (grid && !fills(*grid))) {
    // Stones may hide many of the lines.
    mark_stones(area, inner, vertical, horizontal, steps.first, steps.second);
    std::string with_stones;
    std::optional<BoardGrid> stones = grid_from_masks(vertical, horizontal, inner, with_stones);
    const auto size = [](const std::optional<BoardGrid>& g) { return g ? g->xs.size() * g->ys.size() : 0; };
    if (size(stones) > size(grid)) grid = std::move(stones);
    if (!grid) reason += "; with the stones: " + with_stones;
  }
  if (!grid) {
    if (why) *why = reason;
    return std::nullopt;
  }
  if (!complete_hidden_side(area, vertical, horizontal, *grid)) {
    if (why)
      *why = std::to_string(grid->xs.size()) + " x " + std::to_string(grid->ys.size()) + " lines, none hidden";
    return std::nullopt;
  }
  if (lattice_goes_on(vertical, horizontal, *grid) || stones_beyond(area, *grid)) {
    if (why) *why = "a part of a larger lattice";
    return std::nullopt;
  }
  for (int& x : grid->xs) x += around.x;
  for (int& y : grid->ys) y += around.y;
  if (const std::optional<std::string> no = not_a_go_board(gray, *grid)) {
    if (why) *why = *no;
    return std::nullopt;
  }
  return grid;
}

std::vector<std::vector<cv::Rect>> grid_regions(const cv::Mat& gray, int shrink, LineMasks* masks) {
  constexpr int kMinSide = 120;  // pixels: the smallest board worth recording
  const cv::Rect picture(0, 0, gray.cols, gray.rows);
  cv::Mat small = gray;
  // Shrunk, a line of one pixel keeps a part of its darkness, mostly enough to be seen.
  if (shrink > 1) cv::resize(gray, small, cv::Size(), 1.0 / shrink, 1.0 / shrink, cv::INTER_AREA);
  constexpr int kPiece = kShortestPiece;
  const cv::Mat lines =
      shrink == 1 && masks ? masks->lines(true, kPiece, picture) | masks->lines(false, kPiece, picture)
                           : line_pixels(small, true, kPiece / shrink) | line_pixels(small, false, kPiece / shrink);
  // The networks are told apart on a mask half as large each way (a pixel
  // set where any of its four is): as they are, in a quarter of the time.
  cv::Mat pooled;
  cv::resize(lines, pooled, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  pooled = pooled > 0;
  const int scale = 2 * shrink;
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(pooled, labels, stats, centroids, 8, CV_32S);
  std::vector<cv::Rect> whole, parts;
  for (int i = 1; i < n; ++i) {
    const cv::Rect r(stats.at<int>(i, cv::CC_STAT_LEFT) * scale, stats.at<int>(i, cv::CC_STAT_TOP) * scale,
                     stats.at<int>(i, cv::CC_STAT_WIDTH) * scale, stats.at<int>(i, cv::CC_STAT_HEIGHT) * scale);
    const int shorter = std::min(r.width, r.height), longer = std::max(r.width, r.height);
    const double elongation = static_cast<double>(longer) / std::max(1, shorter);
    if (longer < kMinSide || shorter < kMinSide / 4) continue;
    // A little room around: an outer line hidden under stones along its
    // length may stand just outside the network.
    const int room = 4;
    const cv::Rect roomy = cv::Rect(r.x - room, r.y - room, r.width + 2 * room, r.height + 2 * room) & picture;
    if (shorter >= kMinSide && elongation < 4.0 / 3) {  // about square
      whole.push_back(roomy);
    } else if (longer >= 1.2 * kMinSide && elongation <= 3) {
      // A row of stones across the board splits its network in two: each
      // part is as long as the board one way. The square on it, reaching
      // out from either end, holds the board.
      const int grow = longer - shorter;
      const cv::Rect squares[2] = {
          r.width < r.height ? cv::Rect(roomy.x, roomy.y, roomy.width + grow, roomy.height)
                             : cv::Rect(roomy.x, roomy.y, roomy.width, roomy.height + grow),
          r.width < r.height ? cv::Rect(roomy.x - grow, roomy.y, roomy.width + grow, roomy.height)
                             : cv::Rect(roomy.x, roomy.y - grow, roomy.width, roomy.height + grow)};
      // Only where the square fits on the screen about whole.
      for (const cv::Rect& square : squares)
        if ((square & picture).area() >= 0.8 * square.area()) parts.push_back(square & picture);
    }
  }
  const auto larger = [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); };
  std::stable_sort(whole.begin(), whole.end(), larger);
  std::stable_sort(parts.begin(), parts.end(), larger);
  return {whole, parts};
}

namespace {

// The largest group of `points` linked by steps of at most `link`.
std::vector<cv::Point2f> largest_group(const std::vector<cv::Point2f>& points, float link) {
  const std::size_t n = points.size();
  std::vector<std::size_t> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = i;
  auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (cv::norm(points[i] - points[j]) <= link) parent[root(i)] = root(j);
  std::map<std::size_t, std::vector<cv::Point2f>> groups;
  for (std::size_t i = 0; i < n; ++i) groups[root(i)].push_back(points[i]);
  std::vector<cv::Point2f> largest;
  for (auto& [_, g] : groups)
    if (g.size() > largest.size()) largest = std::move(g);
  return largest;
}

}  // namespace

std::vector<cv::Rect> stone_regions(const cv::Mat& gray) {
  constexpr int kMinStones = 20;  // of one size
  std::vector<std::pair<std::size_t, cv::Rect>> found;
  // Stones are looked for on a picture `shrink` times smaller, with radii
  // from `min_radius` to `max_radius` of its pixels: large ones on a picture
  // a quarter as large each way, the small stones of a small board on a third.
  auto look = [&](int shrink, int min_radius, int max_radius) {
    cv::Mat small;
    cv::resize(gray, small, cv::Size(), 1.0 / shrink, 1.0 / shrink, cv::INTER_AREA);
    cv::GaussianBlur(small, small, cv::Size(3, 3), 0);
    std::vector<cv::Vec3f> circles;
    cv::HoughCircles(small, circles, cv::HOUGH_GRADIENT, 1, 5, 50, 15, min_radius, max_radius);
    std::map<int, std::vector<cv::Point2f>> by_radius;
    for (const cv::Vec3f& c : circles) by_radius[cvRound(c[2])].push_back({c[0], c[1]});
    for (const auto& [radius, _] : by_radius) {
      // Stones of one size, give or take a pixel of the smaller picture.
      std::vector<cv::Point2f> stones;
      for (int r = radius - 1; r <= radius + 1; ++r)
        if (const auto it = by_radius.find(r); it != by_radius.end())
          stones.insert(stones.end(), it->second.begin(), it->second.end());
      if (stones.size() < static_cast<std::size_t>(kMinStones)) continue;
      // Where they lie: around all of them, and around the largest group of
      // them each within three cells of another (a stone picture beside the
      // board, or a round thing elsewhere, kept out).
      auto place = [&](const std::vector<cv::Point2f>& group) {
        const cv::Rect centres = cv::boundingRect(group);
        // The outer lines lie at most a few stones beyond the outermost stones.
        const int room = static_cast<int>(3 * radius);
        const cv::Rect r((centres.x - room) * shrink, (centres.y - room) * shrink,
                         (centres.width + 2 * room) * shrink, (centres.height + 2 * room) * shrink);
        const double ratio = static_cast<double>(r.width) / r.height;
        if (ratio <= 0.75 || ratio >= 1.33) return;
        // A board is 8 to 18 cells wide, its stones about half a cell across.
        const double stones_across = static_cast<double>(centres.width + 2 * room) / radius;
        if (stones_across < 14 || stones_across > 50) return;
        found.emplace_back(group.size(), r & cv::Rect(0, 0, gray.cols, gray.rows));
      };
      const std::vector<cv::Point2f> group = largest_group(stones, 6.0f * static_cast<float>(radius));
      if (group.size() >= static_cast<std::size_t>(kMinStones)) place(group);
      if (group.size() < stones.size()) place(stones);
    }
  };
  look(4, 3, 14);
  look(3, 3, 5);
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<cv::Rect> out;
  for (const auto& [count, r] : found)
    if (std::none_of(out.begin(), out.end(), [&](const cv::Rect& o) { return (o & r).area() > 0.9 * std::max(o.area(), r.area()); }))
      out.push_back(r);
  return out;
}

cv::Rect board_surface(const cv::Mat& gray, const cv::Mat& picture, const BoardGrid& grid) {
  constexpr double kReach = 3.3;  // cells beyond the outer line an edge is looked for
  const cv::Rect e = grid.extent();
  const int room = static_cast<int>(std::lround(std::max(grid.step_x, grid.step_y) * kReach)) + 8;
  const cv::Rect area = cv::Rect(e.x - room, e.y - room, e.width + 2 * room, e.height + 2 * room) &
                        cv::Rect(0, 0, gray.cols, gray.rows);
  // A light blur evens out a dithered board (pixels alternating dark and
  // light) and leaves a straight edge where it is.
  cv::Mat smooth;
  cv::GaussianBlur(picture(area), smooth, cv::Size(3, 3), 0);
  std::vector<cv::Mat> planes;
  cv::split(smooth, planes);
  if (planes.size() == 4) planes.pop_back();  // alpha
  const cv::Mat near_gray = gray(area);
  // One side: `outer` is the outer line; `dir` -1 outwards to the left or top, +1 to the right or bottom.
  auto side = [&](bool columns, int outer, int dir, double step, int lo, int hi) {
    const int origin = columns ? area.x : area.y, across = columns ? area.y : area.x;
    const int limit = columns ? gray.cols : gray.rows;
    const int nearest = static_cast<int>(std::lround(step * 0.25));
    const int farthest = static_cast<int>(std::lround(step * kReach));
    const std::vector<int> along = where_line_shows(near_gray, columns, outer - origin, lo - across, hi - across);
    if (auto s = clearest_step(planes, columns, outer - origin, dir, nearest, farthest, along)) return *s + origin;
    // No visible edge: the screen's edge when the margin reaches it, else half a cell.
    const int half = static_cast<int>(std::lround(step * 0.5));
    if (dir < 0) return outer - farthest <= 0 ? 0 : outer - half;
    return outer + farthest >= limit - 1 ? limit : outer + half + 1;
  };
  const int left = side(true, grid.xs.front(), -1, grid.step_x, e.y, e.y + e.height);
  const int right = side(true, grid.xs.back(), +1, grid.step_x, e.y, e.y + e.height);
  const int top = side(false, grid.ys.front(), -1, grid.step_y, e.x, e.x + e.width);
  const int bottom = side(false, grid.ys.back(), +1, grid.step_y, e.x, e.x + e.width);
  return {left, top, right - left, bottom - top};
}
