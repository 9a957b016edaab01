#include <QWidget>

#include "app/main_window.h"

// The video list page. Its table arrives with the video library; until then
// the page is empty.
QWidget* ScreenRecorderApp::create_video_list_page() { return new QWidget(this); }

// Refills the list of recordings from the output folder.
void ScreenRecorderApp::refresh_videos() {}
