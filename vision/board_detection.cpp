#include "app/main_window.h"

// Go-board detection. Until the detector is built, board mode finds no board
// and keeps the rectangle chosen before (none at first).

void ScreenRecorderApp::auto_detect_board() {}

void ScreenRecorderApp::retry_detect_board() {}
