#include "platform/font_lookup.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {

TEST(FontLookup, InstalledFamiliesOnlyWithTheirFace) {
  // Noto Sans CJK SC is not the first face of its collection.
  for (const char* name : {"Noto Sans CJK SC", "noto sans cjk sc", "NotoSansCJKSC"}) {
    const auto face = platform::find_font_family(name);
    ASSERT_TRUE(face) << name;
    EXPECT_EQ(face->family, "Noto Sans CJK SC");
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(face->file)));
    EXPECT_TRUE(face->file.ends_with(".ttc")) << face->file;
    EXPECT_GT(face->index, 0);
  }
  const auto bold = platform::find_font_family("Noto Sans CJK SC", platform::FontWeight::Bold);
  ASSERT_TRUE(bold);
  EXPECT_NE(bold->file, platform::find_font_family("Noto Sans CJK SC")->file) << "the bold file";

  // The font configuration offers a substitute for these; they are not installed.
  for (const char* name : {"黑体", "SimHei", "Microsoft YaHei", "Arial", "No Such Family"}) {
    EXPECT_FALSE(platform::find_font_family(name)) << name;
  }
  EXPECT_FALSE(platform::find_font_family(""));
}

TEST(FontLookup, DefaultChineseFontIsACjkFace) {
  const auto face = platform::default_chinese_font();
  ASSERT_TRUE(face);
  EXPECT_NE(face->family.find("CJK"), std::string::npos) << face->family;
}

// The faces behind a face, in the system's fallback order for its family:
// the face itself for what it has, the symbols and emoji of DejaVu Sans, the
// colour emoji of Noto Color Emoji, each face once; nothing for a character
// no installed face has. The face's weight is kept: the order for a light
// or bold face begins with that face, and a bold one gets the bold DejaVu.
TEST(FontLookup, FallbackFacesFollowTheSystemsOrderForTheFamily) {
  const std::u32string asked = U"棋😀♔⚫🐼\U0010FFFD😀";
  struct Case {
    const char* family;
    platform::FontWeight weight;
    // per character of `asked`: the family answered, "" for none
    std::vector<std::string> families;
    const char* dejavu_file;  // how the file of the DejaVu face answered ends; "" for any
  };
  const Case cases[] = {
      {"Noto Sans CJK SC",
       platform::FontWeight::Regular,
       {"Noto Sans CJK SC", "DejaVu Sans", "DejaVu Sans", "DejaVu Sans", "Noto Color Emoji", "", "DejaVu Sans"},
       "DejaVuSans.ttf"},
      {"Noto Sans CJK SC",
       platform::FontWeight::Bold,
       {"Noto Sans CJK SC", "DejaVu Sans", "DejaVu Sans", "DejaVu Sans", "Noto Color Emoji", "", "DejaVu Sans"},
       "DejaVuSans-Bold.ttf"},
      {"AR PL UKai CN",
       platform::FontWeight::Regular,
       {"AR PL UKai CN", "DejaVu Sans", "DejaVu Sans", "DejaVu Sans", "Noto Color Emoji", "", "DejaVu Sans"},
       "DejaVuSans.ttf"},
      // The light handwritten Kai has the circle of its own.
      {"LXGW WenKai",
       platform::FontWeight::Light,
       {"LXGW WenKai", "DejaVu Sans", "DejaVu Sans", "LXGW WenKai", "Noto Color Emoji", "", "DejaVu Sans"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    const auto face = platform::find_font_family(c.family, c.weight);
    ASSERT_TRUE(face) << "installed by scripts/deps.sh";
    const platform::FontFallback answer = platform::fallback_fonts(*face, asked);
    ASSERT_EQ(answer.face_of.size(), asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
      SCOPED_TRACE("U+" + QString::number(static_cast<uint>(asked[i]), 16).toUpper().toStdString());
      const int f = answer.face_of[i];
      if (c.families[i].empty()) {
        EXPECT_EQ(f, -1);
        continue;
      }
      ASSERT_GE(f, 0);
      ASSERT_LT(static_cast<std::size_t>(f), answer.faces.size());
      const platform::FontFace& got = answer.faces[static_cast<std::size_t>(f)];
      EXPECT_EQ(got.family, c.families[i]);
      EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(got.file))) << got.file;
      if (got.family == c.family) {
        EXPECT_EQ(got.file, face->file) << "the face itself";
        EXPECT_EQ(got.index, face->index);
      }
      if (got.family == "DejaVu Sans") {
        EXPECT_TRUE(got.file.ends_with(c.dejavu_file)) << got.file;
      }
    }
    for (std::size_t a = 0; a < answer.faces.size(); ++a)
      for (std::size_t b = a + 1; b < answer.faces.size(); ++b)
        EXPECT_FALSE(answer.faces[a] == answer.faces[b]) << "each face once";
  }
  const auto any = platform::find_font_family("Noto Sans CJK SC");
  ASSERT_TRUE(any);
  EXPECT_EQ(platform::fallback_fonts(*any, U""), platform::FontFallback{});
}

}  // namespace
