// The camera preview as a user meets it on the test session's display: the
// camera picked from the list with the pointer, its picture on the screen,
// the window dragged and resized by a corner with xdotool; and recordings of
// the real screen that show the whole camera once, in the video's corner,
// from the preview's one capture, while the preview keeps off the recorded
// area.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <set>
#include <opencv2/core.hpp>

#include "overlays/camera_frame_thread.h"
#include "pages/recording_control_fixture.h"
#include "platform/clock.h"
#include "platform/screen_grabber.h"
#include "recording/capture_geometry.h"
#include "recording/recording_test_support.h"
#include "support/test_camera.h"
#include "support/user_input.h"

namespace {

using userinput::num;

class CameraOnScreen : public RecordingControlTest {
 protected:
  void SetUp() override {
    if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the X display";
    RecordingControlTest::SetUp();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->camera_input = testsupport::moving_test_camera;
    window->rec.cam_combo->addItem("Test Camera");
  }

  // The screen's pixels where the preview is.
  QImage screen_at(const QRect& r) {
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
  }

  static double orange_share(const QImage& image) {
    int orange = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        orange += testsupport::is_test_camera_orange(qRed(p), qGreen(p), qBlue(p));
      }
    return image.isNull() ? 0.0 : double(orange) / (image.width() * image.height());
  }

  static int ffmpeg_children() {
    const platform::RunResult r = platform::run_captured("pgrep", {"-P", std::to_string(::getpid()), "ffmpeg"}, 5);
    return static_cast<int>(QString::fromStdString(r.out).split('\n', Qt::SkipEmptyParts).size());
  }
};

int orange_pixels(const cv::Mat& bgr) {
  int n = 0;
  for (auto it = bgr.begin<cv::Vec3b>(); it != bgr.end<cv::Vec3b>(); ++it)
    n += testsupport::is_test_camera_orange((*it)[2], (*it)[1], (*it)[0]);
  return n;
}

bool drag(QPoint from, QPoint to, int steps = 4) {
  std::vector<std::string> args{"mousemove", num(from.x()), num(from.y()), "mousedown", "1"};
  for (int i = 1; i <= steps; ++i) {
    const QPoint p = from + (to - from) * i / steps;
    args.insert(args.end(), {"sleep", "0.03", "mousemove", num(p.x()), num(p.y())});
  }
  args.insert(args.end(), {"sleep", "0.05", "mouseup", "1"});
  return userinput::tool("xdotool", args).ok();
}

TEST_F(CameraOnScreen, PreviewMovesAndResizesWithOneCapture) {
  // The camera from the list: open it, click the entry.
  QComboBox* list = window->rec.cam_combo;
  ASSERT_TRUE(userinput::click(list));
  ASSERT_TRUE(testsupport::wait_until([&] { return list->view()->isVisible(); }, 3000));
  QTest::qWait(200);
  QAbstractItemView* view = list->view();
  ASSERT_TRUE(userinput::click_at(view->viewport()->mapToGlobal(view->visualRect(list->model()->index(1, 0)).center())));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->camera_overlay != nullptr; }, 3000));
  CameraOverlay* preview = window->camera_overlay;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));

  // Its picture on the screen, and moving (how soon it comes is measured by
  // bench_camera_preview).
  QImage first;
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        first = screen_at(preview->geometry());
        return orange_share(first) > 0.4;
      },
      15000));
  EXPECT_TRUE(testsupport::wait_until([&] { return screen_at(preview->geometry()) != first; }, 10000))
      << "the picture on the screen moves";

  // Dragged by its middle, it follows the pointer.
  const QRect before = preview->geometry();
  ASSERT_TRUE(drag(before.center(), before.center() - QPoint(900, 500)));
  ASSERT_TRUE(testsupport::wait_until([&] { return preview->pos() == before.topLeft() - QPoint(900, 500); }, 10000))
      << preview->pos().x() << "," << preview->pos().y();

  // Its lower right corner 40 pixels to the right: 200 × 150, the top left
  // where it was; the picture comes at the new size.
  const QPoint top_left = preview->pos();
  ASSERT_TRUE(drag(preview->geometry().bottomRight() - QPoint(5, 5), preview->geometry().bottomRight() + QPoint(35, -5)));
  ASSERT_TRUE(testsupport::wait_until([&] { return preview->size() == QSize(200, 150); }, 10000))
      << preview->width() << "x" << preview->height();
  EXPECT_EQ(preview->pos(), top_left);
  ASSERT_TRUE(testsupport::wait_until([&] { return preview->camera_label->pixmap().size() == QSize(200, 150); }, 3000));

  // Dragged up and down, only the width counts; never below 50 × 37.
  const QPoint tl = preview->pos() + QPoint(5, 5);
  ASSERT_TRUE(drag(tl, tl + QPoint(400, 80)));
  ASSERT_TRUE(testsupport::wait_until([&] { return preview->size() == QSize(50, 37); }, 10000));
  EXPECT_EQ(preview->geometry().bottomRight(), top_left + QPoint(199, 149));

  // Twenty resizes leave one capture process.
  ASSERT_TRUE(testsupport::wait_until([&] { return ffmpeg_children() == 1; }, 3000));
  for (int i = 0; i < 20; ++i) {
    const QPoint br = preview->geometry().bottomRight() - QPoint(3, 3);
    ASSERT_TRUE(drag(br, br + QPoint(i % 2 ? -60 : 90, 0), 2));
  }
  testsupport::wait_seconds(0.5);
  EXPECT_EQ(ffmpeg_children(), 1) << "one capture for the window, none leaked";
  ASSERT_TRUE(testsupport::wait_until([&] { return preview->camera_label->pixmap().size() == preview->size(); }, 3000));
}

