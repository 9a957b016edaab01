// A video recording finished on a disk of its own, as the user records it
// with the keys: the disk fills just as the finishing joins picture and
// sound, or the joining fails or never ends. The picture keeps the output
// name, the complete live sound is kept beside it under a final name, no
// temporary and no empty file is left, the result names only files that hold
// sound, and the log says why the joining failed.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "pages/recording_control_fixture.h"
#include "recording/recording_test_support.h"
#include "support/leftovers.h"
#include "support/printed_log.h"
#include "support/small_disk.h"
#include "support/user_input.h"

namespace {

// The files of a folder with their sizes, the test's ballast left out.
using Files = std::map<QString, qint64>;

Files files_in(const QString& dir) {
  Files out;
  for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (f.fileName() != ".ballast") out[f.fileName()] = f.size();
  }
  return out;
}

std::string describe(const Files& files) {
  std::string out;
  for (const auto& [name, size] : files) out += (out.empty() ? "" : ", ") + name.toStdString() + " " + std::to_string(size);
  return out.empty() ? "none" : out;
}

// What happens to the first joining of picture and sound (the live sound's),
// and to every one after it unless only the first is said.
enum class AtTheMerge {
  DiskFills,  // the disk fills up just before it: the real ffmpeg runs out of room
  Fails,      // a stand-in writes part of its output, says why and fails
  Hangs,      // a stand-in writes part of its output and never ends
};

struct FinishingCase {
  const char* name;
  int sound;            // the sound choice: the microphone, the system sound, both
  const char* missing;  // what the result says the video lacks; none: the fallback joins it all
  AtTheMerge merge;
  const char* cause;    // the log line of the failed joining holds this
  bool only_the_first = false;
};

void PrintTo(const FinishingCase& c, std::ostream* os) { *os << c.name; }

// Time limit of the joinings for the stand-in that never ends.
constexpr double kMergeLimitS = 3.0;

class FinishingOnSmallDisk : public RecordingControlTest, public ::testing::WithParamInterface<FinishingCase> {
 protected:
  void SetUp() override {
    if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the X display";
    disk = std::make_unique<SmallDisk>(64LL * 1024 * 1024);
    if (!disk->mounted()) GTEST_SKIP() << "no small disk of its own (" << disk->why_not().toStdString() << ")";
    std::printf("on a small disk of its own: a 64 MB tmpfs at %s\n", qPrintable(disk->path()));
    RecordingControlTest::SetUp();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->video_dir = disk->path();
    window->rec.audio_combo->setCurrentIndex(GetParam().sound);
  }

  // F9 with the main window active, as the user presses it.
  bool press_start() {
    window->showNormal();
    window->raise();
    window->activateWindow();
    return testsupport::wait_until([&] { return window->isActiveWindow(); }, 3000) && userinput::keys({"F9"});
  }

  // A stand-in for ffmpeg that writes 64 KiB of its output (its last
  // argument) and then does `then`.
  QString stand_in(const QString& then) {
    const QString path = QDir(bin.path()).filePath("ffmpeg");
    QString script = "#!/bin/sh\nfor out; do :; done\nhead -c 65536 /dev/zero > \"$out\"\n";
    // The banner and the settings that ffmpeg prints first.
    for (int i = 0; i < 40; ++i) script += QString("echo 'configuration line %1 of the stand-in' >&2\n").arg(i);
    testsupport::write_program(path, script + then);
    return path;
  }

  std::unique_ptr<SmallDisk> disk;
  QTemporaryDir bin;
  std::mutex mutex;
  Files at_first_merge;  // the folder as the first joining began
  bool merged = false;
};

