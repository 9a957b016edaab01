#pragma once

#include <QFont>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <optional>
#include <tuple>
#include <utility>

#include "platform/font_lookup.h"

// The watermark dialog's live preview: a small dark canvas showing the text
// in its font, size, colour and opacity, dragged into place with the left
// button. The place is the top-left corner of the text box, reported as a
// ratio of the preview's size.
//
// The text box is measured once per change with the face the recording will
// use (the font name resolved as the recording resolves it) at a pixel size
// equal to the font size, and the text is drawn, framed and hit-tested with
// that same face and size.
class WatermarkPreviewWidget : public QWidget {
  Q_OBJECT
 public:
  explicit WatermarkPreviewWidget(QWidget* parent = nullptr);

  void set_watermark(const QString& text, int font_size, const std::tuple<int, int, int>& color, double opacity,
                     const QString& font_name = "黑体");
  void set_position(double x, double y);
  // (x, y) of the box's top-left corner over the preview's size, each within
  // 0..1; (0.85, 0.85) while the text has not been placed.
  std::pair<double, double> get_position_ratio() const;

  // The measured text box (width, height) and where its top-left corner is.
  std::pair<double, double> text_box_size() const;
  QPointF text_box_origin() const;

  int preview_w = 360;
  int preview_h = 200;
  QString watermark_text = "水印预览";
  int watermark_font_size = 16;
  std::tuple<int, int, int> watermark_color{255, 255, 255};
  double watermark_opacity = 0.8;
  QString watermark_font_name = "黑体";
  std::optional<double> wm_x, wm_y;
  bool dragging = false;
  QPoint drag_offset;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // The text's measurement and the font it is drawn with, made again only
  // when the text, the size or the font name changed.
  struct Measure {
    QString text, font_name;
    int size = 0;
    double width = 0, height = 0;
    int baseline = 0, pen_x = 0;
    QFont font;
  };
  const Measure& _measure() const;
  mutable std::optional<Measure> measure_;
};
