#pragma once

// The watermark designer driven the way a user drives it, on the test
// session's display: the box ticked, the text pasted, size and font picked
// from the keyboard, the text dragged on the preview with xdotool, 确定; then
// a full-screen recording started with F9 and one of its frames decoded.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <opencv2/core.hpp>

#include <functional>
#include <memory>

#include "dialogs/watermark_dialog.h"
#include "pages/recording_control_fixture.h"
#include "recording/recording_test_support.h"
#include "support/user_input.h"

class WatermarkOnScreenTest : public RecordingControlTest {
 protected:
  void SetUp() override {
    if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the X display";
    RecordingControlTest::SetUp();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // A left-button drag with the pointer from `from` to `to` (screen points).
  static bool drag(QPoint from, QPoint to) {
    using userinput::num;
    return userinput::tool("xdotool", {"mousemove", num(from.x()), num(from.y()), "mousedown", "1", "mousemove",
                                       num((from.x() + to.x()) / 2), num((from.y() + to.y()) / 2), "mousemove",
                                       num(to.x()), num(to.y()), "mouseup", "1"})
        .ok();
  }

  // Opens the designer by ticking the box (unticking it first when it is
  // ticked), runs `steps` on it and confirms with 确定. A step that fails
  // cancels the dialog rather than leave it open. True when the designer
  // was confirmed and has closed.
  bool design(const std::function<void(WatermarkSettingsDialog*)>& steps) {
    bool designed = false, confirmed = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* d = qobject_cast<WatermarkSettingsDialog*>(QApplication::activeModalWidget());
      if (!d || designed || !d->isActiveWindow()) return;
      designed = true;
      const auto cancel = [&](WatermarkSettingsDialog* open) {
        if (!confirmed) open->reject();
      };
      const std::unique_ptr<WatermarkSettingsDialog, decltype(cancel)> closing(d, cancel);
      steps(d);
      if (::testing::Test::HasFatalFailure()) return;
      for (QPushButton* b : d->findChildren<QPushButton*>()) {
        if (b->text() == "确定") confirmed = userinput::click(b);
      }
    });
    timer.start(50);
    if (window->rec.watermark_check->isChecked()) {
      if (!userinput::click(window->rec.watermark_check)) return false;  // off, to open the dialog anew
      if (!testsupport::wait_until([&] { return !window->watermark_enabled; }, 5000)) return false;
    }
    if (!userinput::click(window->rec.watermark_check)) return false;
    return testsupport::wait_until([&] { return designed && !QApplication::activeModalWidget(); }, 30000) &&
           confirmed && window->watermark_enabled;
  }

  // In the open designer: the text (pasted, as Chinese comes from an input
  // method or the clipboard), the size (typed) and the font (from the
  // keyboard: a click gives the list the focus, the arrows go through the
  // names), each only where it is not so already.
  static void choose(WatermarkSettingsDialog* d, const QString& text, int size, const QString& font) {
    if (d->text_input->text() != text) {
      QApplication::clipboard()->setText(text);
      ASSERT_TRUE(userinput::click(d->text_input));
      ASSERT_TRUE(userinput::keys({"ctrl+a", "ctrl+v"}));
      ASSERT_TRUE(testsupport::wait_until([&] { return d->text_input->text() == text; }, 5000));
    }
    if (d->size_spin->value() != size) {
      ASSERT_TRUE(userinput::click(d->size_spin));
      ASSERT_TRUE(userinput::keys({"ctrl+a"}));
      ASSERT_TRUE(userinput::type(std::to_string(size)));
      ASSERT_TRUE(userinput::keys({"Tab"}));
      ASSERT_TRUE(testsupport::wait_until([&] { return d->size_spin->value() == size; }, 5000));
    }
    if (font.isEmpty() || d->font_combo->currentText() == font) return;
    const int wanted = d->font_combo->findText(font);
    ASSERT_GE(wanted, 0);
    ASSERT_TRUE(userinput::click(d->font_combo));
    ASSERT_TRUE(
        testsupport::wait_until([&] { return d->font_combo->hasFocus() || d->font_combo->view()->isVisible(); }, 5000));
    if (d->font_combo->view()->isVisible()) {
      ASSERT_TRUE(userinput::keys({"Escape"}));
      ASSERT_TRUE(testsupport::wait_until([&] { return !d->font_combo->view()->isVisible(); }, 5000));
    }
    for (int i = 0; i < 2 * d->font_combo->count() && d->font_combo->currentIndex() != wanted; ++i) {
      const int before = d->font_combo->currentIndex();
      ASSERT_TRUE(userinput::keys({before > wanted ? "Up" : "Down"}));
      ASSERT_TRUE(testsupport::wait_until([&] { return d->font_combo->currentIndex() != before; }, 5000));
    }
    ASSERT_EQ(d->font_combo->currentText(), font);
  }

  // A full-screen recording of the flat grey test screen, started with F9
  // and stopped after a second of video, with the pointer (which the frames
  // show) at `pointer`; its frame at 0.5 s, or an empty picture when a step
  // gave up, which is then said with where the recording stood.
  cv::Mat record_frame(QPoint pointer) {
    using userinput::num;
    const auto gave_up = [&](const char* step) {
      ADD_FAILURE() << "recording a frame gave up " << step << ": " << recording_state();
      return cv::Mat();
    };
    if (!userinput::tool("xdotool", {"mousemove", num(pointer.x()), num(pointer.y())}).ok())
      return gave_up("moving the pointer");
    window->activateWindow();
    if (!userinput::keys({"F9"})) return gave_up("pressing F9");
    if (!wait_recording(10000)) return gave_up("waiting for the recording to start after F9");
    if (!testsupport::wait_until([&] { return window->elapsed_seconds >= 1; }, 20000))
      return gave_up("waiting for a second of video");
    window->stop_recording();
    // The window back from the task bar, for the next opening.
    window->showNormal();
    window->activateWindow();
    if (!testsupport::wait_until([&] { return window->isActiveWindow() && !window->isMinimized(); }, 10000))
      return gave_up("waiting for the main window to come back");
    const auto info = probe_media(window->output_file);
    if (!info) return gave_up("reading the file");
    const QByteArray bgr = decode_frame_bgr(window->output_file, 0.5, info->width, info->height);
    if (bgr.size() != qsizetype(info->width) * info->height * 3) return gave_up("decoding the frame at 0.5 s");
    return cv::Mat(info->height, info->width, CV_8UC3, const_cast<char*>(bgr.constData())).clone();
  }
};
