// Capture-area selection on the test session's display, driven the way a
// user drives it: real pointer drags and clicks through xdotool, real windows
// managed by openbox, and the real recording of the chosen rectangle.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>


#include "pages/recording_control_fixture.h"
#include "platform/process.h"
#include "platform/screen_grabber.h"
#include "recording/capture_geometry.h"
#include "recording/recording_test_support.h"
#include "support/label_text.h"
#include "support/rect_print.h"
#include "support/user_input.h"

namespace {

constexpr int kWmMs = 3000;  // window manager round trips

using userinput::num;
using userinput::tool;

// The pointer pressed at `from`, moved by (dx, dy) and released, as a user drags.
void drag(QPoint from, int dx, int dy) {
  const QPoint to = from + QPoint(dx, dy);
  ASSERT_TRUE(tool("xdotool", {"mousemove", num(from.x()), num(from.y()), "mousedown", "1", "mousemove",
                               num(from.x() + dx / 2), num(from.y() + dy / 2), "mousemove", num(to.x()),
                               num(to.y()), "mouseup", "1"})
                  .ok());
}

void click(QWidget* w) { ASSERT_TRUE(userinput::click(w)); }

// Point `p` of `w` where the screen shows it.
QPoint at(QWidget* w, QPoint p) {
  const std::optional<QPoint> q = userinput::on_screen(w, p);
  EXPECT_TRUE(q) << "the display does not say where the window is";
  return q.value_or(w->mapToGlobal(p));
}

void keys(const std::vector<std::string>& names) { ASSERT_TRUE(userinput::keys(names)); }

// The geometry of X window `id` as the display has it: for a window with a
// frame of the window manager, the frame's outer rectangle.
std::optional<QRect> x_geometry(const std::string& id) {
  const std::optional<QRect> client = userinput::client_rect(id);
  if (!client) return std::nullopt;
  QRect r = *client;
  const auto ext = tool("xprop", {"-id", id, "_NET_FRAME_EXTENTS"});
  static const QRegularExpression ext_re(R"(= (\d+), (\d+), (\d+), (\d+))");
  const auto e = ext_re.match(QString::fromStdString(ext.out));
  if (e.hasMatch()) r.adjust(-e.captured(1).toInt(), -e.captured(3).toInt(), e.captured(2).toInt(), e.captured(4).toInt());
  return r;
}

std::optional<QRect> x_geometry(QWidget* w) { return x_geometry(num(static_cast<int>(w->winId()))); }

bool x_geometry_is(QWidget* w, const QRect& r) {
  return testsupport::wait_until([&] { return x_geometry(w) == r; }, kWmMs);
}

// The state the window manager gives `w` ("Normal", "Iconic"); empty while
// it is not on the screen or in the task bar.
std::string wm_state(QWidget* w) {
  const auto r = tool("xprop", {"-id", num(static_cast<int>(w->winId())), "WM_STATE"});
  static const QRegularExpression re(R"(window state: (Normal|Iconic))");
  const auto m = re.match(QString::fromStdString(r.out));
  return m.hasMatch() ? m.captured(1).toStdString() : std::string();
}

// A program of the desktop whose window the user may pick; ended with the test.
class DesktopWindow {
 public:
  DesktopWindow(const std::string& program, const std::vector<std::string>& args) {
    if (!process_.start(program, args)) return;
    const auto found = tool("xdotool", {"search", "--sync", "--onlyvisible", "--pid", num(process_.pid())});
    if (found.ok()) id = QString::fromStdString(found.out).split('\n', Qt::SkipEmptyParts).value(0).toStdString();
  }
  std::string id;

