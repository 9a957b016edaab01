#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include "app/main_window.h"
#include "app/owned_window.h"
#include "overlays/brush_overlay.h"
#include "overlays/brush_tool_window.h"

// On-screen annotation: the drawing layer over the capture rectangle and the
// tool window that switches it on, picks its tool and width, undoes and
// clears. The two know nothing of each other; these operations join them,
// always acting on the layer the main window holds at that moment.

void ScreenRecorderApp::prepare_drawing_layer(int x, int y, int w, int h) {
  if (brush_overlay)
    brush_overlay->refit(x, y, w, h);
  else
    brush_overlay = new BrushOverlay(x, y, w, h);
}

void ScreenRecorderApp::toggle_brush() {
  if (brush_tool_window) {
    // This may run inside the tool window's own close button: the window
    // is hidden now and deleted once control is back in the event loop.
    release_window(brush_tool_window);
    if (brush_overlay) brush_overlay->deactivate_brush();
    if (mini_window) mini_window->brush_btn->setChecked(false);
    return;
  }
  auto* tools = new BrushToolWindow();
  brush_tool_window = tools;
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  tools->move(screen.width() - tools->width() - 20, screen.height() - tools->height() - 170);
  connect(tools->pen_btn, &QPushButton::clicked, this, [this] { on_brush_tool_selected("pen"); });
  connect(tools->rect_btn, &QPushButton::clicked, this, [this] { on_brush_tool_selected("rect"); });
  connect(tools->circle_btn, &QPushButton::clicked, this, [this] { on_brush_tool_selected("circle"); });
  connect(tools->arrow_btn, &QPushButton::clicked, this, [this] { on_brush_tool_selected("arrow"); });
  connect(tools->undo_btn, &QPushButton::clicked, this, [this] { on_undo(); });
  connect(tools->delete_btn, &QPushButton::clicked, this, [this] { on_clear(); });
  connect(tools->close_btn, &QPushButton::clicked, this, [this] { toggle_brush(); });
  tools->_size_callback = [this](int size) { on_size_changed(size); };
  // The layer draws at the width the window shows checked.
  if (brush_overlay) brush_overlay->set_size(BrushToolWindow::INITIAL_SIZE);
  tools->show();
  tools->raise();
  tools->activateWindow();
  if (mini_window) mini_window->brush_btn->setChecked(true);
  // The window opens with the pen picked, so the pen draws at once: the
  // first stroke is not lost to a tool that only looks chosen.
  on_brush_tool_selected("pen");
}

void ScreenRecorderApp::on_brush_tool_selected(const QString& tool) {
  if (brush_overlay) {
    // The windows that control the drawing stay above the layer, which
    // covers the whole screen in a full-screen recording.
    connect(brush_overlay, &BrushOverlay::came_to_front, this, &ScreenRecorderApp::_raise_drawing_controls,
            Qt::UniqueConnection);
    brush_overlay->activate_brush();
    brush_overlay->set_tool(tool);
  }
  if (!brush_tool_window) return;
  // The buttons in their order: pen, rect, circle, arrow; another name
  // checks none.
  static const QStringList names{"pen", "rect", "circle", "arrow"};
  const QList<QPushButton*>& buttons = brush_tool_window->tool_btns;
  for (qsizetype i = 0; i < buttons.size(); ++i) buttons[i]->setChecked(i == names.indexOf(tool));
}

void ScreenRecorderApp::_raise_drawing_controls() {
  // After the window manager has done its own raising of the layer. A plain
  // raise request may be refused for a window that is not active, so each
  // is activated, the tool window last, on top.
  QMetaObject::invokeMethod(
      this,
      [this] {
        for (QWidget* w : {static_cast<QWidget*>(mini_window.data()), static_cast<QWidget*>(brush_tool_window.data())}) {
          if (!w || !w->isVisible()) continue;
          w->raise();
          w->activateWindow();
        }
      },
      Qt::QueuedConnection);
}

void ScreenRecorderApp::on_undo() {
  if (brush_overlay) brush_overlay->undo();
}

void ScreenRecorderApp::on_clear() {
  if (brush_overlay) brush_overlay->clear_canvas();
}

void ScreenRecorderApp::on_tool_changed(const QString& tool) {
  if (brush_overlay) brush_overlay->set_tool(tool);
}

void ScreenRecorderApp::on_size_changed(int size) {
  if (brush_overlay) brush_overlay->set_size(size);
}
