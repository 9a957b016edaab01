/*
 * Builds the page on which a recording is set up and started, and keeps the two volume levels in
 * step with their sliders. create_recording_page makes the controls from top to bottom and leaves
 * pointers to those needed later in `rec`, through which the main window shows, hides and reads
 * them. User actions leave the page as signals to ScreenRecorderApp slots; of those, the two
 * volume slots at the end are defined here. Controls that belong to one mode or to a running
 * recording are created hidden, so at first the status bar shows just its text and the start
 * button.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/fa_icon.h"
#include "app/main_window.h"
#include "app/resources.h"
#include "engine/camera_devices.h"

// The recording page: mode, sound, selection row, volumes, camera and
// watermark, and the status bar with the recording buttons. Every control is
// connected only after it has its starting value, so building runs no slot.

namespace {

// Colours the row icons only. The style strings below spell the same blue out for themselves, so a
// new accent has to be changed there as well.
const QColor kAccent("#3b82f6");

const char* const kCaptionStyle = "font-size: 14px; font-weight: 600; color: #1f2937;";
const char* const kSmallCaptionStyle = "color: #4b5563; font-size: 13px;";
const char* const kPercentStyle = "color: #6b7280; font-weight: 600; font-size: 12px;";

// The arrow image has a relative path, so this string goes through fix_icon_paths before it is set
// on a list. The same holds for the camera list and the margin box styles.
const char* const kListStyle =
    "QComboBox{padding:4px 6px;border:1px solid #d1d5db;border-radius:6px;background:white;color:#374151;"
    "font-size:13px;}"
    "QComboBox:hover{border-color:#3b82f6;}"
    "QComboBox::drop-down{width:22px;border:none;}"
    "QComboBox::down-arrow{image:url(icons/arrow_down.png);}"
    "QComboBox QAbstractItemView{background:white;color:#374151;selection-background-color:#dbeafe;"
    "selection-color:#374151;padding:4px 0;border:1px solid #d1d5db;border-radius:8px;outline:none;}"
    "QComboBox QAbstractItemView::item{padding:6px 12px;border-radius:4px;margin:2px 4px;}"
    "QComboBox QAbstractItemView::item:hover{background:#dbeafe;}";

const char* const kCameraListStyle =
    "QComboBox{padding:2px 4px;border:1px solid #d1d5db;border-radius:6px;background:white;color:#374151;"
    "font-size:13px;}"
    "QComboBox:hover{border-color:#3b82f6;}"
    "QComboBox::drop-down{width:20px;border:none;}"
    "QComboBox::down-arrow{image:url(icons/arrow_down.png);margin-right:2px;}"
    "QComboBox QAbstractItemView{background:white;color:#374151;selection-background-color:#eef2ff;"
    "selection-color:#374151;padding:2px;border:none;}"
    "QComboBox QAbstractItemView::item{padding:4px 8px;border-radius:4px;}";

const char* const kRetryStyle =
    "QPushButton{background-color:#10b981;color:white;font-size:12px;font-weight:bold;border:none;"
    "border-radius:6px;padding:0 12px;}"
    "QPushButton:hover{background-color:#059669;}";

const char* const kMarginBoxStyle =
    "QSpinBox{padding:2px 4px;border:1px solid #d1d5db;border-radius:4px;font-size:12px;background:white;}"
    "QSpinBox::up-button{subcontrol-origin:padding;subcontrol-position:top right;width:16px;border:none;"
    "background:transparent;margin-right:1px;}"
    "QSpinBox::down-button{subcontrol-origin:padding;subcontrol-position:bottom right;width:16px;border:none;"
    "background:transparent;margin-right:1px;}"
    "QSpinBox::up-arrow{image:url(icons/arrow_up.png);width:8px;height:6px;}"
    "QSpinBox::down-arrow{image:url(icons/arrow_down_spin.png);width:8px;height:6px;}"
    "QSpinBox::up-button:hover,QSpinBox::down-button:hover{background:rgba(0,0,0,0.05);border-radius:2px;}";

const char* const kSliderStyle =
    "QSlider::groove:horizontal{height:4px;background:#e5e7eb;border-radius:2px;}"
    "QSlider::handle:horizontal{background:#3b82f6;width:12px;height:12px;margin:-4px 0;border-radius:6px;}"
    "QSlider::handle:horizontal:hover{background:#7c3aed;}";

const char* const kCheckStyle =
    "QCheckBox{color:#4b5563;font-size:13px;spacing:6px;}"
    "QCheckBox::indicator{width:14px;height:14px;border:2px solid #d1d5db;border-radius:4px;background:white;}"
    "QCheckBox::indicator:hover{border-color:#3b82f6;}"
    "QCheckBox::indicator:checked{background:#3b82f6;border-color:#3b82f6;}";

// The selector names the object and not just the class: QLabel derives from QFrame, so a plain
// QFrame rule would also draw this border and background around the labels inside the bar.
const char* const kStatusBarStyle =
    "QFrame#statusBar{background-color:#f9fafb;border:1px solid #e8ebef;border-radius:10px;}";

// Fills both colours in one call. The radius of 16 is half the 32 pixel height that round_button
// fixes, which gives fully round ends; a change of the height needs a change of the radius too.
QString round_button_style(const char* normal, const char* hover) {
  return QString("QPushButton{background-color:%1;color:white;font-size:12px;font-weight:bold;border:none;"
                 "border-radius:16px;padding:0 6px;}"
                 "QPushButton:hover{background-color:%2;}")
      .arg(normal, hover);
}

// Kept apart from round_button_style because it also needs a disabled look: the button turns grey
// while a start is not possible. It has the same 16 pixel radius for the same 32 pixel height.
const char* const kStartStyle =
    "QPushButton{background-color:#ef4444;color:white;font-size:13px;font-weight:bold;border:none;"
    "border-radius:16px;padding:0 16px;}"
    "QPushButton:hover{background-color:#dc2626;}"
    "QPushButton:disabled{background-color:#9ca3af;}";

// The parent owns the label, but the caller still has to put it into a layout, or it would sit at
// the parent's top left corner.
QLabel* icon_label(QWidget* parent, const char* icon) {
  auto* label = new QLabel(parent);
  label->setPixmap(fa_icon(icon, kAccent).pixmap(14, 14));
  return label;
}

// The layout is made without a parent, so it belongs to nobody until the caller passes it to
// addLayout. The zero margins keep nested rows flush with the column's left edge.
QHBoxLayout* row(int spacing) {
  auto* r = new QHBoxLayout;
  r->setContentsMargins(0, 0, 0, 0);
  r->setSpacing(spacing);
  return r;
}

}  // namespace

// The page is a child of the main window, and its controls are its descendants. The pointers in
// `rec` therefore own nothing and are valid only as long as the page lives; a second call would
// redirect them all to the new page.
QWidget* ScreenRecorderApp::create_recording_page() {
  auto* page = new QWidget(this);
  auto* page_layout = new QVBoxLayout(page);
  page_layout->setContentsMargins(0, 0, 0, 0);
  page_layout->setSpacing(0);

  auto* column = new QWidget(page);
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(6, 8, 10, 0);
  col->setSpacing(12);

  auto* title = new QLabel("录屏设置", column);
  title->setStyleSheet("font-size: 16px; font-weight: bold; color: #1f2937;");
  col->addWidget(title);
  col->addSpacing(4);

  // Mode and sound rows: icon, caption, list.
  auto list_row = [&](const char* icon, const char* caption, QComboBox*& combo, const QStringList& items) {
    // `combo` is a reference to the pointer in `rec`, so the call itself fills in the member. That
    // is why each connect must follow its list_row call.
    QHBoxLayout* r = row(0);
    QLabel* ic = icon_label(column, icon);
    ic->setAlignment(Qt::AlignCenter);
    ic->setFixedSize(14, 14);
    r->addWidget(ic);
    auto* cap = new QLabel(caption, column);
    cap->setStyleSheet(kCaptionStyle);
    cap->setFixedWidth(70);
    r->addWidget(cap);
    combo = new QComboBox(column);
    combo->addItems(items);
    combo->setFixedWidth(150);
    combo->setStyleSheet(fix_icon_paths(kListStyle));
    r->addWidget(combo);
    r->addStretch();
    col->addLayout(r);
  };
  // The texts are the mode constants themselves, so a mode can be recognised by comparing the
  // current text with them. Their order fixes the indexes the signal carries, and the first one is
  // the mode at start.
  list_row("fa5s.desktop", "录制模式:", rec.screen_type_combo,
           {MODE_FULL_SCREEN, MODE_WINDOW, MODE_CUSTOM_AREA, MODE_BOARD, MODE_AUDIO_ONLY});
  // The signal comes only when the index changes: picking the mode that is already selected does
  // not run the slot again.
  connect(rec.screen_type_combo, &QComboBox::currentIndexChanged, this, &ScreenRecorderApp::on_screen_type_changed);
  // Index 0 is the microphone alone, 1 the system sound alone and 2 both. As the slot does not run
  // for the initial 0, any stored copy of this choice has to start out as microphone only.
  list_row("fa5s.microphone", "音频设置:", rec.audio_combo, {"仅麦克风", "仅系统声音", "麦克风+系统"});
  connect(rec.audio_combo, &QComboBox::currentIndexChanged, this, &ScreenRecorderApp::on_audio_source_changed);

  // Selection row: what the board detection and the area selection report.
  {
    // A box layout gives hidden widgets neither room nor spacing. The controls of all modes can
    // therefore share this row: those shown close up at the left, and the stretch at its end takes
    // the rest.
    QHBoxLayout* r = row(10);
    // Plain text: the labels name windows, whose titles may hold anything.
    auto hidden_label = [&](const char* text, const char* style) {
      auto* l = new QLabel(text, column);
      l->setTextFormat(Qt::PlainText);
      l->setStyleSheet(style);
      // Hidden explicitly, because a child that was never hidden itself would appear together with
      // the page. After this it takes a show of its own.
      l->hide();
      r->addWidget(l);
      return l;
    };
    rec.board_info_label = hidden_label("棋盘状态: 未识别", "color: #999; font-size: 12px;");
    rec.retry_detect_btn = new QPushButton("  重新识别棋盘", column);
    rec.retry_detect_btn->setIcon(fa_icon("fa5s.sync-alt", Qt::white));
    rec.retry_detect_btn->setIconSize(QSize(14, 14));
    rec.retry_detect_btn->setFixedHeight(30);
    rec.retry_detect_btn->setStyleSheet(kRetryStyle);
    connect(rec.retry_detect_btn, &QPushButton::clicked, this, &ScreenRecorderApp::retry_detect_board);
    // Also hidden before it joins the row; it and the board label are switched on separately from
    // the page.
    rec.retry_detect_btn->hide();
    r->addWidget(rec.retry_detect_btn);
    rec.board_padding_label = hidden_label("外框扩展:", "color: #6b7280; font-size: 12px;");
    rec.board_padding_spin = new QSpinBox(column);
    // The spin box keeps every value within these limits, whether typed or set by code: setting 60
    // gives 50. Readers can rely on a margin from 0 to 50, with 12 at the start.
    rec.board_padding_spin->setRange(0, 50);
    rec.board_padding_spin->setValue(12);
    rec.board_padding_spin->setFixedWidth(56);
    rec.board_padding_spin->setStyleSheet(fix_icon_paths(kMarginBoxStyle));
    rec.board_padding_spin->hide();
    r->addWidget(rec.board_padding_spin);
    // The full-screen selector and the window list each have a button of
    // their own that stays hidden: the mode list starts the selections.
    auto hidden_button = [&](const char* text, void (ScreenRecorderApp::*slot)()) {
      // The button joins the row inside this call, so the order of the hidden_button and
      // hidden_label calls is the order from left to right.
      auto* b = new QPushButton(text, column);
      b->setFixedHeight(30);
      b->setStyleSheet(kRetryStyle);
      connect(b, &QPushButton::clicked, this, slot);
      b->hide();
      r->addWidget(b);
      return b;
    };
    rec.area_select_btn = hidden_button("  点击选择录制区域", &ScreenRecorderApp::manual_select_area);
    rec.selected_area_label = hidden_label("已选择区域: 未选择", "color: #10b981; font-size: 12px;");
    rec.window_select_btn = hidden_button("  点击选择窗口", &ScreenRecorderApp::select_window);
    rec.selected_window_label = hidden_label("已选择窗口: 未选择", "color: #10b981; font-size: 12px;");
    r->addStretch();
    col->addLayout(r);
  }

  // Volume row.
  {
    QHBoxLayout* r = row(15);
    // Slider and label are returned through references, like the list in list_row. The group is a
    // nested row with a spacing of 4, so that caption, slider and number stay together while the
    // groups stand 15 apart.
    auto volume_group = [&](const char* caption, int caption_width, QSlider*& slider, QLabel*& value) {
      QHBoxLayout* g = row(4);
      auto* cap = new QLabel(caption, column);
      cap->setStyleSheet(kSmallCaptionStyle);
      cap->setFixedWidth(caption_width);
      g->addWidget(cap);
      slider = new QSlider(Qt::Horizontal, column);
      // The range makes the slider's value a percentage as it is, so the slots store and print it
      // without conversion.
      slider->setRange(0, 100);
      slider->setValue(80);
      slider->setFixedWidth(100);
      slider->setStyleSheet(kSliderStyle);
      g->addWidget(slider);
      // Written by hand to match setValue(80), since no slot is connected yet that would write it.
      // The stored volumes are not set here either, so a new starting value must be changed in all
      // of these places.
      value = new QLabel("80%", column);
      value->setStyleSheet(kPercentStyle);
      value->setFixedWidth(30);
      g->addWidget(value);
      r->addLayout(g);
    };
    volume_group("麦克风:", 50, rec.mic_slider, rec.mic_value);
    connect(rec.mic_slider, &QSlider::valueChanged, this, &ScreenRecorderApp::on_mic_value_changed);
    volume_group("系统声音:", 56, rec.sys_slider, rec.sys_value);
    connect(rec.sys_slider, &QSlider::valueChanged, this, &ScreenRecorderApp::on_sys_value_changed);
    r->addStretch();
    col->addLayout(r);
  }

  // Camera and watermark row.
  {
    QHBoxLayout* r = row(15);
    QHBoxLayout* camera = row(4);
    camera->addWidget(icon_label(column, "fa5s.camera"));
    auto* cap = new QLabel("摄像头:", column);
    cap->setStyleSheet(kSmallCaptionStyle);
    camera->addWidget(cap);
    rec.cam_combo = new QComboBox(column);
    // The entry for no camera carries no item data, whereas each camera carries its node. With two
    // cameras found the list has three entries, and the first camera is at index 1.
    rec.cam_combo->addItem("关闭");
    // The devices are asked for once, while the page is built; this loop does not notice a camera
    // plugged in later. The node kept as item data tells apart two cameras of the same name.
    for (const CameraDevice& c : get_camera_devices()) rec.cam_combo->addItem(c.name, c.node);
    rec.cam_combo->setFixedWidth(150);
    rec.cam_combo->setStyleSheet(fix_icon_paths(kCameraListStyle));
    // Adding the first entry moves the index from -1 to 0, which already counts as a change.
    // Connected before the filling, the slot would run while the page is half built.
    connect(rec.cam_combo, &QComboBox::currentIndexChanged, this, &ScreenRecorderApp::on_camera_changed);
    camera->addWidget(rec.cam_combo);
    r->addLayout(camera);

    QHBoxLayout* watermark = row(4);
    watermark->addWidget(icon_label(column, "fa5s.signature"));
    rec.watermark_check = new QCheckBox("添加水印", column);
    rec.watermark_check->setFixedWidth(90);
    rec.watermark_check->setStyleSheet(kCheckStyle);
    // Uses clicked and not toggled, so the slot answers the user's click but not a setChecked made
    // by code.
    connect(rec.watermark_check, &QCheckBox::clicked, this, &ScreenRecorderApp::on_watermark_changed);
    watermark->addWidget(rec.watermark_check);
    r->addLayout(watermark);
    r->addStretch();
    col->addLayout(r);
  }
  col->addSpacing(6);

  // Status bar.
  rec.status_bar = new QFrame(column);
  // Must equal the name in kStatusBarStyle, otherwise the bar loses its background and border.
  rec.status_bar->setObjectName("statusBar");
  rec.status_bar->setStyleSheet(kStatusBarStyle);
  auto* bar = new QHBoxLayout(rec.status_bar);
  bar->setContentsMargins(10, 6, 8, 6);
  bar->setSpacing(6);
  rec.recording_area_label = new QLabel("就绪", rec.status_bar);
  rec.recording_area_label->setStyleSheet("color: #6b7280; font-size: 12px; border: none;");
  bar->addWidget(rec.recording_area_label);
  bar->addStretch();
  rec.timer_label = new QLabel("00:00:00", rec.status_bar);
  rec.timer_label->setStyleSheet(
      "color: #ef4444; font-size: 14px; font-weight: bold; font-family: Consolas, 'Courier New', monospace; "
      "border: none;");
  rec.timer_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  rec.timer_label->hide();
  // Room for the whole time text. Together with the right alignment it keeps the bar steady while
  // the digits, which may differ in width, change.
  rec.timer_label->setMinimumWidth(78);
  bar->addWidget(rec.timer_label);
  // Only makes the button; the caller connects it, hides it and adds it to the bar, in the order
  // in which the buttons are to stand.
  auto round_button = [&](const char* text, const char* icon, const QString& style) {
    auto* b = new QPushButton(text, rec.status_bar);
    b->setIcon(fa_icon(icon, Qt::white));
    b->setIconSize(QSize(12, 12));
    b->setFixedHeight(32);
    b->setFixedWidth(64);
    b->setStyleSheet(style);
    return b;
  };
  rec.pause_btn = round_button("  暂停", "fa5s.pause", round_button_style("#f59e0b", "#d97706"));
  connect(rec.pause_btn, &QPushButton::clicked, this, &ScreenRecorderApp::toggle_pause_main);
  rec.pause_btn->hide();
  bar->addWidget(rec.pause_btn);
  rec.stop_btn = round_button("  停止", "fa5s.stop", round_button_style("#ef4444", "#dc2626"));
  connect(rec.stop_btn, &QPushButton::clicked, this, &ScreenRecorderApp::stop_recording);
  rec.stop_btn->hide();
  bar->addWidget(rec.stop_btn);
  rec.start_btn = new QPushButton("  开始录制", rec.status_bar);
  rec.start_btn->setIcon(fa_icon("fa5s.play", Qt::white));
  rec.start_btn->setIconSize(QSize(14, 14));
  rec.start_btn->setFixedHeight(32);
  rec.start_btn->setStyleSheet(kStartStyle);
  connect(rec.start_btn, &QPushButton::clicked, this, &ScreenRecorderApp::start_recording);
  bar->addWidget(rec.start_btn);
  col->addWidget(rec.status_bar);

  // The top alignment keeps the column at its natural height, and the stretch after it takes what
  // is left, so a taller window does not pull the rows apart.
  page_layout->addWidget(column, 0, Qt::AlignTop);
  page_layout->addStretch();
  return page;
}

// Runs for drags and for setValue from code alike, so level and label cannot drift apart once the
// page is built. The level is a percentage from 0 to 100.
void ScreenRecorderApp::on_mic_value_changed(int value) {
  mic_volume = value;
  rec.mic_value->setText(QString("%1%").arg(value));
}

// The counterpart for the system sound. The two levels are independent: moving one slider leaves
// the other as it is.
void ScreenRecorderApp::on_sys_value_changed(int value) {
  sys_volume = value;
  rec.sys_value->setText(QString("%1%").arg(value));
}
