#pragma once

#include <QString>

// Writes one diagnostic line to standard output (UTF-8) and flushes it, so
// the lines of a recording can be followed while it runs.
void diag(const QString& line);

// Where in a recording something happened, for the result message:
// "19.8 秒" under a minute, else "1:05" or "1:05:09".
QString format_media_time(double seconds);