 private:
  platform::ChildProcess process_;  // ended with the test
};

// Counts the pixels of `frame` (BGR) close to the border's red.
int red_pixels(const QByteArray& bgr) {
  int n = 0;
  for (qsizetype i = 0; i + 2 < bgr.size(); i += 3) {
    const int b = static_cast<unsigned char>(bgr[i]), g = static_cast<unsigned char>(bgr[i + 1]),
              r = static_cast<unsigned char>(bgr[i + 2]);
    if (r > 150 && g < 110 && b < 110) ++n;
  }
  return n;
}

// Screen pixels of `rect` as B, G, R, X.
std::vector<std::uint8_t> grab_screen(const CaptureRect& r) {
  std::string error;
  auto grabber = platform::open_screen_grabber(&error);
  std::vector<std::uint8_t> px(static_cast<std::size_t>(r.w) * r.h * 4);
  if (!grabber || !grabber->grab({r.x, r.y, r.w, r.h}, px.data(), static_cast<std::size_t>(r.w) * 4, &error))
    px.clear();
  return px;
}

// Runs `answer` once on the window list dialog when it is up and active.
// The dialog runs its own event loop, so this polls from a timer instead of
// waiting, which would hold that loop up.
class WhenDialog {
 public:
  explicit WhenDialog(std::function<void(QInputDialog*)> answer) : answer_(std::move(answer)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isActiveWindow()) return;
      timer_.stop();
      answer_(dialog);
      answered = true;
    });
    timer_.start(50);
  }
  bool answered = false;

 private:
  std::function<void(QInputDialog*)> answer_;
  QTimer timer_;
};

