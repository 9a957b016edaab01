/*
 * Shows the watermark text on a fixed-size dark canvas and lets the left button drag it. The
 * setters and mouse handlers write the public fields and call update(); painting, hit-testing and
 * the queries read the result through _rendering(). That function compares the fields with two
 * caches, the shaped layout and the painted image, and redoes only what no longer matches, so
 * nothing has to invalidate them by hand. The place is kept in canvas pixels and becomes a ratio
 * only in get_position_ratio().
 */
#include "dialogs/watermark_preview.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "recording/watermark.h"

WatermarkPreviewWidget::WatermarkPreviewWidget(QWidget* parent, FallbackFinder find_fallbacks)
    : QWidget(parent), fallbacks_(remember_last(std::move(find_fallbacks))) {
  // The ratio and the placement divide by or subtract from these sizes, so the widget must not be
  // stretched by a layout.
  setFixedSize(preview_w, preview_h);
  setMouseTracking(true);
}

void WatermarkPreviewWidget::set_watermark(const QString& text, int font_size, const std::tuple<int, int, int>& color,
                                           double opacity, const QString& font_name) {
  // An empty text is replaced by the sample, so there is still a box to see and drag.
  watermark_text = text.isEmpty() ? QStringLiteral("水印预览") : text;
  watermark_font_size = font_size;
  watermark_color = color;
  watermark_opacity = opacity;
  watermark_font_name = font_name;
  // Only a text without a place gets the default one; later changes of text or style leave it
  // where it was dragged or set.
  if (!wm_x) {
    wm_x = preview_w - WATERMARK_UNPLACED_FROM_RIGHT;
    wm_y = preview_h - WATERMARK_UNPLACED_FROM_BOTTOM;
  }
  update();
}

// Takes canvas pixels, not ratios, and stores them unclamped; get_position_ratio() limits them on
// the way out.
void WatermarkPreviewWidget::set_position(double x, double y) {
  wm_x = x;
  wm_y = y;
  update();
}

std::pair<double, double> WatermarkPreviewWidget::get_position_ratio() const {
  if (!wm_x || !wm_y) return {0.85, 0.85};
  return {std::clamp(*wm_x / preview_w, 0.0, 1.0), std::clamp(*wm_y / preview_h, 0.0, 1.0)};
}

// The reference points into the cache: a later call that finds a changed field overwrites what it
// refers to.
const WatermarkPreviewWidget::Rendering& WatermarkPreviewWidget::_rendering() const {
  if (rendering_ && rendering_->text == watermark_text && rendering_->size == watermark_font_size &&
      rendering_->font_name == watermark_font_name && rendering_->color == watermark_color &&
      rendering_->opacity == watermark_opacity) {
    return *rendering_;
  }
  // Shaped again only for another text, size or font: a change of colour or
  // opacity paints the same glyphs.
  if (!shaped_ || shaped_->text != watermark_text || shaped_->size != watermark_font_size ||
      shaped_->font_name != watermark_font_name) {
    Shaped s;
    s.text = watermark_text;
    s.size = watermark_font_size;
    s.font_name = watermark_font_name;
    try {
      s.layout = layout_named_watermark(watermark_text, watermark_font_size, watermark_font_name, fallbacks_);
    } catch (const std::exception& e) {
      s.problem = watermark_problem(e);
      // Only a WatermarkError can say that no face was found; any other exception leaves no_font
      // false.
      const auto* failure = dynamic_cast<const WatermarkError*>(&e);
      s.no_font = failure && failure->no_font;
    }
    // A failed shaping is stored too, with its problem, so the same text is not tried again at
    // every repaint.
    shaped_ = std::move(s);
  }
  Rendering r;
  r.text = watermark_text;
  r.size = watermark_font_size;
  r.font_name = watermark_font_name;
  r.color = watermark_color;
  r.opacity = watermark_opacity;
  r.problem = shaped_->problem;
  r.no_font = shaped_->no_font;
  std::optional<cv::Mat> image;
  if (shaped_->layout) {
    try {
      cv::Rect box;
      image = paint_watermark(*shaped_->layout, watermark_opacity, watermark_color, &box);
      r.unshown = shaped_->layout->unshown;
      r.text_box = QRect(box.x, box.y, box.width, box.height);
      r.width = box.width;
      r.height = box.height;
    } catch (const std::exception& e) {
      r.problem = watermark_problem(e);
      image.reset();
    }
  }
  // A QImage built on foreign pixels only borrows them, and the matrix dies with this function, so
  // the copy is what keeps the cached image valid.
  if (image) {
    // B, G, R, A in memory with straight alpha is what ARGB32 holds.
    r.image = QImage(image->data, image->cols, image->rows, static_cast<qsizetype>(image->step),
                     QImage::Format_ARGB32)
                  .copy();
  } else {
    // The frames will not show the text either: a box of the usual
    // proportions to hold and drag.
    r.width = static_cast<double>(watermark_text.size()) * watermark_font_size * 0.6;
    // Four characters at size 16 give 4 * 16 * 0.6 = 38.4 by 20, and a rectangle of 39 by 20.
    r.height = watermark_font_size + 4;
    r.text_box = QRect(0, 0, static_cast<int>(std::ceil(r.width)), static_cast<int>(r.height));
  }
  rendering_ = std::move(r);
  return *rendering_;
}

