#pragma once

#include <QPushButton>
#include <QStringList>
#include <QTableWidget>

#include "recording_control_fixture.h"

// The recording-control fixture with a reader of the video list: its names
// and each row's buttons.
class VideoListFixture : public RecordingControlTest {
 protected:
  QTableWidget* table() { return window->video_list_page->video_table; }
  QStringList names() {
    QStringList out;
    for (int r = 0; r < table()->rowCount(); ++r) out << table()->item(r, 0)->text();
    return out;
  }
  QPushButton* button(int row, const char* name) {
    return window->video_list_page->action_cell(row)->findChild<QPushButton*>(name);
  }
};