class SelectionOnScreen : public RecordingControlTest {
 protected:
  void SetUp() override {
    if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the X display";
    RecordingControlTest::SetUp();
    window->control.workers = WorkerFactory::real();
    window->audio_source = "none";  // the picture is what these tests are about
    window->move(1330, 40);  // clear of the rectangles these tests choose
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Clicks go where the window manager has really put the window.
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return window->geometry().topLeft() == QPoint(1330, 40) && x_geometry(window.get()) == window->frameGeometry(); },
        kWmMs));
  }

  AdjustableBorderWindow* frame() { return window->area_selection->adjustable_border; }

  // Chooses a mode in the page's list with the mouse and the keyboard.
  void choose_mode(int steps_down) {
    QComboBox* combo = window->rec.screen_type_combo;
    click(combo);
    ASSERT_TRUE(testsupport::wait_until([&] { return combo->view()->isVisible(); }, kWmMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(combo->view()->window()));
    std::vector<std::string> k(static_cast<std::size_t>(steps_down), "Down");
    k.push_back("Return");
    keys(k);
  }

  // Records the chosen rectangle for about two seconds from the page's
  // buttons and the mini window, checks that the file has the size of the
  // grabbed region, and returns the file; empty when a step gave up, which
  // is then said with where the recording stood.
  QString record_two_seconds(const CaptureRect& chosen) {
    const auto gave_up = [&](const char* step) {
      ADD_FAILURE() << "recording two seconds gave up " << step << ": " << recording_state();
      return QString();
    };
    click(window->rec.start_btn);
    if (!testsupport::wait_until([&] { return window->control.counting_down() || window->is_recording; }, kWmMs))
      return gave_up("waiting for the countdown after the click on start");
    // The countdown's three seconds, then the worker's launch.
    if (!wait_recording(8000)) return gave_up("waiting for the recording to start");
    area_shown = window->rec.recording_area_label->text();
    if (!testsupport::wait_until([&] { return window->mini_window && window->mini_window->isVisible(); }, kWmMs))
      return gave_up("waiting for the mini window");
    // Two seconds of video, as the elapsed time shows.
    if (!testsupport::wait_until([&] { return window->elapsed_seconds >= 2; }, 15000))
      return gave_up("waiting for two seconds of video");
    click(window->mini_window->stop_btn);
    if (!testsupport::wait_until([&] { return !boxes.empty(); }, 15000))
      return gave_up("waiting for the result after the click on stop");
    EXPECT_EQ(boxes.back().kind, "information") << boxes.back().text.toStdString();
    const auto info = probe_media(window->output_file);
    if (!info) return gave_up("reading the file");
    const CaptureRect grabbed = grab_region(chosen);
    EXPECT_EQ(info->width, grabbed.w);
    EXPECT_EQ(info->height, grabbed.h);
    return window->output_file;
  }

  // The page's texts for the rectangle, once chosen and while it is
  // recorded, against the size of the recorded `file`.
  void expect_page_shows_the_size_of(const QString& file) {
    const auto info = probe_media(file);
    ASSERT_TRUE(info);
    const QString size = QString("%1x%2").arg(info->width).arg(info->height);
    EXPECT_TRUE(area_chosen.startsWith("已选择区域: (") && area_chosen.endsWith(") " + size))
        << area_chosen.toStdString() << " for a file of " << size.toStdString();
    EXPECT_EQ(area_shown, QString("录制范围: %1×%2").arg(info->width).arg(info->height));
  }

  QString area_chosen;  // the page's "已选择区域" when the rectangle was chosen
  QString area_shown;   // its "录制范围" during the last recording

  // Opens the custom area's frame, drags its body so that the rectangle
  // reaches past the screen's edges, reads the size on its label, confirms,
  // records, and checks that the file has the size the label showed.
  void drag_past_the_edge_and_record(QPoint drag_by, const CaptureRect& moved, const CaptureRect& on_screen) {
    window->rec.screen_type_combo->setCurrentText(MODE_CUSTOM_AREA);
    ASSERT_TRUE(testsupport::wait_until([&] { return frame() && frame()->isVisible() && window->isHidden(); }, kWmMs));
    AdjustableBorderWindow* f = frame();
    ASSERT_TRUE(x_geometry_is(f, QRect(560, 270, 800, 540 + 50)));
    drag(at(f, QPoint(400, 270)), drag_by.x(), drag_by.y());
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return (CaptureRect{f->border_x, f->border_y, f->border_w, f->border_h}) == moved; }, kWmMs));
    // Where the program put it, as the display and the toolkit both have it.
    ASSERT_TRUE(testsupport::wait_until([&] { return x_geometry(f) == f->geometry(); }, kWmMs));
    const std::string shown = testsupport::shown_text(f->size_label).toStdString();
    click(f->ok_btn);
    ASSERT_TRUE(testsupport::wait_until([&] { return window->board_rect == on_screen; }, kWmMs));
    ASSERT_TRUE(testsupport::wait_until([&] { return window->isVisible() && !frame(); }, kWmMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    area_chosen = window->rec.selected_area_label->text();
    const QString file = record_two_seconds(on_screen);
    ASSERT_FALSE(file.isEmpty());
    const auto info = probe_media(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(shown, QString("宽: %1 x 高: %2").arg(info->width).arg(info->height).toStdString())
        << "the label against the file's size";
    expect_page_shows_the_size_of(file);
  }
};

TEST_F(SelectionOnScreen, CustomAreaIsPlacedWithTheMouseConfirmedAndRecordedWithoutItsBorder) {
  choose_mode(2);  // 自定义区域录制
  ASSERT_TRUE(testsupport::wait_until([&] { return frame() && frame()->isVisible(); }, kWmMs));
  EXPECT_EQ(window->rec.screen_type_combo->currentText(), MODE_CUSTOM_AREA);
  ASSERT_TRUE(testsupport::wait_until([&] { return window->isHidden(); }, kWmMs));
  AdjustableBorderWindow* f = frame();
  ASSERT_TRUE(x_geometry_is(f, QRect(560, 270, 800, 540 + 50)));

  struct Step {
    const char* what;
    QPoint press;  // in the frame's window
    int dx, dy;
    QRect rect;  // the capture rectangle after the drag
  };
  const Step steps[] = {
      {"body", {400, 270}, 40, 30, {600, 300, 800, 540}},
      {"right edge", {795, 270}, -100, 0, {600, 300, 700, 540}},
      {"bottom edge", {350, 535}, 0, -40, {600, 300, 700, 500}},
      {"left edge", {5, 250}, 50, 0, {650, 300, 650, 500}},
      {"top edge", {325, 5}, 0, 20, {650, 320, 650, 480}},
      {"top-left corner", {5, 5}, -30, -20, {620, 300, 680, 500}},
      {"top-right corner", {675, 5}, 20, 10, {620, 310, 700, 490}},
      {"bottom-left corner", {5, 485}, 10, 10, {630, 310, 690, 500}},
      {"bottom-right corner, far past the minimum", {685, 495}, -500, -400, {630, 310, 300, 300}},
      {"toolbar, on the size label", {60, 325}, -30, -10, {600, 300, 300, 300}},
  };
  for (const Step& s : steps) {
    drag(at(f, s.press), s.dx, s.dy);
    const QRect window_rect = s.rect.adjusted(0, 0, 0, 50);
    ASSERT_TRUE(x_geometry_is(f, window_rect)) << s.what << ": " << x_geometry(f)->x() << "," << x_geometry(f)->y()
                                               << " " << x_geometry(f)->width() << "x" << x_geometry(f)->height();
    EXPECT_EQ((CaptureRect{f->border_x, f->border_y, f->border_w, f->border_h}),
              (CaptureRect{s.rect.x(), s.rect.y(), s.rect.width(), s.rect.height()}))
        << s.what;
    const CaptureRect recorded = grab_region({s.rect.x(), s.rect.y(), s.rect.width(), s.rect.height()});
    EXPECT_EQ(f->size_label->text(), QString("宽: %1 x 高: %2").arg(recorded.w).arg(recorded.h)) << s.what;
  }

  click(f->ok_btn);
  const CaptureRect chosen{600, 300, 300, 300};
  ASSERT_TRUE(testsupport::wait_until([&] { return window->board_rect == chosen; }, kWmMs));
  EXPECT_EQ(window->rec.selected_area_label->text(), "已选择区域: (600, 300) 292x292");
  ASSERT_TRUE(testsupport::wait_until([&] { return window->isVisible() && !frame(); }, kWmMs));
  ASSERT_TRUE(window->border_window);
  ASSERT_TRUE(x_geometry_is(window->border_window, QRect(600, 300, 300, 300)));

  // The dashes are on the screen, 2 pixels inside the rectangle, and nowhere
  // in the region that will be grabbed.
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        const auto px = grab_screen({600, 300, 300, 300});
        int on_line = 0, inside = 0;
        for (int y = 0; y < 300 && !px.empty(); ++y)
          for (int x = 0; x < 300; ++x) {
            const std::uint8_t* p = &px[(static_cast<std::size_t>(y) * 300 + x) * 4];
            if (p[2] < 150 || p[1] > 110) continue;
            (x >= 4 && y >= 4 && x < 296 && y < 296) ? ++inside : ++on_line;
          }
        return on_line > 200 && inside == 0;
      },
      kWmMs));

  const QString file = record_two_seconds(chosen);
  ASSERT_FALSE(file.isEmpty());
  EXPECT_EQ(grab_region(chosen), (CaptureRect{604, 304, 292, 292}));
  for (const double t : {0.3, 1.0, 1.6}) EXPECT_EQ(red_pixels(decode_frame_bgr(file, t, 292, 292)), 0) << t;
}

