// The settings page and the shortcuts on the test session's display, driven
// the way a user drives them: clicks and keys through xdotool on the real
// windows, the real folder chooser, the real worker and the file it leaves.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "pages/hotkey_capture_widget.h"
#include "pages/settings_page.h"
#include "recording/recording_test_support.h"
#include "recording_control_fixture.h"
#include "support/label_text.h"
#include "support/user_input.h"

namespace {

class SettingsOnScreen : public RecordingControlTest {
 protected:
  void SetUp() override {
    if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the X display";
    RecordingControlTest::SetUp();
    window->control.workers = WorkerFactory::real();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    ASSERT_TRUE(testsupport::wait_until([&] { return window->isActiveWindow(); }, 3000));
  }
  SettingsPage& page() { return *window->settings_page; }
  bool counting_down() const {
    return window->control.counting_down();
  }
  // Whether all of `w` is shown inside the window, once the events before
  // have been handled.
  bool in_view(QWidget* w) {
    QApplication::processEvents();
    const QRect r(w->mapTo(window.get(), QPoint(0, 0)), w->size());
    return w->isVisible() && window->rect().contains(r) && !w->visibleRegion().isEmpty() &&
           w->visibleRegion().boundingRect().size() == w->size();
  }
  // Turns the mouse wheel over the page until `w` is in view, as a user
  // scrolls, once the events before have been handled.
  void scroll_to(QWidget* w) {
    QApplication::processEvents();
    const auto in_view = [&] { return this->in_view(w); };
    // Over the row labels, where the wheel moves the page and no list.
    const QPoint over_labels = window->content_stack->mapToGlobal(QPoint(20, window->content_stack->height() / 2));
    for (int i = 0; i < 20 && !in_view(); ++i) {
      ASSERT_TRUE(userinput::wheel_down(over_labels));
      QTest::qWait(50);
    }
    ASSERT_TRUE(in_view()) << "cannot scroll to the control";
  }
  // Clicks `w`, scrolled into view first.
  void click(QWidget* w) {
    ASSERT_NO_FATAL_FAILURE(scroll_to(w));
    ASSERT_TRUE(userinput::click(w));
  }
  // Clicks the key field `field` and presses `key` in it.
  void capture(HotkeyCaptureWidget* field, const std::string& key) {
    click(field);
    ASSERT_TRUE(testsupport::wait_until([&] { return field->capturing(); }, 3000));
    keys({key});
    ASSERT_TRUE(testsupport::wait_until([&] { return !field->capturing(); }, 3000));
  }
  void keys(const std::vector<std::string>& names) { ASSERT_TRUE(userinput::keys(names)); }
  void show_page(QPushButton* button, int index) {
    click(button);
    ASSERT_TRUE(testsupport::wait_until([&] { return window->content_stack->currentIndex() == index; }, 3000));
  }
  // Opens `combo`'s list with the pointer and takes its last item with keys.
  void choose_last(QComboBox* combo) {
    click(combo);
    ASSERT_TRUE(testsupport::wait_until([&] { return combo->view()->isVisible(); }, 3000));
    keys({"End", "Return"});
    ASSERT_TRUE(testsupport::wait_until([&] { return combo->currentIndex() == combo->count() - 1; }, 3000));
  }
};

std::string probe(const QString& path, const char* entries) {
  const platform::RunResult r = platform::run_captured(
      "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of", "csv=p=0",
                  QFile::encodeName(path).toStdString()},
      30);
  return QString::fromStdString(r.out).trimmed().toStdString();
}

