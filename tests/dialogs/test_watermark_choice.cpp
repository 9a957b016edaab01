// The recording page's watermark box: the dialog it opens, what accepting
// and cancelling keep, and what the next opening shows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "dialogs/watermark_dialog.h"
#include "pages/recording_control_fixture.h"

namespace {

// Drives the watermark check box of a real window and checks what passes between the window's
// fields and the settings dialog. A click that ticks the box opens the dialog modally, so the work
// on it is handed to tick_with, which runs it from a timer while the click is still waiting.
// Accepting copies the dialog's values to the window, and the next opening is filled from them.
// The last test goes past the dialog and compares the parameters of a recording with the place an
// untouched dialog reports.
class WatermarkChoice : public RecordingControlTest {
 protected:
  // Ticks the box and lets `act` work on the dialog it opens (and close it).
  void tick_with(const std::function<void(WatermarkSettingsDialog&)>& act) {
    bool seen = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* d = qobject_cast<WatermarkSettingsDialog*>(QApplication::activeModalWidget());
      // The timer keeps firing while the dialog is up, and also if `act` lets events run, so
      // `seen` keeps `act` to a single call.
      if (!d || seen) return;
      seen = true;
      act(*d);
    });
    // Started before the click, which returns only once the dialog is closed; an `act` that leaves
    // it open would hang the test here.
    timer.start(20);
    QTest::mouseClick(window->rec.watermark_check, Qt::LeftButton);
    // Fails when no dialog came up, as when the box was already ticked and the click only cleared
    // it.
    EXPECT_TRUE(seen);
  }
};

TEST_F(WatermarkChoice, AcceptKeepsTheChoicesCancelTurnsTheWatermarkOff) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  tick_with([](WatermarkSettingsDialog& d) {
    EXPECT_EQ(d.size_spin->value(), 16);
    EXPECT_TRUE(d.text_input->text().isEmpty());
    d.text_input->setText("测试 Go 123");
    d.size_spin->setValue(24);
    d.opacity_slider->setValue(60);
    d.color_buttons[2]->click();
    d.preview_widget->set_position(0, 0);
    d.accept();
  });
  EXPECT_TRUE(window->watermark_enabled);
  EXPECT_TRUE(window->rec.watermark_check->isChecked());
  EXPECT_EQ(window->watermark_text, "测试 Go 123");
  EXPECT_EQ(window->watermark_font_size, 24);
  EXPECT_EQ(window->watermark_opacity, 0.6);
  // The third colour button is #ef4444: 0xef is 239 and 0x44 is 68.
  EXPECT_EQ(window->watermark_color, std::make_tuple(239, 68, 68));
  EXPECT_EQ(window->watermark_pos_x, 0.0);
  EXPECT_EQ(window->watermark_pos_y, 0.0);

  QTest::mouseClick(window->rec.watermark_check, Qt::LeftButton);  // untick
  EXPECT_FALSE(window->watermark_enabled);
  EXPECT_EQ(window->watermark_text, "测试 Go 123");

  tick_with([](WatermarkSettingsDialog& d) {
    EXPECT_EQ(d.text_input->text(), "测试 Go 123");
    EXPECT_EQ(d.size_spin->value(), 24);
    EXPECT_EQ(d.opacity_slider->value(), 60);
    EXPECT_EQ(d.opacity_value_label->text(), "60%");
    EXPECT_EQ(d.selected_color_hex, "#ef4444");
    EXPECT_TRUE(d.color_buttons[2]->isChecked());
    // Zero is a chosen place, not a missing one: it must come back as 0 and not as the default
    // 260/360.
    EXPECT_EQ(d.get_settings().pos_x, 0.0);
    d.reject();
  });
  EXPECT_FALSE(window->watermark_enabled);
  EXPECT_FALSE(window->rec.watermark_check->isChecked());
  EXPECT_EQ(window->watermark_text, "测试 Go 123") << "cancel keeps the choices";
}

TEST_F(WatermarkChoice, AnEmptyTextBecomesTheDatedDefaultAndThePlaceDoesNotCreep) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  tick_with([](WatermarkSettingsDialog& d) { d.accept(); });
  EXPECT_EQ(window->watermark_text, "qiro " + QDate::currentDate().toString("yyyy-MM-dd"));
  const double x = *window->watermark_pos_x, y = *window->watermark_pos_y;
  // Places are kept as fractions of the preview, 360 wide and 200 high, so the default left edge
  // at 260 is stored as about 0.722.
  EXPECT_DOUBLE_EQ(x, 260.0 / 360.0);
  // Reopened and accepted again and again, the place stays.
  for (int i = 0; i < 3; ++i) {
    // Accepting left the box ticked, so it is cleared first; only then does the next click open
    // the dialog.
    QTest::mouseClick(window->rec.watermark_check, Qt::LeftButton);
    tick_with([](WatermarkSettingsDialog& d) { d.accept(); });
  }
  EXPECT_DOUBLE_EQ(*window->watermark_pos_x, x);
  EXPECT_DOUBLE_EQ(*window->watermark_pos_y, y);

  window->watermark_pos_x = 0.5;
  window->watermark_pos_y = 0.5;
  // 0.29 * 100 comes out just below 29 in floating point, so cutting it off would show 28 and lose
  // a percent with each reopening.
  window->watermark_opacity = 0.29;
  QTest::mouseClick(window->rec.watermark_check, Qt::LeftButton);
  tick_with([](WatermarkSettingsDialog& d) {
    EXPECT_EQ(d.preview_widget->wm_x, 180.0);
    EXPECT_EQ(d.preview_widget->wm_y, 100.0);
    EXPECT_EQ(d.opacity_slider->value(), 29);
    d.accept();
  });
  EXPECT_DOUBLE_EQ(*window->watermark_opacity, 0.29);
}

// A watermark whose place was never chosen (the dialog chooses it with the
// text, so only a text set some other way has none) stands where the dialog
// first shows a text: the recording gets the place an untouched dialog gives.
TEST_F(WatermarkChoice, AWatermarkNeverPlacedStandsWhereTheDialogFirstShowsTheText) {
  WatermarkOptions untouched;
  tick_with([&](WatermarkSettingsDialog& d) {
    // Read before any text is set, then rejected, so the window itself still has no place.
    untouched = d.get_settings();
    d.reject();
  });
  window->watermark_enabled = true;
  window->watermark_text = "围棋课堂";
  window->board_rect = CaptureRect{0, 0, 640, 480};
  std::optional<RecordingParameters> given;
  window->control.workers.video = [&](const RecordingParameters& p) -> std::unique_ptr<RecordingThread> {
    given = p;
    // Thrown once the parameters are copied, which ends the start before a recording thread
    // exists.
    throw std::runtime_error("only the parameters are wanted");
  };
  EXPECT_THROW(window->start_recording_thread(false), std::runtime_error);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->watermark, "围棋课堂");
  EXPECT_DOUBLE_EQ(given->watermark_pos_x, untouched.pos_x);
  EXPECT_DOUBLE_EQ(given->watermark_pos_y, untouched.pos_y);
  EXPECT_DOUBLE_EQ(untouched.pos_x, 260.0 / 360.0);
  EXPECT_DOUBLE_EQ(untouched.pos_y, 160.0 / 200.0);
}

}  // namespace