TEST_F(SelectionOnScreen, ToolbarOfAFrameDraggedPastTheScreenEdgesStaysOnTheScreen) {
  choose_mode(2);  // 自定义区域录制
  ASSERT_TRUE(testsupport::wait_until([&] { return frame() && frame()->isVisible() && window->isHidden(); }, kWmMs));
  AdjustableBorderWindow* f = frame();
  ASSERT_TRUE(x_geometry_is(f, QRect(560, 270, 800, 540 + 50)));

  // The body dragged down and right until the bottom and the right of the
  // rectangle run off the screen: the toolbar goes above the rectangle,
  // pushed in from the right edge; the window covers both.
  drag(at(f, QPoint(400, 270)), 900, 450);
  ASSERT_TRUE(x_geometry_is(f, QRect(1120, 670, 1460 + 800 - 1120, 720 + 540 - 670)))
      << x_geometry(f)->x() << "," << x_geometry(f)->y() << " " << x_geometry(f)->width() << "x"
      << x_geometry(f)->height();
  EXPECT_EQ((CaptureRect{f->border_x, f->border_y, f->border_w, f->border_h}), (CaptureRect{1460, 720, 800, 540}));
  const QRect screen(0, 0, 1920, 1080);
  for (QWidget* b : {static_cast<QWidget*>(f->ok_btn), static_cast<QWidget*>(f->cancel_btn)}) {
    const QRect on_screen(at(b, QPoint(0, 0)), b->size());
    EXPECT_TRUE(screen.contains(on_screen)) << on_screen.x() << "," << on_screen.y();
  }
  EXPECT_EQ(f->size_label->text(), "宽: 452 x 高: 352") << "the part on the screen, inside the border";
  // The confirm button is really there to be seen: its orange is on the screen.
  const QPoint ok = at(f->ok_btn, QPoint(6, 6));
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        const auto px = grab_screen({ok.x(), ok.y(), 1, 1});
        return px.size() == 4 && px[2] > 200 && px[1] > 60 && px[1] < 130 && px[0] < 40;
      },
      kWmMs));

  click(f->ok_btn);
  // What lies on the screen of the rectangle is taken.
  ASSERT_TRUE(testsupport::wait_until([&] { return window->board_rect == CaptureRect{1460, 720, 460, 360}; }, kWmMs));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->isVisible() && !frame(); }, kWmMs));
  EXPECT_EQ(window->rec.selected_area_label->text(), "已选择区域: (1460, 720) 452x352");
}

