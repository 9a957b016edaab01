// The settings page, the key-capture field and the two shortcuts, offscreen:
// what the page shows, what a recording takes from it, the output folder and
// the shortcuts' binding and effect.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "pages/hotkey_capture_widget.h"
#include "pages/settings_page.h"
#include "recording_control_fixture.h"

namespace {

// Checks the settings page by setting its widgets or sending them Qt events, then reading the
// outcome from the window: its folder and hotkey fields, current_recording_settings() and the two
// shortcut objects. The window comes from the fixture, and tests that expect a message, or none,
// look in the shared `boxes`. Tests that click or press keys first wait for the window to be
// exposed, and switch to page 2 when they use a capture field. The folder chooser blocks its
// caller, so its answer has to be armed before it is opened.
class SettingsPageTest : public RecordingControlTest {
 protected:
  SettingsPage& page() { return *window->settings_page; }
  bool counting_down() const {
    return window->control.counting_down();
  }
};

TEST_F(SettingsPageTest, StartsWithTheDefaults) {
  SettingsPage& p = page();
  // The position matters to callers: switch_page(2) in the later tests reaches this page by the
  // same index.
  EXPECT_EQ(window->content_stack->indexOf(&p), 2);
  EXPECT_EQ(p.output_dir_edit->text(), window->video_dir);
  EXPECT_EQ(p.video_format_combo->currentText(), "MP4");
  EXPECT_EQ(p.quality_combo->currentText(), "标准");
  EXPECT_EQ(p.fps_combo->currentText(), "25 fps (推荐)");
  EXPECT_EQ(p.audio_format_combo->currentText(), "MP3");
  EXPECT_EQ(p.sample_rate_combo->currentText(), "44100 Hz (推荐)");
  EXPECT_EQ(p.bitrate_combo->currentText(), "128 kbps (推荐)");
  EXPECT_TRUE(p.sample_rate_combo->isEnabled());
  EXPECT_TRUE(p.bitrate_combo->isEnabled());
  EXPECT_EQ(p.start_hotkey_capture->get_key(), "F9");
  EXPECT_EQ(p.stop_hotkey_capture->get_key(), "F10");
  for (QComboBox* c : {p.video_format_combo, p.quality_combo, p.fps_combo, p.audio_format_combo,
                       p.sample_rate_combo, p.bitrate_combo}) {
    EXPECT_FALSE(c->isEditable());
  }
  // The same defaults again, now as values a recording uses: "MP4" becomes "mp4", and "25 fps
  // (推荐)" and "44100 Hz (推荐)" become plain 25 and 44100, so the suffix must not disturb the
  // number.
  const RecordingSettings s = window->current_recording_settings();
  EXPECT_EQ(s.video_format, "mp4");
  EXPECT_EQ(s.quality, "标准");
  EXPECT_EQ(s.fps, 25);
  EXPECT_EQ(s.audio_samplerate, 44100);
  EXPECT_EQ(s.audio_bitrate, 128);
  auto* scroll = p.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_TRUE(window->start_shortcut && window->stop_shortcut);
  // The four section icons and the browse button's are drawn from the icon font.
  int icons = 0;
  // A label that shows only text has a null pixmap, so the sum counts just the labels holding a
  // picture. The browse button is not a QLabel and is checked separately.
  for (const QLabel* label : p.findChildren<QLabel*>()) icons += label->pixmap().isNull() ? 0 : 1;
  EXPECT_EQ(icons, 4);
  EXPECT_FALSE(p.btn_output_dir->icon().isNull());
}

TEST_F(SettingsPageTest, ARecordingTakesTheListsAsTheyStandEvenWhenDisabled) {
  SettingsPage& p = page();
  // On a list that is not editable, setCurrentText selects the item with exactly this text and
  // does nothing when there is none, so these strings have to match the items to the letter.
  p.video_format_combo->setCurrentText("AVI");
  p.quality_combo->setCurrentText("超清");
  p.fps_combo->setCurrentText("30 fps");
  p.sample_rate_combo->setCurrentText("48000 Hz");
  p.bitrate_combo->setCurrentText("320 kbps");
  // WAV comes last on purpose: rate and bitrate already differ from their defaults when it
  // disables them, so the checks below would notice a reset to 44100 or 128.
  p.audio_format_combo->setCurrentText("WAV");
  EXPECT_FALSE(p.sample_rate_combo->isEnabled());
  EXPECT_FALSE(p.bitrate_combo->isEnabled());
  EXPECT_EQ(p.sample_rate_combo->currentText(), "48000 Hz");
  const RecordingSettings s = window->current_recording_settings();
  EXPECT_EQ(s.video_format, "avi");
  EXPECT_EQ(s.quality, "超清");
  EXPECT_EQ(s.fps, 30);
  EXPECT_EQ(s.audio_samplerate, 48000);
  EXPECT_EQ(s.audio_bitrate, 320);
  // Going back to MP3 only enables the two lists again; the 320 kbps chosen before WAV is still
  // selected.
  p.audio_format_combo->setCurrentText("MP3");
  EXPECT_TRUE(p.sample_rate_combo->isEnabled());
  EXPECT_TRUE(p.bitrate_combo->isEnabled());
  EXPECT_EQ(p.bitrate_combo->currentText(), "320 kbps");
}

TEST_F(SettingsPageTest, TheFolderFieldIsTheOutputFolderKeystrokeByKeystroke) {
  QLineEdit* edit = page().output_dir_edit;
  // Emptying the field empties the folder at once. Nothing is validated while typing; an unusable
  // folder is reported when a recording starts.
  edit->clear();
  EXPECT_EQ(window->video_dir, "");
  QTest::keyClicks(edit, "/tmp/lesson 'a'");  // the test's key helper knows only ASCII
  EXPECT_EQ(window->video_dir, "/tmp/lesson 'a'");
  // Removing the closing quote leaves a half-typed path, and that too becomes the folder as it
  // stands.
  edit->backspace();
  EXPECT_EQ(window->video_dir, "/tmp/lesson 'a");
}

// Answers the folder chooser once it is up: `choose` a folder, or cancel
// when it is empty.
void answer_folder_dialog(const QString& choose, QString* caption, QString* start) {
  // On the heap because it must outlive this function, which returns before the dialog exists. Its
  // ticks then run inside the dialog's own event loop, while the caller is blocked in
  // select_output_directory().
  auto* timer = new QTimer;
  // The lambda copies `choose` but only the pointers `caption` and `start`, so the strings they
  // point to must live until the dialog has been answered.
  QObject::connect(timer, &QTimer::timeout, timer, [=] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    // The dialog is not up yet; the next tick, 20 ms later, looks again.
    if (!dialog) return;
    // Stopped before the dialog is answered, so no later tick can answer twice. deleteLater is
    // needed because this code runs from the timer's own signal.
    timer->stop();
    timer->deleteLater();
    *caption = dialog->windowTitle();
    *start = dialog->directory().absolutePath();
    if (choose.isEmpty()) {
      dialog->reject();
    } else {
      // Typed into the dialog's name field, as a user may.
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (name) name->setText(choose);
      // QFileDialog declares accept() protected, while in QDialog it is public. The call is
      // virtual, so the file dialog's version still runs and reads the name field.
      static_cast<QDialog*>(dialog)->accept();
    }
  });
  timer->start(20);
}

