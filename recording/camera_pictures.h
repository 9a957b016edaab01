#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <opencv2/core/mat.hpp>

// The newest picture of the camera the user has chosen, where the one capture
// of that camera leaves it and where a recording takes it from. A camera
// serves one process at a time, so the preview's capture is the only one: it
// publishes every picture here, and a running recording composes the newest
// into each of its frames.
//
// A capture is one run of the capture process. `begin_capture` makes a new one
// current (a camera chosen, or the same camera captured again at a new size);
// what an older capture still sends is ignored. The last picture outlives a
// restart of the capture, so a resize shows no gap; it goes when the camera is
// switched off or its capture fails, and it is not handed out once it is older
// than `kStaleAfter` (a capture that hangs shows no frozen picture). A camera
// chosen anew is given as long to deliver its first picture; one that has not
// by then counts as missing from when it was chosen (a capture that runs and
// never delivers).
//
// Thread-safe: every member may be called from any thread. Pictures handed
// out are never changed afterwards.
class CameraPictures {
 public:
  // Seconds after which the newest picture counts as gone.
  static constexpr double kStaleAfter = 2.0;

  // What a frame composed at one moment gets.
  struct Take {
    cv::Mat rgb;               // R, G, B; empty when there is no picture to show
    std::uint64_t serial = 0;  // changes with every new picture; 0 with none
    // A camera is chosen but shows nothing: its capture failed, or it
    // delivered and then stopped (also while a new capture of it starts,
    // until its first picture), or it has not delivered within
    // `kStaleAfter` of being chosen. False while a camera chosen anew is
    // still starting and while none is chosen.
    bool missing = false;
    // When missing: the clock time it has been missing since, when that lies
    // before now (a camera that never delivered: when it was chosen).
    std::optional<double> missing_since;
  };

  // A new capture becomes current at `t` (monotonic seconds); returns its
  // number (never 0).
  std::uint64_t begin_capture(double t);
  // A picture of capture `capture` that arrived at `t` (monotonic seconds).
  void publish(std::uint64_t capture, const cv::Mat& rgb, double t);
  // Capture `capture` ended by itself: nothing to show until a new one.
  void fail(std::uint64_t capture);
  // The camera of capture `capture` was switched off: no camera from now on.
  void end_capture(std::uint64_t capture);

  // What a frame composed at `now` shows.
  Take take(double now) const;
  // Whether a camera is chosen (a capture is current).
  bool camera_on() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_capture_ = 1;
  std::uint64_t current_ = 0;  // 0: no camera
  bool failed_ = false;
  bool delivered_ = false;  // a picture was published since the camera was chosen
  double chosen_at_ = 0.0;  // when the camera was chosen, or captured again after a failure
  cv::Mat picture_;
  double picture_time_ = 0.0;
  std::uint64_t serial_ = 0;
};

// When a recording lacked the camera while one was chosen. The recording's
// composition reports every frame, at its recording time; the spans come
// out in order.
class CameraGaps {
 public:
  struct Gap {
    double from = 0.0;
    std::optional<double> to;  // none: missing until the end
  };

  // A frame at recording time `t`; `missing` as `CameraPictures::Take` says.
  // A gap that opens here starts at `since` when that is earlier (the
  // recording time of `Take::missing_since`), though not before the last
  // gap's end.
  void frame(double t, bool missing, std::optional<double> since = std::nullopt);
  const std::vector<Gap>& gaps() const { return gaps_; }

 private:
  std::vector<Gap> gaps_;
};
