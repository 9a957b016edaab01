/*
 * Runs a frameless preview window around one label, which shows either a camera picture or a text.
 * start_camera() creates a worker thread whose pictures come back by signal to on_frame_ready(),
 * are scaled and put into the label; a failure puts a text there instead. A change of size stops
 * that thread and starts another, and a generation number tells signals of the current thread from
 * late ones. Mouse handlers keep the state of a drag between press and release, using free
 * functions for the geometry. During a recording, keep_out_ remembers where the window was, so
 * that end_keep_out() can undo what _step_out() did.
 */
#include "overlays/camera_overlay.h"

#include <QCloseEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "engine/diagnostics.h"
#include "overlays/camera_frame_thread.h"
#include "platform/clock.h"

namespace {

const char* const PLACEHOLDER = "摄像头";
const char* const UNAVAILABLE = "摄像头不可用";
constexpr int MIN_WIDTH = 50;
constexpr int MIN_HEIGHT = 37;

}  // namespace

// Where zones overlap in a small window the earlier test wins: at a height of 37 with cs = 20,
// rows 18 and 19 are both top and bottom, and count as top.
std::optional<QString> camera_corner_at(QPoint pos, int w, int h, int cs) {
  const int x = pos.x();
  const int y = pos.y();
  if (x < cs && y < cs) return QStringLiteral("tl");
  if (x > w - cs && y < cs) return QStringLiteral("tr");
  if (x < cs && y > h - cs) return QStringLiteral("bl");
  if (x > w - cs && y > h - cs) return QStringLiteral("br");
  return std::nullopt;
}

// Everything is computed from the state at the press, not from the last step. With geo at (100,
// 100), a frame of 200 × 100, aspect 2 and corner "tl", dx = -40 gives 240 × 120 at (60, 80), and
// the bottom right corner stays at (300, 200).
std::optional<QRect> camera_resize_step(const QString& corner, QRect geo, int frame_w, int frame_h, double aspect,
                                        int dx) {
  const bool left = corner == "tl" || corner == "bl";
  const bool top = corner == "tl" || corner == "tr";
  int width = left ? frame_w - dx : frame_w + dx;
  // A left corner pulled too far stops at the minimum width, while a right corner gets no step at
  // all. The height can still refuse the clamped width: 50 at aspect 2 gives 25, below 37.
  if (left && width < MIN_WIDTH) width = MIN_WIDTH;
  const int height = static_cast<int>(width / aspect);
  if (width < MIN_WIDTH || height < MIN_HEIGHT) return std::nullopt;
  const int x = left ? geo.x() + frame_w - width : geo.x();
  const int y = top ? geo.y() + frame_h - height : geo.y();
  return QRect(x, y, width, height);
}

// Tries one place per side of the area and takes the nearest that the screen holds. For an area of
// 400 × 300 at (100, 100), a window of 200 × 150 at (450, 200), gap 10 and a 1920 × 1080 screen at
// the origin, left and above fall off the screen, right costs 60 pixels and below 210, so the
// result is (510, 200).
std::optional<QPoint> camera_place_outside(const QRect& area, const QRect& window, const QRect& screen, int gap) {
  if (!window.intersects(area)) return window.topLeft();
  const int w = window.width(), h = window.height();
  // Along the side it moves beside, the window stays where it was, as far
  // as the screen allows.
  const auto clamp_x = [&](int x) {
    // QRect::right() is the last column inside, hence the + 1. The max() keeps the upper bound
    // from falling below the lower one when the window is wider than the screen, which std::clamp
    // does not allow.
    return std::clamp(x, screen.left(), std::max(screen.left(), screen.right() - w + 1));
  };
  const auto clamp_y = [&](int y) {
    return std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() - h + 1));
  };
  const QPoint candidates[] = {
      {area.left() - gap - w, clamp_y(window.y())},    // left of it
      {area.right() + 1 + gap, clamp_y(window.y())},   // right of it
      {clamp_x(window.x()), area.top() - gap - h},     // above it
      {clamp_x(window.x()), area.bottom() + 1 + gap},  // below it
  };
  std::optional<QPoint> best;
  long long best_distance = 0;
  for (const QPoint& p : candidates) {
    const QRect r(p, window.size());
    // Only the coordinate along the side was clamped; the other may lie off the screen, and such a
    // place is dropped here.
    if (!screen.contains(r) || r.intersects(area)) continue;
    const QPoint d = p - window.topLeft();
    const long long distance = static_cast<long long>(d.x()) * d.x() + static_cast<long long>(d.y()) * d.y();
    // Strictly less, so on a tie the earlier candidate stays: left, right, above, below.
    if (!best || distance < best_distance) {
      best = p;
      best_distance = distance;
    }
  }
  return best;
}

