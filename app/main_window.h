#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QShortcut>
#include <QStackedWidget>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <optional>
#include <tuple>

#include "app/message_boxes.h"
#include "overlays/area_selection.h"
#include "overlays/border_window.h"
#include "overlays/brush_overlay.h"
#include "overlays/brush_tool_window.h"
#include "overlays/camera_overlay.h"
#include "pages/mini_mode_window.h"
#include "pages/recording_control.h"
#include "pages/recording_page.h"
#include "pages/settings_page.h"
#include "pages/video_list_page.h"
#include "platform/desktop.h"
#include "recording/capture_rect.h"

class BoardDetection;
class StartupRecovery;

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
  QPointer<BorderWindow> border_window;
  QPointer<BrushOverlay> brush_overlay;
  QPointer<CameraOverlay> camera_overlay;
  QPointer<BrushToolWindow> brush_tool_window;
  int cam_width = 160;
  int cam_height = 120;
  QPointer<MiniModeWindow> mini_window;
  std::unique_ptr<QThread> recording_thread;  // RecordingThread or AudioRecordingThread
  QPointer<QTimer> timer;
  int elapsed_seconds = 0;
  QString output_file;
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

  // The modal boxes that tell the user things; replaceable in tests.
  MessageBoxes message_boxes = MessageBoxes::real();

  // ---- Pages, built by their own subsystems (pages/).
  QWidget* create_recording_page();
  QWidget* create_video_list_page();
  QWidget* create_settings_page();

  // ---- Settings page and shortcuts (pages/settings_page.cpp, pages/hotkeys.cpp).
  QPointer<SettingsPage> settings_page;
  void on_output_dir_changed(const QString& text);
  void select_output_directory();
  void on_audio_format_changed(const QString& format_text);
  void setup_hotkeys();
  void _bind_hotkey(const QString& key_str, void (ScreenRecorderApp::*callback)(), bool is_start = true);
  static QKeySequence _parse_key_sequence(const QString& key_str);
  void on_start_hotkey_pressed();
  void on_stop_hotkey_pressed();
  void _rebuild_hotkeys();
  void on_start_hotkey_changed(const QString& new_key);
  void on_stop_hotkey_changed(const QString& new_key);

  // ---- Recording page and recording control (pages/).
  RecordingPageWidgets rec;
  RecordingControlState control;
  void on_mic_value_changed(int value);
  void on_sys_value_changed(int value);
  void on_screen_type_changed(int index);
  void on_audio_source_changed(int index);
  void start_recording();
  void start_recording_with_overlays();
  void _after_countdown(int x, int y, int w, int h);
  // Wakes the sound devices that the counting-down recording will open (and
  // lets go of those woken before).
  void _wake_sound_devices();
  void start_recording_thread(bool is_audio_only = false);
  // The page's look from the countdown to the stop: what is recorded, the
  // time, the stop button (and the pause button with `can_pause`).
  void _show_recording_look(const QString& what, const QString& tool_tip, bool can_pause);
  void show_mini_mode();
  // The main window leaves the screen (hidden, then minimised) for the
  // recording.
  void _leave_screen_for_recording();
  void update_timer();
  void toggle_pause();
  void toggle_pause_main();
  void on_recording_error(const QString& msg);
  void on_recording_thread_finished();
  void stop_recording();
  void _show_recording_result();
  // The values of the settings page that the next recording uses.
  RecordingSettings current_recording_settings() const;
  // Ends the recording or the countdown and resets the page; with
  // `show_result` the result message follows 500 ms later.
  void _end_recording(bool show_result);
  // Rolls a start back after a failure and tells the user why.
  void _abandon_start(const QString& why);
  // Waits for the stopped worker to finish its file while the window goes on
  // repainting and says that it is saving.
  void _wait_for_worker();
  // The worker's thread has ended: a worker that ended without finishing a
  // recording (its encoder missing, say) ends the recording here.
  void _on_worker_thread_ended(QThread* worker);

  // ---- Video list and its file actions (pages/video_list_page.cpp,
  // pages/video_file_actions.cpp).
  QPointer<VideoListPage> video_list_page;
  // The program that play and show-in-folder hand their path to (xdg-open).
  platform::Opener opener;
  void refresh_videos();
  void add_video_item(const QString& filename, const QString& filepath);
  void play_video(const QString& filepath);
  void open_file_location(const QString& filepath);
  void delete_single_video(const QString& filepath);
  void clear_all_videos();
  // Joins the recordings that a killed program left in pieces, off the GUI
  // thread, then refreshes the list and tells the user in one message
  // (app/startup_recovery.cpp). Once per run, after the window is shown.
  void recover_interrupted_recordings();
  QPointer<StartupRecovery> startup_recovery;

  // ---- Capture-area selection and board detection (overlays/, vision/).
  std::unique_ptr<AreaSelection> area_selection;
  void start_custom_area_selection();
  void select_window();
  void manual_select_area();
  std::unique_ptr<BoardDetection> board_detection;
  void auto_detect_board();
  void retry_detect_board();

  // ---- Camera, watermark and drawing tools (overlays/, dialogs/).
  void on_camera_changed(int index);
  // Where the camera preview reads a camera that its list entry names no
  // device node for (a seam for tests).
  std::function<std::optional<CameraInput>(const QString& camera_name, std::string* error)> camera_input =
      v4l2_camera_input;
  void on_watermark_changed(bool checked);
  // Opens the drawing tool window when none is open, with the pen picked and
  // switched on, else closes it, which switches the layer off and wipes the
  // drawing.
  void toggle_brush();
  void on_brush_tool_selected(const QString& tool);
  void on_undo();
  void on_clear();
  void on_tool_changed(const QString& tool);
  void on_size_changed(int size);
  // Raises the mini window and the tool window above the drawing layer.
  void _raise_drawing_controls();
  // Fits the drawing layer to the rectangle with an empty canvas, creating
  // it when there is none; it stays transparent to the mouse.
  void prepare_drawing_layer(int x, int y, int w, int h);
  // Readies the chosen camera for a recording of the rectangle: its preview
  // captures (made anew, or started again when its window was closed or its
  // camera failed) and keeps out of the rectangle until the stop.
  void prepare_camera_preview(int x, int y, int w, int h);
  // A new preview of the chosen camera at the screen's lower right, its
  // camera started, shown.
  void _open_camera_preview();
  // Where the camera's one capture leaves its pictures for the recordings;
  // the main window's for its whole life.
  std::shared_ptr<CameraPictures> camera_pictures = std::make_shared<CameraPictures>();
  // A new border window around `rect`, shown and raised.
  void show_border_window(const CaptureRect& rect);

  enum class BorderShow { Hidden, Shown, ShownRaised };
  // Replaces the border window with a new one around `rect`.
  void replace_border_window(const CaptureRect& rect, BorderShow show);
  // Makes the part of `rect` that lies on the screen the capture rectangle,
  // with a new border window and a new hidden drawing layer over it, the
  // earlier ones closed. Returns the rectangle taken; none, and nothing
  // changed, when no part of `rect` lies on the screen.
  std::optional<CaptureRect> adopt_capture_rect(const CaptureRect& rect, BorderShow show);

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
