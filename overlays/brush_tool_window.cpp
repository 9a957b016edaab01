/*
 * Builds the toolbar's buttons and handles the size choice and the dragging of the bar. Each size
 * button carries its pen size as a property, which `size_of` reads both for the initial check mark
 * and for the report to the owner. A drag spans three handlers: the press stores the cursor's
 * offset, moves apply it, and the release ends it.
 */
#include "overlays/brush_tool_window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVariant>

#include "app/fa_icon.h"

namespace {

// The property under which a size button carries its pen size.
constexpr char kSizeProperty[] = "_size";

QPushButton* icon_button(QWidget* parent, const char* icon, const QString& tooltip, const char* base,
                         const char* hover, const char* checked = nullptr) {
  auto* b = new QPushButton(parent);
  b->setIcon(fa_icon(icon, Qt::white));
  b->setIconSize(QSize(12, 12));
  b->setFixedSize(28, 24);
  b->setToolTip(tooltip);
  QString style = QString("QPushButton { background-color: %1; border: none; border-radius: 5px; }"
                          "QPushButton:hover { background-color: %2; }")
                      .arg(base, hover);
  // A checked colour also makes the button checkable; undo, clear and close pass none and stay
  // plain buttons.
  if (checked) {
    style += QString("QPushButton:checked { background-color: %1; }").arg(checked);
    b->setCheckable(true);
  }
  b->setStyleSheet(style);
  return b;
}

QPushButton* size_button(QWidget* parent, const QString& text, int size) {
  auto* b = new QPushButton(text, parent);
  b->setProperty(kSizeProperty, size);
  b->setFixedSize(28, 22);
  b->setCheckable(true);
  b->setCursor(Qt::PointingHandCursor);
  // The checked rule comes last, so a checked button under the mouse keeps
  // the checked colours.
  b->setStyleSheet(
      "QPushButton { background-color: #374151; border: none; border-radius: 4px; color: #d1d5db; "
      "font-size: 10px; }"
      "QPushButton:hover { background-color: #4b5563; }"
      "QPushButton:checked { background-color: #60a5fa; color: white; }");
  return b;
}

QFrame* separator(QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setFixedSize(1, 20);
  f->setStyleSheet("background-color: rgba(255,255,255,0.2);");
  return f;
}

}  // namespace

BrushToolWindow::BrushToolWindow(QWidget* parent) : QWidget(parent) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  setFixedSize(290, 40);
  setStyleSheet("background-color: rgba(50, 50, 50, 0.95); border-radius: 8px;");

  // The items are wider than the bar: the layout packs them closer than the
  // stated gaps (neighbouring buttons overlap by a pixel or two) rather than
  // widening the window.
  auto* layout = new QHBoxLayout(this);
  // The margins leave 290 - 12 = 278 pixels, while the ten buttons alone ask for 280.
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(4);

  pen_btn = icon_button(this, "fa5s.pencil-alt", "画笔", "#ec4899", "#db2777", "#db2777");
  pen_btn->setChecked(true);
  rect_btn = icon_button(this, "fa5s.square", "矩形", "#8b5cf6", "#7c3aed", "#7c3aed");
  circle_btn = icon_button(this, "fa5s.circle", "圆形", "#6366f1", "#4f46e5", "#4f46e5");
  arrow_btn = icon_button(this, "fa5s.arrow-right", "箭头", "#10b981", "#059669", "#059669");
  tool_btns = {pen_btn, rect_btn, circle_btn, arrow_btn};
  for (QPushButton* b : tool_btns) layout->addWidget(b);

  layout->addSpacing(4);
  layout->addWidget(separator(this));
  layout->addSpacing(4);

  size_btns = {size_button(this, "细", 2), size_button(this, "中", 4), size_button(this, "粗", 8)};
  for (QPushButton* b : size_btns) {
    b->setChecked(size_of(b) == INITIAL_SIZE);
    layout->addWidget(b);
    // `clicked` is not emitted by `setChecked`, so neither the initial mark nor the changes in
    // `_on_size` call the handler.
    connect(b, &QPushButton::clicked, this, [this, b] { _on_size(b); });
  }

  layout->addSpacing(4);
  layout->addWidget(separator(this));

  undo_btn = icon_button(this, "fa5s.undo", "撤销", "#f59e0b", "#d97706");
  delete_btn = icon_button(this, "fa5s.trash", "清空", "#ef4444", "#dc2626");
  close_btn = icon_button(this, "fa5s.times", "关闭", "#64748b", "#475569");
  layout->addWidget(undo_btn);
  layout->addWidget(delete_btn);
  layout->addWidget(close_btn);

  dragging = false;
  drag_pos.reset();
}

int BrushToolWindow::size_of(const QPushButton* btn) {
  // A button without the property yields an invalid QVariant, which converts to 0.
  return btn ? btn->property(kSizeProperty).toInt() : 0;
}

void BrushToolWindow::_on_size(QPushButton* btn) {
  for (QPushButton* b : size_btns) b->setChecked(false);
  // A click toggles a checkable button before `clicked` arrives, so clicking the checked size has
  // just unchecked it; this sets the mark again.
  btn->setChecked(true);
  if (_size_callback) _size_callback(size_of(btn));
}

void BrushToolWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging = true;
  // Pressed at (520, 310) with the frame at (500, 300), the offset is (20, 10); a cursor at (620,
  // 360) then puts the bar at (600, 350). Keeping the offset stops the bar from jumping its corner
  // to the cursor.
  drag_pos = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void BrushToolWindow::mouseMoveEvent(QMouseEvent* event) {
  // `drag_pos` keeps its value after a release, so `dragging` is what tells whether a drag is
  // under way.
  if (!dragging || !drag_pos) return;
  move(event->globalPosition().toPoint() - *drag_pos);
}

void BrushToolWindow::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing another button in the middle of a drag does not end it.
  if (event->button() == Qt::LeftButton) dragging = false;
}
