#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QWidget>

#include <optional>
#include <tuple>
#include <utility>

#include "recording/watermark.h"

// The watermark dialog's live preview: a small dark canvas showing the text
// in its font, size, colour and opacity, dragged into place with the left
// button. The place is the top-left corner of the text box, reported as a
// ratio of the preview's size.
//
// The text is drawn by the recording's own watermark renderer: shaped once
// per text, size and font, painted once per change of those or of the
// colour or the opacity. The same face for the font name, the same glyphs
// (a character the face lacks from the face the system's fallback order
// gives it, looked up again only when the text or the font changes; one
// that no face has is the face's box), the same text box, at its pixel
// size. The box is placed as the frames place it (watermark_origin on the
// preview's size): whole inside, at the left or top when it is larger; it
// is framed and hit-tested where it is drawn, and a drag stops it there. A
// frame of any size puts the text at the same place within its free space,
// so a text in a corner, at an edge or in the centre here is there in the
// video.
class WatermarkPreviewWidget : public QWidget {
  Q_OBJECT
 public:
  // `find_fallbacks` finds the faces for the characters the face lacks;
  // replaceable in tests.
  explicit WatermarkPreviewWidget(QWidget* parent = nullptr, FallbackFinder find_fallbacks = platform::fallback_fonts);

  void set_watermark(const QString& text, int font_size, const std::tuple<int, int, int>& color, double opacity,
                     const QString& font_name = "黑体");
  void set_position(double x, double y);
  // (x, y) of the box's top-left corner over the preview's size, each within
  // 0..1; (0.85, 0.85) while the text has not been placed.
  std::pair<double, double> get_position_ratio() const;

  // The measured text box (width, height) and where its top-left corner is
  // drawn.
  std::pair<double, double> text_box_size() const;
  QPointF text_box_origin() const;
  // Whether the text can be drawn; when it cannot, only the box is shown
  // and a recording leaves the watermark out. Then the problem says why
  // (watermark_problem), and `text_lacks_font` whether it is that no face
  // can draw the text.
  bool text_drawable() const;
  QString text_problem() const;
  bool text_lacks_font() const;
  // The characters of a drawable text that no installed face has, each once
  // in the order of the text: they are drawn, here and in the frames, as
  // the face's box. Empty when every character is shown.
  QString unshown_characters() const;

  int preview_w = WATERMARK_DESIGN_W;
  int preview_h = WATERMARK_DESIGN_H;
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
  // The rendered text and its box, made again only when the text, the size,
  // the colour, the opacity or the font name changed.
  struct Rendering {
    QString text, font_name;
    int size = 0;
    std::tuple<int, int, int> color;
    double opacity = 0;
    QImage image;  // none when the text cannot be drawn
    QString problem;  // then why
    bool no_font = false;
    QString unshown;
    QRect text_box;  // within the image; the measured box alone when there is none
    double width = 0, height = 0;
  };
  const Rendering& _rendering() const;
  mutable std::optional<Rendering> rendering_;
  // The shaped text, made again only when the text, the size or the font
  // name changed.
  struct Shaped {
    QString text, font_name;
    int size = 0;
    std::optional<WatermarkLayout> layout;  // none when the text cannot be drawn
    QString problem;                        // then why
    bool no_font = false;
  };
  mutable std::optional<Shaped> shaped_;
  // The faces for the characters the face lacks, kept while the text and
  // the font stay the same (a change of colour, opacity or size asks
  // nothing of the system).
  FallbackFinder fallbacks_;
};
