// End-to-end checks of start-up and the single-instance guard: real recorder
// processes on the session's X display, driven and observed the way a user
// and the window manager see them (xdotool, xprop, wmctrl).

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "support/program_environment.h"
#include "support/test_support.h"

namespace {

const QString kTitle = QStringLiteral("澄枫录屏");
const QString kSocketName = QStringLiteral("TavoraRecorder_SingleInstance_v1");
const QString kHelperTitle = QStringLiteral("tavora-test-helper");

// A later start has to end about at once: far sooner than the 1.8 s splash
// phase of a start that went on as the running instance.
constexpr int kPromptExitMs = 1500;
// Splash phase plus building the main window, with room for a busy machine.
constexpr int kMainWindowMs = 10000;
// Window manager round trips (activation, minimising, closing).
constexpr int kWmMs = 3000;

using testsupport::run_tool;
using testsupport::ToolRun;
using testsupport::visible_windows;

QString active_window() { return run_tool("xdotool", {"getactivewindow"}).out; }

QString window_name(const QString& win) { return run_tool("xdotool", {"getwindowname", win}).out; }

bool is_minimised(const QString& win) {
  const QString props = run_tool("xprop", {"-id", win, "_NET_WM_STATE", "WM_STATE"}).out;
  return props.contains("_NET_WM_STATE_HIDDEN") || props.contains("Iconic");
}

bool is_dialog(const QString& win) {
  return run_tool("xprop", {"-id", win, "_NET_WM_WINDOW_TYPE"}).out.contains("_NET_WM_WINDOW_TYPE_DIALOG");
}

// Lets the X server and the window manager catch up with what a process that
// just ended did before it ended.
void settle() {
  testsupport::wait_until([] { return false; }, 300);
}

// Records the window manager's list of managed windows (_NET_CLIENT_LIST)
// from the moment it is started, to tell which windows appeared meanwhile.
class ClientListSpy {
 public:
  ~ClientListSpy() {
    proc_.kill();
    proc_.waitForFinished();
  }

  // Returns once the list as it is now has been read.
  bool start() {
    proc_.start("xprop", {"-root", "-spy", "_NET_CLIENT_LIST"});
    return testsupport::wait_until(
        [this] {
          text_ += QString::fromUtf8(proc_.readAllStandardOutput());
          return text_.contains('\n');
        },
        5000);
  }

  // Windows that were managed at some moment since start() but not at its start.
  QStringList new_windows() {
    text_ += QString::fromUtf8(proc_.readAllStandardOutput());
    const QStringList lines = text_.split('\n', Qt::SkipEmptyParts);
    const QSet<QString> before = ids(lines.value(0));
    QStringList added;
    for (const QString& line : lines) {
      for (const QString& id : ids(line)) {
        if (!before.contains(id) && !added.contains(id)) added << id;
      }
    }
    return added;
  }

 private:
  static QSet<QString> ids(const QString& line) {
    static const QRegularExpression hex("0x[0-9a-fA-F]+");
    QSet<QString> out;
    for (const auto& m : hex.globalMatch(line)) {
      out << QString::number(m.captured().toULongLong(nullptr, 16));  // xdotool's decimal form
    }
    return out;
  }

  QProcess proc_;
  QString text_;
};

// Records the activation requests (_NET_ACTIVE_WINDOW messages) that
// programs send to the window manager.
class ActivationRequestSpy {
 public:
  ~ActivationRequestSpy() {
    proc_.kill();
    proc_.waitForFinished();
  }

  // Returns once the watch is live: a window made for the purpose was seen.
  // xev watches only some time after it has started, so windows are made
  // until one is reported. They bypass the window manager, which therefore
  // neither lists nor focuses them.
  bool start() {
    proc_.start("xev", {"-root", "-event", "substructure"});
    if (!proc_.waitForStarted(5000)) return false;
    for (int attempt = 0; attempt < 20; ++attempt) {
      QProcess probe;
      probe.start("xmessage", {"-xrm", "*overrideRedirect: true", "probe"});
      const bool live = testsupport::wait_until(
          [this] {
            text_ += QString::fromUtf8(proc_.readAllStandardOutput());
            return text_.contains("CreateNotify");
          },
          500);
      probe.kill();
      probe.waitForFinished();
      if (live) return true;
    }
    return false;
  }

  bool seen_for(const QString& win) {
    text_ += QString::fromUtf8(proc_.readAllStandardOutput());
    static const QRegularExpression request(
        R"(ClientMessage event,[^\n]*window (0x[0-9a-fA-F]+),\s*message_type 0x[0-9a-fA-F]+ \(_NET_ACTIVE_WINDOW\))");
    for (const auto& m : request.globalMatch(text_)) {
      if (QString::number(m.captured(1).toULongLong(nullptr, 16)) == win) return true;
    }
    return false;
  }