// The folder chooser speaks Chinese too: its labels and buttons are the
// toolkit's, translated; its title is the program's own. Escape leaves it.
TEST_F(SettingsOnScreen, TheFolderChooserReadsInChinese) {
  show_page(window->btn_settings, 2);
  const QString before = window->video_dir;
  QStringList labels, buttons;
  QString title;
  bool read = false;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isActiveWindow() || read) return;
    title = dialog->windowTitle();
    for (const char* name : {"lookInLabel", "fileNameLabel"})
      if (auto* label = dialog->findChild<QLabel*>(name)) labels << testsupport::shown_text(label);
    if (auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox"))
      for (QAbstractButton* b : box->buttons()) buttons << testsupport::shown_text(b);
    read = true;
    look.stop();
    ASSERT_TRUE(userinput::keys({"Escape"}));
  });
  look.start(50);
  click(page().btn_output_dir);
  ASSERT_TRUE(testsupport::wait_until([&] { return read && !QApplication::activeModalWidget(); }, 10000));
  EXPECT_EQ(title, "选择输出目录");
  EXPECT_EQ(labels, (QStringList{"查找范围：", "目录："})) << labels.join(" | ").toStdString();
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{"取消", "选择(C)"})) << buttons.join(" | ").toStdString();
  EXPECT_EQ(window->video_dir, before);
}

TEST_F(SettingsOnScreen, ChosenFolderAndListsMakeTheNextRecording) {
  QTemporaryDir other;
  const QString chosen = QDir(other.path()).filePath("lessons 'one' x");
  ASSERT_TRUE(QDir().mkpath(chosen));

  show_page(window->btn_settings, 2);

  // The folder chooser: its name field takes the folder, Return accepts.
  bool answered = false;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isActiveWindow()) return;
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (!name || !name->isVisible()) return;
    answer.stop();
    EXPECT_EQ(dialog->windowTitle(), "选择输出目录");
    ASSERT_TRUE(userinput::click(name));
    ASSERT_TRUE(userinput::keys({"ctrl+a"}));
    ASSERT_TRUE(userinput::type(chosen.toStdString()));
    ASSERT_TRUE(userinput::keys({"Return"}));
    answered = true;
  });
  answer.start(50);
  click(page().btn_output_dir);
  ASSERT_TRUE(testsupport::wait_until([&] { return answered && window->video_dir == chosen; }, 10000))
      << window->video_dir.toStdString();
  EXPECT_EQ(page().output_dir_edit->text(), chosen);

  choose_last(page().video_format_combo);  // AVI
  choose_last(page().quality_combo);       // 超清
  choose_last(page().fps_combo);           // 30 fps
  choose_last(page().sample_rate_combo);   // 48000 Hz
  EXPECT_EQ(page().video_format_combo->currentText(), "AVI");
  EXPECT_EQ(page().quality_combo->currentText(), "超清");
  EXPECT_EQ(page().fps_combo->currentText(), "30 fps");
  EXPECT_EQ(page().sample_rate_combo->currentText(), "48000 Hz");

  show_page(window->btn_recording, 0);
  keys({"F9"});
  ASSERT_TRUE(testsupport::wait_until([&] { return counting_down(); }, 3000));
  ASSERT_TRUE(wait_recording());
  MiniModeWindow* mini = window->mini_window;
  ASSERT_NE(mini, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowActive(mini));
  // Two seconds of video, as the elapsed time shows.
  ASSERT_TRUE(testsupport::wait_until([&] { return mini->timer_label->text() == "00:00:02"; }, 15000));
  keys({"F9"});
  ASSERT_TRUE(testsupport::wait_until([&] { return window->rec.pause_btn->text() == "  继续"; }, 3000));
  EXPECT_TRUE(mini->play_btn->isVisible());
  QTest::qWait(1000);
  keys({"F9"});
  ASSERT_TRUE(testsupport::wait_until([&] { return window->rec.pause_btn->text() == "  暂停"; }, 3000));
  QTest::qWait(1000);
  keys({"F10"});
  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 10000));
  EXPECT_EQ(boxes[0].kind, "information") << boxes[0].text.toStdString();

  const QFileInfo file(window->output_file);
  EXPECT_EQ(file.absolutePath(), QFileInfo(chosen).absoluteFilePath());
  EXPECT_EQ(file.suffix(), "avi");
  EXPECT_EQ(probe(file.filePath(), "format=format_name"), "avi");
  EXPECT_EQ(probe(file.filePath(), "stream=r_frame_rate"), "30/1");
  const auto info = probe_media(file.filePath());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->video_codec, "h264");
  EXPECT_GT(info->frames, 40) << "it plays: its frames decode";
  EXPECT_EQ(info->audio_sample_rate, 48000);
  QFile f(file.filePath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("bitrate=8000 ")) << "the encoder ran at the 超清 rate";
}

