/*
 * Checks how a program's error output is cut down to a short message. The tail keeps the last few
 * telling lines in their order and joins them with " | ", dropping blank lines, progress lines and
 * indented details. Sample ffmpeg logs and small made-up texts go through the string version,
 * which also takes limits on lines and characters. The file version must then give the same answer
 * for a log read from disk.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <string>

#include "engine/diagnostics.h"

// GoogleTest finds this by argument-dependent lookup, which searches the global namespace where
// QString lives. Inside the unnamed namespace below it would not be found, and failures would not
// print readable text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// What ffmpeg 5.1 printed when it ran out of room writing its output, its
// banner and settings shortened.
const std::string kOutOfRoom =
    "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
    "  built with gcc 12 (Debian 12.2.0-14+deb12u1)\n"
    "  configuration: --prefix=/usr --extra-version=0+deb12u1 --toolchain=hardened\n"
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'v.mp4':\n"
    "  Duration: 00:00:30.00, start: 0.000000, bitrate: 202 kb/s\n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (copy)\n"
    "Press [q] to stop, [?] for help\n"
    "frame=    1 fps=0.0 q=-1.0 size=       0kB time=00:00:00.00 bitrate=4923.1kbits/s speed=N/A    \r"
    "av_interleaved_write_frame(): No space left on device\n"
    "Error writing trailer of mnt/_merge_tmp.mp4: No space left on device\n"
    "frame=  507 fps=0.0 q=-1.0 Lsize=     256kB time=00:00:20.24 bitrate= 103.6kbits/s speed=9.93e+03x    \n"
    "video:513kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\n"
    "Error closing file mnt/_merge_tmp.mp4: No space left on device\n"
    "Conversion failed!\n";

// What it printed when it had no room for the file's header.
const std::string kNoRoomForTheHeader =
    "Input #1, mov,mp4,m4a,3gp,3g2,mj2, from 'a.m4a':\n"
    "  Metadata:\n"
    "    major_brand     : isom\n"
    "  Duration: 00:00:02.00, start: 0.000000, bitrate: 75 kb/s\n"
    "  Stream #1:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s (default)\n"
    "    Metadata:\n"
    "      handler_name    : SoundHandler\n"
    "Could not write header for output file #0 (incorrect codec parameters ?): No space left on device\n"
    "Error initializing output stream 0:1 -- \n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (copy)\n"
    "  Stream #1:0 -> #0:1 (copy)\n"
    "    Last message repeated 1 times\n";

// The header case yields only four lines although five are allowed, because its other lines are
// indented. Progress lines may end in a carriage return alone, so that has to count as a line end
// too.
TEST(StderrTail, KeepsTheLastLinesThatSaySomething) {
  struct Case {
    const char* name;
    std::string err;
    QString tail;
  };
  const Case cases[] = {
      {"ffmpeg out of room", kOutOfRoom,
       "av_interleaved_write_frame(): No space left on device | "
       "Error writing trailer of mnt/_merge_tmp.mp4: No space left on device | "
       "video:513kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown | "
       "Error closing file mnt/_merge_tmp.mp4: No space left on device | Conversion failed!"},
      {"ffmpeg without room for the header", kNoRoomForTheHeader,
       "Input #1, mov,mp4,m4a,3gp,3g2,mj2, from 'a.m4a': | "
       "Could not write header for output file #0 (incorrect codec parameters ?): No space left on device | "
       "Error initializing output stream 0:1 -- | Stream mapping:"},
      {"nothing", "", ""},
      {"blank lines and progress only", "\n  \r\nsize=     12kB time=00:00:01.00\rsize=     24kB time=00:00:02.00\r\n", ""},
      {"fewer lines than asked, in their order", "first\r\n\r\nsecond  \n", "first | second"},
      {"no line end", "only line", "only line"},
      {"Chinese text", "无法写入: 磁盘已满\n", "无法写入: 磁盘已满"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stderr_tail(c.err), c.tail);
  }
  // The second argument limits the lines, counted from the end.
  EXPECT_EQ(stderr_tail(kOutOfRoom, 2), "Error closing file mnt/_merge_tmp.mp4: No space left on device | Conversion failed!");
}

TEST(StderrTail, IsBoundedAndKeepsTheEnd) {
  const std::string head(100000, 'x');
  const QString tail = stderr_tail(head + " why it failed\n", 5, 80);
  // The ellipsis counts towards the limit: 1 for it, 65 x and the 14 characters of " why it
  // failed" make 80.
  EXPECT_EQ(tail.size(), 80);
  EXPECT_TRUE(tail.startsWith(QString("…xxx"))) << tail.toStdString();
  EXPECT_TRUE(tail.endsWith("x why it failed")) << tail.toStdString();
  // A long output is read from its end only.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(stderr_tail(many, 3), "line 19997 | line 19998 | line 19999");
}

// The file starts with one line of 200000 characters, far longer than the messages after it. The
// result must equal the tail of those messages alone.
TEST(StderrTail, OfAFileAProgramWroteTo) {
  QTemporaryDir tmp;
  const QString path = QDir(tmp.path()).filePath("encoder.log");
  EXPECT_EQ(stderr_file_tail(path), "") << "no file, nothing said";
  QFile log(path);
  ASSERT_TRUE(log.open(QIODevice::WriteOnly));
  log.write(QByteArray(200000, 'x') + "\n" + QByteArray::fromStdString(kOutOfRoom));
  // Closing flushes what QFile still buffers; without it the reader could find the log incomplete.
  log.close();
  EXPECT_EQ(stderr_file_tail(path), stderr_tail(kOutOfRoom));
}

}  // namespace
