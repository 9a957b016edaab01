/*
 * Checks the recording page through a whole main window, and the countdown overlay, the mini
 * window and the camera list each on its own. The page cases set a widget and then read back both
 * the widgets and the window fields they feed, such as the volumes, the source key and the board
 * rectangle. The countdown cases run in real time, so their waits keep the event loop turning and
 * their limits leave slack. The camera cases need no hardware: one passes in a device list, the
 * other builds a small sysfs tree in a temporary folder.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "app/main_window.h"
#include "engine/camera_devices.h"
#include "pages/countdown_overlay.h"
#include "pages/mini_mode_window.h"
#include "support/fake_screen.h"
#include "support/private_home.h"
#include "support/test_support.h"
#include "vision/board_detection.h"

namespace {

class RecordingPageTest : public ::testing::Test {
 protected:
  // Declared before the window: members are built in order and destroyed in reverse, so the home
  // is there before the window's constructor runs and until its destructor has ended.
  PrivateHome home;
  ScreenRecorderApp w;
};

TEST_F(RecordingPageTest, StartsReadyWithTheDefaults) {
  EXPECT_EQ(w.rec.screen_type_combo->currentText(), "全屏录制");
  EXPECT_EQ(w.rec.screen_type_combo->count(), 5);
  EXPECT_EQ(w.rec.audio_combo->currentText(), "仅麦克风");
  EXPECT_EQ(w.rec.mic_value->text(), "80%");
  EXPECT_EQ(w.rec.sys_value->text(), "80%");
  EXPECT_EQ(w.rec.cam_combo->itemText(0), "关闭");
  EXPECT_FALSE(w.rec.watermark_check->isChecked());
  EXPECT_EQ(w.rec.board_padding_spin->value(), 12);
  EXPECT_EQ(w.rec.recording_area_label->text(), "就绪");
  // A child widget counts as visible only when its window is shown; before this call the checks
  // for hidden widgets would pass whatever the page did.
  w.show();
  for (QWidget* hidden : std::initializer_list<QWidget*>{w.rec.board_info_label, w.rec.retry_detect_btn,
                                                         w.rec.board_padding_label, w.rec.board_padding_spin,
                                                         w.rec.selected_area_label, w.rec.selected_window_label,
                                                         w.rec.timer_label, w.rec.pause_btn, w.rec.stop_btn}) {
    EXPECT_FALSE(hidden->isVisible());
  }
  EXPECT_TRUE(w.rec.start_btn->isVisible());
  EXPECT_EQ(w.rec.start_btn->text(), "  开始录制");
}

TEST_F(RecordingPageTest, VolumesFollowTheSliders) {
  const std::pair<int, const char*> cases[] = {{0, "0%"}, {35, "35%"}, {100, "100%"}};
  for (const auto& [value, text] : cases) {
    w.rec.mic_slider->setValue(value);
    // The two sliders get different values, so a crossed connection shows: at 35 the microphone
    // must read 35% and the system sound 65%.
    w.rec.sys_slider->setValue(100 - value);
    EXPECT_EQ(w.mic_volume, value);
    EXPECT_EQ(w.rec.mic_value->text(), text);
    EXPECT_EQ(w.sys_volume, 100 - value);
    EXPECT_EQ(w.rec.sys_value->text(), QString("%1%").arg(100 - value));
  }
}

TEST_F(RecordingPageTest, SoundListSetsTheSourceKey) {
  // Index 0 comes last because a combo box set to the index it already has emits no change; after
  // 1 and 2 it is a real switch back.
  const std::pair<int, const char*> cases[] = {{1, "system"}, {2, "both"}, {0, "mic"}};
  for (const auto& [index, key] : cases) {
    w.rec.audio_combo->setCurrentIndex(index);
    EXPECT_EQ(w.audio_source, key);
  }
}

TEST_F(RecordingPageTest, ModeSwitchClearsTheSelectionRowAndTheRectangle) {
  QStringList warnings;
  // Collects the warning's text in place of a message box, so the number of warnings can be
  // checked below.
  w.message_boxes.warning = [&](QWidget*, const QString&, const QString& text) { warnings << text; };
  // A screen with no board on it.
  w.board_detection->open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(); };
  w.show();
  // Leftovers for the switch to clear: a rectangle, a shown label and a shown border. The padding
  // of 30 differs from the default 12, so a reset would be noticed.
  w.board_rect = CaptureRect{10, 10, 300, 200};
  w.rec.board_padding_spin->setValue(30);
  w.rec.selected_area_label->show();
  // The QPointer turns null if the switch deletes the border, so the check below accepts a border
  // either deleted or hidden without touching freed memory.
  QPointer<BorderWindow> border = new BorderWindow();
  border->show();
  w.border_window = border;

  w.rec.screen_type_combo->setCurrentText("自动识别棋盘");
  EXPECT_TRUE(!border || !border->isVisible());
  EXPECT_FALSE(w.border_window);
  EXPECT_FALSE(w.rec.selected_area_label->isVisible());
  for (QWidget* shown : std::initializer_list<QWidget*>{w.rec.board_info_label, w.rec.retry_detect_btn,
                                                        w.rec.board_padding_label, w.rec.board_padding_spin}) {
    EXPECT_TRUE(shown->isVisible());
  }
  EXPECT_FALSE(w.board_rect) << "with no board found, no rectangle chosen before is kept";
  EXPECT_EQ(warnings.size(), 1);

  w.rec.screen_type_combo->setCurrentText("全屏录制");
  EXPECT_FALSE(w.board_rect);
  EXPECT_FALSE(w.rec.board_info_label->isVisible());
  EXPECT_EQ(w.rec.board_padding_spin->value(), 30);

  // The rectangle is already empty here, so it is set again to give the sound-only mode something
  // to clear.
  w.board_rect = CaptureRect{1, 2, 3, 4};
  w.rec.screen_type_combo->setCurrentText("录音（纯录音）");
  EXPECT_FALSE(w.board_rect);
}

TEST(Countdown, CountsDownPulsesAndFinishesOnce) {
  CountdownOverlay c(100, 100, 300, 260);
  EXPECT_FALSE(c.isVisible());
  EXPECT_EQ(c.label->text(), "3");
  EXPECT_EQ(c.label->size(), QSize(200, 200));
  EXPECT_EQ(c.label->styleSheet(), CountdownOverlay::NORMAL_STYLE);
  EXPECT_TRUE(c.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // Attached before the overlay is shown, so that no finish can be missed.
  QSignalSpy finished(&c, &CountdownOverlay::countdown_finished);
  c.show();
  c.close();  // a close request before the end only hides it
  ASSERT_TRUE(testsupport::wait_until([&] { return c.label->text() == "2"; }, 1500));
  // The pulse is brief: it is read as soon as the text changes, and the normal style must be back
  // within 400 ms.
  EXPECT_EQ(c.label->styleSheet(), CountdownOverlay::PULSE_STYLE);
  ASSERT_TRUE(testsupport::wait_until([&] { return c.label->styleSheet() == CountdownOverlay::NORMAL_STYLE; }, 400));
  ASSERT_TRUE(testsupport::wait_until([&] { return finished.count() == 1; }, 2500));
  EXPECT_EQ(c.label->text(), "1") << "0 is never shown";
  EXPECT_FALSE(c.counting());
  // Keeps the event loop running past the end, so that a timer still ticking would show up as a
  // second signal.
  QTest::qWait(1200);
  EXPECT_EQ(finished.count(), 1);
}

TEST(Countdown, DestroyedEarlyNeverFinishes) {
  int finished = 0;
  {
    auto c = std::make_unique<CountdownOverlay>(0, 0, 200, 200);
    QObject::connect(c.get(), &CountdownOverlay::countdown_finished, [&] { ++finished; });
    // Long enough for the count to be under way, but not over, when the overlay is destroyed; the
    // longer wait after it would reveal a late finish.
    QTest::qWait(1100);
  }
  QTest::qWait(2200);
  EXPECT_EQ(finished, 0);
}

TEST(MiniWindow, RefusesToCloseAndDragsWithTheLeftButton) {
  MiniModeWindow m;
  m.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&m));
  m.close();
  EXPECT_TRUE(m.isVisible());
  EXPECT_TRUE(m.pause_btn->isVisible());
  EXPECT_FALSE(m.play_btn->isVisible());
  EXPECT_TRUE(m.brush_btn->isCheckable());

  m.move(300, 300);
  // Read back rather than assumed to be (300, 300), since the window system may place the window
  // elsewhere.
  const QPoint start = m.pos();
  // Delivers the event synchronously, so its effect can be checked on the next line. The global
  // position is worked out from where the window is at that moment.
  auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(local), QPointF(m.mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&m, &e);
  };
  send(QEvent::MouseButtonPress, {5, 5}, Qt::RightButton, Qt::RightButton);
  send(QEvent::MouseMove, {55, 35}, Qt::NoButton, Qt::RightButton);
  EXPECT_EQ(m.pos(), start) << "only the left button drags";
  send(QEvent::MouseButtonRelease, {55, 35}, Qt::RightButton, Qt::NoButton);

  send(QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
  // Taken before the window moves. The pointer goes from (5, 5) to (55, 35), so the window must
  // shift by exactly (50, 30).
  const QPoint global_press = m.mapToGlobal(QPoint(5, 5));
  QMouseEvent move(QEvent::MouseMove, QPointF(55, 35), QPointF(global_press + QPoint(50, 30)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&m, &move);
  EXPECT_EQ(m.pos(), start + QPoint(50, 30));
  send(QEvent::MouseButtonRelease, {55, 35}, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(m.dragging);
}

TEST(Cameras, UsbCamerasByNameThenOtherDevices) {
  const std::vector<platform::VideoDevice> devices = {
      {"Integrated Camera: Integrated C", "/dev/video0", true},
      {"HD Webcam Audio", "/dev/video2", true},
      {"USB Video Device", "/dev/video4", true},
      {"OBS Virtual Camera", "/dev/video6", false},
      {"@oem.inf;  Logitech WEBCAM C270 ", "/dev/video8", true},
      {"Dummy video device (0x0000)", "/dev/video10", false},
      {"Integrated Camera: Integrated C", "/dev/video12", true},  // a second identical camera
  };
  // The USB cameras keep their input order and come before the virtual ones. "HD Webcam Audio" and
  // "USB Video Device" are dropped, the prefix up to the semicolon and the outer spaces are cut
  // from the Logitech name, and the identical cameras both stay, told apart by their nodes.
  const std::vector<CameraDevice> expected = {
      {"Integrated Camera: Integrated C", "/dev/video0"},
      {"Logitech WEBCAM C270", "/dev/video8"},
      {"Integrated Camera: Integrated C", "/dev/video12"},
      {"OBS Virtual Camera", "/dev/video6"},
      {"Dummy video device (0x0000)", "/dev/video10"},
  };
  EXPECT_EQ(camera_devices_from(devices), expected);
}

TEST(Cameras, ListsCaptureNodesFromSysfs) {
  QTemporaryDir root;
  // Builds one entry: a name file ending in a newline, which the listed name must not keep, and a
  // driver link to a folder named after the driver. A failed assertion in here leaves only the
  // lambda, not the test.
  auto add = [&](const char* entry, const char* name, const char* driver) {
    const QString dir = root.path() + "/class/video4linux/" + entry;
    QDir().mkpath(dir + "/device");
    QFile f(dir + "/name");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(name) + "\n");
    f.close();
    const QString drv = root.path() + "/drivers/" + driver;
    QDir().mkpath(drv);
    QFile::link(drv, dir + "/device/driver");
  };
  // Added first but expected last: nodes are ordered by number, whereas as text "video10" would
  // sort before "video2".
  add("video10", "Virtual Cam", "v4l2loopback");
  add("video2", "HD Camera", "uvcvideo");
  add("video3", "HD Camera", "uvcvideo");  // its metadata node: cannot capture
  add("card0", "not a video node", "x");
  // The second argument decides which nodes can capture, so none of these has to exist under /dev.
  const auto devices = platform::list_video_capture_devices(
      root.path().toStdString(), [](const std::string& node) { return node != "/dev/video3"; });
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].node, "/dev/video2");
  EXPECT_EQ(devices[0].name, "HD Camera");
  EXPECT_TRUE(devices[0].usb_video_class);
  EXPECT_EQ(devices[1].node, "/dev/video10");
  EXPECT_FALSE(devices[1].usb_video_class);
  EXPECT_TRUE(platform::list_video_capture_devices("/nonexistent").empty());
}

}  // namespace
