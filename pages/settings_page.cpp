/*
 * Builds the settings page, turns its choices into a RecordingSettings value, and holds the main
 * window's side of those settings. The constructor makes all controls with their starting values,
 * and create_settings_page connects them to the main window afterwards, so filling them in reports
 * no change. The output folder is pushed to the main window with each edit, while the video and
 * audio values are pulled from the lists when current_recording_settings is called. A note under
 * the hotkey fields says why a key was refused and goes away when a new capture starts.
 */
#include "pages/settings_page.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/fa_icon.h"
#include "app/main_window.h"
#include "app/resources.h"
#include "pages/hotkey_capture_widget.h"

namespace {

const char* const kTitleStyle = "font-size: 16px; font-weight: bold; color: #1f2937; margin-bottom: 4px;";
const char* const kSectionStyle = "font-size: 15px; font-weight: 600; color: #1f2937;";
const char* const kRowLabelStyle = "color: #4b5563; font-size: 14px;";
const char* const kNoteStyle = "color: #dc2626; font-size: 13px;";

const char* const kFolderEditStyle =
    "QLineEdit{padding:2px 6px;border:1px solid #d1d5db;border-radius:4px;background:white;color:#374151;"
    "font-size:13px;min-height:22px;}"
    "QLineEdit:focus{border:1px solid #3b82f6;outline:none;}";

const char* const kBrowseStyle =
    "QPushButton{background-color:#3b82f6;color:white;border:none;border-radius:6px;padding:0 12px;font-size:14px;}"
    "QPushButton:hover{background-color:#7c3aed;}";

// Separate from the list style of the same name on the recording page, as both are local to their
// files. A change here affects the lists of this page only.
const char* const kListStyle =
    "QComboBox{padding:4px 6px;border:1px solid #d1d5db;border-radius:6px;background:white;color:#374151;"
    "font-size:13px;min-height:26px;}"
    "QComboBox:hover{border:1px solid #3b82f6;}"
    "QComboBox::drop-down{border:none;width:22px;}"
    "QComboBox::down-arrow{image:url(icons/arrow_down.png);}"
    "QComboBox QAbstractItemView{background:white;color:#374151;selection-background-color:#dbeafe;"
    "selection-color:#374151;padding:4px 0;border:1px solid #d1d5db;border-radius:8px;outline:none;}"
    "QComboBox QAbstractItemView::item{padding:6px 12px;border-radius:4px;margin:2px 4px;font-size:13px;}"
    "QComboBox QAbstractItemView::item:hover{background:#dbeafe;}";

// The leading number of a list item such as "25 fps (推荐)"; `fallback` when
// it has none.
int leading_number(const QString& text, int fallback) {
  // toInt gives 0 for text that is no number, so `ok` has to decide. "44100 Hz (推荐)" is cut at the
  // first space to "44100" and gives 44100; "25fps" without the space would give the fallback. New
  // list items must therefore begin with the number and a space.
  bool ok = false;
  const int value = text.section(' ', 0, 0, QString::SectionSkipEmpty).toInt(&ok);
  return ok ? value : fallback;
}

}  // namespace

