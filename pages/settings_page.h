#pragma once

#include <QWidget>

#include "pages/recording_control.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class HotkeyCaptureWidget;

// The settings page: output folder, video format, quality, frame rate, the
// audio format with sample rate and bit rate, and the two shortcut keys. It
// keeps no settings of its own: each choice lives in its control, read when
// a recording starts; the output folder lives in the main window, which
// connects the controls to its handlers. Nothing is stored between runs.
class SettingsPage : public QWidget {
  Q_OBJECT
 public:
  // Builds the page with the default choices, the folder field showing
  // `video_dir` and the key fields `start_key` and `stop_key`.
  SettingsPage(const QString& video_dir, const QString& start_key, const QString& stop_key, QWidget* parent = nullptr);

  // The choices a video recording takes when it starts, read from the lists'
  // current texts (the first word of a rate is its number).
  RecordingSettings recording_settings() const;

  // "WAV" disables the sample-rate and bit-rate lists, anything else enables
  // them; their selected items stay.
  void on_audio_format_changed(const QString& format_text);

  // Say under the key fields, scrolled into view, that `key` was not taken:
  // because the action `holder` has it, or because it cannot be a shortcut.
  // `clear_key_note` takes the note away again; so does a click that starts
  // a new capture in either field.
  void say_key_taken(const QString& key, const QString& holder);
  void say_key_unusable(const QString& key);
  void clear_key_note();

  QLineEdit* output_dir_edit = nullptr;
  QPushButton* btn_output_dir = nullptr;
  QComboBox* video_format_combo = nullptr;
  QComboBox* quality_combo = nullptr;
  QComboBox* fps_combo = nullptr;
  QComboBox* audio_format_combo = nullptr;
  QComboBox* sample_rate_combo = nullptr;
  QComboBox* bitrate_combo = nullptr;
  HotkeyCaptureWidget* start_hotkey_capture = nullptr;
  HotkeyCaptureWidget* stop_hotkey_capture = nullptr;
  QLabel* hotkey_note = nullptr;  // hidden until a key is refused

 private:
  void _show_key_note(const QString& text);

  QScrollArea* _scroll = nullptr;
};
