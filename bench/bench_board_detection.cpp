// Board detection time per full-screen picture, over the test scenes (Go
// programs and screens without a board), as the board mode meets them: the
// whole search on a 1920x1080 picture, on one thread.
//
// Prints, per run over all scenes, the median and worst time, and across
// runs their spread.

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "vision/board_detector.h"
#include "vision/board_fixtures.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::vector<BoardScene> scenes = board_scenes();
  constexpr int kRuns = 5;
  std::vector<double> medians, worsts;
  const char* worst_name = "";
  double worst_ever = 0;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<double> times;
    for (const BoardScene& scene : scenes) {
      const auto t0 = std::chrono::steady_clock::now();
      BoardDetector::detect_board_in(scene.screen, false, 12);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      times.push_back(ms);
      if (ms > worst_ever) {
        worst_ever = ms;
        worst_name = scene.name.c_str();
      }
    }
    medians.push_back(median(times));
    worsts.push_back(*std::max_element(times.begin(), times.end()));
  }
  std::sort(medians.begin(), medians.end());
  std::sort(worsts.begin(), worsts.end());
  std::printf("scenes: %zu\n", scenes.size());
  std::printf("runs: %d\n", kRuns);
  std::printf("detect_ms_median: %.1f (runs %.1f..%.1f)\n", median(medians), medians.front(), medians.back());
  std::printf("detect_ms_worst: %.1f (runs %.1f..%.1f)\n", median(worsts), worsts.front(), worsts.back());
  std::printf("detect_ms_worst_scene: %s\n", worst_name);
  return 0;
}
