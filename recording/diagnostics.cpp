/*
 * Line and newline go out in one write, flushed at once.
 */
#include "recording/diagnostics.h"

#include <cstdio>

void diag(const QString& line) {
  const QByteArray bytes = (line + '\n').toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}
