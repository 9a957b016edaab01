/*
 * Builds the main window's frame and runs its page switching and closing. The constructor makes
 * the output folder, the icons and the two selection helpers, then init_ui() puts the sidebar
 * beside a stack of three pages and sets up the shortcuts. A click on a sidebar button calls
 * switch_page(), which shows the page with that index and restyles the buttons. closeEvent()
 * refuses to close while a recording runs or is being saved.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <stdexcept>

#include "app/fa_icon.h"
#include "app/resources.h"
#include "pages/wheel_guard.h"
#include "vision/board_detection.h"

namespace {

// The tints equal the text colours of the active and inactive style sheets below, so a button's
// icon matches its label. Change them together.
const QColor kActiveTint = Qt::white;
const QColor kInactiveTint("#a0a0b0");

const char* const kNavActiveStyle =
    "QPushButton{background-color:#3b82f6;color:white;border:none;border-radius:6px;"
    "font-size:13px;padding-left:10px;text-align:left;}";
const char* const kNavInactiveStyle =
    "QPushButton{background-color:transparent;color:#a0a0b0;border:none;border-radius:6px;"
    "font-size:13px;padding-left:10px;text-align:left;}"
    "QPushButton:hover{background-color:#2d2d44;color:white;}";
const char* const kHelpButtonStyle =
    "QPushButton{background-color:transparent;color:#a0a0b0;border:none;border-radius:6px;"
    "font-size:12px;padding-left:8px;text-align:left;}"
    "QPushButton:hover{background-color:rgba(255,255,255,0.08);color:white;}";

}  // namespace

const char* const ScreenRecorderApp::STYLE_ON =
    "QPushButton{background-color:#3b82f6;color:white;border:none;border-radius:10px;"
    "font-size:13px;padding-left:15px;text-align:left;}";
const char* const ScreenRecorderApp::STYLE_OFF =
    "QPushButton{background-color:transparent;color:#a0a0b0;border:none;border-radius:10px;"
    "font-size:13px;padding-left:15px;text-align:left;}"
    "QPushButton:hover{background-color:#2d2d44;color:white;}";

// Only works out the path; the constructor creates the folder. With a videos folder of
// /home/u/Videos the result is /home/u/Videos/TavoraRecorder. If the system names no such folder,
// "Videos" under the home folder stands in.
QString ScreenRecorderApp::default_video_dir() {
  QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (videos.isEmpty()) videos = QDir::home().filePath("Videos");
  return QDir(videos).filePath("TavoraRecorder");
}

ScreenRecorderApp::ScreenRecorderApp() {
  setWindowTitle("澄枫录屏");
  setWindowIcon(QIcon(ICON_OKLU));
  setFixedSize(565, 345);

  video_dir = default_video_dir();
  // mkpath() also succeeds when the folder is already there, so only a real failure throws. This
  // comes before any page is built.
  if (!QDir().mkpath(video_dir)) {
    throw std::runtime_error(QString("无法创建输出文件夹: %1").arg(video_dir).toStdString());
  }

  // Both looks of each icon are drawn once here and kept, so switch_page() only swaps them and
  // never paints a glyph.
  _icon_video_on = fa_icon("fa5s.video", kActiveTint);
  _icon_video_off = fa_icon("fa5s.video", kInactiveTint);
  _icon_film_on = fa_icon("fa5s.film", kActiveTint);
  _icon_film_off = fa_icon("fa5s.film", kInactiveTint);
  _icon_cog_on = fa_icon("fa5s.cog", kActiveTint);
  _icon_cog_off = fa_icon("fa5s.cog", kInactiveTint);
  _style_on = STYLE_ON;
  _style_off = STYLE_OFF;

  // Both helpers exist before init_ui() runs, so the pages are built with them already in place.
  area_selection = std::make_unique<AreaSelection>(*this);
  board_detection = std::make_unique<BoardDetection>(*this);
  init_ui();
}

// Defined here because the header only forward-declares BoardDetection, and its unique_ptr needs
// the complete type to delete it.
ScreenRecorderApp::~ScreenRecorderApp() {
  // The windows over the capture rectangle are top-levels of their own.
  delete border_window.data();
  // A QPointer turns null when its window is deleted elsewhere, and deleting null does nothing, so
  // no check is needed.
  delete brush_overlay.data();
}

void ScreenRecorderApp::init_ui() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* layout = new QHBoxLayout(central);
  // Without margins or spacing the fixed width of 565 splits into 105 for the sidebar and 460 for
  // the pages.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  layout->addWidget(create_sidebar());

  content_stack = new QStackedWidget(central);
  content_stack->setStyleSheet("background-color: #f5f5f5;");
  // The order of these three calls sets the page indexes: 0 recording, 1 video list, 2 settings.
  // The sidebar's click handlers and switch_page() rely on the same numbers.
  content_stack->addWidget(create_recording_page());
  content_stack->addWidget(create_video_list_page());
  content_stack->addWidget(create_settings_page());
  // Called once the pages are in the stack, so that their controls are already below it.
  keep_wheel_to_focused_controls(content_stack);
  layout->addWidget(content_stack);

  setup_hotkeys();
}

QWidget* ScreenRecorderApp::create_sidebar() {
  auto* sidebar = new QWidget(this);
  sidebar->setFixedWidth(105);
  sidebar->setStyleSheet("background-color: #1e1e2e;");
  auto* layout = new QVBoxLayout(sidebar);
  layout->setContentsMargins(6, 12, 6, 12);
  layout->setSpacing(5);

  // The recording button starts active because page 0 is the one a new stack shows. The click
  // handlers may be connected before `content_stack` exists, as they run only on a later click.
  btn_recording = create_nav_button("录屏设置", "fa5s.video", true);
  connect(btn_recording, &QPushButton::clicked, this, [this] { switch_page(0); });
  layout->addWidget(btn_recording);

  btn_videos = create_nav_button("视频列表", "fa5s.film", false);
  connect(btn_videos, &QPushButton::clicked, this, [this] { switch_page(1); });
  layout->addWidget(btn_videos);

  btn_settings = create_nav_button("设置", "fa5s.cog", false);
  connect(btn_settings, &QPushButton::clicked, this, [this] { switch_page(2); });
  layout->addWidget(btn_settings);

  auto* help = new QPushButton("帮助", sidebar);
  help->setIcon(fa_icon("fa5s.question-circle", kInactiveTint));
  help->setIconSize(QSize(14, 14));
  help->setFixedHeight(28);
  help->setFixedWidth(92);
  help->setCursor(Qt::PointingHandCursor);
  help->setStyleSheet(kHelpButtonStyle);
  connect(help, &QPushButton::clicked, this, &ScreenRecorderApp::show_help_menu);
  layout->addWidget(help);

  layout->addStretch();
  return sidebar;
}

// Sets the look a button has until the first page switch: 6px corners and 10px padding.
// switch_page() then applies STYLE_ON or STYLE_OFF, with 10px and 15px.
QPushButton* ScreenRecorderApp::create_nav_button(const QString& text, const QString& icon_name,
                                                  bool active) {
  auto* button = new QPushButton(text, this);
  button->setIcon(fa_icon(icon_name, active ? kActiveTint : kInactiveTint));
  button->setIconSize(QSize(14, 14));
  button->setFixedHeight(32);
  button->setFixedWidth(92);
  button->setStyleSheet(active ? kNavActiveStyle : kNavInactiveStyle);
  return button;
}

void ScreenRecorderApp::switch_page(int index) {
  // Holds back painting so that the new page and the restyled buttons appear together, without the
  // in-between state in which all buttons look inactive.
  setUpdatesEnabled(false);
  struct UpdatesBack {
    QWidget* w;
    // The destructor turns painting on again however the function is left; otherwise the window
    // would stay frozen.
    ~UpdatesBack() { w->setUpdatesEnabled(true); }
  } updates_back{this};

  content_stack->setCurrentIndex(index);
  // All three buttons are switched off first, then the chosen one on, so the earlier page need not
  // be remembered. For index 1 only the film button ends up active; an index outside 0 to 2 leaves
  // none active.
  btn_recording->setIcon(_icon_video_off);
  btn_recording->setStyleSheet(_style_off);
  btn_videos->setIcon(_icon_film_off);
  btn_videos->setStyleSheet(_style_off);
  btn_settings->setIcon(_icon_cog_off);
  btn_settings->setStyleSheet(_style_off);
  if (index == 0) {
    btn_recording->setIcon(_icon_video_on);
    btn_recording->setStyleSheet(_style_on);
  } else if (index == 1) {
    btn_videos->setIcon(_icon_film_on);
    btn_videos->setStyleSheet(_style_on);
  } else if (index == 2) {
    btn_settings->setIcon(_icon_cog_on);
    btn_settings->setStyleSheet(_style_on);
  }
}

void ScreenRecorderApp::closeEvent(QCloseEvent* event) {
  if (is_recording || control.saving) {
    // Ignoring the event keeps the window open, and the recording or the saving of its file goes
    // on undisturbed.
    event->ignore();
    return;
  }
  // These are windows of their own that would otherwise stay on the screen. Each may be missing or
  // already deleted, hence the checks.
  if (border_window) border_window->close();
  if (brush_overlay) brush_overlay->close();
  if (camera_overlay) camera_overlay->close();
  if (mini_window) mini_window->close();
  event->accept();
  // Ends the program explicitly instead of relying on Qt's rule about the last window being
  // closed.
  QApplication::quit();
}
