// The video list on the test session's display, driven the way a user drives
// it: recordings started and stopped with the keys, the list's buttons
// clicked with xdotool, the real message boxes answered with the keyboard or
// the pointer, and the desktop's real services — xdg-open with a stand-in
// default application or none registered, a stand-in file manager on the
// session bus; where the opener itself is a stand-in, it is the program that
// the window hands its paths to.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QHeaderView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "platform/process.h"
#include "recording/recording_test_support.h"
#include "video_list_fixture.h"
#include "support/label_text.h"
#include "support/scoped_env.h"
#include "support/user_input.h"

namespace {

// Answers the message boxes that come up, one after the other, each with the
// next of `answers` (keys or a click) as a user would; notes their titles and
// texts, and the texts as the boxes show them. A box still there a while after its answer is answered again (a key
// can arrive before the box has the keyboard).
class Boxes {
 public:
  explicit Boxes(std::vector<std::function<void(QMessageBox*)>> answers) : answers_(std::move(answers)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    timer_.start(50);
  }
  // True once every answer was given and its box has gone.
  bool wait(int ms = 15000) {
    return testsupport::wait_until([this] { return closed_ == answers_.size(); }, ms);
  }
  QStringList titles, texts, shown;
  // Each box's buttons as they read on the screen, in their order there.
  QList<QStringList> buttons;

