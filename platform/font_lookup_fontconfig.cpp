#include "platform/font_lookup.h"

#include <fontconfig/fontconfig.h>

#include <cctype>
#include <memory>

namespace platform {
namespace {

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

int fc_weight(FontWeight w) {
  switch (w) {
    case FontWeight::Light: return FC_WEIGHT_LIGHT;
    case FontWeight::Bold: return FC_WEIGHT_BOLD;
    case FontWeight::Regular: break;
  }
  return FC_WEIGHT_REGULAR;
}

// The best installed match for `pattern`. Fontconfig always answers with
// some font, so the caller decides whether the answer is what it asked for.
PatternPtr best_match(FcPattern* pattern) {
  if (!FcInit()) return nullptr;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  return PatternPtr(FcFontMatch(nullptr, pattern, &result));
}

std::optional<FontFace> face_of(const FcPattern* match) {
  FcChar8* file = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
  int index = 0;
  if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
  FcChar8* family = nullptr;
  FcPatternGetString(match, FC_FAMILY, 0, &family);
  return FontFace{reinterpret_cast<const char*>(file), index, family ? reinterpret_cast<const char*>(family) : ""};
}

// Family names compare as fontconfig compares them: ASCII case and blanks
// do not count.
std::string family_key(const char* name) {
  std::string key;
  for (const char* p = name; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == ' ') continue;
    key += static_cast<char>(c < 0x80 ? std::tolower(c) : c);
  }
  return key;
}

}  // namespace

std::optional<FontFace> find_font_family(const std::string& family, FontWeight weight) {
  if (family.empty()) return std::nullopt;
  PatternPtr pattern(FcPatternCreate());
  if (!pattern) return std::nullopt;
  const auto* wanted = reinterpret_cast<const FcChar8*>(family.c_str());
  FcPatternAddString(pattern.get(), FC_FAMILY, wanted);
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, fc_weight(weight));
  PatternPtr match = best_match(pattern.get());
  if (!match) return std::nullopt;
  const std::string key = family_key(family.c_str());
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    if (family_key(reinterpret_cast<const char*>(name)) == key) return face_of(match.get());
  }
  return std::nullopt;
}

std::optional<FontFace> default_chinese_font() {
  PatternPtr pattern(FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=zh-cn")));
  if (!pattern) return std::nullopt;
  PatternPtr match = best_match(pattern.get());
  if (!match) return std::nullopt;
  return face_of(match.get());
}

}  // namespace platform
