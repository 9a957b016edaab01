// Rendering the watermark text with the installed fonts.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/font_lookup.h"
#include "recording/watermark.h"

namespace {

bool same(const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0; }

QString chars(const std::u32string& s) { return QString::fromStdU32String(s); }

// What no installed face has: a private-use character of the last plane.
const QString kNoFace = chars(U"\U0010FFFD");

// The text in the face of `name` alone, as the renderer drew it before it
// took characters from other faces: those the face lacks are its box.
cv::Mat in_the_face_alone(const QString& text, int size, const QString& name, double opacity = 1.0) {
  return render_watermark(text, size, opacity, {255, 255, 255}, choose_watermark_font(name, platform::find_font_family),
                          {});
}

std::optional<platform::FontFace> cjk_sans() { return platform::find_font_family("Noto Sans CJK SC"); }

// The box of the pixels whose alpha is not 0.
cv::Rect ink_box(const cv::Mat& bgra) {
  std::vector<cv::Mat> ch;
  cv::split(bgra, ch);
  cv::Mat nz;
  cv::findNonZero(ch[3], nz);
  return nz.empty() ? cv::Rect() : cv::boundingRect(nz);
}

TEST(WatermarkRender, WholeInkInsideTheTwentyPixelPadding) {
  const auto font = cjk_sans();
  ASSERT_TRUE(font) << "fonts-noto-cjk is needed";
  // Glyphs that reach above the ascender, below the baseline and left of
  // their advance: none of their ink may be cut off.
  const QString texts[] = {"测试 Go 123", "Ǻjy", "jÅ", "W", "、"};
  for (const QString& text : texts) {
    const cv::Mat img = render_watermark(text, 40, 0.8, {255, 255, 255}, font, {});
    ASSERT_EQ(img.type(), CV_8UC4);
    const cv::Rect ink = ink_box(img);
    EXPECT_EQ(ink, cv::Rect(20, 20, img.cols - 40, img.rows - 40)) << text.toStdString();
  }
}

TEST(WatermarkRender, ColourAndOpacityOfTheInk) {
  const cv::Mat img = render_watermark("测试 Go 123", 32, 0.8, {10, 200, 30}, cjk_sans(), {});
  double max_alpha = 0;
  std::vector<cv::Mat> ch;
  cv::split(img, ch);
  cv::minMaxLoc(ch[3], nullptr, &max_alpha);
  EXPECT_EQ(max_alpha, 204) << "a pixel wholly inside a glyph has the opacity's alpha";
  int inked = 0;
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x) {
      const cv::Vec4b p = img.at<cv::Vec4b>(y, x);
      if (p[3] == 0) {
        EXPECT_EQ(p, cv::Vec4b(0, 0, 0, 0)) << x << "," << y;
      } else {
        ++inked;
        EXPECT_EQ(cv::Vec3b(p[0], p[1], p[2]), cv::Vec3b(30, 200, 10)) << "straight alpha, B G R order";
      }
    }
  EXPECT_GT(inked, 200);
}

TEST(WatermarkRender, ChineseTextGetsRealGlyphs) {
  // A missing glyph draws the same box for every character; real glyphs differ.
  const auto font = cjk_sans();
  const cv::Mat ce = render_watermark("测", 40, 1.0, {255, 255, 255}, font, {});
  const cv::Mat shi = render_watermark("试", 40, 1.0, {255, 255, 255}, font, {});
  const cv::Mat box = render_watermark(QString(QChar(0xE000)), 40, 1.0, {255, 255, 255}, font, {});
  EXPECT_FALSE(same(ce, shi));
  EXPECT_FALSE(same(ce, box));
  EXPECT_FALSE(same(shi, box));
}

