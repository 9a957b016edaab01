#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace testsupport {

// Folder of the built programs (the recorder, tests, icons/, fonts/).
QString bin_dir();

// Writes an executable script at `path` (a test stand-in for a program).
void write_program(const QString& path, const QString& script);

// Spins the event loop until `done` holds or `timeout_ms` passes; returns `done()`.
bool wait_until(const std::function<bool()>& done, int timeout_ms);

// Keeps the event loop running for `seconds` of the monotonic clock.
void wait_seconds(double seconds);

// True when the tests run on a real X display (not Qt's offscreen platform).
bool have_x_display();

}  // namespace testsupport