// A desktop covering the whole screen with a Go board drawn on it at `board`,
// kept below every other window.
class BoardDesktop : public QWidget {
 public:
  explicit BoardDesktop(QRect board)
      : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint), board_(board) {
    setGeometry(0, 0, 1920, 1080);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(46, 52, 64));
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(board_, QColor(220, 179, 92));
    const double cell = board_.width() / 20.0;
    p.setPen(QPen(QColor(30, 25, 20), 1));
    for (int i = 0; i < 19; ++i) {
      const double o = cell * (i + 1);
      p.drawLine(QPointF(board_.x() + cell, board_.y() + o), QPointF(board_.x() + cell * 19, board_.y() + o));
      p.drawLine(QPointF(board_.x() + o, board_.y() + cell), QPointF(board_.x() + o, board_.y() + cell * 19));
    }
    const std::pair<int, int> stones[] = {{3, 3}, {15, 15}, {3, 15}, {15, 3}, {9, 9}, {10, 9}, {2, 5}};
    bool black = true;
    for (const auto& [i, j] : stones) {
      p.setBrush(black ? QColor(20, 20, 20) : QColor(240, 240, 240));
      p.setPen(QPen(QColor(10, 10, 10), 1));
      p.drawEllipse(QPointF(board_.x() + cell * (i + 1), board_.y() + cell * (j + 1)), cell * 0.47, cell * 0.47);
      black = !black;
    }
  }

 private:
  QRect board_;
};

// The camera capture processes among this process's children (the encoder
// reads "pipe:" and writes a file; a capture writes raw RGB to "pipe:1").
std::set<int> camera_captures() {
  std::set<int> pids;
  for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile f("/proc/self/task/" + task + "/children");
    if (!f.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& pid : f.readAll().split(' ')) {
      if (pid.trimmed().isEmpty()) continue;
      QFile cmdline("/proc/" + pid.trimmed() + "/cmdline");
      if (!cmdline.open(QIODevice::ReadOnly)) continue;
      const QList<QByteArray> args = cmdline.readAll().split('\0');
      if (args.contains("rgb24") && args.contains("pipe:1")) pids.insert(pid.trimmed().toInt());
    }
  }
  return pids;
}

// Where the camera's picture lies in a recorded frame of `size`.
cv::Rect camera_corner(cv::Size size) { return {size.width - 160 - 10, size.height - 120 - 10, 160, 120}; }

// How much of the test camera's picture the block shows: the share of its
// rows, and of its columns, that are mostly the camera's orange (its moving
// pattern covers a quarter of a row or a column at most).
struct Coverage {
  double rows = 0, columns = 0;
};
Coverage camera_coverage(const cv::Mat& block) {
  cv::Mat orange(block.size(), CV_8U);
  for (int y = 0; y < block.rows; ++y)
    for (int x = 0; x < block.cols; ++x) {
      const cv::Vec3b p = block.at<cv::Vec3b>(y, x);
      orange.at<uchar>(y, x) = testsupport::is_test_camera_orange(p[2], p[1], p[0]) ? 1 : 0;
    }
  Coverage c;
  for (int y = 0; y < block.rows; ++y) c.rows += cv::sum(orange.row(y))[0] >= block.cols / 2;
  for (int x = 0; x < block.cols; ++x) c.columns += cv::sum(orange.col(x))[0] >= block.rows / 2;
  c.rows /= block.rows;
  c.columns /= block.cols;
  return c;
}

