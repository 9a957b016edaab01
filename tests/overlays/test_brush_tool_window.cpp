// The drawing tool window: what it shows when built, the pen-size buttons'
// single check mark and report, the tool buttons left to their owner, and
// dragging the bar by its background.

#include "overlays/brush_tool_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QTest>

#include <vector>

#include "app/fa_icon.h"

namespace {

// Where each item sits in the bar, left to right.
enum class Item { Tool, Space, Separator, Size, Action };

TEST(BrushToolWindowBuild, StartsHiddenWithPenAndThinCheckedAndReportsNothing) {
  BrushToolWindow w;
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(w.isWindow());
  EXPECT_EQ(w.windowFlags(), Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  EXPECT_FALSE(w.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_FALSE(w.hasMouseTracking());
  EXPECT_EQ(w.minimumSize(), QSize(290, 40));
  EXPECT_EQ(w.maximumSize(), QSize(290, 40));
  EXPECT_FALSE(w.dragging);
  EXPECT_FALSE(w.drag_pos);
  EXPECT_FALSE(w._size_callback);

  // Tool and action buttons: icon only, a tooltip; only the tools are checkable.
  const struct {
    QPushButton* btn;
    const char* icon;
    QString tooltip;
    bool checkable;
    bool checked;
  } icons[] = {
      {w.pen_btn, "fa5s.pencil-alt", "画笔", true, true},   {w.rect_btn, "fa5s.square", "矩形", true, false},
      {w.circle_btn, "fa5s.circle", "圆形", true, false},   {w.arrow_btn, "fa5s.arrow-right", "箭头", true, false},
      {w.undo_btn, "fa5s.undo", "撤销", false, false},      {w.delete_btn, "fa5s.trash", "清空", false, false},
      {w.close_btn, "fa5s.times", "关闭", false, false},
  };
  const QFontMetrics icon_font{QFont(fa_font_family())};
  for (const auto& c : icons) {
    SCOPED_TRACE(c.icon);
    ASSERT_NE(c.btn, nullptr);
    EXPECT_EQ(c.btn->parent(), &w);
    EXPECT_TRUE(c.btn->text().isEmpty());
    EXPECT_FALSE(c.btn->icon().isNull());
    EXPECT_TRUE(icon_font.inFontUcs4(fa_glyph(c.icon)));
    EXPECT_EQ(c.btn->iconSize(), QSize(12, 12));
    EXPECT_EQ(c.btn->size(), QSize(28, 24));
    EXPECT_EQ(c.btn->toolTip(), c.tooltip);
    EXPECT_EQ(c.btn->isCheckable(), c.checkable);
    EXPECT_EQ(c.btn->isChecked(), c.checked);
  }
  EXPECT_EQ(w.tool_btns, (QList<QPushButton*>{w.pen_btn, w.rect_btn, w.circle_btn, w.arrow_btn}));

  // Size buttons: text only, no tooltip, the pointing hand, thin checked.
  const struct {
    QString text;
    int size;
    bool checked;
  } sizes[] = {{"细", 2, true}, {"中", 4, false}, {"粗", 8, false}};
  ASSERT_EQ(w.size_btns.size(), 3);
  for (int i = 0; i < 3; ++i) {
    QPushButton* b = w.size_btns[i];
    SCOPED_TRACE(sizes[i].size);
    EXPECT_EQ(b->parent(), &w);
    EXPECT_EQ(b->text(), sizes[i].text);
    EXPECT_TRUE(b->icon().isNull());
    EXPECT_TRUE(b->toolTip().isEmpty());
    EXPECT_EQ(BrushToolWindow::size_of(b), sizes[i].size);
    EXPECT_EQ(b->size(), QSize(28, 22));
    EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(b->isCheckable());
    EXPECT_EQ(b->isChecked(), sizes[i].checked);
  }
  EXPECT_EQ(BrushToolWindow::size_of(w.pen_btn), 0);
  EXPECT_EQ(BrushToolWindow::INITIAL_SIZE, 2);

  // The fifteen items, left to right; no stretch.
  auto* layout = qobject_cast<QHBoxLayout*>(w.layout());
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->contentsMargins(), QMargins(6, 4, 6, 4));
  EXPECT_EQ(layout->spacing(), 4);
  const std::vector<Item> want = {Item::Tool,  Item::Tool, Item::Tool,      Item::Tool,   Item::Space,
                                  Item::Separator, Item::Space, Item::Size, Item::Size,   Item::Size,
                                  Item::Space, Item::Separator, Item::Action, Item::Action, Item::Action};
  ASSERT_EQ(layout->count(), static_cast<int>(want.size()));
  std::vector<QWidget*> buttons;
  for (int i = 0; i < layout->count(); ++i) {
    SCOPED_TRACE(i);
    QLayoutItem* item = layout->itemAt(i);
    QWidget* widget = item->widget();
    switch (want[static_cast<size_t>(i)]) {
      case Item::Space:
        ASSERT_NE(item->spacerItem(), nullptr);
        EXPECT_EQ(item->sizeHint().width(), 4);
        EXPECT_FALSE(item->expandingDirections() & Qt::Horizontal);
        break;
      case Item::Separator: {
        auto* frame = qobject_cast<QFrame*>(widget);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(qobject_cast<QPushButton*>(widget), nullptr);
        EXPECT_EQ(frame->parent(), &w);
        EXPECT_EQ(frame->size(), QSize(1, 20));
        break;
      }
      default:
        buttons.push_back(widget);
    }
  }
  EXPECT_EQ(buttons, (std::vector<QWidget*>{w.pen_btn, w.rect_btn, w.circle_btn, w.arrow_btn, w.size_btns[0],
                                            w.size_btns[1], w.size_btns[2], w.undo_btn, w.delete_btn,
                                            w.close_btn}));

  // Laid out and shown, the bar keeps its size although its items do not fit.
  w.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(w.size(), QSize(290, 40));
}

TEST(BrushToolWindowSizes, OneSizeStaysCheckedAndEachClickIsReported) {
  const struct {
    const char* name;
    bool with_callback;
    std::vector<int> clicks;  // indices into size_btns
    int checked;              // the one checked at the end
    std::vector<int> reported;
  } cases[] = {
      {"thick", true, {2}, 2, {8}},
      {"medium then thin", true, {1, 0}, 0, {4, 2}},
      {"the checked one again", true, {0}, 0, {2}},
      {"the same twice", true, {1, 1}, 1, {4, 4}},
      {"no callback", false, {2, 1}, 1, {}},
      {"no callback, the checked one", false, {0}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrushToolWindow w;
    std::vector<int> reported;
    if (c.with_callback) w._size_callback = [&reported](int size) { reported.push_back(size); };
    w.show();
    for (int i : c.clicks) QTest::mouseClick(w.size_btns[i], Qt::LeftButton);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w.size_btns[i]->isChecked(), i == c.checked) << i;
    EXPECT_EQ(reported, c.reported);
    // The tools are not touched by a size choice.
    EXPECT_TRUE(w.pen_btn->isChecked());
    EXPECT_FALSE(w.dragging);
  }
}

TEST(BrushToolWindowTools, AClickTogglesOnlyThatToolButton) {
  BrushToolWindow w;
  int reported = 0;
  w._size_callback = [&reported](int) { ++reported; };
  w.show();
  const auto checks = [&w] {
    std::vector<bool> v;
    for (QPushButton* b : w.tool_btns) v.push_back(b->isChecked());
    return v;
  };
  QTest::mouseClick(w.pen_btn, Qt::LeftButton);  // the checked pen unchecks, nothing checks it again
  EXPECT_EQ(checks(), (std::vector<bool>{false, false, false, false}));
  QTest::mouseClick(w.circle_btn, Qt::LeftButton);
  QTest::mouseClick(w.arrow_btn, Qt::LeftButton);
  EXPECT_EQ(checks(), (std::vector<bool>{false, false, true, true}));
  QTest::mouseClick(w.undo_btn, Qt::LeftButton);
  QTest::mouseClick(w.delete_btn, Qt::LeftButton);
  EXPECT_FALSE(w.undo_btn->isChecked());
  EXPECT_FALSE(w.delete_btn->isChecked());
  EXPECT_EQ(checks(), (std::vector<bool>{false, false, true, true}));
  EXPECT_TRUE(w.size_btns[0]->isChecked());
  EXPECT_EQ(reported, 0);
  EXPECT_FALSE(w.dragging);
}

// ---- dragging ---------------------------------------------------------------

// Sends one mouse event at `global` to the window, as the window system
// would: `button` is the one that changed (none for a move), `held` the ones
// down after the event.
void send_mouse(QWidget& w, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent e(type, QPointF(global - w.frameGeometry().topLeft()), QPointF(global), button, held, Qt::NoModifier);
  QApplication::sendEvent(&w, &e);
}

TEST(BrushToolWindowDrag, OnlyTheLeftButtonDragsTheBarByThePointersTravel) {
  // A point of the background: the left margin, beside the pen button.
  const QPoint background(2, 20);
  const QPoint start_pos(100, 200);
  const QPoint travel(-37, 55);
  const struct {
    const char* name;
    Qt::MouseButton button;
    QPoint want;
  } cases[] = {
      {"left", Qt::LeftButton, start_pos + travel},
      {"right", Qt::RightButton, start_pos},
      {"middle", Qt::MiddleButton, start_pos},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrushToolWindow w;
    w.move(start_pos);
    w.show();
    ASSERT_EQ(w.childAt(background), nullptr);
    const QPoint press = w.frameGeometry().topLeft() + background;
    send_mouse(w, QEvent::MouseButtonPress, press, c.button, c.button);
    EXPECT_EQ(w.dragging, c.button == Qt::LeftButton);
    for (int i = 1; i <= 4; ++i) send_mouse(w, QEvent::MouseMove, press + travel * i / 4, Qt::NoButton, c.button);
    EXPECT_EQ(w.pos(), c.want);
    send_mouse(w, QEvent::MouseButtonRelease, press + travel, c.button, Qt::NoButton);
    EXPECT_FALSE(w.dragging);
    // After the release, moves leave the window where it is.
    send_mouse(w, QEvent::MouseMove, press + travel * 2, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(w.pos(), c.want);
  }
}

TEST(BrushToolWindowDrag, ARightReleaseMidDragDoesNotEndIt) {
  BrushToolWindow w;
  w.move(300, 300);
  w.show();
  const QPoint press = w.frameGeometry().topLeft() + QPoint(150, 2);  // the top margin
  send_mouse(w, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
  ASSERT_EQ(w.drag_pos, QPoint(150, 2));
  send_mouse(w, QEvent::MouseMove, press + QPoint(10, 0), Qt::NoButton, Qt::LeftButton);
  send_mouse(w, QEvent::MouseButtonPress, press + QPoint(10, 0), Qt::RightButton, Qt::LeftButton | Qt::RightButton);
  send_mouse(w, QEvent::MouseButtonRelease, press + QPoint(10, 0), Qt::RightButton, Qt::LeftButton);
  EXPECT_TRUE(w.dragging);
  EXPECT_EQ(w.drag_pos, QPoint(150, 2));
  send_mouse(w, QEvent::MouseMove, press + QPoint(25, -40), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(w.pos(), QPoint(325, 260));
  send_mouse(w, QEvent::MouseButtonRelease, press + QPoint(25, -40), Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(w.dragging);
  EXPECT_EQ(w.drag_pos, QPoint(150, 2));  // kept until the next left press

  // A press on a button belongs to the button: no drag.
  QTest::mousePress(w.rect_btn, Qt::LeftButton);
  EXPECT_FALSE(w.dragging);
  QTest::mouseRelease(w.rect_btn, Qt::LeftButton);
}

}  // namespace
