#include "recording/watermark.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fribidi.h>
#include <hb-ft.h>
#include <hb.h>

#include <QHash>
#include <QStringList>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace {

using platform::FontWeight;

// ---- font choice ---------------------------------------------------------------

// The free faces that stand in for the Chinese system fonts, each of the
// style its name says where Debian has one (a face installed with the
// program, see scripts/deps.sh) and otherwise the nearest to look at.
const char* const kCjkSans = "Noto Sans CJK SC";    // 黑体: plain sans
const char* const kCjkSerif = "Noto Serif CJK SC";  // 宋体: Song
const char* const kKai = "AR PL UKai CN";           // 楷体: the classic brush Kai
const char* const kHandKai = "LXGW WenKai";         // a handwritten Kai

const QHash<QString, std::vector<FontCandidate>>& font_table() {
  static const QHash<QString, std::vector<FontCandidate>> table = [] {
    // The font itself, then the face that stands in for it.
    auto as = [](const char* family, const char* stand_in, FontWeight w = FontWeight::Regular) {
      return std::vector<FontCandidate>{{family, w}, {stand_in, w}};
    };
    auto as_weighted = [](const char* family, const char* stand_in, FontWeight w) {
      return std::vector<FontCandidate>{{family, FontWeight::Regular}, {stand_in, w}};
    };
    QHash<QString, std::vector<FontCandidate>> t;
    t.insert("黑体", as("SimHei", kCjkSans));
    t.insert("SimHei", as("SimHei", kCjkSans));
    t.insert("宋体", as("SimSun", kCjkSerif));
    t.insert("SimSun", as("SimSun", kCjkSerif));
    t.insert("微软雅黑", as("Microsoft YaHei", kCjkSans));
    t.insert("Microsoft YaHei", as("Microsoft YaHei", kCjkSans));
    t.insert("微软雅黑 Bold", as("Microsoft YaHei", kCjkSans, FontWeight::Bold));
    t.insert("微软雅黑 Light", as("Microsoft YaHei", kCjkSans, FontWeight::Light));
    t.insert("楷体", as("KaiTi", kKai));
    t.insert("KaiTi", as("KaiTi", kKai));
    // FangSong's thin, even strokes: the light handwritten Kai.
    t.insert("仿宋", as_weighted("FangSong", kHandKai, FontWeight::Light));
    t.insert("FangSong", as_weighted("FangSong", kHandKai, FontWeight::Light));
    // No rounded face: the plain sans.
    t.insert("幼圆", as("YouYuan", kCjkSans));
    t.insert("YouYuan", as("YouYuan", kCjkSans));
    // No clerical face: the heavy Song, with its flared stroke ends.
    t.insert("隶书", as_weighted("LiSu", kCjkSerif, FontWeight::Bold));
    t.insert("LiSu", as_weighted("LiSu", kCjkSerif, FontWeight::Bold));
    // Zhongsong is the heavier Song.
    t.insert("华文中宋", as_weighted("STZhongsong", kCjkSerif, FontWeight::Bold));
    // Running Kai and the Wei stele style: the heavy handwritten Kai.
    t.insert("华文行楷", as_weighted("STXingkai", kHandKai, FontWeight::Bold));
    t.insert("华文新魏", as_weighted("STXinwei", kHandKai, FontWeight::Bold));
    t.insert("等线", as("DengXian", kCjkSans));
    t.insert("DengXian", as("DengXian", kCjkSans));
    return t;
  }();
  return table;
}

// The brush and handwritten styles: without their own faces, the Song's
// modulated strokes stand nearer to them than the sans does.
bool brush_style(const QString& name) {
  static const QStringList names = {"楷体", "KaiTi", "仿宋", "FangSong", "华文行楷", "华文新魏"};
  return names.contains(name);
}

// Tried after the name's own candidates, in this order.
const std::vector<FontCandidate>& fixed_fallbacks() {
  static const std::vector<FontCandidate> list = {
      {"Microsoft YaHei", FontWeight::Regular}, {kCjkSans, FontWeight::Regular}, {"SimHei", FontWeight::Regular},
      {"SimSun", FontWeight::Regular},          {kCjkSerif, FontWeight::Regular},
  };
  return list;
}

// ---- FreeType ------------------------------------------------------------------

