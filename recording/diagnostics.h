#pragma once

#include <QString>

// Writes one diagnostic line to standard output (UTF-8) and flushes it, so
// the lines of a recording can be followed while it runs.
void diag(const QString& line);
