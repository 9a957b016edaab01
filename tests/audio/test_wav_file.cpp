// WAV files, RIFF and RF64: one reader for the headers ffmpeg writes and for
// those written here; every writer turns to RF64 past what a RIFF header
// holds, and what it writes plays in ffmpeg. The 4 GiB are not written: the
// limit is lowered for the writers, and a file past it is a sparse one.

#include "audio/wav_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/capture_spill.h"
#include "audio/wav_repair.h"
#include "platform/process.h"
#include "recording/recording_test_support.h"
#include "support/refusing_disks.h"

namespace {

// The RIFF limit lowered for as long as it lives.
struct RiffLimit {
  explicit RiffLimit(std::uint64_t bytes) : before(wav_riff_limit()) { set_wav_riff_limit(bytes); }
  ~RiffLimit() { set_wav_riff_limit(before); }
  const std::uint64_t before;
};

std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The 16-bit samples ffmpeg decodes from `path`, as they are.
QByteArray decoded(const QString& path) {
  const platform::RunResult r =
      platform::run_captured("ffmpeg", {"-v", "error", "-i", native(path), "-f", "s16le", "-"}, 60);
  EXPECT_TRUE(r.ok()) << r.err;
  return QByteArray::fromStdString(r.out);
}

WavLayout layout_of(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  QString why;
  const std::optional<WavLayout> l = read_wav_layout(f, &why);
  EXPECT_TRUE(l) << why.toStdString();
  return l.value_or(WavLayout{});
}

// A tone of `seconds` at 44.1 kHz stereo as ffmpeg writes it, RIFF or RF64
// from the first byte on, as it writes one past 4 GiB.
struct FfmpegCase {
  const char* rf64;
  bool is_rf64;
};

TEST(WavHeaders, TheReaderKnowsTheFilesFfmpegWrites) {
  QTemporaryDir dir;
  for (const FfmpegCase& c : {FfmpegCase{"auto", false}, FfmpegCase{"always", true}}) {
    SCOPED_TRACE(c.rf64);
    const QString path = QDir(dir.path()).filePath(QString("tone_%1.wav").arg(c.rf64));
    const platform::RunResult made = platform::run_captured(
        "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1.5",
                   "-ac", "2", "-c:a", "pcm_s16le", "-f", "wav", "-rf64", c.rf64, native(path)},
        60);
    ASSERT_TRUE(made.ok()) << made.err;
    const WavLayout l = layout_of(path);
    EXPECT_EQ(l.rf64, c.is_rf64);
    EXPECT_EQ(l.channels, 2);
    EXPECT_EQ(l.rate, 44100u);
    EXPECT_EQ(l.bits, 16);
    EXPECT_EQ(l.data_size(), 66150u * 4);
    EXPECT_DOUBLE_EQ(wav_duration(path), 1.5);
    EXPECT_EQ(repair_wav_sizes(path).state, WavHeaderState::Intact);
  }
}

// A WAV file that ffmpeg was writing when a quota ran out, on a disk that
// takes no block more (btrfs needs one even to overwrite a header in place):
// the repair leaves the open sizes that ffmpeg left, which read to the end of
// the file, and sets them once another file has made room.
TEST(WavRepair, AHeaderTheDiskRefusesStaysOpenAndReadsToTheEnd) {
  QuotaDisk disk(4 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a disk image here: " << disk.why_not().toStdString();
  const QString path = disk.file("cut.part.wav");
  // Another file under the quota, as the sources' own copies of a recording.
  QFile copy(disk.file("copy.raw"));
  ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
  ASSERT_EQ(copy.write(QByteArray(1024 * 1024, '\1')), 1024 * 1024);
  copy.close();
  const platform::RunResult made = platform::run_captured(
      "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=120",
                 "-ac", "2", "-c:a", "pcm_s16le", "-flush_packets", "1", "-f", "wav", native(path)},
      60);
  ASSERT_FALSE(made.ok()) << "the quota never ran out";
  ASSERT_TRUE(disk.fill_to(0));
  const WavLayout open = layout_of(path);
  ASSERT_EQ(open.data_field, WavLayout::kUnknownSize) << "ffmpeg completed the header";
  const auto frames = (QFileInfo(path).size() - (open.data_at + 8)) / 4;
  const double length = static_cast<double>(frames) / 44100;
  std::printf("cut off at %.3f s\n", length);
  ASSERT_GT(length, 1.0);

  const WavRepairResult refused = repair_wav_sizes(path);
  EXPECT_EQ(refused.state, WavHeaderState::Unwritten) << refused.reason.toStdString();
  EXPECT_EQ(layout_of(path).data_field, WavLayout::kUnknownSize);
  EXPECT_NEAR(wav_duration(path), length, 1e-6);
  EXPECT_EQ(decoded(path).size(), frames * 4) << "plays for its real length as it is";

  ASSERT_TRUE(QFile::remove(copy.fileName()));
  const WavRepairResult again = repair_wav_sizes(path);
  EXPECT_EQ(again.state, WavHeaderState::Repaired) << again.reason.toStdString();
  EXPECT_EQ(layout_of(path).data_size(), static_cast<std::uint64_t>(frames * 4));
  EXPECT_EQ(decoded(path).size(), frames * 4);
}

