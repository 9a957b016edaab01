// The board mode against real programs on the test session's display: a Go
// program showing a 19×19 game beside the main window, the mode chosen on the
// recording page with the pointer and keys, the board it finds marked with
// the border window and recorded; a chess program alone, where no board is
// found and a start records nothing.
//
// Where each program draws its board was measured once on screenshots of it
// at the window size used here; the numbers are relative to the corner of the
// program window's client area.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pages/recording_control_fixture.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/screen_grabber.h"
#include "recording/capture_geometry.h"
#include "recording/recording_test_support.h"
#include "support/rect_print.h"
#include "support/user_input.h"

namespace {

using userinput::client_rect;
using userinput::num;
using userinput::tool;

constexpr const char* kNoBoard = "未检测到棋盘，请确保棋盘在屏幕可见范围内，或使用「自定义区域录制」";

QString game_file(const char* name) { return QString(TAVORA_VISION_GAMES) + "/" + name; }

// A program the test starts under a fresh home folder of its own, holding
// only `home_files` (path in the folder, contents); it is terminated and
// reaped when the test ends, however the test ends.
class OtherProgram {
 public:
  OtherProgram(const QString& path, const QStringList& args,
               const std::vector<std::pair<QString, QByteArray>>& home_files = {}) {
    for (const auto& [name, contents] : home_files) {
      const QString file = home_.filePath(name);
      QDir().mkpath(QFileInfo(file).absolutePath());
      QFile f(file);
      if (f.open(QIODevice::WriteOnly)) f.write(contents);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home_.path());
    env.insert("XDG_CONFIG_HOME", home_.path() + "/.config");
    env.insert("XDG_DATA_HOME", home_.path() + "/.local/share");
    env.insert("XDG_CACHE_HOME", home_.path() + "/.cache");
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(home_.path());
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(path, args);
  }
  ~OtherProgram() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  bool started() { return process_.waitForStarted(5000); }
  bool running() const { return process_.state() == QProcess::Running; }

 private:
  QTemporaryDir home_;
  QProcess process_;
};

// The first viewable window that `xdotool search` finds with `criteria`,
// waited for up to `timeout_ms`; empty when none came.
std::string wait_for_window(const std::vector<std::string>& criteria, int timeout_ms) {
  std::vector<std::string> args{"search", "--onlyvisible"};
  args.insert(args.end(), criteria.begin(), criteria.end());
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeout_ms) {
    const platform::RunResult r = tool("xdotool", args);
    if (r.ok() && !r.out.empty()) return r.out.substr(0, r.out.find('\n'));
    testsupport::wait_seconds(0.1);
  }
  return {};
}

// Asks the window manager to put window `id`'s frame at (x, y) with a client
// area of w×h, and waits until the client area has that size near there.
std::optional<QRect> place_window(const std::string& id, int x, int y, int w, int h) {
  if (!tool("wmctrl", {"-i", "-r", id, "-e", "0," + num(x) + "," + num(y) + "," + num(w) + "," + num(h)}).ok())
    return std::nullopt;
  std::optional<QRect> r;
  testsupport::wait_until(
      [&] {
        r = client_rect(id);
        return r && r->size() == QSize(w, h) && r->x() >= x && r->x() <= x + 10 && r->y() >= y && r->y() <= y + 40;
      },
      10000);
  if (r && r->size() == QSize(w, h)) return r;
  return std::nullopt;
}

QRect to_qrect(const CaptureRect& r) { return {r.x, r.y, r.w, r.h}; }

// The moves of the SGF game in `path`, in order: the colour ('B' or 'W')
// and the point (column, row from the top left, 0 to 18).
std::vector<std::pair<char, QPoint>> game_moves(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QString text = QString::fromUtf8(f.readAll());
  std::vector<std::pair<char, QPoint>> moves;
  static const QRegularExpression move(";([BW])\\[([a-s])([a-s])\\]");
  for (auto it = move.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    moves.push_back(
        {m.captured(1)[0].toLatin1(), QPoint(m.captured(2)[0].unicode() - 'a', m.captured(3)[0].unicode() - 'a')});
  }
  return moves;
}

// What the test knows of a Go board on the screen.
struct BoardTruth {
  QRect surface;  // the board's face, coordinates included
  QRect grid;     // from the first pixel of the outer lines to their last
};

