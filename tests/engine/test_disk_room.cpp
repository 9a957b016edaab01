#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/disk_room.h"
#include "engine/write_fault.h"
#include "support/failing_writes.h"
#include "support/refusing_disks.h"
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

// A disk all but full that refuses writes for another cause: that cause is
// the one told, not the room it shows.
TEST(ChildWriteError, AWriteRefusedNowTellsMoreThanTheRoomLeft) {
  DyingDisk disk(64 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a disk image here: " << disk.why_not().toStdString();
  {
    // Less room than a recording leaves.
    QFile ballast(disk.file("ballast"));
    ASSERT_TRUE(ballast.open(QIODevice::WriteOnly));
    const QByteArray block(1024 * 1024, '\0');
    while (!no_room_left(disk.path())) ASSERT_EQ(ballast.write(block), block.size());
  }
  EXPECT_EQ(child_write_error("", disk.path()), ENOSPC) << "less than a recording leaves";
  ASSERT_TRUE(disk.die());
  const int error = child_write_error("", disk.path());
  EXPECT_TRUE(error == EIO || error == EROFS) << std::strerror(error);
}

// What the result says after a failed write, by what is left on the disk:
// never that nothing was kept while a file or a piece is there.
TEST(FaultReport, SaysWhatIsOnTheDiskAndNeverCallsItLost) {
  QTemporaryDir dir;
  const QDir d(dir.path());
  const auto put = [&d](const QString& name) {
    QFile f(d.filePath(name));
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
  };
  ASSERT_TRUE(put("v.mp4") && put("v.m4a") && put("v_mic.wav") && put("s.part.wav") && put("s.wav"));
  const QString folder = QDir::toNativeSeparators(dir.path());
  using K = KeptAfterFault::Kind;
  struct Case {
    const char* name;
    KeptAfterFault kept;
    QString failure;
    QStringList notes;
  };
  const auto kept = [&d](K kind, int error, FaultTime when, const QString& output) {
    KeptAfterFault k;
    k.kind = kind;
    k.fault = {error, when};
    k.output_file = d.filePath(output);
    return k;
  };
  std::vector<Case> cases;
  {
    KeptAfterFault k = kept(K::Video, EDQUOT, FaultTime::DuringRecording, "v.mp4");
    k.kept_beside = {{d.filePath("v.m4a"), {}}, {d.filePath("v_mic.wav"), {}}};
    cases.push_back({"video kept apart", k, "磁盘配额已用完，录制已停止。",
                     {"画面保存到写入失败时为止。", "声音没能合并到视频中，保留在: v.m4a、v_mic.wav"}});
  }
  {
    KeptAfterFault k = kept(K::Video, ENOSPC, FaultTime::DuringRecording, "v.mp4");
    k.kept_beside = {{d.filePath("v_mic.wav"), {}}};
    cases.push_back({"video with the microphone's copy alone", k, "磁盘空间已满，录制已停止。",
                     {"画面保存到磁盘满时为止。", "声音没能合并到视频中，麦克风的声音保留在: v_mic.wav"}});
  }
  {
    KeptAfterFault k = kept(K::Video, EDQUOT, FaultTime::AfterStop, "v.mp4");
    k.cut_short = false;
    k.kept_beside = {{d.filePath("v.m4a"), {}}};
    cases.push_back({"video whose joining failed after the stop", k, "磁盘配额已用完，录制没能完整保存。",
                     {"声音没能合并到视频中，保留在: v.m4a"}});
  }
  {
    KeptAfterFault k = kept(K::Video, EFBIG, FaultTime::DuringRecording, "v.mp4");
    k.output_whole = true;
    cases.push_back({"video joined", k, "文件已达到磁盘允许的最大大小，录制已停止。", {"画面和声音保存到写入失败时为止。"}});
  }
  {
    KeptAfterFault k = kept(K::Video, EIO, FaultTime::DuringRecording, "gone.mp4");
    k.pieces_left = true;
    cases.push_back({"video on a dead disk", k, "磁盘读写出错，录制已停止。",
                     {"录制的文件没能改成最终的名字，留在: " + folder + "\n下次启动程序时会自动恢复。"}});
  }
  {
    KeptAfterFault k = kept(K::Video, EIO, FaultTime::AfterStop, "gone.mp4");
    k.kept_beside = {{d.filePath("gone.m4a"), {}}};
    cases.push_back({"video of which nothing is there", k, "磁盘读写出错，录制没能保存。",
                     {"画面和声音都没能保存，没有留下文件。"}});
  }
  {
    KeptAfterFault k = kept(K::Sound, EDQUOT, FaultTime::AfterStop, "s.wav");
    k.output_whole = true;
    cases.push_back({"sound saved after the stop", k, "磁盘配额已用完，录制没能完整保存。", {"录音保存到写入失败时为止。"}});
  }
  {
    KeptAfterFault k = kept(K::Sound, EROFS, FaultTime::AfterStop, "t.wav");
    k.unnamed = d.filePath("s.part.wav");
    k.unnamed_error = EROFS;
    cases.push_back({"sound that could not take its name", k, "磁盘变成了只读，录制没能完整保存。",
                     {"录音没能保存为 t.wav（磁盘变成了只读），保留在: s.part.wav"}});
  }
  {
    KeptAfterFault k = kept(K::Sound, ENOSPC, FaultTime::DuringRecording, "gone.wav");
    k.kept_beside = {{d.filePath("v_mic.wav"), "（只保存到 00:00:03，之后无法写入）"}};
    k.missing = {"录音缺少系统声音：磁盘上没有空间保存它。"};
    cases.push_back({"sound kept as its sources' copies", k, "磁盘空间已满，录制已停止。",
                     {"录音没能写成一个文件，声音保留在: v_mic.wav（只保存到 00:00:03，之后无法写入）",
                      "录音缺少系统声音：磁盘上没有空间保存它。"}});
  }
  {
    KeptAfterFault k = kept(K::Sound, EIO, FaultTime::DuringRecording, "gone.wav");
    cases.push_back({"sound of which nothing is there", k, "磁盘读写出错，录制已停止。", {"录音没能保存，没有留下文件。"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FaultReport r = report_fault(c.kept);
    EXPECT_EQ(r.failure, c.failure);
    EXPECT_EQ(r.notes, c.notes) << r.notes.join(" | ").toStdString();
  }
}

// After a failed write the room decides, not the cause: a live sound that
// holds what the copies hold is joined where the room holds it (their room
// counted), a short one gives way to the copies; a disk that refuses a
// small write has no room, whatever it shows.
TEST(FaultPlan, TheRoomAndWhatTheFilesHoldDecide) {
  constexpr std::uint64_t MB = 1024 * 1024;
  using F = FaultPlan::Finish;
  struct Case {
    const char* name;
    std::optional<double> sound, copies;
    std::optional<std::uint64_t> room;
    int refused;
    bool with_sound;
    F finish;
    bool drop_first, keep_copies;
  };
  const double unknown = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"whole sound, room", 6.1, 6.1, 900 * MB, 0, true, F::Join, false, false},
      {"whole sound, room once the copies go", 6.1, 6.6, 5 * MB, 0, true, F::Join, true, false},
      {"whole sound, no room", 6.1, 6.1, 1 * MB, 0, true, F::KeepApart, false, false},
      {"short sound, room", 4.09, 5.11, 900 * MB, 0, true, F::FromTheCopies, false, true},
      {"short sound, no room", 4.09, 5.11, 0, 0, true, F::KeepApart, false, true},
      {"sound lost, room", std::nullopt, 5.0, 900 * MB, 0, true, F::FromTheCopies, false, true},
      {"sound lost, no copies", std::nullopt, std::nullopt, 0, 0, true, F::KeepApart, false, false},
      {"a quota used up shows room", 6.1, 6.1, 900 * MB, EDQUOT, true, F::KeepApart, false, false},
      {"a dead disk", std::nullopt, 6.0, std::nullopt, EIO, true, F::KeepApart, false, true},
      {"length not known", unknown, 6.0, 900 * MB, 0, true, F::Join, false, false},
      {"no sound chosen", std::nullopt, std::nullopt, 900 * MB, 0, false, F::KeepApart, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultFacts f;
    f.with_sound = c.with_sound;
    f.sound_seconds = c.sound;
    f.copies_seconds = c.copies;
    f.room = c.room;
    f.refused = c.refused;
    f.needed_with_sound = 8 * MB;
    f.needed_from_copies = 12 * MB;
    f.copies_bytes = 4 * MB;
    const FaultPlan plan = plan_after_fault(f);
    EXPECT_EQ(plan.finish, c.finish);
    EXPECT_EQ(plan.drop_copies_first, c.drop_first);
    EXPECT_EQ(plan.keep_copies, c.keep_copies);
  }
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
