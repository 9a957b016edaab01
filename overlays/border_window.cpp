/*
 * Derives both the mask and the painted line from the current window size. Each resize cuts the
 * shape again, and each paint draws the dashes inside what the mask leaves.
 */
#include "overlays/border_window.h"

#include <QPainter>
#include <QRegion>

#include "overlays/selection_style.h"
#include "recording/capture_geometry.h"

static_assert(BorderWindow::RING <= BORDER_INSET, "the border's ring must lie outside the grabbed region");

BorderWindow::BorderWindow(QWidget* parent) : QWidget(parent) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool | Qt::WindowTransparentForInput);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setStyleSheet("background: transparent;");
  resize(100, 100);
}

void BorderWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRect outer = rect();
  const QRect inner = outer.adjusted(RING, RING, -RING, -RING);
  // At 100x100 the hole is 92x92, starting at (4, 4). At 8 pixels or less either way no valid hole
  // is left, and the whole window stays visible.
  setMask(inner.isValid() ? QRegion(outer).subtracted(QRegion(inner)) : QRegion(outer));
}

void BorderWindow::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);  // ended when it goes out of scope, on every path
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(SELECTION_RED, 1);
  pen.setDashPattern({5, 3});
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // At width 100 the sides run at x = 2 and x = 98, within the ring's 4 pixels.
  painter.drawRect(2, 2, width() - 4, height() - 4);
}
