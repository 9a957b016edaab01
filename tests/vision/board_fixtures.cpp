// Screens for measuring the board finder, drawn the way Go programs and
// everyday applications look on a 1920x1080 desktop, plus stored screenshots
// of real Go programs.

#include "vision/board_fixtures.h"

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <utility>

#ifndef TAVORA_VISION_SCREENS
#error "TAVORA_VISION_SCREENS must name the folder of the stored screenshots"
#endif

namespace {

// Size of a whole screen in pixels. Drawn scenes fill it, and stored screenshots are pasted onto a
// canvas of this size.
constexpr int kW = kSceneWidth;
constexpr int kH = kSceneHeight;
// Height of the task bar. Maximised windows end at kH - kTaskbar, so a change here moves their
// contents too.
constexpr int kTaskbar = 44;
constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Randomness and noise. Every scene seeds its own generator from its name.

class Rng {
 public:
  // The engine depends on nothing but the seed, so a scene's random content does not depend on
  // which scenes were drawn before it.
  explicit Rng(std::uint32_t seed) : gen_(seed) {}
  // Both ends can come up, and lo must not exceed hi. Each call advances the one engine, so
  // adding, removing or reordering a draw changes what comes after it in the same scene.
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen_); }
  // Takes a draw whatever p is. Where it stands behind && or ||, though, the draw happens only if
  // the condition gets that far, and the later random content depends on that.
  bool chance(double p) { return real(0.0, 1.0) < p; }
  std::uint32_t next() { return static_cast<std::uint32_t>(gen_()); }
  // The list must not be empty: with no entries the range would be 0 to -1, which the distribution
  // does not allow.
  QString pick(const QStringList& list) { return list.at(uniform(0, static_cast<int>(list.size()) - 1)); }

 private:
  std::mt19937 gen_;
};

// The 32-bit FNV-1a hash of the scene's name. Renaming a scene therefore gives it other stones,
// texts and noise. The cast to unsigned char keeps a byte above 127 from being sign-extended,
// which would flip the upper 24 bits of the hash as well.
std::uint32_t seed_of(const std::string& name) {
  std::uint32_t h = 2166136261u;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// Smooth 1-D value noise in [0, 1].
class Noise1 {
 public:
  // Takes 1024 draws from the caller's generator, so each table made moves the generator far on.
  // Tables made one after the other hold different values.
  explicit Noise1(Rng& rng) {
    for (double& v : table_) v = rng.real(0.0, 1.0);
  }
  // Blends the two table entries on either side of x. The mask wraps the index at 1024, also below
  // zero: for i = -1 it gives entry 1023 and then entry 0. At x = 2.5 the result lies halfway
  // between entries 2 and 3.
  double at(double x) const {
    const double fl = std::floor(x);
    const int i = static_cast<int>(fl);
    double f = x - fl;
    // Eases the fraction so that the curve is flat at each table entry. With plain linear blending
    // the entries would show as kinks in the grain.
    f = f * f * (3.0 - 2.0 * f);
    const double a = table_[static_cast<std::size_t>(i & 1023)];
    const double b = table_[static_cast<std::size_t>((i + 1) & 1023)];
    return a + (b - a) * f;
  }

 private:
  std::array<double, 1024> table_{};
};

// Per-pixel white noise in [0, 1] without a generator's state.
double hash_noise(int x, int y, std::uint32_t seed) {
  // The arithmetic is done on unsigned values, where overflow wraps by definition; in int the
  // products would overflow, which is undefined. The same x, y and seed give the same value,
  // whatever the order in which pixels are visited.
  std::uint32_t h =
      static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  // Keeps the low 16 bits, so 0 maps to 0 and 0xFFFF to exactly 1.
  return (h & 0xFFFFu) / 65535.0;
}

// Rounds first and limits afterwards, so 254.6 becomes 255, 300 becomes 255 and -3.2 becomes 0.
// qRgb() keeps only the low byte of each channel, so a value outside the range would wrap to a
// wrong colour.
int clamp255(double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); }

// Rises from 0 at a to 1 at b and stays flat outside; a and b must differ, as their distance is
// the divisor. For smoothstep(0.52, 0.92, 0.72) t is 0.5 and so is the result.
double smoothstep(double a, double b, double x) {
  const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// ---------------------------------------------------------------------------
// Text and themes.

QFont sans(int px, bool bold = false) {
  QFont f(QStringLiteral("DejaVu Sans"));
  // Sizes are given in pixels rather than points, so that text keeps its size next to the fixed
  // pixel layouts whatever resolution the paint device reports.
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

QFont mono(int px) {
  QFont f(QStringLiteral("DejaVu Sans Mono"));
  // If the named family is not installed, this asks the font matcher for another fixed-width face.
  // The terminal and the move list rely on equal column widths.
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(px);
  return f;
}

// Sets the painter's font and pen and leaves them set. Code that draws a shape after a text must
// choose its own pen, or the outline comes out in the text's colour.
void text(QPainter& p, const QRect& r, const QString& s, const QColor& c, const QFont& f,
          int flags = Qt::AlignLeft | Qt::AlignVCenter) {
  p.setFont(f);
  p.setPen(c);
  p.drawText(r, flags, s);
}

// The colours a window is painted with. theme() fills the fields by position, and most of them
// have the same type, so swapping two fields here would swap colours without a compile error.
struct Theme {
  bool dark;
  QColor window;  // window background
  QColor base;    // lists, text fields, pages
  QColor alt;     // alternate rows, cards
  QColor text;
  QColor dim;
  QColor title;  // title bar
  QColor title_text;
  QColor border;
  QColor button;
  QColor accent;
  QColor line;  // separators and grid lines of tables
};

// Both themes are built on the first call and live until the program ends, so callers may keep the
// reference they get.
const Theme& theme(bool dark) {
  static const Theme light{false,
                           QColor(0xf2, 0xf2, 0xf2),
                           QColor(0xff, 0xff, 0xff),
                           QColor(0xf6, 0xf8, 0xfa),
                           QColor(0x1d, 0x1d, 0x1f),
                           QColor(0x6a, 0x6d, 0x72),
                           QColor(0xde, 0xe2, 0xe7),
                           QColor(0x22, 0x22, 0x22),
                           QColor(0xb4, 0xb9, 0xc0),
                           QColor(0xfb, 0xfb, 0xfc),
                           QColor(0x2f, 0x6f, 0xd0),
                           QColor(0xd6, 0xd9, 0xdd)};
  static const Theme dark_theme{true,
                                QColor(0x2b, 0x2d, 0x31),
                                QColor(0x1e, 0x1f, 0x22),
                                QColor(0x33, 0x36, 0x3b),
                                QColor(0xe4, 0xe6, 0xea),
                                QColor(0x98, 0x9c, 0xa3),
                                QColor(0x3a, 0x3d, 0x42),
                                QColor(0xee, 0xee, 0xee),
                                QColor(0x12, 0x13, 0x15),
                                QColor(0x3e, 0x42, 0x48),
                                QColor(0x4c, 0x8d, 0xf6),
                                QColor(0x45, 0x48, 0x4e)};
  return dark ? dark_theme : light;
}

// Vocabulary for sentence() and for short labels. Changing the number of words changes which word
// a draw picks, and with it the text of the scenes that use the list.
const QStringList kWords = {
    "the",      "stone",  "group",     "moyo",      "shape",     "sente",   "gote",     "ladder",    "net",
    "eye",      "life",   "death",     "corner",    "side",      "center",  "invasion", "reduction", "joseki",
    "fuseki",   "tesuji", "ko",        "threat",    "atari",     "connect", "cut",      "extend",    "hane",
    "approach", "pincer", "enclosure", "territory", "influence", "weak",    "strong",   "thickness", "move",
    "black",    "white",  "should",    "play",      "here",      "instead", "because",  "after",     "this",
    "lesson",   "review", "mistake",   "better",    "keeps",     "and",     "with",     "for",       "of",
    "a",        "is",     "to",        "in",        "on",        "at",      "that",     "we",        "see"};

// Joins between min_words and max_words random words with spaces, capitalises the first and ends
// with a full stop, or in about 15 of 100 cases with a question mark.
QString sentence(Rng& rng, int min_words, int max_words) {
  const int n = rng.uniform(min_words, max_words);
  QString s;
  for (int i = 0; i < n; ++i) {
    QString w = rng.pick(kWords);
    // Writes into the first character, so an empty string must not get into kWords.
    if (i == 0) w[0] = w[0].toUpper();
    s += (i ? " " : "") + w;
  }
  return s + (rng.chance(0.15) ? "?" : ".");
}

const QStringList kPlayers = {"Shusaku",    "Go Seigen",  "Cho Chikun", "Lee Sedol",  "Fujisawa Rina", "Shin Jinseo",
                              "Ke Jie",     "Iyama Yuta", "Choi Jeong", "Yoshida M.", "Anna K.",       "Tomasz W.",
                              "Sensei Ito", "Student 3",  "guest4417",  "kifu_fan",   "Nakamura",      "Park J."};
const QStringList kRanks = {"9p", "7d", "5d", "3d", "1d", "1k", "2k", "5k", "8k", "12k"};

// ---------------------------------------------------------------------------
// Desktop: wallpaper, icons, taskbar, window frames and common widgets.

enum class Wallpaper { Light, Dark, Teal, Landscape };

// Paints a sky, a sun and three ridges into r. It serves as the wallpaper, as the large photo and
// as the small thumbnails, so the measures are mostly shares of the rectangle.
void draw_landscape(QPainter& p, const QRect& r, Rng& rng) {
  p.save();
  // The ridges run up to 40 pixels past the right edge. Without the clip they would paint over
  // whatever surrounds a photo or thumbnail; the restore at the end removes the clip again.
  p.setClipRect(r);
  QLinearGradient sky(r.topLeft(), r.bottomLeft());
  sky.setColorAt(0.0, QColor(0x3d, 0x6f, 0xb6));
  sky.setColorAt(0.55, QColor(0xf2, 0xb8, 0x8a));
  sky.setColorAt(1.0, QColor(0x4a, 0x55, 0x48));
  p.fillRect(r, sky);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xff, 0xe9, 0xb0, 220));
  p.drawEllipse(QPointF(r.x() + r.width() * 0.7, r.y() + r.height() * 0.42), r.height() * 0.06, r.height() * 0.06);
  const std::array<QColor, 3> ridges = {QColor(0x6b, 0x6f, 0x8f), QColor(0x4d, 0x5a, 0x66), QColor(0x2e, 0x3b, 0x33)};
  // Painted from the farthest ridge to the nearest, each starting a tenth of the height lower
  // (0.55, 0.65, 0.75) and covering the foot of the one before.
  for (std::size_t k = 0; k < ridges.size(); ++k) {
    QPolygonF poly;
    const double base = r.y() + r.height() * (0.55 + 0.1 * static_cast<double>(k));
    poly << QPointF(r.x(), r.bottom() + 1);
    double y = base;
    // Going on until 40 pixels past the edge puts the last point beyond r.right(), so the ridge
    // spans the full width even when the width is not a multiple of 40.
    for (int x = r.x(); x <= r.right() + 40; x += 40) {
      // A random walk of up to 30 pixels per step, held between 18 % of the height above the base
      // line and 5 % below it. On a thumbnail 66 pixels high that is about 12 pixels up and 3
      // down, so there the limits shape the ridge more than the steps do.
      y = std::clamp(y + rng.real(-30.0, 30.0), base - r.height() * 0.18, base + r.height() * 0.05);
      poly << QPointF(x, y);
    }
    poly << QPointF(r.right() + 40, r.bottom() + 1);
    p.setBrush(ridges[k]);
    p.drawPolygon(poly);
  }
  p.restore();
}

// Fills the whole screen and so has to come first in a scene. The kinds take different numbers of
// draws, Teal none at all, so giving a scene another wallpaper also changes its later random
// content.
void draw_wallpaper(QPainter& p, Wallpaper w, Rng& rng) {
  const QRect screen(0, 0, kW, kH);
  switch (w) {
    case Wallpaper::Light: {
      QLinearGradient g(0, 0, kW, kH);
      g.setColorAt(0, QColor(0xc4, 0xd6, 0xea));
      g.setColorAt(1, QColor(0xee, 0xe8, 0xf3));
      p.fillRect(screen, g);
      p.setPen(Qt::NoPen);
      for (int i = 0; i < 6; ++i) {
        p.setBrush(QColor(255, 255, 255, rng.uniform(18, 40)));
        p.drawEllipse(QPointF(rng.real(0, kW), rng.real(0, kH)), rng.real(200, 600), rng.real(150, 400));
      }
      break;
    }
    case Wallpaper::Dark: {
      QLinearGradient g(0, 0, kW * 0.3, kH);
      g.setColorAt(0, QColor(0x10, 0x1a, 0x2e));
      g.setColorAt(1, QColor(0x28, 0x1c, 0x3a));
      p.fillRect(screen, g);
      p.setPen(Qt::NoPen);
      for (int i = 0; i < 5; ++i) {
        // The glow fades to alpha 0 at its radius, and a gradient goes on with its last colour
        // beyond that. Filling the whole screen with it therefore tints only the disc.
        QRadialGradient glow(QPointF(rng.real(0, kW), rng.real(0, kH)), rng.real(250, 600));
        glow.setColorAt(0, QColor(0x5a, 0x4c, 0xc8, 60));
        glow.setColorAt(1, QColor(0x5a, 0x4c, 0xc8, 0));
        p.setBrush(glow);
        p.drawRect(screen);
      }
      break;
    }
    case Wallpaper::Teal:
      p.fillRect(screen, QColor(0x2a, 0x7b, 0x88));
      break;
    case Wallpaper::Landscape:
      draw_landscape(p, screen, rng);
      break;
  }
}

// A folder is one outline with a raised tab at its upper left; anything else is a white page with
// text lines and a coloured band at the foot. The shapes follow the size of r, which ranges from
// 20 to 80 pixels in these scenes. Pen and brush stay changed afterwards.
void draw_file_icon(QPainter& p, const QRect& r, const QColor& c, bool folder) {
  p.setPen(QPen(c.darker(140), 1));
  p.setBrush(c);
  if (folder) {
    QPainterPath path;
    const QRectF f = QRectF(r).adjusted(2, r.height() * 0.2, -2, -r.height() * 0.08);
    path.moveTo(f.left(), f.top());
    path.lineTo(f.left() + f.width() * 0.38, f.top());
    path.lineTo(f.left() + f.width() * 0.46, f.top() + f.height() * 0.12);
    path.lineTo(f.right(), f.top() + f.height() * 0.12);
    path.lineTo(f.right(), f.bottom());
    path.lineTo(f.left(), f.bottom());
    path.closeSubpath();
    p.drawPath(path);
  } else {
    const QRectF f = QRectF(r).adjusted(r.width() * 0.18, 2, -r.width() * 0.18, -2);
    p.setBrush(QColor(0xfa, 0xfa, 0xfa));
    p.drawRect(f);
    p.fillRect(QRectF(f.left(), f.bottom() - f.height() * 0.3, f.width(), f.height() * 0.3), c);
    p.setPen(QPen(QColor(0xb0, 0xb0, 0xb0), 1));
    for (int i = 0; i < 4; ++i) {
      const double y = f.top() + f.height() * (0.18 + 0.11 * i);
      p.drawLine(QPointF(f.left() + 5, y), QPointF(f.right() - 5, y));
    }
  }
}

// dark describes the background, so it selects light labels. The landscape counts as dark here,
// which is why callers do not simply pass the theme of the window.
void draw_desktop_icons(QPainter& p, bool dark) {
  const QStringList names = {"Home", "Trash", "Lessons", "Games 2024", "notes.txt", "Recordings"};
  const QColor label = dark ? QColor(0xf0, 0xf0, 0xf0) : QColor(0x10, 0x10, 0x10);
  for (int i = 0; i < names.size(); ++i) {
    const QRect cell(16, 16 + i * 104, 88, 96);
    // A name without a dot counts as a folder, so of this list only notes.txt gets the page icon.
    const bool folder = !names[i].contains('.');
    draw_file_icon(p, QRect(cell.x() + 16, cell.y() + 4, 56, 56),
                   folder ? QColor(0xe8, 0xb9, 0x4a) : QColor(0x5b, 0x8d, 0xd8), folder);
    text(p, QRect(cell.x(), cell.y() + 62, cell.width(), 28), names[i], label, sans(12),
         Qt::AlignHCenter | Qt::AlignTop);
  }
}