TEST_P(FinishingOnSmallDisk, ThePictureAndTheCompleteSoundAreKeptAndNothingElse) {
  const FinishingCase& c = GetParam();
  QString program;
  if (c.merge == AtTheMerge::Fails)
    program = stand_in("echo '[mp4 @ 0x5555] the stand-in broke off: Input/output error' >&2\n"
                       "echo 'Conversion failed!' >&2\nexit 1\n");
  if (c.merge == AtTheMerge::Hangs) program = stand_in("exec sleep 600\n");
  adjust_worker = [&, program](RecordingThread& t) {
    const auto run = t.finishing_services.run;
    t.finishing_services.run = [&, run, program](const QString& ffmpeg, const QStringList& args, double timeout_s) {
      if (!args.isEmpty() && QFileInfo(args.last()).fileName().startsWith("_merge_tmp.")) {
        std::lock_guard lock(mutex);
        const bool first = !merged;
        if (first) {
          merged = true;
          at_first_merge = files_in(disk->path());
          // No room left for the joining.
          if (c.merge == AtTheMerge::DiskFills) disk->fill_to(0);
        }
        if (!program.isEmpty() && (first || !c.only_the_first)) return run(program, args, timeout_s);
      }
      return run(ffmpeg, args, timeout_s);
    };
    t.finishing_services.merge_timeout_s = kMergeLimitS;
    t.finishing_services.live_remux_timeout_s = kMergeLimitS;
  };

  PrintedLog log;
  ASSERT_TRUE(press_start());
  ASSERT_TRUE(wait_recording(10000)) << recording_state();
  ASSERT_TRUE(testsupport::wait_until([&] { return window->elapsed_seconds >= 2; }, 15000)) << recording_state();
  ASSERT_TRUE(userinput::keys({"F10"}));
  const bool ended =
      testsupport::wait_until([&] { return !window->is_recording && !window->recording_thread && !boxes.empty(); },
                              60000);
  const QString printed = QString::fromStdString(log.take());
  ASSERT_TRUE(ended) << recording_state() << "\n" << printed.toStdString();
  ASSERT_TRUE(merged) << "no joining ran\n" << printed.toStdString();

  // The log says why the joining failed, not what ffmpeg printed first.
  QString failed_line;
  for (const QString& line : printed.split('\n')) {
    if (line.startsWith("快速封装失败: ") || line.startsWith("快速封装异常: ")) failed_line = line;
    if (line.contains("失败") || line.contains("异常") || line.contains("超过"))
      std::printf("%s: log: %s\n", c.name, qPrintable(line));
  }
  EXPECT_TRUE(failed_line.contains(QString::fromUtf8(c.cause))) << failed_line.toStdString();
  EXPECT_FALSE(failed_line.contains("configuration line 0")) << failed_line.toStdString();
  EXPECT_TRUE(testsupport::wait_until([] { return leftovers::children().isEmpty(); }, 10000))
      << leftovers::children().join("\n").toStdString();

  const QString name = QFileInfo(window->output_file).fileName();
  const QString picture_temp = name + ".temp.mp4";
  const QString live_temp = name + ".live.m4a";
  const QString kept_sound = QFileInfo(window->output_file).completeBaseName() + ".m4a";
  const Files after = files_in(disk->path());
  std::printf("%s: at the first joining: %s\n%s: left: %s (%lld bytes free)\n%s: box: %s\n", c.name,
              describe(at_first_merge).c_str(), c.name, describe(after).c_str(),
              static_cast<long long>(disk->free_bytes()), c.name,
              boxes.empty() ? "none" : qPrintable(QString(boxes.back().text).replace('\n', " / ")));

  ASSERT_TRUE(at_first_merge.count(picture_temp) && at_first_merge.count(live_temp)) << describe(at_first_merge);
  if (!c.missing) {
    // The finishing after the fact joined it all: the live sound went once
    // the output held it, and the result says nothing is missing.
    EXPECT_EQ(after.size(), 1u) << describe(after);
    EXPECT_TRUE(after.count(name)) << describe(after);
    const auto joined = probe_media(window->output_file);
    ASSERT_TRUE(joined) << "the recording does not play";
    EXPECT_EQ(joined->audio_codec, "aac");
    EXPECT_GT(joined->audio_duration, 1.5);
    ASSERT_EQ(boxes.size(), 1u) << recording_state();
    EXPECT_EQ(without_slow_encoder_line(boxes[0].text), "录制完成！\n文件: " + name);
    return;
  }
  // The picture under the output name and the live sound beside it, both
  // whole: what they were when the joining began, renamed.
  EXPECT_EQ(describe(after),
            describe(Files{{name, at_first_merge[picture_temp]}, {kept_sound, at_first_merge[live_temp]}}))
      << printed.toStdString();
  const auto picture = probe_media(window->output_file);
  ASSERT_TRUE(picture) << "the picture does not play";
  EXPECT_GT(picture->frames, 25);
  const auto sound = probe_media(QDir(disk->path()).filePath(kept_sound));
  ASSERT_TRUE(sound) << "the sound does not play";
  EXPECT_EQ(sound->audio_codec, "aac");
  EXPECT_GT(sound->audio_duration, 1.5);

  // The result says what the video lacks and where it is: by the cause
  // where the disk filled, never as a recording completed.
  ASSERT_EQ(boxes.size(), 1u) << recording_state();
  if (c.merge == AtTheMerge::DiskFills) {
    EXPECT_EQ(boxes[0].title, "录制中止");
    EXPECT_EQ(without_slow_encoder_line(boxes[0].text),
              QString("磁盘空间已满，录制没能完整保存。\n文件: %1\n声音没能合并到视频中，保留在: %2").arg(name, kept_sound));
    return;
  }
  EXPECT_EQ(boxes[0].title, "提示");
  EXPECT_EQ(without_slow_encoder_line(boxes[0].text),
            QString("录制完成！\n文件: %1\n视频缺少%2，声音保留在: %3。").arg(name, QString::fromUtf8(c.missing), kept_sound));
}

const FinishingCase kCases[] = {
    {"BothDiskFills", 2, "麦克风和系统声音", AtTheMerge::DiskFills, "No space left on device"},
    {"MicrophoneDiskFills", 0, "麦克风", AtTheMerge::DiskFills, "No space left on device"},
    {"SystemSoundDiskFills", 1, "系统声音", AtTheMerge::DiskFills, "No space left on device"},
    {"BothMergeFails", 2, "麦克风和系统声音", AtTheMerge::Fails, "the stand-in broke off: Input/output error"},
    {"BothMergeHangs", 2, "麦克风和系统声音", AtTheMerge::Hangs, "超过 3s 未完成"},
    {"BothLiveJoiningFails", 2, nullptr, AtTheMerge::Fails, "the stand-in broke off: Input/output error", true},
};
INSTANTIATE_TEST_SUITE_P(Cases, FinishingOnSmallDisk, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
