#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/disk_room.h"
#include "support/failing_writes.h"
#include "support/small_disk.h"

namespace {

// What ffmpeg 5.1 says when its output's writes fail (its error output with
// "-loglevel error", seen on a btrfs quota, under a file-size limit, on an
// ext4 shut down, on a full tmpfs), and what it says when it fails for
// another reason: the write error read from it.
TEST(ChildWriteError, IsReadFromWhatFfmpegSaysWhenItsWritesFail) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* said;
    int error;
  };
  const Case cases[] = {
      {"av_interleaved_write_frame(): Disk quota exceeded | Last message repeated 23 times | "
       "Error closing file /v/a.mp4.temp.mp4: Disk quota exceeded",
       EDQUOT},
      {"av_interleaved_write_frame(): File too large | Error writing trailer of /v/a.part.wav: File too large | "
       "Error closing file /v/a.part.wav: File too large",
       EFBIG},
      {"av_interleaved_write_frame(): Input/output error | Error closing file /v/a.mp4.live.m4a: Input/output error",
       EIO},
      {"av_interleaved_write_frame(): No space left on device | Error closing file /v/a.m4a: No space left on device",
       ENOSPC},
      {"/v/a.mp4.temp.mp4: Read-only file system", EROFS},
      // Not a write of its file: nothing to read from it, and the disk takes
      // writes.
      {"pipe:: Invalid data found when processing input", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    EXPECT_EQ(child_write_error(c.said, dir.path()), c.error);
  }
}

// A program that ended without a word (killed, or its words lost): the
// output's disk tells, by its room and by a write made there now.
TEST(ChildWriteError, IsReadFromTheOutputsDiskWhenTheProgramSaidNothing) {
  {
    SmallDisk disk(kNoRoom + 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk here: " << disk.why_not().toStdString();
    EXPECT_EQ(child_write_error("", disk.path()), 0) << "room left";
    ASSERT_TRUE(disk.fill_to(static_cast<qint64>(kNoRoom) - 1024 * 1024));
    EXPECT_EQ(child_write_error("", disk.path()), ENOSPC) << "less than a recording leaves";
  }
  QTemporaryDir dir;
  for (const int error : {EDQUOT, EIO}) {
    SCOPED_TRACE(std::strerror(error));
    FailingWrites failing(nullptr, error);
    EXPECT_EQ(child_write_error("", dir.path()), error) << "a disk that shows room and refuses writes";
  }
  EXPECT_EQ(child_write_error("", dir.path()), 0);
}

// The cause of a failed write is said in the user's words, whatever the
// errno: the system's own words (English here) never reach the result.
TEST(WriteFailureCause, IsChineseForEveryErrno) {
  const QRegularExpression latin("[A-Za-z]");
  for (int error = 1; error < 134; ++error) {
    SCOPED_TRACE(std::strerror(error));
    const QString cause = write_failure_cause(error);
    EXPECT_FALSE(cause.isEmpty());
    EXPECT_FALSE(latin.match(cause).hasMatch()) << cause.toStdString();
  }
  EXPECT_EQ(write_failure_cause(EFBIG), "文件已达到磁盘允许的最大大小");
}

}  // namespace
