/*
 * Builds each overlay widget directly, feeds it synthetic mouse and key events, and reads back its
 * geometry, labels, cursors and signals. The selection windows answer through signals carrying a
 * CaptureRect, so spies are attached before the events are sent, while the dialog is asked for its
 * rectangle through get_rect(). Sizes come in two forms that must not be mixed: the rectangle
 * handed on includes the 4-pixel border, and the label shows it 8 pixels smaller each way. A
 * widget closes once it has answered, so tests that need a second answer build a new one.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "overlays/adjustable_border_window.h"
#include "overlays/area_confirm_dialog.h"
#include "overlays/area_selector.h"
#include "overlays/border_window.h"
#include "overlays/brush_overlay.h"
#include "support/rect_print.h"
#include "support/test_support.h"

namespace {

// ---- The adjustable frame.

// (Qt's offscreen screen is 800 pixels wide: the frame stays inside it, so
// that its toolbar has room below it.)
TEST(AdjustableFrame, WindowIsTheRectangleWithTheToolbarBelow) {
  AdjustableBorderWindow f(40, 30, 700, 500);
  EXPECT_FALSE(f.isVisible());
  // The window is taller than the requested rectangle: 500 for the rectangle plus 50 for the
  // toolbar gives 550. The toolbar therefore starts at y 500, outside the recorded part.
  EXPECT_EQ(f.geometry(), QRect(40, 30, 700, 550));
  EXPECT_EQ(f.bottom_bar->geometry(), QRect(0, 500, 700, 50));
  // The border takes 4 pixels on each side, so 700 - 8 = 692 and 500 - 8 = 492.
  EXPECT_EQ(f.size_label->text(), "宽: 692 x 高: 492") << "the size recorded, inside the border";
  EXPECT_EQ(f.total_height, 550);
  const auto flags = f.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint) && flags.testFlag(Qt::WindowStaysOnTopHint) &&
              flags.testFlag(Qt::Tool));
  EXPECT_TRUE(f.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(f.cancel_btn->text(), "取消");
  EXPECT_EQ(f.ok_btn->text(), "确定");
  EXPECT_EQ(f.ok_btn->size(), QSize(70, 28));
}

TEST(AdjustableFrame, ButtonsAnswerOnceAndClose) {
  for (const bool ok : {true, false}) {
    AdjustableBorderWindow f(10, 20, 400, 300);
    f.show();
    QSignalSpy confirmed(&f, &AdjustableBorderWindow::confirmed);
    QSignalSpy cancelled(&f, &AdjustableBorderWindow::cancelled);
    QTest::mouseClick(ok ? f.ok_btn : f.cancel_btn, Qt::LeftButton);
    EXPECT_EQ(confirmed.count(), ok ? 1 : 0);
    EXPECT_EQ(cancelled.count(), ok ? 0 : 1);
    if (ok) {
      // The answer is the outer rectangle as constructed: neither reduced by the border, as the
      // label is, nor enlarged by the toolbar's 50 pixels.
      EXPECT_EQ(confirmed[0][0].value<CaptureRect>(), (CaptureRect{10, 20, 400, 300}));
    }
    EXPECT_FALSE(f.isVisible());
  }
  AdjustableBorderWindow f(10, 20, 400, 300);
  f.show();
  QSignalSpy confirmed(&f, &AdjustableBorderWindow::confirmed);
  QSignalSpy cancelled(&f, &AdjustableBorderWindow::cancelled);
  f.close();
  EXPECT_EQ(confirmed.count() + cancelled.count(), 0) << "closing otherwise answers nothing";
}

TEST(AdjustableFrame, DragsResizeTheWindowAndTheLabel) {
  AdjustableBorderWindow f(100, 100, 400, 300);
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  // Right edge out by 50, then the body down by 20.
  QTest::mousePress(&f, Qt::LeftButton, {}, QPoint(395, 150));
  EXPECT_EQ(f.cursor().shape(), Qt::SizeHorCursor);
  // The press at x 395 lies 5 pixels from the right edge of the 400 wide frame, so it grabs that
  // edge. The move of 50 to the right turns the width into 450 and leaves the position and height
  // alone.
  QTest::mouseMove(&f, QPoint(445, 150));
  QTest::mouseRelease(&f, Qt::LeftButton, {}, QPoint(445, 150));
  EXPECT_EQ(f.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(f.geometry(), QRect(100, 100, 450, 350));
  EXPECT_EQ(f.size_label->text(), "宽: 442 x 高: 292");
  EXPECT_EQ(f.bottom_bar->geometry(), QRect(0, 300, 450, 50));
  // The height is 300 + 50. A sideways drag gives no reason to change it.
  EXPECT_EQ(f.total_height, 350) << "kept from construction";

  QTest::mousePress(&f, Qt::LeftButton, {}, QPoint(200, 150));
  QTest::mouseMove(&f, QPoint(200, 170));
  // Positions are relative to the window, which has already moved down by 20, so this release lies
  // 20 pixels lower on the screen than the move did. The frame must stay at y 120: the move shifts
  // it, the release only ends the drag.
  QTest::mouseRelease(&f, Qt::LeftButton, {}, QPoint(200, 170));
  EXPECT_EQ(f.pos(), QPoint(100, 120));
  QSignalSpy confirmed(&f, &AdjustableBorderWindow::confirmed);
  f.on_ok();
  ASSERT_EQ(confirmed.count(), 1);
  // The answer follows both drags: y 120 from the move, width 450 from the resize, and height 300,
  // which is the window's 350 without the toolbar.
  EXPECT_EQ(confirmed[0][0].value<CaptureRect>(), (CaptureRect{100, 120, 450, 300}));
}

TEST(AdjustableFrame, OtherButtonsStartNoDragAndHoverShowsThePart) {
  AdjustableBorderWindow f(100, 100, 400, 300);
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  QTest::mousePress(&f, Qt::RightButton, {}, QPoint(200, 150));
  EXPECT_FALSE(f.dragging);
  // Five pixels from an edge still counts as that edge, and near two edges the diagonal shape
  // wins. The bottom edge is that of the rectangle, so y 295 of 300 resizes, while y 320, level
  // with the toolbar, shows the move shape.
  const std::pair<QPoint, Qt::CursorShape> hovers[] = {{{5, 150}, Qt::SizeHorCursor},
                                                      {{5, 5}, Qt::SizeFDiagCursor},
                                                      {{395, 5}, Qt::SizeBDiagCursor},
                                                      {{200, 295}, Qt::SizeVerCursor},
                                                      {{200, 150}, Qt::SizeAllCursor},
                                                      {{100, 320}, Qt::SizeAllCursor}};
  for (const auto& [pos, shape] : hovers) {
    QTest::mouseMove(&f, pos);
    EXPECT_EQ(f.cursor().shape(), shape) << pos.x() << "," << pos.y();
  }
  // The right button was pressed before these moves, so an unchanged geometry also shows that they
  // dragged nothing.
  EXPECT_EQ(f.geometry(), QRect(100, 100, 400, 350));
}

// ---- The border window.

TEST(BorderWindow, ClickThroughRingAroundTheRectangle) {
  BorderWindow b;
  EXPECT_FALSE(b.isVisible());
  EXPECT_EQ(b.size(), QSize(100, 100));
  const auto flags = b.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(flags.testFlag(Qt::Tool) && flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(b.testAttribute(Qt::WA_ShowWithoutActivating));
  // The window starts at 100 × 100, so the mask checked below has to follow this resize. For 300 ×
  // 200 the ring covers x 0 to 3 and 296 to 299, y 0 to 3 and 196 to 199, which makes (4, 4) and
  // (295, 195) the nearest points inside it.
  b.setGeometry(50, 60, 300, 200);
  b.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
  // Only the outer 4 pixels are part of the window; the grabbed middle never is.
  const QRegion mask = b.mask();
  EXPECT_TRUE(mask.contains(QPoint(2, 100)));
  EXPECT_TRUE(mask.contains(QPoint(297, 197)));
  EXPECT_FALSE(mask.contains(QPoint(4, 4)));
  EXPECT_FALSE(mask.contains(QPoint(150, 100)));
  EXPECT_FALSE(mask.contains(QPoint(295, 195)));

  // The dashed line is drawn 2 pixels in, in the palette's red.
  const QImage img = b.grab().toImage();
  // grab() renders without applying the mask, so paint in the middle would be counted here even
  // though the mask hides it on the screen.
  int red_on_line = 0, painted_elsewhere = 0;
  for (int x = 0; x < img.width(); ++x)
    for (int y = 0; y < img.height(); ++y) {
      const QColor c = img.pixelColor(x, y);
      const bool on_ring = x < 4 || y < 4 || x >= img.width() - 4 || y >= img.height() - 4;
      if (c.alpha() > 0 && !on_ring) ++painted_elsewhere;
      if (on_ring && c.red() > 200 && c.green() < 120 && c.alpha() > 100) ++red_on_line;
    }
  // The outline is roughly 1000 pixels long, so this bound leaves room for the gaps between dashes
  // and still fails when no line is drawn.
  EXPECT_GT(red_on_line, 300);
  EXPECT_EQ(painted_elsewhere, 0);
}

// ---- The full-screen selector.

class Selector : public ::testing::Test {
 protected:
  // The fixed size keeps the coordinates and the toolbar position independent of the screen. A
  // failed assertion here makes the framework skip the test body.
  void SetUp() override {
    s.setGeometry(0, 0, 800, 600);
    s.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
  }
  // One move is enough, because the rectangle is spanned between the press and the latest
  // position. It stays selected after the release, ready for a confirming key or click.
  void drag(QPoint from, QPoint to) {
    QTest::mousePress(&s, Qt::LeftButton, {}, from);
    QTest::mouseMove(&s, to);
    QTest::mouseRelease(&s, Qt::LeftButton, {}, to);
  }
  // Sends the press straight to the selector, whichever widget has the focus. sendEvent() returns
  // after the handler has run, so the effect can be checked on the next line.
  void key(int k) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(&s, &e);
  }
  AreaSelector s;
  // Declared after the selector because members are built in order and destroyed in reverse: the
  // spy needs a live sender to connect to.
  QSignalSpy selected{&s, &AreaSelector::area_selected};
};

TEST_F(Selector, DragShowsTheSizeInEitherDirection) {
  // Dragging up and to the left must still give the top left corner and positive sides: 300 - 100
  // = 200 and 250 - 120 = 130. These are plain differences, not the inclusive 201 × 131 of a QRect
  // built from two points.
  drag({300, 250}, {100, 120});
  EXPECT_EQ((CaptureRect{s.x, s.y, s.w, s.h}), (CaptureRect{100, 120, 200, 130}));
  EXPECT_EQ(s.size_label->text(), "宽: 192 x 高: 122");
  drag({100, 120}, {300, 250});
  EXPECT_EQ((CaptureRect{s.x, s.y, s.w, s.h}), (CaptureRect{100, 120, 200, 130}));
  EXPECT_EQ(s.bottom_bar->geometry(), QRect(0, 600 - 44, 800, 44));
  // A new press alone changes neither the rectangle nor the label.
  QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(s.w, 200);
  EXPECT_EQ(s.size_label->text(), "宽: 192 x 高: 122");
}

TEST_F(Selector, SidesOfFiftyAreRefusedFiftyOneAccepted) {
  // One side at the limit is enough to refuse the area, however long the other is. Each way of
  // confirming is tried, and the selector stays open for another attempt.
  drag({100, 100}, {150, 300});  // 50 × 200
  QTest::mouseDClick(&s, Qt::LeftButton, {}, QPoint(150, 300));
  key(Qt::Key_Return);
  key(Qt::Key_Enter);
  EXPECT_EQ(selected.count(), 0);
  EXPECT_TRUE(s.isVisible());

  drag({100, 100}, {151, 151});  // 51 × 51
  key(Qt::Key_Return);
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected[0][0].value<CaptureRect>(), (CaptureRect{100, 100, 51, 51}));
  EXPECT_TRUE(s.isVisible()) << "closes 100 ms later";
  // The signal is emitted at once but the hiding comes later from the event loop, so it has to be
  // waited for.
  ASSERT_TRUE(testsupport::wait_until([&] { return !s.isVisible(); }, 10000));
}

TEST_F(Selector, RightDoubleClickConfirmsOthersButtonsDoNothing) {
  drag({10, 10}, {210, 110});
  QTest::mousePress(&s, Qt::RightButton, {}, QPoint(400, 400));
  QTest::mouseMove(&s, QPoint(450, 450));
  // The right press and the move after it leave the selection alone, so the double click below
  // confirms the first drag although it lands outside that rectangle.
  EXPECT_EQ(s.w, 200);
  QTest::mouseDClick(&s, Qt::RightButton, {}, QPoint(400, 400));
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected[0][0].value<CaptureRect>(), (CaptureRect{10, 10, 200, 100}));
}

// The button differs from Return and the double click here: with a side of 40 it gives no answer
// either, but it closes the selector instead of leaving it open.
TEST_F(Selector, OkWithATooSmallAreaClosesWithoutOne) {
  drag({100, 100}, {200, 140});  // 100 × 40
  QTest::mouseClick(s.ok_btn, Qt::LeftButton);
  ASSERT_TRUE(testsupport::wait_until([&] { return !s.isVisible(); }, 10000));
  EXPECT_EQ(selected.count(), 0);
}

TEST_F(Selector, EscapeClosesAtOnceOtherKeysDoNothing) {
  // This area is large enough to be confirmed, so the missing signal shows that Escape discards a
  // valid selection.
  drag({100, 100}, {300, 300});
  key(Qt::Key_A);
  key(Qt::Key_Space);
  EXPECT_TRUE(s.isVisible());
  key(Qt::Key_Escape);
  EXPECT_FALSE(s.isVisible());
  EXPECT_EQ(selected.count(), 0);
}

// ---- The confirmation dialog.

TEST(AreaConfirmDialog, EditedSizeOrTheProposedRectangle) {
  struct Case {
    const char *width, *height;
    CaptureRect rect;
  };
  // A number below 50 is raised to 50, side by side: 30 and 0 give 50 × 50. A text that is no
  // whole number, or does not fit an int (2147483648 is one too many), rejects both fields, so a
  // good 640 beside "abc" still yields the proposed 320 × 240. Outer spaces and a leading plus are
  // accepted, a space after the plus is not.
  const Case cases[] = {
      {"640", "480", {100, 200, 640, 480}},
      {"30", "0", {100, 200, 50, 50}},
      {"-100", "480", {100, 200, 50, 480}},
      {" 800 ", "+640", {100, 200, 800, 640}},
      {"", "480", {100, 200, 320, 240}},
      {"12.5", "480", {100, 200, 320, 240}},
      {"640", "abc", {100, 200, 320, 240}},
      {"+", "480", {100, 200, 320, 240}},
      {"+ 5", "480", {100, 200, 320, 240}},
      {"99999999999", "480", {100, 200, 320, 240}},
      {"2147483648", "480", {100, 200, 320, 240}},
  };
  for (const Case& c : cases) {
    AreaConfirmDialog d(100, 200, 320, 240);
    EXPECT_EQ(d.windowTitle(), "确认录制区域");
    EXPECT_EQ(d.pos_label->text(), "(100, 200)");
    d.width_edit->setText(c.width);
    d.height_edit->setText(c.height);
    EXPECT_EQ(d.get_rect(), c.rect) << c.width << " / " << c.height;
  }
}

TEST(AreaConfirmDialog, CancelKeepsTheTypedTexts) {
  AreaConfirmDialog d(1, 2, 300, 200, "区域");
  EXPECT_EQ(d.size(), QSize(300, 150));
  d.show();
  d.width_edit->setText("700");
  // The button is found by its text, and the assertion below must come before the iterator is
  // dereferenced.
  auto buttons = d.findChildren<QPushButton*>();
  auto cancel = std::find_if(buttons.begin(), buttons.end(), [](QPushButton* b) { return b->text() == "取消"; });
  ASSERT_NE(cancel, buttons.end());
  QTest::mouseClick(*cancel, Qt::LeftButton);
  EXPECT_EQ(d.result(), QDialog::Rejected);
  // Rejecting does not reset the fields: the width is the typed 700 and the height the prefilled
  // 200. The caller has to look at result() to know whether the rectangle was accepted.
  EXPECT_EQ(d.get_rect(), (CaptureRect{1, 2, 700, 200}));
}

// Enter ending the typing in a field presses no button (the first one would
// be 取消); Escape still cancels.
TEST(AreaConfirmDialog, EnterInAFieldKeepsTheDialogOpen) {
  AreaConfirmDialog d(1, 2, 300, 200);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  // Qt makes push buttons in a dialog auto-default, and a default button is pressed by Enter from
  // a line edit.
  for (QPushButton* b : d.findChildren<QPushButton*>()) EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
  // A new dialog's result equals Rejected, so an unwanted cancel could not be told from no answer.
  // The value -1 is neither Rejected nor Accepted.
  d.setResult(-1);
  for (QLineEdit* edit : {d.width_edit, d.height_edit}) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.result(), -1);
  }
  QTest::keyClick(d.height_edit, Qt::Key_Escape);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), QDialog::Rejected);
}

// ---- The drawing layer as the selections create it.

TEST(BrushOverlay, CreatedHiddenEmptyAndTransparentToTheMouse) {
  BrushOverlay b(10, 20, 300, 200);
  EXPECT_FALSE(b.isVisible());
  EXPECT_EQ(b.geometry(), QRect(10, 20, 300, 200));
  EXPECT_TRUE(b.testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(b.canvas.size(), QSize(300, 200));
  EXPECT_TRUE(b.canvas.toImage().pixelColor(5, 5) == QColor(Qt::transparent));
  EXPECT_TRUE(b.history.isEmpty());
  EXPECT_EQ(b.current_tool, "pen");
  EXPECT_EQ(b.pen_size, 3);
  // The history is empty at first, so without this step the check after refit() could not show
  // that it is dropped.
  b.clear();  // an undoable step
  // Set directly rather than through activate_brush(), which would also show the layer.
  b.brush_active = true;
  b.refit(5, 6, 120, 90);
  EXPECT_EQ(b.geometry(), QRect(5, 6, 120, 90));
  EXPECT_EQ(b.temp_canvas.size(), QSize(120, 90));
  EXPECT_TRUE(b.history.isEmpty());
  EXPECT_FALSE(b.brush_active);
}

}  // namespace
