#pragma once

#include <optional>
#include <string>

namespace platform {

enum class FontWeight { Light, Regular, Bold };

// One face of an installed font file.
struct FontFace {
  std::string file;
  int index = 0;  // the face within a collection file
  std::string family;
};

// The installed face of `family` closest to `weight`, or nothing when no font
// of that family is installed. Family names compare as the system's font
// configuration compares them (case and blanks ignored), against every name
// the font gives its family, localised ones included.
std::optional<FontFace> find_font_family(const std::string& family, FontWeight weight = FontWeight::Regular);

// The face the system chooses for Simplified Chinese sans-serif text, or
// nothing when it knows no font at all.
std::optional<FontFace> default_chinese_font();

}  // namespace platform
