#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "audio/capture_spill.h"
#include "audio/wav_file.h"
#include "platform/file_io.h"
#include "support/small_disk.h"

namespace {

// A block of `bytes` whose every byte tells the block it came from.
QByteArray block(int n, int bytes) { return QByteArray(bytes, static_cast<char>('a' + n % 26)); }

QByteArray read_back(CaptureSpill& spill) {
  QByteArray all;
  spill.read_all(4096, [&](const char* data, std::size_t bytes) { all.append(data, static_cast<qsizetype>(bytes)); });
  return all;
}

QStringList files_in(const QString& folder) {
  QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
  files.removeAll(".ballast");
  return files;
}

class SpillOnASmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk here: " << disk.why_not().toStdString();
    std::cout << "small disk: tmpfs at " << disk.path().toStdString() << "\n";
  }
  SmallDisk disk{256 * 1024};
};

// Appends until the disk is full: the write that did not fit fails at once
// and says why, in the system's words; what the spill holds then is every
// append before it, whole, with nothing of the one that failed; it takes
// nothing more.
TEST_F(SpillOnASmallDisk, AWriteThatDoesNotFitFailsAtOnceAndLeavesEveryEarlierAppendWhole) {
  CaptureSpill spill(disk.path());
  QByteArray expected;
  int n = 0;
  std::string error;
  // Blocks that do not divide the disk's pages: the last one is cut by the
  // file system inside itself.
  constexpr int kBlock = 10'000;
  for (; n < 1000; ++n) {
    const QByteArray b = block(n, kBlock);
    try {
      spill.append(b.constData(), static_cast<std::size_t>(b.size()));
    } catch (const std::runtime_error& e) {
      error = e.what();
      break;
    }
    expected += b;
  }
  ASSERT_LT(n, 1000) << "the disk never filled";
  EXPECT_TRUE(spill.failed());
  EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
  EXPECT_EQ(spill.size(), static_cast<std::uint64_t>(expected.size()));
  EXPECT_THROW(spill.append("x", 1), std::runtime_error);
  EXPECT_THROW(spill.append_zeros(4), std::runtime_error);
  EXPECT_EQ(spill.size(), static_cast<std::uint64_t>(expected.size()));
  EXPECT_EQ(read_back(spill), expected);
}

// A microphone's spill on a disk that is full becomes its WAV file where it
// lies: nothing is copied and no room is needed; the file plays back the
// samples appended, and nothing else is left in the folder.
TEST_F(SpillOnASmallDisk, KeptAsAWavFileOnAFullDiskWithoutACopy) {
  auto spill = std::make_unique<CaptureSpill>(disk.path(), kWavHeaderBytes);
  QByteArray pcm;
  for (int n = 0; n < 10; ++n) {
    const QByteArray b = block(n, 4 * 441);
    spill->append(b.constData(), static_cast<std::size_t>(b.size()));
    pcm += b;
  }
  ASSERT_TRUE(disk.fill_to(0));
  ASSERT_LT(disk.free_bytes(), 4096);
  const QString path = disk.file("录音 \"一\"_mic.wav");
  QString why;
  ASSERT_TRUE(spill->keep_as(path, wav_header(2, 44100, static_cast<std::uint32_t>(pcm.size())), &why))
      << why.toStdString();
  spill.reset();
  EXPECT_EQ(files_in(disk.path()), QStringList{"录音 \"一\"_mic.wav"});
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray all = f.readAll();
  EXPECT_EQ(all.left(kWavHeaderBytes), wav_header(2, 44100, static_cast<std::uint32_t>(pcm.size())));
  EXPECT_EQ(all.mid(kWavHeaderBytes), pcm);
  EXPECT_NEAR(wav_duration(path), 0.1, 1e-9);
}

// Silence kept as a count is not in the file: such a spill is not kept
// where it lies (it is written out as a copy instead), and stays a spill.
TEST_F(SpillOnASmallDisk, WithSilenceNotWrittenOutItIsNotKeptWhereItLies) {
  CaptureSpill spill(disk.path(), kWavHeaderBytes);
  const QByteArray b = block(0, 400);
  spill.append(b.constData(), 400);
  spill.append_zeros(400);
  QString why;
  EXPECT_FALSE(spill.keep_as(disk.file("x.wav"), wav_header(2, 44100, 800), &why));
  EXPECT_FALSE(why.isEmpty());
  EXPECT_EQ(files_in(disk.path()), QStringList());
  EXPECT_EQ(read_back(spill), b + QByteArray(400, '\0'));
}

// A WAV file that does not fit: the write fails saying why in the system's
// words, and leaves no file, neither at its name nor beside it.
TEST_F(SpillOnASmallDisk, AWavFileThatDoesNotFitSaysWhyAndLeavesNothing) {
  CaptureSpill spill(QDir::tempPath());
  const QByteArray b = block(0, 64 * 1024);
  for (int n = 0; n < 8; ++n) spill.append(b.constData(), static_cast<std::size_t>(b.size()));
  const QByteArray pcm(512 * 1024, '\x11');
  for (int from_spill = 0; from_spill < 2; ++from_spill) {
    SCOPED_TRACE(from_spill);
    std::string error;
    try {
      if (from_spill) {
        write_wav_pcm16(disk.file("a.wav"), 2, 44100, spill);
      } else {
        write_wav_pcm16(disk.file("a.wav"), 2, 44100, pcm);
      }
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
    EXPECT_EQ(files_in(disk.path()), QStringList());
  }
}

// Writes that fail with room left (a quota used up, the disk's own error):
// the spill says which, keeps every append before it whole, takes nothing
// more, and can still be kept as its WAV file where it lies.
TEST(SpillWriteFailures, AQuotaOrADiskErrorIsToldAndWhatCameBeforeIsKept) {
  for (const int error : {EDQUOT, EIO}) {
    SCOPED_TRACE(std::strerror(error));
    QTemporaryDir dir;
    auto spill = std::make_unique<CaptureSpill>(dir.path(), kRf64HeaderBytes);
    const QByteArray before = block(0, 4 * 441);
    spill->append(before.constData(), static_cast<std::size_t>(before.size()));
    platform::set_write_fault([&](int, std::int64_t offset, std::size_t) { return offset < 0 ? error : 0; });
    std::string said;
    try {
      spill->append(before.constData(), static_cast<std::size_t>(before.size()));
    } catch (const std::runtime_error& e) {
      said = e.what();
    }
    platform::set_write_fault({});
    EXPECT_NE(said.find(std::strerror(error)), std::string::npos) << said;
    EXPECT_TRUE(spill->failed());
    EXPECT_EQ(spill->error(), error);
    EXPECT_THROW(spill->append("x", 1), std::runtime_error) << "nothing more is taken";
    EXPECT_EQ(read_back(*spill), before);
    const QString path = QDir(dir.path()).filePath("kept.wav");
    QString why;
    ASSERT_TRUE(spill->keep_as(path, wav_header(2, 44100, spill->size(), WavHeaderRoom::ForRf64), &why))
        << why.toStdString();
    spill.reset();
    EXPECT_NEAR(wav_duration(path), 0.01, 1e-9);
  }
}

}  // namespace
