#pragma once

#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "recording/camera_capture.h"
#include "recording/camera_pictures.h"

class CameraFrameThread;

// ---- Corner drags, as plain arithmetic ------------------------------------

// The corner zone of a w × h window under `pos` (window coordinates): "tl",
// "tr", "bl", "br", or nothing. The left and top zones are CORNER_SIZE pixels
// wide, the right and bottom ones one less (strict comparisons).
std::optional<QString> camera_corner_at(QPoint pos, int w, int h, int corner_size);

// What one pointer move of a corner resize does. The drag started on
// `corner` with the window at `geo` showing frame_w × frame_h; only the
// horizontal travel `dx` counts, the height follows the aspect ratio. The new
// window rectangle keeps the opposite corner in place; nothing when the step
// would make the window smaller than 50 × 37.
std::optional<QRect> camera_resize_step(const QString& corner, QRect geo, int frame_w, int frame_h, double aspect,
                                        int dx);

// Where a window at `window` goes so that it lies wholly on `screen` and at
// least `gap` pixels clear of `area`, moved as little as possible: beside
// one of the area's four sides. A window that does not overlap the area stays
// where it is; nothing when the screen has no such place.
std::optional<QPoint> camera_place_outside(const QRect& area, const QRect& window, const QRect& screen, int gap);

// ---- The camera preview window -------------------------------------------

// A small floating window with the live picture of one camera: frameless,
// above all other windows, without a taskbar entry. It shows "摄像头" until
// the first picture comes and whenever no camera runs. Dragged with the left
// button it moves; dragged by a corner it resizes keeping its aspect ratio,
// and the camera is captured again at the new size when the drag ends.
//
// Its pictures also go to `pictures`, where a running recording takes them:
// the camera is captured once, for the preview and the recording alike.
// While a recording runs the window keeps out of the recorded area
// (`keep_out_of`), so the camera is not recorded twice and covers nothing.
//
// The window owns at most one frame thread. A thread it lets go is never
// destroyed while it runs: it deletes itself when it has ended; pictures it
// still sends are dropped. A camera that fails to open or stops delivering
// is reported once (a printed line, and the placeholder says so); the window
// stays usable, and a corner drag or a new `start_camera` tries again.
class CameraOverlay : public QWidget {
  Q_OBJECT
 public:
  static constexpr int CORNER_SIZE = 20;

  CameraOverlay(int x, int y, int w, int h, QWidget* parent = nullptr);
  ~CameraOverlay() override;

  // Stops any running camera, then captures this one at the current size.
  void start_camera(const QString& camera_name);
  // Stops the camera, if one runs, and shows the placeholder again.
  void stop_camera();
  // Sets the picture and window size; a running camera is captured again at
  // that size.
  void update_size(int width, int height);
  // Shows one picture of the current frame thread (height × width × 3, RGB).
  void on_frame_ready(const cv::Mat& frame);

  // Whether a frame thread belongs to the window (a camera was started and
  // not stopped; it may have failed since).
  bool camera_running() const { return frame_thread != nullptr; }
  // Whether the running camera failed to open or stopped delivering.
  bool camera_failed() const { return capture_failed_; }
  // Whether a picture is shown (rather than the placeholder text).
  bool showing_picture() const;

  // For the length of a recording of `area` on `screen`: the window moves
  // just outside the area when it overlaps it, or is hidden when the screen
  // has no room there; a drag or corner resize that ends over the area puts
  // it outside again.
  void keep_out_of(const QRect& area, const QRect& screen);
  // The recording has ended: a window moved aside goes back where it was
  // (unless the user has moved it since), a window hidden for it shows again.
  void end_keep_out();
  // The area kept out of, while a recording runs.
  std::optional<QRect> kept_out_of() const;
  // Pixels between the window and an area it keeps out of.
  static constexpr int KEEP_OUT_GAP = 10;

  bool dragging = false;
  std::optional<QPoint> drag_pos;
  bool resizing = false;
  std::optional<QString> resize_corner;
  struct ResizeStart {
    QPoint pos;
    QRect geo;
    int frame_w;
    int frame_h;
    double aspect;
  };
  std::optional<ResizeStart> resize_start;
  CameraFrameThread* frame_thread = nullptr;  // owned; see the class comment
  QString camera_name;
  int frame_width;
  int frame_height;
  QLabel* camera_label;

  // ---- Seams, for the frame threads started from now on: where ffmpeg reads
  // the camera from, and the program.
  std::function<std::optional<CameraInput>(const QString& camera_name, std::string* error)> camera_input =
      v4l2_camera_input;
  std::string ffmpeg_program = "ffmpeg";
  // Where the pictures go besides the window; none: the window alone.
  std::shared_ptr<CameraPictures> pictures;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::optional<QString> _get_corner(QPoint pos) const;
  void _update_cursor(const std::optional<QString>& corner);
  // Starts a frame thread for `camera_name` at the current size.
  void _start_thread();
  // Stops the frame thread and waits up to `wait_ms` for it; one that has not
  // ended by then is let go (it deletes itself once ended).
  void _stop_thread(unsigned long wait_ms);
  void _on_capture_failed(const QString& reason, bool had_frames);
  void _show_placeholder(const QString& text);
  // Moves the window clear of the area kept out of, or hides it.
  void _step_out();

  struct KeepOut {
    QRect area;
    QRect screen;
    QPoint home;                  // where the window was when the recording began
    bool was_visible = false;
    std::optional<QPoint> moved_to;  // where it was moved aside to
    bool hidden = false;             // hidden for the recording
  };
  std::optional<KeepOut> keep_out_;
  std::uint64_t capture_ = 0;  // the current capture in `pictures`, 0 when none

  bool failure_reported_ = false;
  bool capture_failed_ = false;
  quint64 thread_generation_ = 0;  // the number of the current frame thread
};
