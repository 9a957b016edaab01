// Rendering the watermark text with the installed fonts.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/font_lookup.h"
#include "recording/watermark.h"

namespace {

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
  auto same = [](const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0; };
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

}  // namespace
