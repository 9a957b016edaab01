// The drawing control during a recording: the mini window's brush button
// opens and closes the tool window, whose buttons reach the drawing layer the
// main window holds.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "app/owned_window.h"
#include "pages/recording_control_fixture.h"

namespace {

// Every test begins with a recording under way, because the mini window and the drawing layer are
// needed from the first click.
class DrawingControl : public RecordingControlTest {
 protected:
  void SetUp() override {
    RecordingControlTest::SetUp();
    window->start_recording();
    ASSERT_TRUE(wait_recording(10000));
    // A fatal failure in SetUp skips the test body but not TearDown, which is why TearDown checks
    // the window before using it.
    ASSERT_TRUE(window->mini_window && window->brush_overlay);
  }
  void TearDown() override {
    // A test may have stopped the recording itself; otherwise it must end before the base class
    // takes the window down.
    if (window && window->is_recording) window->stop_recording();
    RecordingControlTest::TearDown();
  }
  void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
  std::vector<bool> tool_checks() const {
    std::vector<bool> out;
    for (QPushButton* b : window->brush_tool_window->tool_btns) out.push_back(b->isChecked());
    return out;
  }
};

TEST_F(DrawingControl, TheBrushButtonOpensTheToolsWhichDriveTheLayer) {
  BrushOverlay* layer = window->brush_overlay;
  QPushButton* brush = window->mini_window->brush_btn;
  click(brush);
  ASSERT_TRUE(window->brush_tool_window);
  BrushToolWindow* tools = window->brush_tool_window;
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // Placed from the bottom right of the screen: on 1920x1080 that is (1610, 870).
  EXPECT_EQ(tools->pos(), QPoint(screen.width() - 310, screen.height() - 210));
  EXPECT_TRUE(tools->isVisible());
  EXPECT_TRUE(brush->isChecked());
  EXPECT_EQ(tool_checks(), (std::vector<bool>{true, false, false, false}));
  // No tool has been clicked yet, so opening the window must itself pass the checked pen and width
  // on to the layer.
  EXPECT_TRUE(layer->brush_active) << "the pen shown picked is on";
  EXPECT_TRUE(layer->isVisible());
  EXPECT_EQ(layer->current_tool, "pen");
  EXPECT_EQ(layer->pen_size, 2) << "the width the window shows checked";

  click(tools->arrow_btn);
  EXPECT_TRUE(layer->brush_active);
  EXPECT_TRUE(layer->isVisible());
  EXPECT_EQ(layer->current_tool, "arrow");
  EXPECT_EQ(tool_checks(), (std::vector<bool>{false, false, false, true}));
  click(tools->arrow_btn);  // the chosen one again stays chosen
  EXPECT_EQ(tool_checks(), (std::vector<bool>{false, false, false, true}));
  click(tools->size_btns[2]);
  EXPECT_EQ(layer->pen_size, 8);

  // Clearing twice fills the history without drawing a stroke. One undo must take off a single
  // entry, and delete the rest.
  layer->clear();
  layer->clear();
  click(tools->undo_btn);
  EXPECT_EQ(layer->history.size(), 1);
  click(tools->delete_btn);
  EXPECT_TRUE(layer->history.isEmpty());

  // The close button: the window goes (after its click has returned), the
  // layer is off and wiped, the brush button follows.
  QPointer<BrushToolWindow> closed = tools;
  click(tools->close_btn);
  EXPECT_FALSE(window->brush_tool_window);
  EXPECT_FALSE(closed && closed->isVisible());
  // Deferred deletion normally waits for the event loop, which does not return here, so it is
  // forced. The QPointer then shows that the window is really destroyed, where the plain pointer
  // would dangle.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closed.isNull());
  EXPECT_FALSE(layer->brush_active);
  EXPECT_FALSE(layer->isVisible());
  EXPECT_FALSE(brush->isChecked());
  // Closing leaves the layer's tool as it was, so the pen found after reopening must have been set
  // again by the new window.
  EXPECT_EQ(layer->current_tool, "arrow");

  // Reopened: a new window with the pen and the thin size, and the layer
  // drawing with that pen and width again.
  click(brush);
  ASSERT_TRUE(window->brush_tool_window);
  EXPECT_EQ(tool_checks(), (std::vector<bool>{true, false, false, false}));
  EXPECT_TRUE(window->brush_tool_window->size_btns[0]->isChecked());
  EXPECT_EQ(layer->pen_size, 2);
  EXPECT_TRUE(layer->brush_active);
  EXPECT_EQ(layer->current_tool, "pen");
  click(brush);
  EXPECT_FALSE(window->brush_tool_window);
}

TEST_F(DrawingControl, WithoutALayerOnlyTheCheckMarksMove) {
  // The layer goes while the recording runs on, so each click below finds no layer and must still
  // be handled, and so must the stop in TearDown.
  release_window(window->brush_overlay);
  click(window->mini_window->brush_btn);
  ASSERT_TRUE(window->brush_tool_window);
  click(window->brush_tool_window->circle_btn);
  EXPECT_EQ(tool_checks(), (std::vector<bool>{false, false, true, false}));
  click(window->brush_tool_window->undo_btn);
  click(window->brush_tool_window->delete_btn);
  click(window->brush_tool_window->size_btns[1]);
  EXPECT_TRUE(window->brush_tool_window->size_btns[1]->isChecked());
}

TEST_F(DrawingControl, TheStopClosesTheToolsAndTheLayer) {
  click(window->mini_window->brush_btn);
  click(window->brush_tool_window->pen_btn);
  // These follow the objects themselves, as the stop clears the main window's pointers. Being
  // destroyed or merely hidden is accepted, since deletion may come later.
  QPointer<BrushToolWindow> tools = window->brush_tool_window;
  QPointer<BrushOverlay> layer = window->brush_overlay;
  window->stop_recording();
  EXPECT_FALSE(window->brush_tool_window);
  EXPECT_FALSE(window->brush_overlay);
  EXPECT_FALSE(tools && tools->isVisible());
  EXPECT_FALSE(layer && layer->isVisible());
}

}  // namespace
