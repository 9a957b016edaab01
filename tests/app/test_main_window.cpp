/*
 * Drives the recorder's main window through real Qt events and checks what it leaves on disk and
 * on screen. The window tests build their own window inside a private home, so the output folder
 * is made there. Dialogs, menus and the close path run an event loop that blocks the test, so the
 * code that inspects or ends them is queued on a timer before the blocking call. The last test
 * needs no window and checks only the fonts and icons of the running application.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>
#include <QTimer>

#include <stdexcept>

#include "app/fa_icon.h"
#include "app/main_window.h"
#include "pages/hotkey_capture_widget.h"
#include "pages/settings_page.h"
#include "support/private_home.h"
#include "support/test_support.h"

namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  // Constructed before the test body runs and destroyed after it, so it outlives the window each
  // body creates on its stack.
  PrivateHome home;
};

TEST_F(MainWindowTest, BuildsTheFrameAndTheOutputFolder) {
  ScreenRecorderApp w;
  EXPECT_EQ(w.windowTitle(), "澄枫录屏");
  EXPECT_EQ(w.minimumSize(), QSize(565, 345));
  // Equal minimum and maximum sizes mean the user cannot resize the window.
  EXPECT_EQ(w.maximumSize(), QSize(565, 345));
  ASSERT_NE(w.content_stack, nullptr);
  EXPECT_EQ(w.content_stack->count(), 3);
  EXPECT_EQ(w.content_stack->currentIndex(), 0);
  EXPECT_FALSE(w.is_recording);
  EXPECT_EQ(w.audio_source, "mic");
  EXPECT_EQ(w.start_hotkey, "F9");
  EXPECT_EQ(w.stop_hotkey, "F10");
  EXPECT_EQ(w.video_dir, QDir(home.path()).filePath("Videos/TavoraRecorder"));
  EXPECT_TRUE(QFileInfo(w.video_dir).isDir());
  EXPECT_FALSE(w.windowIcon().isNull());
}

TEST_F(MainWindowTest, ExistingOutputFolderIsKept) {
  const QString dir = QDir(home.path()).filePath("Videos/TavoraRecorder");
  ASSERT_TRUE(QDir().mkpath(dir));
  // The empty marker file shows whether the folder survives: a constructor that removed and remade
  // it would lose the file.
  QFile marker(dir + "/lesson.mp4");
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.close();
  ScreenRecorderApp w;
  EXPECT_TRUE(QFileInfo::exists(dir + "/lesson.mp4"));
}

TEST_F(MainWindowTest, UncreatableOutputFolderFailsConstruction) {
  // With a plain file named Videos in the way, no directory can be created beneath it, so creating
  // Videos/TavoraRecorder has to fail.
  QFile blocker(QDir(home.path()).filePath("Videos"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
  blocker.close();
  try {
    ScreenRecorderApp w;
    FAIL() << "construction should fail";
  } catch (const std::runtime_error& e) {
    // The message has to name the folder, so that the failure can be traced to it.
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains("TavoraRecorder")) << e.what();
  }
}

TEST_F(MainWindowTest, PageButtonsSwitchPagesAndTakeTheSwitchLook) {
  ScreenRecorderApp w;
  w.show();
  // Before any switch the active button has the construction look.
  EXPECT_TRUE(w.btn_recording->styleSheet().contains("border-radius:6px"));
  EXPECT_TRUE(w.btn_recording->styleSheet().contains("padding-left:10px"));
  EXPECT_TRUE(w.btn_recording->styleSheet().contains("#3b82f6"));
  EXPECT_TRUE(w.btn_videos->styleSheet().contains("transparent"));

  struct Case {
    QPushButton* button;
    int page;
  };
  // Settings is clicked twice in a row to check that choosing the page already shown changes
  // nothing; the final click returns from page 2 to page 0.
  const Case cases[] = {{w.btn_videos, 1}, {w.btn_settings, 2}, {w.btn_settings, 2}, {w.btn_recording, 0}};
  for (const Case& c : cases) {
    QTest::mouseClick(c.button, Qt::LeftButton);
    EXPECT_EQ(w.content_stack->currentIndex(), c.page);
    for (QPushButton* b : {w.btn_recording, w.btn_videos, w.btn_settings}) {
      // Exactly one button may look active: after the click on btn_videos it has STYLE_ON while
      // the other two have STYLE_OFF.
      EXPECT_EQ(b->styleSheet(), b == c.button ? ScreenRecorderApp::STYLE_ON : ScreenRecorderApp::STYLE_OFF);
    }
    // Guards against a switch that turns repainting off and does not turn it on again, which would
    // leave the window frozen.
    EXPECT_TRUE(w.updatesEnabled());
  }
}

TEST_F(MainWindowTest, CloseIsRefusedWhileRecording) {
  ScreenRecorderApp w;
  w.show();
  w.is_recording = true;
  // Queued so that the close happens inside exec(); the exit 200 ms later ends the loop if the
  // close was refused.
  QTimer::singleShot(0, &w, [&] { w.close(); });
  QTimer::singleShot(200, [] { QCoreApplication::exit(7); });
  EXPECT_EQ(QCoreApplication::exec(), 7);  // 0 would mean the close quit the program
  EXPECT_TRUE(w.isVisible());
}

TEST_F(MainWindowTest, CloseClosesTheRecordingWindowsAndQuits) {
  ScreenRecorderApp w;
  w.show();
  // The main window owns its border window and drawing layer.
  auto* border = new BorderWindow();
  auto* brush = new BrushOverlay(0, 0, 100, 100);
  // Lives on the stack, so the main window may close it but must not delete it, unlike the two
  // heap objects above.
  CameraOverlay camera(0, 0, 160, 120);
  for (QWidget* x : {static_cast<QWidget*>(border), static_cast<QWidget*>(brush), static_cast<QWidget*>(&camera)}) x->show();
  w.border_window = border;
  w.brush_overlay = brush;
  w.camera_overlay = &camera;
  QTimer::singleShot(0, &w, [&] { w.close(); });
  QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });  // safety net
  // The close itself must end the loop with 0; 99 would mean that only the safety net ended it.
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(border->isVisible());
  EXPECT_FALSE(brush->isVisible());
  EXPECT_FALSE(camera.isVisible());
}

// Runs `check` on the first modal dialog that appears, then closes it.
void on_next_dialog(std::function<void(QDialog*)> check) {
  // Call this before the function that opens the dialog, since that call blocks and the timer
  // fires inside its event loop. The check is moved into the lambda because this function has
  // returned by then. A failed ASSERT inside the check leaves only the check, so the button is
  // still clicked and the blocked call returns.
  QTimer::singleShot(50, [check = std::move(check)] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    check(dialog);
    // Takes the first button found, so the text test below confirms it is the closing one.
    auto* close = dialog->findChild<QPushButton*>();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "关闭");
    QTest::mouseClick(close, Qt::LeftButton);
  });
}

// Collects labels at any depth, in child order, so callers that compare the whole list depend on
// the order in which the labels were added.
QStringList label_texts(QWidget* w) {
  QStringList texts;
  for (auto* l : w->findChildren<QLabel*>()) texts << l->text();
  return texts;
}

TEST_F(MainWindowTest, HelpMenuOffersHelpAndAbout) {
  ScreenRecorderApp w;
  w.show();
  QStringList entries;
  QTimer::singleShot(50, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions()) entries << a->text();
    menu->close();  // dismissed: nothing opens
  });
  w.show_help_menu();
  // Filled by the timer while the menu was open; the list would still be empty if show_help_menu
  // returned without waiting for the menu.
  EXPECT_EQ(entries, QStringList({"帮助", "关于"}));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainWindowTest, AboutDialogShowsNameAndVersion) {
  ScreenRecorderApp w;
  w.show();
  on_next_dialog([](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), "澄枫录屏 - 关于");
    EXPECT_EQ(d->size(), QSize(360, 280));
    // Compares the complete list, so a label added, removed or moved in the dialog fails here, as
    // does a new version number.
    EXPECT_EQ(label_texts(d),
              QStringList({"澄枫录屏", "版本 1.3.0", "专业围棋录屏工具", "支持多种录制模式\n自定义水印功能\n系统音频采集"}));
  });
  w.show_about_dialog();
}

TEST_F(MainWindowTest, HelpDialogScrollsItsText) {
  ScreenRecorderApp w;
  w.show();
  on_next_dialog([](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), "帮助 - 澄枫录屏");
    EXPECT_EQ(d->size(), QSize(420, 380));
    auto* text = d->findChild<QLabel*>("help_text");
    ASSERT_NE(text, nullptr);
    for (const char* s : {"澄枫录屏 - 功能说明", "<b>录制模式</b>", "• 录音（纯录音）- 仅录制音频",
                          "• F10 - 停止录制", "• 多种画质选择：流畅/标准/高清/超清"}) {
      EXPECT_TRUE(text->text().contains(QString::fromUtf8(s))) << s;
    }
    EXPECT_TRUE(text->wordWrap());
    auto* scroll = d->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // A scroll bar's maximum is zero when the content fits its view, so a positive value proves
    // there is text to scroll to.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);  // longer than the view
  });
  w.show_help_dialog();
}

// The help names the keys in use, as the key fields last took them.
TEST_F(MainWindowTest, HelpNamesTheShortcutKeysInUse) {
  ScreenRecorderApp w;
  w.show();
  w.switch_page(2);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // The click puts the field into use before the key press is sent to it; the stop field is
  // handled the same way.
  QTest::mouseClick(w.settings_page->start_hotkey_capture, Qt::LeftButton);
  QTest::keyClick(w.settings_page->start_hotkey_capture, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::mouseClick(w.settings_page->stop_hotkey_capture, Qt::LeftButton);
  QTest::keyClick(w.settings_page->stop_hotkey_capture, Qt::Key_F11);
  ASSERT_EQ(w.stop_hotkey, "F11");
  QString text;
  on_next_dialog([&](QDialog* d) {
    // If the label is missing, text stays empty and the positive checks below fail, so the two
    // negative ones cannot pass unnoticed.
    if (auto* label = d->findChild<QLabel*>("help_text")) text = label->text();
  });
  w.show_help_dialog();
  EXPECT_TRUE(text.contains("• Ctrl+Shift+R - 开始/暂停录制")) << text.toStdString();
  EXPECT_TRUE(text.contains("• F11 - 停止录制"));
  EXPECT_FALSE(text.contains("F9")) << "the old keys are not named";
  EXPECT_FALSE(text.contains("F10"));
}

TEST(Fonts, ChineseTextHasGlyphsAndIconsExist) {
  QTextLayout layout("澄枫录屏帮助视频列表", QApplication::font());
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  int glyphs = 0;
  // Text may be split into several runs when more than one font supplies its glyphs, so the count
  // is summed over all of them.
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (quint32 index : run.glyphIndexes()) {
      EXPECT_NE(index, 0u) << "missing glyph (would show as a box) in " << run.rawFont().familyName().toStdString();
      ++glyphs;
    }
  }
  // Ten characters, one glyph for each; a smaller count would mean some text was not laid out.
  EXPECT_EQ(glyphs, 10);

  EXPECT_FALSE(fa_font_family().isEmpty());
  EXPECT_FALSE(fa_icon("fa5s.video", Qt::white).isNull());
  EXPECT_TRUE(fa_icon("fa5s.no-such-icon", Qt::white).isNull());
}

}  // namespace