// The main window, whose message boxes are shown for real and answered with
// the keyboard, records the real screen with the real encoder.
class BoardModeWithRealPrograms : public RecordingControlTest {
 protected:
  using ShowBox = decltype(MessageBoxes::information);

  void SetUp() override {
    if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the X display";
    std::string error;
    grabber = platform::open_screen_grabber(&error);
    ASSERT_TRUE(grabber) << error;
    RecordingControlTest::SetUp();
    window->hide();  // shown once the other program's window is in place
    window->control.workers = WorkerFactory::real();
    window->audio_source = "none";  // the picture is what these tests are about
    show_boxes_for_real();
  }

  void TearDown() override {
    box_closer.stop();
    RecordingControlTest::TearDown();
  }

  // Every box is recorded, then shown as the program shows it; the closer
  // presses Return on it once it is on the screen and active.
  void show_boxes_for_real() {
    const MessageBoxes real = MessageBoxes::real();
    auto shown = [this](const char* kind, const ShowBox& show) {
      return [this, kind, show](QWidget* parent, const QString& title, const QString& text) {
        boxes.push_back({kind, title, text});
        show(parent, title, text);
        ++boxes_closed;
      };
    };
    window->message_boxes.information = shown("information", real.information);
    window->message_boxes.warning = shown("warning", real.warning);
    window->message_boxes.critical = shown("critical", real.critical);
    QObject::connect(&box_closer, &QTimer::timeout, [this] { close_open_box(); });
    box_closer.start(50);
  }

