#pragma once

// A rectangle of the screen: top-left corner, width and height, in screen
// pixels. The same numbers serve as window geometry and as capture pixels.
struct CaptureRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  friend bool operator==(const CaptureRect&, const CaptureRect&) = default;
};
