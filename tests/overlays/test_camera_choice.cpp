// The recording page's camera list: choosing a camera opens its preview at
// the screen's lower right, another choice or "关闭" closes it, and a video
// recording carries the camera in its preview, inside the capture area.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <csignal>

#include "overlays/camera_frame_thread.h"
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

TEST_F(CameraChoice, ARecordingShowsTheCameraOnceThroughItsPreviewAndNeverADeadPlaceholder) {
  window->rec.cam_combo->setCurrentIndex(1);
  ASSERT_TRUE(wait_picture());
  const QPointer<CameraOverlay> preview = window->camera_overlay;

  window->start_recording();
  ASSERT_TRUE(wait_recording(10000));
  const CaptureRect r = *window->control.countdown_rect;
  const QRect area(r.x, r.y, r.w, r.h);
  EXPECT_EQ(window->camera_overlay.data(), preview.data()) << "the chosen camera's own preview";
  EXPECT_TRUE(area.contains(preview->frameGeometry()));
  EXPECT_TRUE(preview->isVisible());
  EXPECT_FALSE(video_worker()->camera_enabled) << "the worker composes no second picture";
  window->stop_recording();
  ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording; }, 10000));
  EXPECT_FALSE(window->camera_overlay);
  EXPECT_TRUE(window->camera_enabled) << "the camera stays chosen";
  EXPECT_EQ(window->rec.cam_combo->currentIndex(), 1);

  // The next recording makes a new preview in the area's corner, with the
  // camera running in it.
  window->start_recording();
  ASSERT_TRUE(wait_recording(10000));
  ASSERT_TRUE(window->camera_overlay);
  EXPECT_EQ(window->camera_overlay->geometry(),
            QRect(r.x + 20, r.y + 20, std::min(240, r.w / 3), std::min(180, r.h / 3)));
  EXPECT_TRUE(window->camera_overlay->camera_running());
  EXPECT_TRUE(wait_picture()) << "the camera's picture, not the placeholder";
  window->stop_recording();
  ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording; }, 10000));
}

TEST_F(CameraChoice, APreviewOutsideTheCaptureAreaComesInside) {
  window->rec.cam_combo->setCurrentIndex(1);
  ASSERT_TRUE(wait_picture());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const int pid = camera_pid();

  // An area that leaves the lower right out: the preview moves in, keeps its
  // size and its capture.
  window->prepare_camera_preview(0, 0, screen.width() / 2, screen.height() / 2);
  EXPECT_EQ(window->camera_overlay->geometry(), QRect(20, 20, 160, 120));
  EXPECT_EQ(camera_pid(), pid);

  // An area it does not fit into: the preview takes a new one's size there.
  window->prepare_camera_preview(400, 300, 300, 150);
  EXPECT_EQ(window->camera_overlay->geometry(), QRect(420, 320, 100, 50));
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return window->camera_overlay->camera_label->pixmap().size() == QSize(100, 50); }, 3000));

  // Inside already: left where the user put it.
  window->camera_overlay->move(450, 350);
  window->prepare_camera_preview(400, 300, 300, 150);
  EXPECT_EQ(window->camera_overlay->pos(), QPoint(450, 350));
}

}  // namespace