  void close_open_box() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (box != open_box) {
      open_box = box;
      open_for.start();
      pressed_for.invalidate();
    }
    if (open_for.elapsed() > 20000) {
      // Never left open for ever: a box that would not close fails the test.
      ADD_FAILURE() << "the box \"" << box->text().toStdString() << "\" did not close on Return";
      box->done(QMessageBox::Ok);
      return;
    }
    if (!box->isVisible() || !box->isActiveWindow() || !box->windowHandle() || !box->windowHandle()->isExposed())
      return;
    if (pressed_for.isValid() && pressed_for.elapsed() < 3000) return;
    if (!pressed_for.isValid()) texts_on_screen.push_back(box->text());
    pressed_for.start();
    userinput::keys({"Return"});
  }

  // A grab of `r` of the screen, 3 bytes a pixel (B, G, R).
  cv::Mat grab(const QRect& r) {
    cv::Mat bgra(r.height(), r.width(), CV_8UC4);
    std::string error;
    if (!grabber->grab({r.x(), r.y(), r.width(), r.height()}, bgra.data, bgra.step, &error)) {
      ADD_FAILURE() << error;
      return {};
    }
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
  }

  static bool same(const cv::Mat& a, const cv::Mat& b) {
    return !a.empty() && a.size == b.size && cv::norm(a, b, cv::NORM_INF) == 0;
  }

  // Whether a stone of `colour` ('B' or 'W') lies on the point at `p` of
  // the screen: the board's face 6 pixels below it and 6 to either side is
  // covered, dark for black, light and grey for white.
  bool stone_at(char colour, QPoint p) {
    const cv::Mat m = grab(QRect(p - QPoint(6, 0), QSize(13, 7)));
    if (m.empty()) return false;
    for (const cv::Vec3b& c : {m.at<cv::Vec3b>(6, 0), m.at<cv::Vec3b>(6, 12)}) {
      const int lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
      const bool ok = colour == 'B' ? hi < 90 : lo > 110 && std::abs(c[2] - c[0]) < 40;
      if (!ok) return false;
    }
    return true;
  }

  // A window's client area as it was drawn: where it stood and what it showed.
  struct Drawn {
    QRect client;
    cv::Mat pixels;
    // The colour at `p` of the client area as (R, G, B), within `tolerance`.
    bool colour_at(QPoint p, int r, int g, int b, int tolerance) const {
      const cv::Vec3b& c = pixels.at<cv::Vec3b>(p.y(), p.x());
      return std::abs(c[2] - r) <= tolerance && std::abs(c[1] - g) <= tolerance && std::abs(c[0] - b) <= tolerance;
    }
  };

  // Waits until window `id` keeps its place and shows the same pixels in two
  // grabs of its client area 300 ms apart, with `done` holding for them:
  // whatever was being drawn there is drawn. Returns that; an empty picture
  // when it did not come within `timeout_ms`.
  Drawn wait_drawn(const std::string& id, const std::function<bool(const Drawn&)>& done, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    Drawn before;
    while (t.elapsed() < timeout_ms) {
      Drawn now;
      if (const std::optional<QRect> c = client_rect(id)) now = {*c, grab(*c)};
      if (now.client == before.client && same(now.pixels, before.pixels) && done(now)) return now;
      before = now;
      testsupport::wait_seconds(0.3);
    }
    return {};
  }

  // Shows the main window at the right of the screen, clear of `board`.
  void show_main_window_beside(const QRect& board) {
    window->move(1300, 60);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Qt's move() places the frame or the client area, and the window
    // manager then puts the client inside its frame: the window stands at
    // the place asked or a frame's width from it, never left of or above it.
    const QPoint place(1300, 60);
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
          const QPoint at = window->geometry().topLeft();
          return at.x() >= place.x() && at.y() >= place.y() && at.x() <= place.x() + 10 && at.y() <= place.y() + 40;
        },
        5000))
        << "at " << window->geometry().x() << ", " << window->geometry().y();
    ASSERT_FALSE(window->frameGeometry().intersects(board)) << "the main window must not cover the board";
    window->activateWindow();
    ASSERT_TRUE(testsupport::wait_until([&] { return window->isActiveWindow(); }, 3000));
  }

  // Picks "自动识别棋盘" in the recording page's combo box with the pointer
  // and keys, and waits for the box that says what was found (closed again).
  void choose_board_mode() {
    QComboBox* combo = window->rec.screen_type_combo;
    ASSERT_EQ(combo->currentText(), MODE_FULL_SCREEN);
    ASSERT_TRUE(userinput::click(combo));
    ASSERT_TRUE(testsupport::wait_until([&] { return combo->view()->isVisible(); }, 3000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(combo->view()->window()));
    ASSERT_TRUE(userinput::keys({"Down", "Down", "Down", "Return"}));
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return combo->currentText() == MODE_BOARD && !boxes.empty() && boxes_closed == boxes.size(); }, 15000));
    EXPECT_FALSE(QApplication::activeModalWidget());
  }

  // F9 with the main window active, as the user presses it.
  void press_start() {
    window->activateWindow();
    ASSERT_TRUE(testsupport::wait_until([&] { return window->isActiveWindow(); }, 3000));
    ASSERT_TRUE(userinput::keys({"F9"}));
  }

  QStringList recordings() const { return QDir(window->video_dir).entryList({"录制_*"}, QDir::Files); }

  // The whole board mode on a board the test knows: found, marked, recorded.
  void find_and_record(const BoardTruth& truth) {
    show_main_window_beside(truth.surface);
    ASSERT_FALSE(HasFatalFailure());
    const int margin = window->rec.board_padding_spin->value();
    EXPECT_EQ(margin, 12);
    choose_board_mode();
    ASSERT_FALSE(HasFatalFailure());

    // Told, with the size of the rectangle kept.
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(boxes[0].kind, "information") << boxes[0].text.toStdString();
    ASSERT_TRUE(window->board_rect);
    const CaptureRect r = *window->board_rect;
    EXPECT_EQ(boxes[0].title, "提示");
    EXPECT_EQ(boxes[0].text, QString("已识别棋盘: %1x%2").arg(r.w).arg(r.h));
    EXPECT_EQ(texts_on_screen, QStringList{boxes[0].text});

    // The rectangle holds the whole outer grid and lies within the surface
    // grown by 40 pixels and the margin.
    const QRect kept = to_qrect(r);
    EXPECT_TRUE(kept.contains(truth.grid))
        << "kept " << testing::PrintToString(r) << ", grid at (" << truth.grid.x() << ", " << truth.grid.y() << ", "
        << truth.grid.width() << ", " << truth.grid.height() << ")";
    const int grow = 40 + margin;
    EXPECT_TRUE(truth.surface.adjusted(-grow, -grow, grow, grow).contains(kept))
        << "kept " << testing::PrintToString(r) << ", surface at (" << truth.surface.x() << ", " << truth.surface.y()
        << ", " << truth.surface.width() << ", " << truth.surface.height() << ")";

    // The border window stands exactly around it, on the screen.
    ASSERT_TRUE(window->border_window);
    EXPECT_TRUE(window->border_window->isVisible());
    EXPECT_EQ(window->border_window->geometry(), kept);
    const std::optional<QRect> on_screen = client_rect(std::to_string(window->border_window->winId()));
    EXPECT_EQ(on_screen, std::optional<QRect>(kept));

    // A recording of about two seconds from its first frame on.
    const CaptureRect region = grab_region(r);
    const QRect grabbed = to_qrect(region);
    ASSERT_TRUE(tool("xdotool", {"mousemove", "1800", "1000"}).ok());  // the pointer off the board
    const QStringList before = recordings();
    press_start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_recording(15000));
    RecordingThread* worker = video_worker();
    ASSERT_TRUE(worker);
    // Two seconds of video on the recording's own clock, however busy the machine.
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return worker->timeline->media_time(platform::monotonic_seconds()).value_or(0.0) >= 2.0; }, 20000));
    // The board as it stands (it has not changed since the countdown went),
    // and a little off: what a misplaced recording would show.
    const cv::Mat screen = grab(grabbed);
    const cv::Mat shifted = grab(grabbed.translated(9, 7));
    ASSERT_TRUE(
        testsupport::wait_until([&] { return window->mini_window && window->mini_window->isActiveWindow(); }, 5000));
    ASSERT_TRUE(userinput::keys({"F10"}));
    ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording && boxes.size() == 2 && boxes_closed == 2; },
                                        30000));
    EXPECT_EQ(boxes[1].text.left(5), "录制完成！") << boxes[1].text.toStdString();
    EXPECT_EQ(texts_on_screen.size(), 2);

    // One new file, as large as the grabbed part of the rectangle (the
    // border's inset off, even for H.264), showing the board as it stood.
    const QStringList after = recordings();
    ASSERT_EQ(after.size(), before.size() + 1);
    const auto info = probe_media(window->output_file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, region.w);
    EXPECT_EQ(info->height, region.h);
    EXPECT_GT(info->duration, 1.5);
    const QByteArray bytes = decode_frame_bgr(window->output_file, 1.5, info->width, info->height);
    ASSERT_EQ(bytes.size(), qsizetype(info->width) * info->height * 3);
    const cv::Mat frame(info->height, info->width, CV_8UC3, const_cast<char*>(bytes.constData()));
    ASSERT_EQ(frame.size, screen.size);
    const double off = cv::norm(frame, screen, cv::NORM_L1) / double(frame.total() * 3);
    const double off_shifted = cv::norm(frame, shifted, cv::NORM_L1) / double(frame.total() * 3);
    EXPECT_LT(off, 8.0) << "mean difference per byte from the screen";
    EXPECT_GT(off_shifted, 4 * off) << "the recording matches the board where it is, not a little beside it";
  }

  std::unique_ptr<platform::ScreenGrabber> grabber;
  QTimer box_closer;
  QPointer<QMessageBox> open_box;
  QElapsedTimer open_for, pressed_for;
  std::size_t boxes_closed = 0;
  QStringList texts_on_screen;  // of the boxes the closer saw, in order
};