struct LibraryDeleter {
  void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
using LibraryPtr = std::unique_ptr<FT_LibraryRec_, LibraryDeleter>;

struct FaceDeleter {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using FacePtr = std::unique_ptr<FT_FaceRec_, FaceDeleter>;

LibraryPtr open_library() {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) throw WatermarkError(false, "字体引擎无法启动", "FreeType cannot be initialised");
  return LibraryPtr(lib);
}

struct HbFontDeleter {
  void operator()(hb_font_t* font) const { hb_font_destroy(font); }
};
using HbFontPtr = std::unique_ptr<hb_font_t, HbFontDeleter>;

struct HbBufferDeleter {
  void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};
using HbBufferPtr = std::unique_ptr<hb_buffer_t, HbBufferDeleter>;

// A face loaded for drawing at the watermark's pixel size. A face of fixed
// bitmap sizes (a colour emoji font) is drawn from its strike nearest that
// size, its bitmaps and metrics scaled by `scale` to it.
struct SizedFace {
  platform::FontFace font;
  FacePtr face;
  // The shaper's view of `face`, in its units: 26.6 pixels of its size (of
  // its strike, for a fixed-size face). Holds a reference to `face`.
  HbFontPtr shaper;
  double scale = 1.0;
  FT_Int32 load_flags = FT_LOAD_RENDER;
};

// The strike of a fixed-size face to draw `pixel_size` from: the smallest
// that is at least that large, else the largest; -1 when it has none.
int nearest_strike(FT_Face face, int pixel_size) {
  int best = -1;
  for (int i = 0; i < face->num_fixed_sizes; ++i) {
    const FT_Pos ppem = face->available_sizes[i].y_ppem;  // 26.6
    if (best < 0) {
      best = i;
      continue;
    }
    const FT_Pos best_ppem = face->available_sizes[best].y_ppem;
    const bool large_enough = ppem >= FT_Pos{pixel_size} * 64;
    const bool best_large_enough = best_ppem >= FT_Pos{pixel_size} * 64;
    if (large_enough ? (!best_large_enough || ppem < best_ppem) : (!best_large_enough && ppem > best_ppem)) best = i;
  }
  return best;
}

// The face at `pixel_size`, or nothing when it cannot be loaded at that size.
std::optional<SizedFace> load_face(FT_Library lib, const platform::FontFace& font, int pixel_size) {
  FT_Face face = nullptr;
  if (FT_New_Face(lib, font.file.c_str(), font.index, &face) != 0) return std::nullopt;
  SizedFace sized;
  sized.font = font;
  sized.face.reset(face);
  if (FT_HAS_COLOR(face)) sized.load_flags |= FT_LOAD_COLOR;  // its own colours
  if (FT_IS_SCALABLE(face)) {
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)) != 0) return std::nullopt;
  } else {
    const int strike = nearest_strike(face, pixel_size);
    if (strike < 0 || FT_Select_Size(face, strike) != 0) return std::nullopt;
    sized.scale = pixel_size * 64.0 / static_cast<double>(face->available_sizes[strike].y_ppem);
  }
  // The shaper measures the glyphs as they are drawn: hinted, a colour glyph
  // from its own picture.
  sized.shaper.reset(hb_ft_font_create_referenced(face));
  if (!sized.shaper) return std::nullopt;
  hb_ft_font_set_load_flags(sized.shaper.get(), sized.load_flags & ~FT_LOAD_RENDER);
  return sized;
}

cv::Mat coverage_of(const FT_Bitmap& bm) {
  const int rows = static_cast<int>(bm.rows);
  const int cols = static_cast<int>(bm.width);
  const bool colour = bm.pixel_mode == FT_PIXEL_MODE_BGRA;
  cv::Mat out(rows, cols, colour ? CV_8UC4 : CV_8U, cv::Scalar::all(0));
  if (rows == 0 || cols == 0) return out;
  const int pitch = std::abs(bm.pitch);
  for (int y = 0; y < rows; ++y) {
    const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(bm.pitch >= 0 ? y : rows - 1 - y) * pitch;
    auto* dst = out.ptr<std::uint8_t>(y);
    switch (bm.pixel_mode) {
      case FT_PIXEL_MODE_GRAY: {
        const int levels = bm.num_grays > 1 ? bm.num_grays - 1 : 255;
        for (int x = 0; x < cols; ++x) dst[x] = static_cast<std::uint8_t>(src[x] * 255 / levels);
        break;
      }
      case FT_PIXEL_MODE_MONO:
        for (int x = 0; x < cols; ++x) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        break;
      case FT_PIXEL_MODE_BGRA:  // premultiplied; kept so until it is scaled
        std::copy(src, src + 4 * cols, dst);
        break;
      default:
        throw WatermarkError(false, "字体的字形格式不受支持",
                             "unsupported glyph bitmap format " + std::to_string(bm.pixel_mode));
    }
  }
  return out;
}

