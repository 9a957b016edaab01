#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "platform/font_lookup.h"

// The text watermark: rendered once per recording into a padded BGRA image
// with straight alpha, then blended into every frame around its position.

// Transparent pixels left around the ink on every side of the image.
inline constexpr int WATERMARK_PADDING = 20;
// The font used when the watermark names none.
inline const QString DEFAULT_WATERMARK_FONT = "黑体";

// One font family to look for, with the weight the name asks for.
struct FontCandidate {
  std::string family;
  platform::FontWeight weight = platform::FontWeight::Regular;
  friend bool operator==(const FontCandidate&, const FontCandidate&) = default;
};

// The families to try for the font name `name`, in order: for the names the
// watermark dialog offers (matched exactly, case included), the font itself
// and the free face of the style it names that stands in for it; for any
// other name, that family; for the brush and handwritten styles (Kai,
// FangSong, Xingkai, Xinwei) the Chinese serif family next; then the fixed
// fallbacks, ending with the installed Chinese sans-serif and serif
// families. An empty name counts as the default font.
std::vector<FontCandidate> watermark_font_candidates(const QString& name);

// Finds the installed face of a family; nothing when that family is not installed.
using FontFinder = std::function<std::optional<platform::FontFace>(const std::string& family, platform::FontWeight)>;

// The face of the first of the name's own candidates that is installed (the
// font, or the family that stands in for it; no fixed fallbacks), or nothing.
std::optional<platform::FontFace> find_named_watermark_font(const QString& name, const FontFinder& find);

// The face of the first candidate of `name` that is installed, or nothing.
std::optional<platform::FontFace> choose_watermark_font(const QString& name, const FontFinder& find);

// Why a watermark could not be drawn. what() says it for the log; `reason`
// in the user's words. `no_font` when no face can draw the text (none is
// installed, or the one there is has not its glyphs).
class WatermarkError : public std::runtime_error {
 public:
  WatermarkError(bool lacks_font, const QString& why, const std::string& what)
      : std::runtime_error(what), no_font(lacks_font), reason(why) {}
  bool no_font;
  QString reason;
};

// What the user is told when rendering failed with `error`: that no font can
// show the text, only when none can; else that the watermark could not be
// drawn, and why. One clause without a full stop.
QString watermark_problem(const std::exception& error);

// A character's code point as the user is shown it: "U+0F40", "U+1F600".
QString code_point_name(char32_t c);

// opacity × 255, truncated toward zero and kept within 0..255.
int watermark_alpha(double opacity);

// Finds, for characters a face lacks, the faces to draw them with
// (platform::fallback_fonts, or a stand-in).
using FallbackFinder =
    std::function<platform::FontFallback(const platform::FontFace& face, const std::u32string& code_points)>;

// A finder that asks `find` only when the face or the characters differ from
// the last question, and answers again from memory while they stay the same.
// For one thread.
FallbackFinder remember_last(FallbackFinder find);

// One glyph of a laid-out watermark text, with its ink in place.
struct WatermarkGlyph {
  int face = 0;        // its face: an index into WatermarkLayout::faces
  unsigned glyph = 0;  // the face's glyph index
  int cluster = 0;     // the first character it draws, in code points from the text's start
  int pen_x = 0;       // where the pen stood for it, in pixels right of the reference point
  int left = 0;        // its ink's top-left pixel, relative to the reference point
  int top = 0;
  cv::Mat ink;  // CV_8U coverage; or, for a colour glyph, CV_8UC4 B, G, R, A with straight alpha
};

// A text shaped and rasterised on one line: made when the text, the font or
// the size changes, painted in any colour and opacity.
struct WatermarkLayout {
  std::vector<platform::FontFace> faces;  // the text's face first, then those behind it that it uses
  std::vector<WatermarkGlyph> glyphs;     // from left to right, as they stand
  int pen_end = 0;   // where the pen ends, in pixels right of the reference point
  int baseline = 0;  // the baseline, in pixels below the reference point
  QString unshown;   // the characters no face has, each once, in the order of the text
};

// Lays out `text` on one line at `pixel_size` pixels (the em square). The
// reference point is the line's start on the ascender line of the text's
// face.
//
// The text is set in the face `chosen` when it loads; otherwise in the face
// that `fallback` names. Every character that face has is drawn with it. A
// character it lacks (an emoji, a chess king, Arabic) is drawn with the face
// that `fallbacks` gives it, on the same baseline at the same pixel size,
// each such face loaded once; a mark or joiner goes with the face of the
// character it belongs to where that face has both. A character that no face
// has (or all of them, without `fallbacks`) is the text's face's box;
// `unshown` and the layout's `unshown` get those characters (joiners and
// other characters drawn as nothing left out). With the face of `fallback`
// the text is laid out only when no character but a space is unshown.
//
// The text is split into runs of one face, one script and one direction,
// which are ordered by the Unicode bidirectional algorithm (the paragraph's
// direction from its first strong character) and shaped each as a whole:
// letters join, marks stand where the face puts them, conjuncts and
// ligatures form. Throws WatermarkError when no face can be used or the text
// cannot be drawn.
WatermarkLayout layout_watermark(const QString& text, int pixel_size, const std::optional<platform::FontFace>& chosen,
                                 const std::function<std::optional<platform::FontFace>()>& fallback,
                                 const FallbackFinder& fallbacks = {}, QString* unshown = nullptr);

