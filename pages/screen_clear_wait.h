#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/screen_grabber.h"
#include "platform/window_list.h"

// Waits, without holding up the GUI thread, until some of our own windows
// have left the screen as the screen is seen, then calls `done`, once. Made
// while the windows are still shown, before or right before they are asked
// to go (closed, hidden, minimised): a window the toolkit still shows has
// not gone, however long it stays. A window is gone once the display server
// no longer draws it or its frame, and its place on the screen no longer
// looks as it did with it and has held still for a moment (the server fills
// the place with its own background first, a compositing manager paints it
// anew some milliseconds later, and on a busy machine a good deal later). A
// place that no other window stood in front of shows the window until it
// changes, however long the compositor takes; a place that another window
// may have hidden, and that does not change, is waited for `grace_ms` after
// the window went.
// Without a display server to ask, a window is gone once the toolkit has
// hidden it. A window manager that does not take a window off is not waited
// for beyond `limit_ms` after the last of the windows was asked to go.
class ScreenClearWait : public QObject {
  Q_OBJECT
 public:
  ScreenClearWait(const std::vector<QWidget*>& windows, std::function<void()> done, int limit_ms = 500,
                  int grace_ms = 100);
  ~ScreenClearWait() override;

 private:
  struct Place {
    QPointer<QWidget> window;
    platform::WindowId id = 0;
    platform::PixelRect rect;
    std::vector<std::uint8_t> with_window;  // the place as it looked with the window
    qint64 gone_at = -1;                    // ms on `clock_` when the server took it off
    std::vector<std::uint8_t> settling;     // the place as it last looked once changed
    qint64 settled_from = 0;                // since when it has looked so
    // Another window may have stood in front of the place (or the stacking
    // could not be read): it may not change when the window goes.
    bool covered = true;
    bool clear = false;
  };
  // Marks the places that no window stands in front of, other than those
  // that go too, as not covered.
  void find_covered();
  void check();
  // The place's pixels now (empty when they cannot be read).
  void grab(const Place& place, std::vector<std::uint8_t>& out);
  bool changed(Place& place);
  void finish();

  std::vector<Place> places_;
  std::unique_ptr<platform::WindowList> display_;
  std::unique_ptr<platform::ScreenGrabber> grabber_;
  std::vector<std::uint8_t> now_;
  std::function<void()> done_;
  const int limit_ms_;
  const int grace_ms_;
  QElapsedTimer clock_;
  QTimer poll_;
  QTimer limit_;
};