 private:
  void tick() {
    if (busy_) return;  // the answer's own waits let the timer in again
    if (box_ && box_->isVisible()) {
      if (since_.elapsed() > 1500) act();
      return;
    }
    if (answering_) {  // the box answered last has gone
      answering_ = false;
      ++closed_;
    }
    if (titles.size() == static_cast<qsizetype>(answers_.size())) return;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    box_ = box;
    answering_ = true;
    titles << box->windowTitle();
    texts << box->text();
    const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    shown << (label ? testsupport::shown_text(label) : QString());
    QList<QAbstractButton*> in_order = box->buttons();
    std::sort(in_order.begin(), in_order.end(), [](QAbstractButton* a, QAbstractButton* b) {
      return a->mapToGlobal(QPoint(0, 0)).x() < b->mapToGlobal(QPoint(0, 0)).x();
    });
    QStringList read;
    for (QAbstractButton* b : in_order)
      if (b->isVisible()) read << testsupport::shown_text(b);
    buttons << read;
    act();
  }
  void act() {
    busy_ = true;
    since_.start();
    // The user's eyes go to the box: it gets the focus first.
    userinput::tool("xdotool", {"windowactivate", "--sync", userinput::num(static_cast<int>(box_->winId()))});
    testsupport::wait_until([this] { return !box_ || box_->isActiveWindow(); }, 3000);
    if (box_) answers_[static_cast<std::size_t>(titles.size() - 1)](box_);
    since_.start();
    busy_ = false;
  }
  std::vector<std::function<void(QMessageBox*)>> answers_;
  QPointer<QMessageBox> box_;
  bool answering_ = false;
  bool busy_ = false;
  std::size_t closed_ = 0;
  QElapsedTimer since_;
  QTimer timer_;
};

void press_return(QMessageBox*) { ASSERT_TRUE(userinput::keys({"Return"})); }
void press_escape(QMessageBox*) { ASSERT_TRUE(userinput::keys({"Escape"})); }
void click_yes(QMessageBox* box) { ASSERT_TRUE(userinput::click(box->button(QMessageBox::Yes))); }

class LibraryOnScreen : public VideoListFixture {
 protected:
  void SetUp() override {
    if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the X display";
    VideoListFixture::SetUp();
    window->control.workers = WorkerFactory::real();
    window->message_boxes = MessageBoxes::real();
    dir = QDir(tmp.path()).filePath("课 程 'x'");
    ASSERT_TRUE(QDir().mkpath(dir));
    window->settings_page->output_dir_edit->setText(dir);
    window->refresh_videos();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->switch_page(1);
    window->activateWindow();
    ASSERT_TRUE(testsupport::wait_until([&] { return window->isActiveWindow(); }, 3000));
  }
  // Clicks `w`, its window brought to the front first, as a user does.
  void click(QWidget* w) {
    QApplication::processEvents();
    if (!w->window()->isActiveWindow()) {
      userinput::tool("xdotool", {"windowactivate", "--sync", userinput::num(static_cast<int>(w->window()->winId()))});
      ASSERT_TRUE(testsupport::wait_until([w] { return w->window()->isActiveWindow(); }, 3000));
    }
    ASSERT_TRUE(userinput::click(w));
  }
  // The user opens the video list from the sidebar. Under the test session's
  // window manager the first click on a window just restored from its
  // minimised state can be lost; a user clicks again.
  void show_videos() {
    for (int attempt = 0; attempt < 2 && window->content_stack->currentIndex() != 1; ++attempt) {
      click(window->btn_videos);
      testsupport::wait_until([&] { return window->content_stack->currentIndex() == 1; }, 1500);
    }
    ASSERT_EQ(window->content_stack->currentIndex(), 1);
  }
  // One recording started with F9 and stopped with F10; the result box is
  // answered. Returns the file's name.
  QString record(double seconds) {
    Boxes result({press_return});
    EXPECT_TRUE(userinput::keys({"F9"}));
    EXPECT_TRUE(wait_recording(10000));
    // That many seconds of video, as the elapsed time shows.
    EXPECT_TRUE(testsupport::wait_until([&] { return window->elapsed_seconds >= seconds; }, static_cast<int>(15000 + seconds * 1000)));
    EXPECT_TRUE(window->mini_window && QTest::qWaitForWindowActive(window->mini_window));
    EXPECT_TRUE(userinput::keys({"F10"}));
    EXPECT_TRUE(result.wait());
    EXPECT_TRUE(result.texts.value(0).startsWith("录制完成！")) << result.texts.value(0).toStdString();
    // The main window stays minimised; the user brings it back, as from the
    // task bar.
    EXPECT_TRUE(userinput::tool("xdotool", {"windowactivate", userinput::num(static_cast<int>(window->winId()))}).ok());
    EXPECT_TRUE(testsupport::wait_until([&] { return window->isActiveWindow() && !window->isMinimized(); }, 3000));
    return QFileInfo(window->output_file).fileName();
  }
  QTemporaryDir tmp;
  QString dir;
};

TEST_F(LibraryOnScreen, RecordingsAreListedByThemselvesThenDeletedAndCleared) {
  window->switch_page(0);
  const QString first = record(1.0);
  EXPECT_EQ(names(), QStringList{first}) << "listed at the end of the recording";
  show_videos();
  window->switch_page(0);
  const QString second = record(1.0);
  set_mode("录音（纯录音）");
  const QString sound = record(1.0);
  EXPECT_TRUE(sound.startsWith("录音_"));
  EXPECT_EQ(names(), (QStringList{sound, second, first}));
  for (int r = 0; r < table()->rowCount(); ++r) {
    const QFileInfo file(QDir(dir).filePath(table()->item(r, 0)->text()));
    EXPECT_EQ(table()->item(r, 1)->text(), size_text(static_cast<std::uint64_t>(file.size())));
    EXPECT_EQ(table()->item(r, 2)->text(), file.lastModified().toString("yyyy/MM/dd HH:mm:ss"));
  }

  // Delete the oldest: the question's default is Yes, then the success box.
  show_videos();
  Boxes deleting({press_return, press_return});
  click(button(2, "del_btn"));
  ASSERT_TRUE(deleting.wait());
  EXPECT_EQ(deleting.texts, (QStringList{"确定要删除该视频吗？", "删除成功"}));
  EXPECT_FALSE(QFile::exists(QDir(dir).filePath(first)));
  EXPECT_EQ(names(), (QStringList{sound, second}));

  // Clear all: other files and folders stay. Return takes No here.
  QFile other(QDir(dir).filePath("notes.txt"));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.close();
  ASSERT_TRUE(QDir().mkpath(QDir(dir).filePath("old.mp4")));
  Boxes no({press_return});
  click(window->video_list_page->clear_btn);
  ASSERT_TRUE(no.wait());
  EXPECT_EQ(no.texts, QStringList{"确定要清空 2 个文件吗？\n（包含视频和音频文件）"});
  EXPECT_EQ(names().size(), 2);
  Boxes yes({click_yes});
  click(window->video_list_page->clear_btn);
  ASSERT_TRUE(yes.wait());
  ASSERT_TRUE(testsupport::wait_until([&] { return table()->rowCount() == 0; }, 5000));
  EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
            (QStringList{"notes.txt", "old.mp4"}));
}

// A short real MP4 file, so that the desktop knows its type by its content.
void make_video(const QString& path) {
  const platform::RunResult r = platform::run_captured(
      "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10", "-t", "0.3", "-c:v",
                 "libx264", "-pix_fmt", "yuv420p", QFile::encodeName(path).toStdString()},
      60);
  ASSERT_TRUE(r.ok()) << r.err;
}

std::string read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

