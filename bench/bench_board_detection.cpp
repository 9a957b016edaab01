// The board finder as the board mode meets it: the whole search on a
// full-screen picture, on one thread, with the margin taken off.
//
//   bench_board_detection [--list] [FOLDER ...]
//
// Without folders it measures the test scenes (drawn Go programs and screens
// without a board, and the stored screenshots). Each FOLDER holds
// screenshots listed in a truth.txt (see for_each_stored_screen); a folder
// without one is searched one level down, so a folder of sets can be named.
//
// Prints, per group (the Go program, or the kind of screen without a board)
// and per program and board size: boards found (the rectangle holds the
// whole outer grid and lies within the board's surface grown by 40 px),
// missed, found wrong, false boards, the mean overlap with the surface, and
// the median and worst time of a screen (each screen's time the median of
// several runs; the spread across runs printed beside; and its processor
// time, which a busy machine does not stretch). --list names every
// screen not judged right, and every board found whose overlap with its
// surface is below 0.93.

#include <QApplication>
#include <QDir>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <ctime>
#include <vector>

#include "vision/board_detector.h"
#include "vision/board_fixtures.h"

namespace {

constexpr int kRuns = 3;

// Processor time of this thread: on a busy machine, close to what the
// search takes on a quiet one, where the wall-clock time is not.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Tally {
  int boards = 0, found = 0, missed = 0, wrong = 0;
  int empty = 0, false_boards = 0;
  double overlap_sum = 0;
  std::vector<double> ms;        // per screen, median over the runs
  std::vector<double> ms_spread; // per screen, slowest run minus fastest
  std::vector<double> cpu_ms;    // per screen, the thread's processor time, median over the runs
  std::string slowest, costliest;
  double slowest_ms = 0, costliest_ms = 0;

  void add(const BoardScene& s, Verdict v, double iou, const std::vector<double>& runs,
           const std::vector<double>& cpu_runs) {
    if (s.board) {
      ++boards;
      overlap_sum += iou;
    } else {
      ++empty;
    }
    found += v == Verdict::Found;
    missed += v == Verdict::Missed;
    wrong += v == Verdict::Wrong;
    false_boards += v == Verdict::FalseBoard;
    const double m = median(runs);
    ms.push_back(m);
    ms_spread.push_back(*std::max_element(runs.begin(), runs.end()) - *std::min_element(runs.begin(), runs.end()));
    if (m > slowest_ms) {
      slowest_ms = m;
      slowest = s.name;
    }
    const double c = median(cpu_runs);
    cpu_ms.push_back(c);
    if (c > costliest_ms) {
      costliest_ms = c;
      costliest = s.name;
    }
  }

  void print(const std::string& key, bool full = true) const {
    if (boards) {
      std::printf("%s_found: %d/%d (%.2f)\n", key.c_str(), found, boards, static_cast<double>(found) / boards);
      if (full) {
        std::printf("%s_missed: %d\n", key.c_str(), missed);
        std::printf("%s_wrong: %d\n", key.c_str(), wrong);
        std::printf("%s_mean_iou: %.3f\n", key.c_str(), overlap_sum / boards);
      }
    }
    if (empty) std::printf("%s_false_boards: %d/%d\n", key.c_str(), false_boards, empty);
    std::printf("%s_ms_median: %.1f\n", key.c_str(), median(ms));
    std::printf("%s_ms_worst: %.1f (%s, runs spread %.1f)\n", key.c_str(), slowest_ms, slowest.c_str(),
                ms_spread.empty() ? 0.0 : *std::max_element(ms_spread.begin(), ms_spread.end()));
    std::printf("%s_cpu_ms_median: %.1f\n", key.c_str(), median(cpu_ms));
    std::printf("%s_cpu_ms_worst: %.1f (%s)\n", key.c_str(), costliest_ms, costliest.c_str());
  }
};

std::vector<std::string> set_folders(const std::string& folder) {
  if (QFile::exists(QString::fromStdString(folder) + "/truth.txt")) return {folder};
  std::vector<std::string> out;
  const QDir dir(QString::fromStdString(folder));
  for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
    if (QFile::exists(dir.filePath(sub) + "/truth.txt")) out.push_back(dir.filePath(sub).toStdString());
  return out;
}

const char* verdict_text(Verdict v) {
  switch (v) {
    case Verdict::Found: return "found";
    case Verdict::Wrong: return "wrong";
    case Verdict::Missed: return "missed";
    case Verdict::Quiet: return "quiet";
    case Verdict::FalseBoard: return "false board";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bool list = false;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list") == 0)
      list = true;
    else
      for (const std::string& f : set_folders(argv[i])) folders.push_back(f);
  }
  cv::setNumThreads(1);  // as after a recording, which turns OpenCV's threads off

  Tally all, boards_all, empty_all;
  std::map<std::string, Tally> by_group, by_size;
  bool warm = false;
  auto measure = [&](const BoardScene& scene) {
    if (!warm) {  // the library's first call sets itself up
      BoardDetector::detect_board_in(scene.screen, false, 0);
      warm = true;
    }
    std::vector<double> runs, cpu_runs;
    std::optional<CaptureRect> r;
    for (int run = 0; run < kRuns; ++run) {
      const double c0 = thread_cpu_ms();
      const auto t0 = std::chrono::steady_clock::now();
      r = BoardDetector::detect_board_in(scene.screen, false, 0);
      runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      cpu_runs.push_back(thread_cpu_ms() - c0);
    }
    std::optional<cv::Rect> rect;
    if (r) rect = cv::Rect(r->x, r->y, r->w, r->h);
    const Verdict v = judge(scene, rect);
    const double iou = overlap(scene, rect);
    const std::string group = scene.group.empty() ? (scene.board ? "drawn" : "drawn_none") : scene.group;
    all.add(scene, v, iou, runs, cpu_runs);
    (scene.board ? boards_all : empty_all).add(scene, v, iou, runs, cpu_runs);
    by_group[group].add(scene, v, iou, runs, cpu_runs);
    if (scene.board && scene.lines) by_size[group + "_" + std::to_string(scene.lines)].add(scene, v, iou, runs, cpu_runs);
    if (list && v != Verdict::Quiet && (v != Verdict::Found || iou < 0.93)) {
      std::printf("# %s: %s", scene.name.c_str(), verdict_text(v));
      if (rect) std::printf(" (%d, %d) %dx%d", rect->x, rect->y, rect->width, rect->height);
      if (scene.board)
        std::printf("; surface (%d, %d) %dx%d, iou %.2f", scene.board->x, scene.board->y, scene.board->width,
                    scene.board->height, iou);
      std::printf("\n");
    }
  };
  if (folders.empty())
    for_each_board_scene(measure);
  else
    for (const std::string& f : folders) for_each_stored_screen(f, measure);

  std::printf("screens: %zu\n", all.ms.size());
  std::printf("runs: %d\n", kRuns);
  for (const auto& [key, t] : by_group) t.print(key);
  for (const auto& [key, t] : by_size) t.print(key, false);
  boards_all.print("boards");
  empty_all.print("no_board");
  std::printf("all_ms_median: %.1f\n", median(all.ms));
  std::printf("all_ms_worst: %.1f (%s)\n", all.slowest_ms, all.slowest.c_str());
  std::printf("all_cpu_ms_median: %.1f\n", median(all.cpu_ms));
  std::printf("all_cpu_ms_worst: %.1f (%s)\n", all.costliest_ms, all.costliest.c_str());
  return 0;
}
