#include <QWidget>

#include "app/main_window.h"

// The recording page. Its controls arrive with the recording control; until
// then the page is empty.
QWidget* ScreenRecorderApp::create_recording_page() { return new QWidget(this); }