SettingsPage::SettingsPage(const QString& video_dir, const QString& start_key, const QString& stop_key,
                           QWidget* parent)
    : QWidget(parent) {
  auto* page_layout = new QVBoxLayout(this);
  page_layout->setContentsMargins(0, 0, 0, 0);
  page_layout->setSpacing(0);
  auto* scroll = _scroll = new QScrollArea(this);
  // Lets the content take the width of the view. Only vertical scrolling is offered, so the rows
  // have to fit the window's width.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  page_layout->addWidget(scroll);

  auto* content = new QWidget(scroll);
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(12, 8, 12, 8);
  col->setSpacing(12);

  auto* title = new QLabel("设置", content);
  title->setStyleSheet(kTitleStyle);
  col->addWidget(title);

  const auto header = [&](const char* icon, const char* text) {
    auto* r = new QHBoxLayout;
    auto* ic = new QLabel(content);
    ic->setPixmap(fa_icon(icon, QColor("#3b82f6")).pixmap(18, 18));
    r->addWidget(ic);
    auto* label = new QLabel(text, content);
    label->setStyleSheet(kSectionStyle);
    r->addWidget(label);
    r->addStretch();
    col->addLayout(r);
  };
  const auto setting_row = [&](const char* caption, std::initializer_list<QWidget*> controls) {
    auto* r = new QHBoxLayout;
    auto* label = new QLabel(caption, content);
    // The hotkey note further down is indented by the same 70 pixels; both have to change
    // together.
    label->setFixedWidth(70);
    label->setStyleSheet(kRowLabelStyle);
    r->addWidget(label);
    for (QWidget* w : controls) r->addWidget(w);
    r->addStretch();
    col->addLayout(r);
  };
  const QString list_style = fix_icon_paths(kListStyle);
  const auto list = [&](const QStringList& items, const char* initial, int width) {
    auto* combo = new QComboBox(content);
    combo->addItems(items);
    // Selects the item whose text is exactly this, including any "(推荐)". Without a match the list,
    // which is not editable, would silently stay at its first item.
    combo->setCurrentText(initial);
    combo->setFixedWidth(width);
    combo->setStyleSheet(list_style);
    return combo;
  };

  header("fa5s.folder-open", "输出设置");
  output_dir_edit = new QLineEdit(content);
  output_dir_edit->setText(video_dir);
  output_dir_edit->setFixedWidth(200);
  output_dir_edit->setStyleSheet(kFolderEditStyle);
  btn_output_dir = new QPushButton("  浏览", content);
  btn_output_dir->setIcon(fa_icon("fa5s.folder-open", Qt::white));
  btn_output_dir->setIconSize(QSize(16, 16));
  btn_output_dir->setFixedSize(85, 32);
  btn_output_dir->setStyleSheet(kBrowseStyle);
  setting_row("输出目录:", {output_dir_edit, btn_output_dir});
  video_format_combo = list({"MP4", "AVI"}, "MP4", 85);
  setting_row("视频格式:", {video_format_combo});

  header("fa5s.sliders-h", "画质与帧率");
  quality_combo = list({"流畅", "标准", "高清", "超清"}, "标准", 85);
  setting_row("视频画质:", {quality_combo});
  fps_combo = list({"15 fps", "20 fps", "25 fps (推荐)", "30 fps"}, "25 fps (推荐)", 100);
  setting_row("视频帧率:", {fps_combo});

  header("fa5s.volume-up", "音频设置");
  audio_format_combo = list({"MP3", "WAV"}, "MP3", 85);
  // The slot uses the sample rate and bitrate lists, which are made further down. This is fine
  // because nothing changes the format before they exist.
  connect(audio_format_combo, &QComboBox::currentTextChanged, this, &SettingsPage::on_audio_format_changed);
  setting_row("音频格式:", {audio_format_combo});
  sample_rate_combo = list({"22050 Hz", "44100 Hz (推荐)", "48000 Hz"}, "44100 Hz (推荐)", 105);
  setting_row("采样率:", {sample_rate_combo});
  bitrate_combo = list({"64 kbps", "128 kbps (推荐)", "192 kbps", "320 kbps"}, "128 kbps (推荐)", 100);
  setting_row("音频质量:", {bitrate_combo});
  // Called directly, because the connection above was made after the list had its value and so
  // reported nothing. It must come after both lists are made.
  on_audio_format_changed("MP3");

  header("fa5s.keyboard", "快捷键设置");
  start_hotkey_capture = new HotkeyCaptureWidget(start_key, content);
  setting_row("开始/暂停:", {start_hotkey_capture});
  stop_hotkey_capture = new HotkeyCaptureWidget(stop_key, content);
  setting_row("停止录制:", {stop_hotkey_capture});
  // Beneath the fields, in line with them. Its line is kept while it is
  // hidden, so showing it moves nothing and it can be scrolled to at once.
  hotkey_note = new QLabel(" ", content);
  // The note contains key names and the names of their holders, which are to be shown as they are
  // and not read as markup.
  hotkey_note->setTextFormat(Qt::PlainText);
  hotkey_note->setStyleSheet(kNoteStyle);
  // Applies the style first, so that the height is measured with the note's own font. The single
  // space given to the label stands in for a line of text; the minimum height keeps that line
  // after the text is cleared.
  hotkey_note->ensurePolished();
  hotkey_note->setMinimumHeight(hotkey_note->sizeHint().height());
  // sizePolicy returns a copy, so the changed policy has to be set again to take effect.
  QSizePolicy keep_room = hotkey_note->sizePolicy();
  keep_room.setRetainSizeWhenHidden(true);
  hotkey_note->setSizePolicy(keep_room);
  hotkey_note->hide();
  hotkey_note->clear();
  for (HotkeyCaptureWidget* field : {start_hotkey_capture, stop_hotkey_capture})
    connect(field, &HotkeyCaptureWidget::capture_started, this, &SettingsPage::clear_key_note);
  auto* note_row = new QHBoxLayout;
  col->addLayout(note_row);  // from here on it has the rows' spacing
  // The row inherits the column's spacing of 12, so the note starts at 70 + 12 = 82 pixels, where
  // the fields start after their captions.
  note_row->addSpacing(70 + note_row->spacing());
  note_row->addWidget(hotkey_note);
  note_row->addStretch();

  col->addStretch();
  scroll->setWidget(content);
}