// Covers the lowest kTaskbar rows of the screen. Callers paint it last, so that it lies over
// windows that reach down that far, as it would on a real desktop.
void draw_taskbar(QPainter& p, bool dark, Rng& rng) {
  const QRect bar(0, kH - kTaskbar, kW, kTaskbar);
  p.fillRect(bar, dark ? QColor(0x1b, 0x1c, 0x1f) : QColor(0xe9, 0xec, 0xf0));
  p.fillRect(QRect(0, bar.y(), kW, 1), dark ? QColor(0x33, 0x33, 0x36) : QColor(0xc8, 0xcc, 0xd2));
  p.setPen(Qt::NoPen);
  const std::array<QColor, 7> colours = {QColor(0x31, 0x7a, 0xe0), QColor(0xe0, 0x6c, 0x31), QColor(0x3c, 0xa5, 0x5c),
                                         QColor(0x8e, 0x5c, 0xd8), QColor(0xd8, 0x3c, 0x5c), QColor(0x28, 0x28, 0x28),
                                         QColor(0xd0, 0xa5, 0x2a)};
  p.setBrush(dark ? QColor(0x4c, 0x8d, 0xf6) : QColor(0x2f, 0x6f, 0xd0));
  p.drawRoundedRect(QRect(10, bar.y() + 7, 30, 30), 6, 6);
  // At most seven buttons, one for each entry of colours. Raising the upper limit needs more
  // colours, since the array is indexed without a check.
  const int n = rng.uniform(5, 7);
  for (int i = 0; i < n; ++i) {
    p.setBrush(colours[static_cast<std::size_t>(i)]);
    p.drawRoundedRect(QRect(60 + i * 46, bar.y() + 8, 28, 28), 6, 6);
  }
  const QColor fg = dark ? QColor(0xe8, 0xe8, 0xe8) : QColor(0x20, 0x20, 0x20);
  // The minute is padded to two digits with zeros, so 9 and 5 give 9:05.
  text(p, QRect(kW - 120, bar.y(), 108, kTaskbar / 2 + 4),
       QString("%1:%2").arg(rng.uniform(8, 21)).arg(rng.uniform(0, 59), 2, 10, QChar('0')), fg, sans(13),
       Qt::AlignRight | Qt::AlignBottom);
  // Days stop at 28, so any month drawn gives a date that exists.
  text(p, QRect(kW - 120, bar.y() + kTaskbar / 2 + 2, 108, kTaskbar / 2 - 4),
       QString("2024-%1-%2").arg(rng.uniform(1, 12), 2, 10, QChar('0')).arg(rng.uniform(1, 28), 2, 10, QChar('0')), fg,
       sans(11), Qt::AlignRight | Qt::AlignTop);
  // The pen is still the one the last text() left behind, so the dots get an outline in the same
  // colour as their fill.
  for (int i = 0; i < 3; ++i) {
    p.setBrush(fg);
    p.drawEllipse(QPointF(kW - 200 + i * 24, bar.y() + kTaskbar / 2), 6, 6);
  }
}

// A window's frame and title bar; returns the client area.
QRect draw_frame(QPainter& p, const QRect& f, const QString& title, const Theme& t) {
  // The shadow is eight translucent layers, each one pixel larger on every side than the last and
  // shifted three pixels down. Close to the window they all overlap and look darkest; at the rim
  // only the largest is left, which makes the edge soft.
  p.setPen(Qt::NoPen);
  for (int i = 1; i <= 8; ++i) {
    p.setBrush(QColor(0, 0, 0, 9));
    p.drawRoundedRect(f.adjusted(-i, -i + 3, i, i + 3), 4 + i, 4 + i);
  }
  // The whole frame is filled with the border colour first. Title bar and client area are then
  // painted one pixel inside it, and what remains visible is the border line.
  p.fillRect(f, t.border);
  const QRect bar(f.x() + 1, f.y() + 1, f.width() - 2, 32);
  p.fillRect(bar, t.title);
  text(p, bar, title, t.title_text, sans(13, true), Qt::AlignCenter);
  // minimise, maximise, close
  const int cy = bar.center().y();
  QPen pen(t.title_text, 1.4);
  p.setPen(pen);
  // The three symbols are placed from the right edge inwards, 40 pixels apart: first the cross,
  // then the square, then the bar.
  int x = bar.right() - 26;
  p.drawLine(QPointF(x - 6, cy - 6), QPointF(x + 6, cy + 6));
  p.drawLine(QPointF(x - 6, cy + 6), QPointF(x + 6, cy - 6));
  x -= 40;
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(x - 6, cy - 6, 12, 12));
  x -= 40;
  p.drawLine(QPointF(x - 6, cy + 5), QPointF(x + 6, cy + 5));
  // One pixel of border and 32 of title bar lie above the client area and one of border below it.
  // A frame of 1500 x 970 thus leaves 1498 x 936.
  const QRect client(f.x() + 1, f.y() + 33, f.width() - 2, f.height() - 34);
  p.fillRect(client, t.window);
  return client;
}

// Menu bar across the top of `r`; returns its height.
int draw_menu_bar(QPainter& p, const QRect& r, const Theme& t, const QStringList& items) {
  const int h = 26;
  p.fillRect(QRect(r.x(), r.y(), r.width(), h), t.window);
  int x = r.x() + 10;
  const QFontMetrics fm(sans(13));
  for (const QString& item : items) {
    text(p, QRect(x, r.y(), 200, h), item, t.text, sans(13));
    // Moves on by the measured width of the label, so the gaps between items stay equal whatever
    // the words are.
    x += fm.horizontalAdvance(item) + 22;
  }
  return h;
}

// Tool bar of small icon buttons; returns its height.
int draw_toolbar(QPainter& p, const QRect& r, const Theme& t, Rng& rng, int buttons) {
  // Callers take the returned height off the top of their rectangle before they place the next bar
  // or the content.
  const int h = 40;
  const QRect bar(r.x(), r.y(), r.width(), h);
  p.fillRect(bar, t.window);
  p.fillRect(QRect(r.x(), r.y() + h - 1, r.width(), 1), t.line);
  int x = r.x() + 8;
  for (int i = 0; i < buttons; ++i) {
    const QRect b(x, r.y() + 5, 30, 30);
    // The first button of each group of four is painted in the accent colour.
    const QColor glyph = i % 4 == 0 ? t.accent : t.dim;
    p.setPen(QPen(glyph, 2));
    p.setBrush(Qt::NoBrush);
    // One draw per button, so the number of buttons decides how far the generator moves on.
    switch (rng.uniform(0, 5)) {
      case 0:
        p.drawEllipse(b.adjusted(8, 8, -8, -8));
        break;
      case 1:
        p.drawRect(b.adjusted(8, 8, -8, -8));
        break;
      case 2: {
        QPolygonF tri;
        tri << QPointF(b.x() + 10, b.y() + 8) << QPointF(b.x() + 22, b.center().y())
            << QPointF(b.x() + 10, b.bottom() - 7);
        p.drawPolygon(tri);
        break;
      }
      case 3:
        p.drawLine(b.x() + 8, b.center().y(), b.right() - 8, b.center().y());
        p.drawLine(b.x() + 8, b.center().y(), b.x() + 14, b.center().y() - 6);
        p.drawLine(b.x() + 8, b.center().y(), b.x() + 14, b.center().y() + 6);
        break;
      case 4:
        for (int k = 0; k < 3; ++k) p.drawLine(b.x() + 8, b.y() + 10 + k * 5, b.right() - 8, b.y() + 10 + k * 5);
        break;
      default:
        p.drawRoundedRect(b.adjusted(7, 9, -7, -9), 2, 2);
        break;
    }
    // Buttons stand 36 pixels apart, with 10 more after each fourth one for the separator.
    // Fourteen buttons take 14 * 36 + 3 * 10 = 534 pixels; nothing here stops them at the right
    // edge of r, so the caller has to ask for a number that fits.
    x += 36;
    if (i % 4 == 3) {
      p.fillRect(QRect(x + 2, r.y() + 9, 1, 22), t.line);
      x += 10;
    }
  }
  return h;
}

// Status bar along the bottom of `r`; returns its height.
int draw_status_bar(QPainter& p, const QRect& r, const Theme& t, const QString& msg) {
  const int h = 24;
  // QRect::bottom() is the last row inside the rectangle, not the one after it, hence the + 1. For
  // rows 0 to 99 the bar covers 76 to 99.
  const QRect bar(r.x(), r.bottom() + 1 - h, r.width(), h);
  p.fillRect(bar, t.window);
  p.fillRect(QRect(bar.x(), bar.y(), bar.width(), 1), t.line);
  text(p, bar.adjusted(10, 0, -10, 0), msg, t.dim, sans(12));
  return h;
}

void draw_button(QPainter& p, const QRect& r, const QString& label, const Theme& t, bool primary = false) {
  p.setPen(QPen(primary ? t.accent.darker(115) : t.border, 1));
  p.setBrush(primary ? t.accent : t.button);
  // With antialiasing on, a one pixel pen drawn on whole coordinates smears over two rows of
  // pixels. The inset by half a pixel puts it on pixel centres and keeps the outline sharp and
  // inside r.
  p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  text(p, r, label, primary ? QColor(Qt::white) : t.text, sans(13), Qt::AlignCenter);
}

void draw_field(QPainter& p, const QRect& r, const QString& value, const Theme& t) {
  p.setPen(QPen(t.border, 1));
  p.setBrush(t.base);
  p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  text(p, r.adjusted(8, 0, -8, 0), value, t.text, sans(13));
}

// The point x, y is the upper left corner of the 16 pixel box. The label's rectangle begins four
// pixels higher and is 24 high, so both are centred on y + 8.
void draw_checkbox(QPainter& p, int x, int y, const QString& label, bool on, const Theme& t) {
  p.setPen(QPen(on ? t.accent : t.border, 1));
  p.setBrush(on ? t.accent : t.base);
  p.drawRoundedRect(QRectF(x + 0.5, y + 0.5, 15, 15), 3, 3);
  if (on) {
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(x + 4, y + 8), QPointF(x + 7, y + 11));
    p.drawLine(QPointF(x + 7, y + 11), QPointF(x + 12, y + 5));
  }
  text(p, QRect(x + 24, y - 4, 400, 24), label, t.text, sans(13));
}

// Lines of prose filling `r`.
void draw_paragraphs(QPainter& p, const QRect& r, Rng& rng, int px, const QColor& colour) {
  // Line spacing for the font size: 13 pixels give 13 + 6 + 2 = 21, 15 give 24.
  const int step = px + px / 2 + 2;
  const QFontMetrics fm(sans(px));
  int y = r.y();
  // Draws only lines that fit completely, so a rectangle that is too low, or has a negative
  // height, stays empty and takes no draws.
  while (y + step <= r.bottom()) {
    // A line wider than r then loses its last word, again and again, until it fits: "Stone eye
    // net." becomes "Stone eye". If no space is left, lastIndexOf() returns -1 and chop() empties
    // the string, which also ends the loop.
    QString line = sentence(rng, 3, 14);
    while (fm.horizontalAdvance(line) > r.width() && line.size() > 4) line.chop(line.size() - line.lastIndexOf(' '));
    text(p, QRect(r.x(), y, r.width(), step), line, colour, sans(px));
    y += step;
    if (rng.chance(0.12)) y += step / 2;
  }
}

// ---------------------------------------------------------------------------
// The Go board.

enum class Surface { Flat, Grain };
// Shaded stones have a highlight and a drop shadow, flat ones a plain fill and an outline.
// draw_stone() does both.
enum class StoneLook { Flat, Shaded };
// How many stones place_stones() puts down: none, a handful near the corners, a game in progress,
// or a board with nearly finished territories.
enum class Fill { Empty, Few, Midgame, Full };
// LastMove marks the last stone placed, Numbers counts up to forty of the latest stones, and
// Letters marks empty points with letters and some stones with triangles.
enum class Markup { None, LastMove, Numbers, Letters };
// OnBoard writes the labels into the margin of the board's surface, so they lie inside the
// reported rectangle. Outside writes them on the window around it, so they do not count as part of
// the board.
enum class Coords { None, OnBoard, Outside };

// How a board is painted, apart from its place and size on the screen. The size must not exceed
// 19, the number of column letters; these scenes use 9, 13 and 19.
struct BoardLook {
  int size = 19;
  Surface surface = Surface::Flat;
  QColor color = QColor(0xdc, 0xb3, 0x5c);
  QColor line = QColor(0x10, 0x10, 0x10);
  // Below 1.5 draw_board() adds a heavier square around the grid.
  double line_width = 1.0;
  StoneLook stones = StoneLook::Shaded;
  Fill fill = Fill::Midgame;
  Coords coords = Coords::None;
  Markup markup = Markup::LastMove;
  bool bevel = false;  // drop shadow under the board and a raised rim
};

// Wood with straight grain running top to bottom, as on a kaya or spruce
// board: fine dark fibres, broad lighter and darker bands, a slow wave.
QImage wood_grain(const QSize& size, const QColor& base, std::uint32_t seed) {
  // The grain has its own generator, so the caller spends a single draw on the seed however much
  // noise is made here.
  Rng rng(seed);
  const Noise1 fine(rng), medium(rng), broad(rng), wave(rng);
  const double phase = rng.real(0.0, 2 * kPi);
  const double bend = rng.real(8.0, 22.0);
  const double tilt = rng.real(-0.04, 0.04);
  QImage img(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    // How far this row is pushed sideways: a sine of 8 to 22 pixels that needs about 1800 rows for
    // one period, up to 10 pixels of slow noise, and a tilt of at most 4 %, which is 32 pixels
    // over 800 rows. Fibres keep the same u from row to row, so the shift makes them wave.
    const double shift = bend * std::sin(y * 0.0035 + phase) + 10.0 * wave.at(y * 0.012) + tilt * y;
    // Format_RGB32 stores one QRgb per pixel, which is what makes this cast valid. Another format
    // above would need other code here.
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      const double u = x + shift;
      // The fine noise changes about every 3 pixels and the medium one every 13. Mixed, they give
      // fibres of uneven width.
      const double fibre = 0.6 * fine.at(u / 3.1) + 0.4 * medium.at(u / 13.0);
      // How much darker than the base colour the pixel is. Fibres count only where their noise
      // exceeds 0.52 and add up to 0.17; broad bands add or take up to 0.045 and the noise of
      // single pixels up to 0.015. The sum lies between -0.06 and 0.23, where a negative value
      // lightens.
      const double d = 0.17 * smoothstep(0.52, 0.92, fibre) + 0.09 * (broad.at(u / 90.0) - 0.5) +
                       0.03 * (hash_noise(x, y, seed) - 0.5);
      // Blue falls fastest and red slowest, so darker wood turns browner instead of grey. With d =
      // 0.1 the colour (232, 190, 122) becomes (217, 171, 104).
      row[x] = qRgb(clamp255(base.red() * (1.0 - 0.65 * d)), clamp255(base.green() * (1.0 - d)),
                    clamp255(base.blue() * (1.0 - 1.45 * d)));
    }
  }
  return img;
}

// A stone on a grid point, with column and row counted from 0 at the upper left.
struct Stone {
  int col;
  int row;
  bool black;
};

// Chooses the stones for a board of n lines and returns them in the order they were put down.
// draw_board() relies on that order: the last one is the last move, and numbers follow it. No
// point gets two stones.
std::vector<Stone> place_stones(Fill fill, int n, Rng& rng) {
  std::vector<Stone> out;
  std::vector<char> taken(static_cast<std::size_t>(n * n), 0);
  // Tests the range before it looks at taken, so callers may pass points beside the board and
  // simply get false.
  const auto free_at = [&](int c, int r) {
    return c >= 0 && r >= 0 && c < n && r < n && !taken[static_cast<std::size_t>(r * n + c)];
  };
  // Does not check the point itself; the caller must know that it is free and on the board.
  const auto put = [&](int c, int r, bool black) {
    taken[static_cast<std::size_t>(r * n + c)] = 1;
    out.push_back({c, r, black});
  };
  // The line of the corner star points, counted from 0: 3 on the larger boards, 2 on 9 lines.
  const int edge = n >= 13 ? 3 : 2;
  switch (fill) {
    case Fill::Empty:
      break;
    case Fill::Few: {
      const int count = rng.uniform(4, n == 9 ? 6 : 10);
      // No limit on the tries is needed, because there are more candidate points than stones. On 9
      // lines the columns and rows are 2, 3, 5 and 6, which makes 16 points for at most 6 stones;
      // on 19 they are 2 to 4 and 14 to 16.
      while (static_cast<int>(out.size()) < count) {
        const int c = rng.chance(0.5) ? rng.uniform(2, edge + 1) : n - 1 - rng.uniform(2, edge + 1);
        const int r = rng.chance(0.5) ? rng.uniform(2, edge + 1) : n - 1 - rng.uniform(2, edge + 1);
        // The colour follows the number of stones already placed, so rejected tries do not disturb
        // the alternation; black begins.
        if (free_at(c, r)) put(c, r, out.size() % 2 == 0);
      }
      break;
    }
    case Fill::Midgame: {
      const int count = n == 19 ? rng.uniform(55, 110) : n == 13 ? rng.uniform(25, 45) : rng.uniform(12, 24);
      // Stops a run of unlucky tries after 20000, in which case the board gets fewer stones than
      // count.
      int guard = 0;
      while (static_cast<int>(out.size()) < count && ++guard < 20000) {
        int c = 0, r = 0;
        // Three tries in four land within two lines of one of the latest six stones, which makes
        // the stones gather in groups as in a real game. The others may fall anywhere except on
        // the two outer lines.
        if (!out.empty() && rng.chance(0.75)) {
          // A reference into out. Its column and row are read before put() adds a stone, as
          // growing the vector may move the elements.
          const Stone& near = out[out.size() - static_cast<std::size_t>(
                                                   rng.uniform(1, std::min<int>(6, static_cast<int>(out.size()))))];
          c = near.col + rng.uniform(-2, 2);
          r = near.row + rng.uniform(-2, 2);
        } else {
          c = rng.uniform(2, n - 3);
          r = rng.uniform(2, n - 3);
        }
        if (free_at(c, r)) put(c, r, out.size() % 2 == 0);
      }
      break;
    }
    case Fill::Full: {
      // Territories from a few random bumps; borders are walls of stones,
      // insides mostly filled with a few dead stones of the other colour.
      struct Bump {
        // A round hill or hollow in the field: its centre, its spread and its sign. Positive
        // ground becomes black, the rest white.
        double x, y, s, w;
      };
      std::vector<Bump> bumps;
      // The signs alternate and begin with minus, so there are four hollows and three hills.
      // Subtracting the median further down evens that out.
      for (int i = 0; i < 7; ++i)
        bumps.push_back({rng.real(0, n), rng.real(0, n), rng.real(n * 0.15, n * 0.4), i % 2 ? 1.0 : -1.0});
      std::vector<double> field(static_cast<std::size_t>(n * n));
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
          double v = 0;
          for (const Bump& b : bumps)
            v += b.w * std::exp(-((c - b.x) * (c - b.x) + (r - b.y) * (r - b.y)) / (2 * b.s * b.s));
          field[static_cast<std::size_t>(r * n + c)] = v;
        }
      // Centred on its median, so that both colours hold about half the board.
      std::vector<double> sorted = field;
      // Puts only the middle element in its sorted place, which is enough for the median; for 361
      // points it is index 180. It works on a copy because field has to keep its values at their
      // points.
      std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
      const double median = sorted[sorted.size() / 2];
      for (double& v : field) v -= median;
      std::vector<std::pair<int, int>> points;
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) points.emplace_back(c, r);
      // The order of the points becomes the order of the stones. Without the shuffle the last move
      // would lie in the bottom right corner and numbers would run along the rows. The separate
      // engine costs the scene's generator one draw.
      std::shuffle(points.begin(), points.end(), std::mt19937(rng.next()));
      for (const auto& [c, r] : points) {
        const bool black = field[static_cast<std::size_t>(r * n + c)] > 0;
        bool border = false;
        // A point is on a border when one of its four neighbours belongs to the other colour.
        // Neighbours beyond the edge of the board do not count.
        for (const auto& [dc, dr] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
          const int cc = c + dc, rr = r + dr;
          if (cc >= 0 && rr >= 0 && cc < n && rr < n && (field[static_cast<std::size_t>(rr * n + cc)] > 0) != black)
            border = true;
        }
        // Border points get a stone in any case, so the walls between territories have no gaps; of
        // the others about 72 in 100 do. Roughly 4 in 100 of the stones placed then change colour
        // and stand for dead ones. The first chance() is drawn only for points off the border.
        if (border || rng.chance(0.72)) put(c, r, rng.chance(0.04) ? !black : black);
      }
      break;
    }
  }
  return out;
}