std::pair<double, double> WatermarkPreviewWidget::text_box_size() const {
  const Rendering& r = _rendering();
  return {r.width, r.height};
}

bool WatermarkPreviewWidget::text_drawable() const { return !_rendering().image.isNull(); }

QString WatermarkPreviewWidget::text_problem() const { return _rendering().problem; }

bool WatermarkPreviewWidget::text_lacks_font() const { return _rendering().no_font; }

QString WatermarkPreviewWidget::unshown_characters() const { return _rendering().unshown; }

// A placed text goes through the ratio and watermark_origin, which yields the corner of the image;
// adding the box's offset within the image gives the corner of the text box.
QPointF WatermarkPreviewWidget::text_box_origin() const {
  const Rendering& r = _rendering();
  if (!wm_x || !wm_y) return {preview_w - r.width - 20, preview_h - r.height - 20};
  const auto [rx, ry] = get_position_ratio();
  const cv::Rect box(r.text_box.x(), r.text_box.y(), r.text_box.width(), r.text_box.height());
  const cv::Point image_at = watermark_origin(preview_w, preview_h, box, rx, ry);
  return {static_cast<double>(image_at.x + box.x), static_cast<double>(image_at.y + box.y)};
}

void WatermarkPreviewWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor(30, 30, 30));
  p.setPen(QPen(QColor(80, 80, 80), 1));
  p.drawRect(QRect(2, 2, width() - 4, height() - 4));
  if (watermark_text.isEmpty()) return;

  const Rendering& r = _rendering();
  const QPointF origin = text_box_origin();
  const int px = static_cast<int>(origin.x());
  const int py = static_cast<int>(origin.y());
  // The box may start inside the image: with the box at (3, 2) in it and due at (100, 50), the
  // image is drawn at (97, 48).
  if (!r.image.isNull()) p.drawImage(QPoint(px, py) - r.text_box.topLeft(), r.image);

  const int tw = static_cast<int>(r.width);
  const int th = static_cast<int>(r.height);
  QPen dashed(QColor(59, 130, 246), 1, Qt::DashLine);
  p.setPen(dashed);
  p.setBrush(Qt::NoBrush);
  // The minimum of 24 by 18 keeps the frame visible around a very small box.
  p.drawRect(QRect(px - 5, py - 5, std::max(tw + 10, 24), std::max(th + 6, 18)));
}

void WatermarkPreviewWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPointF at = event->position();
  const auto [tw, th] = text_box_size();
  const QPointF origin = text_box_origin();
  const bool hit = origin.x() - 5 <= at.x() && at.x() <= origin.x() + tw + 5 && origin.y() - 5 <= at.y() &&
                   at.y() <= origin.y() + th + 5;
  if (!hit) return;
  dragging = true;
  // Keeps the distance from the corner to the pointer, so the box does not jump when grabbed.
  // Pressed at (120, 60) on a box at (100, 50), it is (20, 10); moving to (150, 70) then puts the
  // corner at (130, 60).
  drag_offset = QPoint(static_cast<int>(at.x() - origin.x()), static_cast<int>(at.y() - origin.y()));
}

void WatermarkPreviewWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging) return;
  const QPointF at = event->position();
  // The box stops where it is drawn: whole inside the preview (at its left
  // or top when it is larger), so the place kept is the place shown.
  const auto [tw, th] = text_box_size();
  // The inner max keeps the upper limit from going below 0 for a box larger than the canvas;
  // std::clamp is undefined when its limits are reversed.
  wm_x = std::clamp(at.x() - drag_offset.x(), 0.0, std::max(0.0, preview_w - tw));
  wm_y = std::clamp(at.y() - drag_offset.y(), 0.0, std::max(0.0, preview_h - th));
  update();
}

void WatermarkPreviewWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging = false;
}
