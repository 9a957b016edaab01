#include "recording/camera_pictures.h"

#include <algorithm>

std::uint64_t CameraPictures::begin_capture(double t) {
  std::lock_guard lock(mutex_);
  // A camera chosen anew, or captured again after its capture failed, has
  // its time to deliver from now; one captured again at a new size keeps it.
  if (current_ == 0 || failed_) chosen_at_ = t;
  current_ = next_capture_++;
  failed_ = false;
  // `delivered_` stays: a camera that showed pictures and then failed or
  // hung is missing until the new capture's first picture.
  return current_;
}

void CameraPictures::publish(std::uint64_t capture, const cv::Mat& rgb, double t) {
  std::lock_guard lock(mutex_);
  if (capture != current_ || current_ == 0 || failed_ || rgb.empty()) return;
  picture_ = rgb;
  picture_time_ = t;
  delivered_ = true;
  ++serial_;
}

void CameraPictures::fail(std::uint64_t capture) {
  std::lock_guard lock(mutex_);
  if (capture != current_ || current_ == 0) return;
  failed_ = true;
  picture_.release();
}

void CameraPictures::end_capture(std::uint64_t capture) {
  std::lock_guard lock(mutex_);
  if (capture != current_) return;
  current_ = 0;
  failed_ = false;
  delivered_ = false;
  picture_.release();
}

CameraPictures::Take CameraPictures::take(double now) const {
  std::lock_guard lock(mutex_);
  Take take;
  if (current_ == 0) return take;
  if (failed_) {
    take.missing = true;
    return take;
  }
  if (picture_.empty() || now - picture_time_ > kStaleAfter) {
    take.missing = delivered_;
    if (!delivered_ && now - chosen_at_ > kStaleAfter) {
      // Its capture runs but has never delivered.
      take.missing = true;
      take.missing_since = chosen_at_;
    }
    return take;
  }
  take.rgb = picture_;
  take.serial = serial_;
  return take;
}

bool CameraPictures::camera_on() const {
  std::lock_guard lock(mutex_);
  return current_ != 0;
}

void CameraGaps::frame(double t, bool missing, std::optional<double> since) {
  const bool open = !gaps_.empty() && !gaps_.back().to;
  if (missing && !open) {
    double from = since ? std::min(*since, t) : t;
    if (!gaps_.empty()) from = std::max(from, *gaps_.back().to);
    gaps_.push_back({from, std::nullopt});
  }
  if (!missing && open) gaps_.back().to = t;
}