cv::Mat recorded_frame(const QString& file, const MediaInfo& info, double t) {
  const QByteArray bgr = decode_frame_bgr(file, t, info.width, info.height);
  if (bgr.size() != qsizetype(info.width) * info.height * 3) return {};
  return cv::Mat(info.height, info.width, CV_8UC3, const_cast<char*>(bgr.constData())).clone();
}

// The whole camera in the frame at `t`: every row and column of its picture
// in the corner; `once`: none of its orange anywhere else.
void expect_whole_camera(const QString& file, const MediaInfo& info, double t, bool once) {
  const cv::Mat frame = recorded_frame(file, info, t);
  ASSERT_FALSE(frame.empty()) << "a frame at " << t << " s";
  const cv::Rect corner = camera_corner(frame.size());
  const Coverage c = camera_coverage(frame(corner));
  EXPECT_EQ(c.rows, 1.0) << "rows of the camera at " << t << " s";
  EXPECT_EQ(c.columns, 1.0) << "columns of the camera at " << t << " s";
  if (!once) return;
  cv::Mat rest = frame.clone();
  rest(corner).setTo(cv::Scalar::all(0));
  EXPECT_LT(orange_pixels(rest), 100) << "the camera shown once, at " << t << " s";
}

class CameraRecordingOnScreen : public CameraOnScreen {
 protected:
  void SetUp() override {
    CameraOnScreen::SetUp();
    if (IsSkipped()) return;
    window->control.workers = WorkerFactory::real();
    window->audio_source = "none";  // the picture is what these tests are about
  }
  // The camera chosen with the pointer; its picture shown in the preview.
  void choose_camera() {
    QComboBox* list = window->rec.cam_combo;
    ASSERT_TRUE(userinput::click(list));
    ASSERT_TRUE(testsupport::wait_until([&] { return list->view()->isVisible(); }, 3000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->view()->window()));
    ASSERT_TRUE(userinput::keys({"Down", "Return"}));
    ASSERT_TRUE(testsupport::wait_until([&] { return window->camera_overlay != nullptr; }, 3000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->camera_overlay.data()));
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return window->camera_overlay && orange_share(screen_at(window->camera_overlay->geometry())) > 0.4; },
        5000));
  }
  // Recording time now; none before the first frame.
  std::optional<double> recorded() {
    RecordingThread* w = video_worker();
    return w ? w->timeline->media_time(platform::monotonic_seconds()) : std::nullopt;
  }
  // Waits until the recording has run `seconds`, noting the camera captures
  // running meanwhile.
  bool record_until(double seconds, std::set<int>* captures) {
    return testsupport::wait_until(
        [&] {
          for (const int pid : camera_captures()) captures->insert(pid);
          return recorded().value_or(0.0) >= seconds;
        },
        static_cast<int>(seconds * 1000) + 15000);
  }
  bool stop_with_the_mini_window() {
    if (!window->mini_window || !userinput::click(window->mini_window->stop_btn)) return false;
    return testsupport::wait_until([&] { return !window->is_recording && !window->control.saving; }, 20000);
  }
};