TEST(WatermarkRender, StandbyFontWhenTheChosenOneFails) {
  const platform::FontFace broken{"/nonexistent/font.ttc", 0, "Broken"};
  const auto latin_only = platform::find_font_family("DejaVu Sans");
  ASSERT_TRUE(latin_only) << "fonts-dejavu-core comes with fontconfig";
  const auto standby_ok = [] { return cjk_sans(); };

  // The chosen face does not load: the standby face draws the text.
  const cv::Mat via_standby = render_watermark("测试", 30, 1.0, {255, 255, 255}, broken, standby_ok);
  const cv::Mat direct = render_watermark("测试", 30, 1.0, {255, 255, 255}, cjk_sans(), {});
  EXPECT_EQ(cv::norm(via_standby, direct, cv::NORM_INF), 0);

  // No standby, a standby that does not load, one without the glyphs, a
  // size that is none: each is told for what it is, "no font" only where no
  // face has the glyphs.
  struct Case {
    std::function<std::optional<platform::FontFace>()> standby;
    int size;
    const char* what;
    const char* told;
  };
  const Case failing[] = {
      {[] { return std::optional<platform::FontFace>(); }, 30, "no font installed", "没有能显示水印文字的字体"},
      {[&] { return std::optional(broken); }, 30, "standby does not load",
       "无法绘制水印（字体文件 /nonexistent/font.ttc 无法读取）"},
      {[&] { return latin_only; }, 30, "standby lacks Chinese glyphs", "没有能显示水印文字的字体"},
      {standby_ok, 0, "no size", "无法绘制水印（字号 0 无效）"},
      {standby_ok, -3, "a negative size", "无法绘制水印（字号 -3 无效）"},
  };
  for (const Case& c : failing) {
    SCOPED_TRACE(c.what);
    try {
      render_watermark("测试", c.size, 1.0, {255, 255, 255}, std::nullopt, c.standby);
      ADD_FAILURE() << "drawn";
    } catch (const std::exception& e) {
      EXPECT_EQ(watermark_problem(e), c.told) << e.what();
    }
  }
  // A chosen face without the glyphs is used as chosen (its own boxes).
  EXPECT_NO_THROW(render_watermark("测试", 30, 1.0, {255, 255, 255}, latin_only, {}));
}