TEST_F(LibraryOnScreen, PlayAndShowInFolderStartTheDesktopsPrograms) {
  const QString video = QDir(dir).filePath("录制 'one' x.mp4");
  make_video(video);
  window->refresh_videos();
  ASSERT_EQ(names(), QStringList{QFileInfo(video).fileName()});

  // A stand-in default application for MP4 files, registered for this user.
  const QString data_home = QDir(home.path()).filePath(".local/share");
  ScopedEnv data_env("XDG_DATA_HOME", data_home.toUtf8());
  const QString played = QDir(home.path()).filePath("played.txt");
  const QString player = QDir(home.path()).filePath("stand-in-player");
  testsupport::write_program(player, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + played + "'\n");
  ASSERT_TRUE(QDir().mkpath(data_home + "/applications"));
  ASSERT_TRUE(QDir().mkpath(QDir(home.path()).filePath(".config")));
  {
    QFile desktop(data_home + "/applications/tavora-stand-in-player.desktop");
    ASSERT_TRUE(desktop.open(QIODevice::WriteOnly));
    desktop.write(("[Desktop Entry]\nType=Application\nName=Stand-in player\nExec=" + player +
                   " %f\nMimeType=video/mp4;\n")
                      .toUtf8());
    QFile defaults(QDir(home.path()).filePath(".config/mimeapps.list"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write("[Default Applications]\nvideo/mp4=tavora-stand-in-player.desktop\n");
  }
  click(button(0, "play_btn"));
  ASSERT_TRUE(testsupport::wait_until([&] { return read_all(played) == video.toStdString() + "\n"; }, 15000))
      << read_all(played);

  // A stand-in file manager on the session bus.
  const QString shown = QDir(home.path()).filePath("shown.txt");
  platform::ChildProcess manager;
  ASSERT_TRUE(manager.start(QCoreApplication::applicationDirPath().toStdString() + "/fake_file_manager",
                            {QFile::encodeName(shown).toStdString()}));
  ASSERT_TRUE(testsupport::wait_until(
      [] {
        auto* bus = QDBusConnection::sessionBus().interface();
        return bus && bus->isServiceRegistered("org.freedesktop.FileManager1").value();
      },
      10000));
  click(button(0, "open_btn"));
  const std::string uri = QUrl::fromLocalFile(video).toString(QUrl::FullyEncoded).toStdString();
  ASSERT_TRUE(testsupport::wait_until([&] { return read_all(shown) == uri + "\n"; }, 10000)) << read_all(shown);
}

// Notes every message box that comes up while it lives, and closes it.
class AnyBox {
 public:
  AnyBox() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        texts << box->windowTitle() + " / " + box->text();
        box->close();
      }
    });
    timer_.start(20);
  }
  QStringList texts;

 private:
  QTimer timer_;
};

TEST_F(LibraryOnScreen, TheBoxesButtonsReadInChinese) {
  const QString video = QDir(dir).filePath("录制 'one' x.mp4");
  make_video(video);
  window->refresh_videos();
  ASSERT_EQ(names(), QStringList{QFileInfo(video).fileName()});
  // The question before a deletion, answered with Escape: nothing deleted.
  Boxes question({press_escape});
  click(button(0, "del_btn"));
  ASSERT_TRUE(question.wait());
  EXPECT_EQ(question.texts, QStringList{"确定要删除该视频吗？"});
  // The toolkit's own Chinese, with its keyboard letters (Alt+Y, Alt+N).
  QStringList read = question.buttons.value(0);
  read.sort();
  EXPECT_EQ(read, (QStringList{"否(N)", "是(Y)"})) << question.buttons.value(0).join(" / ").toStdString();
  EXPECT_TRUE(QFile::exists(video));
  // A warning's single button.
  const QString opener = QDir(home.path()).filePath("refusing-opener");
  testsupport::write_program(opener, "#!/bin/sh\nexit 3\n");
  window->opener.program = opener.toStdString();
  Boxes warning({press_return});
  click(button(0, "play_btn"));
  ASSERT_TRUE(warning.wait());
  EXPECT_EQ(warning.titles, QStringList{"错误"});
  EXPECT_EQ(warning.buttons.value(0), QStringList{"确定"}) << warning.buttons.value(0).join(" / ").toStdString();
}

