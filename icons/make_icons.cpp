// Draws the program's icon images: the arrows of combo and spin boxes and the
// window icon (a corner of a Go board with a black and a white stone).
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

// A new QImage holds undefined pixels; the fill makes the background transparent.
QImage canvas(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

// A chevron pointing up or down, drawn as a stroke.
QImage chevron(int size, bool up, const QColor& color) {
  QImage img = canvas(size, size);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The pen grows with the icon: about 2.3 pixels at size 16. Its round ends reach half that width
  // beyond the end points, which the insets below leave room for.
  QPen pen(color, size / 7.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  // The y axis points down, so `top` is the smaller value.
  const double l = size * 0.22, r = size * 0.78, top = size * 0.36, bottom = size * 0.64;
  QPainterPath path;
  if (up) {
    path.moveTo(l, bottom);
    path.lineTo(size / 2.0, top);
    path.lineTo(r, bottom);
  } else {
    path.moveTo(l, top);
    path.lineTo(size / 2.0, bottom);
    path.lineTo(r, top);
  }
  p.drawPath(path);
  return img;
}

// A small filled triangle for spin-box buttons.
QImage triangle(int size, bool up, const QColor& color) {
  QImage img = canvas(size, size);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  // At size 10 the corners lie at x 1.5 and 8.5 and at y 3 and 7.
  const double l = size * 0.15, r = size * 0.85, top = size * 0.3, bottom = size * 0.7;
  QPolygonF tri;
  if (up)
    tri << QPointF(l, bottom) << QPointF(size / 2.0, top) << QPointF(r, bottom);
  else
    tri << QPointF(l, top) << QPointF(size / 2.0, bottom) << QPointF(r, top);
  p.drawPolygon(tri);
  return img;
}

// Leaves its own pen and brush set on the painter, so whatever is drawn after it has to set both
// again.
void stone(QPainter& p, QPointF c, double radius, bool black) {
  // The light spot sits up and to the left of the centre. The far edge is about 1.5 radii from it,
  // past the gradient's 1.3, and takes the end colour.
  QRadialGradient g(c - QPointF(radius * 0.35, radius * 0.35), radius * 1.3);
  if (black) {
    g.setColorAt(0, QColor("#5b5b5b"));
    g.setColorAt(1, QColor("#0b0b0b"));
  } else {
    g.setColorAt(0, QColor("#ffffff"));
    g.setColorAt(1, QColor("#c8c8c8"));
  }
  p.setPen(QPen(QColor(0, 0, 0, 90), radius * 0.06));
  p.setBrush(g);
  p.drawEllipse(c, radius, radius);
}

QImage window_icon(int size) {
  QImage img = canvas(size, size);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor("#dcb35c"));
  p.drawRoundedRect(QRectF(s * 0.03, s * 0.03, s * 0.94, s * 0.94), s * 0.16, s * 0.16);
  p.setPen(QPen(QColor("#5c4322"), s / 64.0));
  // The lines fall at 0.2, 0.35, 0.5, 0.65 and 0.8 of the size, which centres the grid; being
  // square, it needs one loop for both directions.
  const int lines = 5;
  const double first = s * 0.2, step = s * 0.15;
  for (int i = 0; i < lines; ++i) {
    const double v = first + i * step;
    p.drawLine(QPointF(first, v), QPointF(first + (lines - 1) * step, v));
    p.drawLine(QPointF(v, first), QPointF(v, first + (lines - 1) * step));
  }
  // The stones cover the second and fourth crossings of the middle line. A radius just under half
  // a step keeps each clear of the neighbouring lines.
  stone(p, QPointF(first + step, first + 2 * step), step * 0.47, true);
  stone(p, QPointF(first + 3 * step, first + 2 * step), step * 0.47, false);
  // A red recording dot in the corner.
  p.setPen(QPen(Qt::white, s * 0.03));
  // Centred on the last crossing, the dot with its white rim reaches 0.945 of the size, inside the
  // board's edge at 0.97.
  p.setBrush(QColor("#ef4444"));
  p.drawEllipse(QPointF(s * 0.8, s * 0.8), s * 0.13, s * 0.13);
  return img;
}

}  // namespace

// Exits with 2 when no folder is given and 1 when the folder or an image could not be written.
int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  // Checked after the application object is made, since Qt takes the options it knows out of argc
  // and argv.
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_icons OUTPUT_FOLDER\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(out.path())) return 1;
  const QColor grey("#6b7280");
  bool ok = chevron(16, false, grey).save(out.filePath("arrow_down.png"));
  // save() stands before `&& ok`, so one failed image does not keep the later ones from being
  // written.
  ok = triangle(10, true, grey).save(out.filePath("arrow_up.png")) && ok;
  ok = triangle(10, false, grey).save(out.filePath("arrow_down_spin.png")) && ok;
  ok = window_icon(128).save(out.filePath("oklu.png")) && ok;
  return ok ? 0 : 1;
}