CameraOverlay::CameraOverlay(int x, int y, int w, int h, QWidget* parent)
    : QWidget(parent), frame_width(w), frame_height(h) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  setAttribute(Qt::WA_TranslucentBackground);
  setGeometry(x, y, w, h);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  camera_label = new QLabel(PLACEHOLDER, this);
  camera_label->setAlignment(Qt::AlignCenter);
  camera_label->setFixedSize(w, h);
  camera_label->setStyleSheet(
      "QLabel {"
      "background-color: rgba(0, 0, 0, 150); color: white;"
      "border: 2px dashed #3b82f6; border-radius: 8px;"
      "font-size: 14px;"
      "}");
  layout->addWidget(camera_label);
  setFixedSize(w, h);
  // Without tracking, moves would arrive only while a button is held, and the cursor could not
  // change over the corners.
  setMouseTracking(true);
}

CameraOverlay::~CameraOverlay() {
  _stop_thread(3000);
  if (pictures) pictures->end_capture(capture_);
}

bool CameraOverlay::showing_picture() const { return !camera_label->pixmap().isNull(); }

// ---- camera -------------------------------------------------------------------

void CameraOverlay::start_camera(const QString& name) {
  stop_camera();
  camera_name = name;
  // Only a new start_camera() clears this. Restarts after a resize do not, so a camera that fails
  // again at each new size is still printed once.
  failure_reported_ = false;
  _start_thread();
}

void CameraOverlay::stop_camera() {
  _stop_thread(3000);
  if (pictures) pictures->end_capture(capture_);
  capture_ = 0;
  _show_placeholder(PLACEHOLDER);
}

void CameraOverlay::update_size(int width, int height) {
  frame_width = width;
  frame_height = height;
  camera_label->setFixedSize(width, height);
  setFixedSize(width, height);
  // A failed camera keeps its frame_thread, so it is tried again here too. The capture is not
  // ended and the label not cleared, so the last picture stays up during the restart.
  if (frame_thread) {
    _stop_thread(1000);
    _start_thread();
  }
}

// Callers stop the previous thread first, since frame_thread is simply overwritten. Inputs and
// connections are all set before start(), so the thread never runs half configured.
void CameraOverlay::_start_thread() {
  auto* thread = new CameraFrameThread(camera_name, frame_width, frame_height);
  thread->camera_input = camera_input;
  thread->ffmpeg_program = ffmpeg_program;
  // A new capture of the same camera (at a new size, say): the recording
  // keeps the last picture until the new capture's first.
  if (pictures) {
    capture_ = pictures->begin_capture(platform::monotonic_seconds());
    thread->pictures = pictures;
    thread->capture = capture_;
  }
  // Pictures and failures of a thread the window has let go are dropped
  // (told apart by number: a new thread may reuse an old one's address).
  const quint64 generation = ++thread_generation_;
  connect(thread, &CameraFrameThread::frame_ready, this, [this, generation](const cv::Mat& frame) {
    if (generation == thread_generation_ && frame_thread) on_frame_ready(frame);
  });
  connect(thread, &CameraFrameThread::capture_failed, this,
          [this, generation](const QString& reason, bool had_frames) {
            if (generation == thread_generation_ && frame_thread) _on_capture_failed(reason, had_frames);
          });
  frame_thread = thread;
  capture_failed_ = false;
  thread->start();
}

// Does nothing when no thread is set, so stopping twice (on close, then in the destructor) is
// harmless. The pointer is cleared and the generation raised before the wait, so a signal already
// queued by this thread finds itself outdated.
void CameraOverlay::_stop_thread(unsigned long wait_ms) {
  CameraFrameThread* thread = frame_thread;
  if (!thread) return;
  frame_thread = nullptr;
  ++thread_generation_;
  thread->stop();
  thread->disconnect(this);
  if (thread->wait(wait_ms)) {
    delete thread;
    return;
  }
  diag(QString("摄像头线程未在 %1 ms 内结束，稍后释放").arg(wait_ms));
  // Deleting a running QThread would abort the program, so the object is left to delete itself.
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  // The thread may have ended between the timeout and the connect, and its finished signal would
  // then have been missed. A second deleteLater() does no harm.
  if (thread->isFinished()) thread->deleteLater();
}

void CameraOverlay::on_frame_ready(const cv::Mat& frame) {
  // Reported before the checks, so a picture refused below counts as consumed as well.
  if (frame_thread) frame_thread->on_frame_consumed();
  if (frame.empty() || frame.type() != CV_8UC3 || !frame.isContinuous()) return;
  const int h = frame.rows;
  const int w = frame.cols;
  // The image only borrows the frame's memory; fromImage() makes the copy the label keeps. The row
  // length is given because QImage otherwise expects rows padded to 4 bytes: at a width of 50 that
  // is 152 instead of 150, and the picture would shear.
  const QImage image(frame.data, w, h, static_cast<qsizetype>(w) * 3, QImage::Format_RGB888);
  camera_label->setPixmap(
      QPixmap::fromImage(image).scaled(frame_width, frame_height, Qt::KeepAspectRatio, Qt::FastTransformation));
}

// Leaves frame_thread set: camera_running() stays true, and the next resize starts a new attempt.
void CameraOverlay::_on_capture_failed(const QString& reason, bool had_frames) {
  // No frozen last picture: the window says that the camera is gone.
  capture_failed_ = true;
  _show_placeholder(UNAVAILABLE);
  if (failure_reported_) return;
  failure_reported_ = true;
  diag(QString("%1: %2 (%3)").arg(had_frames ? "摄像头画面中断" : "无法打开摄像头", camera_name, reason));
}