TEST_F(BoardModeWithRealPrograms, QuarrysBoardIsFoundMarkedAndRecorded) {
  OtherProgram quarry("/usr/games/quarry", {game_file("game19_100.sgf")});
  ASSERT_TRUE(quarry.started());
  const std::string id = wait_for_window({"--name", "game19_100\\.sgf"}, 20000);
  ASSERT_FALSE(id.empty()) << "Quarry's window did not appear";
  // Its smallest window. The board's face, flat #dcb363 with the
  // coordinates on it, lies 6 pixels right of the client area's corner and
  // 91 down, 500×492; the outer lines 39 right and 120 down, 435×435.
  ASSERT_TRUE(place_window(id, 60, 120, 790, 589));
  const QRect surface(6, 91, 500, 492), grid(39, 120, 435, 435);
  auto board_drawn = [&](const Drawn& d) {
    return d.client.size() == QSize(790, 589) && d.colour_at(surface.topLeft() + QPoint(2, 2), 0xdc, 0xb3, 0x63, 12) &&
           d.colour_at(surface.bottomRight() - QPoint(2, 2), 0xdc, 0xb3, 0x63, 12) &&
           d.colour_at(grid.topLeft(), 0, 0, 0, 60) && d.colour_at(grid.bottomRight(), 0, 0, 0, 60) &&
           !d.colour_at(grid.topLeft() + QPoint(3, 3), 0, 0, 0, 60);
  };
  // The game opens at its start, the board empty; its last move is a key away.
  const Drawn start = wait_drawn(id, board_drawn, 20000);
  ASSERT_FALSE(start.pixels.empty()) << "Quarry's empty board was not drawn where it was measured";
  ASSERT_TRUE(tool("xdotool", {"windowactivate", "--sync", id}).ok());
  ASSERT_TRUE(userinput::keys({"alt+End"}));
  // The lines are 24 pixels apart; the outer ones 2 pixels wide.
  const std::vector<std::pair<char, QPoint>> moves = game_moves(game_file("game19_100.sgf"));
  ASSERT_EQ(moves.size(), 100u);
  auto point = [&](QPoint at) { return start.client.topLeft() + grid.topLeft() + QPoint(1, 1) + at * 24; };
  const auto& [first_colour, first_at] = moves.front();
  const auto& [last_colour, last_at] = moves.back();
  const Drawn game = wait_drawn(
      id,
      [&](const Drawn& d) {
        return board_drawn(d) && d.client == start.client && stone_at(first_colour, point(first_at)) &&
               stone_at(last_colour, point(last_at));
      },
      20000);
  ASSERT_FALSE(game.pixels.empty()) << "Quarry did not show the game's last move";

  find_and_record({surface.translated(game.client.topLeft()), grid.translated(game.client.topLeft())});
  EXPECT_TRUE(quarry.running());
}

