#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

// Screens on which the board finder is measured: pictures of a 1920x1080
// primary monitor as a screen grab delivers them (CV_8UC4, bytes B,G,R,A,
// alpha 255), each with the Go board shown on it, or nothing for a screen
// without a board.
//
// Most screens are drawn at run time: Go programs of many looks (wood, flat
// colours, grids of 9, 13 and 19 lines, stones flat or shaded, coordinates
// or none, from an empty board to a full one) inside application windows on
// light and dark desktops, and everyday screens that have grids or round
// things but no Go board (terminal, editor, spreadsheets, chess, draughts,
// photos, dialogs, file manager, calendar, graph paper, bare desktops).
// Screenshots of real Go programs, stored under tests/vision/screens/, come
// last; their names start with "real_".
//
// Drawing is deterministic (fixed seeds) and needs no window: it works on
// Qt's offscreen platform once a QGuiApplication exists.

inline constexpr int kSceneWidth = 1920;
inline constexpr int kSceneHeight = 1080;

struct BoardScene {
  std::string name;
  cv::Mat screen;  // kSceneWidth x kSceneHeight, CV_8UC4 (B,G,R,A)
  // The whole board surface in screen pixels: the wood or coloured area the
  // grid lies on, with its margin outside the outer lines. Where a window
  // hides some of the board it is still the whole board.
  std::optional<cv::Rect> board;
  // From the first pixel of the outer lines to their last, where known.
  std::optional<cv::Rect> grid;
  // What the screen shows: the Go program and the board's lines for a board
  // ("qgo", 19), the kind of screen without one ("chess", 0).
  std::string group;
  int lines = 0;
};

// How a found rectangle (the margin taken off) stands against a scene.
enum class Verdict {
  Found,     // a board, and the rectangle holds its whole grid within its surface grown by 40 px
  Wrong,     // a board, and the rectangle cuts its grid or runs too far past it
  Missed,    // a board, and nothing found
  Quiet,     // no board, and nothing found
  FalseBoard // no board, and a board found
};
Verdict judge(const BoardScene& scene, const std::optional<cv::Rect>& found);
// The found rectangle's overlap with the board's surface (intersection over
// union); 0 when nothing was found.
double overlap(const BoardScene& scene, const std::optional<cv::Rect>& found);

// Screens stored as files: every PNG a truth.txt in `folder` lists. Its lines:
//   FILE board PROGRAM LINES sx sy sw sh gx gy gw gh [# note]
//   FILE none KIND - [# note]
// (sx, sy, sw, sh) the board's surface, (gx, gy, gw, gh) its outer lines'
// extent, in screen pixels. A picture smaller than the screen is put at the
// screen's top-left corner on a dark desktop.
void for_each_stored_screen(const std::string& folder, const std::function<void(const BoardScene&)>& visit);

// All scenes at once (about 50, some 400 MB of pixels).
std::vector<BoardScene> board_scenes();

// The same scenes in the same order, made one at a time and handed to
// `visit`, so that a caller need not hold them all.
void for_each_board_scene(const std::function<void(const BoardScene&)>& visit);
