/*
 * Tests how the area to record is chosen: from a list of windows, with an adjustable frame, or by
 * dragging on a full-screen selector. All these ways end in the main window's board_rect, its
 * border window and its brush layer, and the tests check that a cancelled or abandoned selection
 * leaves board_rect alone. The fixture replaces the window list and the warning box through
 * function members of the main window, so no real desktop is read. A test fills `desktop` and
 * queues the dialog's answer before it starts a window selection.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <map>

#include "app/main_window.h"
#include "overlays/window_picking.h"
#include "recording/capture_geometry.h"
#include "support/private_home.h"
#include "support/rect_print.h"

// googletest finds PrintTo through the namespace of the argument, and QString is in the global
// one, so this has to stay outside the anonymous namespace below. It makes failure messages show
// readable text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
#include "support/test_support.h"

namespace {

// A desktop of made-up windows, topmost first. A window without a rectangle
// is one whose geometry query fails; `titles` answers in turn, so a window
// can lose its title between the two reads.
struct FakeWindow {
  platform::WindowId id;
  std::vector<std::string> titles;
  // Holds left, top, right and bottom, not a size: {100, 80, 900, 680} is listed as "(100, 80,
  // 800x600)".
  std::optional<platform::WindowRect> rect;
  bool visible = true;
};

// Answers the window queries from a fixed list. Each object counts title reads from zero, so a new
// object replays the titles from the start.
class FakeWindowList : public platform::WindowList {
 public:
  explicit FakeWindowList(std::vector<FakeWindow> ws) : windows_(std::move(ws)) {}
  std::vector<platform::WindowId> windows() override {
    std::vector<platform::WindowId> ids;
    for (const auto& w : windows_) ids.push_back(w.id);
    return ids;
  }
  bool is_visible(platform::WindowId id) override { return find(id).visible; }
  bool is_viewable(platform::WindowId id) override { return find(id).visible; }
  std::string title(platform::WindowId id) override {
    FakeWindow& w = find(id);
    // operator[] starts an unknown id at 0, and the last title repeats once the list is used up.
    // For {"Lost its title", ""} the first read gives the title and every later read gives "".
    const std::size_t n = reads_[id]++;
    return w.titles.empty() ? std::string() : w.titles[std::min(n, w.titles.size() - 1)];
  }
  std::optional<platform::WindowRect> rect(platform::WindowId id) override { return find(id).rect; }

 private:
  // Returns a reference into `windows_`, which never changes size after construction. An id that
  // was not handed out by windows() throws and so fails the test.
  FakeWindow& find(platform::WindowId id) {
    for (auto& w : windows_)
      if (w.id == id) return w;
    throw std::runtime_error("no such window");
  }
  std::vector<FakeWindow> windows_;
  std::map<platform::WindowId, std::size_t> reads_;
};

// The limit is exclusive and holds for both sides: 50 pixels in either direction drops a window,
// 51x51 stays. Window 8 has a title at the first read only and is dropped too. The maximised one
// keeps its negative origin, and its "%1" has to come through unchanged although the item text has
// numbers filled in.
TEST(WindowPicking, OnlyVisibleTitledWindowsOverFiftyPixels) {
  FakeWindowList list({
      {1, {"Editor"}, platform::WindowRect{100, 80, 900, 680}},
      {2, {"Fifty wide"}, platform::WindowRect{0, 0, 50, 300}},
      {3, {"Fifty high"}, platform::WindowRect{0, 0, 300, 50}},
      {4, {"Just enough"}, platform::WindowRect{0, 0, 51, 51}},
      {5, {""}, platform::WindowRect{0, 0, 400, 400}},
      {6, {"Hidden"}, platform::WindowRect{0, 0, 400, 400}, false},
      {7, {"Gone while measured"}, std::nullopt},
      {8, {"Lost its title", ""}, platform::WindowRect{0, 0, 400, 400}},
      {9, {"最大化 %1"}, platform::WindowRect{-8, -8, 1928, 1088}},
  });
  const std::vector<WindowEntry> entries = list_windows(list);
  QStringList items;
  for (const auto& e : entries) items << item_text(e);
  EXPECT_EQ(items, (QStringList{"Editor (100, 80, 800x600)", "Just enough (0, 0, 51x51)",
                                "最大化 %1 (-8, -8, 1936x1096)"}));
  EXPECT_EQ(entries[0].handle, 1u);
}

TEST(WindowPicking, DefaultCustomAreaIsCentredAndAtMost800By600) {
  const std::pair<QSize, CaptureRect> cases[] = {
      {{1920, 1080}, {560, 270, 800, 540}},
      {{1366, 768}, {341, 192, 683, 384}},
      {{2560, 1440}, {880, 420, 800, 600}},
      {{1365, 768}, {341, 192, 682, 384}},
  };
  // The numbers follow half the screen, capped at 800x600 and centred with whole-number division.
  // For 1920x1080 that is 800 (capped from 960) by 540 at ((1920-800)/2, (1080-540)/2) = (560,
  // 270). For 1365 the width is 682 and x is 683/2 = 341.
  for (const auto& [screen, rect] : cases) EXPECT_EQ(default_custom_area(screen.width(), screen.height()), rect);
}

// The main window with its message boxes recorded and a made-up desktop.
class AreaSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<ScreenRecorderApp>();
    // Records "title|text" instead of opening a box, which would wait for a click that nobody
    // makes.
    window->message_boxes.warning = [this](QWidget*, const QString& title, const QString& text) {
      warnings << title + "|" + text;
    };
    // Copies `desktop` when the list is opened, not here, so a test can set or change it right up
    // to the selection.
    window->area_selection->open_window_list = [this] { return std::make_unique<FakeWindowList>(desktop); };
    window->show();
  }
  AreaSelection& sel() { return *window->area_selection; }
  AdjustableBorderWindow* frame() { return sel().adjustable_border; }

  // Answers the next window list dialog by choosing item `index`, or cancels it.
  void answer_window_dialog(std::optional<int> index) {
    // Has to be called before the selection starts: the dialog is modal and holds up its caller,
    // so the answer is given from the event loop while that call is still running. The `index` is
    // captured by value because this function has returned by then.
    QTimer::singleShot(0, [this, index] {
      // The timer may fire before the dialog is up, so this keeps waiting for a modal widget for
      // up to 3 seconds.
      ASSERT_TRUE(testsupport::wait_until([] { return QApplication::activeModalWidget() != nullptr; }, 3000));
      auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->windowTitle(), "选择窗口");
      EXPECT_EQ(dialog->labelText(), "请选择要录制的窗口:");
      dialog_items = dialog->comboBoxItems();
      // Can only be seen while the dialog is open, so it is stored here for the test to check
      // afterwards.
      main_hidden_during_dialog = window->isHidden();
      if (!index) {
        dialog->reject();
        return;
      }
      auto* combo = dialog->findChild<QComboBox*>();
      ASSERT_NE(combo, nullptr);
      EXPECT_EQ(combo->currentIndex(), 0);
      combo->setCurrentIndex(*index);
      dialog->accept();
    });
  }

  // Declared ahead of the main window, so the private home is in place before SetUp builds the
  // window and is still there while the window is destroyed.
  PrivateHome home;
  std::vector<FakeWindow> desktop;
  std::unique_ptr<ScreenRecorderApp> window;
  QStringList warnings;
  QStringList dialog_items;
  bool main_hidden_during_dialog = false;
};

TEST_F(AreaSelectionTest, CustomAreaConfirmedTwiceLeavesOneBorderAndOneLayer) {
  // Changing the mode in the combo box is what starts the selection; no further call is needed.
  window->rec.screen_type_combo->setCurrentText(MODE_CUSTOM_AREA);
  EXPECT_TRUE(window->isHidden());
  ASSERT_TRUE(frame());
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  const CaptureRect expected = default_custom_area(screen.width(), screen.height());
  // The frame is 50 pixels taller than the area it stands for. Those extra pixels must not end up
  // in board_rect or in the border's geometry, as the checks below confirm.
  EXPECT_EQ(frame()->geometry(), QRect(expected.x, expected.y, expected.w, expected.h + 50));

  QTest::mouseClick(frame()->ok_btn, Qt::LeftButton);
  EXPECT_EQ(window->board_rect, expected);
  EXPECT_FALSE(frame());
  EXPECT_TRUE(window->isVisible());
  // QPointers become null when their object is deleted, which lets the end of the test see that
  // the first pair is really gone and not merely hidden.
  QPointer<BorderWindow> first_border = window->border_window;
  QPointer<BrushOverlay> first_layer = window->brush_overlay;
  ASSERT_TRUE(first_border && first_layer);
  EXPECT_TRUE(first_border->isVisible());
  EXPECT_EQ(first_border->geometry(), QRect(expected.x, expected.y, expected.w, expected.h));
  EXPECT_FALSE(first_layer->isVisible());
  EXPECT_EQ(first_layer->geometry(), first_border->geometry());
  EXPECT_TRUE(window->rec.selected_area_label->isVisible());
  // Where the area is, and the size of its video.
  const CaptureRect recorded = grab_region(expected);
  // The label shows the size that grab_region gives, not the size of the chosen rectangle: in a
  // later test a 600x500 area reads 592x492.
  EXPECT_EQ(window->rec.selected_area_label->text(),
            QString("已选择区域: (%1, %2) %3x%4").arg(expected.x).arg(expected.y).arg(recorded.w).arg(recorded.h));

  window->start_custom_area_selection();
  QTest::mouseClick(frame()->ok_btn, Qt::LeftButton);
  QTest::qWait(0);
  // A deleteLater takes effect only once its event is handled, so those events are delivered
  // before asking whether the old windows still exist.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first_border);
  EXPECT_FALSE(first_layer);
  EXPECT_TRUE(window->border_window && window->brush_overlay);
}

TEST_F(AreaSelectionTest, CancelKeepsTheEarlierRectangleAndShowsTheWindow) {
  window->board_rect = CaptureRect{10, 20, 300, 400};
  window->rec.screen_type_combo->setCurrentText(MODE_CUSTOM_AREA);
  ASSERT_TRUE(frame());
  QTest::mouseClick(frame()->cancel_btn, Qt::LeftButton);
  EXPECT_TRUE(window->isVisible());
  // The rectangle set before the selection survives, and no border is made for it.
  EXPECT_EQ(window->board_rect, (CaptureRect{10, 20, 300, 400}));
  EXPECT_FALSE(window->border_window);
  EXPECT_FALSE(window->rec.selected_area_label->isVisible());
  EXPECT_FALSE(frame());
}

TEST_F(AreaSelectionTest, AFrameLeftOpenNeverAnswersLater) {
  desktop = {{1, {"Editor"}, platform::WindowRect{100, 80, 900, 680}}};
  answer_window_dialog(0);
  window->rec.screen_type_combo->setCurrentText(MODE_WINDOW);
  QPointer<AdjustableBorderWindow> picked = frame();
  ASSERT_TRUE(picked);
  EXPECT_TRUE(window->isVisible()) << "the main window stays usable while the frame is open";

  // The user changes the mode instead of answering: the frame goes.
  window->rec.screen_type_combo->setCurrentText(MODE_FULL_SCREEN);
  EXPECT_FALSE(frame());
  // A closed frame may be deleted already or still be waiting for its deletion, so either a null
  // pointer or a hidden window is accepted.
  EXPECT_TRUE(!picked || !picked->isVisible());
  if (picked) picked->on_ok();  // whatever still reaches it does nothing
  EXPECT_FALSE(window->board_rect);
  EXPECT_FALSE(window->border_window);

  // A new selection also closes a frame left open.
  answer_window_dialog(0);
  window->select_window();
  picked = frame();
  window->start_custom_area_selection();
  // data() is null if the old frame has been deleted, so this also demands that a new frame
  // exists.
  EXPECT_NE(frame(), picked.data());
  EXPECT_TRUE(!picked || !picked->isVisible());
  if (picked) picked->on_ok();
  EXPECT_FALSE(window->board_rect);
  EXPECT_TRUE(window->isHidden()) << "the custom frame is still open";
  QTest::mouseClick(frame()->cancel_btn, Qt::LeftButton);
  EXPECT_TRUE(window->isVisible());
}

// (Qt's offscreen screen is 800 pixels wide: rectangles stay inside it.)
TEST_F(AreaSelectionTest, PickedWindowIsFramedAndAdoptedWithAHiddenBorder) {
  desktop = {{1, {"Editor"}, platform::WindowRect{50, 40, 650, 540}},
             {2, {"Tiny"}, platform::WindowRect{0, 0, 40, 40}}};
  // Index 0 is the only entry, since the 40x40 "Tiny" is under the size limit and is not listed.
  answer_window_dialog(0);
  window->rec.screen_type_combo->setCurrentText(MODE_WINDOW);
  EXPECT_TRUE(main_hidden_during_dialog);
  EXPECT_EQ(dialog_items, QStringList{"Editor (50, 40, 600x500)"});
  ASSERT_TRUE(frame());
  // The window's rectangle {50, 40, 650, 540} is 600x500, and the frame adds its 50 pixels at the
  // bottom: 600x550.
  EXPECT_EQ(frame()->geometry(), QRect(50, 40, 600, 550));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->rec.selected_window_label->text(), "已选择窗口: Editor");
  EXPECT_TRUE(window->rec.selected_window_label->isVisible());

  QTest::mouseClick(frame()->ok_btn, Qt::LeftButton);
  EXPECT_EQ(window->board_rect, (CaptureRect{50, 40, 600, 500}));
  ASSERT_TRUE(window->border_window);
  EXPECT_FALSE(window->border_window->isVisible()) << "shown when a recording starts";
  EXPECT_EQ(window->border_window->geometry(), QRect(50, 40, 600, 500));
  EXPECT_EQ(window->rec.selected_area_label->text(), "已选择区域: (50, 40) 592x492");
  EXPECT_TRUE(window->rec.selected_area_label->isVisible());
  EXPECT_TRUE(window->rec.selected_window_label->isVisible());
}

TEST_F(AreaSelectionTest, PickIsByPositionInTheList) {
  // Equal texts, and a title whose text stands inside a later one.
  desktop = {{1, {"B"}, platform::WindowRect{5, 10, 305, 210}},
             {2, {"AB"}, platform::WindowRect{5, 10, 305, 210}},
             {3, {"Same"}, platform::WindowRect{50, 60, 450, 360}},
             {4, {"Same"}, platform::WindowRect{50, 60, 450, 360}}};
  // The text of entry 1, "AB (5, 10, 300x200)", ends with the whole text of entry 0, so a search
  // by contained text would stop at "B". Entries 2 and 3 read exactly the same.
  const std::pair<int, QString> picks[] = {{1, "AB"}, {3, "Same"}};
  for (const auto& [index, title] : picks) {
    answer_window_dialog(index);
    window->select_window();
    ASSERT_TRUE(frame());
    EXPECT_EQ(window->rec.selected_window_label->text(), "已选择窗口: " + title);
  }
  EXPECT_EQ(frame()->geometry(), QRect(50, 60, 400, 350));
}

TEST_F(AreaSelectionTest, CancelledOrEmptyListChangesNothing) {
  window->board_rect = CaptureRect{1, 2, 300, 300};
  desktop = {{1, {"Editor"}, platform::WindowRect{100, 80, 900, 680}}};
  // No index means the dialog is rejected, which must neither warn nor touch the rectangle.
  answer_window_dialog(std::nullopt);
  window->select_window();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(frame());
  EXPECT_FALSE(window->rec.selected_window_label->isVisible());
  EXPECT_TRUE(warnings.isEmpty());

  // A window without a title is filtered out, which leaves the list empty. No dialog opens then,
  // so no answer is queued, only the warning appears.
  desktop = {{1, {""}, platform::WindowRect{100, 80, 900, 680}}};
  window->select_window();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(warnings, QStringList{"提示|未找到可见窗口"});
  EXPECT_EQ(window->board_rect, (CaptureRect{1, 2, 300, 300}));

  // No display to list at all counts as no window.
  window->area_selection->open_window_list = [] { return nullptr; };
  window->select_window();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(warnings.size(), 2);
}

TEST_F(AreaSelectionTest, RectanglesAreClippedToTheScreenWhenAdopted) {
  const QRect desk = QGuiApplication::primaryScreen()->virtualGeometry();
  // QRect::right() is x + width - 1, so right() + 9 lies 8 pixels beyond the edge, matching the 8
  // on the left and top. On a desktop 800 wide starting at 0 the window spans -8 to 808 and is
  // clipped to 0 to 800, with a height of 300.
  desktop = {{1, {"Maximised"}, platform::WindowRect{desk.x() - 8, desk.y() - 8, desk.right() + 9, desk.y() + 300}}};
  answer_window_dialog(0);
  window->select_window();
  ASSERT_TRUE(frame());
  EXPECT_EQ(frame()->pos(), QPoint(desk.x() - 8, desk.y() - 8)) << "framed where the window is";
  QTest::mouseClick(frame()->ok_btn, Qt::LeftButton);
  EXPECT_EQ(window->board_rect, (CaptureRect{desk.x(), desk.y(), desk.width(), 300}));
  EXPECT_EQ(window->border_window->geometry(), QRect(desk.x(), desk.y(), desk.width(), 300));

  // Wholly off the screen: nothing to record, nothing changes.
  window->adopt_capture_rect({desk.right() + 10, 0, 300, 300}, ScreenRecorderApp::BorderShow::Shown);
  EXPECT_EQ(window->board_rect, (CaptureRect{desk.x(), desk.y(), desk.width(), 300}));
}

TEST_F(AreaSelectionTest, FullScreenSelectorAdoptsOrBringsTheWindowBack) {
  window->manual_select_area();
  EXPECT_TRUE(window->isHidden());
  QPointer<AreaSelector> s = sel().selector;
  ASSERT_TRUE(s);
  QTest::keyClick(s, Qt::Key_Escape);
  EXPECT_TRUE(window->isVisible()) << "Escape brings the main window back";
  EXPECT_FALSE(window->board_rect);

  window->manual_select_area();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(s) << "the earlier selector is released";
  s = sel().selector;
  // Dragging from (120, 80) to (760, 560) gives 640x480. The drag alone adopts nothing; the Return
  // key confirms it.
  QTest::mousePress(s, Qt::LeftButton, {}, QPoint(120, 80));
  QTest::mouseMove(s, QPoint(760, 560));
  QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(760, 560));
  QTest::keyClick(s, Qt::Key_Return);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(s->isVisible()) << "the selector closes 100 ms after the main window is back";
  EXPECT_EQ(window->board_rect, (CaptureRect{120, 80, 640, 480}));
  EXPECT_TRUE(window->border_window && window->border_window->isVisible());
  EXPECT_EQ(window->rec.selected_area_label->text(), "已选择区域: (120, 80) 632x472");
  ASSERT_TRUE(testsupport::wait_until([&] { return !s->isVisible(); }, 10000));

  // "确定" with too small an area closes the selector and brings the window back.
  window->manual_select_area();
  s = sel().selector;
  // Nothing was dragged on this new selector, so there is no area to adopt and the 640x480 from
  // before has to remain.
  QTest::mouseClick(s->ok_btn, Qt::LeftButton);
  ASSERT_TRUE(testsupport::wait_until([&] { return window->isVisible(); }, 10000));
  EXPECT_EQ(window->board_rect, (CaptureRect{120, 80, 640, 480}));
}

// Counts the Show events of the object it watches.
class ShowCounter : public QObject {
 public:
  int shown = 0;

 protected:
  // Passes every event on through the base class, which returns false, so watching does not change
  // what the window does.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shown;
    return QObject::eventFilter(watched, event);
  }
};

// The program quits while the selector is open: the dying selector says
// nothing to a main window that is being destroyed around it.
TEST_F(AreaSelectionTest, QuittingDuringASelectionNeverShowsTheDyingWindow) {
  window->manual_select_area();
  QPointer<AreaSelector> s = sel().selector;
  ASSERT_TRUE(s && s->isVisible());
  ASSERT_TRUE(window->isHidden());
  ShowCounter counter;
  // Installed once the window is already hidden, so earlier Show events do not count. The counter
  // is needed because a destroyed window can no longer be asked whether it was shown, and it
  // outlives reset() as a local object.
  window->installEventFilter(&counter);
  window.reset();
  EXPECT_FALSE(s) << "the selector goes with the main window";
  EXPECT_EQ(counter.shown, 0) << "the main window is not shown while it is destroyed";
}

TEST_F(AreaSelectionTest, HiddenButtonsOpenTheSelectorAndTheWindowList) {
  EXPECT_FALSE(window->rec.area_select_btn->isVisible());
  EXPECT_FALSE(window->rec.window_select_btn->isVisible());
  EXPECT_EQ(window->rec.area_select_btn->text(), "  点击选择录制区域");
  EXPECT_EQ(window->rec.window_select_btn->text(), "  点击选择窗口");
  // click() works on a hidden button as long as it is enabled, so the test need not make it
  // visible first.
  window->rec.area_select_btn->click();
  ASSERT_TRUE(sel().selector);
  EXPECT_TRUE(sel().selector->isVisible());
  sel().selector->close();
  EXPECT_TRUE(window->isVisible());
}

}  // namespace