// Draws one stone of radius r around c and leaves the painter as it found it. Other games' discs
// and the stones on the player cards use it as well.
void draw_stone(QPainter& p, const QPointF& c, double r, bool black, StoneLook look) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  if (look == StoneLook::Flat) {
    // The outline is centred on the circle, so half its width reaches beyond r.
    p.setPen(QPen(black ? QColor(0, 0, 0) : QColor(0x30, 0x30, 0x30), std::max(1.0, r * 0.07)));
    p.setBrush(black ? QColor(0x14, 0x14, 0x14) : QColor(0xf6, 0xf6, 0xf4));
    p.drawEllipse(c, r, r);
  } else {
    p.setPen(Qt::NoPen);
    // The shadow is painted first and slightly down to the right. The stone then covers it except
    // for a thin crescent.
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawEllipse(c + QPointF(r * 0.09, r * 0.12), r, r);
    // The focal point lies up and to the left of the centre, which puts the highlight there,
    // opposite the shadow. It is about 0.53 r away and must stay inside the circle for the
    // gradient to look right.
    QRadialGradient g(c, r, c - QPointF(r * 0.35, r * 0.4));
    if (black) {
      g.setColorAt(0.0, QColor(0x74, 0x74, 0x74));
      g.setColorAt(0.35, QColor(0x2c, 0x2c, 0x2c));
      g.setColorAt(1.0, QColor(0x06, 0x06, 0x06));
    } else {
      g.setColorAt(0.0, QColor(0xff, 0xff, 0xff));
      g.setColorAt(0.55, QColor(0xea, 0xea, 0xe4));
      g.setColorAt(1.0, QColor(0xb4, 0xb4, 0xae));
    }
    p.setBrush(g);
    p.drawEllipse(c, r, r);
  }
  p.restore();
}

// Grid points that carry a dot, counted from 0. Any size other than 19 and 13 gets the points of a
// 9 line board.
std::vector<std::pair<int, int>> star_points(int n) {
  if (n == 19) return {{3, 3}, {9, 3}, {15, 3}, {3, 9}, {9, 9}, {15, 9}, {3, 15}, {9, 15}, {15, 15}};
  if (n == 13) return {{3, 3}, {9, 3}, {6, 6}, {3, 9}, {9, 9}};
  return {{2, 2}, {6, 2}, {4, 4}, {2, 6}, {6, 6}};
}

const char* const kColumnLetters = "ABCDEFGHJKLMNOPQRST";

// Draws the board with its surface exactly filling `r`; coordinates outside
// the board are written in `label_ink`.
void draw_board(QPainter& p, const QRect& r, const BoardLook& b, const QColor& label_ink, Rng& rng) {
  // Paints from the bottom up: shadow, surface, grid, star points, labels, stones, markup. Stones
  // have to cover the grid, and markup has to lie on the stones. The generator is used in that
  // order too, first for the grain, then for the stones, then for the markup.
  const int n = b.size;
  // Distance from the edge of the surface to the outer line, in cells. Labels on the board need
  // the widest margin; with labels outside the narrowest is enough.
  const double margin = b.coords == Coords::OnBoard ? 1.3 : b.coords == Coords::Outside ? 0.6 : 0.85;
  // The surface spans n - 1 cells plus two margins. A board 800 pixels wide with 19 lines and
  // labels on it gets 800 / (18 + 2.6), about 38.8 pixels per cell, and its first line about 50
  // pixels from the edge.
  const double cx = r.width() / (n - 1 + 2 * margin);
  // Worked out separately from the width, so a board that is taller than wide gets cells of the
  // same proportion.
  const double cy = r.height() / (n - 1 + 2 * margin);
  const auto px = [&](int i) { return r.x() + margin * cx + i * cx; };
  const auto py = [&](int j) { return r.y() + margin * cy + j * cy; };

  // Ten faint rectangles, each shifted further to the lower right and a little larger. They come
  // before the surface, which covers them except for the part that sticks out. Integer division is
  // intended: the last one is moved by 7 and 9 pixels and grown by 3.
  if (b.bevel) {
    p.setPen(Qt::NoPen);
    for (int i = 1; i <= 10; ++i) {
      p.setBrush(QColor(0, 0, 0, 14));
      p.drawRect(r.translated(i / 2 + 2, i / 2 + 4).adjusted(-i / 3, -i / 3, i / 3, i / 3));
    }
  }
  if (b.surface == Surface::Grain)
    p.drawImage(r.topLeft(), wood_grain(r.size(), b.color, rng.next()));
  else
    p.fillRect(r, b.color);
  if (b.bevel) {
    // The raised rim is 1/150 of the width but at least 3 pixels, so 760 pixels give 5. Light
    // strips at the top and left and dark ones at the bottom and right make the board look lit
    // from the upper left.
    const int rim = std::max(3, r.width() / 150);
    p.fillRect(QRect(r.x(), r.y(), r.width(), rim), QColor(255, 255, 255, 50));
    p.fillRect(QRect(r.x(), r.y(), rim, r.height()), QColor(255, 255, 255, 35));
    p.fillRect(QRect(r.x(), r.bottom() + 1 - rim, r.width(), rim), QColor(0, 0, 0, 45));
    p.fillRect(QRect(r.right() + 1 - rim, r.y(), rim, r.height()), QColor(0, 0, 0, 35));
  }

  // Grid: crisp lines as most programs draw them, a heavier outer square.
  p.save();
  // Cells are seldom a whole number of pixels wide. With antialiasing the lines would blur over
  // two pixels to differing degrees; without it each one snaps to whole pixels.
  p.setRenderHint(QPainter::Antialiasing, false);
  QPen pen(b.line, b.line_width);
  // A square cap lengthens each line by half its width at both ends, so that the lines meet in
  // full corners.
  pen.setCapStyle(Qt::SquareCap);
  p.setPen(pen);
  for (int i = 0; i < n; ++i) {
    p.drawLine(QPointF(px(i), py(0)), QPointF(px(i), py(n - 1)));
    p.drawLine(QPointF(px(0), py(i)), QPointF(px(n - 1), py(i)));
  }
  if (b.line_width < 1.5) {
    p.setPen(QPen(b.line, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(QPointF(px(0), py(0)), QPointF(px(n - 1), py(n - 1))));
  }
  // Brings back the caller's antialiasing, which the round star points and the labels need.
  p.restore();

  // The smaller of the two spacings sets the size of stones, dots and labels, so that neighbours
  // do not overlap on a board that is not square.
  const double cell = std::min(cx, cy);
  p.setPen(Qt::NoPen);
  p.setBrush(b.line);
  for (const auto& [c, rr] : star_points(n))
    p.drawEllipse(QPointF(px(c), py(rr)), std::max(2.0, cell * 0.1), std::max(2.0, cell * 0.1));

  if (b.coords != Coords::None) {
    const int fpx = std::max(9, static_cast<int>(cell * 0.4));
    const QFont f = sans(fpx);
    const QColor ink = b.coords == Coords::OnBoard ? b.line : label_ink;
    // Where the labels are centred, measured inwards from the edges of the surface. On the board
    // that is just under half the margin, about 24 pixels for a cell of 38.8. The negative values
    // for Outside lead out of the surface onto the window.
    const double lx = b.coords == Coords::OnBoard ? margin * cx * 0.48 : -16.0;
    const double ty = b.coords == Coords::OnBoard ? margin * cy * 0.48 : -14.0;
    for (int i = 0; i < n; ++i) {
      const QString letter = QString(QChar(kColumnLetters[i]));
      // Rows are numbered from the bottom, as on Go boards: the top row of a 19 line board, i = 0,
      // is 19.
      const QString number = QString::number(n - i);
      const int w = fpx * 3;
      // The boxes are three font sizes wide and two high, centred on the line, so two digits fit.
      // Each label is written on both opposite sides of the board; the + 1 for the far sides makes
      // up for right() and bottom() being the last pixel inside.
      text(p, QRect(static_cast<int>(px(i)) - w / 2, static_cast<int>(r.y() + ty) - fpx, w, 2 * fpx), letter, ink, f,
           Qt::AlignCenter);
      text(p, QRect(static_cast<int>(px(i)) - w / 2, static_cast<int>(r.bottom() + 1 - ty) - fpx, w, 2 * fpx), letter,
           ink, f, Qt::AlignCenter);
      text(p, QRect(static_cast<int>(r.x() + lx) - w / 2, static_cast<int>(py(i)) - fpx, w, 2 * fpx), number, ink, f,
           Qt::AlignCenter);
      text(p, QRect(static_cast<int>(r.right() + 1 - lx) - w / 2, static_cast<int>(py(i)) - fpx, w, 2 * fpx), number,
           ink, f, Qt::AlignCenter);
    }
  }

  const std::vector<Stone> stones = place_stones(b.fill, n, rng);
  // A little under half a cell, which leaves 5 % of the cell between neighbouring stones: at 38.8
  // pixels the radius is 18.4 and the gap about 2.
  const double radius = cell * 0.475;
  for (const Stone& s : stones) draw_stone(p, QPointF(px(s.col), py(s.row)), radius, s.black, b.stones);

  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  // An empty board has no last move, and back() on an empty vector would be undefined. Such a
  // board falls through both other cases and gets no markup.
  if (!stones.empty() && b.markup == Markup::LastMove) {
    const Stone& last = stones.back();
    const QPointF c(px(last.col), py(last.row));
    // Programs mark the last move in different ways, so the scene gets either a ring in the colour
    // opposite to the stone or a small red square.
    if (rng.chance(0.5)) {
      p.setPen(QPen(last.black ? Qt::white : Qt::black, std::max(1.5, radius * 0.12)));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(c, radius * 0.45, radius * 0.45);
    } else {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xd0, 0x20, 0x20));
      p.drawRect(QRectF(c.x() - radius * 0.3, c.y() - radius * 0.3, radius * 0.6, radius * 0.6));
    }
  } else if (b.markup == Markup::Numbers) {
    // Only the latest 40 stones are numbered, counting from 1. With 70 stones first is 30, so
    // stone 30 shows 1 and the last one 40.
    const std::size_t first = stones.size() > 40 ? stones.size() - 40 : 0;
    const QFont f = sans(std::max(8, static_cast<int>(radius * 0.9)), true);
    for (std::size_t i = first; i < stones.size(); ++i) {
      const Stone& s = stones[i];
      const QRectF cellr(px(s.col) - radius, py(s.row) - radius, 2 * radius, 2 * radius);
      p.setFont(f);
      p.setPen(s.black ? Qt::white : Qt::black);
      p.drawText(cellr, Qt::AlignCenter, QString::number(i - first + 1));
    }
  } else if (b.markup == Markup::Letters) {
    // place_stones() keeps its own table of occupied points to itself, so it is built again from
    // the stones. Points that receive a letter are entered too, which keeps two letters apart.
    std::vector<char> taken(static_cast<std::size_t>(n * n), 0);
    for (const Stone& s : stones) taken[static_cast<std::size_t>(s.row * n + s.col)] = 1;
    int letter = 0;
    // At most five letters in 400 tries. On a crowded board the tries may run out first, and then
    // there are fewer letters.
    for (int tries = 0; tries < 400 && letter < 5; ++tries) {
      const int c = rng.uniform(1, n - 2), rr = rng.uniform(1, n - 2);
      if (taken[static_cast<std::size_t>(rr * n + c)]) continue;
      taken[static_cast<std::size_t>(rr * n + c)] = 1;
      const QPointF at(px(c), py(rr));
      p.setPen(Qt::NoPen);
      // A disc in the plain board colour hides the crossing under the letter. On a grained board
      // it shows as a smooth spot.
      p.setBrush(b.color);
      p.drawEllipse(at, radius * 0.62, radius * 0.62);
      p.setFont(sans(std::max(9, static_cast<int>(radius * 1.05)), true));
      p.setPen(QColor(0x10, 0x10, 0x10));
      p.drawText(QRectF(at.x() - radius, at.y() - radius, 2 * radius, 2 * radius), Qt::AlignCenter,
                 QString(QChar('A' + letter)));
      ++letter;
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(3, stones.size()); ++i) {
      // Picks the last stone, the third last and the fifth last. The remainder keeps the index
      // valid when there are fewer; with two stones all three passes hit the last one.
      const Stone& s = stones[stones.size() - 1 - (i * 2) % stones.size()];
      const QPointF c(px(s.col), py(s.row));
      QPolygonF tri;
      tri << c + QPointF(0, -radius * 0.55) << c + QPointF(radius * 0.5, radius * 0.35)
          << c + QPointF(-radius * 0.5, radius * 0.35);
      p.setPen(QPen(s.black ? Qt::white : Qt::black, std::max(1.5, radius * 0.1)));
      p.setBrush(Qt::NoBrush);
      p.drawPolygon(tri);
    }
  }
  p.restore();
}

// ---------------------------------------------------------------------------
// What surrounds a board in a Go program.

void draw_player_card(QPainter& p, const QRect& r, const Theme& t, Rng& rng, bool black) {
  // A card with a stone in the player's colour, a random name and rank, and the captures. The
  // texts are chosen at random and have nothing to do with the stones on the board.
  p.setPen(QPen(t.line, 1));
  p.setBrush(t.alt);
  p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  draw_stone(p, QPointF(r.x() + 26, r.y() + r.height() / 2.0), 13, black, StoneLook::Flat);
  text(p, QRect(r.x() + 50, r.y() + 8, r.width() - 60, 22), rng.pick(kPlayers) + " [" + rng.pick(kRanks) + "]", t.text,
       sans(15, true));
  text(p, QRect(r.x() + 50, r.y() + 32, r.width() - 60, 20), QString("Captures: %1").arg(rng.uniform(0, 14)), t.dim,
       sans(12));
  // Only wide cards have room for a clock. Its two draws are taken only then, so the width of a
  // panel influences the random content that follows.
  if (r.width() > 280)
    text(p, QRect(r.right() - 120, r.y() + 8, 110, r.height() - 16),
         QString("%1:%2").arg(rng.uniform(0, 29), 2, 10, QChar('0')).arg(rng.uniform(0, 59), 2, 10, QChar('0')), t.text,
         mono(22), Qt::AlignRight | Qt::AlignVCenter);
}

