// Board detection time per full-screen picture, over the test scenes (Go
// programs and screens without a board), as the board mode meets them: the
// whole search on a 1920x1080 picture, on one thread.
//
// Prints, per run over all scenes, the median and worst time, and across
// runs their spread; once with OpenCV's own threads and once on one thread,
// as after a recording (the recording worker turns OpenCV's threads off).

#include <QApplication>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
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
  std::printf("scenes: %zu\n", scenes.size());
  std::printf("runs: %d\n", kRuns);
  for (const int threads : {cv::getNumThreads(), 1}) {
    cv::setNumThreads(threads);
    const char* label = threads == 1 ? "one_thread" : "threads";
    std::vector<double> medians, worsts;
    std::string worst_name;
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
          worst_name = scene.name;
        }
      }
      medians.push_back(median(times));
      worsts.push_back(*std::max_element(times.begin(), times.end()));
    }
    std::sort(medians.begin(), medians.end());
    std::sort(worsts.begin(), worsts.end());
    std::printf("detect_ms_median_%s: %.1f (runs %.1f..%.1f)\n", label, median(medians), medians.front(), medians.back());
    std::printf("detect_ms_worst_%s: %.1f (runs %.1f..%.1f)\n", label, median(worsts), worsts.front(), worsts.back());
    std::printf("detect_ms_worst_scene_%s: %s\n", label, worst_name.c_str());
  }
  return 0;
}