// The layout as a recording makes it for the font name `font_name`: in the
// face that choose_watermark_font finds for the name, or, when none is
// installed, in the system's Chinese face, with the characters that face
// lacks taken from the system's fallback order (`fallbacks`).
WatermarkLayout layout_named_watermark(const QString& text, int pixel_size, const QString& font_name,
                                       const FallbackFinder& fallbacks = platform::fallback_fonts,
                                       QString* unshown = nullptr);

// Paints `layout` in the colour (r, g, b) with the alpha of `opacity`,
// anti-aliased, on a transparent canvas that leaves WATERMARK_PADDING pixels
// around the ink on every side; a colour glyph in its own colours at that
// opacity. Returns CV_8UC4 (B, G, R, A, straight alpha); `text_box`, when
// given, gets the text box within the image: the smallest rectangle of
// whole pixels holding the ink of every glyph and the baseline from the
// pen's start to its end.
cv::Mat paint_watermark(const WatermarkLayout& layout, double opacity, const std::tuple<int, int, int>& rgb,
                        cv::Rect* text_box = nullptr);

// layout_watermark, then paint_watermark.
cv::Mat render_watermark(const QString& text, int pixel_size, double opacity, const std::tuple<int, int, int>& rgb,
                         const std::optional<platform::FontFace>& chosen,
                         const std::function<std::optional<platform::FontFace>()>& fallback,
                         cv::Rect* text_box = nullptr, const FallbackFinder& fallbacks = {},
                         QString* unshown = nullptr);

// The watermark as a recording draws it for the font name `font_name`
// (layout_named_watermark, then paint_watermark). The dialog's preview draws
// it the same way, so that it shows what the frames get. Throws as
// render_watermark.
cv::Mat render_named_watermark(const QString& text, int pixel_size, double opacity,
                               const std::tuple<int, int, int>& rgb, const QString& font_name,
                               cv::Rect* text_box = nullptr, QString* unshown = nullptr,
                               const FallbackFinder& fallbacks = platform::fallback_fonts);

// The area on which the watermark dialog places the text: its position
// ratios are the text box's top-left corner over this area's width and
// height.
inline constexpr int WATERMARK_DESIGN_W = 360;
inline constexpr int WATERMARK_DESIGN_H = 200;
// Where the dialog first puts a text, before it is moved: the text box's
// top-left corner this far left of the design area's right edge and above
// its bottom. As position ratios, the place of a watermark never placed.
inline constexpr int WATERMARK_UNPLACED_FROM_RIGHT = 100;
inline constexpr int WATERMARK_UNPLACED_FROM_BOTTOM = 40;
inline constexpr double WATERMARK_UNPLACED_X =
    static_cast<double>(WATERMARK_DESIGN_W - WATERMARK_UNPLACED_FROM_RIGHT) / WATERMARK_DESIGN_W;
inline constexpr double WATERMARK_UNPLACED_Y =
    static_cast<double>(WATERMARK_DESIGN_H - WATERMARK_UNPLACED_FROM_BOTTOM) / WATERMARK_DESIGN_H;

// Where the top-left corner of a watermark image goes whose text box is
// `text_box` within it. The text is drawn at its pixel size on any frame, so
// the box keeps its place within the free space, the frame less the box: the
// box's corner at (pos_x × WATERMARK_DESIGN_W, pos_y × WATERMARK_DESIGN_H)
// lies at some fraction of the free space of the design area (0 at the left,
// 1 where the box ends at the right edge; the same for the height), and the
// box takes the same fraction of the frame's free space, rounded. So a text
// put in a corner, at an edge or in the centre of the design area is there
// in any frame; past an edge counts as at it. A box as large as the design
// area or larger could only stand at its left (top), and so it does in the
// frame; a box larger than the frame stands at the frame's left (top).
cv::Point watermark_origin(int frame_w, int frame_h, const cv::Rect& text_box, double pos_x, double pos_y);

// Blends the BGRA `overlay` into the BGR or BGRA `frame` in place (a BGRA
// frame's fourth channel is left as it is), at the position that the two
// ratios give for its text box, clipped to the frame. Throws
// std::runtime_error on images of the wrong type, before touching the frame.
void blend_watermark(cv::Mat& frame, const cv::Mat& overlay, const cv::Rect& text_box, double pos_x, double pos_y);