// The label of a frame reaching past the screen's edges shows the size of the
// file recorded of it, past the top-left corner and past the bottom-right one.
TEST_F(SelectionOnScreen, SizeLabelPastTheTopLeftIsTheSizeRecorded) {
  drag_past_the_edge_and_record({-800, -450}, {-240, -180, 800, 540}, {0, 0, 560, 360});
}

TEST_F(SelectionOnScreen, SizeLabelPastTheBottomRightIsTheSizeRecorded) {
  drag_past_the_edge_and_record({900, 400}, {1460, 670, 800, 540}, {1460, 670, 460, 410});
}

// A rectangle of odd sides dragged out on the screen-wide selector: its
// label, the page's texts and the file all give the size recorded.
TEST_F(SelectionOnScreen, EverySizeShownOfADraggedAreaIsTheSizeRecorded) {
  // A mode that records the chosen area; its own frame is cancelled.
  window->rec.screen_type_combo->setCurrentText(MODE_CUSTOM_AREA);
  ASSERT_TRUE(testsupport::wait_until([&] { return frame() && frame()->isVisible(); }, kWmMs));
  ASSERT_TRUE(x_geometry_is(frame(), QRect(560, 270, 800, 540 + 50)));
  click(frame()->cancel_btn);
  ASSERT_TRUE(testsupport::wait_until([&] { return !frame() && window->isVisible(); }, kWmMs));
  window->manual_select_area();
  AreaSelector* s = window->area_selection->selector;
  ASSERT_TRUE(QTest::qWaitForWindowActive(s));
  drag({300, 200}, 761, 511);
  ASSERT_TRUE(testsupport::wait_until([&] { return s->w == 761 && s->h == 511; }, kWmMs));
  const QString label = testsupport::shown_text(s->size_label);
  keys({"Return"});
  const CaptureRect chosen{300, 200, 761, 511};
  ASSERT_TRUE(testsupport::wait_until([&] { return window->board_rect == chosen && window->isVisible(); }, kWmMs));
  ASSERT_TRUE(testsupport::wait_until([&] { return !s->isVisible(); }, kWmMs));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  area_chosen = window->rec.selected_area_label->text();
  EXPECT_TRUE(area_chosen.startsWith("已选择区域: (300, 200) ")) << area_chosen.toStdString();
  const QString file = record_two_seconds(chosen);
  ASSERT_FALSE(file.isEmpty());
  const auto info = probe_media(file);
  ASSERT_TRUE(info);
  EXPECT_EQ(label, QString("宽: %1 x 高: %2").arg(info->width).arg(info->height)) << "the selector's label";
  expect_page_shows_the_size_of(file);
}

// After a recording the main window lies in the task bar. Brought back from
// there, it hides while a custom area's frame is open and comes back as it
// was, on the screen, whichever answer the frame is given.
TEST_F(SelectionOnScreen, TheWindowBroughtBackAfterARecordingComesBackAfterEitherAnswer) {
  for (QPushButton* AdjustableBorderWindow::*answer : {&AdjustableBorderWindow::ok_btn, &AdjustableBorderWindow::cancel_btn}) {
    const bool confirms = answer == &AdjustableBorderWindow::ok_btn;
    SCOPED_TRACE(confirms ? "确定" : "取消");
    window->rec.screen_type_combo->setCurrentText(MODE_FULL_SCREEN);
    boxes.clear();
    const QRect screen(0, 0, 1920, 1080);
    ASSERT_FALSE(record_two_seconds({screen.x(), screen.y(), screen.width(), screen.height()}).isEmpty());
    ASSERT_TRUE(testsupport::wait_until([&] { return wm_state(window.get()) == "Iconic"; }, kWmMs))
        << "after a recording: " << wm_state(window.get());
    // Brought back as a task bar does.
    ASSERT_TRUE(tool("xdotool", {"windowactivate", num(static_cast<int>(window->winId()))}).ok());
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
          return wm_state(window.get()) == "Normal" && window->isActiveWindow() &&
                 x_geometry(window.get()) == window->frameGeometry();
        },
        kWmMs));

    choose_mode(2);  // 自定义区域录制
    ASSERT_TRUE(testsupport::wait_until([&] { return frame() && frame()->isVisible() && window->isHidden(); }, kWmMs));
    ASSERT_TRUE(x_geometry_is(frame(), QRect(560, 270, 800, 540 + 50)));
    click(frame()->*answer);
    ASSERT_TRUE(testsupport::wait_until([&] { return !frame() && window->isVisible() && !wm_state(window.get()).empty(); },
                                        kWmMs))
        << "frame " << (frame() ? "still open" : "closed") << ", main window " << (window->isVisible() ? "" : "not ")
        << "shown, its state \"" << wm_state(window.get()) << "\"";
    EXPECT_EQ(wm_state(window.get()), "Normal");
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(static_cast<bool>(window->border_window), confirms);
  }
}