// The start key can be moved to another key; the stop field refuses the
// key that the start action holds, saying so, and both keys go on working.
TEST_F(SettingsOnScreen, TheStartKeyCanBeReboundAndTheStopKeyCannotTakeIt) {
  show_page(window->btn_settings, 2);
  HotkeyCaptureWidget* field = page().start_hotkey_capture;
  HotkeyCaptureWidget* stop_field = page().stop_hotkey_capture;
  const auto refused_for_stop = [&](const QString& key) {
    EXPECT_EQ(stop_field->get_key(), "F10");
    EXPECT_EQ(window->stop_hotkey, "F10");
    EXPECT_TRUE(page().hotkey_note->isVisible());
    EXPECT_EQ(testsupport::shown_text(page().hotkey_note), key + " 已是“开始/暂停”的快捷键，请换一个键");
  };

  // Capturing the start key itself starts nothing.
  capture(field, "F9");
  EXPECT_EQ(field->get_key(), "F9");
  QTest::qWait(300);
  EXPECT_FALSE(counting_down());

  capture(stop_field, "F9");
  refused_for_stop("F9");

  capture(field, "ctrl+shift+r");
  EXPECT_EQ(field->get_key(), "Ctrl+Shift+R");
  EXPECT_EQ(window->start_hotkey, "Ctrl+Shift+R");
  EXPECT_FALSE(page().hotkey_note->isVisible());
  QTest::qWait(300);
  EXPECT_FALSE(counting_down());

  capture(stop_field, "ctrl+shift+r");
  refused_for_stop("Ctrl+Shift+R");
  QTest::qWait(300);
  EXPECT_FALSE(counting_down());

  show_page(window->btn_recording, 0);
  keys({"F9"});
  QTest::qWait(500);
  EXPECT_FALSE(counting_down()) << "F9 is no longer a shortcut";
  keys({"ctrl+shift+r"});
  ASSERT_TRUE(testsupport::wait_until([&] { return counting_down(); }, 3000));
  ASSERT_TRUE(wait_recording());
  ASSERT_NE(window->mini_window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window->mini_window));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->elapsed_seconds >= 1; }, 15000));  // a second of video
  keys({"F10"});
  ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording && !window->recording_thread; }, 10000));
  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 10000));
  EXPECT_EQ(boxes[0].text.left(5), "录制完成！") << boxes[0].text.toStdString();
}

