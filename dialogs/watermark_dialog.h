#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <tuple>
#include <vector>

#include "dialogs/watermark_preview.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;

// What the watermark dialog hands out when accepted. The position is the
// text box's top-left corner over the preview's width and height.
struct WatermarkOptions {
  QString text;
  double pos_x = 0.85;
  double pos_y = 0.85;
  int font_size = 16;
  double opacity = 0.8;
  std::tuple<int, int, int> color{255, 255, 255};
  QString font;
};

// The font names the dialog offers, in their order.
inline const QStringList WATERMARK_FONT_NAMES = {"黑体", "宋体", "微软雅黑", "楷体",    "仿宋",
                                                 "幼圆", "隶书", "华文行楷", "华文中宋", "等线"};

// The watermark dialog: text, font, size, opacity and colour, and the live
// preview on which the text is dragged into place. Built anew for each
// opening; the result is read with get_settings after it was accepted.
class WatermarkSettingsDialog : public QDialog {
  Q_OBJECT
 public:
  // Which of the offered fonts this machine can draw; replaceable in tests.
  using FontAvailable = std::function<bool(const QString& name)>;
  static bool font_installed(const QString& name);

  explicit WatermarkSettingsDialog(QWidget* parent = nullptr, const FontAvailable& available = font_installed);

  void _update_preview();
  void _on_preview_update() { _update_preview(); }
  void _select_color(const QString& hex_color);
  void _pick_custom_color();
  static std::tuple<int, int, int> hex_to_rgb(const QString& hex_color);
  WatermarkOptions get_settings() const;

  WatermarkPreviewWidget* preview_widget = nullptr;
  QLineEdit* text_input = nullptr;
  QComboBox* font_combo = nullptr;
  QSpinBox* size_spin = nullptr;
  QSlider* opacity_slider = nullptr;
  QLabel* opacity_value_label = nullptr;
  std::vector<QPushButton*> color_buttons;
  QPushButton* custom_color_btn = nullptr;
  // Shown while the text cannot be drawn, with why: the recording would go
  // without it; or, while some of its characters have no font, which they
  // are ("以下字符没有可用的字体: " and the characters, each with its code
  // point as "U+0F40" beside it, parted by "、"): they are drawn as boxes.
  // Under the hint; the dialog grows while the line needs more room.
  QLabel* problem_label = nullptr;
  QString selected_color_hex = "#ffffff";

  // The colour chooser; replaceable in tests. Returns an invalid colour when
  // the user cancels.
  std::function<QColor(const QColor& initial, QWidget* parent, const QString& title)> choose_color;
};
