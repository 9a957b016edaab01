#include <QPushButton>

#include "app/main_window.h"

// On-screen annotation: the drawing layer over the capture rectangle and its
// tool window. Until they are built there is no layer to fit and the brush
// button of the mini window stays unchecked.

void ScreenRecorderApp::prepare_drawing_layer(int /*x*/, int /*y*/, int /*w*/, int /*h*/) {}

void ScreenRecorderApp::toggle_brush() {
  if (mini_window) mini_window->brush_btn->setChecked(false);
}
