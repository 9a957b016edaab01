#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QShortcut>
#include <QStackedWidget>
#include <QPushButton>
#include <QTimer>

#include <optional>
#include <tuple>

#include "recording/capture_rect.h"

// The main window: the hub of the program. It holds the state that the pages,
// the selection windows and the recording control share, creates the output
// folder and frames the three pages with the dark sidebar.
//
// The pages, their handlers and the shortcuts are members defined by their own
// subsystems, in their own folders (pages/, overlays/, dialogs/, vision/).
class ScreenRecorderApp : public QMainWindow {
  Q_OBJECT
 public:
  // Builds the whole window, pages and shortcuts included, without showing it.
  // Throws std::runtime_error when the output folder cannot be created.
  ScreenRecorderApp();
  ~ScreenRecorderApp() override;

  // ---- Shared state, read and written on the GUI thread only.
  bool is_recording = false;
  std::optional<CaptureRect> board_rect;
  QPointer<QWidget> border_window;
  QPointer<QWidget> brush_overlay;
  QPointer<QWidget> camera_overlay;
  int cam_width = 160;
  int cam_height = 120;
  QPointer<QWidget> mini_window;
  QPointer<QObject> recording_thread;
  QPointer<QTimer> timer;
  int elapsed_seconds = 0;
  QString audio_source = "mic";
  int mic_volume = 80;
  int sys_volume = 80;
  bool watermark_enabled = false;
  QString watermark_text;
  QString watermark_font = "黑体";
  bool camera_enabled = false;
  std::optional<QString> selected_camera_name;
  QString start_hotkey = "F9";
  QString stop_hotkey = "F10";
  QPointer<QShortcut> start_shortcut;
  QPointer<QShortcut> stop_shortcut;
  QString video_dir;

  // Set by the watermark dialog when it is accepted; absent until then.
  std::optional<int> watermark_font_size;
  std::optional<double> watermark_opacity;
  std::optional<std::tuple<int, int, int>> watermark_color;
  std::optional<double> watermark_pos_x;
  std::optional<double> watermark_pos_y;

  // ---- The frame.
  QStackedWidget* content_stack = nullptr;
  QPushButton* btn_recording = nullptr;
  QPushButton* btn_videos = nullptr;
  QPushButton* btn_settings = nullptr;

  void switch_page(int index);

  // ---- Help menu and dialogs (app/help_dialogs.cpp).
  void show_help_menu();
  void show_help_dialog();
  void show_about_dialog();

  // ---- Pages, built by their own subsystems (pages/).
  QWidget* create_recording_page();
  QWidget* create_video_list_page();
  QWidget* create_settings_page();
  void setup_hotkeys();

  // The output folder used when the user has not chosen one: the user's
  // Videos folder + "TavoraRecorder".
  static QString default_video_dir();

  // The style sheets of a page button after any page switch.
  static const char* const STYLE_ON;
  static const char* const STYLE_OFF;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void init_ui();
  QWidget* create_sidebar();
  QPushButton* create_nav_button(const QString& text, const QString& icon_name, bool active);

  QIcon _icon_video_on, _icon_video_off, _icon_film_on, _icon_film_off, _icon_cog_on, _icon_cog_off;
  QString _style_on, _style_off;
};
