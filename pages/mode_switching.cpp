#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "app/main_window.h"
#include "app/owned_window.h"

// The mode and sound lists of the recording page: they prepare what the next
// recording reads, and start the selection that a mode needs.

void ScreenRecorderApp::on_screen_type_changed(int /*index*/) {
  const QString mode = rec.screen_type_combo->currentText();
  for (QWidget* w : std::initializer_list<QWidget*>{rec.board_info_label, rec.retry_detect_btn, rec.board_padding_label,
                                                    rec.board_padding_spin, rec.area_select_btn,
                                                    rec.selected_area_label, rec.window_select_btn,
                                                    rec.selected_window_label}) {
    w->hide();
  }
  release_window(border_window);
  // A frame left open by an earlier selection must not answer in this mode.
  area_selection->close_open_frame();
  if (mode == MODE_FULL_SCREEN) {
    board_rect.reset();
  } else if (mode == MODE_CUSTOM_AREA) {
    start_custom_area_selection();
  } else if (mode == MODE_BOARD) {
    for (QWidget* w : std::initializer_list<QWidget*>{rec.board_info_label, rec.retry_detect_btn,
                                                      rec.board_padding_label, rec.board_padding_spin}) {
      w->show();
    }
    auto_detect_board();
  } else if (mode == MODE_WINDOW) {
    select_window();
  } else if (mode == MODE_AUDIO_ONLY) {
    board_rect.reset();
  }
}

void ScreenRecorderApp::on_audio_source_changed(int index) {
  static const char* const keys[] = {"mic", "system", "both"};
  if (index >= 0 && index < 3) audio_source = keys[index];
  // A countdown running: the recording will open other devices.
  _wake_sound_devices();
}
