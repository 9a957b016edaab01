#pragma once

#include <QThread>

#include <cstring>

#include "platform/screen_grabber.h"

// A screen that shows one flat grey and can be made slow: a stand-in for the
// display where a test is about the recording, not about the screen.
class FakeScreen : public platform::ScreenGrabber {
 public:
  explicit FakeScreen(double delay_s = 0.0) : delay_s_(delay_s) {}
  bool grab(const platform::PixelRect& r, std::uint8_t* dst, std::size_t stride, std::string*) override {
    if (delay_s_ > 0) QThread::usleep(static_cast<unsigned long>(delay_s_ * 1e6));
    for (int y = 0; y < r.h; ++y) {
      std::memset(dst + static_cast<std::size_t>(y) * stride, 0x40, static_cast<std::size_t>(r.w) * 4);
    }
    return true;
  }
  platform::PixelRect screen_rect() override { return {0, 0, 1920, 1080}; }

 private:
  double delay_s_;
};
