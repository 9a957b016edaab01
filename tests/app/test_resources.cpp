/*
 * Checks that icon paths are built from the current working directory, that the icon files load as
 * images, and that style sheets get their arrow references rewritten. The ICON_ values are shared
 * state that init_icon_paths() recomputes, so a test that changes folder calls it again before
 * reading them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "app/resources.h"

namespace {

// Runs the body with the working directory set to `dir`, restoring it after.
class InFolder {
 public:
  explicit InFolder(const QString& dir) : old_(QDir::currentPath()) { QDir::setCurrent(dir); }
  ~InFolder() {
    QDir::setCurrent(old_);
    // Must follow the change back: the icon paths are global and would otherwise still point into
    // the test's folder.
    init_icon_paths();
  }

 private:
  QString old_;
};

TEST(Resources, IconPathsFollowTheWorkingDirectory) {
  QTemporaryDir tmp;
  const QString dir = tmp.path() + "/棋谱 lessons";
  ASSERT_TRUE(QDir().mkpath(dir));
  // Declared after tmp, so it is destroyed first and the process has left the folder before that
  // is removed.
  InFolder in(dir);
  const QString base = QDir::current().absolutePath();
  EXPECT_EQ(resource_path("icons/x.png"), base + "/icons/x.png");
  init_icon_paths();
  EXPECT_EQ(ICON_ARROW_DOWN, base + "/icons/arrow_down.png");
  EXPECT_EQ(ICON_ARROW_UP, base + "/icons/arrow_up.png");
  EXPECT_EQ(ICON_ARROW_SPIN, base + "/icons/arrow_down_spin.png");
  EXPECT_EQ(ICON_OKLU, base + "/icons/oklu.png");
}

// "/" already ends in a separator, so plainly appending "/icons/arrow_up.png" would give
// "//icons/arrow_up.png".
TEST(Resources, RootFolderGivesNoDoubledSeparator) {
  InFolder in("/");
  EXPECT_EQ(icon_path("arrow_up.png"), "/icons/arrow_up.png");
}

TEST(Resources, BuiltIconsExistBesideThePrograms) {
  // The tests run from the program folder, like the program itself.
  init_icon_paths();
  for (const QString& p : {ICON_ARROW_DOWN, ICON_ARROW_UP, ICON_ARROW_SPIN, ICON_OKLU}) {
    // A null image means a missing file or one that cannot be decoded.
    EXPECT_FALSE(QImage(p).isNull()) << p.toStdString();
  }
}

TEST(Resources, FixIconPathsReplacesTheArrowReferencesOnly) {
  InFolder in("/");
  init_icon_paths();
  struct Case {
    QString css, expected;
  };
  // With "/" as the folder, a replaced reference differs only by its leading slash; oklu.png and
  // the upper-case ICONS stay untouched.
  const Case cases[] = {
      {"QLabel{color:red;}", "QLabel{color:red;}"},
      {"QComboBox::down-arrow{image:url(icons/arrow_down.png);}",
       "QComboBox::down-arrow{image:url(/icons/arrow_down.png);}"},
      {"a{image:url(icons/arrow_down_spin.png);} b{image:url(icons/arrow_up.png);}",
       "a{image:url(/icons/arrow_down_spin.png);} b{image:url(/icons/arrow_up.png);}"},
      {"x{image:url(icons/arrow_down.png);} y{image:url(icons/arrow_down.png);}",
       "x{image:url(/icons/arrow_down.png);} y{image:url(/icons/arrow_down.png);}"},
      {"z{image:url(icons/oklu.png);} w{image:url(ICONS/arrow_down.png);}",
       "z{image:url(icons/oklu.png);} w{image:url(ICONS/arrow_down.png);}"},
  };
  for (const Case& c : cases) EXPECT_EQ(fix_icon_paths(c.css), c.expected) << c.css.toStdString();
}

}  // namespace
