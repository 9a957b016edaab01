// The recording page's camera list: choosing a camera opens its preview at
// the screen's lower right, another choice or "关闭" closes it, and a video
// recording takes the preview's pictures while the preview keeps out of the
// capture area.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <csignal>

#include "overlays/camera_frame_thread.h"
#include "platform/clock.h"
#include "pages/recording_control_fixture.h"
#include "support/test_camera.h"

namespace {

class CameraChoice : public RecordingControlTest {
 protected:
  void SetUp() override {
    RecordingControlTest::SetUp();
    window->camera_input = testsupport::moving_test_camera;
    window->rec.cam_combo->addItem("Test Camera A");
    window->rec.cam_combo->addItem("Test Camera B");
  }
  int camera_pid() const {
    CameraOverlay* o = window->camera_overlay;
    return o && o->frame_thread ? o->frame_thread->child_pid() : -1;
  }
  bool wait_picture() {
    return testsupport::wait_until([&] { return window->camera_overlay && window->camera_overlay->showing_picture(); },
                                   3000);
  }
};

TEST_F(CameraChoice, AChosenCameraIsPreviewedAtTheLowerRightAndClosedWithAnotherChoice) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  window->rec.cam_combo->setCurrentIndex(1);
  ASSERT_TRUE(window->camera_overlay);
  EXPECT_TRUE(window->camera_enabled);
  EXPECT_EQ(window->selected_camera_name, "Test Camera A");
  EXPECT_EQ(window->camera_overlay->geometry(), QRect(screen.width() - 180, screen.height() - 140, 160, 120));
  EXPECT_TRUE(window->camera_overlay->isVisible());
  EXPECT_EQ(window->camera_overlay->camera_name, "Test Camera A");
  ASSERT_TRUE(wait_picture()) << "the camera's picture within 2 s";

  // Camera B: A's window closes and its capture ends; B opens at the lower
  // right again, whatever the user did to A's window.
  QPointer<CameraOverlay> a = window->camera_overlay;
  a->move(10, 10);
  const int a_pid = camera_pid();
  ASSERT_GT(a_pid, 0);
  window->rec.cam_combo->setCurrentIndex(2);
  EXPECT_NE(::kill(a_pid, 0), 0) << "A's capture ended before B started";
  ASSERT_TRUE(window->camera_overlay);
  EXPECT_NE(window->camera_overlay.data(), a.data());
  EXPECT_EQ(window->camera_overlay->pos(), QPoint(screen.width() - 180, screen.height() - 140));
  EXPECT_EQ(window->selected_camera_name, "Test Camera B");
  ASSERT_TRUE(wait_picture());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(a.isNull()) << "A's window is released";

  const int b_pid = camera_pid();
  window->rec.cam_combo->setCurrentIndex(0);
  EXPECT_FALSE(window->camera_enabled);
  EXPECT_FALSE(window->selected_camera_name);
  EXPECT_FALSE(window->camera_overlay);
  EXPECT_NE(::kill(b_pid, 0), 0) << "\"关闭\" stops the camera";

  // "关闭" again, and the index of an emptied list, change nothing more.
  window->on_camera_changed(0);
  window->on_camera_changed(-1);
  EXPECT_FALSE(window->camera_enabled);
  EXPECT_FALSE(window->camera_overlay);
}

TEST_F(CameraChoice, ARecordingTakesThePreviewsPicturesWhileThePreviewKeepsOutOfTheArea) {
  window->rec.cam_combo->setCurrentIndex(1);
  ASSERT_TRUE(wait_picture());
  const QPointer<CameraOverlay> preview = window->camera_overlay;
  const QPoint users_place = preview->pos();
  const int pid = camera_pid();

  // An area over the preview.
  set_mode(MODE_CUSTOM_AREA);
  window->board_rect = CaptureRect{users_place.x() - 300, users_place.y() - 200, 400, 300};
  window->start_recording();
  ASSERT_TRUE(wait_recording(10000));
  const CaptureRect r = *window->control.countdown_rect;
  const QRect area(r.x, r.y, r.w, r.h);
  EXPECT_EQ(window->camera_overlay.data(), preview.data()) << "the chosen camera's own preview";
  EXPECT_TRUE(preview->isVisible());
  EXPECT_FALSE(area.intersects(preview->frameGeometry()));
  EXPECT_EQ(camera_pid(), pid) << "one capture, the preview's";
  EXPECT_TRUE(video_worker()->camera_enabled);
  EXPECT_EQ(video_worker()->camera_pictures, window->camera_pictures);
  window->stop_recording();
  ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording; }, 10000));
  ASSERT_EQ(window->camera_overlay.data(), preview.data()) << "the preview stays";
  EXPECT_EQ(preview->pos(), users_place) << "back where the user had it";
  EXPECT_TRUE(preview->isVisible());
  EXPECT_EQ(camera_pid(), pid) << "its camera still running";
  EXPECT_TRUE(window->camera_enabled) << "the camera stays chosen";
  EXPECT_EQ(window->rec.cam_combo->currentIndex(), 1);

  // Full screen: no room beside the area, so the preview is hidden for the
  // recording; a camera that failed meanwhile is started again for it.
  set_mode(MODE_FULL_SCREEN);
  preview->camera_input = [](const QString&, std::string* error) {
    *error = "gone";
    return std::optional<CameraInput>();
  };
  preview->start_camera("Test Camera A");
  ASSERT_TRUE(testsupport::wait_until([&] { return preview->camera_failed(); }, 3000));
  window->start_recording();
  ASSERT_TRUE(wait_recording(10000));
  EXPECT_FALSE(preview->isVisible());
  EXPECT_TRUE(preview->camera_running());
  EXPECT_FALSE(preview->camera_failed());
  EXPECT_TRUE(wait_picture()) << "the camera's picture, not the placeholder";
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return !window->camera_pictures->take(platform::monotonic_seconds()).rgb.empty(); }, 3000));
  window->stop_recording();
  ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording; }, 10000));
  EXPECT_TRUE(preview->isVisible()) << "shown again after the stop";
  EXPECT_EQ(preview->pos(), users_place);
}

TEST_F(CameraChoice, ACameraChosenDuringARecordingIsWhatTheRecordingShows) {
  window->rec.cam_combo->setCurrentIndex(1);
  ASSERT_TRUE(wait_picture());
  set_mode(MODE_FULL_SCREEN);
  window->start_recording();
  ASSERT_TRUE(wait_recording(10000));
  RecordingThread* worker = video_worker();

  // Another camera: its new preview keeps out of the area too (hidden here),
  // and its pictures are the recording's.
  window->rec.cam_combo->setCurrentIndex(2);
  ASSERT_TRUE(window->camera_overlay);
  EXPECT_EQ(window->camera_overlay->camera_name, "Test Camera B");
  EXPECT_FALSE(window->camera_overlay->isVisible());
  EXPECT_TRUE(window->camera_overlay->kept_out_of());
  EXPECT_TRUE(window->camera_pictures->camera_on());
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return !window->camera_pictures->take(platform::monotonic_seconds()).rgb.empty(); }, 3000));
  EXPECT_EQ(worker->camera_pictures, window->camera_pictures);

  // "关闭": no camera from now on.
  window->rec.cam_combo->setCurrentIndex(0);
  EXPECT_FALSE(window->camera_pictures->camera_on());
  EXPECT_TRUE(window->camera_pictures->take(platform::monotonic_seconds()).rgb.empty());
  window->stop_recording();
  ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording; }, 10000));
  EXPECT_FALSE(window->camera_overlay);
}

}  // namespace
