#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class FontWeight { Light, Regular, Bold };

// One face of an installed font file.
struct FontFace {
  std::string file;
  int index = 0;  // the face within a collection file
  std::string family;
  friend bool operator==(const FontFace&, const FontFace&) = default;
};

// The installed face of `family` closest to `weight`, or nothing when no font
// of that family is installed. Family names compare as the system's font
// configuration compares them (case and blanks ignored), against every name
// the font gives its family, localised ones included.
std::optional<FontFace> find_font_family(const std::string& family, FontWeight weight = FontWeight::Regular);

// The face the system chooses for Simplified Chinese sans-serif text, or
// nothing when it knows no font at all.
std::optional<FontFace> default_chinese_font();

// Where each of a list of characters is to be taken from.
struct FontFallback {
  std::vector<FontFace> faces;  // each face once, in the order first needed
  std::vector<int> face_of;     // per character asked: its index in `faces`, or -1
  friend bool operator==(const FontFallback&, const FontFallback&) = default;
};

// For each of `code_points`, the face to draw it with in place of `font`:
// the first face of the system's fallback order for the family of `font`
// (with the weight, slant and width the configuration gives that face, and
// Simplified Chinese as the language) whose character set holds it; -1 when
// no installed face holds it. The order may begin with `font` itself, which
// is then answered for what its character set holds. One sort of the
// installed fonts per call; call it when the text or the font changes, not
// per frame. Any thread.
FontFallback fallback_fonts(const FontFace& font, const std::u32string& code_points);

}  // namespace platform