TEST_F(SelectionOnScreen, ReturnOrEnterConfirmsAndEscapeCancelsTheFrame) {
  struct Case {
    const char* key;
    bool confirms;
  };
  const Case cases[] = {{"Return", true}, {"KP_Enter", true}, {"Escape", false}};
  const CaptureRect earlier{100, 100, 400, 300};
  for (const Case& c : cases) {
    window->rec.screen_type_combo->setCurrentText(MODE_FULL_SCREEN);
    window->board_rect = earlier;
    window->rec.screen_type_combo->setCurrentText(MODE_CUSTOM_AREA);
    ASSERT_TRUE(testsupport::wait_until([&] { return frame() && frame()->isVisible() && window->isHidden(); }, kWmMs))
        << c.key;
    AdjustableBorderWindow* f = frame();
    ASSERT_TRUE(x_geometry_is(f, QRect(560, 270, 800, 540 + 50))) << c.key;
    // Placed with the pointer, the bottom past the screen's edge; then the key.
    drag(at(f, QPoint(400, 270)), 60, 400);
    ASSERT_TRUE(testsupport::wait_until([&] { return f->border_x == 620 && f->border_y == 670; }, kWmMs)) << c.key;
    ASSERT_TRUE(QTest::qWaitForWindowActive(f)) << c.key;
    keys({c.key});
    ASSERT_TRUE(testsupport::wait_until([&] { return window->isVisible() && !frame(); }, kWmMs)) << c.key;
    EXPECT_EQ(window->board_rect, (c.confirms ? CaptureRect{620, 670, 800, 410} : earlier)) << c.key;
    EXPECT_EQ(window->rec.selected_area_label->isVisible(), c.confirms) << c.key;
    EXPECT_EQ(static_cast<bool>(window->border_window), c.confirms) << c.key;
  }
}