// A premultiplied colour glyph with straight alpha.
void unpremultiply(cv::Mat& bgra) {
  for (int y = 0; y < bgra.rows; ++y) {
    auto* px = bgra.ptr<std::uint8_t>(y);
    for (int x = 0; x < bgra.cols; ++x, px += 4) {
      const int a = px[3];
      if (a == 0) {
        px[0] = px[1] = px[2] = 0;
      } else if (a < 255) {
        for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(std::min(255, (px[c] * 255 + a / 2) / a));
      }
    }
  }
}

int scaled(int v, double scale) { return static_cast<int>(std::lround(v * scale)); }

// Characters that are drawn as nothing where no face has them: joiners,
// variation selectors, direction marks, the soft hyphen, tags.
bool default_ignorable(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x115F && c <= 0x1160) || (c >= 0x17B4 && c <= 0x17B5) ||
         (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
         c == 0xFFA0 || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

// Whether `c` belongs to the character before it: a combining mark, a
// joiner, a variation selector.
bool attaches(char32_t c) {
  hb_unicode_funcs_t* funcs = hb_unicode_funcs_get_default();
  switch (hb_unicode_general_category(funcs, c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK: return true;
    default: break;
  }
  return hb_unicode_script(funcs, c) == HB_SCRIPT_INHERITED;
}

bool has_glyph(const SizedFace& face, char32_t c) { return FT_Get_Char_Index(face.face.get(), c) != 0; }

// A character and the marks after it are drawn with one face where one of
// theirs has them all, so that the marks stand where that face puts them.
void keep_clusters_together(const std::vector<SizedFace>& faces, const std::u32string& chars,
                            std::vector<int>& face_of) {
  for (std::size_t begin = 0; begin < chars.size();) {
    std::size_t end = begin + 1;
    while (end < chars.size() && attaches(chars[end])) ++end;
    const bool mixed = std::any_of(face_of.begin() + static_cast<std::ptrdiff_t>(begin) + 1,
                                   face_of.begin() + static_cast<std::ptrdiff_t>(end),
                                   [&](int f) { return f != face_of[begin]; });
    for (std::size_t i = begin; mixed && i < end; ++i) {
      const SizedFace& candidate = faces[static_cast<std::size_t>(face_of[i])];
      bool all = true;
      for (std::size_t j = begin; all && j < end; ++j)
        all = has_glyph(candidate, chars[j]) || default_ignorable(chars[j]);
      if (!all) continue;
      const int chosen = face_of[i];
      std::fill(face_of.begin() + static_cast<std::ptrdiff_t>(begin),
                face_of.begin() + static_cast<std::ptrdiff_t>(end), chosen);
      break;
    }
    begin = end;
  }
}

// The script of each character; one of no script of its own (a space, a
// digit, an emoji, a mark) takes that of the character before it, or at the
// start that of the first one with a script.
std::vector<hb_script_t> scripts_of(const std::u32string& chars) {
  hb_unicode_funcs_t* funcs = hb_unicode_funcs_get_default();
  std::vector<hb_script_t> out(chars.size(), HB_SCRIPT_INVALID);
  hb_script_t last = HB_SCRIPT_INVALID;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const hb_script_t s = hb_unicode_script(funcs, chars[i]);
    if (s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN) last = s;
    out[i] = last;
  }
  const auto first = std::find_if(out.begin(), out.end(), [](hb_script_t s) { return s != HB_SCRIPT_INVALID; });
  const hb_script_t lead = first == out.end() ? HB_SCRIPT_COMMON : *first;
  for (auto it = out.begin(); it != first; ++it) *it = lead;
  return out;
}

// The embedding level of each character by the Unicode bidirectional
// algorithm, the paragraph's direction taken from its first strong
// character, as a text field shows it; whitespace at the end at the
// paragraph's level.
std::vector<FriBidiLevel> bidi_levels(const std::vector<FriBidiChar>& chars) {
  const auto n = static_cast<FriBidiStrIndex>(chars.size());
  std::vector<FriBidiCharType> types(chars.size());
  std::vector<FriBidiBracketType> brackets(chars.size());
  std::vector<FriBidiLevel> levels(chars.size(), 0);
  if (chars.empty()) return levels;
  fribidi_get_bidi_types(chars.data(), n, types.data());
  fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
  FriBidiParType direction = FRIBIDI_PAR_ON;
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction, levels.data()) == 0) {
    levels.assign(chars.size(), 0);
    return levels;
  }
  const FriBidiLevel paragraph = FRIBIDI_DIR_TO_LEVEL(direction);
  for (std::size_t i = chars.size(); i > 0 && FRIBIDI_IS_EXPLICIT_OR_BN_OR_WS(types[i - 1]); --i)
    levels[i - 1] = paragraph;
  return levels;
}

