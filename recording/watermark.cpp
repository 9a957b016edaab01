#include "recording/watermark.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <QHash>
#include <QStringList>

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

// The face at `pixel_size`, or null when it cannot be loaded at that size.
FacePtr load_face(FT_Library lib, const platform::FontFace& font, int pixel_size) {
  FT_Face face = nullptr;
  if (FT_New_Face(lib, font.file.c_str(), font.index, &face) != 0) return nullptr;
  FacePtr owned(face);
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)) != 0) return nullptr;
  return owned;
}

// One rendered glyph: its coverage and where its top-left pixel lies,
// relative to the layout's reference point.
struct PlacedGlyph {
  int left = 0;
  int top = 0;
  cv::Mat coverage;  // CV_8U
};

cv::Mat coverage_of(const FT_Bitmap& bm) {
  const int rows = static_cast<int>(bm.rows);
  const int cols = static_cast<int>(bm.width);
  cv::Mat out(rows, cols, CV_8U, cv::Scalar(0));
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
      default:
        throw WatermarkError(false, "字体的字形格式不受支持",
                             "unsupported glyph bitmap format " + std::to_string(bm.pixel_mode));
    }
  }
  return out;
}

// Lays `text` out on one line. The reference point (0, 0) is the start of
// the first character's advance on the font's ascender line.
std::vector<PlacedGlyph> layout(FT_Face face, const std::u32string& text, int* pen_end = nullptr) {
  const int ascender = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
  const bool kerning = FT_HAS_KERNING(face);
  std::vector<PlacedGlyph> glyphs;
  FT_Pos pen = 0;  // 26.6
  FT_UInt previous = 0;
  for (char32_t ch : text) {
    const FT_UInt index = FT_Get_Char_Index(face, ch);
    if (kerning && previous && index) {
      FT_Vector delta{};
      if (FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta) == 0) pen += delta.x;
    }
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0) {
      const QString code = "U+" + QString::number(static_cast<uint>(ch), 16).toUpper();
      throw WatermarkError(false, "字符 " + code + " 无法绘制", "cannot render the character " + code.toStdString());
    }
    const FT_GlyphSlot slot = face->glyph;
    PlacedGlyph g;
    g.left = static_cast<int>((pen + 32) >> 6) + slot->bitmap_left;
    g.top = ascender - slot->bitmap_top;
    g.coverage = coverage_of(slot->bitmap);
    if (!g.coverage.empty()) glyphs.push_back(std::move(g));
    pen += slot->advance.x;
    previous = index;
  }
  if (pen_end) *pen_end = static_cast<int>((pen + 32) >> 6);
  return glyphs;
}

bool has_every_glyph(FT_Face face, const std::u32string& text) {
  for (char32_t ch : text) {
    if (QChar::isSpace(ch)) continue;
    if (FT_Get_Char_Index(face, ch) == 0) return false;
  }
  return true;
}

// The box of the inked pixels, relative to the layout's reference point;
// none when nothing is inked (spaces only).
std::optional<cv::Rect> ink_box(const std::vector<PlacedGlyph>& glyphs) {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool inked = false;
  for (const PlacedGlyph& g : glyphs) {
    for (int y = 0; y < g.coverage.rows; ++y) {
      const auto* row = g.coverage.ptr<std::uint8_t>(y);
      for (int x = 0; x < g.coverage.cols; ++x) {
        if (!row[x]) continue;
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

QString watermark_problem(const std::exception& error) {
  const auto* failure = dynamic_cast<const WatermarkError*>(&error);
  if (failure && failure->no_font) return "没有能显示水印文字的字体";
  return failure ? "无法绘制水印（" + failure->reason + "）" : QString("无法绘制水印");
}

int watermark_alpha(double opacity) {
  const double a = std::trunc(opacity * 255.0);
  return static_cast<int>(std::clamp(a, 0.0, 255.0));
}

cv::Mat render_watermark(const QString& text, int pixel_size, double opacity, const std::tuple<int, int, int>& rgb,
                         const std::optional<platform::FontFace>& chosen,
                         const std::function<std::optional<platform::FontFace>()>& fallback, cv::Rect* text_box) {
  if (pixel_size <= 0) {
    throw WatermarkError(false, QString("字号 %1 无效").arg(pixel_size),
                         "font size " + std::to_string(pixel_size) + " is not positive");
  }
  const std::u32string chars = text.toStdU32String();
  LibraryPtr lib = open_library();

  FacePtr face;
  if (chosen) face = load_face(lib.get(), *chosen, pixel_size);
  if (!face) {
    const std::optional<platform::FontFace> standby = fallback ? fallback() : std::nullopt;
    if (!standby) throw WatermarkError(true, QString(), "no font is installed");
    face = load_face(lib.get(), *standby, pixel_size);
    if (!face) {
      throw WatermarkError(false, "字体文件 " + QString::fromStdString(standby->file) + " 无法读取",
                           "cannot load the font " + standby->file);
    }
    if (!has_every_glyph(face.get(), chars))
      throw WatermarkError(true, QString(), "the font " + standby->family + " cannot draw this text");
  }

  int pen_end = 0;
  const std::vector<PlacedGlyph> glyphs = layout(face.get(), chars, &pen_end);
  const int baseline = static_cast<int>((face->size->metrics.ascender + 63) >> 6);

  const std::optional<cv::Rect> ink = ink_box(glyphs);
  const int left = ink ? ink->x : 0, top = ink ? ink->y : 0;
  const int text_w = ink ? ink->width : 0;
  const int text_h = ink ? ink->height : 0;

  // The ink starts WATERMARK_PADDING pixels in from the top-left corner,
  // whatever the glyphs' bearings, so none of it falls off the canvas.
  cv::Mat coverage(text_h + 2 * WATERMARK_PADDING, text_w + 2 * WATERMARK_PADDING, CV_8U, cv::Scalar(0));
  const int shift_x = WATERMARK_PADDING - left;
  const int shift_y = WATERMARK_PADDING - top;
  if (text_box) *text_box = text_box_of(ink, pen_end, baseline) + cv::Point(shift_x, shift_y);
  for (const PlacedGlyph& g : glyphs) {
    cv::Mat dst = coverage(cv::Rect(g.left + shift_x, g.top + shift_y, g.coverage.cols, g.coverage.rows));
    cv::Mat widest = cv::max(dst, g.coverage);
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
  return image;
}

cv::Mat render_named_watermark(const QString& text, int pixel_size, double opacity,
                               const std::tuple<int, int, int>& rgb, const QString& font_name, cv::Rect* text_box) {
  // A font that cannot be looked up is no failure: the system's face serves.
  std::optional<platform::FontFace> font;
  try {
    font = choose_watermark_font(font_name, platform::find_font_family);
  } catch (const std::exception&) {
    font.reset();
  }
  return render_watermark(text, pixel_size, opacity, rgb, font, platform::default_chinese_font, text_box);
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
