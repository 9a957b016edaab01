#include <QPushButton>

#include "app/main_window.h"
#include "overlays/brush_overlay.h"

// On-screen annotation: the drawing layer over the capture rectangle and its
// tool window. Until the drawing tools are built the layer stays hidden and
// the brush button of the mini window stays unchecked.

void ScreenRecorderApp::prepare_drawing_layer(int x, int y, int w, int h) {
  if (brush_overlay)
    brush_overlay->refit(x, y, w, h);
  else
    brush_overlay = new BrushOverlay(x, y, w, h);
}

void ScreenRecorderApp::toggle_brush() {
  if (mini_window) mini_window->brush_btn->setChecked(false);
}