TEST_F(BoardModeWithRealPrograms, QGosBoardIsFoundMarkedAndRecorded) {
  // Its default look. With GNU Go named as its engine it opens a board
  // without an error box first; the engine never plays, as no side is the
  // computer's.
  OtherProgram qgo("/usr/games/qgo", {},
                   {{".config/qGo/qGo.conf",
                     "[General]\nEDIT_SIZE=19\n\n[ENGINES]\n1\\args=--mode gtp --quiet --level 10\n"
                     "1\\path=/usr/games/gnugo\nsize=1\n"}});
  ASSERT_TRUE(qgo.started());
  const std::string main_id = wait_for_window({"--name", "^qGo 2\\.1\\.0$"}, 20000);
  ASSERT_FALSE(main_id.empty()) << "qGo's main window did not appear";
  // A new 19×19 board: Ctrl+N, and Return on the dialog that asks about it.
  ASSERT_TRUE(tool("xdotool", {"windowactivate", "--sync", main_id}).ok());
  ASSERT_TRUE(userinput::keys({"ctrl+n"}));
  const std::string dialog = wait_for_window({"--name", "^Dialog$"}, 20000);
  ASSERT_FALSE(dialog.empty()) << "qGo's new game dialog did not appear";
  ASSERT_TRUE(testsupport::wait_until([&] { return tool("xdotool", {"getactivewindow"}).out == dialog + "\n"; }, 5000));
  ASSERT_TRUE(userinput::keys({"Return"}));
  const std::string id = wait_for_window({"--name", " - qGo$"}, 20000);
  ASSERT_FALSE(id.empty()) << "qGo's board window did not appear";

  // At this size the board's face (wood, the coordinates on it) lies 4
  // pixels right of the client area's corner and 75 down, 697×697, on a
  // green table; the outer lines 46 right and 117 down, 613×613, the lines
  // 34 pixels apart.
  ASSERT_TRUE(place_window(id, 60, 100, 1100, 850));
  const QRect surface(4, 75, 697, 697), grid(46, 117, 613, 613);
  auto wood = [](const Drawn& d, QPoint p) {
    const cv::Vec3b& c = d.pixels.at<cv::Vec3b>(p.y(), p.x());
    return c[2] > 200 && c[2] - c[0] > 80;
  };
  auto board_drawn = [&](const Drawn& d) {
    return d.client.size() == QSize(1100, 850) && wood(d, surface.topLeft() + QPoint(2, 2)) &&
           wood(d, surface.bottomRight() - QPoint(2, 2)) && !wood(d, surface.topLeft() - QPoint(0, 3)) &&
           !wood(d, surface.bottomLeft() + QPoint(0, 3)) && d.colour_at(grid.topLeft(), 0, 0, 0, 40) &&
           d.colour_at(grid.bottomRight(), 0, 0, 0, 40) && wood(d, grid.topLeft() + QPoint(6, 6));
  };
  const Drawn start = wait_drawn(id, board_drawn, 20000);
  ASSERT_FALSE(start.pixels.empty()) << "qGo's empty board was not drawn where it was measured";

  // The game's moves, clicked one by one; each stone is waited for on its
  // point before the next click.
  const std::vector<std::pair<char, QPoint>> moves = game_moves(game_file("game19_100.sgf"));
  ASSERT_EQ(moves.size(), 100u);
  auto point = [&](QPoint at) { return start.client.topLeft() + grid.topLeft() + at * 34; };
  for (const auto& [colour, at] : moves) {
    const QPoint p = point(at);
    ASSERT_TRUE(tool("xdotool", {"mousemove", num(p.x()), num(p.y()), "click", "1"}).ok());
    ASSERT_TRUE(testsupport::wait_until([&] { return stone_at(colour, p); }, 10000))
        << "no " << colour << " stone at (" << at.x() << ", " << at.y() << ")";
  }
  ASSERT_TRUE(tool("xdotool", {"mousemove", "1800", "1000"}).ok());  // no stone under the pointer
  const auto& [last_colour, last_at] = moves.back();
  const Drawn game = wait_drawn(
      id,
      [&](const Drawn& d) {
        return board_drawn(d) && d.client == start.client && stone_at(last_colour, point(last_at));
      },
      20000);
  ASSERT_FALSE(game.pixels.empty()) << "qGo's board did not come to rest";

  find_and_record({surface.translated(game.client.topLeft()), grid.translated(game.client.topLeft())});
  EXPECT_TRUE(qgo.running());
}