// Fills r with invented moves. n bounds the column letters and row numbers, so the points exist on
// a board of that size; they do not match the stones drawn.
void draw_move_list(QPainter& p, const QRect& r, const Theme& t, Rng& rng, int n) {
  p.fillRect(r, t.base);
  p.setPen(QPen(t.line, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
  const int step = 20;
  int move = rng.uniform(1, 60);
  // Rows are added as long as a whole one fits. The list starts at a random move number, as if it
  // had been scrolled.
  for (int y = r.y() + 4; y + step < r.bottom(); y += step, ++move) {
    // Odd moves are black's, so the shaded rows are those of white.
    if ((move % 2) == 0) p.fillRect(QRect(r.x() + 1, y, r.width() - 2, step), t.alt);
    const QString point = QString(QChar(kColumnLetters[rng.uniform(0, n - 1)])) + QString::number(rng.uniform(1, n));
    text(p, QRect(r.x() + 10, y, r.width() - 20, step),
         QString("%1.  %2  %3").arg(move, 3).arg(move % 2 ? "B" : "W").arg(point, -4), t.text, mono(13));
    // Remarks appear only in lists wider than 240 pixels, and narrower ones take no draw for them.
    if (r.width() > 240 && rng.chance(0.25))
      text(p, QRect(r.x() + 150, y, r.width() - 160, step), rng.pick(kWords) + " " + rng.pick(kWords), t.dim, sans(12));
  }
}

void draw_chat(QPainter& p, const QRect& r, const Theme& t, Rng& rng) {
  p.fillRect(r, t.base);
  p.setPen(QPen(t.line, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
  const QFontMetrics fm(sans(13));
  int y = r.y() + 6;
  // Each message takes 44 pixels, a name above one line of text. Lines that are too wide lose
  // words from the end, as in draw_paragraphs().
  while (y + 40 < r.bottom()) {
    const QString who = rng.pick(kPlayers);
    text(p, QRect(r.x() + 10, y, r.width() - 20, 18), who, t.accent, sans(12, true));
    QString line = sentence(rng, 3, 12);
    while (fm.horizontalAdvance(line) > r.width() - 20 && line.size() > 4)
      line.chop(line.size() - line.lastIndexOf(' '));
    text(p, QRect(r.x() + 10, y + 18, r.width() - 20, 18), line, t.text, sans(13));
    y += 44;
  }
  // Painted after the messages and over them, so the lowest message may be partly hidden behind
  // the input field.
  draw_field(p, QRect(r.x() + 6, r.bottom() - 34, r.width() - 12, 28), "Say something…", t);
}

// Small circles joined by lines: the variation tree of a game record.
void draw_game_tree(QPainter& p, const QRect& r, const Theme& t, Rng& rng) {
  p.fillRect(r, t.base);
  p.save();
  // A connecting line may start inside r and end beyond it, so everything is clipped to the panel.
  p.setClipRect(r);
  const int step = 26;
  int x = r.x() + 20, y = r.y() + 20;
  bool black = true;
  p.setRenderHint(QPainter::Antialiasing, true);
  while (y < r.bottom() - 10) {
    // Each row is a run of 6 to 40 nodes, cut short at the right edge. The colours go on
    // alternating from row to row, since black is not reset.
    const int len = rng.uniform(6, 40);
    for (int i = 0; i < len && x < r.right() - 10; ++i) {
      p.setPen(QPen(t.dim, 1.5));
      // The line to the next node is drawn before this node's circle, and the next circle is drawn
      // later still, so both ends disappear under the circles.
      if (i + 1 < len) p.drawLine(x, y, x + step, y);
      p.setPen(QPen(t.text, 1));
      p.setBrush(black ? QColor(0x20, 0x20, 0x20) : QColor(0xf4, 0xf4, 0xf4));
      p.drawEllipse(QPointF(x, y), 7, 7);
      black = !black;
      x += step;
    }
    // The next row starts 2 to 12 steps from the left and is tied to the row above by a slanted
    // line one step wide, which looks like a branch.
    x = r.x() + 20 + step * rng.uniform(2, 12);
    y += step;
    p.setPen(QPen(t.dim, 1.5));
    p.drawLine(x - step, y - step, x, y);
  }
  p.restore();
}

enum class PanelKind { Moves, Chat, Tree };

// Fills the column beside a board from top to bottom, with y as the running position: two player
// cards, two rows of buttons, tabs, and then the content that kind asks for.
void draw_go_panel(QPainter& p, const QRect& r, const Theme& t, Rng& rng, int n, PanelKind kind) {
  int y = r.y();
  const int card = 62;
  draw_player_card(p, QRect(r.x(), y, r.width(), card), t, rng, true);
  y += card + 8;
  draw_player_card(p, QRect(r.x(), y, r.width(), card), t, rng, false);
  y += card + 12;
  const QStringList labels = {"Pass", "Resign", "Undo", "Score", "Review", "Analyze"};
  // Two to four buttons per row, one for each 90 pixels of width. A panel of 400 pixels gets four,
  // each 94 wide; one of 200 gets two. There are two rows, so a narrow panel shows only the first
  // four labels.
  const int per_row = std::max(2, std::min(4, r.width() / 90));
  const int bw = (r.width() - (per_row - 1) * 8) / per_row;
  for (int i = 0; i < per_row * 2 && i < labels.size(); ++i) {
    draw_button(p, QRect(r.x() + (i % per_row) * (bw + 8), y + (i / per_row) * 38, bw, 30), labels[i], t, i == 0);
  }
  y += 2 * 38 + 6;
  // The first tab is the one shown as active, so it has to name the content that the switch below
  // draws.
  const QStringList tabs = kind == PanelKind::Chat   ? QStringList{"Chat", "Moves", "Info"}
                           : kind == PanelKind::Tree ? QStringList{"Game tree", "Comments"}
                                                     : QStringList{"Moves", "Comments", "Chat"};
  int tx = r.x();
  for (int i = 0; i < tabs.size(); ++i) {
    const int w = QFontMetrics(sans(13)).horizontalAdvance(tabs[i]) + 28;
    if (i == 0) p.fillRect(QRect(tx, y, w, 28), t.base);
    text(p, QRect(tx, y, w, 28), tabs[i], i == 0 ? t.text : t.dim, sans(13, i == 0), Qt::AlignCenter);
    if (i == 0) p.fillRect(QRect(tx, y + 26, w, 2), t.accent);
    tx += w;
  }
  y += 28;
  const QRect rest(r.x(), y, r.width(), r.bottom() - y);
  // Cards, buttons and tabs take 254 pixels. A panel less than 315 high has under 60 left and ends
  // with the tabs.
  if (rest.height() < 60) return;
  switch (kind) {
    case PanelKind::Moves: {
      // The list gets three fifths of what is left, and a note below it takes the rest.
      const QRect list(rest.x(), rest.y(), rest.width(), rest.height() * 3 / 5);
      draw_move_list(p, list, t, rng, n);
      const QRect note(rest.x(), list.bottom() + 8, rest.width(), rest.bottom() - list.bottom() - 8);
      p.fillRect(note, t.base);
      draw_paragraphs(p, note.adjusted(10, 8, -10, -8), rng, 13, t.text);
      break;
    }
    case PanelKind::Chat:
      draw_chat(p, rest, t, rng);
      break;
    case PanelKind::Tree: {
      const QRect tree(rest.x(), rest.y(), rest.width(), rest.height() / 2);
      draw_game_tree(p, tree, t, rng);
      const QRect note(rest.x(), tree.bottom() + 8, rest.width(), rest.bottom() - tree.bottom() - 8);
      p.fillRect(note, t.base);
      draw_paragraphs(p, note.adjusted(10, 8, -10, -8), rng, 13, t.text);
      break;
    }
  }
}

// Browser chrome: tabs, address bar and a site header; returns the page area.
QRect draw_browser(QPainter& p, const QRect& f, const Theme& t, Rng& rng, const QString& url, const QString& tab) {
  p.setPen(Qt::NoPen);
  // The same soft shadow as draw_frame() makes, here without a title bar, since the tabs take its
  // place.
  for (int i = 1; i <= 8; ++i) {
    p.setBrush(QColor(0, 0, 0, 9));
    p.drawRoundedRect(f.adjusted(-i, -i + 3, i, i + 3), 4 + i, 4 + i);
  }
  p.fillRect(f, t.title);
  int x = f.x() + 8;
  const QStringList others = {"Inbox (3)", "Lesson plan", "Weather", "News"};
  // Three tabs, of which the middle one is active and shows the title of the page. Only the other
  // two pick a random name.
  for (int i = 0; i < 3; ++i) {
    const QRect tr(x, f.y() + 6, 230, 32);
    const bool active = i == 1;
    if (active) {
      p.setBrush(t.window);
      // The rounded shape reaches eight pixels below the tab, where the address bar is painted
      // over it afterwards. That hides the lower corners and joins the tab to the bar.
      p.drawRoundedRect(tr.adjusted(0, 0, 0, 8), 8, 8);
    }
    p.setBrush(active ? t.accent : t.dim);
    p.drawEllipse(QPointF(tr.x() + 18, tr.center().y()), 6, 6);
    text(p, tr.adjusted(32, 0, -10, 0), active ? tab : rng.pick(others), active ? t.text : t.dim, sans(12));
    p.setBrush(Qt::NoBrush);
    p.setPen(Qt::NoPen);
    x += 236;
  }
  const QRect bar(f.x(), f.y() + 38, f.width(), 44);
  p.fillRect(bar, t.window);
  p.setPen(QPen(t.dim, 2));
  const int cy = bar.center().y();
  p.drawLine(f.x() + 16, cy, f.x() + 30, cy);
  p.drawLine(f.x() + 16, cy, f.x() + 22, cy - 6);
  p.drawLine(f.x() + 16, cy, f.x() + 22, cy + 6);
  p.drawLine(f.x() + 50, cy, f.x() + 64, cy);
  p.drawLine(f.x() + 64, cy, f.x() + 58, cy - 6);
  p.drawLine(f.x() + 64, cy, f.x() + 58, cy + 6);
  // Angles count in sixteenths of a degree: the arc starts at 30 degrees and runs for 300, which
  // leaves the gap of a reload symbol.
  p.drawArc(QRect(f.x() + 82, cy - 8, 16, 16), 30 * 16, 300 * 16);
  const QRect address(f.x() + 116, bar.y() + 6, f.width() - 220, 32);
  p.setPen(Qt::NoPen);
  p.setBrush(t.dark ? t.base : QColor(0xec, 0xee, 0xf1));
  p.drawRoundedRect(address, 16, 16);
  text(p, address.adjusted(20, 0, -20, 0), url, t.text, sans(14));
  p.fillRect(QRect(f.x(), bar.bottom() + 1, f.width(), 1), t.line);
  // Starts below the one pixel separator and ends exactly on the last row of the window.
  const QRect page(f.x(), bar.bottom() + 2, f.width(), f.bottom() - bar.bottom() - 1);
  p.fillRect(page, t.base);
  const QRect header(page.x(), page.y(), page.width(), 54);
  p.fillRect(header, t.dark ? QColor(0x26, 0x2a, 0x33) : QColor(0x24, 0x3b, 0x55));
  text(p, header.adjusted(24, 0, 0, 0), "Go Club Online", Qt::white, sans(20, true));
  int lx = header.x() + 280;
  for (const QString& link : QStringList{"Play", "Watch", "Learn", "Tournaments", "Community"}) {
    text(p, QRect(lx, header.y(), 140, header.height()), link, QColor(0xdd, 0xe4, 0xee), sans(14));
    lx += QFontMetrics(sans(14)).horizontalAdvance(link) + 34;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x6d, 0xa8, 0x4a));
  p.drawEllipse(QPointF(header.right() - 34, header.center().y()), 15, 15);
  // The site's header is cut off as well, so the returned area begins 137 pixels below the top of
  // the window and a board placed in it does not overlap the header.
  return page.adjusted(0, header.height(), 0, 0);
}

// Another application behind the Go program: an editor full of notes.
void draw_notes_window(QPainter& p, const QRect& f, const Theme& t, Rng& rng, const QString& title) {
  const QRect client = draw_frame(p, f, title, t);
  const int menu = draw_menu_bar(p, client, t, {"File", "Edit", "Format", "View", "Help"});
  const QRect page = client.adjusted(0, menu, 0, 0);
  p.fillRect(page, t.base);
  draw_paragraphs(p, page.adjusted(24, 18, -24, -18), rng, 15, t.text);
}

// Declared ahead of its body, which stands with the screens that have no board, because
// draw_go_screen() may lay a terminal over the board.
void draw_terminal(QPainter& p, const QRect& f, Rng& rng, const QString& title, int px);

// ---------------------------------------------------------------------------
// A whole screen with a Go program.

enum class App { Desktop, Browser, Viewer };
// The side of the window that the panel takes; the board goes to the other one.
enum class Side { Right, Left };
// What lies over the board. A covered board still counts in full: the rectangle reported for it
// does not shrink.
enum class Cover { None, Chat, Terminal, Notification, Dialog };
enum class Behind { None, Notes, Slides };

// Describes one screen for draw_go_screen(). drawn_scenes() names these fields in designated
// initialisers, which must follow the order of declaration, so moving a field here breaks the
// scenes that use it.
struct GoScreen {
  bool dark = false;
  Wallpaper wallpaper = Wallpaper::Light;
  App app = App::Desktop;
  QRect window = QRect();
  Side panel = Side::Right;
  PanelKind panel_kind = PanelKind::Moves;
  int side = 600;                           // height of the board surface
  double ratio = 1.0;                       // its width over its height
  std::optional<QPoint> at = std::nullopt;  // its top-left corner on the screen; else placed in the window
  BoardLook look;
  std::optional<QColor> table = std::nullopt;  // colour around the board in the window
  Cover cover = Cover::None;
  // Read only when cover is not None.
  QRect cover_rect = QRect();
  Behind behind = Behind::None;
  QString title = "Go — Game 1";
};

void draw_slides_window(QPainter& p, const QRect& f, const Theme& t, Rng& rng) {
  const QRect client = draw_frame(p, f, "Lesson 7 - Attack and defence.odp - Presentation", t);
  const int menu = draw_menu_bar(p, client, t, {"File", "Edit", "View", "Insert", "Format", "Slide", "Show"});
  QRect area = client.adjusted(0, menu, 0, 0);
  area.adjust(0, draw_toolbar(p, area, t, rng, 14), 0, 0);
  const QRect thumbs(area.x(), area.y(), 190, area.height());
  p.fillRect(thumbs, t.alt);
  // Thumbnails are drawn only while a whole one fits into the strip.
  for (int i = 0; i < 6 && 20 + i * 120 + 100 < thumbs.height(); ++i) {
    const QRect th(thumbs.x() + 20, thumbs.y() + 20 + i * 120, 150, 100);
    p.fillRect(th, Qt::white);
    p.fillRect(QRect(th.x() + 10, th.y() + 10, 100, 8), QColor(0x24, 0x3b, 0x55));
    for (int k = 0; k < 4; ++k)
      p.fillRect(QRect(th.x() + 14, th.y() + 30 + k * 14, rng.uniform(60, 120), 5), QColor(0xa0, 0xa0, 0xa0));
  }
  // The slide fills the width beside the thumbnails, less 30 pixels on either side, and is 16:9.
  // For the window of 1150 pixels used here that gives 898 x 505.
  const QRect slide(thumbs.right() + 30, area.y() + 30, area.right() - thumbs.right() - 60,
                    (area.right() - thumbs.right() - 60) * 9 / 16);
  p.fillRect(area.adjusted(190, 0, 0, 0), t.dark ? QColor(0x20, 0x21, 0x24) : QColor(0xd8, 0xdb, 0xdf));
  p.fillRect(slide, Qt::white);
  text(p, QRect(slide.x() + 40, slide.y() + 30, slide.width() - 80, 60), "Attack from the right side",
       QColor(0x24, 0x3b, 0x55), sans(34, true));
  // The slide is white even in a dark program, so its text takes the light theme's colour.
  const Theme& light = theme(false);
  int y = slide.y() + 120;
  for (int i = 0; i < 5 && y + 40 < slide.bottom(); ++i, y += 46) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x24, 0x3b, 0x55));
    p.drawEllipse(QPointF(slide.x() + 52, y + 14), 5, 5);
    text(p, QRect(slide.x() + 70, y, slide.width() - 110, 30), sentence(rng, 4, 9), light.text, sans(22));
  }
}