// Each key given to a field is either taken, and then answers as the
// action's key, or refused as a key the other action holds is: both fields
// keep their keys and a note says why, in sight below the field just used,
// whole. After each the start key starts (the countdown begins) and the stop
// key stops (cancels it); the next click in a field takes the note away.
TEST_F(SettingsOnScreen, AKeyIsTakenOnlyWhenItActsAndARefusalIsSeen) {
  show_page(window->btn_settings, 2);
  HotkeyCaptureWidget* start = page().start_hotkey_capture;
  HotkeyCaptureWidget* stop = page().stop_hotkey_capture;
  QLabel* note = page().hotkey_note;
  const QString cannot = " 不能用作快捷键，请用字母、数字或功能键";
  struct Case {
    HotkeyCaptureWidget* field;
    const char* key;  // as xdotool names it
    QString shown;    // the key text when taken
    QString note;     // empty when taken
  };
  const Case cases[] = {
      {stop, "F9", "", "F9 已是“开始/暂停”的快捷键，请换一个键"},
      {start, "Home", "", "Home" + cannot},
      {start, "Insert", "", "Ins" + cannot},
      {start, "Pause", "", "Pause" + cannot},
      {start, "KP_Enter", "", "Enter" + cannot},
      {start, "comma", "", "," + cannot},
      {start, "shift+1", "", "Shift+!" + cannot},
      {stop, "Home", "", "Home" + cannot},
      {start, "a", "A", ""},
      {start, "7", "7", ""},
      {start, "F12", "F12", ""},
      {start, "shift+space", "Shift+Space", ""},
      {start, "ctrl+1", "Ctrl+1", ""},
      {start, "ctrl+alt+shift+k", "Ctrl+Alt+Shift+K", ""},
  };
  std::string start_key = "F9";
  QString start_text = "F9";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_NO_FATAL_FAILURE(capture(c.field, c.key));
    if (c.note.isEmpty()) {
      start_key = c.key;
      start_text = c.shown;
      EXPECT_FALSE(note->isVisible()) << testsupport::shown_text(note).toStdString();
    } else {
      EXPECT_EQ(testsupport::shown_text(note), c.note);
      EXPECT_TRUE(in_view(note)) << "the note is out of sight";
      EXPECT_TRUE(in_view(c.field));
      EXPECT_LE(note->fontMetrics().horizontalAdvance(note->text()), note->contentsRect().width()) << "cut off";
    }
    EXPECT_EQ(start->get_key(), start_text);
    EXPECT_EQ(window->start_hotkey, start_text);
    EXPECT_EQ(stop->get_key(), "F10");
    EXPECT_EQ(window->stop_hotkey, "F10");
    keys({start_key});
    EXPECT_TRUE(testsupport::wait_until([&] { return counting_down(); }, 3000)) << start_key << " starts nothing";
    keys({"F10"});
    ASSERT_TRUE(testsupport::wait_until([&] { return !counting_down(); }, 3000));
  }
  ASSERT_NO_FATAL_FAILURE(capture(stop, start_key));
  ASSERT_TRUE(note->isVisible()) << "refused: the start action holds it";
  click(start);
  ASSERT_TRUE(testsupport::wait_until([&] { return start->capturing(); }, 3000));
  keys({"Escape"});
  ASSERT_TRUE(testsupport::wait_until([&] { return !start->capturing(); }, 3000));
  EXPECT_FALSE(note->isVisible()) << testsupport::shown_text(note).toStdString();
  EXPECT_EQ(start->get_key(), start_text);
  EXPECT_TRUE(boxes.empty());
}

// Modifiers pressed one after the other never end the capture, whatever the
// layout makes of them (Shift, then Alt, is Meta on a us layout); the key
// pressed with them does, and that combination then starts a recording.
TEST_F(SettingsOnScreen, ModifiersAloneNeverEndTheCapture) {
  show_page(window->btn_settings, 2);
  HotkeyCaptureWidget* field = page().start_hotkey_capture;
  click(field);
  ASSERT_TRUE(testsupport::wait_until([&] { return field->capturing(); }, 3000));
  ASSERT_TRUE(
      userinput::tool("xdotool", {"keydown", "shift", "keydown", "alt", "key", "r", "keyup", "alt", "keyup", "shift"})
          .ok());
  ASSERT_TRUE(testsupport::wait_until([&] { return !field->capturing(); }, 3000));
  EXPECT_EQ(field->get_key(), "Alt+Shift+R");
  EXPECT_EQ(window->start_hotkey, "Alt+Shift+R");
  EXPECT_FALSE(page().hotkey_note->isVisible());

  show_page(window->btn_recording, 0);
  keys({"shift+alt+r"});
  ASSERT_TRUE(testsupport::wait_until([&] { return counting_down(); }, 3000));
  ASSERT_TRUE(wait_recording());
  ASSERT_NE(window->mini_window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window->mini_window));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->elapsed_seconds >= 1; }, 15000));
  keys({"F10"});
  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 10000));
  EXPECT_EQ(boxes[0].text.left(5), "录制完成！") << boxes[0].text.toStdString();
}