TEST_F(SelectionOnScreen, WindowPickedFromTheListIsFramedAndRecorded) {
  DesktopWindow clock("xclock", {"-geometry", "360x260+200+150", "-bg", "white", "-update", "1"});
  DesktopWindow term("xterm", {"-T", "课程 \"终端\"", "-geometry", "60x20+900+200"});
  ASSERT_FALSE(clock.id.empty());
  ASSERT_FALSE(term.id.empty());
  std::optional<QRect> clock_rect, term_rect;
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return (clock_rect = x_geometry(clock.id)) && (term_rect = x_geometry(term.id)); }, kWmMs));
  auto item = [](const QString& title, const QRect& r) {
    return QString("%1 (%2, %3, %4x%5)").arg(title).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
  };

  // The list: both windows with their rectangles, never the main window; the
  // user goes down to the clock with the keyboard.
  QStringList offered;
  WhenDialog pick_clock([&](QInputDialog* dialog) {
    offered = dialog->comboBoxItems();
    const int index = static_cast<int>(offered.indexOf(item("xclock", *clock_rect)));
    ASSERT_GE(index, 0) << offered.join(" | ").toStdString();
    std::vector<std::string> k(static_cast<std::size_t>(index), "Down");
    k.push_back("Return");
    keys(k);
  });
  choose_mode(1);  // 窗口录制: the list opens
  ASSERT_TRUE(testsupport::wait_until([&] { return frame() && frame()->isVisible(); }, 8000));
  EXPECT_TRUE(offered.contains(item("课程 \"终端\"", *term_rect))) << offered.join(" | ").toStdString();
  for (const QString& o : offered) EXPECT_FALSE(o.startsWith("澄枫录屏")) << "the main window is hidden meanwhile";
  EXPECT_EQ(window->rec.selected_window_label->text(), "已选择窗口: xclock");
  ASSERT_TRUE(x_geometry_is(frame(), clock_rect->adjusted(0, 0, 0, 50)));
  EXPECT_TRUE(window->isVisible());

  click(frame()->ok_btn);
  const CaptureRect chosen{clock_rect->x(), clock_rect->y(), clock_rect->width(), clock_rect->height()};
  ASSERT_TRUE(testsupport::wait_until([&] { return window->board_rect == chosen; }, kWmMs));
  ASSERT_TRUE(window->border_window);
  EXPECT_FALSE(window->border_window->isVisible()) << "comes on screen when the recording starts";

  const QString file = record_two_seconds(chosen);
  ASSERT_FALSE(file.isEmpty());
  const CaptureRect grabbed = grab_region(chosen);
  // What was recorded is the clock: mostly its white face.
  const QByteArray bgr = decode_frame_bgr(file, 1.0, grabbed.w, grabbed.h);
  ASSERT_EQ(bgr.size(), static_cast<qsizetype>(grabbed.w) * grabbed.h * 3);
  long white = 0;
  for (qsizetype i = 0; i + 2 < bgr.size(); i += 3)
    if (static_cast<unsigned char>(bgr[i]) > 230 && static_cast<unsigned char>(bgr[i + 1]) > 230) ++white;
  EXPECT_GT(white, static_cast<long>(grabbed.w) * grabbed.h / 2);
  EXPECT_EQ(red_pixels(bgr), 0);
}

TEST_F(SelectionOnScreen, WindowTitleIsShownAsItIs) {
  // Markup, an entity, quotes and placeholders: none of them is acted on.
  const QString title = R"(Go %1 "quoted" 'single' 棋谱讲解 %2 <b>&amp;)";
  DesktopWindow term("xterm", {"-T", title.toStdString(), "-geometry", "60x20+300+200"});
  ASSERT_FALSE(term.id.empty());
  std::optional<QRect> r;
  ASSERT_TRUE(testsupport::wait_until([&] { return (r = x_geometry(term.id)).has_value(); }, kWmMs));
  const QString item = title + " (" + QString::number(r->x()) + ", " + QString::number(r->y()) + ", " +
                       QString::number(r->width()) + "x" + QString::number(r->height()) + ")";

  QStringList offered;
  WhenDialog pick([&](QInputDialog* dialog) {
    offered = dialog->comboBoxItems();
    const int index = static_cast<int>(offered.indexOf(item));
    ASSERT_GE(index, 0) << offered.join(" | ").toStdString();
    std::vector<std::string> k(static_cast<std::size_t>(index), "Down");
    k.push_back("Return");
    keys(k);
  });
  choose_mode(1);  // 窗口录制
  ASSERT_TRUE(testsupport::wait_until([&] { return frame() && frame()->isVisible(); }, 8000));
  QLabel* label = window->rec.selected_window_label;
  EXPECT_TRUE(label->isVisible());
  EXPECT_EQ(testsupport::shown_text(label).toStdString(), ("已选择窗口: " + title).toStdString());

  click(frame()->cancel_btn);
  ASSERT_TRUE(testsupport::wait_until([&] { return !frame(); }, kWmMs));
  EXPECT_EQ(testsupport::shown_text(label).toStdString(), ("已选择窗口: " + title).toStdString())
      << "the pick is still named";
}

