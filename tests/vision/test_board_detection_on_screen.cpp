// The board mode on the test session's display: a Go board shown on the
// screen beside the main window, the mode chosen and the retry button pressed
// with the real pointer, and the board's rectangle recorded.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QSpinBox>
#include <QTest>

#include "pages/recording_control_fixture.h"
#include "platform/process.h"
#include "recording/capture_geometry.h"
#include "recording/recording_test_support.h"
#include "support/rect_print.h"
#include "support/user_input.h"

namespace {

constexpr int kWmMs = 3000;

std::string num(int v) { return std::to_string(v); }

void click(QWidget* w) {
  QTest::qWait(200);  // lets a widget just shown be laid out and painted
  const QPoint p = w->mapToGlobal(w->rect().center());
  ASSERT_TRUE(platform::run_captured("xdotool", {"mousemove", num(p.x()), num(p.y()), "click", "1"}, 10).ok());
}

// A desktop covering the whole screen, showing a wooden 19×19 board with a
// few stones at `board` (or no board at all), kept below every other window.
class Desktop : public QWidget {
 public:
  Desktop() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
    setGeometry(0, 0, 1920, 1080);
  }
  void show_board(std::optional<QRect> b) {
    board = b;
    repaint();
  }
  std::optional<QRect> board;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(46, 52, 64));
    if (!board) return;
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(*board, QColor(220, 179, 92));
    const double cell = board->width() / 20.0;
    p.setPen(QPen(QColor(30, 25, 20), 1));
    for (int i = 0; i < 19; ++i) {
      const double o = cell * (i + 1);
      p.drawLine(QPointF(board->x() + cell, board->y() + o), QPointF(board->x() + cell * 19, board->y() + o));
      p.drawLine(QPointF(board->x() + o, board->y() + cell), QPointF(board->x() + o, board->y() + cell * 19));
    }
    const std::pair<int, int> stones[] = {{3, 3}, {15, 15}, {3, 15}, {15, 3}, {9, 9}, {10, 9}, {2, 5}};
    bool black = true;
    for (const auto& [i, j] : stones) {
      p.setBrush(black ? QColor(20, 20, 20) : QColor(240, 240, 240));
      p.setPen(QPen(QColor(10, 10, 10), 1));
      p.drawEllipse(QPointF(board->x() + cell * (i + 1), board->y() + cell * (j + 1)), cell * 0.47, cell * 0.47);
      black = !black;
    }
  }
};

class BoardOnScreen : public RecordingControlTest {
 protected:
  void SetUp() override {
    if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the X display";
    desktop.show();
    desktop.lower();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&desktop));
    RecordingControlTest::SetUp();
    window->control.workers = WorkerFactory::real();
    window->audio_source = "none";  // the picture is what these tests are about
    window->move(1330, 40);
    ASSERT_TRUE(testsupport::wait_until([&] { return window->geometry().topLeft() == QPoint(1330, 40); }, kWmMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Where the window manager has settled it, as the display shows it.
    ASSERT_TRUE(userinput::wait_placed(window.get(), kWmMs));
  }

  // Opens the page's mode list with the pointer and moves to `mode` with
  // the arrow `keys`.
  void choose_mode(const std::vector<std::string>& keys, const char* mode) {
    QComboBox* combo = window->rec.screen_type_combo;
    click(combo);
    ASSERT_TRUE(testsupport::wait_until([&] { return combo->view()->isVisible(); }, kWmMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(combo->view()->window()));
    std::vector<std::string> args{"key", "--delay", "40"};
    args.insert(args.end(), keys.begin(), keys.end());
    args.push_back("Return");
    ASSERT_TRUE(platform::run_captured("xdotool", args, 10).ok());
    ASSERT_TRUE(testsupport::wait_until([&] { return combo->currentText() == mode; }, 5000));
  }

  // From the first mode of the list; the detection ends with a message.
  void choose_board_mode() {
    const std::size_t told = boxes.size();
    choose_mode({"Down", "Down", "Down"}, MODE_BOARD);
    ASSERT_TRUE(testsupport::wait_until([&] { return boxes.size() > told; }, 5000));
  }

  static CaptureRect padded(const QRect& b, int padding) {
    return {b.x() - padding, b.y() - padding, b.width() + 2 * padding, b.height() + 2 * padding};
  }

  static bool near(const std::optional<CaptureRect>& got, const CaptureRect& want, int tolerance) {
    return got && std::abs(got->x - want.x) <= tolerance && std::abs(got->y - want.y) <= tolerance &&
           std::abs(got->w - want.w) <= tolerance && std::abs(got->h - want.h) <= tolerance;
  }

  Desktop desktop;
};

TEST_F(BoardOnScreen, FoundBoardIsMarkedToldAndRecorded) {
  const QRect board(300, 180, 640, 640);
  desktop.show_board(board);
  choose_board_mode();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, "information");
  ASSERT_TRUE(near(window->board_rect, padded(board, 12), 6)) << testing::PrintToString(window->board_rect);
  const CaptureRect r = *window->board_rect;
  EXPECT_EQ(boxes[0].text, QString("已识别棋盘: %1x%2").arg(r.w).arg(r.h));
  EXPECT_EQ(window->rec.board_info_label->text(), QString("棋盘状态: 已识别 (%1x%2)").arg(r.w).arg(r.h));
  EXPECT_EQ(window->rec.board_info_label->styleSheet(), "color: #10b981; font-size: 12px;");
  ASSERT_TRUE(window->border_window);
  EXPECT_TRUE(window->border_window->isVisible());
  EXPECT_EQ(window->border_window->geometry(), QRect(r.x, r.y, r.w, r.h));

  // The board moves; the retry button finds it there, with the margin now set.
  const QRect moved(700, 300, 520, 520);
  desktop.show_board(moved);
  window->rec.board_padding_spin->setValue(20);
  click(window->rec.retry_detect_btn);
  ASSERT_TRUE(testsupport::wait_until([&] { return boxes.size() == 2; }, 5000));
  EXPECT_EQ(boxes[1].kind, "information");
  ASSERT_TRUE(near(window->board_rect, padded(moved, 20), 6)) << testing::PrintToString(window->board_rect);
  const CaptureRect second = *window->board_rect;

  // A recording records that rectangle.
  click(window->rec.start_btn);
  ASSERT_TRUE(wait_recording(8000));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->mini_window && window->mini_window->isVisible(); }, 3000));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->elapsed_seconds >= 1; }, 15000));  // a second of video
  click(window->mini_window->stop_btn);
  ASSERT_TRUE(testsupport::wait_until([&] { return boxes.size() == 3; }, 15000));
  EXPECT_EQ(boxes[2].kind, "information") << boxes[2].text.toStdString();
  const auto info = probe_media(window->output_file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, grab_region(second).w);
  EXPECT_EQ(info->height, grab_region(second).h);
  // Back in board mode after the stop, the border stands around the board again.
  ASSERT_TRUE(window->border_window);
  EXPECT_EQ(window->border_window->geometry(), QRect(second.x, second.y, second.w, second.h));
}