// The smiley, the chess king and the black circle, which the Chinese faces
// lack, are drawn from the faces behind them (DejaVu Sans here) in every
// offered font, not as the box that a character no face has is drawn as.
TEST(WatermarkRender, CharactersTheFaceLacksAreNotTheBox) {
  struct Case {
    const char* name;
    bool face_lacks_them;  // all three
  };
  const Case cases[] = {{"黑体", true}, {"宋体", true}, {"微软雅黑", true},  {"楷体", true},     {"仿宋", false},
                        {"幼圆", true}, {"隶书", true}, {"华文行楷", false}, {"华文中宋", true}, {"等线", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(choose_watermark_font(c.name, platform::find_font_family));
    const cv::Mat box = render_named_watermark(kNoFace, 32, 1.0, {255, 255, 255}, c.name);
    ASSERT_TRUE(same(box, in_the_face_alone(kNoFace, 32, c.name))) << "the face's own box";
    for (const char32_t ch : std::u32string(U"😀♔⚫")) {
      SCOPED_TRACE("U+" + QString::number(static_cast<uint>(ch), 16).toUpper().toStdString());
      QString unshown = "?";
      const cv::Mat cell = render_named_watermark(chars({ch}), 32, 1.0, {255, 255, 255}, c.name, nullptr, &unshown);
      EXPECT_FALSE(same(cell, box));
      EXPECT_EQ(unshown, "");
      if (c.face_lacks_them && ch != U'⚫') {
        EXPECT_TRUE(same(in_the_face_alone(chars({ch}), 32, c.name), box)) << "alone, the face draws its box";
      }
    }
    QString unshown = "?";
    const cv::Mat whole = render_named_watermark("棋😀♔⚫", 32, 1.0, {255, 255, 255}, c.name, nullptr, &unshown);
    EXPECT_EQ(unshown, "");
    if (c.face_lacks_them) {
      EXPECT_FALSE(same(whole, in_the_face_alone("棋😀♔⚫", 32, c.name)));
    }
  }
}

// A colour emoji (one that only the colour emoji face has) is drawn in its
// own colours at the watermark's opacity, scaled from the face's one bitmap
// size to the watermark's size; a glyph of a plain face behind the chosen
// one takes the watermark's colour.
TEST(WatermarkRender, ColourEmojiInTheirColoursAtTheWatermarksSizeAndOpacity) {
  for (const int size : {10, 32, 48}) {
    SCOPED_TRACE(size);
    QString unshown = "?";
    const cv::Mat img = render_named_watermark("👍", size, 0.8, {255, 255, 255}, "黑体", nullptr, &unshown);
    EXPECT_EQ(unshown, "");
    std::vector<cv::Mat> ch;
    cv::split(img, ch);
    double max_alpha = 0;
    cv::minMaxLoc(ch[3], nullptr, &max_alpha);
    EXPECT_EQ(max_alpha, 204);
    int yellow = 0;
    for (int y = 0; y < img.rows; ++y)
      for (int x = 0; x < img.cols; ++x) {
        const cv::Vec4b p = img.at<cv::Vec4b>(y, x);
        if (p[3] == 204 && p[2] > 200 && p[1] > 140 && p[0] < 100) ++yellow;
      }
    EXPECT_GT(yellow, size * size / 10) << "the thumb is yellow, not the watermark's white";
    const cv::Rect ink = ink_box(img);
    EXPECT_GE(ink.height, 0.8 * size);
    EXPECT_LE(ink.height, 1.3 * size);
    EXPECT_GE(ink.width, 0.7 * size);
    EXPECT_LE(ink.width, 1.3 * size);
  }
  const cv::Mat king = render_named_watermark("♔", 32, 0.8, {10, 200, 30}, "黑体");
  int inked = 0;
  for (int y = 0; y < king.rows; ++y)
    for (int x = 0; x < king.cols; ++x) {
      const cv::Vec4b p = king.at<cv::Vec4b>(y, x);
      if (p[3] == 0) continue;
      ++inked;
      EXPECT_EQ(cv::Vec3b(p[0], p[1], p[2]), cv::Vec3b(30, 200, 10));
    }
  EXPECT_GT(inked, 50);
}

// Where `part` (its ink, alpha only) lies in `whole` pixel for pixel; none
// when it lies nowhere.
std::optional<cv::Point> found_exactly(const cv::Mat& whole, const cv::Mat& part) {
  cv::Mat w, p;
  cv::extractChannel(whole, w, 3);
  cv::extractChannel(part, p, 3);
  p = p(ink_box(part));
  cv::Mat wf, pf;
  w.convertTo(wf, CV_32F);
  p.convertTo(pf, CV_32F);
  // The best place, then the pixels there compared exactly (the search's
  // own arithmetic is not exact).
  cv::Mat diff;
  cv::matchTemplate(wf, pf, diff, cv::TM_SQDIFF);
  cv::Point at;
  cv::minMaxLoc(diff, nullptr, nullptr, &at);
  if (cv::norm(w(cv::Rect(at, p.size())), p, cv::NORM_INF) != 0) return std::nullopt;
  return at;
}

// The characters the chosen face has keep their look, pixel for pixel:
// alone, and beside a character from another face.
TEST(WatermarkRender, TheChosenFacesGlyphsStayAsTheyWere) {
  for (const char* name : {"黑体", "宋体", "楷体"}) {
    SCOPED_TRACE(name);
    const QString text = "围棋课 第3讲 王老师 Go";
    EXPECT_TRUE(
        same(render_named_watermark(text, 32, 0.8, {255, 255, 255}, name), in_the_face_alone(text, 32, name, 0.8)));
    const cv::Mat mixed = render_named_watermark("围棋课 第3讲 😀 王老师 Go", 32, 1.0, {255, 255, 255}, name);
    const auto before = found_exactly(mixed, in_the_face_alone("围棋课 第3讲", 32, name));
    const auto after = found_exactly(mixed, in_the_face_alone("王老师 Go", 32, name));
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->x, WATERMARK_PADDING) << "the text begins with them";
    EXPECT_EQ(before->y, after->y + ink_box(in_the_face_alone("王老师 Go", 32, name)).y -
                             ink_box(in_the_face_alone("围棋课 第3讲", 32, name)).y)
        << "on one baseline";
    EXPECT_GT(after->x, before->x + 32 * 6) << "after the smiley";
  }
}

