#pragma once

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

// The controls of the recording page that the rest of the program reads or
// switches: mode and sound lists, the selection row, volumes, camera and
// watermark, and the status bar with the recording buttons.
struct RecordingPageWidgets {
  QComboBox* screen_type_combo = nullptr;
  QComboBox* audio_combo = nullptr;
  QLabel* board_info_label = nullptr;
  QPushButton* retry_detect_btn = nullptr;
  QLabel* board_padding_label = nullptr;
  QSpinBox* board_padding_spin = nullptr;
  QPushButton* area_select_btn = nullptr;    // never shown
  QLabel* selected_area_label = nullptr;
  QPushButton* window_select_btn = nullptr;  // never shown
  QLabel* selected_window_label = nullptr;
  QSlider* mic_slider = nullptr;
  QLabel* mic_value = nullptr;
  QSlider* sys_slider = nullptr;
  QLabel* sys_value = nullptr;
  QComboBox* cam_combo = nullptr;
  QCheckBox* watermark_check = nullptr;
  QFrame* status_bar = nullptr;
  QLabel* recording_area_label = nullptr;
  QLabel* timer_label = nullptr;
  QPushButton* pause_btn = nullptr;
  QPushButton* stop_btn = nullptr;
  QPushButton* start_btn = nullptr;
};

// The recording modes, by the texts of the mode list.
inline constexpr const char* MODE_FULL_SCREEN = "全屏录制";
inline constexpr const char* MODE_WINDOW = "窗口录制";
inline constexpr const char* MODE_CUSTOM_AREA = "自定义区域录制";
inline constexpr const char* MODE_BOARD = "自动识别棋盘";
inline constexpr const char* MODE_AUDIO_ONLY = "录音（纯录音）";