// Paints a desktop from back to front: wallpaper, icons, a window behind, the program, its panel,
// the board, something over it, the task bar. Returns the rectangle of the board's surface, which
// is the truth a finder is measured against, including parts that the cover hides.
std::optional<QRect> draw_go_screen(QPainter& p, Rng& rng, const GoScreen& s) {
  const Theme& t = theme(s.dark);
  draw_wallpaper(p, s.wallpaper, rng);
  if (s.app != App::Viewer)
    draw_desktop_icons(p, s.wallpaper == Wallpaper::Dark || s.wallpaper == Wallpaper::Landscape);
  // The notes use the opposite theme, so that they stand out from the Go program in front of them.
  if (s.behind == Behind::Notes)
    draw_notes_window(p, QRect(140, 30, 1100, 760), theme(!s.dark), rng, "Lesson notes.txt - Text Editor");
  if (s.behind == Behind::Slides) draw_slides_window(p, QRect(20, 20, 1150, 980), t, rng);

  QRect content;
  switch (s.app) {
    case App::Desktop: {
      QRect client = draw_frame(p, s.window, s.title, t);
      // Each bar is drawn into what is left of the client area and returns its height, which is
      // then taken off. The order of these lines is the order of the bars on the screen; the
      // status bar comes off the bottom instead.
      client.adjust(0, draw_menu_bar(p, client, t, {"Game", "Edit", "View", "Navigate", "Tools", "Help"}), 0, 0);
      client.adjust(0, draw_toolbar(p, client, t, rng, rng.uniform(8, 14)), 0, 0);
      client.adjust(0, 0, 0, -draw_status_bar(p, client, t, sentence(rng, 3, 7)));
      content = client;
      break;
    }
    case App::Browser:
      content = draw_browser(p, s.window, t, rng,
                             QString("https://go-club.example/game/%1").arg(rng.uniform(100000, 999999)), s.title);
      break;
    case App::Viewer: {
      p.fillRect(s.window, s.dark ? QColor(0x22, 0x22, 0x24) : QColor(0xe9, 0xe6, 0xdf));
      // The bar fills the lowest 52 rows of the window, and the content loses the same 52 below.
      // Both numbers have to change together.
      const QRect nav(s.window.x(), s.window.bottom() - 51, s.window.width(), 52);
      p.fillRect(nav, s.dark ? QColor(0x18, 0x18, 0x1a) : QColor(0xd8, 0xd4, 0xcc));
      const QColor glyph = s.dark ? QColor(0xcc, 0xcc, 0xcc) : QColor(0x40, 0x40, 0x40);
      p.setPen(Qt::NoPen);
      p.setBrush(glyph);
      for (int i = 0; i < 4; ++i) {
        const double cx0 = nav.center().x() - 90 + i * 60, cy0 = nav.center().y();
        // The first two arrows point to the left and the last two to the right.
        const double dir = i < 2 ? -1 : 1;
        QPolygonF tri;
        tri << QPointF(cx0 + dir * 9, cy0) << QPointF(cx0 - dir * 7, cy0 - 10) << QPointF(cx0 - dir * 7, cy0 + 10);
        p.drawPolygon(tri);
      }
      // The current move goes up to 150 and the total starts there, so the current one is never
      // beyond the end.
      text(p, QRect(nav.x() + 20, nav.y(), 400, nav.height()),
           QString("Move %1 / %2").arg(rng.uniform(20, 150)).arg(rng.uniform(150, 280)), glyph, sans(14));
      content = s.window.adjusted(0, 0, 0, -52);
      break;
    }
  }
  if (s.table) p.fillRect(content, *s.table);

  // Only the width is scaled: a height of 800 with a ratio of 14/15 gives 747 pixels.
  const int w = static_cast<int>(std::lround(s.side * s.ratio));
  const int h = s.side;
  // Labels outside the board are centred 14 to 16 pixels from its edge, so the board then needs a
  // wider gap to the window's edge and the panel.
  const int pad = s.look.coords == Coords::Outside ? 44 : 18;
  QRect board;
  // A given corner overrides the layout, so that a board can touch an edge of the screen or lie
  // anywhere regardless of the window.
  if (s.at) {
    board = QRect(*s.at, QSize(w, h));
  } else {
    // Centred in height, but at least pad below the content's top. With a content height of 846 a
    // board of 800 starts 23 pixels down.
    const int y = content.y() + std::max(pad, (content.height() - h) / 2);
    const int x = s.panel == Side::Right ? content.x() + pad : content.right() + 1 - pad - w;
    board = QRect(x, y, w, h);
  }
  // The panel takes the width that the board leaves, with 12 pixels to the window's edge and pad
  // plus a few to the board.
  const QRect panel = s.panel == Side::Right ? QRect(board.right() + 1 + pad + 6, content.y() + 12,
                                                     content.right() - board.right() - pad - 18, content.height() - 24)
                                             : QRect(content.x() + 12, content.y() + 12,
                                                     board.x() - pad - 18 - content.x(), content.height() - 24);
  // A panel narrower than 180 pixels would not hold its cards, so it is left out. In the scene
  // beside the slides only 123 pixels remain, and the board stands alone.
  if (panel.width() >= 180) draw_go_panel(p, panel, t, rng, s.look.size, s.panel_kind);
  draw_board(p, board, s.look, t.dim, rng);

  // Covers come after the board so that they hide part of it. Only the drawing changes; board
  // keeps its full size.
  switch (s.cover) {
    case Cover::None:
      break;
    case Cover::Chat: {
      const QRect client = draw_frame(p, s.cover_rect, "Messages — Anna K.", t);
      draw_chat(p, client.adjusted(8, 8, -8, -8), t, rng);
      break;
    }
    case Cover::Terminal:
      draw_terminal(p, s.cover_rect, rng, "teacher@studio: ~/lessons", 14);
      break;
    case Cover::Notification: {
      p.setPen(Qt::NoPen);
      for (int i = 1; i <= 6; ++i) {
        p.setBrush(QColor(0, 0, 0, 12));
        p.drawRoundedRect(s.cover_rect.adjusted(-i, -i + 2, i, i + 2), 10 + i, 10 + i);
      }
      p.setBrush(s.dark ? QColor(0x33, 0x35, 0x3a) : QColor(0xfc, 0xfc, 0xfd));
      p.drawRoundedRect(s.cover_rect, 10, 10);
      p.setBrush(t.accent);
      p.drawEllipse(QPointF(s.cover_rect.x() + 34, s.cover_rect.y() + 34), 18, 18);
      text(p, QRect(s.cover_rect.x() + 66, s.cover_rect.y() + 14, s.cover_rect.width() - 80, 22), "Calendar", t.text,
           sans(14, true));
      text(p, QRect(s.cover_rect.x() + 66, s.cover_rect.y() + 38, s.cover_rect.width() - 80, 40),
           "Class with group B starts in 10 minutes", t.dim, sans(13), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
      break;
    }
    case Cover::Dialog: {
      const QRect client = draw_frame(p, s.cover_rect, "Save game record", t);
      text(p, client.adjusted(24, 20, -24, -80), "The game record has changed. Save it before starting a new game?",
           t.text, sans(14), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
      draw_button(p, QRect(client.right() - 110, client.bottom() - 46, 94, 30), "Save", t, true);
      draw_button(p, QRect(client.right() - 214, client.bottom() - 46, 94, 30), "Cancel", t);
      draw_button(p, QRect(client.x() + 16, client.bottom() - 46, 120, 30), "Don't save", t);
      break;
    }
  }
  // The viewer fills the screen, so it has no task bar, just as it has no icons.
  if (s.app != App::Viewer) draw_taskbar(p, s.dark, rng);
  return board;
}

// ---------------------------------------------------------------------------
// Screens without a board.

const QStringList kFiles = {"main.cpp",       "board.h",     "Makefile",       "README.md",   "notes.txt",
                            "game-0412.sgf",  "lesson7.pdf", "build/",         "src/",        "tests/",
                            "photo_2024.jpg", "scores.ods",  "archive.tar.gz", "config.toml", "slides.odp",
                            "video.mp4",      "LICENSE",     ".gitignore"};

// Fills a window with random lines in the style of a shell session. px is the size of the font;
// the colours are the same whatever theme the scene has.
void draw_terminal(QPainter& p, const QRect& f, Rng& rng, const QString& title, int px) {
  const Theme& t = theme(true);
  QRect client = draw_frame(p, f, title, t);
  const QColor bg(0x1c, 0x1c, 0x1e);
  p.fillRect(client, bg);
  const QFont font = mono(px);
  const int step = px + 5;
  const QColor fg(0xd8, 0xd8, 0xd8), green(0x8a, 0xe2, 0x34), blue(0x72, 0x9f, 0xcf), yellow(0xe9, 0xc4, 0x6a),
      red(0xef, 0x69, 0x69);
  int y = client.y() + 6;
  const int x = client.x() + 10;
  p.setFont(font);
  const QFontMetrics fm(font);
  // Lines are drawn with their baseline at y + px, since drawText() at a point takes the baseline
  // and not the top.
  while (y + step <= client.bottom()) {
    // One draw decides the sort of line: 0 and 1 are a prompt, 2 to 4 a directory entry, 5 and 6 a
    // build step, and 7, 8 and 9 one each for a commit, a warning and a ping reply. Directory
    // entries thus make up about three lines in ten.
    const int kind = rng.uniform(0, 9);
    if (kind <= 1) {
      p.setPen(green);
      const QString prompt = "teacher@studio";
      p.drawText(x, y + px, prompt);
      // The prompt is written in pieces because its colour changes. Each piece starts where the
      // measured width of the one before ends.
      int cx = x + fm.horizontalAdvance(prompt);
      p.setPen(fg);
      p.drawText(cx, y + px, ":");
      cx += fm.horizontalAdvance(":");
      p.setPen(blue);
      p.drawText(cx, y + px, "~/src/app");
      cx += fm.horizontalAdvance("~/src/app");
      p.setPen(fg);
      const QStringList cmds = {"$ ls -l",         "$ make -j8",          "$ git log --oneline | head",
                                "$ cat notes.txt", "$ ./run_tests",       "$ grep -rn TODO src/",
                                "$ df -h",         "$ ping -c 3 10.0.0.1"};
      p.drawText(cx, y + px, rng.pick(cmds));
    } else if (kind <= 4) {
      p.setPen(fg);
      p.drawText(x, y + px,
                 QString("-rw-r--r-- 1 teacher staff %1 Mar %2 %3:%4 %5")
                     .arg(rng.uniform(100, 999999), 8)
                     .arg(rng.uniform(1, 28), 2)
                     .arg(rng.uniform(0, 23), 2, 10, QChar('0'))
                     .arg(rng.uniform(0, 59), 2, 10, QChar('0'))
                     .arg(rng.pick(kFiles)));
    } else if (kind <= 6) {
      p.setPen(rng.chance(0.2) ? yellow : fg);
      p.drawText(x, y + px,
                 QString("[%1/%2] Building CXX object src/CMakeFiles/app.dir/%3.o")
                     .arg(rng.uniform(1, 90), 2)
                     .arg(90)
                     .arg(rng.pick(kWords)));
    } else if (kind == 7) {
      p.setPen(yellow);
      // Eight hexadecimal digits with leading zeros, cut to seven as in a short commit id. The
      // text behind it is offset by the width of seven digits and a space.
      p.drawText(x, y + px, QString("%1").arg(rng.next(), 8, 16, QChar('0')).left(7));
      p.setPen(fg);
      p.drawText(x + fm.horizontalAdvance("0000000 "), y + px, sentence(rng, 4, 10));
    } else if (kind == 8) {
      p.setPen(red);
      p.drawText(x, y + px,
                 QString("src/%1.cpp:%2:%3: warning: unused variable '%4'")
                     .arg(rng.pick(kWords))
                     .arg(rng.uniform(10, 900))
                     .arg(rng.uniform(1, 60))
                     .arg(rng.pick(kWords)));
    } else {
      p.setPen(fg);
      p.drawText(x, y + px,
                 QString("64 bytes from 10.0.0.1: icmp_seq=%1 ttl=64 time=%2 ms")
                     .arg(rng.uniform(1, 9))
                     .arg(rng.real(0.1, 3.0), 0, 'f', 3));
    }
    y += step;
  }
}

// Returns no rectangle, as do the other screens below. render() then leaves the scene without a
// board, and judge() expects the finder to report nothing.
std::optional<QRect> screen_terminal(QPainter& p, Rng& rng) {
  draw_wallpaper(p, Wallpaper::Dark, rng);
  draw_terminal(p, QRect(40, 24, 1840, 990), rng, "teacher@studio: ~/src/app", 15);
  draw_taskbar(p, true, rng);
  return std::nullopt;
}

// A maximised editor: a strip of icons, a file tree, tabs, code with line numbers, and a small map
// of the code. Its many straight edges and evenly spaced lines must not pass for a board.
std::optional<QRect> screen_code_editor(QPainter& p, Rng& rng) {
  const Theme& t = theme(true);
  draw_wallpaper(p, Wallpaper::Dark, rng);
  const QRect client = draw_frame(p, QRect(0, 0, kW, kH - kTaskbar), "board_view.cpp - lessons - Code", t);
  const QColor side(0x25, 0x26, 0x2b), editor(0x1e, 0x1f, 0x24), gutter(0x6e, 0x76, 0x81);
  p.fillRect(QRect(client.x(), client.y(), 48, client.height()), QColor(0x1a, 0x1b, 0x1f));
  for (int i = 0; i < 6; ++i) {
    p.setPen(QPen(i == 0 ? QColor(0xdd, 0xdd, 0xdd) : QColor(0x80, 0x80, 0x80), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRect(client.x() + 13, client.y() + 14 + i * 48, 22, 22), 4, 4);
  }
  const QRect tree(client.x() + 48, client.y(), 270, client.height() - 22);
  p.fillRect(tree, side);
  text(p, QRect(tree.x() + 14, tree.y() + 6, 200, 24), "EXPLORER", QColor(0xbb, 0xbb, 0xbb), sans(11, true));
  for (int i = 0; i < 34; ++i) {
    const int depth = rng.uniform(0, 3);
    const QString name = rng.pick(kFiles);
    // A name that ends in a slash is a folder and gets the lighter colour.
    text(p, QRect(tree.x() + 16 + depth * 14, tree.y() + 36 + i * 24, 240, 22), name,
         name.endsWith('/') ? QColor(0xcc, 0xcc, 0xcc) : QColor(0x9d, 0xb4, 0xd0), sans(13));
  }
  const QRect tabs(tree.right() + 1, client.y(), client.right() - tree.right(), 36);
  p.fillRect(tabs, side);
  int tx = tabs.x();
  for (const QString& name : QStringList{"board_view.cpp", "board_view.h", "game.cpp", "CMakeLists.txt"}) {
    const int w = QFontMetrics(sans(13)).horizontalAdvance(name) + 40;
    // True only for the first tab, which is shown as the open one.
    if (tx == tabs.x()) p.fillRect(QRect(tx, tabs.y(), w, tabs.height()), editor);
    text(p, QRect(tx, tabs.y(), w, tabs.height()), name, QColor(0xdd, 0xdd, 0xdd), sans(13), Qt::AlignCenter);
    tx += w;
  }
  const QRect code(tabs.x(), tabs.bottom() + 1, tabs.width() - 110, client.bottom() - tabs.bottom() - 22);
  p.fillRect(code, editor);
  const QRect minimap(code.right() + 1, code.y(), 110, code.height());
  p.fillRect(minimap, QColor(0x1b, 0x1c, 0x20));
  const QStringList lines = {
      "#include <algorithm>",
      "#include \"board_view.h\"",
      "",
      "namespace lessons {",
      "",
      "// Draws the position and the markup of the current node.",
      "void BoardView::paint(QPainter& painter) const {",
      "  const double cell = width() / (size_ + 1.0);",
      "  for (int i = 0; i < size_; ++i) {",
      "    painter.drawLine(origin_ + QPointF(i * cell, 0), origin_ + QPointF(i * cell, span_));",
      "  }",
      "  if (show_coordinates_) draw_labels(painter, cell);",
      "  for (const auto& [point, colour] : position_.stones()) {",
      "    draw_stone(painter, centre_of(point), cell * 0.48, colour);",
      "  }",
      "  return;",
      "}",
      "",
      "int BoardView::hit(const QPoint& at) const {",
      "  const int col = std::clamp(static_cast<int>(at.x() / cell_), 0, size_ - 1);",
      "  return col + size_ * row_of(at.y());  // \"row major\"",
      "}",
      "",
      "}  // namespace lessons"};
  const QFont font = mono(14);
  const int step = 20;
  const QStringList keywords = {"const",  "double", "int",  "for",       "if",
                                "return", "void",   "auto", "namespace", "static_cast"};
  int line_no = rng.uniform(1, 200);
  // Starts somewhere in the first eleven sample lines and repeats the list by remainder until the
  // area is full. The number in the gutter runs on its own and has no tie to the position in the
  // list.
  for (int y = code.y() + 6, i = rng.uniform(0, 10); y + step <= code.bottom(); y += step, ++i, ++line_no) {
    text(p, QRect(code.x(), y, 54, step), QString::number(line_no), gutter, font, Qt::AlignRight | Qt::AlignVCenter);
    const QString line = lines[i % lines.size()];
    // A line has one colour, chosen by how it starts: comment, preprocessor line, keyword, or
    // plain. Comments and keywords are looked for behind the indentation.
    QColor c(0xd4, 0xd4, 0xd4);
    if (line.trimmed().startsWith("//"))
      c = QColor(0x6a, 0x99, 0x55);
    else if (line.startsWith("#"))
      c = QColor(0xc5, 0x86, 0xc0);
    else {
      for (const QString& k : keywords)
        if (line.trimmed().startsWith(k)) c = QColor(0x56, 0x9c, 0xd6);
    }
    text(p, QRect(code.x() + 74, y, code.width() - 80, step), line, c, font);
    p.fillRect(QRect(minimap.x() + 10 + static_cast<int>(line.size() - line.trimmed().size()) * 2,
                     minimap.y() + 6 + (y - code.y()) / 6, std::min(90, static_cast<int>(line.trimmed().size())), 2),
               QColor(c.red(), c.green(), c.blue(), 120));
  }
  p.fillRect(QRect(client.x(), client.bottom() - 21, client.width(), 22), QColor(0x00, 0x7a, 0xcc));
  text(p, QRect(client.x() + 60, client.bottom() - 21, 600, 22), "main   Ln 42, Col 17   UTF-8   C++", Qt::white,
       sans(12));
  draw_taskbar(p, true, rng);
  return std::nullopt;
}

// A sheet whose columns from `first_square` on are `square` pixels wide and
// whose rows are `row_h` high (a block of square cells when they match).
std::optional<QRect> screen_spreadsheet(QPainter& p, Rng& rng, int col_w, int row_h, int square, bool heat_map) {
  const Theme& t = theme(false);
  draw_wallpaper(p, Wallpaper::Light, rng);
  QRect client = draw_frame(p, QRect(0, 0, kW, kH - kTaskbar), "marks-term2.ods - Spreadsheet", t);
  // Bars are taken off the client area from the top one by one, as in draw_go_screen().
  client.adjust(0,
                draw_menu_bar(p, client, t,
                              {"File", "Edit", "View", "Insert", "Format", "Sheet", "Data", "Tools", "Window", "Help"}),
                0, 0);
  client.adjust(0, draw_toolbar(p, client, t, rng, 26), 0, 0);
  client.adjust(0, draw_toolbar(p, client, t, rng, 20), 0, 0);
  const QRect formula(client.x(), client.y(), client.width(), 30);
  draw_field(p, QRect(formula.x() + 6, formula.y() + 3, 90, 24), "F7", t);
  draw_field(p, QRect(formula.x() + 120, formula.y() + 3, formula.width() - 130, 24), "=AVERAGE(B2:B31)", t);
  client.adjust(0, 32, 0, 0);
  const QRect tabs(client.x(), client.bottom() - 27, client.width(), 28);
  p.fillRect(tabs, t.window);
  text(p, QRect(tabs.x() + 40, tabs.y(), 120, tabs.height()), "Term 2", t.text, sans(13, true));
  text(p, QRect(tabs.x() + 150, tabs.y(), 120, tabs.height()), "Ratings", t.dim, sans(13));
  const QRect sheet(client.x(), client.y(), client.width(), client.height() - 28);
  p.fillRect(sheet, Qt::white);
  const int head_w = 46, head_h = 22;
  std::vector<int> xs{sheet.x() + head_w};
  // Square columns begin with the fourth one, D. When square is 0 the limit is set so high that no
  // column reaches it.
  const int first_square = square > 0 ? 3 : 1000;
  // xs holds the edges of the columns, one more than there are columns, and the last lies at or
  // beyond the sheet's edge. With col_w 86 and square 30 the edges are 0, 150, 236, 322 and 352
  // pixels from the first.
  for (int c = 0; xs.back() < sheet.right(); ++c)
    xs.push_back(xs.back() + (c >= first_square ? square : c == 0 ? 150 : col_w));
  // Row edges, gathered in the same way until the sheet is full.
  std::vector<int> ys{sheet.y() + head_h};
  while (ys.back() < sheet.bottom()) ys.push_back(ys.back() + row_h);
  p.fillRect(QRect(sheet.x(), sheet.y(), sheet.width(), head_h), QColor(0xee, 0xef, 0xf1));
  p.fillRect(QRect(sheet.x(), sheet.y(), head_w, sheet.height()), QColor(0xee, 0xef, 0xf1));
  // cells
  const QFont cell_font = sans(std::min(13, row_h - 8));
  for (std::size_t r = 0; r + 1 < ys.size(); ++r) {
    text(p, QRect(sheet.x(), ys[r], head_w - 4, row_h), QString::number(r + 1), t.dim, sans(12),
         Qt::AlignRight | Qt::AlignVCenter);
    for (std::size_t c = 0; c + 1 < xs.size(); ++c) {
      const QRect cell(xs[c], ys[r], xs[c + 1] - xs[c], row_h);
      // Tested before the other cases, so the heat map also replaces the header and the marks
      // where it lies. It covers 22 rows and the columns from first_square up to index 29, which
      // makes a large block of even squares.
      if (static_cast<int>(c) >= first_square && heat_map && r < 22 && c < 30) {
        // Smooth waves over the block; the product lies between -1 and 1, so v lies between 0 and
        // 1.
        const double v = 0.5 + 0.5 * std::sin(static_cast<double>(r) * 0.4 + static_cast<double>(c) * 0.3) *
                                   std::cos(static_cast<double>(c) * 0.17);
        // Runs from white for v = 0 to (195, 145, 55) for v = 1. The 40 added to green is cut off
        // by the limit where v is small.
        p.fillRect(cell, QColor(clamp255(255 - 60 * v), clamp255(255 - 150 * v + 40), clamp255(255 - 200 * v)));
        text(p, cell, QString::number(static_cast<int>(v * 99)), QColor(0x30, 0x30, 0x30), cell_font, Qt::AlignCenter);
      } else if (r == 0) {
        text(p, cell.adjusted(4, 0, -4, 0), c == 0 ? "Student" : QString("T%1").arg(c), t.text, sans(13, true));
      } else if (c == 0 && r < 40) {
        text(p, cell.adjusted(4, 0, -4, 0), rng.pick(kPlayers), t.text, cell_font);
      } else if (static_cast<int>(c) < std::min(first_square, 12) && r < 36 && rng.chance(0.85)) {
        text(p, cell.adjusted(4, 0, -4, 0), QString::number(rng.real(1.0, 10.0), 'f', 1), t.text, cell_font,
             Qt::AlignRight | Qt::AlignVCenter);
      }
    }
  }
  // The grid comes after the cells, because their fills would otherwise cover it. It is made of
  // filled rectangles one pixel wide, which antialiasing does not blur.
  const QColor grid(0xd4, 0xd4, 0xd4);
  for (std::size_t c = 0; c < xs.size(); ++c) {
    p.fillRect(QRect(xs[c], sheet.y(), 1, sheet.height()), grid);
    if (c + 1 < xs.size()) {
      QString name;
      int k = static_cast<int>(c);
      // Column names have no digit for zero, hence the - 1 after the division: 0 gives A, 25 gives
      // Z, 26 gives AA and 27 AB.
      do {
        name.prepend(QChar('A' + k % 26));
        k = k / 26 - 1;
      } while (k >= 0);
      text(p, QRect(xs[c], sheet.y(), xs[c + 1] - xs[c], head_h), name, t.dim, sans(12), Qt::AlignCenter);
    }
  }
  for (const int y : ys) p.fillRect(QRect(sheet.x(), y, sheet.width(), 1), grid);
  p.setPen(QPen(QColor(0x1a, 0x73, 0xe8), 2));
  p.setBrush(Qt::NoBrush);
  // Column 5 and row 6, counted from 0, are cell F7, the one named in the field above the sheet.
  p.drawRect(QRect(xs[5], ys[6], xs[6] - xs[5], row_h));
  draw_taskbar(p, false, rng);
  return std::nullopt;
}

// Draws the glyph as a path, so that it can have an outline and a fill of different colours; drawn
// as text it would have one.
void draw_chessman(QPainter& p, const QRectF& cell, QChar glyph, bool white) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(static_cast<int>(cell.height() * 0.8));
  QPainterPath path;
  path.addText(0, 0, f, QString(glyph));
  const QRectF b = path.boundingRect();
  // Centres the visible shape and not the font's line box, as the glyphs do not sit in the middle
  // of their line.
  path.translate(cell.center() - b.center());
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(white ? QColor(0x20, 0x20, 0x20) : QColor(0x10, 0x10, 0x10), 1.5));
  p.setBrush(white ? QColor(0xfa, 0xfa, 0xfa) : QColor(0x22, 0x22, 0x22));
  p.drawPath(path);
  p.restore();
}

// A chess board, which shares the square outline and the even spacing with a Go board. men puts
// pieces on it, and dark chooses the theme and the colours of the squares.
std::optional<QRect> screen_chess(QPainter& p, Rng& rng, bool men, bool dark) {
  const Theme& t = theme(dark);
  draw_wallpaper(p, dark ? Wallpaper::Dark : Wallpaper::Landscape, rng);
  draw_desktop_icons(p, true);
  QRect client = draw_frame(p, QRect(240, 40, 1440, 960), "Chess - Game vs. computer", t);
  client.adjust(0, draw_menu_bar(p, client, t, {"Game", "Edit", "View", "Help"}), 0, 0);
  const int cell = 100;
  const QRect board(client.x() + 60, client.y() + 60, 8 * cell, 8 * cell);
  const QColor light = dark ? QColor(0xee, 0xee, 0xd2) : QColor(0xf0, 0xd9, 0xb5);
  const QColor darksq = dark ? QColor(0x76, 0x96, 0x56) : QColor(0xb5, 0x88, 0x63);
  // Squares whose row and column add up to an odd number are dark, so the upper left one is light,
  // as it should be with white at the bottom.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      p.fillRect(QRect(board.x() + c * cell, board.y() + r * cell, cell, cell), (r + c) % 2 ? darksq : light);
  for (int i = 0; i < 8; ++i) {
    text(p, QRect(board.x() + i * cell, board.bottom() + 4, cell, 24), QString(QChar('a' + i)), t.text, sans(15),
         Qt::AlignCenter);
    text(p, QRect(board.x() - 30, board.y() + i * cell, 24, cell), QString::number(8 - i), t.text, sans(15),
         Qt::AlignCenter);
  }
  if (men) {
    // The solid chess symbols from rook to rook. White men use them too; draw_chessman() tells the
    // sides apart by the fill.
    const QString back = QString::fromUtf8("\u265C\u265E\u265D\u265B\u265A\u265D\u265E\u265C");
    const QChar pawn(0x265F);
    for (int c = 0; c < 8; ++c) {
      const auto cellf = [&](int col, int row) {
        return QRectF(board.x() + col * cell, board.y() + row * cell, cell, cell);
      };
      // Each of the four lines leaves out one square. The pawn and the knight that each side lacks
      // are drawn further into the board after the loop, so both sides keep 16 men.
      if (c != 4) draw_chessman(p, cellf(c, 1), pawn, false);
      if (c != 3) draw_chessman(p, cellf(c, 6), pawn, true);
      if (c != 6) draw_chessman(p, cellf(c, 0), back[c], false);
      if (c != 1) draw_chessman(p, cellf(c, 7), back[c], true);
    }
    draw_chessman(p, QRectF(board.x() + 4 * cell, board.y() + 3 * cell, cell, cell), pawn, false);
    draw_chessman(p, QRectF(board.x() + 3 * cell, board.y() + 4 * cell, cell, cell), pawn, true);
    draw_chessman(p, QRectF(board.x() + 5 * cell, board.y() + 2 * cell, cell, cell), back[6], true);
    draw_chessman(p, QRectF(board.x() + 2 * cell, board.y() + 2 * cell, cell, cell), back[1], false);
  }
  const QRect panel(board.right() + 60, client.y() + 60, client.right() - board.right() - 90, 8 * cell);
  draw_player_card(p, QRect(panel.x(), panel.y(), panel.width(), 62), t, rng, true);
  draw_player_card(p, QRect(panel.x(), panel.bottom() - 62, panel.width(), 62), t, rng, false);
  const QRect moves(panel.x(), panel.y() + 80, panel.width(), panel.height() - 160);
  p.fillRect(moves, t.base);
  const QStringList sans_moves = {"e4",  "e5",  "Nf3", "Nc6", "Bb5", "a6", "Ba4", "Nf6",
                                  "O-O", "Be7", "Re1", "b5",  "Bb3", "d6", "c3",  "O-O"};
  // Two entries make a line, white's move and black's, so the list needs an even length; 16
  // entries give eight lines.
  for (int i = 0; i < sans_moves.size() / 2; ++i)
    text(p, QRect(moves.x() + 16, moves.y() + 10 + i * 26, moves.width() - 32, 24),
         QString("%1.  %2   %3").arg(i + 1).arg(sans_moves[2 * i], -6).arg(sans_moves[2 * i + 1]), t.text, mono(15));
  draw_taskbar(p, dark, rng);
  return std::nullopt;
}

// A draughts board is the closest lookalike here: round shaded stones in two colours on an evenly
// divided square board.
std::optional<QRect> screen_draughts(QPainter& p, Rng& rng) {
  const Theme& t = theme(false);
  draw_wallpaper(p, Wallpaper::Teal, rng);
  QRect client = draw_frame(p, QRect(380, 50, 1120, 930), "Draughts - International rules", t);
  client.adjust(0, draw_menu_bar(p, client, t, {"Game", "Move", "Settings", "Help"}), 0, 0);
  const int cell = 80;
  const QRect board(client.x() + 40, client.y() + 40, 10 * cell, 10 * cell);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c)
      p.fillRect(QRect(board.x() + c * cell, board.y() + r * cell, cell, cell),
                 (r + c) % 2 ? QColor(0x8b, 0x5a, 0x2b) : QColor(0xf2, 0xe1, 0xc0));
  p.setRenderHint(QPainter::Antialiasing, true);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) {
      // Men stand only on dark squares, never in the two middle rows, and one in five is missing
      // as if captured. The draw is taken only for squares that pass the first two tests.
      if ((r + c) % 2 == 0 || (r >= 4 && r <= 5) || rng.chance(0.2)) continue;
      const bool black = r < 4;
      const QPointF centre(board.x() + c * cell + cell / 2.0, board.y() + r * cell + cell / 2.0);
      // Uses the same drawing as a Go stone. The ring added below is what sets the men apart.
      draw_stone(p, centre, cell * 0.4, black, StoneLook::Shaded);
      p.setPen(QPen(black ? QColor(0x55, 0x55, 0x55) : QColor(0xb0, 0xb0, 0xa8), 2));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(centre, cell * 0.26, cell * 0.26);
    }
  const QRect panel(board.right() + 30, board.y(), client.right() - board.right() - 50, board.height());
  draw_button(p, QRect(panel.x(), panel.y(), panel.width(), 34), "New game", t, true);
  draw_button(p, QRect(panel.x(), panel.y() + 44, panel.width(), 34), "Undo", t);
  // 10 stands for the size of this board, so the points in the list run from A to K, without I,
  // and from 1 to 10.
  draw_move_list(p, QRect(panel.x(), panel.y() + 100, panel.width(), panel.height() - 100), t, rng, 10);
  draw_taskbar(p, false, rng);
  return std::nullopt;
}