// Characters in a row of one face, one script and one embedding level: what
// the shaper takes at once.
struct Run {
  std::size_t begin = 0, end = 0;
  int face = 0;
  hb_script_t script = HB_SCRIPT_COMMON;
  FriBidiLevel level = 0;
};

std::vector<Run> runs_of(const std::vector<int>& face_of, const std::vector<hb_script_t>& scripts,
                         const std::vector<FriBidiLevel>& levels) {
  std::vector<Run> runs;
  for (std::size_t i = 0; i < face_of.size(); ++i) {
    if (runs.empty() || runs.back().face != face_of[i] || runs.back().script != scripts[i] ||
        runs.back().level != levels[i]) {
      runs.push_back({i, i + 1, face_of[i], scripts[i], levels[i]});
    } else {
      runs.back().end = i + 1;
    }
  }
  return runs;
}

// The runs from left to right: from the highest level down to the lowest
// odd one, every row of runs at that level or higher turned round.
std::vector<Run> in_visual_order(std::vector<Run> runs) {
  if (runs.empty()) return runs;
  int highest = 0, lowest_odd = 1000;
  for (const Run& r : runs) {
    highest = std::max(highest, static_cast<int>(r.level));
    if (r.level % 2) lowest_odd = std::min(lowest_odd, static_cast<int>(r.level));
  }
  for (int level = highest; level >= lowest_odd; --level) {
    for (auto it = runs.begin(); it != runs.end();) {
      if (it->level < level) {
        ++it;
        continue;
      }
      auto end = std::find_if(it, runs.end(), [&](const Run& r) { return r.level < level; });
      std::reverse(it, end);
      it = end;
    }
  }
  return runs;
}

