/*
 * Turns a left-button drag into a rectangle and emits it on confirmation. The press and move
 * handlers record two corner points, from which `recompute_rect` derives the stored x, y, w and h;
 * the label, the painting and the confirmation share these. A release ends the drag but keeps the
 * rectangle, so it can be confirmed afterwards by button, double-click or key. Each of those goes
 * through `confirm_if_large_enough`, the one place that emits `area_selected`.
 */
#include "overlays/area_selector.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "overlays/adjustable_border_window.h"
#include "overlays/selection_style.h"

namespace {

constexpr int kMinSide = 50;  // a side must be longer than this

// Runs one event handler's work; a failure is printed with the handler's
// name and goes no further.
template <class F>
void guarded(const char* handler, F&& work) {
  // Qt does not support exceptions passing out of event handlers, hence the catch-all as well.
  try {
    work();
  } catch (const std::exception& e) {
    std::printf("AreaSelector %s error: %s\n", handler, e.what());
    std::fflush(stdout);
  } catch (...) {
    std::printf("AreaSelector %s error: unknown error\n", handler);
    std::fflush(stdout);
  }
}

}  // namespace

AreaSelector::AreaSelector() {
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  // Lets the desktop show through the half-transparent fill in `paintEvent`.
  setAttribute(Qt::WA_TranslucentBackground);
  setCursor(Qt::CrossCursor);
  init_ui();
}

void AreaSelector::init_ui() {
  bottom_bar = new QWidget(this);
  bottom_bar->setStyleSheet("background-color: rgba(30, 30, 30, 0.95);");
  auto* layout = new QHBoxLayout(bottom_bar);
  layout->setContentsMargins(20, 8, 20, 8);
  layout->setSpacing(15);
  layout->addStretch();

  size_label = new QLabel("宽: 0 x 高: 0", bottom_bar);
  size_label->setStyleSheet("color: white; font-size: 14px;");
  layout->addWidget(size_label);

  cancel_btn = new QPushButton("取消", bottom_bar);
  cancel_btn->setFixedSize(80, 28);
  cancel_btn->setStyleSheet(SELECTION_CANCEL_STYLE);
  connect(cancel_btn, &QPushButton::clicked, this, &QWidget::close);
  layout->addWidget(cancel_btn);

  ok_btn = new QPushButton("确定", bottom_bar);
  ok_btn->setFixedSize(80, 28);
  ok_btn->setStyleSheet(SELECTION_OK_STYLE);
  connect(ok_btn, &QPushButton::clicked, this, &AreaSelector::on_ok_clicked);
  layout->addWidget(ok_btn);
}

void AreaSelector::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The bar is in no layout, so it is placed by hand at each resize: at a height of 1080 it starts
  // at 1036.
  bottom_bar->setGeometry(0, height() - BAR_HEIGHT, width(), BAR_HEIGHT);
}

// Both points must be set. Dragging from (300, 200) to (100, 500) gives x 100, y 200, w 200, h
// 300, so the direction of the drag does not matter.
void AreaSelector::recompute_rect() {
  x = std::min(start_pos->x(), end_pos->x());
  y = std::min(start_pos->y(), end_pos->y());
  w = std::abs(end_pos->x() - start_pos->x());
  h = std::abs(end_pos->y() - start_pos->y());
}

void AreaSelector::update_size() {
  if (!start_pos || !end_pos) return;
  recompute_rect();
  // The label can show less than w by h, since it gives the size of the recording.
  size_label->setText(recorded_size_text({x, y, w, h}));
}

bool AreaSelector::confirm_if_large_enough() {
  // Exactly 50 is refused and 51 passes. Before the first drag both sides are 0, so nothing is
  // emitted.
  if (w <= kMinSide || h <= kMinSide) return false;
  emit area_selected(CaptureRect{x, y, w, h});
  return true;
}

void AreaSelector::on_ok_clicked() {
  // The result is ignored: this button closes the selector even when the rectangle was too small
  // to emit.
  confirm_if_large_enough();
  QTimer::singleShot(100, this, &QWidget::close);
}

void AreaSelector::mousePressEvent(QMouseEvent* event) {
  guarded("mousePressEvent", [&] {
    if (event->button() != Qt::LeftButton) return;
    selecting = true;
    start_pos = event->position().toPoint();
    // x, y, w and h keep their old values until a move, or a paint during the drag, recomputes
    // them. A double-click, which begins with an ordinary press, can therefore still confirm the
    // rectangle dragged before.
    end_pos = start_pos;
  });
}

void AreaSelector::mouseMoveEvent(QMouseEvent* event) {
  guarded("mouseMoveEvent", [&] {
    if (!selecting || !start_pos) return;
    end_pos = event->position().toPoint();
    update_size();
    update();
  });
}

void AreaSelector::mouseReleaseEvent(QMouseEvent* event) {
  guarded("mouseReleaseEvent", [&] {
    if (event->button() == Qt::LeftButton && selecting) selecting = false;
  });
}

void AreaSelector::mouseDoubleClickEvent(QMouseEvent* /*event*/) {
  guarded("mouseDoubleClickEvent", [&] {
    if (confirm_if_large_enough()) QTimer::singleShot(100, this, &QWidget::close);
  });
}

void AreaSelector::keyPressEvent(QKeyEvent* event) {
  guarded("keyPressEvent", [&] {
    if (event->key() == Qt::Key_Escape) {
      close();
    } else if (event->key() == Qt::Key_Enter || event->key() == Qt::Key_Return) {
      // A rectangle that is too small leaves the selector open for another drag.
      if (confirm_if_large_enough()) QTimer::singleShot(100, this, &QWidget::close);
    }
  });
}

void AreaSelector::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);  // ended when it goes out of scope, on every path
  guarded("paintEvent", [&] {
    painter.fillRect(rect(), QColor(0, 0, 0, 100));
    // Outside a drag only the dimming is painted.
    if (!selecting || !start_pos || !end_pos) return;
    recompute_rect();
    painter.fillRect(QRect(x, y, w, h), QColor(239, 68, 68, 30));

    QPen dashed(SELECTION_RED, 2);
    // Dash lengths count in pen widths: at width 2, dashes of 16 pixels and gaps of 8.
    dashed.setDashPattern({8, 4});
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(x, y, w, h);

    constexpr int handle = 10;
    painter.setBrush(QColor(255, 255, 255));
    painter.setPen(QPen(SELECTION_RED, 2, Qt::SolidLine));
    const double hw = w / 2.0, hh = h / 2.0;
    // Paired by index with `hy`, clockwise order not kept: top row, the two side middles, then the
    // bottom row. Index 3 is (0, hh), the middle of the left side.
    const double hx[] = {0, hw, double(w), 0, double(w), 0, hw, double(w)};
    const double hy[] = {0, 0, 0, hh, hh, double(h), double(h), double(h)};
    for (int i = 0; i < 8; ++i) {
      // Taking off half the handle centres each circle on its point: with x 100 and w 200, the top
      // middle one starts at 195.
      painter.drawEllipse(static_cast<int>(x + hx[i] - handle / 2), static_cast<int>(y + hy[i] - handle / 2), handle,
                          handle);
    }
  });
}