void CameraOverlay::_show_placeholder(const QString& text) {
  camera_label->clear();
  camera_label->setText(text);
}

// ---- out of a recording's way ----------------------------------------------------

void CameraOverlay::keep_out_of(const QRect& area, const QRect& screen) {
  // Position and visibility are noted before _step_out() can change them.
  keep_out_ = KeepOut{area, screen, pos(), isVisible(), std::nullopt, false};
  _step_out();
  if (isVisible()) raise();
}

void CameraOverlay::end_keep_out() {
  if (!keep_out_) return;
  const KeepOut k = *keep_out_;
  // Cleared before the window moves or shows, so from here on nothing steps it aside again.
  keep_out_.reset();
  // A position other than the one _step_out() chose means the user has moved the window, and it
  // stays there.
  if (k.moved_to && pos() == *k.moved_to) move(k.home);
  if (k.hidden && k.was_visible) show();
}

std::optional<QRect> CameraOverlay::kept_out_of() const {
  if (!keep_out_) return std::nullopt;
  return keep_out_->area;
}

void CameraOverlay::_step_out() {
  // Once hidden, the window is not placed again until end_keep_out().
  if (!keep_out_ || keep_out_->hidden) return;
  const QRect now = frameGeometry();
  if (!now.intersects(keep_out_->area)) return;
  const std::optional<QPoint> place = camera_place_outside(keep_out_->area, now, keep_out_->screen, KEEP_OUT_GAP);
  if (place) {
    move(*place);
    keep_out_->moved_to = *place;
  } else {
    keep_out_->hidden = true;
    hide();
  }
}

// ---- pointer ------------------------------------------------------------------

std::optional<QString> CameraOverlay::_get_corner(QPoint pos) const {
  return camera_corner_at(pos, width(), height(), CORNER_SIZE);
}

void CameraOverlay::_update_cursor(const std::optional<QString>& corner) {
  // An empty corner equals none of the names and ends at the move cursor.
  if (corner == "tl" || corner == "br")
    setCursor(Qt::SizeFDiagCursor);
  else if (corner == "tr" || corner == "bl")
    setCursor(Qt::SizeBDiagCursor);
  else
    setCursor(Qt::SizeAllCursor);
}

void CameraOverlay::enterEvent(QEnterEvent* event) {
  const std::optional<QString> corner = _get_corner(event->position().toPoint());
  if (corner) _update_cursor(corner);
  QWidget::enterEvent(event);
}

void CameraOverlay::leaveEvent(QEvent* event) {
  setCursor(Qt::ArrowCursor);
  QWidget::leaveEvent(event);
}

void CameraOverlay::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint global = event->globalPosition().toPoint();
  const std::optional<QString> corner = _get_corner(event->position().toPoint());
  if (corner) {
    resizing = true;
    resize_corner = corner;
    // Global coordinates, because the window itself moves under the pointer during the drag and
    // local ones would shift with it.
    resize_start = ResizeStart{global, frameGeometry(), frame_width, frame_height,
                               static_cast<double>(frame_width) / frame_height};
  } else {
    dragging = true;
    // The grip inside the window: pressed at (510, 320) with the window at (500, 300) it is (10,
    // 20), so a pointer at (600, 400) puts the window at (590, 380).
    drag_pos = global - frameGeometry().topLeft();
    setCursor(Qt::SizeAllCursor);
  }
}

void CameraOverlay::mouseMoveEvent(QMouseEvent* event) {
  const QPoint global = event->globalPosition().toPoint();
  if (resizing && resize_start) {
    const ResizeStart& s = *resize_start;
    const std::optional<QRect> step =
        camera_resize_step(*resize_corner, s.geo, s.frame_w, s.frame_h, s.aspect, global.x() - s.pos.x());
    // A refused step leaves the window at the last size that was accepted.
    if (!step) return;
    frame_width = step->width();
    frame_height = step->height();
    // Label and window each have a fixed size, so both must change. The camera keeps its old
    // capture size until the release; its pictures are scaled meanwhile.
    camera_label->setFixedSize(frame_width, frame_height);
    setFixedSize(frame_width, frame_height);
    move(step->topLeft());
  } else if (dragging && drag_pos) {
    move(global - *drag_pos);
  } else {
    _update_cursor(_get_corner(event->position().toPoint()));
  }
}

void CameraOverlay::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (resizing && frame_thread) {
    // The camera is captured again at the window's new size.
    _stop_thread(1000);
    _start_thread();
  }
  dragging = false;
  resizing = false;
  resize_corner.reset();
  resize_start.reset();
  _update_cursor(_get_corner(event->position().toPoint()));
  // Let go over a recorded area: out of it again.
  _step_out();
}

void CameraOverlay::closeEvent(QCloseEvent* event) {
  // A closed window must not go on holding the camera.
  stop_camera();
  QWidget::closeEvent(event);
}