std::optional<QRect> screen_photo(QPainter& p, Rng& rng) {
  const Theme& t = theme(true);
  draw_wallpaper(p, Wallpaper::Dark, rng);
  const QRect client = draw_frame(p, QRect(100, 30, 1720, 990), "IMG_2041.jpg - Image Viewer", t);
  p.fillRect(client, QColor(0x18, 0x18, 0x18));
  const QRect photo(client.x() + 60, client.y() + 30, client.width() - 120, client.height() - 110);
  // Stays inside photo because draw_landscape() clips to it.
  draw_landscape(p, photo, rng);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 60; ++i) {
    // Only the lower two fifths of the photo get foliage.
    const QPointF c(rng.real(photo.left(), photo.right()),
                    rng.real(photo.top() + photo.height() * 0.6, photo.bottom()));
    // The radius is at most 90 and the colour ends with alpha 0, so the ellipse of 90 drawn below
    // always contains the whole blot and shows no edge.
    QRadialGradient g(c, rng.real(20, 90));
    const QColor leaf = QColor::fromHsv(rng.uniform(70, 130), rng.uniform(80, 200), rng.uniform(40, 140));
    g.setColorAt(0, leaf);
    g.setColorAt(1, QColor(leaf.red(), leaf.green(), leaf.blue(), 0));
    p.setBrush(g);
    p.drawEllipse(c, 90, 90);
  }
  // Sensor noise over the whole photo.
  QImage* img = static_cast<QImage*>(p.device());
  // The noise is written straight into the pixels, which needs the painter's device to be a QImage
  // with one QRgb per pixel. render() provides that; another device or format would make the casts
  // invalid.
  const std::uint32_t seed = rng.next();
  for (int y = photo.top(); y <= photo.bottom(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(img->scanLine(y));
    for (int x = photo.left(); x <= photo.right(); ++x) {
      // Up to 11 levels brighter or darker. The same value goes to the three channels, so the
      // noise changes brightness and not colour, and clamp255() catches what leaves the range.
      const double n = (hash_noise(x, y, seed) - 0.5) * 22.0;
      const QRgb c = row[x];
      row[x] = qRgb(clamp255(qRed(c) + n), clamp255(qGreen(c) + n), clamp255(qBlue(c) + n));
    }
  }
  text(p, QRect(client.x(), client.bottom() - 50, client.width(), 40), "IMG_2041.jpg   4032 × 3024   2.8 MB   100%",
       QColor(0xbb, 0xbb, 0xbb), sans(13), Qt::AlignCenter);
  draw_taskbar(p, true, rng);
  return std::nullopt;
}