// The two lists are switched off for WAV but keep their selection, so going back to MP3 restores
// it. The comparison is case sensitive and relies on the list's upper case text.
void SettingsPage::on_audio_format_changed(const QString& format_text) {
  const bool enabled = format_text != "WAV";
  sample_rate_combo->setEnabled(enabled);
  bitrate_combo->setEnabled(enabled);
}

// Both values are filled in by one arg call, so a percent sign within the key's name is not taken
// for a placeholder.
void SettingsPage::say_key_taken(const QString& key, const QString& holder) {
  _show_key_note(QString("%1 已是“%2”的快捷键，请换一个键").arg(key, holder));
}

void SettingsPage::say_key_unusable(const QString& key) {
  _show_key_note(QString("%1 不能用作快捷键，请用字母、数字或功能键").arg(key));
}

// A new note replaces the old one. It is shown before the scrolling, so that the view moves to a
// visible label.
void SettingsPage::_show_key_note(const QString& text) {
  hotkey_note->setText(text);
  hotkey_note->show();
  _scroll->ensureWidgetVisible(hotkey_note);
}

// Also the slot for both capture fields: starting to enter either key removes the note, whichever
// field it was about. Without a note it changes nothing.
void SettingsPage::clear_key_note() {
  hotkey_note->hide();
  hotkey_note->clear();
}

// Reads the lists at the moment of the call and returns a copy, so later changes on the page do
// not reach a recording already given its settings. The lists' values are taken even while they
// are disabled. The audio format is not part of the result.
RecordingSettings SettingsPage::recording_settings() const {
  RecordingSettings s;
  s.video_format = video_format_combo->currentText().toLower();
  // The visible text is the value itself, so renaming a quality in the list also changes what the
  // recording receives. The video format differs only in case: "MP4" becomes "mp4".
  s.quality = quality_combo->currentText();
  // `s` still holds the struct's default here, which serves as the fallback: 25 for the frame
  // rate, and likewise 44100 and 128 below.
  s.fps = leading_number(fps_combo->currentText(), s.fps);
  s.audio_samplerate = leading_number(sample_rate_combo->currentText(), s.audio_samplerate);
  s.audio_bitrate = leading_number(bitrate_combo->currentText(), s.audio_bitrate);
  return s;
}

// ---- The main window's settings operations.

QWidget* ScreenRecorderApp::create_settings_page() {
  // Must run after the folder and both hotkeys have their values, as the page copies them into its
  // fields only here.
  settings_page = new SettingsPage(video_dir, start_hotkey, stop_hotkey, this);
  connect(settings_page->output_dir_edit, &QLineEdit::textChanged, this, &ScreenRecorderApp::on_output_dir_changed);
  connect(settings_page->btn_output_dir, &QPushButton::clicked, this, &ScreenRecorderApp::select_output_directory);
  connect(settings_page->start_hotkey_capture, &HotkeyCaptureWidget::key_changed, this,
          &ScreenRecorderApp::on_start_hotkey_changed);
  connect(settings_page->stop_hotkey_capture, &HotkeyCaptureWidget::key_changed, this,
          &ScreenRecorderApp::on_stop_hotkey_changed);
  return settings_page;
}

// Runs for each keystroke, so `video_dir` may hold a half typed path at times; whoever uses it has
// to check the folder first.
void ScreenRecorderApp::on_output_dir_changed(const QString& text) { video_dir = text; }

void ScreenRecorderApp::select_output_directory() {
  const QString dir = QFileDialog::getExistingDirectory(this, "选择输出目录", video_dir,
                                                        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // An empty result means the dialog was cancelled; the folder chosen before stays.
  if (dir.isEmpty()) return;
  video_dir = dir;
  // Changing the text also runs on_output_dir_changed, which stores the same folder once more, so
  // field and member agree.
  settings_page->output_dir_edit->setText(dir);
}

// Needs the settings page to exist, unlike current_recording_settings, which can do without it.
void ScreenRecorderApp::on_audio_format_changed(const QString& format_text) {
  settings_page->on_audio_format_changed(format_text);
}

RecordingSettings ScreenRecorderApp::current_recording_settings() const {
  // Before the page is built the struct's defaults apply. They equal the page's initial choices:
  // 25 fps, 标准, mp4, 44100 and 128.
  return settings_page ? settings_page->recording_settings() : RecordingSettings{};
}