TEST_F(SettingsPageTest, TheFolderChooserSetsTheFolderAndCancelChangesNothing) {
  QTemporaryDir other;
  // A space, quotes and non-ASCII letters have to come through the chooser unchanged.
  const QString chosen = QDir(other.path()).filePath("课 程 'x'");
  ASSERT_TRUE(QDir().mkpath(chosen));
  const QString before = window->video_dir;
  QString caption, start;

  // The empty string means cancel. Each answer serves one dialog, since its timer deletes itself,
  // so the second call below needs a new one.
  answer_folder_dialog(QString(), &caption, &start);
  window->select_output_directory();
  EXPECT_EQ(caption, "选择输出目录");
  EXPECT_EQ(start, QDir(before).absolutePath());
  EXPECT_EQ(window->video_dir, before);
  EXPECT_EQ(page().output_dir_edit->text(), before);

  answer_folder_dialog(chosen, &caption, &start);
  window->select_output_directory();
  EXPECT_EQ(window->video_dir, chosen);
  EXPECT_EQ(page().output_dir_edit->text(), chosen);
}

TEST_F(SettingsPageTest, ARecordingNamesItsFileInTheChosenFolder) {
  QTemporaryDir other;
  const QString chosen = QDir(other.path()).filePath("新 文件夹/录像");  // made at the start
  page().output_dir_edit->setText(chosen);
  set_mode("录音（纯录音）");
  // Builds the real audio thread but makes its microphone opener throw, so the test needs no sound
  // device; only the folder and the file name matter here.
  window->control.workers.audio = [](const QString& source, int mic, int sys, const QString& out) {
    auto t = std::make_unique<AudioRecordingThread>(source, mic, sys, out);
    t->open_audio_input = [](const platform::AudioInputParams&,
                             platform::AudioInputTimedCallback) -> std::unique_ptr<platform::AudioInputStream> {
      throw std::runtime_error("no microphone here");
    };
    return t;
  };
  window->start_recording();
  ASSERT_TRUE(counting_down());
  // Both missing levels, "新 文件夹" and "录像" within it, exist as soon as start_recording() returns,
  // while the countdown is still running.
  EXPECT_TRUE(QFileInfo(chosen).isDir());
  // The file name is set later than the folder is made, so it is waited for, up to 5 seconds.
  ASSERT_TRUE(testsupport::wait_until([&] { return !window->output_file.isEmpty(); }, 5000));
  EXPECT_EQ(QFileInfo(window->output_file).absolutePath(), QFileInfo(chosen).absoluteFilePath());
  window->stop_recording();
}