// A character that no installed face has is the chosen face's box, and is
// told, each once, in the order of the text. A face the user did not choose
// (none of the name's faces is installed) draws a text only where it, with
// the faces behind it, has all of it.
TEST(WatermarkRender, ACharacterNoFaceHasIsTheBoxAndIsTold) {
  const QString unassigned = chars(U"\u0378");
  QString unshown;
  render_named_watermark("棋" + kNoFace + "😀" + unassigned + kNoFace, 32, 1.0, {255, 255, 255}, "黑体", nullptr,
                         &unshown);
  EXPECT_EQ(unshown, kNoFace + unassigned);
  EXPECT_TRUE(
      same(render_named_watermark(kNoFace, 32, 1.0, {255, 255, 255}, "黑体"), in_the_face_alone(kNoFace, 32, "黑体")));

  const auto latin_only = [] { return platform::find_font_family("DejaVu Sans"); };
  ASSERT_TRUE(latin_only());
  cv::Rect box;
  EXPECT_NO_THROW(
      render_watermark("测试 ♔", 30, 1.0, {255, 255, 255}, std::nullopt, latin_only, &box, platform::fallback_fonts));
  try {
    render_watermark("测试" + kNoFace, 30, 1.0, {255, 255, 255}, std::nullopt, latin_only, &box,
                     platform::fallback_fonts);
    ADD_FAILURE() << "drawn";
  } catch (const std::exception& e) {
    EXPECT_EQ(watermark_problem(e), "没有能显示水印文字的字体") << e.what();
  }
}

// The faces behind are asked once per rendering, for each character the
// chosen face lacks once; a face that does not load is as none; a finder
// that remembers asks again only for another face or other characters.
TEST(WatermarkRender, TheFacesBehindAreAskedOnceForWhatTheFaceLacks) {
  const auto dejavu = platform::find_font_family("DejaVu Sans");
  ASSERT_TRUE(dejavu);
  std::vector<std::u32string> asked;
  const FallbackFinder fake = [&](const platform::FontFace& face, const std::u32string& code_points) {
    EXPECT_EQ(face, *cjk_sans());
    asked.push_back(code_points);
    platform::FontFallback out;
    out.faces = {*dejavu, {"/nonexistent/emoji.ttf", 0, "Broken"}};
    for (char32_t c : code_points) out.face_of.push_back(c == U'♔' ? 0 : c == U'😀' ? 1 : -1);
    return out;
  };
  QString unshown;
  render_watermark("♔棋♔😀⚫♔", 32, 1.0, {255, 255, 255}, cjk_sans(), {}, nullptr, fake, &unshown);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], U"♔😀⚫");
  EXPECT_EQ(unshown, "😀⚫");
  EXPECT_TRUE(same(render_watermark("♔", 32, 1.0, {255, 255, 255}, cjk_sans(), {}, nullptr, fake),
                   render_watermark("♔", 32, 1.0, {255, 255, 255}, dejavu, {})))
      << "the king drawn with DejaVu Sans";

  asked.clear();
  const FallbackFinder remembered = remember_last(fake);
  render_watermark("棋♔", 32, 1.0, {255, 255, 255}, cjk_sans(), {}, nullptr, remembered);
  render_watermark("棋♔", 48, 0.5, {255, 0, 0}, cjk_sans(), {}, nullptr, remembered);
  EXPECT_EQ(asked.size(), 1u) << "the same text in the same face";
  render_watermark("棋♔😀", 48, 0.5, {255, 0, 0}, cjk_sans(), {}, nullptr, remembered);
  render_watermark("棋棋", 48, 0.5, {255, 0, 0}, cjk_sans(), {}, nullptr, remembered);
  EXPECT_EQ(asked.size(), 2u) << "asked for other characters; none asked for where the face has all";
}

