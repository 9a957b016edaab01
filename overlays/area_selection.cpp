#include "app/main_window.h"

// Capture-area selection: placing a rectangle, picking a window, and the
// border window around the chosen rectangle. Until the selection windows are
// built, these modes keep whatever rectangle was chosen before (none at
// first), and a start in them asks the user to choose an area.

void ScreenRecorderApp::start_custom_area_selection() {}

void ScreenRecorderApp::select_window() {}

void ScreenRecorderApp::show_border_window(const CaptureRect& /*rect*/) {}
