#pragma once

#include <QPointer>
#include <QWidget>

// Gives up a top-level window that the main window owned: closes it and
// deletes it once control is back in the event loop (it may be the window
// whose signal or click handler is running now), then forgets it.
template <class W>
void release_window(QPointer<W>& window) {
  if (!window) return;
  window->close();
  window->deleteLater();
  window = nullptr;
}