// Shapes `text` run by run, each with the face `faces[face_of[i]]` of its
// characters, and draws the glyphs the shaper gives where it puts them.
// The reference point (0, 0) is the start of the line on the ascender line
// of the first face, the one the text is set in; every face shares its
// baseline.
std::vector<WatermarkGlyph> layout(const std::vector<SizedFace>& faces, const std::vector<int>& face_of,
                                   const std::u32string& text, int* pen_end) {
  FT_Face first = faces.front().face.get();
  const int ascender = static_cast<int>((first->size->metrics.ascender + 63) >> 6);
  const std::vector<FriBidiChar> code_points(text.begin(), text.end());
  const std::vector<Run> runs = in_visual_order(runs_of(face_of, scripts_of(text), bidi_levels(code_points)));

  HbBufferPtr buffer(hb_buffer_create());
  if (!hb_buffer_allocation_successful(buffer.get()))
    throw WatermarkError(false, "内存不足", "cannot allocate the shaping buffer");
  std::vector<WatermarkGlyph> glyphs;
  FT_Pos pen = 0;  // 26.6
  for (const Run& run : runs) {
    const SizedFace& sized = faces[static_cast<std::size_t>(run.face)];
    FT_Face face = sized.face.get();
    hb_buffer_clear_contents(buffer.get());
    // The whole text, so that the shaper sees the neighbours of the run.
    hb_buffer_add_utf32(buffer.get(), code_points.data(), static_cast<int>(code_points.size()),
                        static_cast<unsigned>(run.begin), static_cast<int>(run.end - run.begin));
    hb_buffer_set_direction(buffer.get(), run.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer.get(), run.script);
    // Latin keeps the forms of the face's character map: the Chinese faces'
    // localised forms for Latin swap the digits for others (of another width
    // in the serif face), which would change how "第3讲 Go 12" has always
    // looked here.
    static const hb_feature_t kLatin[] = {{HB_TAG('l', 'o', 'c', 'l'), 0, HB_FEATURE_GLOBAL_START,
                                           HB_FEATURE_GLOBAL_END}};
    const bool latin = run.script == HB_SCRIPT_LATIN;
    hb_shape(sized.shaper.get(), buffer.get(), latin ? kLatin : nullptr, latin ? 1 : 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), &count);
    const auto to_pixels26 = [&](hb_position_t v) {
      return static_cast<FT_Pos>(std::lround(static_cast<double>(v) * sized.scale));
    };
    for (unsigned i = 0; i < count; ++i) {  // from left to right
      const FT_Pos x_offset = to_pixels26(positions[i].x_offset);
      const FT_Pos y_offset = to_pixels26(positions[i].y_offset);
      if (FT_Load_Glyph(face, infos[i].codepoint, sized.load_flags) != 0) {
        const char32_t ch = text[infos[i].cluster];
        const QString code = code_point_name(ch);
        throw WatermarkError(false, "字符 " + code + " 无法绘制",
                             "cannot render the character " + code.toStdString());
      }
      const FT_GlyphSlot slot = face->glyph;
      WatermarkGlyph g;
      g.face = run.face;
      g.glyph = infos[i].codepoint;
      g.cluster = static_cast<int>(infos[i].cluster);
      g.pen_x = static_cast<int>((pen + 32) >> 6);
      g.ink = coverage_of(slot->bitmap);
      const int pen_px = static_cast<int>((pen + x_offset + 32) >> 6);
      const int raised = static_cast<int>((y_offset + 32) >> 6);
      if (sized.scale == 1.0) {
        g.left = pen_px + slot->bitmap_left;
        g.top = ascender - slot->bitmap_top - raised;
      } else {
        g.left = pen_px + scaled(slot->bitmap_left, sized.scale);
        g.top = ascender - scaled(slot->bitmap_top, sized.scale) - raised;
        if (!g.ink.empty()) {
          const cv::Size to(std::max(1, scaled(g.ink.cols, sized.scale)), std::max(1, scaled(g.ink.rows, sized.scale)));
          cv::Mat resized;
          cv::resize(g.ink, resized, to, 0, 0, sized.scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
          g.ink = resized;
        }
      }
      if (g.ink.type() == CV_8UC4) unpremultiply(g.ink);
      glyphs.push_back(std::move(g));
      pen += to_pixels26(positions[i].x_advance);
    }
  }
  if (pen_end) *pen_end = static_cast<int>((pen + 32) >> 6);
  return glyphs;
}

// The box of the inked pixels, relative to the layout's reference point;
// none when nothing is inked (spaces only).
std::optional<cv::Rect> ink_box(const std::vector<WatermarkGlyph>& glyphs) {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool inked = false;
  for (const WatermarkGlyph& g : glyphs) {
    const int step = g.ink.channels();  // the alpha is the last channel
    for (int y = 0; y < g.ink.rows; ++y) {
      const auto* row = g.ink.ptr<std::uint8_t>(y) + (step - 1);
      for (int x = 0; x < g.ink.cols; ++x) {
        if (!row[x * step]) continue;
        const int px = g.left + x, py = g.top + y;
        if (!inked) {
          left = px, top = py, right = px + 1, bottom = py + 1;
          inked = true;
        } else {
          left = std::min(left, px), top = std::min(top, py);
          right = std::max(right, px + 1), bottom = std::max(bottom, py + 1);
        }
      }
    }
  }
  if (!inked) return std::nullopt;
  return cv::Rect(left, top, right - left, bottom - top);
}

// The text box, relative to the reference point: the ink and the baseline
// (at `baseline`) from the pen's start to its end (`pen_end`).
cv::Rect text_box_of(const std::optional<cv::Rect>& ink, int pen_end, int baseline) {
  const int left = ink ? std::min({ink->x, 0, pen_end}) : std::min(0, pen_end);
  const int right = ink ? std::max({ink->br().x, 0, pen_end}) : std::max(0, pen_end);
  const int top = ink ? std::min(ink->y, baseline) : baseline;
  const int bottom = ink ? std::max(ink->br().y, baseline) : baseline + 1;
  return {left, top, right - left, bottom - top};
}

// The name's own candidates: the font and the family that stands in for it.
std::vector<FontCandidate> own_font_candidates(const QString& name) {
  const QString key = name.isEmpty() ? DEFAULT_WATERMARK_FONT : name;
  const auto& table = font_table();
  if (auto it = table.find(key); it != table.end()) return it.value();
  return {{key.toStdString(), FontWeight::Regular}};
}

}  // namespace