TEST_F(CameraRecordingOnScreen, FullScreenShowsTheWholeCameraOnceFromThePreviewsOneCapture) {
  choose_camera();
  CameraOverlay* preview = window->camera_overlay;
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect default_place(screen.width() - 180, screen.height() - 140, 160, 120);
  ASSERT_EQ(preview->geometry(), default_place) << "at its default place";
  const int pid = preview->frame_thread->child_pid();
  ASSERT_EQ(camera_captures(), std::set<int>{pid});

  window->activateWindow();
  ASSERT_TRUE(userinput::keys({"F9"}));
  ASSERT_TRUE(wait_recording(10000));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->mini_window && window->mini_window->isVisible(); }, 5000));
  EXPECT_TRUE(window->mini_window->geometry().intersects(default_place)) << "the mini window where the preview was";
  EXPECT_FALSE(preview->isVisible()) << "hidden: the whole screen is recorded";
  std::set<int> captures;
  ASSERT_TRUE(record_until(3.6, &captures));
  EXPECT_EQ(captures, std::set<int>{pid}) << "one capture of the camera all along, the preview's";
  ASSERT_TRUE(stop_with_the_mini_window());
  EXPECT_TRUE(preview->isVisible()) << "shown again after the stop";
  EXPECT_EQ(preview->geometry(), default_place);
  EXPECT_EQ(camera_captures(), std::set<int>{pid}) << "its camera still running";

  const auto info = probe_media(window->output_file);
  ASSERT_TRUE(info);
  ASSERT_GE(info->width, 1912);
  for (const double t : {1.0, 3.0}) expect_whole_camera(window->output_file, *info, t, true);
}

TEST_F(CameraRecordingOnScreen, BoardRecordingKeepsThePreviewOffTheBoardAndTheCameraInTheCornerWhileItIsDragged) {
  const QRect board(300, 180, 640, 640);
  BoardDesktop desktop(board);
  desktop.show();
  desktop.lower();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&desktop));
  window->move(1330, 40);
  // Beside the board, wherever the window manager puts its frame, and there
  // on the display before the pointer goes to it.
  ASSERT_TRUE(testsupport::wait_until([&] { return window->frameGeometry().left() >= 1300; }, 3000));
  ASSERT_TRUE(userinput::wait_placed(window.get(), 3000));
  choose_camera();
  CameraOverlay* preview = window->camera_overlay;

  // The teacher puts the preview on the board, and chooses the board mode.
  const QPoint on_board(board.x() + 40, board.y() + 40);
  ASSERT_TRUE(drag(preview->geometry().center(), on_board + (preview->geometry().center() - preview->pos())));
  ASSERT_TRUE(testsupport::wait_until([&] { return preview->pos() == on_board; }, 3000));
  QComboBox* modes = window->rec.screen_type_combo;
  ASSERT_TRUE(userinput::click(modes));
  ASSERT_TRUE(testsupport::wait_until([&] { return modes->view()->isVisible(); }, 3000));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(modes->view()->window()));
  ASSERT_TRUE(userinput::keys({"Down", "Down", "Down", "Return"}));
  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 5000));
  ASSERT_EQ(boxes[0].kind, "information") << boxes[0].text.toStdString();
  ASSERT_TRUE(window->board_rect);
  const QRect area(window->board_rect->x, window->board_rect->y, window->board_rect->w, window->board_rect->h);
  ASSERT_TRUE(area.contains(board.adjusted(-4, -4, 4, 4)));

  ASSERT_TRUE(userinput::click(window->rec.start_btn));
  ASSERT_TRUE(wait_recording(10000));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->mini_window && window->mini_window->isVisible(); }, 5000));
  std::set<int> captures;
  ASSERT_TRUE(record_until(0.5, &captures));
  // Nothing of the preview over the board on the screen; the preview beside it.
  EXPECT_TRUE(preview->isVisible());
  EXPECT_FALSE(preview->geometry().intersects(area));
  EXPECT_LT(orange_share(screen_at(board)), 0.0005) << "no camera over the board";

  // Dragged across the screen, over the board and on to its other side.
  const double dragged_at = recorded().value_or(0.0);
  const QPoint grab = preview->geometry().center();
  ASSERT_TRUE(drag(grab, QPoint(area.right() + 200, grab.y() + 300), 12));
  ASSERT_TRUE(testsupport::wait_until([&] { return !preview->dragging; }, 3000));
  EXPECT_FALSE(preview->geometry().intersects(area));
  ASSERT_TRUE(record_until(dragged_at + 2.5, &captures));
  const QPoint dropped = preview->pos();
  EXPECT_EQ(captures.size(), 1u) << "one capture of the camera";
  ASSERT_TRUE(stop_with_the_mini_window());
  EXPECT_EQ(preview->pos(), dropped) << "left where the user dropped it";

  const auto info = probe_media(window->output_file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, grab_region(*window->board_rect).w);
  // The whole camera in the corner before, during and after the drag; once
  // whenever the preview is off the board.
  for (double t = 0.25; t < std::min(dragged_at + 2.5, info->duration - 0.2); t += 0.25)
    expect_whole_camera(window->output_file, *info, t, t < dragged_at || t > dragged_at + 1.5);
}