// Digits after Latin letters keep the forms (and widths) the face's
// character map gives them, as they have alone and after Chinese.
TEST(WatermarkRender, LatinDigitsKeepTheFacesOwnForms) {
  for (const char* name : {"黑体", "宋体"}) {
    SCOPED_TRACE(name);
    const cv::Mat digits = render_named_watermark("2024", 48, 1.0, {255, 255, 255}, name);
    EXPECT_TRUE(found_exactly(render_named_watermark("Go lesson 2024", 48, 1.0, {255, 255, 255}, name), digits));
    EXPECT_TRUE(found_exactly(render_named_watermark("第2024讲", 48, 1.0, {255, 255, 255}, name), digits));
  }
}

// ---- shaping: scripts whose letters change with their neighbours --------------

// The ink of a rendering as coverage (its alpha).
cv::Mat alpha_of(const cv::Mat& bgra) {
  cv::Mat a;
  cv::extractChannel(bgra, a, 3);
  return a;
}

// The breaks in the ink from left to right: rows of columns without ink
// between the first inked column and the last.
int breaks_in(const cv::Mat& bgra) {
  const cv::Mat a = alpha_of(bgra)(ink_box(bgra));
  cv::Mat columns;
  cv::reduce(a, columns, 0, cv::REDUCE_MAX);
  int breaks = 0;
  for (int x = 1; x < columns.cols; ++x) breaks += columns.at<uchar>(0, x) == 0 && columns.at<uchar>(0, x - 1) != 0;
  return breaks;
}

QString u(const std::u32string& s) { return QString::fromStdU32String(s); }

// Arabic typed in the designer's default font: its letters are taken from
// the face behind it, joined, and the words stand from right to left, as
// the text field shows them.
TEST(WatermarkRender, ArabicIsJoinedAndRunsFromRightToLeft) {
  const QString first = "مرحبا", second = "بكم";
  const QString text = first + " " + second;
  const WatermarkLayout layout = layout_named_watermark(text, 48, "黑体");
  ASSERT_EQ(layout.glyphs.size(), static_cast<std::size_t>(text.size())) << "one glyph a letter, and the space";
  for (std::size_t i = 0; i + 1 < layout.glyphs.size(); ++i) {
    EXPECT_GT(layout.glyphs[i].cluster, layout.glyphs[i + 1].cluster) << "the last letter at the left";
    EXPECT_LT(layout.glyphs[i].pen_x, layout.glyphs[i + 1].pen_x);
  }
  // Each letter in its joined form: not the glyph it has alone.
  for (const WatermarkGlyph& g : layout.glyphs) {
    if (text[g.cluster] == ' ') continue;
    const WatermarkLayout alone = layout_named_watermark(text.mid(g.cluster, 1), 48, "黑体");
    ASSERT_EQ(alone.glyphs.size(), 1u);
    EXPECT_EQ(layout.faces[static_cast<std::size_t>(g.face)],
              alone.faces[static_cast<std::size_t>(alone.glyphs[0].face)]);
    EXPECT_NE(g.glyph, alone.glyphs[0].glyph) << "letter " << g.cluster << " stands in its isolated form";
  }

  // In the ink: the letters in strokes along the baseline, the first word
  // at the right.
  const cv::Mat whole = render_named_watermark(text, 48, 1.0, {255, 255, 255}, "黑体");
  const cv::Mat one = render_named_watermark(first, 48, 1.0, {255, 255, 255}, "黑体");
  const cv::Mat two = render_named_watermark(second, 48, 1.0, {255, 255, 255}, "黑体");
  // Reh joins only the letter before it.
  EXPECT_EQ(breaks_in(one), 1) << "مرحبا drawn letter by letter";
  EXPECT_EQ(breaks_in(two), 0) << "بكم drawn letter by letter";
  const auto at_one = found_exactly(whole, one);
  const auto at_two = found_exactly(whole, two);
  ASSERT_TRUE(at_one && at_two) << "each word as it is alone";
  EXPECT_GT(at_one->x, at_two->x + ink_box(two).width) << "the first word at the right";
}