// A file of 5 GiB of samples, sparse: its header is RF64, and the reader,
// the repair and ffprobe agree on its length.
TEST(WavHeaders, AFilePastFourGibIsRf64AndReadAsLongAsItIs) {
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath("long.wav");
  constexpr std::uint64_t kData = 5ull * 1024 * 1024 * 1024;
  const QByteArray header = wav_header(2, 44100, kData);
  ASSERT_EQ(header.size(), kRf64HeaderBytes);
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(header), header.size());
    ASSERT_TRUE(f.resize(static_cast<qint64>(kRf64HeaderBytes + kData)));
  }
  const WavLayout l = layout_of(path);
  EXPECT_TRUE(l.rf64);
  EXPECT_EQ(l.data_size(), kData);
  EXPECT_EQ(l.riff_size(), kRf64HeaderBytes - 8 + kData);
  const double seconds = static_cast<double>(kData / 4) / 44100.0;
  EXPECT_DOUBLE_EQ(wav_duration(path), seconds);
  EXPECT_EQ(repair_wav_sizes(path).state, WavHeaderState::Intact);
  const std::optional<MediaInfo> facts = probe_media(path);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->audio_codec, "pcm_s16le");
  EXPECT_NEAR(facts->audio_duration, seconds, 0.01);

  // Within the limit the header is RIFF, in the room of either size.
  EXPECT_EQ(wav_header(2, 44100, 4000).left(4), "RIFF");
  EXPECT_EQ(wav_header(2, 44100, 4000).size(), kWavHeaderBytes);
  EXPECT_EQ(wav_header(2, 44100, 4000, WavHeaderRoom::ForRf64).size(), kRf64HeaderBytes);
  EXPECT_EQ(wav_header(2, 44100, 4000, WavHeaderRoom::ForRf64).mid(12, 4), "JUNK");
}

// Each writer, past the (lowered) limit: an RF64 file that ffmpeg decodes to
// the samples given, as long as they are.
TEST(WavHeaders, EveryWriterWritesRf64PastTheLimitAndItPlays) {
  QTemporaryDir dir;
  QByteArray pcm(44100 * 4, '\0');
  for (int i = 0; i < pcm.size() / 2; ++i) {
    const auto v = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
    std::memcpy(pcm.data() + 2 * i, &v, 2);
  }
  const RiffLimit limit(1000);
  for (const char* writer : {"samples", "spill", "kept spill"}) {
    SCOPED_TRACE(writer);
    const QString path = QDir(dir.path()).filePath(QString("%1.wav").arg(writer));
    const std::string w = writer;
    if (w == "samples") {
      write_wav_pcm16(path, 2, 44100, pcm);
    } else {
      CaptureSpill spill(dir.path(), w == "kept spill" ? kRf64HeaderBytes : 0);
      spill.append(pcm.constData(), static_cast<std::size_t>(pcm.size()));
      if (w == "spill") {
        write_wav_pcm16(path, 2, 44100, spill);
      } else {
        QString why;
        ASSERT_TRUE(spill.keep_as(path, wav_header(2, 44100, spill.size(), WavHeaderRoom::ForRf64), &why))
            << why.toStdString();
      }
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.read(4), "RF64");
    EXPECT_EQ(f.size(), kRf64HeaderBytes + pcm.size());
    EXPECT_DOUBLE_EQ(wav_duration(path), 1.0);
    EXPECT_EQ(repair_wav_sizes(path).state, WavHeaderState::Intact);
    EXPECT_EQ(decoded(path), pcm);
  }
}

// The RIFF file a kept spill becomes while it is short, its room for ds64
// kept in JUNK, plays as well.
TEST(WavHeaders, AShortKeptSpillIsRiffWithItsRoomInJunk) {
  QTemporaryDir dir;
  const QByteArray pcm(4 * 4410, '\x21');
  CaptureSpill spill(dir.path(), kRf64HeaderBytes);
  spill.append(pcm.constData(), static_cast<std::size_t>(pcm.size()));
  const QString path = QDir(dir.path()).filePath("short.wav");
  QString why;
  ASSERT_TRUE(spill.keep_as(path, wav_header(2, 44100, spill.size(), WavHeaderRoom::ForRf64), &why))
      << why.toStdString();
  const WavLayout l = layout_of(path);
  EXPECT_FALSE(l.rf64);
  EXPECT_EQ(l.junk_at, 12);
  EXPECT_EQ(l.data_size(), static_cast<std::uint64_t>(pcm.size()));
  EXPECT_DOUBLE_EQ(wav_duration(path), 0.1);
  EXPECT_EQ(decoded(path), pcm);
}

}  // namespace
