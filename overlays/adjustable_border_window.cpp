#include "overlays/adjustable_border_window.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include "overlays/selection_style.h"

namespace {

QString size_text(int w, int h) { return QString("宽: %1 x 高: %2").arg(w).arg(h); }

}  // namespace

Qt::CursorShape drag_cursor(DragMode mode) {
  switch (mode) {
    case DragMode::Move:
    case DragMode::Toolbar:
      return Qt::SizeAllCursor;
    case DragMode::TopLeft:
    case DragMode::BottomRight:
      return Qt::SizeFDiagCursor;
    case DragMode::TopRight:
    case DragMode::BottomLeft:
      return Qt::SizeBDiagCursor;
    case DragMode::Top:
    case DragMode::Bottom:
      return Qt::SizeVerCursor;
    case DragMode::Left:
    case DragMode::Right:
      return Qt::SizeHorCursor;
  }
  return Qt::ArrowCursor;
}

AdjustableBorderWindow::AdjustableBorderWindow(int x, int y, int w, int h, QWidget* parent) : QWidget(parent) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setMouseTracking(true);
  border_x = x;
  border_y = y;
  border_w = w;
  border_h = h;
  toolbar_height = 50;
  total_height = h + toolbar_height;
  setGeometry(x, y, w, total_height);
  init_ui();
}

void AdjustableBorderWindow::init_ui() {
  bottom_bar = new QWidget(this);
  bottom_bar->setStyleSheet("QWidget { background-color: rgba(30, 30, 30, 0.95); border-radius: 8px; }");
  auto* layout = new QHBoxLayout(bottom_bar);
  layout->setContentsMargins(16, 8, 16, 8);
  layout->setSpacing(15);

  size_label = new QLabel(size_text(border_w, border_h), bottom_bar);
  size_label->setStyleSheet("color: white; font-size: 14px; font-weight: 600;");
  layout->addWidget(size_label);
  layout->addStretch();

  cancel_btn = new QPushButton("取消", bottom_bar);
  cancel_btn->setFixedSize(70, 28);
  cancel_btn->setStyleSheet(SELECTION_CANCEL_STYLE);
  connect(cancel_btn, &QPushButton::clicked, this, &AdjustableBorderWindow::on_cancel);
  layout->addWidget(cancel_btn);

  ok_btn = new QPushButton("确定", bottom_bar);
  ok_btn->setFixedSize(70, 28);
  ok_btn->setStyleSheet(SELECTION_OK_STYLE);
  connect(ok_btn, &QPushButton::clicked, this, &AdjustableBorderWindow::on_ok);
  layout->addWidget(ok_btn);

  bottom_bar->QWidget::setGeometry(0, border_h, border_w, toolbar_height);
}

void AdjustableBorderWindow::setGeometry(int x, int y, int w, int h) {
  QWidget::setGeometry(x, y, w, h);
  border_w = w;
  border_h = h - toolbar_height;
  if (bottom_bar) {
    bottom_bar->setFixedWidth(w);
    bottom_bar->move(0, border_h);
  }
}

void AdjustableBorderWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!bottom_bar) return;
  bottom_bar->setFixedWidth(border_w);
  bottom_bar->move(0, border_h);
  size_label->setText(size_text(border_w, border_h));
}

DragMode AdjustableBorderWindow::get_drag_mode(const QPoint& pos) const {
  return drag_mode_at(pos.x(), pos.y(), border_w, border_h);
}

void AdjustableBorderWindow::on_ok() {
  emit confirmed(CaptureRect{border_x, border_y, border_w, border_h});
  close();
}

void AdjustableBorderWindow::on_cancel() {
  emit cancelled();
  close();
}

void AdjustableBorderWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging = true;
  drag_mode = get_drag_mode(event->position().toPoint());
  last_mouse_pos = event->globalPosition().toPoint();
  setCursor(drag_cursor(*drag_mode));
}

void AdjustableBorderWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging || !drag_mode) {
    setCursor(drag_cursor(get_drag_mode(event->position().toPoint())));
    return;
  }
  const QPoint current = event->globalPosition().toPoint();
  const QPoint delta = current - last_mouse_pos.value_or(current);
  last_mouse_pos = current;
  const CaptureRect r = dragged_rect(*drag_mode, {border_x, border_y, border_w, border_h}, delta.x(), delta.y());
  border_x = r.x;
  border_y = r.y;
  if (*drag_mode == DragMode::Move || *drag_mode == DragMode::Toolbar) {
    move(r.x, r.y);
    return;
  }
  border_w = r.w;
  border_h = r.h;
  move(r.x, r.y);
  setGeometry(r.x, r.y, r.w, r.h + toolbar_height);
  update();
}

void AdjustableBorderWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging = false;
  drag_mode.reset();
  setCursor(Qt::ArrowCursor);
}

void AdjustableBorderWindow::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);  // ended when it goes out of scope, on every path
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(QRect(0, 0, border_w, border_h), QColor(239, 68, 68, 15));

  QPen dashed(SELECTION_RED, 2);
  dashed.setDashPattern({8, 4});
  painter.setPen(dashed);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(1, 1, border_w - 2, border_h - 2);

  painter.setBrush(QColor(255, 255, 255));
  painter.setPen(QPen(SELECTION_RED, 2, Qt::SolidLine));
  const int cx[] = {0, border_w / 2, border_w, 0, border_w, 0, border_w / 2, border_w};
  const int cy[] = {0, 0, 0, border_h / 2, border_h / 2, border_h, border_h, border_h};
  const double half = handle_size / 2.0;
  for (int i = 0; i < 8; ++i) {
    painter.drawEllipse(static_cast<int>(cx[i] - half), static_cast<int>(cy[i] - half), handle_size, handle_size);
  }
}
