/*
 * Shows a frame that the user drags over the screen, with a toolbar to confirm or cancel it. The
 * border_ fields hold the rectangle in desktop coordinates, and the rest follows from them: a drag
 * changes them through setGeometry(), and place() then works out the toolbar's place, the window's
 * bounds and mask and the size label. The toolbar may lie beside or over the rectangle, so the
 * window's corner need not be the rectangle's; hit testing and painting both go through
 * rect_in_window_ to allow for that.
 */
#include "overlays/adjustable_border_window.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>

#include "overlays/selection_style.h"
#include "recording/capture_geometry.h"

// Shows the size after clipping to the desktop and grab_region(), which can differ from the frame
// as drawn. When on_desktop() gives none, a default CaptureRect supplies the numbers.
QString recorded_size_text(const CaptureRect& rect) {
  const std::optional<CaptureRect> on_screen = on_desktop(rect);
  const CaptureRect recorded = on_screen ? grab_region(*on_screen) : CaptureRect{};
  return QString("宽: %1 x 高: %2").arg(recorded.w).arg(recorded.h);
}

namespace {

// The screen that shows most of `r` (the primary one when none shows any).
std::optional<QRect> screen_holding(const QRect& r) {
  QScreen* best = nullptr;
  qint64 best_area = 0;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect common = s->geometry().intersected(r);
    const qint64 area = static_cast<qint64>(common.width()) * common.height();
    // Screens that do not meet `r` have area 0 and are never chosen here; of two equal shares the
    // earlier screen wins.
    if (area > best_area) {
      best = s;
      best_area = area;
    }
  }
  if (!best) best = QGuiApplication::primaryScreen();
  if (!best) return std::nullopt;
  return best->geometry();
}

}  // namespace

std::optional<CaptureRect> on_desktop(const CaptureRect& rect) {
  QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen there is nothing to clip against, so the rectangle passes unchanged.
  if (!screen) return rect;
  const QRect desk = screen->virtualGeometry();
  return clipped_to(rect, {desk.x(), desk.y(), desk.width(), desk.height()});
}

Qt::CursorShape drag_cursor(DragMode mode) {
  switch (mode) {
    case DragMode::Move:
    case DragMode::Toolbar:
      return Qt::SizeAllCursor;
    case DragMode::TopLeft:
    // Opposite corners share a cursor because they are dragged along the same diagonal.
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
  // Without tracking, moves arrive only while a button is held, and the cursor would not change on
  // hovering.
  setMouseTracking(true);
  border_x = x;
  border_y = y;
  border_w = w;
  border_h = h;
  // Set before init_ui() and place(), which both use it.
  toolbar_height = 50;
  total_height = h + toolbar_height;
  init_ui();
  place();
}

void AdjustableBorderWindow::init_ui() {
  bottom_bar = new QWidget(this);
  bottom_bar->setStyleSheet("QWidget { background-color: rgba(30, 30, 30, 0.95); border-radius: 8px; }");
  auto* layout = new QHBoxLayout(bottom_bar);
  layout->setContentsMargins(16, 8, 16, 8);
  layout->setSpacing(15);

  size_label = new QLabel(recorded_size_text({border_x, border_y, border_w, border_h}), bottom_bar);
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

  // The position is provisional, as place() follows in the constructor. The height set here stays:
  // place() changes only the toolbar's width and position.
  bottom_bar->QWidget::setGeometry(0, border_h, border_w, toolbar_height);
}

// `h` includes the toolbar: a rectangle 300 high is passed as 350, and callers add toolbar_height
// to match the subtraction here. This hides QWidget's own setGeometry(), so place() calls that one
// by its qualified name.
void AdjustableBorderWindow::setGeometry(int x, int y, int w, int h) {
  border_x = x;
  border_y = y;
  border_w = w;
  border_h = h - toolbar_height;
  place();
}

void AdjustableBorderWindow::place() {
  const QRect rect(border_x, border_y, border_w, border_h);
  // Directly below the rectangle, used as it is only when there is no screen to fit the toolbar
  // to.
  QRect bar(border_x, border_y + border_h, border_w, toolbar_height);
  if (const std::optional<QRect> s = screen_holding(rect)) {
    const CaptureRect b = toolbar_place({border_x, border_y, border_w, border_h}, toolbar_height,
                                        {s->x(), s->y(), s->width(), s->height()});
    bar = QRect(b.x, b.y, b.w, b.h);
  }
  const QRect window = rect.united(bar);
  // The rectangle in window coordinates. With the toolbar starting at x 440 and the rectangle at
  // 500, the window starts at 440 and the rectangle at 60 inside it.
  const QRect inside(rect.topLeft() - window.topLeft(), rect.size());
  // A drag that moves rectangle and toolbar together leaves this unchanged, and the picture in the
  // window stays valid.
  const bool repaint = inside != rect_in_window_;
  rect_in_window_ = inside;
  QWidget::setGeometry(window);
  if (bottom_bar) {
    bottom_bar->setFixedWidth(bar.width());
    bottom_bar->move(bar.topLeft() - window.topLeft());
    size_label->setText(recorded_size_text({border_x, border_y, border_w, border_h}));
  }
  // A toolbar pushed in from the screen's edges leaves parts of the window
  // that are neither the rectangle nor the toolbar: they are not the frame's.
  const QRegion shape =
      QRegion(rect.translated(-window.topLeft())) + QRegion(bar.translated(-window.topLeft()));
  // Compared with the full window so that a mask is set only when some part has to be cut away.
  if (shape == QRegion(0, 0, window.width(), window.height()))
    clearMask();
  else
    setMask(shape);
  if (repaint) update();
}

DragMode AdjustableBorderWindow::get_drag_mode(const QPoint& pos) const {
  // The toolbar comes first: where it lies over the rectangle, it wins over the edges and handles
  // beneath it.
  if (bottom_bar && bottom_bar->geometry().contains(pos)) return DragMode::Toolbar;
  const QPoint p = pos - rect_in_window_.topLeft();
  return drag_mode_at(p.x(), p.y(), border_w, border_h);
}

// Sends the rectangle as framed, without the clipping that the label's size goes through. The
// signal goes out before the window closes.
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
  // Global coordinates, because the window moves under the pointer during a drag and positions
  // relative to it would shift along.
  last_mouse_pos = event->globalPosition().toPoint();
  setCursor(drag_cursor(*drag_mode));
}