TEST_F(SelectionOnScreen, WindowPartlyOffTheScreenIsClipped) {
  DesktopWindow term("xterm", {"-T", "off the edge", "-geometry", "70x24+300+300"});
  ASSERT_FALSE(term.id.empty());
  ASSERT_TRUE(tool("xdotool", {"windowmove", term.id, "-120", "-40"}).ok());
  std::optional<QRect> r;
  ASSERT_TRUE(testsupport::wait_until([&] { return (r = x_geometry(term.id)) && r->x() < 0 && r->y() < 0; }, kWmMs))
      << "the window manager keeps the window on the screen";

  WhenDialog take_first([&](QInputDialog*) { keys({"Return"}); });  // the topmost window comes first
  choose_mode(1);  // 窗口录制
  ASSERT_TRUE(testsupport::wait_until([&] { return frame() && frame()->isVisible(); }, 8000));
  EXPECT_EQ(window->rec.selected_window_label->text(), "已选择窗口: off the edge");
  click(frame()->ok_btn);
  const CaptureRect clipped{0, 0, r->right() + 1, r->bottom() + 1};
  ASSERT_TRUE(testsupport::wait_until([&] { return window->board_rect == clipped; }, kWmMs))
      << window->rec.selected_area_label->text().toStdString();

  EXPECT_FALSE(record_two_seconds(clipped).isEmpty());
}

TEST_F(SelectionOnScreen, CancelAndEscapeKeepTheRectangleAndBringTheWindowBack) {
  window->board_rect = CaptureRect{100, 100, 400, 300};
  window->rec.screen_type_combo->setCurrentText(MODE_CUSTOM_AREA);
  ASSERT_TRUE(testsupport::wait_until([&] { return frame() && frame()->isVisible() && window->isHidden(); }, kWmMs));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame()));
  click(frame()->cancel_btn);
  ASSERT_TRUE(testsupport::wait_until([&] { return window->isVisible() && !frame(); }, kWmMs));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  EXPECT_EQ(window->board_rect, (CaptureRect{100, 100, 400, 300}));
  EXPECT_FALSE(window->border_window);

  // The full-screen selector: Escape leaves; a drag and Enter choose.
  window->manual_select_area();
  AreaSelector* s = window->area_selection->selector;
  ASSERT_TRUE(QTest::qWaitForWindowActive(s));
  keys({"Escape"});
  ASSERT_TRUE(testsupport::wait_until([&] { return window->isVisible() && !s->isVisible(); }, kWmMs));
  EXPECT_EQ(window->board_rect, (CaptureRect{100, 100, 400, 300}));

  window->manual_select_area();
  s = window->area_selection->selector;
  ASSERT_TRUE(QTest::qWaitForWindowActive(s));
  drag({700, 500}, -300, -200);
  ASSERT_TRUE(testsupport::wait_until([&] { return s->size_label->text() == "宽: 292 x 高: 192"; }, kWmMs));
  keys({"Return"});
  ASSERT_TRUE(testsupport::wait_until([&] { return window->board_rect == CaptureRect{400, 300, 300, 200}; }, kWmMs));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->isVisible() && !s->isVisible(); }, kWmMs));
  ASSERT_TRUE(window->border_window);
  EXPECT_TRUE(x_geometry_is(window->border_window, QRect(400, 300, 300, 200)));
}

// A window that counts the clicks it receives.
class ClickTarget : public QWidget {
 public:
  int clicks = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++clicks; }
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::darkCyan); }
};

TEST_F(SelectionOnScreen, BorderWindowLetsClicksThroughAndTakesNoFocus) {
  ClickTarget target;
  target.setGeometry(800, 400, 300, 200);
  target.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
  target.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&target));
  const std::string active = tool("xdotool", {"getactivewindow"}).out;

  window->show_border_window({780, 380, 340, 240});
  BorderWindow* b = window->border_window;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(b));
  EXPECT_TRUE(x_geometry_is(b, QRect(780, 380, 340, 240)));
  EXPECT_EQ(tool("xdotool", {"getactivewindow"}).out, active);

  // On the line itself and in the middle: both reach the window below.
  ASSERT_TRUE(userinput::click_at({782, 500}));  // outside the target: nothing there to count
  ASSERT_TRUE(userinput::click_at({950, 500}));
  ASSERT_TRUE(userinput::click_at({801, 401}));
  ASSERT_TRUE(testsupport::wait_until([&] { return target.clicks == 2; }, kWmMs)) << target.clicks;
  EXPECT_EQ(tool("xdotool", {"getactivewindow"}).out, active);
  // The middle shows what lies below (not black, whatever the compositor).
  const auto px = grab_screen({950, 500, 1, 1});
  ASSERT_EQ(px.size(), 4u);
  const QColor cyan(Qt::darkCyan);
  EXPECT_EQ(QColor(px[2], px[1], px[0]), cyan);
}

}  // namespace