TEST_F(BoardModeWithRealPrograms, NothingIsFoundOrRecordedOnAChessBoard) {
  OtherProgram xboard("/usr/games/xboard",
                      {"-ncp", "-saveSettingsOnExit", "false", "-x", "200", "-y", "100", "-size", "49",
                       "-messageSuppress", "Right-clicking menu item or dialog text pops up help on it"});
  ASSERT_TRUE(xboard.started());
  const std::string id = wait_for_window({"--class", "xboard"}, 20000);
  ASSERT_FALSE(id.empty()) << "XBoard's window did not appear";
  // The 8×8 board, 50 pixels a square between 1-pixel black lines, stands
  // 2 pixels in from the client area's left and bottom edges.
  auto board_at = [](const QRect& client) { return QRect(2, client.height() - 2 - 400, 401, 401); };
  auto chess_board = [&](const Drawn& d) {
    const QRect b = board_at(d.client);
    return b.top() > 0 && d.colour_at(b.topLeft(), 0, 0, 0, 40) && d.colour_at(b.bottomRight(), 0, 0, 0, 40) &&
           d.colour_at(b.topLeft() + QPoint(50, 50), 0, 0, 0, 40) &&
           !d.colour_at(b.topLeft() + QPoint(25, 2), 0, 0, 0, 40);
  };
  const Drawn drawn = wait_drawn(id, chess_board, 20000);
  ASSERT_FALSE(drawn.pixels.empty()) << "XBoard's board was not drawn";

  show_main_window_beside(drawn.client);
  ASSERT_FALSE(HasFatalFailure());
  choose_board_mode();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, "warning");
  EXPECT_EQ(boxes[0].text, kNoBoard);
  EXPECT_FALSE(window->board_rect);
  EXPECT_FALSE(window->border_window);

  // A start asks for an area instead, and records nothing.
  const QStringList before = recordings();
  press_start();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(testsupport::wait_until([&] { return boxes.size() == 2 && boxes_closed == 2; }, 10000));
  EXPECT_EQ(boxes[1].kind, "warning");
  EXPECT_EQ(boxes[1].text, "请先选择录制区域");
  EXPECT_FALSE(window->is_recording);
  EXPECT_FALSE(window->recording_thread);
  EXPECT_FALSE(window->control.counting_down());
  EXPECT_EQ(texts_on_screen, (QStringList{kNoBoard, "请先选择录制区域"}));
  EXPECT_EQ(recordings(), before);
  EXPECT_TRUE(xboard.running());
}

}  // namespace
