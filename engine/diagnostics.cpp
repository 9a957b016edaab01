/*
 * Prints log lines and shortens times and program output for messages. stderr_file_tail() reads
 * the end of a file and passes it to stderr_tail(), which does the filtering.
 */
#include "engine/diagnostics.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstdio>

void diag(const QString& line) {
  const QByteArray bytes = (line + '\n').toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

QString format_media_time(double seconds) {
  if (seconds < 60.0) return QString::number(seconds, 'f', 1) + " 秒";
  // The fraction is dropped: 65.9 gives "1:05", and 3909 gives "1:05:09".
  const auto total = static_cast<long long>(seconds);
  const long long h = total / 3600, m = total / 60 % 60, sec = total % 60;
  return h > 0 ? QString::asprintf("%lld:%02lld:%02lld", h, m, sec) : QString::asprintf("%lld:%02lld", m, sec);
}

QString stderr_tail(std::string_view err, int max_lines, qsizetype max_chars) {
  // The lines asked for lie well within the end of a long output.
  constexpr std::size_t kLookAt = 64 * 1024;
  if (err.size() > kLookAt) err.remove_prefix(err.size() - kLookAt);
  const QString text = QString::fromUtf8(err.data(), static_cast<qsizetype>(err.size()));
  QStringList lines;
  qsizetype end = text.size();
  while (end > 0 && lines.size() < max_lines) {
    // Walks back from the end, so only as many lines are split as are needed.
    qsizetype start = end;
    while (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r') --start;
    const QString line = text.mid(start, end - start);
    // Tested before trimming, which would remove the indentation that marks a listing.
    const bool listing = !line.isEmpty() && line[0].isSpace();
    const QString said = line.trimmed();
    if (!listing && !said.isEmpty() && !said.startsWith("frame=") && !said.startsWith("size=")) lines.prepend(said);
    // Steps over the line break; at the start of the text this gives -1 and ends the loop.
    end = start - 1;
  }
  QString tail = lines.join(" | ");
  // The ellipsis counts towards the limit: 600 characters with a limit of 500 become "…" and the
  // last 499.
  if (tail.size() > max_chars) tail = QString("…") + tail.right(std::max<qsizetype>(0, max_chars - 1));
  return tail;
}

QString stderr_file_tail(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // The lines asked for lie well within the end of a long output.
  constexpr qint64 kLookAt = 64 * 1024;
  if (file.size() > kLookAt) file.seek(file.size() - kLookAt);
  const QByteArray text = file.readAll();
  return stderr_tail(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}