void AdjustableBorderWindow::mouseMoveEvent(QMouseEvent* event) {
  // With no drag going on, a move only previews what a press here would do.
  if (!dragging || !drag_mode) {
    setCursor(drag_cursor(get_drag_mode(event->position().toPoint())));
    return;
  }
  const QPoint current = event->globalPosition().toPoint();
  const QPoint delta = current - last_mouse_pos.value_or(current);
  last_mouse_pos = current;
  // Each move applies only the step since the last one, to the rectangle as that left it.
  const CaptureRect r = dragged_rect(*drag_mode, {border_x, border_y, border_w, border_h}, delta.x(), delta.y());
  setGeometry(r.x, r.y, r.w, r.h + toolbar_height);
}

void AdjustableBorderWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging = false;
  drag_mode.reset();
  // The arrow stays until the next move picks the cursor for the place under the pointer.
  setCursor(Qt::ArrowCursor);
}

void AdjustableBorderWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      on_ok();
      return;
    case Qt::Key_Escape:
      on_cancel();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void AdjustableBorderWindow::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);  // ended when it goes out of scope, on every path
  painter.setRenderHint(QPainter::Antialiasing);
  // From here on, (0, 0) is the rectangle's corner, wherever the toolbar has pushed it in the
  // window.
  painter.translate(rect_in_window_.topLeft());
  painter.fillRect(QRect(0, 0, border_w, border_h), QColor(239, 68, 68, 15));

  QPen dashed(SELECTION_RED, 2);
  // Dash lengths count in pen widths: with a 2-pixel pen these are dashes of 16 pixels and gaps of
  // 8.
  dashed.setDashPattern({8, 4});
  painter.setPen(dashed);
  painter.setBrush(Qt::NoBrush);
  // The pen is centred on its path, so an inset of 1 keeps the 2-pixel line inside the rectangle.
  painter.drawRect(1, 1, border_w - 2, border_h - 2);

  painter.setBrush(QColor(255, 255, 255));
  painter.setPen(QPen(SELECTION_RED, 2, Qt::SolidLine));
  // Handle centres, row by row: three along the top, two at the sides, three along the bottom.
  // They sit on the edge itself, so the outer part of a handle is cut off where the window ends.
  const int cx[] = {0, border_w / 2, border_w, 0, border_w, 0, border_w / 2, border_w};
  const int cy[] = {0, 0, 0, border_h / 2, border_h / 2, border_h, border_h, border_h};
  const double half = handle_size / 2.0;
  for (int i = 0; i < 8; ++i) {
    painter.drawEllipse(static_cast<int>(cx[i] - half), static_cast<int>(cy[i] - half), handle_size, handle_size);
  }
}