// Three windows side by side with tabs, boxes, fields and buttons. c is used again for the client
// area of each, so the order of the blocks matters.
std::optional<QRect> screen_dialogs(QPainter& p, Rng& rng) {
  const Theme& t = theme(false);
  draw_wallpaper(p, Wallpaper::Light, rng);
  draw_desktop_icons(p, false);
  // Preferences
  QRect c = draw_frame(p, QRect(200, 80, 760, 820), "Preferences", t);
  int tx = c.x() + 12;
  for (const QString& tab : QStringList{"General", "Appearance", "Sound", "Network", "Advanced"}) {
    const int w = QFontMetrics(sans(13)).horizontalAdvance(tab) + 30;
    if (tx == c.x() + 12) p.fillRect(QRect(tx, c.y() + 10, w, 30), t.base);
    text(p, QRect(tx, c.y() + 10, w, 30), tab, t.text, sans(13), Qt::AlignCenter);
    tx += w;
  }
  // Begins where the tabs end and leaves 60 pixels at the bottom for the buttons.
  const QRect body = c.adjusted(12, 40, -12, -60);
  p.fillRect(body, t.base);
  // y carries on through check boxes and fields, and the paragraphs then fill what is left of the
  // page.
  int y = body.y() + 20;
  for (int i = 0; i < 9; ++i, y += 34) draw_checkbox(p, body.x() + 20, y, sentence(rng, 3, 7), rng.chance(0.5), t);
  y += 10;
  for (int i = 0; i < 5; ++i, y += 44) {
    text(p, QRect(body.x() + 20, y, 200, 30), rng.pick(kWords) + " " + rng.pick(kWords) + ":", t.text, sans(13));
    draw_field(p, QRect(body.x() + 240, y, 380, 30), sentence(rng, 1, 3), t);
  }
  draw_paragraphs(p, QRect(body.x() + 20, y + 10, body.width() - 40, body.bottom() - y - 20), rng, 12, t.dim);
  draw_button(p, QRect(c.right() - 120, c.bottom() - 46, 104, 32), "OK", t, true);
  draw_button(p, QRect(c.right() - 236, c.bottom() - 46, 104, 32), "Cancel", t);
  draw_button(p, QRect(c.x() + 16, c.bottom() - 46, 104, 32), "Help", t);
  // Message box
  c = draw_frame(p, QRect(1040, 140, 620, 260), "Unsaved changes", t);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xe8, 0xa3, 0x17));
  QPolygonF warn;
  warn << QPointF(c.x() + 50, c.y() + 24) << QPointF(c.x() + 80, c.y() + 76) << QPointF(c.x() + 20, c.y() + 76);
  p.drawPolygon(warn);
  text(p, QRect(c.x() + 100, c.y() + 20, c.width() - 120, 130), sentence(rng, 10, 16) + " " + sentence(rng, 8, 14),
       t.text, sans(14), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
  draw_button(p, QRect(c.right() - 120, c.bottom() - 46, 104, 32), "Save", t, true);
  draw_button(p, QRect(c.right() - 236, c.bottom() - 46, 104, 32), "Discard", t);
  // About
  c = draw_frame(p, QRect(1100, 470, 640, 500), "About Lesson Planner", t);
  p.setBrush(t.accent);
  p.drawRoundedRect(QRect(c.x() + 270, c.y() + 24, 96, 96), 20, 20);
  text(p, QRect(c.x(), c.y() + 130, c.width(), 34), "Lesson Planner 4.2", t.text, sans(20, true), Qt::AlignCenter);
  draw_paragraphs(p, QRect(c.x() + 30, c.y() + 176, c.width() - 60, c.height() - 240), rng, 13, t.dim);
  draw_button(p, QRect(c.right() - 120, c.bottom() - 46, 104, 32), "Close", t, true);
  draw_taskbar(p, false, rng);
  return std::nullopt;
}

std::optional<QRect> screen_file_manager(QPainter& p, Rng& rng) {
  const Theme& t = theme(false);
  draw_wallpaper(p, Wallpaper::Teal, rng);
  QRect c = draw_frame(p, QRect(120, 60, 1600, 930), "Pictures - Files", t);
  c.adjust(0, draw_toolbar(p, c, t, rng, 9), 0, 0);
  // The toolbar's 40 pixels are already taken off, so c.y() - 35 lies inside it, five pixels below
  // its top. Nine buttons end before 380 pixels, where the field starts.
  draw_field(p, QRect(c.x() + 380, c.y() - 35, 700, 30), "/home/teacher/Pictures/Class trips", t);
  const QRect places(c.x(), c.y(), 240, c.height());
  p.fillRect(places, t.alt);
  int y = places.y() + 16;
  for (const QString& place : QStringList{"Recent", "Home", "Desktop", "Documents", "Downloads", "Music", "Pictures",
                                          "Videos", "Trash", "Network", "USB stick"}) {
    if (place == "Pictures")
      p.fillRect(QRect(places.x() + 8, y - 2, places.width() - 16, 30), QColor(0xd7, 0xe5, 0xf8));
    draw_file_icon(p, QRect(places.x() + 18, y + 3, 20, 20), QColor(0x8a, 0x8f, 0x98), true);
    text(p, QRect(places.x() + 50, y, 180, 26), place, t.text, sans(14));
    y += 34;
  }
  const QRect area(places.right() + 1, c.y(), c.right() - places.right(), c.height());
  p.fillRect(area, t.base);
  const int cw = 128, ch = 128;
  int i = 0;
  // Only cells that fit completely are drawn. The even grid of pictures is what makes this screen
  // a useful counterexample.
  for (int yy = area.y() + 20; yy + ch < area.bottom(); yy += ch)
    for (int xx = area.x() + 20; xx + cw < area.right(); xx += cw, ++i) {
      // The first nine entries are folders, named 2015 to 2023; the rest are pictures.
      const bool folder = i < 9;
      const QString name =
          folder ? QString("Trip %1").arg(2015 + i) : QString("IMG_%1.jpg").arg(rng.uniform(1000, 9999));
      if (folder) {
        draw_file_icon(p, QRect(xx + 24, yy + 6, 80, 80), QColor(0xe8, 0xb9, 0x4a), true);
      } else {
        const QRect th(xx + 20, yy + 14, 88, 66);
        // Each thumbnail takes its own draws, so no two need look alike.
        draw_landscape(p, th, rng);
        p.setPen(QPen(t.line, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(th);
      }
      text(p, QRect(xx, yy + 90, cw, 30), name, t.text, sans(12), Qt::AlignHCenter | Qt::AlignTop);
    }
  draw_taskbar(p, false, rng);
  return std::nullopt;
}

std::optional<QRect> screen_calendar(QPainter& p, Rng& rng) {
  const Theme& t = theme(true);
  draw_wallpaper(p, Wallpaper::Dark, rng);
  QRect c = draw_frame(p, QRect(60, 30, 1800, 990), "Calendar", t);
  c.adjust(0, draw_toolbar(p, c, t, rng, 6), 0, 0);
  // Written into the toolbar, whose height has already been taken off c, and to the right of its
  // six buttons.
  text(p, QRect(c.x() + 300, c.y() - 40, 400, 40), "March 2024", t.text, sans(20, true));
  const QRect side(c.x(), c.y(), 260, c.height());
  p.fillRect(side, t.alt);
  // a small month in the side bar
  for (int r = 0; r < 6; ++r)
    for (int k = 0; k < 7; ++k)
      text(p, QRect(side.x() + 20 + k * 32, side.y() + 30 + r * 28, 32, 28), QString::number((r * 7 + k) % 31 + 1),
           t.dim, sans(12), Qt::AlignCenter);
  for (int i = 0; i < 6; ++i) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsv(i * 55, 160, 220));
    p.drawEllipse(QPointF(side.x() + 28, side.y() + 250 + i * 30), 6, 6);
    text(p, QRect(side.x() + 44, side.y() + 238 + i * 30, 200, 24), rng.pick(kWords) + " " + rng.pick(kWords), t.text,
         sans(13));
  }
  const QRect month(side.right() + 1, c.y(), c.right() - side.right(), c.height());
  p.fillRect(month, t.base);
  const QStringList days = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  const int head = 32;
  // Whole pixels per box. What the division leaves over stays as a narrow strip at the right and
  // the bottom.
  const int cw = month.width() / 7, ch = (month.height() - head) / 5;
  for (int k = 0; k < 7; ++k)
    text(p, QRect(month.x() + k * cw, month.y(), cw, head), days[k], t.dim, sans(13), Qt::AlignCenter);
  for (int r = 0; r < 5; ++r)
    for (int k = 0; k < 7; ++k) {
      const QRect box(month.x() + k * cw, month.y() + head + r * ch, cw, ch);
      p.setPen(QPen(t.line, 1));
      p.setBrush(k >= 5 ? t.alt : t.base);
      p.drawRect(box);
      // The first box shows 28, and after 31 the count returns to 1, which falls on the fifth box,
      // a Friday.
      text(p, box.adjusted(8, 4, -8, 0), QString::number((r * 7 + k + 27) % 31 + 1), t.text, sans(13),
           Qt::AlignLeft | Qt::AlignTop);
      // The limit is drawn anew before each pass. A day has at least one entry in 3 of 4 cases,
      // two or more in 3 of 8, and three, the most possible, in 3 of 32.
      for (int e = 0; e < rng.uniform(0, 3); ++e) {
        const QRect chip(box.x() + 6, box.y() + 28 + e * 26, box.width() - 12, 22);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromHsv(rng.uniform(0, 5) * 55, 150, 200));
        p.drawRoundedRect(chip, 4, 4);
        text(p, chip.adjusted(6, 0, -6, 0), QString("%1:00 ").arg(rng.uniform(8, 19)) + rng.pick(kWords),
             QColor(0x10, 0x10, 0x10), sans(12));
      }
    }
  draw_taskbar(p, true, rng);
  return std::nullopt;
}

// A plot on ruled paper: straight lines at even distances in both directions, as on a board, but
// far more of them, with curves across.
std::optional<QRect> screen_graph_paper(QPainter& p, Rng& rng) {
  const Theme& t = theme(false);
  draw_wallpaper(p, Wallpaper::Light, rng);
  QRect c = draw_frame(p, QRect(160, 40, 1500, 980), "Figure 1 - Plot", t);
  c.adjust(0, draw_toolbar(p, c, t, rng, 8), 0, 0);
  p.fillRect(c, Qt::white);
  const QRect plot(c.x() + 90, c.y() + 40, 1300, 800);
  // A line every 10 pixels, and a stronger one where the distance is a multiple of 50. Both ends
  // are included, so the paper is closed on all sides.
  for (int x = 0; x <= plot.width(); x += 10)
    p.fillRect(QRect(plot.x() + x, plot.y(), 1, plot.height()),
               x % 50 ? QColor(0xdd, 0xe8, 0xf4) : QColor(0xa8, 0xc2, 0xdd));
  for (int y = 0; y <= plot.height(); y += 10)
    p.fillRect(QRect(plot.x(), plot.y() + y, plot.width(), 1),
               y % 50 ? QColor(0xdd, 0xe8, 0xf4) : QColor(0xa8, 0xc2, 0xdd));
  p.setPen(QPen(Qt::black, 1.5));
  p.drawLine(plot.bottomLeft(), plot.bottomRight());
  p.drawLine(plot.bottomLeft(), plot.topLeft());
  for (int x = 0; x <= plot.width(); x += 100)
    text(p, QRect(plot.x() + x - 30, plot.bottom() + 6, 60, 20), QString::number(x / 100.0, 'f', 1), t.text, sans(12),
         Qt::AlignCenter);
  // Counts upwards from the bottom axis: 0 pixels are -2.0 and 800 are 2.0.
  for (int y = 0; y <= plot.height(); y += 100)
    text(p, QRect(plot.x() - 60, plot.bottom() - y - 10, 52, 20), QString::number(y / 200.0 - 2.0, 'f', 1), t.text,
         sans(12), Qt::AlignRight | Qt::AlignVCenter);
  const std::array<QColor, 3> colours = {QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e), QColor(0x2c, 0xa0, 0x2c)};
  p.setRenderHint(QPainter::Antialiasing, true);
  for (std::size_t k = 0; k < colours.size(); ++k) {
    QPolygonF curve;
    // Amplitude, frequency and damping of one curve. The index k also shifts the phase by one
    // radian, so that the curves separate at the start.
    const double a = rng.real(0.5, 1.5), f = rng.real(0.004, 0.02), d = rng.real(0.0, 0.003);
    for (int x = 0; x <= plot.width(); x += 2)
      curve << QPointF(plot.x() + x,
                       plot.center().y() - 300 * a * std::exp(-d * x) * std::sin(f * x + static_cast<double>(k)));
    p.setPen(QPen(colours[k], 2.5));
    p.drawPolyline(curve);
  }
  const QRect legend(plot.right() - 220, plot.y() + 20, 200, 96);
  p.setPen(QPen(t.line, 1));
  p.setBrush(QColor(255, 255, 255, 230));
  p.drawRect(legend);
  for (std::size_t k = 0; k < colours.size(); ++k) {
    const int y = legend.y() + 20 + static_cast<int>(k) * 28;
    p.setPen(QPen(colours[k], 3));
    p.drawLine(legend.x() + 14, y, legend.x() + 54, y);
    text(p, QRect(legend.x() + 64, y - 12, 130, 24), QString("trial %1").arg(k + 1), t.text, sans(13));
  }
  text(p, QRect(plot.x(), plot.bottom() + 34, plot.width(), 30), "time [s]", t.text, sans(15), Qt::AlignCenter);
  draw_taskbar(p, false, rng);
  return std::nullopt;
}

