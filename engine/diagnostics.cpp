#include "engine/diagnostics.h"

#include <cstdio>

void diag(const QString& line) {
  const QByteArray bytes = (line + '\n').toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

QString format_media_time(double seconds) {
  if (seconds < 60.0) return QString::number(seconds, 'f', 1) + " 秒";
  const auto total = static_cast<long long>(seconds);
  const long long h = total / 3600, m = total / 60 % 60, sec = total % 60;
  return h > 0 ? QString::asprintf("%lld:%02lld:%02lld", h, m, sec) : QString::asprintf("%lld:%02lld", m, sec);
}
