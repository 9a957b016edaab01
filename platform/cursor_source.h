#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Where the mouse pointer is and which cursor it shows.
struct CursorState {
  bool showing = false;
  // Identifies the cursor picture: a new picture gets a new serial.
  std::uint64_t serial = 0;
  // The pointer (the hot spot) in screen pixels.
  int x = 0;
  int y = 0;
};

// The picture of a cursor: premultiplied 0xAARRGGBB pixels, rows top to
// bottom, with the hot spot counted from its top-left corner.
struct CursorPicture {
  std::uint64_t serial = 0;
  int width = 0;
  int height = 0;
  int hotspot_x = 0;
  int hotspot_y = 0;
  std::vector<std::uint32_t> argb;  // width * height
};

// Reads the mouse cursor of the screen. One source holds one display
// connection and must stay on the thread that uses it.
class CursorSource {
 public:
  virtual ~CursorSource() = default;

  // The pointer now. False with a reason in `error` when it cannot be read.
  virtual bool query(CursorState* state, std::string* error) = 0;

  // The picture of the cursor that the last successful `query` saw.
  virtual bool picture(CursorPicture* picture, std::string* error) = 0;
};

// Opens a source on the default display ($DISPLAY). Returns null with a
// reason in `error` when there is no display or it cannot give the cursor.
std::unique_ptr<CursorSource> open_cursor_source(std::string* error);

}  // namespace platform