std::vector<FontCandidate> watermark_font_candidates(const QString& name) {
  std::vector<FontCandidate> list = own_font_candidates(name);
  if (brush_style(name)) list.push_back({kCjkSerif, FontWeight::Regular});
  for (const FontCandidate& c : fixed_fallbacks()) {
    if (std::find(list.begin(), list.end(), c) == list.end()) list.push_back(c);
  }
  return list;
}

std::optional<platform::FontFace> find_named_watermark_font(const QString& name, const FontFinder& find) {
  for (const FontCandidate& c : own_font_candidates(name)) {
    if (auto face = find(c.family, c.weight)) return face;
  }
  return std::nullopt;
}

std::optional<platform::FontFace> choose_watermark_font(const QString& name, const FontFinder& find) {
  for (const FontCandidate& c : watermark_font_candidates(name)) {
    if (auto face = find(c.family, c.weight)) return face;
  }
  return std::nullopt;
}

QString code_point_name(char32_t c) {
  return "U+" + QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(4, '0');
}

QString watermark_problem(const std::exception& error) {
  const auto* failure = dynamic_cast<const WatermarkError*>(&error);
  if (failure && failure->no_font) return "没有能显示水印文字的字体";
  return failure ? "无法绘制水印（" + failure->reason + "）" : QString("无法绘制水印");
}

int watermark_alpha(double opacity) {
  const double a = std::trunc(opacity * 255.0);
  return static_cast<int>(std::clamp(a, 0.0, 255.0));
}

FallbackFinder remember_last(FallbackFinder find) {
  struct Last {
    platform::FontFace face;
    std::u32string code_points;
    platform::FontFallback answer;
  };
  auto last = std::make_shared<std::optional<Last>>();
  return [find = std::move(find), last](const platform::FontFace& face, const std::u32string& code_points) {
    if (*last && (*last)->face == face && (*last)->code_points == code_points) return (*last)->answer;
    platform::FontFallback answer = find(face, code_points);
    *last = Last{face, code_points, answer};
    return answer;
  };
}

WatermarkLayout layout_watermark(const QString& text, int pixel_size, const std::optional<platform::FontFace>& chosen,
                                 const std::function<std::optional<platform::FontFace>()>& fallback,
                                 const FallbackFinder& fallbacks, QString* unshown) {
  if (pixel_size <= 0) {
    throw WatermarkError(false, QString("字号 %1 无效").arg(pixel_size),
                         "font size " + std::to_string(pixel_size) + " is not positive");
  }
  const std::u32string chars = text.toStdU32String();
  LibraryPtr lib = open_library();

  // The face the text is set in: the chosen one, else the standby face.
  std::optional<SizedFace> text_face;
  bool standby_used = false;
  if (chosen) text_face = load_face(lib.get(), *chosen, pixel_size);
  if (!text_face) {
    const std::optional<platform::FontFace> standby = fallback ? fallback() : std::nullopt;
    if (!standby) throw WatermarkError(true, QString(), "no font is installed");
    text_face = load_face(lib.get(), *standby, pixel_size);
    if (!text_face) {
      throw WatermarkError(false, "字体文件 " + QString::fromStdString(standby->file) + " 无法读取",
                           "cannot load the font " + standby->file);
    }
    standby_used = true;
  }
  const platform::FontFace text_font = text_face->font;

  // Every character the text's face has is drawn with it; each other one with
  // the face the fallback order gives it, loaded once; one that no face has
  // is the text's face's box.
  std::vector<SizedFace> faces;  // the text's face first, then the fallback faces loaded
  faces.push_back(std::move(*text_face));
  std::vector<int> face_of(chars.size(), 0);
  std::u32string lacking;  // each once
  for (char32_t ch : chars) {
    if (!has_glyph(faces.front(), ch) && lacking.find(ch) == std::u32string::npos) lacking += ch;
  }
  std::u32string missing = lacking;
  if (!lacking.empty() && fallbacks) {
    const platform::FontFallback found = fallbacks(text_font, lacking);
    constexpr int kNotLoaded = -2, kUnloadable = -1;
    std::vector<int> loaded(found.faces.size(), kNotLoaded);  // per face found: its index in `faces`
    missing.clear();
    for (std::size_t i = 0; i < lacking.size(); ++i) {
      const int f = i < found.face_of.size() ? found.face_of[i] : -1;
      int at = kUnloadable;
      if (f >= 0 && static_cast<std::size_t>(f) < found.faces.size()) {
        int& slot = loaded[static_cast<std::size_t>(f)];
        if (slot == kNotLoaded) {
          std::optional<SizedFace> face = load_face(lib.get(), found.faces[static_cast<std::size_t>(f)], pixel_size);
          slot = kUnloadable;
          if (face) {
            faces.push_back(std::move(*face));
            slot = static_cast<int>(faces.size()) - 1;
          }
        }
        at = slot;
      }
      if (at >= 0 && has_glyph(faces[static_cast<std::size_t>(at)], lacking[i])) {
        for (std::size_t c = 0; c < chars.size(); ++c)
          if (chars[c] == lacking[i]) face_of[c] = at;
      } else {
        missing += lacking[i];
      }
    }
  }
  // Those are drawn as nothing, with a face or without.
  std::erase_if(missing, default_ignorable);
  keep_clusters_together(faces, chars, face_of);
  if (unshown) *unshown = QString::fromStdU32String(missing);
  if (standby_used) {
    // A face the user did not choose draws the text only where it can draw
    // all of it: boxes in it would be no watermark worth having.
    for (char32_t ch : missing) {
      if (!QChar::isSpace(ch))
        throw WatermarkError(true, QString(), "no installed font has every character of this text");
    }
  }

  WatermarkLayout out;
  out.glyphs = layout(faces, face_of, chars, &out.pen_end);
  out.baseline = static_cast<int>((faces.front().face->size->metrics.ascender + 63) >> 6);
  out.unshown = QString::fromStdU32String(missing);
  for (const SizedFace& f : faces) out.faces.push_back(f.font);
  return out;
}

