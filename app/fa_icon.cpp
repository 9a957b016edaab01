/*
 * Draws icons from a font instead of image files. fa_icon() gets a code point from fa_glyph() and
 * a family name from fa_font_family(), then paints that one character on a transparent square. The
 * table and the family name are function-local statics, made at first use and shared by later
 * calls.
 */
#include "app/fa_icon.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace {

// The code points of the solid icons the program uses.
const QHash<QString, char32_t>& glyphs() {
  // An icon needs a row here before it can be drawn; a name without one gives 0 even if the font
  // holds the glyph.
  static const QHash<QString, char32_t> table = {
      {"fa5s.video", 0xf03d},
      {"fa5s.film", 0xf008},
      {"fa5s.cog", 0xf013},
      {"fa5s.question-circle", 0xf059},
      {"fa5s.desktop", 0xf108},
      {"fa5s.microphone", 0xf130},
      {"fa5s.camera", 0xf030},
      {"fa5s.signature", 0xf5b7},
      {"fa5s.sync-alt", 0xf2f1},
      {"fa5s.play", 0xf04b},
      {"fa5s.pause", 0xf04c},
      {"fa5s.stop", 0xf04d},
      {"fa5s.paint-brush", 0xf1fc},
      {"fa5s.folder-open", 0xf07c},
      {"fa5s.sliders-h", 0xf1de},
      {"fa5s.volume-up", 0xf028},
      {"fa5s.keyboard", 0xf11c},
      {"fa5s.trash", 0xf1f8},
      {"fa5s.eraser", 0xf12d},
      {"fa5s.palette", 0xf53f},
      {"fa5s.pencil-alt", 0xf303},
      {"fa5s.square", 0xf0c8},
      {"fa5s.circle", 0xf111},
      {"fa5s.arrow-right", 0xf061},
      {"fa5s.undo", 0xf0e2},
      {"fa5s.times", 0xf00d},
  };
  return table;
}

}  // namespace

char32_t fa_glyph(const QString& name) { return glyphs().value(name, 0); }

QString fa_font_family() {
  // Runs at the first call only, so a failed load is kept too: the name then stays empty for the
  // rest of the run. The application object must exist by then, as the folder lookup and the font
  // database need it.
  static const QString family = [] {
    const QString file = QCoreApplication::applicationDirPath() + "/fonts/fa-solid-900.ttf";
    const int id = QFontDatabase::addApplicationFont(file);
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
  }();
  return family;
}

QIcon fa_icon(const QString& name, const QColor& color) {
  const char32_t glyph = fa_glyph(name);
  const QString family = fa_font_family();
  if (glyph == 0 || family.isEmpty()) return {};

  constexpr int kSize = 64;
  QPixmap pm(kSize, kSize);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont font(family);
  // Stops Qt from taking a glyph this font lacks from some other font.
  font.setStyleStrategy(QFont::NoFontMerging);
  font.setWeight(QFont::Black);
  // 64 * 7 / 8 = 56 pixels, which leaves a margin around the glyph in the 64-pixel square.
  font.setPixelSize(kSize * 7 / 8);
  p.setFont(font);
  p.setPen(color);
  p.drawText(QRect(0, 0, kSize, kSize), Qt::AlignCenter, QString::fromUcs4(&glyph, 1));
  // Painting has to end before the pixmap is handed to the icon, since a pixmap should not be
  // copied while a painter is active on it.
  p.end();
  return QIcon(pm);
}