 private:
  QProcess proc_;
  QString text_;
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::have_x_display()) GTEST_SKIP() << "needs an X display with a window manager";
    ASSERT_TRUE(home_.isValid());
    ASSERT_TRUE(runtime_.isValid());
    env_ = testsupport::private_program_environment(home_.path(), runtime_.path());
  }

  void TearDown() override { programs_.end_all(); }

  QString endpoint() const { return runtime_.filePath(kSocketName); }

  // Starts the recorder with this test's private environment.
  QProcess* start_app() { return programs_.start_recorder(env_); }

  // Waits for the first window of `app` to be shown; returns its id.
  static QString wait_for_window(QProcess* app, int timeout_ms, const QString& name_pattern = {}) {
    QString win;
    testsupport::wait_until(
        [&] {
          win = visible_windows(app->processId(), name_pattern).value(0);
          return !win.isEmpty() || app->state() == QProcess::NotRunning;
        },
        timeout_ms);
    return win;
  }

  static QString wait_for_main_window(QProcess* app) {
    return wait_for_window(app, kMainWindowMs, "^" + kTitle + "$");
  }

  // A window of another program for the user to work in, to check that a
  // raise really takes the focus away from it.
  QString show_helper_window() {
    auto p = std::make_unique<QProcess>();
    p->start("xmessage", {"-geometry", "400x300-40-40", "-title", kHelperTitle, "helper"});
    EXPECT_TRUE(p->waitForStarted(5000));
    programs_.add(std::move(p));
    QString win;
    testsupport::wait_until(
        [&] {
          const ToolRun r = run_tool("xdotool", {"search", "--onlyvisible", "--name", "^" + kHelperTitle + "$"});
          win = r.out.section('\n', 0, 0);
          return !win.isEmpty();
        },
        kWmMs);
    return win;
  }

  static bool activate(const QString& win) {
    return testsupport::wait_until(
        [&] {
          if (active_window() == win) return true;
          run_tool("xdotool", {"windowactivate", win});
          return false;
        },
        kWmMs);
  }

  // Clicks into `win` as a user would. Besides focusing it, this tells the
  // window manager that the user is working there right now, so for a short
  // while it refuses other programs' own requests to take the focus.
  static bool click_into(const QString& win) {
    run_tool("xdotool", {"mousemove", "--window", win, "200", "20", "click", "1"});
    return testsupport::wait_until([&] { return active_window() == win; }, kWmMs);
  }

  // A later start: it must end about at once with status 0.
  void expect_later_start_exits_at_once() {
    QProcess* later = start_app();
    ASSERT_TRUE(later->waitForFinished(kPromptExitMs))
        << "a later start is still running after " << kPromptExitMs << " ms";
    EXPECT_EQ(later->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later->exitCode(), 0) << later->readAllStandardError().toStdString();
  }

  QTemporaryDir home_;
  QTemporaryDir runtime_;
  QProcessEnvironment env_;
  testsupport::StartedPrograms programs_;
};

enum class Requester { LaterStart, SilentClient };

TEST_F(SingleInstance, RaiseRequestBringsRunningWindowToFront) {
  struct Case {
    const char* name;
    bool minimise_first;
    Requester requester;
  };
  const Case cases[] = {
      {"later start, another window active", false, Requester::LaterStart},
      {"later start, window minimised", true, Requester::LaterStart},
      {"client that connects and sends nothing, window minimised", true, Requester::SilentClient},
  };

  QProcess* first = start_app();
  const QString main_win = wait_for_main_window(first);
  ASSERT_FALSE(main_win.isEmpty()) << "no main window";
  const QString helper = show_helper_window();
  ASSERT_FALSE(helper.isEmpty()) << "no helper window";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(click_into(helper));
    if (c.minimise_first) {
      run_tool("xdotool", {"windowminimize", main_win});
      ASSERT_TRUE(testsupport::wait_until([&] { return is_minimised(main_win); }, kWmMs));
    }
    ASSERT_NE(active_window(), main_win);

    ActivationRequestSpy requests;
    ASSERT_TRUE(requests.start());
    ClientListSpy spy;
    ASSERT_TRUE(spy.start());
    QLocalSocket silent;
    if (c.requester == Requester::LaterStart) {
      ASSERT_NO_FATAL_FAILURE(expect_later_start_exits_at_once());
    } else {
      // Connects and stays connected without a word until the window is up.
      silent.connectToServer(endpoint());
      ASSERT_TRUE(silent.waitForConnected(1000)) << silent.errorString().toStdString();
    }

    EXPECT_TRUE(testsupport::wait_until(
        [&] { return active_window() == main_win && !is_minimised(main_win); }, kWmMs))
        << "active: " << window_name(active_window()).toStdString()
        << ", minimised: " << is_minimised(main_win);
    // Some window managers heed only a request made to them, as a pager makes it.
    EXPECT_TRUE(testsupport::wait_until([&] { return requests.seen_for(main_win); }, kWmMs))
        << "the window manager was not asked to activate it";
    settle();
    EXPECT_EQ(spy.new_windows().join(' ').toStdString(), "") << "windows appeared";
    EXPECT_EQ(first->state(), QProcess::Running);
  }
}