cv::Mat paint_watermark(const WatermarkLayout& layout, double opacity, const std::tuple<int, int, int>& rgb,
                        cv::Rect* text_box) {
  const std::vector<WatermarkGlyph>& glyphs = layout.glyphs;
  const std::optional<cv::Rect> ink = ink_box(glyphs);
  const int left = ink ? ink->x : 0, top = ink ? ink->y : 0;
  const int text_w = ink ? ink->width : 0;
  const int text_h = ink ? ink->height : 0;

  // The ink starts WATERMARK_PADDING pixels in from the top-left corner,
  // whatever the glyphs' bearings, so none of it falls off the canvas.
  cv::Mat coverage(text_h + 2 * WATERMARK_PADDING, text_w + 2 * WATERMARK_PADDING, CV_8U, cv::Scalar(0));
  const int shift_x = WATERMARK_PADDING - left;
  const int shift_y = WATERMARK_PADDING - top;
  if (text_box) *text_box = text_box_of(ink, layout.pen_end, layout.baseline) + cv::Point(shift_x, shift_y);
  for (const WatermarkGlyph& g : glyphs) {
    if (g.ink.type() != CV_8U || g.ink.empty()) continue;
    cv::Mat dst = coverage(cv::Rect(g.left + shift_x, g.top + shift_y, g.ink.cols, g.ink.rows));
    cv::Mat widest = cv::max(dst, g.ink);
    widest.copyTo(dst);
  }

  const int alpha = watermark_alpha(opacity);
  const auto [r, g, b] = rgb;
  const auto channel = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
  cv::Mat image(coverage.size(), CV_8UC4, cv::Scalar(0, 0, 0, 0));
  for (int y = 0; y < coverage.rows; ++y) {
    const auto* cov = coverage.ptr<std::uint8_t>(y);
    auto* px = image.ptr<std::uint8_t>(y);
    for (int x = 0; x < coverage.cols; ++x, px += 4) {
      if (!cov[x]) continue;
      px[0] = channel(b);
      px[1] = channel(g);
      px[2] = channel(r);
      px[3] = static_cast<std::uint8_t>((cov[x] * alpha + 127) / 255);
    }
  }
  // Colour glyphs in their own colours, at the watermark's opacity, over
  // whatever ink lies beneath them.
  for (const WatermarkGlyph& glyph : glyphs) {
    if (glyph.ink.type() != CV_8UC4) continue;
    for (int y = 0; y < glyph.ink.rows; ++y) {
      const auto* src = glyph.ink.ptr<std::uint8_t>(y);
      auto* dst = image.ptr<std::uint8_t>(glyph.top + shift_y + y) + 4 * (glyph.left + shift_x);
      for (int x = 0; x < glyph.ink.cols; ++x, src += 4, dst += 4) {
        const int sa = (src[3] * alpha + 127) / 255;
        if (sa == 0) continue;
        const int da = dst[3];
        const int below = da * (255 - sa);  // what shows of the ink beneath, × 255
        const int out = sa * 255 + below;   // × 255
        for (int c = 0; c < 3; ++c)
          dst[c] = static_cast<std::uint8_t>((src[c] * sa * 255 + dst[c] * below + out / 2) / out);
        dst[3] = static_cast<std::uint8_t>((out + 127) / 255);
      }
    }
  }
  return image;
}