TEST_F(LibraryOnScreen, WithNoPlayerRegisteredTheDesktopsRefusalIsTold) {
  const QString video = QDir(dir).filePath("录制 'one' x.mp4");
  make_video(video);
  window->refresh_videos();
  ASSERT_EQ(names(), QStringList{QFileInfo(video).fileName()});
  // The desktop's own opener, xdg-open, on a desktop where no application is
  // registered for video files or folders, with no web browser to fall back
  // on, no mailcap entry and no desktop environment of its own.
  const QString nothing = QDir(home.path()).filePath("no-applications");
  ASSERT_TRUE(QDir().mkpath(nothing));
  ScopedEnv data_home("XDG_DATA_HOME", nothing.toUtf8());
  ScopedEnv data_dirs("XDG_DATA_DIRS", nothing.toUtf8());
  ScopedEnv browser("BROWSER", QDir(nothing).filePath("no-browser").toUtf8());
  ScopedEnv mailcaps("MAILCAPS", QDir(nothing).filePath("mailcap").toUtf8());
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", QByteArray());
  ScopedEnv session("DESKTOP_SESSION", QByteArray());
  ASSERT_EQ(window->opener.program, "xdg-open");
  Boxes play({press_return});
  click(button(0, "play_btn"));
  ASSERT_TRUE(play.wait());
  EXPECT_EQ(play.titles, QStringList{"错误"});
  EXPECT_EQ(play.shown.value(0).toStdString(), "无法打开视频: 没有可以打开此类文件的程序");
  // No file manager on the session bus either.
  auto* bus = QDBusConnection::sessionBus().interface();
  ASSERT_TRUE(bus);
  ASSERT_FALSE(bus->isServiceRegistered("org.freedesktop.FileManager1").value());
  Boxes show({press_return});
  click(button(0, "open_btn"));
  ASSERT_TRUE(show.wait());
  EXPECT_EQ(show.titles, QStringList{"错误"});
  EXPECT_EQ(show.shown.value(0).toStdString(), "无法打开文件位置: 没有文件管理器，也没有可以打开文件夹的程序");
}

TEST_F(LibraryOnScreen, AnOpenerThatSucceedsBringsNoBox) {
  const QString video = QDir(dir).filePath("录制 'one' x.mp4");
  make_video(video);
  window->refresh_videos();
  ASSERT_EQ(names(), QStringList{QFileInfo(video).fileName()});
  const QString opened = QDir(home.path()).filePath("opened.txt");
  const QString opener = QDir(home.path()).filePath("stand-in-opener");
  const QString done = QDir(home.path()).filePath("opener-done.txt");
  const auto use_opener = [&](const QString& then) {
    testsupport::write_program(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n" + then + "\n");
    window->opener.program = opener.toStdString();
  };
  AnyBox seen;

  // It hands the file on and ends well.
  use_opener("exit 0");
  click(button(0, "play_btn"));
  ASSERT_TRUE(testsupport::wait_until([&] { return read_all(opened) == video.toStdString() + "\n"; }, 10000))
      << read_all(opened);
  testsupport::wait_seconds(1.0);
  EXPECT_EQ(seen.texts, QStringList{});

  // It stays running, as xdg-open does while the player it started is open;
  // the player's own failure once it runs gets no box.
  window->opener.failure_window_s = 1.0;
  use_opener("sleep 2; touch '" + done + "'; exit 4");
  click(button(0, "play_btn"));
  ASSERT_TRUE(testsupport::wait_until([&] { return QFileInfo::exists(done); }, 15000));
  testsupport::wait_seconds(1.5);
  EXPECT_EQ(seen.texts, QStringList{});
  EXPECT_EQ(read_all(opened), video.toStdString() + "\n" + video.toStdString() + "\n");
}

TEST_F(LibraryOnScreen, WhenNothingCanBeStartedTheUserIsTold) {
  // A name that would read as markup and as placeholders: listed and told as it is.
  const QString video = QDir(dir).filePath("Go %1 <b>讲解 &amp; %2.mp4");
  make_video(video);
  window->refresh_videos();
  ASSERT_EQ(names(), QStringList{QFileInfo(video).fileName()});
  // No file manager on the bus and no xdg-open to be found: the user's
  // tools are all that is left on the search path.
  const QString bin = QDir(home.path()).filePath("bin");
  ASSERT_TRUE(QDir().mkpath(bin));
  for (const char* tool : {"xdotool", "xwininfo"})
    ASSERT_TRUE(QFile::link(QString("/usr/bin/") + tool, QDir(bin).filePath(tool)));
  ScopedEnv path("PATH", bin.toUtf8());
  Boxes play({press_return});
  click(button(0, "play_btn"));
  ASSERT_TRUE(play.wait());
  EXPECT_EQ(play.titles, QStringList{"错误"});
  EXPECT_EQ(play.shown.value(0).toStdString(), "无法打开视频: 找不到桌面用来打开文件的程序 xdg-open");
  Boxes show({press_return});
  click(button(0, "open_btn"));
  ASSERT_TRUE(show.wait());
  EXPECT_EQ(show.titles, QStringList{"错误"});
  EXPECT_EQ(show.shown.value(0).toStdString(), "无法打开文件位置: 找不到桌面用来打开文件夹的程序 xdg-open");
}

}  // namespace