TEST_F(SingleInstance, LaterStartsDuringSplashAreServedOnceMainWindowAppears) {
  ActivationRequestSpy requests;
  ASSERT_TRUE(requests.start());

  QProcess* first = start_app();
  const QString splash = wait_for_window(first, kMainWindowMs);
  ASSERT_FALSE(splash.isEmpty()) << "no splash window";
  ASSERT_NE(window_name(splash), kTitle) << "expected the splash, got the main window";

  ClientListSpy spy;
  ASSERT_TRUE(spy.start());
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_FATAL_FAILURE(expect_later_start_exits_at_once());
  }
  ASSERT_TRUE(visible_windows(first->processId(), "^" + kTitle + "$").isEmpty())
      << "the main window was up before the later starts ended";
  settle();
  EXPECT_EQ(spy.new_windows().join(' ').toStdString(), "") << "a later start showed windows";

  const QString main_win = wait_for_main_window(first);
  ASSERT_FALSE(main_win.isEmpty()) << "no main window";
  EXPECT_TRUE(testsupport::wait_until([&] { return active_window() == main_win; }, kWmMs))
      << "active: " << window_name(active_window()).toStdString();
  // The window manager focuses a new window on its own; the request to
  // activate it is what tells the served raise apart.
  EXPECT_TRUE(testsupport::wait_until([&] { return requests.seen_for(main_win); }, kWmMs))
      << "the main window was never asked to be activated";
  EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(SingleInstance, SocketLeftByKilledInstanceDoesNotBlockNextStart) {
  QProcess* killed = start_app();
  ASSERT_FALSE(wait_for_window(killed, kMainWindowMs).isEmpty()) << "no window";
  killed->kill();
  ASSERT_TRUE(killed->waitForFinished(5000));
  ASSERT_TRUE(QFileInfo::exists(endpoint())) << "the killed instance left no socket behind";

  QProcess* next = start_app();
  const QString main_win = wait_for_main_window(next);
  ASSERT_FALSE(main_win.isEmpty()) << "the next start did not go on to its main window";
  EXPECT_EQ(next->state(), QProcess::Running);

  const QString helper = show_helper_window();
  ASSERT_TRUE(click_into(helper));
  ASSERT_NO_FATAL_FAILURE(expect_later_start_exits_at_once());
  EXPECT_TRUE(testsupport::wait_until([&] { return active_window() == main_win; }, kWmMs));
}

TEST_F(SingleInstance, ClosingMainWindowEndsProcessWithStatusZero) {
  QProcess* app = start_app();
  const QString main_win = wait_for_main_window(app);
  ASSERT_FALSE(main_win.isEmpty()) << "no main window";

  ASSERT_EQ(run_tool("wmctrl", {"-i", "-c", main_win}).code, 0);
  ASSERT_TRUE(app->waitForFinished(5000)) << "still running after its window was closed";
  EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app->exitCode(), 0) << app->readAllStandardError().toStdString();
}

TEST_F(SingleInstance, UncreatableOutputFolderIsReportedAndEndsWithFailure) {
  // A file where the videos folder should be: the output folder beneath it
  // cannot be made.
  QFile blocker(home_.filePath("Videos"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  QProcess* app = start_app();
  const QString box = wait_for_window(app, kMainWindowMs, "^" + kTitle + "$");
  ASSERT_FALSE(box.isEmpty()) << "no window; stderr: " << app->readAllStandardError().toStdString();
  EXPECT_TRUE(is_dialog(box)) << "the window shown is not a message box";
  EXPECT_EQ(visible_windows(app->processId()).join(' ').toStdString(), box.toStdString())
      << "more windows than the error box";
  EXPECT_EQ(app->state(), QProcess::Running) << "ended before the user saw the error";

  ASSERT_TRUE(activate(box));
  run_tool("xdotool", {"key", "Return"});
  ASSERT_TRUE(app->waitForFinished(5000)) << "still running after the error box was closed";
  EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app->exitCode(), 1);
  EXPECT_TRUE(QString::fromLocal8Bit(app->readAllStandardError()).contains(home_.filePath("Videos")))
      << "stderr does not name the folder";
}

}  // namespace