cv::Mat render_watermark(const QString& text, int pixel_size, double opacity, const std::tuple<int, int, int>& rgb,
                         const std::optional<platform::FontFace>& chosen,
                         const std::function<std::optional<platform::FontFace>()>& fallback, cv::Rect* text_box,
                         const FallbackFinder& fallbacks, QString* unshown) {
  return paint_watermark(layout_watermark(text, pixel_size, chosen, fallback, fallbacks, unshown), opacity, rgb,
                         text_box);
}

WatermarkLayout layout_named_watermark(const QString& text, int pixel_size, const QString& font_name,
                                       const FallbackFinder& fallbacks, QString* unshown) {
  // A font that cannot be looked up is no failure: the system's face serves.
  std::optional<platform::FontFace> font;
  try {
    font = choose_watermark_font(font_name, platform::find_font_family);
  } catch (const std::exception&) {
    font.reset();
  }
  return layout_watermark(text, pixel_size, font, platform::default_chinese_font, fallbacks, unshown);
}

cv::Mat render_named_watermark(const QString& text, int pixel_size, double opacity,
                               const std::tuple<int, int, int>& rgb, const QString& font_name, cv::Rect* text_box,
                               QString* unshown, const FallbackFinder& fallbacks) {
  return paint_watermark(layout_named_watermark(text, pixel_size, font_name, fallbacks, unshown), opacity, rgb,
                         text_box);
}

cv::Point watermark_origin(int frame_w, int frame_h, const cv::Rect& text_box, double pos_x, double pos_y) {
  const auto place = [](int frame, int design, int box, double ratio) {
    const double design_free = design - box;
    const double share = design_free > 0 ? std::clamp(ratio * design / design_free, 0.0, 1.0) : 0.0;
    return static_cast<int>(std::round(share * std::max(0, frame - box)));
  };
  return {place(frame_w, WATERMARK_DESIGN_W, text_box.width, pos_x) - text_box.x,
          place(frame_h, WATERMARK_DESIGN_H, text_box.height, pos_y) - text_box.y};
}

void blend_watermark(cv::Mat& frame, const cv::Mat& overlay, const cv::Rect& text_box, double pos_x, double pos_y) {
  if (frame.type() != CV_8UC3 && frame.type() != CV_8UC4) throw std::runtime_error("the frame is not 8-bit BGR or BGRA");
  if (overlay.type() != CV_8UC4) throw std::runtime_error("the watermark image is not 8-bit BGRA");
  const int step = frame.channels();
  const int W = frame.cols, H = frame.rows;
  const cv::Point at = watermark_origin(W, H, text_box, pos_x, pos_y);
  const int x1 = std::max(0, at.x), y1 = std::max(0, at.y);
  const int x2 = std::min(W, at.x + overlay.cols), y2 = std::min(H, at.y + overlay.rows);
  if (x2 <= x1 || y2 <= y1) return;

  for (int y = y1; y < y2; ++y) {
    const auto* src = overlay.ptr<std::uint8_t>(y - at.y) + (x1 - at.x) * 4;
    auto* dst = frame.ptr<std::uint8_t>(y) + x1 * step;
    for (int x = x1; x < x2; ++x, src += 4, dst += step) {
      if (src[3] == 0) continue;  // exactly the frame's own value
      const float a = static_cast<float>(src[3]) / 255.0f;
      const float keep = 1.0f - a;
      for (int c = 0; c < 3; ++c) {
        const float out = static_cast<float>(dst[c]) * keep + static_cast<float>(src[c]) * a;
        dst[c] = static_cast<std::uint8_t>(std::min(out, 255.0f));
      }
    }
  }
}