TEST_F(SettingsPageTest, AnUnusableFolderIsSaidAtTheStartAndNothingStarts) {
  QTemporaryDir tmp;
  const QString file = QDir(tmp.path()).filePath("a file");
  // An ordinary file serves two cases: its own path exists but is no folder, and "sub" beneath it
  // cannot be created because the parent is not a folder.
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  const struct {
    QString dir;
    const char* says;
  } cases[] = {
      {"", "没有设置输出目录"},
      {file, "输出目录不是文件夹"},
      {QDir(file).filePath("sub"), "无法创建输出目录"},
      {"/proc", "无法写入输出目录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir.toStdString());
    boxes.clear();
    page().output_dir_edit->setText(c.dir);
    // Screen and audio recording must both refuse the folder, before any countdown.
    for (const char* mode : {"全屏录制", "录音（纯录音）"}) {
      set_mode(mode);
      window->start_recording();
      EXPECT_FALSE(counting_down());
      ASSERT_FALSE(boxes.empty());
      EXPECT_EQ(boxes.back().title, "提示");
      // Only the beginning is compared, so the message may go on with details.
      EXPECT_TRUE(boxes.back().text.startsWith(c.says)) << boxes.back().text.toStdString();
    }
  }
  // The counterpart to the refusals: a folder that can be written to yields no problem text at
  // all.
  EXPECT_EQ(output_folder_problem(tmp.path()), std::nullopt);
}

TEST_F(SettingsPageTest, TheCaptureFieldTakesTheNextKeyWithItsModifiers) {
  HotkeyCaptureWidget* field = page().start_hotkey_capture;
  window->switch_page(2);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // Attached before the first key, so its count covers the whole test: 0 after every cancelled
  // capture, 1 after Ctrl+F9.
  QSignalSpy changed(field, &HotkeyCaptureWidget::key_changed);

  QTest::keyClick(field, Qt::Key_G);  // not capturing: nothing
  EXPECT_EQ(field->get_key(), "F9");

  // Any of the three buttons starts a capture, and Escape ends it without taking a key even while
  // Ctrl is held.
  for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    QTest::mouseClick(field, button);
    EXPECT_TRUE(field->capturing());
    QTest::keyClick(field, Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_FALSE(field->capturing());
  }
  QTest::mouseClick(field, Qt::LeftButton);
  // Shift+Tab ends the capture too and is not taken as a key; Qt normally uses it to move the
  // focus.
  QTest::keyClick(field, Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_FALSE(field->capturing());
  EXPECT_EQ(changed.count(), 0);

  QTest::mouseClick(field, Qt::LeftButton);
  for (const Qt::Key modifier : {Qt::Key_Control, Qt::Key_Meta, Qt::Key_AltGr, Qt::Key_Super_L}) {
    // Only the press is sent, without a release. All four presses fall within one capture, which
    // stays open for the F9 below.
    QKeyEvent press(QEvent::KeyPress, modifier, Qt::ControlModifier);
    QApplication::sendEvent(field, &press);
    EXPECT_TRUE(field->capturing()) << "a modifier alone keeps capturing: " << modifier;
  }
  QTest::keyClick(field, Qt::Key_F9, Qt::ControlModifier);
  EXPECT_FALSE(field->capturing());
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toString(), "Ctrl+F9");
  EXPECT_EQ(field->get_key(), "Ctrl+F9");
  // The window has taken the key as well, not just the field.
  EXPECT_EQ(window->start_hotkey, "Ctrl+F9");

  // Focus lost while capturing: the key stays.
  QTest::mouseClick(field, Qt::LeftButton);
  // Moving the focus to the other field abandons the capture: no signal is sent, and the key stays
  // Ctrl+F9.
  page().stop_hotkey_capture->setFocus();
  QApplication::processEvents();
  EXPECT_FALSE(field->capturing());
  EXPECT_EQ(field->get_key(), "Ctrl+F9");
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(SettingsPageTest, CapturingTheStartKeyStartsNothing) {
  window->switch_page(2);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  HotkeyCaptureWidget* field = page().start_hotkey_capture;
  QTest::mouseClick(field, Qt::LeftButton);
  // QTest offers a key to the shortcuts before the widget, so this F9 would start the countdown if
  // the capturing field did not claim it first. Pressing the action's own current key is no
  // conflict.
  QTest::keyClick(field, Qt::Key_F9);
  EXPECT_EQ(field->get_key(), "F9");
  EXPECT_FALSE(counting_down());
  EXPECT_TRUE(boxes.empty());
  // Not capturing any more, F9 is the start key again.
  QTest::keyClick(window.get(), Qt::Key_F9);
  EXPECT_TRUE(counting_down());
  window->stop_recording();
}

// A key the other action holds is not taken: the field keeps its key, the
// shortcuts stay as they were, and a note beneath the fields names the action.
TEST_F(SettingsPageTest, AKeyTheOtherActionHoldsIsRefusedNamingIt) {
  window->switch_page(2);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  HotkeyCaptureWidget* start = page().start_hotkey_capture;
  HotkeyCaptureWidget* stop = page().stop_hotkey_capture;
  const auto capture = [](HotkeyCaptureWidget* field, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClick(field, key, modifiers);
  };
  // A missing shortcut reads as an empty sequence, so it shows up as a failed comparison instead
  // of a null dereference.
  const auto bound = [&] {
    return std::pair(window->start_shortcut ? window->start_shortcut->key() : QKeySequence(),
                     window->stop_shortcut ? window->stop_shortcut->key() : QKeySequence());
  };
  // isVisibleTo asks whether the note would show if the page did, so the answer does not depend on
  // the window being on screen.
  EXPECT_FALSE(page().hotkey_note->isVisibleTo(&page()));

  capture(stop, Qt::Key_F9);
  EXPECT_EQ(stop->get_key(), "F10");
  EXPECT_EQ(window->stop_hotkey, "F10");
  EXPECT_TRUE(page().hotkey_note->isVisibleTo(&page()));
  EXPECT_EQ(page().hotkey_note->text(), "F9 已是“开始/暂停”的快捷键，请换一个键");
  EXPECT_EQ(bound(), std::pair(QKeySequence(Qt::Key_F9), QKeySequence(Qt::Key_F10)));

  // The refusal works in the other direction too, and the note's text now names the stop action
  // instead.
  capture(start, Qt::Key_F10);
  EXPECT_EQ(start->get_key(), "F9");
  EXPECT_EQ(window->start_hotkey, "F9");
  EXPECT_EQ(page().hotkey_note->text(), "F10 已是“停止录制”的快捷键，请换一个键");

  // A key of its own is taken, and the note goes.
  capture(start, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(window->start_hotkey, "Ctrl+Shift+R");
  EXPECT_FALSE(page().hotkey_note->isVisibleTo(&page()));

  // The conflict is judged against the key the start action holds now, Ctrl+Shift+R, not against
  // its default F9.
  capture(stop, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(window->stop_hotkey, "F10");
  EXPECT_EQ(stop->get_key(), "F10");
  EXPECT_EQ(page().hotkey_note->text(), "Ctrl+Shift+R 已是“开始/暂停”的快捷键，请换一个键");
  EXPECT_EQ(bound(), std::pair(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), QKeySequence(Qt::Key_F10)));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(SettingsPageTest, KeyChangesRebindBothShortcuts) {
  // Calls the window's handlers directly, without a capture field in between.
  window->on_start_hotkey_changed("Ctrl+Shift+R");
  ASSERT_TRUE(window->start_shortcut);
  EXPECT_EQ(window->start_shortcut->key(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
  ASSERT_TRUE(window->stop_shortcut);
  EXPECT_EQ(window->stop_shortcut->key(), QKeySequence(Qt::Key_F10));
  // Application-wide context lets the keys act in any window of the program, which the mini window
  // depends on.
  EXPECT_EQ(window->start_shortcut->context(), Qt::ApplicationShortcut);
  // Counts every shortcut under the window. No events run since the change, so an old one merely
  // marked with deleteLater would still be found here.
  EXPECT_EQ(window->findChildren<QShortcut*>().size(), 2) << "the old shortcuts are gone";

  window->on_stop_hotkey_changed("F11");
  ASSERT_TRUE(window->stop_shortcut);
  EXPECT_EQ(window->stop_shortcut->key(), QKeySequence(Qt::Key_F11));
  EXPECT_TRUE(window->start_shortcut);

  // A text that binds nothing is refused: both shortcuts stay.
  window->on_stop_hotkey_changed("Ctrl");
  EXPECT_EQ(window->stop_hotkey, "F11");
  ASSERT_TRUE(window->stop_shortcut);
  EXPECT_EQ(window->stop_shortcut->key(), QKeySequence(Qt::Key_F11));
  ASSERT_TRUE(window->start_shortcut);
  EXPECT_EQ(window->start_shortcut->key(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
}

TEST_F(SettingsPageTest, TheKeysFollowTheRecordingState) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QTest::keyClick(window.get(), Qt::Key_F10);  // idle: nothing
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(counting_down());

  QTest::keyClick(window.get(), Qt::Key_F9);
  ASSERT_TRUE(counting_down());
  // Kept only to compare addresses: the same overlay after the second F9 shows that no new
  // countdown replaced the first.
  CountdownOverlay* first = window->control.countdown_overlay.get();
  QTest::keyClick(window.get(), Qt::Key_F9);  // during the countdown: ignored
  EXPECT_EQ(window->control.countdown_overlay.get(), first);
  EXPECT_TRUE(counting_down());
  QTest::keyClick(window.get(), Qt::Key_F10);  // the stop key cancels it, as the stop button does
  EXPECT_FALSE(counting_down());
  EXPECT_TRUE(window->rec.start_btn->isVisible());
  EXPECT_TRUE(boxes.empty());
  // Offscreen, the countdown window's going unsettles the activation; the
  // next key goes to the main window once it is active again, as the user
  // finds it on the desktop.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_F9);
  ASSERT_TRUE(counting_down());
  ASSERT_TRUE(wait_recording());

  // The main window is minimised now; the keys act in the mini window too.
  QWidget* mini = window->mini_window;
  ASSERT_NE(mini, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mini));
  QTest::keyClick(mini, Qt::Key_F9);
  // The button names what it will do next, so "继续" (resume) means paused. The worker's flag must
  // agree with it after each key.
  EXPECT_EQ(window->rec.pause_btn->text(), "  继续");
  EXPECT_TRUE(video_worker()->pause_flag);
  QTest::keyClick(mini, Qt::Key_F9);
  EXPECT_EQ(window->rec.pause_btn->text(), "  暂停");
  EXPECT_FALSE(video_worker()->pause_flag);
  QTest::keyClick(mini, Qt::Key_F10);
  // Checked without waiting: by the time the key press returns, the recording state is cleared and
  // the window has let go of its thread.
  EXPECT_FALSE(window->is_recording);
  EXPECT_FALSE(window->recording_thread);
}

}  // namespace
