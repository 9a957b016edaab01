#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "overlays/adjustable_border_window.h"
#include "overlays/area_selector.h"
#include "platform/window_list.h"
#include "recording/capture_rect.h"

class ScreenRecorderApp;

// Capture-area selection: placing a rectangle with the adjustable frame,
// picking a window and then adjusting the frame over it, and dragging one out
// on the full-screen selector. It owns the frame that is open for a
// selection and the last selector; the rectangle it ends with becomes the
// main window's capture rectangle (see ScreenRecorderApp::adopt_capture_rect).
//
// Every path that hides the main window shows it again. Only the frame that
// is open now answers: starting a selection, or changing the recording mode,
// closes and releases a frame left open earlier. GUI thread only.
class AreaSelection : public QObject {
  Q_OBJECT
 public:
  explicit AreaSelection(ScreenRecorderApp& app);
  ~AreaSelection() override;

  // Hides the main window and opens the frame in the middle of the primary
  // screen: at most 800 × 600, half the screen each way at most.
  void start_custom_area_selection();
  // Hides the main window, lists the visible windows and asks which one;
  // the frame then opens over the chosen window's rectangle, beside the main
  // window shown again.
  void select_window();
  // Hides the main window and opens the full-screen selector.
  void manual_select_area();
  // Closes and releases the frame left open by an earlier selection, if any.
  void close_open_frame();

  // The answers of the frame and of the selector.
  void on_custom_area_confirmed(const CaptureRect& rect);
  void on_custom_area_cancelled();
  void on_border_confirmed(const CaptureRect& rect);
  void on_border_cancelled();
  void on_area_selected(const CaptureRect& rect);

  // The frame open for a selection, and the last full-screen selector.
  QPointer<AdjustableBorderWindow> adjustable_border;
  QPointer<AreaSelector> selector;

  // Where the list of windows comes from: the display's, unless a test says otherwise.
  std::function<std::unique_ptr<platform::WindowList>()> open_window_list = [] {
    return platform::open_window_list();
  };

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using RectSlot = void (AreaSelection::*)(const CaptureRect&);
  using Slot = void (AreaSelection::*)();
  void open_frame(const CaptureRect& rect, RectSlot on_confirmed, Slot on_cancelled);
  void show_selected_area(const CaptureRect& rect);
  // Nothing of the selector reaches this object any more; before it is
  // released.
  void detach_selector();
  // The main window leaves the screen for a selection and comes back in the
  // state it had.
  void hide_main_window();
  void show_main_window();

  Qt::WindowStates main_window_state_;

  ScreenRecorderApp& app_;
};

// The default rectangle of a custom area on a screen of `screen_w` × `screen_h`:
// half the screen each way, at most 800 × 600, centred.
CaptureRect default_custom_area(int screen_w, int screen_h);

// Asks, in the modal list dialog, for one of `items` (the first preselected).
// Returns the chosen item's index; none when the dialog is cancelled.
std::optional<int> ask_for_item(QWidget* parent, const QString& title, const QString& label,
                                const QStringList& items);