std::optional<QRect> screen_empty_desktop(QPainter& p, Rng& rng, bool dark) {
  draw_wallpaper(p, dark ? Wallpaper::Dark : Wallpaper::Light, rng);
  draw_desktop_icons(p, dark);
  draw_taskbar(p, dark, rng);
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The list of drawn scenes.

using Draw = std::function<std::optional<QRect>(QPainter&, Rng&)>;

// A scene by name. The name is also the seed in render(), so it should be unique. It starts with
// go_ when there is a board and with none_ when there is not.
struct Drawn {
  std::string name;
  Draw draw;
};

// Sets what most scenes vary. Line colour, line width and bevel keep the defaults of BoardLook; a
// scene that needs others changes the returned copy.
BoardLook look(int size, Surface surface, QColor color, StoneLook stones, Fill fill, Coords coords,
               Markup markup = Markup::LastMove) {
  BoardLook b;
  b.size = size;
  b.surface = surface;
  b.color = color;
  b.stones = stones;
  b.fill = fill;
  b.coords = coords;
  b.markup = markup;
  return b;
}

// Surface colours. The first two are plain wood, kWoodGrain is the base that wood_grain() darkens,
// and the last three show that a board need not be brown.
const QColor kWoodA(0xdc, 0xb3, 0x5c);
const QColor kWoodB(0xe3, 0xc1, 0x6f);
const QColor kWoodGrain(0xe8, 0xbe, 0x7a);
const QColor kGreen(0x8f, 0xb8, 0x83);
const QColor kGrey(0xb4, 0xb4, 0xb0);
const QColor kBlue(0x9c, 0xb8, 0xd8);

// Lists the scenes without painting them; each entry holds a function that render() calls later.
// New scenes can go anywhere, because the seed comes from the name and not from the position.
std::vector<Drawn> drawn_scenes() {
  std::vector<Drawn> out;
  const auto go = [&](const std::string& name, GoScreen s) {
    // The description is captured by value, as the function outlives this call.
    out.push_back({name, [s](QPainter& p, Rng& rng) { return draw_go_screen(p, rng, s); }});
  };
  using S = StoneLook;
  using F = Fill;
  using C = Coords;

  go("go_wood_flat_19_midgame_coords_light",
     {.window = QRect(160, 50, 1500, 970),
      .side = 800,
      .look = look(19, Surface::Flat, kWoodA, S::Shaded, F::Midgame, C::OnBoard),
      .title = "GoBoard — Lesson 12: reading ladders"});
  go("go_wood_flat_19_empty_dark", {.dark = true,
                                    .wallpaper = Wallpaper::Dark,
                                    .window = QRect(300, 80, 1320, 900),
                                    .side = 700,
                                    .look = look(19, Surface::Flat, kWoodB, S::Shaded, F::Empty, C::None),
                                    .title = "GoBoard — New game"});
  go("go_wood_grain_19_full_coords_light",
     {.wallpaper = Wallpaper::Landscape,
      .window = QRect(110, 20, 1680, 1010),
      .side = 860,
      .look = look(19, Surface::Grain, kWoodGrain, S::Shaded, F::Full, C::OnBoard),
      .title = "GoBoard — Counting"});
  go("go_wood_grain_13_few_coords_dark", {.dark = true,
                                          .wallpaper = Wallpaper::Dark,
                                          .window = QRect(420, 140, 1100, 780),
                                          .side = 580,
                                          .look = look(13, Surface::Grain, kWoodGrain, S::Flat, F::Few, C::OnBoard)});
  go("go_wood_flat_9_few_light", {.window = QRect(600, 230, 800, 560),
                                  .side = 400,
                                  .look = look(9, Surface::Flat, kWoodA, S::Flat, F::Few, C::None),
                                  .title = "9x9 — Beginners"});
  // The smallest board here: 256 pixels for 9 lines make cells of about 26 pixels.
  go("go_wood_flat_9_empty_small_window", {.wallpaper = Wallpaper::Teal,
                                           .window = QRect(1240, 560, 620, 420),
                                           .side = 256,
                                           .look = look(9, Surface::Flat, kWoodB, S::Flat, F::Empty, C::None),
                                           .title = "9x9"});
  go("go_green_19_midgame_flat_stones", {.window = QRect(200, 70, 1420, 920),
                                         .side = 760,
                                         .look = look(19, Surface::Flat, kGreen, S::Flat, F::Midgame, C::OnBoard)});
  go("go_grey_13_midgame_dark", {.dark = true,
                                 .wallpaper = Wallpaper::Landscape,
                                 .window = QRect(520, 110, 1020, 820),
                                 .side = 620,
                                 .look = look(13, Surface::Flat, kGrey, S::Shaded, F::Midgame, C::None)});
  go("go_blue_19_few_light", {.window = QRect(240, 40, 1460, 990),
                              .panel = Side::Left,
                              .side = 840,
                              .look = look(19, Surface::Flat, kBlue, S::Flat, F::Few, C::OnBoard)});
  go("go_wood_grain_19_fullscreen_1000px",
     {.dark = true,
      .app = App::Viewer,
      .window = QRect(0, 0, kW, kH),
      .side = 1000,
      .at = QPoint(460, 14),
      .look = look(19, Surface::Grain, kWoodGrain, S::Shaded, F::Midgame, C::OnBoard)});
  // The window begins 40 pixels left of the screen and the board exactly at column 0, so there is
  // no background to the left of its edge.
  go("go_wood_flat_19_touching_left_edge", {.window = QRect(-40, 60, 1300, 940),
                                            .side = 800,
                                            .at = QPoint(0, 160),
                                            .look = look(19, Surface::Flat, kWoodA, S::Shaded, F::Midgame, C::None)});
  // The window is 52 pixels higher than the screen, which pushes the viewer's navigation bar out
  // of sight. The board's last row is the last row of the screen.
  go("go_wood_grain_19_touching_bottom_edge",
     {.app = App::Viewer,
      .window = QRect(0, 0, kW, kH + 52),
      .side = 720,
      .at = QPoint(600, kH - 720),
      .look = look(19, Surface::Grain, kWoodGrain, S::Shaded, F::Few, C::None)});
  // The board ends with the last column of the screen, while the window goes on beyond it.
  go("go_wood_flat_13_touching_right_edge", {.dark = true,
                                             .wallpaper = Wallpaper::Dark,
                                             .window = QRect(1060, 100, 900, 800),
                                             .panel = Side::Left,
                                             .side = 600,
                                             .at = QPoint(kW - 600, 220),
                                             .look = look(13, Surface::Flat, kWoodB, S::Flat, F::Midgame, C::OnBoard)});
  // The chat window hides about a quarter of the board, 349 x 480 of its 820 x 820 pixels, and
  // with it part of the right edge.
  go("go_wood_flat_19_covered_by_chat_window",
     {.window = QRect(150, 50, 1400, 970),
      .side = 820,
      .look = look(19, Surface::Flat, kWoodA, S::Shaded, F::Midgame, C::OnBoard),
      .cover = Cover::Chat,
      .cover_rect = QRect(640, 460, 620, 480)});
  // The terminal lies over the left edge and hides about a third of the board.
  go("go_wood_grain_13_covered_by_terminal",
     {.dark = true,
      .wallpaper = Wallpaper::Dark,
      .window = QRect(640, 120, 1120, 820),
      .side = 640,
      .look = look(13, Surface::Grain, kWoodGrain, S::Shaded, F::Midgame, C::None),
      .cover = Cover::Terminal,
      .cover_rect = QRect(120, 300, 800, 520)});
  // The labels are not part of the expected rectangle, which ends at the wood.
  go("go_wood_flat_19_coords_outside", {.window = QRect(260, 40, 1400, 990),
                                        .side = 780,
                                        .look = look(19, Surface::Flat, kWoodA, S::Flat, F::Midgame, C::Outside)});
  // Real boards are slightly longer than wide; this one is 747 x 800, so a finder must not insist
  // on a square.
  go("go_wood_flat_19_taller_than_wide", {.window = QRect(240, 40, 1420, 990),
                                          .side = 800,
                                          .ratio = 14.0 / 15.0,
                                          .look = look(19, Surface::Flat, kWoodB, S::Shaded, F::Midgame, C::None)});
  {
    BoardLook b = look(19, Surface::Grain, kWoodGrain, S::Shaded, F::Midgame, C::OnBoard);
    // Neither bevel nor the table colour is set by look(), so both are given here.
    b.bevel = true;
    go("go_wood_grain_19_raised_board_dark", {.dark = true,
                                              .wallpaper = Wallpaper::Dark,
                                              .window = QRect(200, 40, 1500, 980),
                                              .side = 760,
                                              .look = b,
                                              .table = QColor(0x3a, 0x4a, 0x3e)});
  }
  go("go_browser_wood_19_midgame_light", {.app = App::Browser,
                                          .window = QRect(80, 20, 1760, 1000),
                                          .panel_kind = PanelKind::Chat,
                                          .side = 740,
                                          .look = look(19, Surface::Flat, kWoodA, S::Shaded, F::Midgame, C::OnBoard),
                                          .title = "Game 48213 - Go Club Online"});
  go("go_browser_dark_19_few", {.dark = true,
                                .wallpaper = Wallpaper::Dark,
                                .app = App::Browser,
                                .window = QRect(0, 0, kW, kH - kTaskbar),
                                .panel_kind = PanelKind::Chat,
                                .side = 820,
                                .look = look(19, Surface::Flat, kWoodB, S::Flat, F::Few, C::None),
                                .title = "Review - Go Club Online"});
  {
    BoardLook b = look(13, Surface::Flat, kWoodA, S::Flat, F::Midgame, C::None);
    b.line = QColor(0x3a, 0x28, 0x10);
    go("go_wood_flat_13_small_thin_lines",
       {.window = QRect(900, 300, 760, 520), .side = 340, .look = b, .title = "13x13"});
  }
  go("go_wood_flat_19_numbered_stones",
     {.window = QRect(180, 40, 1480, 990),
      .side = 840,
      .look = look(19, Surface::Flat, kWoodA, S::Flat, F::Midgame, C::OnBoard, Markup::Numbers),
      .title = "Lesson — move order"});
  go("go_wood_grain_19_letters_and_triangles",
     {.window = QRect(220, 60, 1440, 950),
      .panel_kind = PanelKind::Tree,
      .side = 760,
      .look = look(19, Surface::Grain, kWoodGrain, S::Shaded, F::Midgame, C::OnBoard, Markup::Letters),
      .title = "Problem 14 — find the vital point"});
  go("go_grey_9_shaded_dark", {.dark = true,
                               .wallpaper = Wallpaper::Dark,
                               .window = QRect(560, 200, 860, 620),
                               .side = 450,
                               .look = look(9, Surface::Flat, kGrey, S::Shaded, F::Midgame, C::OnBoard)});
  go("go_green_13_full", {.wallpaper = Wallpaper::Teal,
                          .window = QRect(400, 100, 1100, 820),
                          .side = 620,
                          .look = look(13, Surface::Flat, kGreen, S::Shaded, F::Full, C::None)});
  go("go_blue_9_midgame_dark", {.dark = true,
                                .wallpaper = Wallpaper::Landscape,
                                .window = QRect(300, 300, 720, 520),
                                .side = 360,
                                .look = look(9, Surface::Flat, kBlue, S::Flat, F::Midgame, C::None)});
  go("go_wood_grain_9_full", {.window = QRect(500, 120, 1040, 800),
                              .side = 640,
                              .look = look(9, Surface::Grain, kWoodGrain, S::Shaded, F::Full, C::OnBoard)});
  // The notification covers a strip 400 pixels wide and 68 high at the upper right corner of the
  // board.
  go("go_wood_flat_19_covered_by_notification",
     {.window = QRect(300, 40, 1600, 990),
      .panel = Side::Left,
      .side = 820,
      .look = look(19, Surface::Flat, kWoodB, S::Shaded, F::Midgame, C::None),
      .cover = Cover::Notification,
      .cover_rect = QRect(1480, 120, 400, 110)});
  go("go_wood_flat_19_maximized_950px", {.app = App::Viewer,
                                         .window = QRect(0, 0, kW, kH),
                                         .side = 950,
                                         .at = QPoint(120, 40),
                                         .look = look(19, Surface::Flat, kWoodA, S::Shaded, F::Midgame, C::OnBoard)});
  go("go_wood_flat_19_beside_slides", {.window = QRect(1180, 200, 720, 800),
                                       .side = 540,
                                       .at = QPoint(1200, 330),
                                       .look = look(19, Surface::Flat, kWoodA, S::Flat, F::Few, C::None),
                                       .behind = Behind::Slides,
                                       .title = "Go — Demo board"});
  go("go_wood_grain_19_game_tree_panel_left",
     {.window = QRect(100, 40, 1700, 990),
      .panel = Side::Left,
      .panel_kind = PanelKind::Tree,
      .side = 840,
      .look = look(19, Surface::Grain, kWoodGrain, S::Flat, F::Midgame, C::OnBoard),
      .title = "Game record editor — pro_game_1846.sgf"});
  // The dialog hides the lower right corner, so two of the board's edges are cut short.
  go("go_wood_flat_13_over_notes_covered_by_dialog",
     {.window = QRect(760, 160, 1000, 760),
      .side = 560,
      .look = look(13, Surface::Flat, kWoodB, S::Shaded, F::Midgame, C::OnBoard),
      .cover = Cover::Dialog,
      .cover_rect = QRect(1000, 700, 480, 190),
      .behind = Behind::Notes});

  // Screens on which nothing may be found. Those that take parameters are wrapped in lambdas to
  // fit Draw.
  out.push_back({"none_terminal", screen_terminal});
  out.push_back({"none_code_editor", screen_code_editor});
  out.push_back(
      {"none_spreadsheet", [](QPainter& p, Rng& rng) { return screen_spreadsheet(p, rng, 86, 22, 0, false); }});
  // Cells of 30 and 22 pixels are about as wide as those of a small board, which makes these two
  // sheets harder than the plain one.
  out.push_back({"none_spreadsheet_square_cells_30px",
                 [](QPainter& p, Rng& rng) { return screen_spreadsheet(p, rng, 86, 30, 30, true); }});
  out.push_back({"none_spreadsheet_square_cells_22px",
                 [](QPainter& p, Rng& rng) { return screen_spreadsheet(p, rng, 70, 22, 22, true); }});
  out.push_back({"none_chess_board_empty", [](QPainter& p, Rng& rng) { return screen_chess(p, rng, false, true); }});
  out.push_back({"none_chess_board_mid_game", [](QPainter& p, Rng& rng) { return screen_chess(p, rng, true, false); }});
  out.push_back({"none_draughts_board", screen_draughts});
  out.push_back({"none_photo", screen_photo});
  out.push_back({"none_dialogs", screen_dialogs});
  out.push_back({"none_file_manager_icons", screen_file_manager});
  out.push_back({"none_calendar_month", screen_calendar});
  out.push_back({"none_graph_paper_plot", screen_graph_paper});
  out.push_back(
      {"none_empty_desktop_light", [](QPainter& p, Rng& rng) { return screen_empty_desktop(p, rng, false); }});
  out.push_back({"none_empty_desktop_dark", [](QPainter& p, Rng& rng) { return screen_empty_desktop(p, rng, true); }});
  return out;
}

// Gives the picture to OpenCV as four bytes per pixel. The inner Mat only borrows the QImage's
// memory, so clone() is needed: without it the result would point at freed pixels once the image
// is gone.
cv::Mat to_mat(const QImage& img) {
  const QImage rgb = img.format() == QImage::Format_RGB32 ? img : img.convertToFormat(QImage::Format_RGB32);
  // The length of a line is passed on because Qt may pad lines. The const_cast is only for the
  // constructor's signature; clone() does not write to the pixels.
  return cv::Mat(rgb.height(), rgb.width(), CV_8UC4, const_cast<uchar*>(rgb.constBits()),
                 static_cast<std::size_t>(rgb.bytesPerLine()))
      .clone();
}

// Turns a description into a finished scene. drawn screens leave grid and lines unset, and judge()
// takes a missing grid as the sign to compare edges strictly.
BoardScene render(const Drawn& d) {
  QImage img(kW, kH, QImage::Format_RGB32);
  // A new QImage has undefined content, so it is filled before anything is drawn.
  img.fill(Qt::black);
  std::optional<QRect> truth;
  {
    // The block ends the painter before to_mat() reads the image.
    QPainter p(&img);
    // The drawing functions count on antialiasing being on; where crisp lines are wanted they
    // switch it off for a while.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // A fresh generator for each scene, so scenes can be added, removed or reordered without
    // changing the others.
    Rng rng(seed_of(d.name));
    truth = d.draw(p, rng);
  }
  BoardScene scene;
  scene.name = d.name;
  scene.screen = to_mat(img);
  if (truth) scene.board = cv::Rect(truth->x(), truth->y(), truth->width(), truth->height());
  return scene;
}

// ---------------------------------------------------------------------------
// Stored screenshots of real programs.

BoardScene stored_screen(const QString& folder, const QString& line) {
  // A line holds fields separated by white space, and a # starts a remark: file name, board or
  // none, group, and then the numbers. For none a fourth field has to be present, but it is not
  // read.
  const QString data = line.section('#', 0, 0).trimmed();
  const QStringList f = data.split(QRegularExpression("\\s+"));
  const auto fail = [&]() { return std::runtime_error("bad line in " + folder.toStdString() + "/truth.txt: " + line.toStdString()); };
  if (f.size() < 4) throw fail();
  BoardScene scene;
  QString stem = f[0];
  // Cuts the extension off at the last dot, so a.b.png becomes a.b. The name must have a dot,
  // since without one chop() removes everything.
  stem.chop(stem.size() - stem.lastIndexOf('.'));
  scene.name = stem.toStdString();
  scene.group = f[2].toStdString();
  if (f[1] == "board") {
    // Three words and nine numbers: the count of lines, then x, y, width and height of the board
    // and the same four of its grid.
    if (f.size() != 12) throw fail();
    bool ok = true;
    int v[9];
    for (int i = 0; i < 9; ++i) {
      bool one = false;
      v[i] = f[3 + i].toInt(&one);
      // Collects the result over the nine fields, so that a single one that is not a whole number
      // rejects the line.
      ok = ok && one;
    }
    if (!ok) throw fail();
    scene.lines = v[0];
    scene.board = cv::Rect(v[1], v[2], v[3], v[4]);
    scene.grid = cv::Rect(v[5], v[6], v[7], v[8]);
  } else if (f[1] != "none" || f.size() != 4) {
    throw fail();
  }
  const QImage shot(folder + "/" + f[0]);
  if (shot.isNull()) throw std::runtime_error("cannot read " + (folder + "/" + f[0]).toStdString());
  // The screenshot goes to the upper left corner of a canvas of the usual size. Its own
  // coordinates therefore stay valid; a smaller one is surrounded by plain colour and a larger one
  // is cut off.
  QImage screen(kW, kH, QImage::Format_RGB32);
  screen.fill(QColor(0x2e, 0x34, 0x40));
  {
    QPainter p(&screen);
    p.drawImage(QPoint(0, 0), shot.convertToFormat(QImage::Format_RGB32));
  }
  scene.screen = to_mat(screen);
  return scene;
}

}  // namespace

// Reads truth.txt in the folder and hands over one scene after the other in the order of the file.
// Throws when the list or a picture cannot be read or a line is malformed; scenes before that one
// have been visited by then.
void for_each_stored_screen(const std::string& folder, const std::function<void(const BoardScene&)>& visit) {
  const QString dir = QString::fromStdString(folder);
  QFile list(dir + "/truth.txt");
  if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
    throw std::runtime_error("cannot read " + list.fileName().toStdString());
  const QStringList lines = QString::fromUtf8(list.readAll()).split('\n');
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();
    // Blank lines and lines that hold only a remark are skipped, so they do not count as
    // malformed.
    if (line.isEmpty() || line.startsWith('#')) continue;
    visit(stored_screen(dir, line));
  }
}

// Visits the drawn scenes first and the stored ones after them. Each is made just before its visit
// and released after it, which keeps one screen in memory at a time unless the visitor holds on to
// it.
void for_each_board_scene(const std::function<void(const BoardScene&)>& visit) {
  for (const Drawn& d : drawn_scenes()) visit(render(d));
  for_each_stored_screen(TAVORA_VISION_SCREENS, [&](const BoardScene& s) {
    // The scene handed in is const, so the name is changed on a copy. Copying a cv::Mat shares the
    // pixels, which keeps this cheap.
    BoardScene real = s;
    real.name = "real_" + s.name;
    visit(real);
  });
}

// Compares what a finder reported with the truth. On a screen without a board silence is right and
// any report is a false board; on one with a board silence is a miss, and a report is either right
// or wrong.
Verdict judge(const BoardScene& scene, const std::optional<cv::Rect>& found) {
  if (!scene.board) return found ? Verdict::FalseBoard : Verdict::Quiet;
  if (!found) return Verdict::Missed;
  const cv::Rect& r = *found;
  const cv::Rect& s = *scene.board;
  if (!scene.grid) {
    // Drawn scenes: every edge within 2 % of the board's side.
    const double tolerance = 0.02 * std::max(s.width, s.height);
    // Each of the four edges is tested by itself, so a rectangle of the right size in the wrong
    // place fails. A board of 800 pixels allows 16 pixels per edge.
    const bool close = std::abs(r.x - s.x) <= tolerance && std::abs(r.y - s.y) <= tolerance &&
                       std::abs(r.br().x - s.br().x) <= tolerance && std::abs(r.br().y - s.br().y) <= tolerance;
    return close ? Verdict::Found : Verdict::Wrong;
  }
  // Stored screens are judged more loosely: the report has to contain the whole grid and must not
  // reach more than 40 pixels beyond the board on any side. Between those two bounds any rectangle
  // is accepted.
  const cv::Rect& g = *scene.grid;
  const cv::Rect grown(s.x - 40, s.y - 40, s.width + 80, s.height + 80);
  // The intersection of two rectangles equals one of them exactly when that one lies inside the
  // other. The next line uses the same test the other way round.
  const bool holds_grid = (r & g) == g;
  const bool within = (r & grown) == r;
  return holds_grid && within ? Verdict::Found : Verdict::Wrong;
}

// Shared area divided by the area of both together: 1 for the same rectangle, 0 for separate ones.
// Two squares of 100 x 100 shifted by 50 give 5000 / 15000, a third. It is also 0 when either is
// missing, so a correct silence scores 0 here and must be taken from judge().
double overlap(const BoardScene& scene, const std::optional<cv::Rect>& found) {
  if (!scene.board || !found) return 0;
  // Kept as a double so that the division below is not done in whole numbers.
  const double both = (*found & *scene.board).area();
  return both / (found->area() + scene.board->area() - both);
}

// Holds the scenes together in memory, about 8 MB each for 1920 x 1080 pixels of four bytes.
// for_each_board_scene() avoids that when one at a time is enough.
std::vector<BoardScene> board_scenes() {
  std::vector<BoardScene> out;
  for_each_board_scene([&](const BoardScene& s) { out.push_back(s); });
  return out;
}