// An area too small for the camera's picture and its margin (150 × 120 gives
// frames of 142 × 112): the frames get no picture, so the preview is not moved
// off the area. Where the teacher has put it over the area, the video shows the
// camera as that window; wherever it lies, the result says that the picture
// was not put into the video, and why.
TEST_F(CameraRecordingOnScreen, AnAreaTooSmallForThePictureKeepsThePreviewWhereItIsAndTheResultSaysSo) {
  const CaptureRect chosen{500, 300, 150, 120};
  const QString note = "摄像头画面没有叠加到视频中：150×120 的录制范围放不下 160×120 的摄像头画面（至少要 178×138）。";
  struct Case {
    const char* what;
    bool over_the_area;  // the teacher drags the preview over the area first
  };
  const Case cases[] = {{"the preview where the camera choice put it", false}, {"the preview over the area", true}};
  window->move(1330, 40);  // clear of the area
  // The custom-area mode, its frame put away: the area comes from the selector.
  window->rec.screen_type_combo->setCurrentText(MODE_CUSTOM_AREA);
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        return window->area_selection->adjustable_border && window->area_selection->adjustable_border->isVisible() &&
               window->isHidden();
      },
      10000));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window->area_selection->adjustable_border.data()));
  ASSERT_TRUE(userinput::click(window->area_selection->adjustable_border->cancel_btn));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->isVisible() && !window->area_selection->adjustable_border; }, 10000));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  choose_camera();
  CameraOverlay* preview = window->camera_overlay;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    if (c.over_the_area) {
      const QPoint to(chosen.x - 5, chosen.y);
      ASSERT_TRUE(drag(preview->geometry().center(), to + (preview->geometry().center() - preview->pos())));
      ASSERT_TRUE(testsupport::wait_until([&] { return preview->pos() == to; }, 3000));
    }
    const QRect place = preview->geometry();
    // The area dragged out on the screen-wide selector, confirmed with Enter.
    window->manual_select_area();
    AreaSelector* selector = window->area_selection->selector;
    ASSERT_TRUE(QTest::qWaitForWindowActive(selector));
    ASSERT_TRUE(drag({chosen.x, chosen.y}, {chosen.x + chosen.w, chosen.y + chosen.h}));
    ASSERT_TRUE(testsupport::wait_until([&] { return selector->size_label->text() == "宽: 142 x 高: 112"; }, 5000));
    ASSERT_TRUE(userinput::keys({"Return"}));
    ASSERT_TRUE(testsupport::wait_until([&] { return window->board_rect == chosen && window->isVisible(); }, 5000));
    EXPECT_EQ(preview->geometry(), place);

    window->showNormal();  // back from the mini mode of a recording before
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(userinput::keys({"F9"}));
    ASSERT_TRUE(wait_recording(10000));
    ASSERT_TRUE(testsupport::wait_until([&] { return window->mini_window && window->mini_window->isVisible(); }, 5000));
    std::set<int> captures;
    ASSERT_TRUE(record_until(0.5, &captures));
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->geometry(), place) << "left where it was";
    ASSERT_TRUE(record_until(5.0, &captures));
    ASSERT_TRUE(stop_with_the_mini_window());
    EXPECT_EQ(preview->geometry(), place);

    ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 10000));
    EXPECT_EQ(boxes[0].kind, "information");
    const QStringList lines = without_slow_encoder_line(boxes[0].text).split('\n');
    ASSERT_EQ(lines.size(), 3) << boxes[0].text.toStdString();
    EXPECT_EQ(lines[0], "录制完成！");
    EXPECT_EQ(lines[2], note);

    const auto info = probe_media(window->output_file);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->width, 142);
    ASSERT_EQ(info->height, 112);
    EXPECT_GE(info->duration, 4.5);
    for (const double t : {0.5, 2.5, 4.5}) {
      const cv::Mat frame = recorded_frame(window->output_file, *info, t);
      ASSERT_FALSE(frame.empty()) << t;
      const double share = double(orange_pixels(frame)) / double(frame.total());
      if (c.over_the_area)
        EXPECT_GT(share, 0.6) << "the camera, as its preview window, at " << t << " s";
      else
        EXPECT_EQ(share, 0.0) << "no camera at " << t << " s";
    }
  }
}

}  // namespace
