#pragma once

#include <QString>

#include <string_view>

// Writes one diagnostic line to standard output (UTF-8) and flushes it, so
// the lines of a recording can be followed while it runs.
void diag(const QString& line);

// Where in a recording something happened, for the result message:
// "19.8 秒" under a minute, else "1:05" or "1:05:09".
QString format_media_time(double seconds);

// What a program said last on its error output, for a log line: ffmpeg
// prints its banner and settings first and why it failed at the end. The
// last `max_lines` lines that say something, joined by " | ". Left out are
// blank lines, ffmpeg's progress lines ("frame=…", "size=…", rewritten in
// place after a carriage return) and the lines of its listings, which begin
// with white space (the streams and their settings, "Last message repeated
// … times"). Longer than `max_chars`, it keeps its end after "…". Empty when
// the program said nothing.
QString stderr_tail(std::string_view err, int max_lines = 5, qsizetype max_chars = 500);

// The same for what a program wrote to the file `path`; empty when there is
// no such file.
QString stderr_file_tail(const QString& path);
