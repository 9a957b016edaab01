#include "overlays/brush_overlay.h"

namespace {

QPixmap transparent_pixmap(int w, int h) {
  QPixmap p(w, h);
  p.fill(Qt::transparent);
  return p;
}

}  // namespace

BrushOverlay::BrushOverlay(int x, int y, int w, int h, QWidget* parent) : QWidget(parent) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(x, y, w, h);
  canvas = transparent_pixmap(w, h);
  temp_canvas = transparent_pixmap(w, h);
  setMouseTracking(true);
  hide();
}

void BrushOverlay::refit(int x, int y, int w, int h) {
  setGeometry(x, y, w, h);
  canvas = transparent_pixmap(w, h);
  temp_canvas = transparent_pixmap(w, h);
  history.clear();
  setAttribute(Qt::WA_TransparentForMouseEvents);
  brush_active = false;
}