TEST_F(BoardOnScreen, BoardGoneWhenTheModeIsChosenAgainIsNoLongerNamedFound) {
  desktop.show_board(QRect(300, 180, 640, 640));
  choose_board_mode();
  ASSERT_EQ(boxes.size(), 1u);
  ASSERT_EQ(boxes[0].kind, "information");
  ASSERT_TRUE(window->rec.board_info_label->text().startsWith("棋盘状态: 已识别 ("));

  // Another mode, the board taken off the screen, and the board mode again.
  choose_mode({"Down"}, MODE_AUDIO_ONLY);
  EXPECT_FALSE(window->rec.board_info_label->isVisible());
  desktop.show_board(std::nullopt);
  choose_mode({"Up"}, MODE_BOARD);
  ASSERT_TRUE(testsupport::wait_until([&] { return boxes.size() == 2; }, 5000));
  EXPECT_EQ(boxes[1].kind, "warning");
  EXPECT_FALSE(window->board_rect);
  EXPECT_FALSE(window->border_window);
  EXPECT_TRUE(window->rec.board_info_label->isVisible());
  EXPECT_EQ(window->rec.board_info_label->text(), "棋盘状态: 未识别");
  EXPECT_EQ(window->rec.board_info_label->styleSheet(), "color: #ef4444; font-size: 12px;");

  click(window->rec.start_btn);
  ASSERT_TRUE(testsupport::wait_until([&] { return boxes.size() == 3; }, 3000));
  EXPECT_EQ(boxes[2].text, "请先选择录制区域");
}

TEST_F(BoardOnScreen, WithoutABoardNothingStaleIsRecorded) {
  // An area chosen in another mode first.
  window->board_rect = CaptureRect{100, 100, 400, 300};
  desktop.show_board(std::nullopt);
  choose_board_mode();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, "warning");
  EXPECT_EQ(boxes[0].text, "未检测到棋盘，请确保棋盘在屏幕可见范围内，或使用「自定义区域录制」");
  EXPECT_FALSE(window->board_rect);
  EXPECT_FALSE(window->border_window);

  click(window->rec.retry_detect_btn);
  ASSERT_TRUE(testsupport::wait_until([&] { return boxes.size() == 2; }, 5000));
  EXPECT_EQ(boxes[1].kind, "warning");
  EXPECT_EQ(window->rec.board_info_label->text(), "棋盘状态: 未识别");
  EXPECT_EQ(window->rec.board_info_label->styleSheet(), "color: #ef4444; font-size: 12px;");

  click(window->rec.start_btn);
  ASSERT_TRUE(testsupport::wait_until([&] { return boxes.size() == 3; }, 3000));
  EXPECT_EQ(boxes[2].text, "请先选择录制区域");
  EXPECT_FALSE(window->is_recording);
}

}  // namespace
