#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <cmath>

#include "app/main_window.h"
#include "dialogs/watermark_dialog.h"

// The recording page's watermark check box: ticking it opens the watermark
// dialog with the choices accepted before; accepting keeps the new choices
// and the watermark on, cancelling turns it off again. Unticking turns it off
// and keeps the choices for the next opening.

void ScreenRecorderApp::on_watermark_changed(bool checked) {
  watermark_enabled = checked;
  if (!checked) return;

  WatermarkSettingsDialog dialog(this);
  dialog.text_input->setText(watermark_text);
  if (watermark_font_size) dialog.size_spin->setValue(*watermark_font_size);
  if (watermark_opacity) {
    const int percent = static_cast<int>(std::lround(*watermark_opacity * 100.0));
    dialog.opacity_slider->setValue(percent);
    dialog.opacity_value_label->setText(QString("%1%").arg(percent));
  }
  if (watermark_color) {
    const auto [r, g, b] = *watermark_color;
    const QString hex = QString("#%1%2%3").arg(r, 2, 16, QChar('0')).arg(g, 2, 16, QChar('0')).arg(b, 2, 16, QChar('0'));
    dialog.selected_color_hex = hex;
    for (QPushButton* button : dialog.color_buttons) button->setChecked(button->property("color_hex").toString() == hex);
    dialog._update_preview();
  }
  // The font accepted last time, when the list still offers it.
  if (const int at = dialog.font_combo->findText(watermark_font); at >= 0 && watermark_font_size) {
    dialog.font_combo->setCurrentIndex(at);
  }
  if (watermark_pos_x && watermark_pos_y) {
    // Rounded, so that reopening and accepting leaves the place where it was.
    dialog.preview_widget->set_position(std::round(dialog.preview_widget->preview_w * *watermark_pos_x),
                                        std::round(dialog.preview_widget->preview_h * *watermark_pos_y));
  }

  if (dialog.exec() == QDialog::Accepted) {
    const WatermarkOptions o = dialog.get_settings();
    watermark_text = o.text;
    watermark_pos_x = o.pos_x;
    watermark_pos_y = o.pos_y;
    watermark_font_size = o.font_size;
    watermark_opacity = o.opacity;
    watermark_color = o.color;
    watermark_font = o.font;
    if (watermark_text.isEmpty()) watermark_text = "qiro " + QDate::currentDate().toString("yyyy-MM-dd");
  } else {
    watermark_enabled = false;
    rec.watermark_check->setChecked(false);
  }
}
