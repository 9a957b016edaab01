/*
 * Runs ffmpeg and plain system calls against storage that fails on purpose: a quota that runs out,
 * a disk that dies during a write, and an ffmpeg held to a maximum file size. The failure has to
 * show in ffmpeg's exit status and message, or in errno. The ffmpeg runs share one command line,
 * and the tests that need a mounted disk skip themselves when there is none.
 */
#include "support/refusing_disks.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// A minute of sound written as WAV, as the sound-only recording does: far
// more than any of the limits here. `live` reads the source in real time.
std::vector<std::string> wav_arguments(const QString& out, bool live = false) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostats", "-y"};
  // An input option, so it has to come before -i. At 44100 two-byte samples a second the file then
  // grows by about 88 kB a second.
  if (live) args.push_back("-re");
  // Flushing every packet keeps the size on disk in step with what ffmpeg has encoded, which the
  // tests read while it runs or after it fails.
  for (const char* arg : {"-f", "lavfi", "-i", "sine=f=440", "-t", "60", "-c:a", "pcm_s16le", "-flush_packets", "1",
                          "-f", "wav", "-rf64", "auto"})
    args.push_back(arg);
  args.push_back(QFile::encodeName(out).toStdString());
  return args;
}

bool write_file(const QString& path, qint64 bytes) {
  QFile file(path);
  // QFile buffers writes, so without the flush a refusal could surface only on closing, where
  // nobody would see it.
  return file.open(QIODevice::WriteOnly) && file.write(QByteArray(bytes, 'x')) == bytes && file.flush();
}

TEST(QuotaDisk, FfmpegMeetsTheQuotaThatIsLeftWhileStatvfsShowsRoom) {
  QuotaDisk disk(8 * kMiB);
  if (!disk.mounted()) GTEST_SKIP() << "no quota disk: " << disk.why_not().toStdString();
  ASSERT_TRUE(disk.fill_to(kMiB));
  EXPECT_NEAR(static_cast<double>(disk.quota_left()), static_cast<double>(kMiB), 64 * 1024);

  const QString sound = disk.file("sound.wav");
  const platform::RunResult r = platform::run_captured("ffmpeg", wav_arguments(sound), 120.0);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("Disk quota exceeded"), std::string::npos) << r.err;
  const qint64 written = QFileInfo(sound).size();
  EXPECT_GT(written, kMiB / 2);
  EXPECT_LE(written, kMiB);
  EXPECT_GT(disk.free_bytes(), disk.limit());
}

TEST(QuotaDisk, FilledToTheLastBlockItRefusesARewriteInPlaceUntilAFileIsDeleted) {
  QuotaDisk disk(2 * kMiB);
  if (!disk.mounted()) GTEST_SKIP() << "no quota disk: " << disk.why_not().toStdString();
  ASSERT_TRUE(write_file(disk.file("sound.wav"), 256 * 1024));
  ASSERT_TRUE(write_file(disk.file("other"), 64 * 1024));
  // Both files must exist before this, as afterwards there is no room to create them; "other" is
  // the space given back later.
  ASSERT_TRUE(disk.fill_to(0));

  const int fd = ::open(QFile::encodeName(disk.file("sound.wav")).constData(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const QByteArray header(44, 'h');
  errno = 0;
  // These 44 bytes lie inside the 256 KiB already written, so the write is refused even though the
  // file would not grow.
  EXPECT_EQ(::pwrite(fd, header.constData(), header.size(), 0), -1);
  EXPECT_EQ(errno, EDQUOT);

  ASSERT_TRUE(QFile::remove(disk.file("other")));
  EXPECT_EQ(::pwrite(fd, header.constData(), header.size(), 0), header.size()) << std::strerror(errno);
  ::close(fd);
}

TEST(DyingDisk, FfmpegWritingThereMeetsInputOutputErrorsFromItsDeathOn) {
  DyingDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "no disk of its own: " << disk.why_not().toStdString();
  QTemporaryDir logs;
  ASSERT_TRUE(logs.isValid());
  // Opened while the disk still works, so the last write tests a descriptor that was valid before
  // the death.
  const int ours = ::open(QFile::encodeName(disk.file("ours")).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(ours, 0);

  platform::ProcessOptions options;
  // The log goes to a separate directory, so it stays readable once the disk is dead.
  options.stderr_mode = platform::Stream::File;
  options.stderr_file = QFile::encodeName(logs.filePath("ffmpeg.log")).toStdString();
  platform::ChildProcess ffmpeg;
  const QString sound = disk.file("sound.wav");
  std::string error;
  ASSERT_TRUE(ffmpeg.start("ffmpeg", wav_arguments(sound, true), options, &error)) << error;
  // Reached after little more than a second of the sixty, so ffmpeg is still writing when the disk
  // dies.
  ASSERT_TRUE(testsupport::wait_until([&] { return QFileInfo(sound).size() > 100 * 1024; }, 30000));
  QString why;
  ASSERT_TRUE(disk.die(&why)) << why.toStdString();

  EXPECT_EQ(ffmpeg.wait_for(30.0), 1);
  QFile log(logs.filePath("ffmpeg.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains("Input/output error"));
  errno = 0;
  EXPECT_EQ(::write(ours, "x", 1), -1);
  EXPECT_EQ(errno, EIO);
  ::close(ours);
}

TEST(SizeLimitedFfmpeg, ItsFileStopsAtTheLimitAndItSaysSo) {
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  SizeLimitedFfmpeg ffmpeg(512);
  const QString sound = out.filePath("sound.wav");
  const platform::RunResult r =
      platform::run_captured(QFile::encodeName(ffmpeg.program()).toStdString(), wav_arguments(sound), 120.0);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  // The limit counts KiB: the file ends at exactly 524288 bytes.
  EXPECT_EQ(QFileInfo(sound).size(), 512 * 1024);
  EXPECT_TRUE(QFileInfo(QFileInfo(ffmpeg.program()).dir().filePath("ffprobe")).isExecutable());
}

}  // namespace
