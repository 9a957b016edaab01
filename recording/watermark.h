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

// Renders `text` on one line at `pixel_size` pixels (the em square) in the
// colour (r, g, b) with the alpha of `opacity`, anti-aliased, on a transparent
// canvas that leaves WATERMARK_PADDING pixels around the ink on every side.
// Returns CV_8UC4 (B, G, R, A, straight alpha); `text_box`, when given, gets
// the text box within the image: the smallest rectangle of whole pixels
// holding the ink of every glyph and the baseline from the pen's start to its
// end.
//
// The text is set in the face `chosen` when it loads; otherwise in the face
// that `fallback` names. Every character that face has is drawn with it. A
// character it lacks (an emoji, a chess king) is drawn with the face that
// `fallbacks` gives it, on the same baseline at the same pixel size, each
// such face loaded once; a colour face (emoji) in its own colours at the
// watermark's opacity, a fixed-size one (colour emoji bitmaps) scaled from
// its nearest size. A character that no face has (or all of them, without
// `fallbacks`) is the text's face's own box; `unshown`, when given, gets
// those characters, each once, in the order of the text. With the face of
// `fallback` the text is drawn only when no character but a space is
// unshown. Throws WatermarkError when no face can be used or the text
// cannot be drawn.
cv::Mat render_watermark(const QString& text, int pixel_size, double opacity, const std::tuple<int, int, int>& rgb,
                         const std::optional<platform::FontFace>& chosen,
                         const std::function<std::optional<platform::FontFace>()>& fallback,
                         cv::Rect* text_box = nullptr, const FallbackFinder& fallbacks = {},
                         QString* unshown = nullptr);

// The watermark as a recording draws it for the font name `font_name`: in
// the face that choose_watermark_font finds for the name, or, when none is
// installed, in the system's Chinese face, with the characters that face
// lacks taken from the system's fallback order (`fallbacks`). The dialog's
// preview draws it the same way, so that it shows what the frames get.
// Throws as render_watermark.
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