// The wheel over a list, a number box or a slider that the user has not
// clicked goes on to the page beneath it, which scrolls where it can, and
// changes nothing; over one the user has clicked, it changes it.
TEST_F(SettingsOnScreen, TheWheelChangesOnlyAControlTheUserClicked) {
  struct Control {
    int page;
    QWidget* widget;
    std::function<int()> value;
    const char* mode = nullptr;  // the recording mode that shows it
  };
  const auto list = [&](int page, QComboBox* c) { return Control{page, c, [c] { return c->currentIndex(); }}; };
  const auto slider = [&](QSlider* s) { return Control{0, s, [s] { return s->value(); }}; };
  const RecordingPageWidgets& rec = window->rec;
  QSpinBox* margin = rec.board_padding_spin;
  const Control controls[] = {
      list(0, rec.screen_type_combo),
      list(0, rec.audio_combo),
      slider(rec.mic_slider),
      slider(rec.sys_slider),
      list(0, rec.cam_combo),
      list(2, page().video_format_combo),
      list(2, page().quality_combo),
      list(2, page().fps_combo),
      list(2, page().audio_format_combo),
      list(2, page().sample_rate_combo),
      list(2, page().bitrate_combo),
      {0, margin, [margin] { return margin->value(); }, MODE_BOARD},
  };
  // Counts the wheel turns that reach a widget from a child that let them go.
  struct WheelCount : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Wheel) ++count;
      return false;
    }
  };
  QPushButton* page_button[] = {window->btn_recording, window->btn_videos, window->btn_settings};
  const auto wheel_over = [](QWidget* w) { return userinput::wheel_down(w->mapToGlobal(w->rect().center())); };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.widget->metaObject()->className() + (" on page " + std::to_string(c.page)));
    if (window->content_stack->currentIndex() != c.page) show_page(page_button[c.page], c.page);
    if (c.mode) {
      set_mode(c.mode);
      ASSERT_TRUE(testsupport::wait_until([&] { return c.widget->isVisible(); }, 3000));
    }
    scroll_to(c.widget);
    ASSERT_FALSE(c.widget->hasFocus());
    const int before = c.value();
    WheelCount beneath;
    c.widget->parentWidget()->installEventFilter(&beneath);
    ASSERT_TRUE(wheel_over(c.widget));
    EXPECT_TRUE(testsupport::wait_until([&] { return beneath.count >= 1; }, 3000)) << "the control kept the wheel";
    EXPECT_EQ(c.value(), before);
  }
  EXPECT_EQ(page().sample_rate_combo->currentText(), "44100 Hz (推荐)");

  // Clicked, each has the focus, and the wheel changes it.
  click(margin);
  ASSERT_TRUE(testsupport::wait_until([&] { return margin->hasFocus(); }, 3000));
  ASSERT_TRUE(wheel_over(margin));
  EXPECT_TRUE(testsupport::wait_until([&] { return margin->value() == 11; }, 3000)) << margin->value();

  QSlider* mic = window->rec.mic_slider;
  click(mic);
  ASSERT_TRUE(testsupport::wait_until([&] { return mic->hasFocus(); }, 3000));
  const int clicked = mic->value();
  ASSERT_TRUE(wheel_over(mic));
  EXPECT_TRUE(testsupport::wait_until([&] { return mic->value() != clicked; }, 3000));
  EXPECT_EQ(window->mic_volume, mic->value());

  show_page(window->btn_settings, 2);
  QComboBox* rate = page().sample_rate_combo;
  click(rate);
  ASSERT_TRUE(testsupport::wait_until([&] { return rate->view()->isVisible(); }, 3000));
  keys({"Escape"});
  ASSERT_TRUE(testsupport::wait_until([&] { return !rate->view()->isVisible() && rate->hasFocus(); }, 3000));
  ASSERT_TRUE(wheel_over(rate));
  EXPECT_TRUE(testsupport::wait_until([&] { return rate->currentText() == "48000 Hz"; }, 3000))
      << rate->currentText().toStdString();
}

}  // namespace
