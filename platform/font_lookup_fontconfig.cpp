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

struct FontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
using FontSetPtr = std::unique_ptr<FcFontSet, FontSetDeleter>;

struct ObjectSetDeleter {
  void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
using ObjectSetPtr = std::unique_ptr<FcObjectSet, ObjectSetDeleter>;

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

// The configuration's own description of the face in `file` at `index`
// (its style: weight, slant, width); none for a face it does not know.
PatternPtr installed_face(const FontFace& font) {
  PatternPtr pattern(FcPatternCreate());
  ObjectSetPtr wanted(FcObjectSetBuild(FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr));
  if (!pattern || !wanted) return nullptr;
  FcPatternAddString(pattern.get(), FC_FILE, reinterpret_cast<const FcChar8*>(font.file.c_str()));
  FcPatternAddInteger(pattern.get(), FC_INDEX, font.index);
  FontSetPtr found(FcFontList(nullptr, pattern.get(), wanted.get()));
  if (!found || found->nfont < 1) return nullptr;
  return PatternPtr(FcPatternDuplicate(found->fonts[0]));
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

FontFallback fallback_fonts(const FontFace& font, const std::u32string& code_points) {
  FontFallback out;
  out.face_of.assign(code_points.size(), -1);
  if (code_points.empty() || !FcInit()) return out;

  // The face's family in its own style, for Chinese text: what a desktop
  // toolkit asks for when it looks for the fonts behind a face.
  PatternPtr pattern(FcPatternCreate());
  if (!pattern) return out;
  if (!font.family.empty())
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(font.family.c_str()));
  if (PatternPtr style = installed_face(font)) {
    for (const char* object : {FC_WEIGHT, FC_SLANT, FC_WIDTH}) {
      FcValue value;
      if (FcPatternGet(style.get(), object, 0, &value) == FcResultMatch)
        FcPatternAdd(pattern.get(), object, value, FcTrue);
    }
  }
  FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  // Trimmed: a font that adds no character to those before it is left out.
  FontSetPtr sorted(FcFontSort(nullptr, pattern.get(), FcTrue, nullptr, &result));
  if (!sorted) return out;

  std::vector<int> face_index(static_cast<std::size_t>(sorted->nfont), -1);  // in `out.faces`, per sorted font
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    for (int f = 0; f < sorted->nfont; ++f) {
      FcCharSet* charset = nullptr;
      if (FcPatternGetCharSet(sorted->fonts[f], FC_CHARSET, 0, &charset) != FcResultMatch || !charset) continue;
      if (!FcCharSetHasChar(charset, static_cast<FcChar32>(code_points[i]))) continue;
      int& index = face_index[static_cast<std::size_t>(f)];
      if (index < 0) {
        const std::optional<FontFace> face = face_of(sorted->fonts[f]);
        if (!face) continue;
        index = static_cast<int>(out.faces.size());
        out.faces.push_back(*face);
      }
      out.face_of[i] = index;
      break;
    }
  }
  return out;
}

}  // namespace platform
