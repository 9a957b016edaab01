/*
 * Builds a frameless, translucent bar of fixed size and handles its painting, dragging and
 * closing. The constructor lays out the label and buttons but connects no signals; the owner wires
 * the clicks, writes the time and swaps the play and pause buttons. A press stores the grab
 * offset, moves apply it while the drag lasts, and a release ends it.
 */
#include "pages/mini_mode_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "app/fa_icon.h"

namespace {

QPushButton* icon_button(QWidget* parent, const char* icon, int icon_px, QSize size, const QString& style) {
  auto* b = new QPushButton(parent);
  b->setIcon(fa_icon(icon, Qt::white));
  b->setIconSize(QSize(icon_px, icon_px));
  b->setFixedSize(size);
  b->setStyleSheet(style);
  return b;
}

QString button_style(const char* normal, const char* hover, const char* checked = nullptr) {
  QString s = QString("QPushButton{background-color:%1;border:none;border-radius:6px;}"
                      "QPushButton:hover{background-color:%2;}")
                  .arg(normal, hover);
  // Appended last so that, at equal specificity, it beats the hover rule: a checked button keeps
  // this colour under the pointer.
  if (checked) s += QString("QPushButton:checked{background-color:%1;}").arg(checked);
  return s;
}

}  // namespace

MiniModeWindow::MiniModeWindow(QWidget* parent) : QWidget(parent) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(250, 48);
  setStyleSheet("background-color: rgba(50, 50, 50, 0.95); border-radius: 10px;");

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(6);

  timer_label = new QLabel("00:00:00", this);
  timer_label->setStyleSheet(
      "color: #e5e7eb; font-size: 14px; font-weight: 600; font-family: 'Segoe UI', sans-serif;");
  layout->addWidget(timer_label);

  play_btn = icon_button(this, "fa5s.play", 14, QSize(33, 29), button_style("#10b981", "#059669"));
  // Starts hidden because play and pause take turns in the same place.
  play_btn->hide();
  layout->addWidget(play_btn);
  pause_btn = icon_button(this, "fa5s.pause", 14, QSize(33, 29), button_style("#6366f1", "#4f46e5"));
  layout->addWidget(pause_btn);
  stop_btn = icon_button(this, "fa5s.stop", 12, QSize(33, 29), button_style("#ef4444", "#dc2626"));
  layout->addWidget(stop_btn);
  brush_btn = icon_button(this, "fa5s.paint-brush", 12, QSize(31, 27), button_style("#f59e0b", "#d97706", "#d97706"));
  brush_btn->setCheckable(true);
  layout->addWidget(brush_btn);
  layout->addStretch();

  dragging = false;
  drag_pos.reset();

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect g = screen->geometry();
    // On a 1920×1080 screen this gives (835, 967); show_mini_mode() moves the bar again before
    // showing it.
    move(g.width() / 2 - width() / 2, g.height() - 60 - height() - 5);
  }
}

void MiniModeWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging = true;
  // Pressing at (900, 980) with the bar at (835, 967) stores (65, 13); moving to (910, 990) then
  // puts it at (845, 977).
  drag_pos = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void MiniModeWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging || !drag_pos) return;
  move(event->globalPosition().toPoint() - *drag_pos);
}

void MiniModeWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging = false;
}

void MiniModeWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, width(), height()), 10, 10);
  // Alpha 242 is about 0.95 of 255, matching the style sheet; the corners outside the path stay
  // transparent.
  p.fillPath(path, QColor(50, 50, 50, 242));
}

// Hiding or deleting the bar does not pass through here, so its owner can still remove it.
void MiniModeWindow::closeEvent(QCloseEvent* event) { event->ignore(); }
