#include <QWidget>

#include "app/main_window.h"

// The settings page. Its controls arrive with the settings subsystem; until
// then the page is empty and the program uses the default settings.
QWidget* ScreenRecorderApp::create_settings_page() { return new QWidget(this); }

// The start and stop shortcuts are bound here once the recording control
// exists to receive them.
void ScreenRecorderApp::setup_hotkeys() {}

// The settings that the next video recording takes. Until the settings page
// has its controls, every recording uses their defaults.
RecordingSettings ScreenRecorderApp::current_recording_settings() const { return RecordingSettings{}; }
