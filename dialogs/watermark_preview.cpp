#include "dialogs/watermark_preview.h"

#include <QFontDatabase>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "recording/watermark.h"

namespace {

// The family Qt knows a font file under, the file loaded once.
QString family_of_file(const QString& file) {
  static QHash<QString, QString> loaded;
  if (auto it = loaded.find(file); it != loaded.end()) return *it;
  const int id = QFontDatabase::addApplicationFont(file);
  const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
  const QString family = families.isEmpty() ? QString() : families.first();
  loaded.insert(file, family);
  return family;
}

}  // namespace

WatermarkPreviewWidget::WatermarkPreviewWidget(QWidget* parent) : QWidget(parent) {
  setFixedSize(preview_w, preview_h);
  setMouseTracking(true);
}

void WatermarkPreviewWidget::set_watermark(const QString& text, int font_size, const std::tuple<int, int, int>& color,
                                           double opacity, const QString& font_name) {
  watermark_text = text.isEmpty() ? QStringLiteral("水印预览") : text;
  watermark_font_size = font_size;
  watermark_color = color;
  watermark_opacity = opacity;
  watermark_font_name = font_name;
  if (!wm_x) {
    wm_x = preview_w - 100;
    wm_y = preview_h - 40;
  }
  update();
}

void WatermarkPreviewWidget::set_position(double x, double y) {
  wm_x = x;
  wm_y = y;
  update();
}

std::pair<double, double> WatermarkPreviewWidget::get_position_ratio() const {
  if (!wm_x || !wm_y) return {0.85, 0.85};
  return {std::clamp(*wm_x / preview_w, 0.0, 1.0), std::clamp(*wm_y / preview_h, 0.0, 1.0)};
}

const WatermarkPreviewWidget::Measure& WatermarkPreviewWidget::_measure() const {
  if (measure_ && measure_->text == watermark_text && measure_->size == watermark_font_size &&
      measure_->font_name == watermark_font_name) {
    return *measure_;
  }
  Measure m;
  m.text = watermark_text;
  m.size = watermark_font_size;
  m.font_name = watermark_font_name;
  const std::optional<platform::FontFace> face = choose_watermark_font(watermark_font_name, platform::find_font_family);
  std::optional<WatermarkTextBox> box;
  if (face) box = measure_watermark_text(watermark_text, watermark_font_size, *face);
  if (box) {
    m.width = box->width;
    m.height = box->height;
    m.baseline = box->baseline;
    m.pen_x = box->pen_x;
    m.font = QFont(family_of_file(QString::fromStdString(face->file)));
  } else {
    // No face can draw the text: a box of the usual proportions.
    m.width = static_cast<double>(watermark_text.size()) * watermark_font_size * 0.6;
    m.height = watermark_font_size + 4;
    m.baseline = static_cast<int>(m.height * 0.85);
  }
  m.font.setPixelSize(std::max(1, watermark_font_size));
  m.font.setStyleStrategy(QFont::PreferAntialias);
  measure_ = std::move(m);
  return *measure_;
}

std::pair<double, double> WatermarkPreviewWidget::text_box_size() const {
  const Measure& m = _measure();
  return {m.width, m.height};
}

QPointF WatermarkPreviewWidget::text_box_origin() const {
  if (wm_x && wm_y) return {*wm_x, *wm_y};
  const Measure& m = _measure();
  return {preview_w - m.width - 20, preview_h - m.height - 20};
}

void WatermarkPreviewWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor(30, 30, 30));
  p.setPen(QPen(QColor(80, 80, 80), 1));
  p.drawRect(QRect(2, 2, width() - 4, height() - 4));
  if (watermark_text.isEmpty()) return;

  const Measure& m = _measure();
  const auto [r, g, b] = watermark_color;
  const QColor color(r, g, b, watermark_alpha(watermark_opacity));
  const QPointF origin = text_box_origin();
  const int px = static_cast<int>(origin.x());
  const int py = static_cast<int>(origin.y());
  const int tw = static_cast<int>(m.width);
  const int th = static_cast<int>(m.height);
  p.setFont(m.font);
  p.setPen(color);
  p.drawText(QPoint(px + m.pen_x, py + m.baseline), watermark_text);

  QPen dashed(QColor(59, 130, 246), 1, Qt::DashLine);
  p.setPen(dashed);
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRect(px - 5, py - 5, std::max(tw + 10, 24), std::max(th + 6, 18)));
}

void WatermarkPreviewWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPointF at = event->position();
  const Measure& m = _measure();
  const QPointF origin = text_box_origin();
  const bool hit = origin.x() - 5 <= at.x() && at.x() <= origin.x() + m.width + 5 && origin.y() - 5 <= at.y() &&
                   at.y() <= origin.y() + m.height + 5;
  if (!hit) return;
  dragging = true;
  drag_offset = QPoint(static_cast<int>(at.x() - origin.x()), static_cast<int>(at.y() - origin.y()));
}

void WatermarkPreviewWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging) return;
  const QPointF at = event->position();
  wm_x = std::clamp(at.x() - drag_offset.x(), 0.0, static_cast<double>(preview_w));
  wm_y = std::clamp(at.y() - drag_offset.y(), 0.0, static_cast<double>(preview_h));
  update();
}

void WatermarkPreviewWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging = false;
}
