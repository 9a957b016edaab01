// Screen grab cost: grabs frames of the current display into a BGRX image and
// converts each to BGR, the way the recorder feeds its encoder.
//
//   bench_grab [--frames=N] [--rect=WxH+X+Y]
//
// Prints one "name: value" a line.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "platform/screen_grabber.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  // A floating-point duration keeps the fraction of a millisecond, so no cast is needed and short
  // steps don't round to zero.
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Divides by the count, so `v` must not be empty; main() ensures this by refusing a frame count
// below 1.
double mean(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// Sorts its own copy, so the caller's samples keep their order. The rank is rounded to the nearest
// index: 300 samples give 0.95 * 299 + 0.5 = 284.55, so v[284]; a single sample gives v[0]. An
// empty vector would wrap size() - 1.
double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(0.95 * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

// Status 2 marks a bad command line; a failed open or grab ends with 1.
int usage() {
  std::fprintf(stderr, "usage: bench_grab [--frames=N] [--rect=WxH+X+Y]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 300;
  platform::PixelRect rect{4, 4, 1912, 1072};
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--frames=", 9) == 0) {
      if (std::sscanf(arg + 9, "%d", &frames) != 1 || frames < 1) return usage();
    } else if (std::strncmp(arg, "--rect=", 7) == 0) {
      // The text gives the size first, while the rectangle's initialiser above starts with x and
      // y. All four numbers are required.
      if (std::sscanf(arg + 7, "%dx%d+%d+%d", &rect.w, &rect.h, &rect.x, &rect.y) != 4 || rect.w < 1 ||
          rect.h < 1) {
        return usage();
      }
    } else {
      return usage();
    }
  }

  std::string error;
  auto grabber = platform::open_screen_grabber(&error);
  if (!grabber) {
    std::fprintf(stderr, "bench_grab: %s\n", error.c_str());
    return 1;
  }

  // cv::Mat takes rows before columns, hence height first.
  cv::Mat bgrx(rect.h, rect.w, CV_8UC4);
  cv::Mat bgr(rect.h, rect.w, CV_8UC3);
  auto grab_once = [&] {
    // Passes the image's own row step, so the grabber writes straight into `bgrx`.
    if (!grabber->grab(rect, bgrx.data, bgrx.step, &error)) {
      std::fprintf(stderr, "bench_grab: %s\n", error.c_str());
      std::exit(1);
    }
  };
  // Warm up: the shared image, the page faults of both buffers, OpenCV's threads.
  for (int i = 0; i < 5; ++i) {
    grab_once();
    cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
  }

  std::vector<double> grab_ms, convert_ms, total_ms;
  // Reserved up front so that the loop never reallocates.
  grab_ms.reserve(static_cast<std::size_t>(frames));
  convert_ms.reserve(static_cast<std::size_t>(frames));
  total_ms.reserve(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const auto t0 = Clock::now();
    grab_once();
    const auto t1 = Clock::now();
    // `bgr` already has the right size and type, so OpenCV reuses its buffer and no allocation is
    // timed.
    cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
    const auto t2 = Clock::now();
    // Stored only after t2, outside both timed spans; sharing t1 makes the total exactly grab plus
    // conversion.
    grab_ms.push_back(ms_between(t0, t1));
    convert_ms.push_back(ms_between(t1, t2));
    total_ms.push_back(ms_between(t0, t2));
  }

  std::printf("frames: %d\n", frames);
  std::printf("rect: %dx%d+%d+%d\n", rect.w, rect.h, rect.x, rect.y);
  std::printf("grab_ms_mean: %.3f\n", mean(grab_ms));
  std::printf("grab_ms_p95: %.3f\n", p95(grab_ms));
  std::printf("convert_ms_mean: %.3f\n", mean(convert_ms));
  std::printf("grab_convert_ms_mean: %.3f\n", mean(total_ms));
  std::printf("shm: %s\n", grabber->uses_shared_memory() ? "yes" : "no");
  return 0;
}
