#include "app/main_window.h"

// The watermark check box of the recording page. The designer dialog arrives
// with the watermark designer; until then the box only records the choice,
// and with no text chosen yet no watermark is drawn.

void ScreenRecorderApp::on_watermark_changed(bool checked) { watermark_enabled = checked; }
