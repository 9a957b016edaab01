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

}  // namespace