// A combining mark typed after its letter (as text pasted from many places
// arrives) stands above that letter, where the face puts it (or in the
// letter the face has whole with it), and takes no room of its own: in the
// chosen face, and in a face behind it.
TEST(WatermarkRender, ACombiningMarkStandsAboveItsLetter) {
  struct Case {
    std::u32string base, mark;
    const char* font;
  };
  const Case cases[] = {
      {U"e", U"\u0301", "黑体"},
      {U"n", U"\u0303", "宋体"},
      {U"a", U"\u0308", "楷体"},
      {U"\u0628", U"\u064E", "黑体"},  // fatha over beh, from the face behind 黑体
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u(c.base + c.mark).toStdString() + std::string(" in ") + c.font);
    cv::Rect base_box, marked_box;
    const cv::Mat base = render_named_watermark(u(c.base), 48, 1.0, {255, 255, 255}, c.font, &base_box);
    QString unshown;
    const cv::Mat marked =
        render_named_watermark(u(c.base + c.mark), 48, 1.0, {255, 255, 255}, c.font, &marked_box, &unshown);
    EXPECT_EQ(unshown, "");
    EXPECT_NEAR(layout_named_watermark(u(c.base + c.mark), 48, c.font).pen_end,
                layout_named_watermark(u(c.base), 48, c.font).pen_end, 2)
        << "the mark took room of its own";
    // The letter where the pen's start and the box's foot put it; the mark:
    // the ink outside it.
    const cv::Point shift(marked_box.x - base_box.x, marked_box.br().y - base_box.br().y);
    const cv::Rect letter = ink_box(base) + shift;
    cv::Mat mark = alpha_of(marked).clone();
    mark(letter & cv::Rect(0, 0, mark.cols, mark.rows)).setTo(0);
    cv::Mat nz;
    cv::findNonZero(mark, nz);
    ASSERT_FALSE(nz.empty()) << "the mark is not drawn";
    const cv::Rect mark_box = cv::boundingRect(nz);
    EXPECT_LE(mark_box.br().y, letter.y + 2) << "the mark is not above the letter";
    const int centre = mark_box.x + mark_box.width / 2;
    EXPECT_TRUE(letter.x <= centre && centre < letter.br().x) << "the mark stands beside the letter";
  }
}

// A Devanagari consonant cluster forms its conjunct: स्त is the half form
// of स joined to त, not स, a visible virama and त.
TEST(WatermarkRender, ADevanagariConjunctIsFormed) {
  const QString sa = "स", ta = "त", cluster = "स्त";
  const WatermarkLayout layout = layout_named_watermark(cluster, 48, "黑体");
  ASSERT_FALSE(layout.glyphs.empty());
  EXPECT_EQ(layout.faces[static_cast<std::size_t>(layout.glyphs[0].face)].family, "Lohit Devanagari");
  EXPECT_LT(layout.glyphs.size(), 3u) << "a glyph for each of the three characters";
  const unsigned full_sa = layout_named_watermark(sa, 48, "黑体").glyphs.at(0).glyph;
  for (const WatermarkGlyph& g : layout.glyphs) EXPECT_NE(g.glyph, full_sa) << "स in its full form";

  cv::Rect box_cluster, box_sa, box_ta;
  QString unshown;
  render_named_watermark(cluster, 48, 1.0, {255, 255, 255}, "黑体", &box_cluster, &unshown);
  render_named_watermark(sa, 48, 1.0, {255, 255, 255}, "黑体", &box_sa);
  render_named_watermark(ta, 48, 1.0, {255, 255, 255}, "黑体", &box_ta);
  EXPECT_EQ(unshown, "");
  EXPECT_LT(box_cluster.width, box_sa.width + box_ta.width - 48 / 8) << "the half form is no narrower than the full";
  const WatermarkLayout word = layout_named_watermark("नमस्ते", 48, "黑体");
  EXPECT_LT(word.glyphs.size(), 6u);
}

}  // namespace
