// Recordings left in pieces by a killed program: finding them in a folder and
// joining them, over real files made by ffmpeg; completing the header of a
// WAV file whose writer was killed; removing stale pipe folders.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "audio/wav_repair.h"
#include "platform/process.h"
#include "recording/interrupted_recordings.h"
#include "recording/video_encoder.h"
#include "recording_test_support.h"

namespace {

// Also the length of the full Sound piece, so picture and sound end together. Joined files are
// expected to last this long, which is how a picture cut down to the 0.5 s of ShortSound would
// show up.
constexpr double kPictureS = 4.0;
constexpr double kWavS = 2.0;
// The data size field is the last four bytes before the samples, so it lies at 114 - 4 = 110. The
// tests write and read at offsets counted from this value; if the ffmpeg in use wrote a header of
// another length, they would hit the wrong bytes.
constexpr qint64 kWavHeader = 114;  // what ffmpeg writes before the samples (JUNK, fmt, LIST, data)

// Returns a bool rather than asserting, because ASSERT macros need a function returning void and
// the caller is a constructor.
bool make(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-y", "-v", "error"};
  all.insert(all.end(), args.begin(), args.end());
  return platform::run_captured("ffmpeg", all, 60).ok();
}

// What ffprobe reads of a media file; no format when it cannot read it.
struct Probe {
  QString format;
  double duration = 0;
  QString video_codec;
  bool audio = false;
};

// When ffprobe fails, the default Probe comes back, and its empty format and zero duration then
// fail the caller's checks.
Probe probe(const QString& path) {
  const platform::RunResult r = platform::run_captured(
      "ffprobe", {"-v", "error", "-show_streams", "-show_format", "-of", "json", path.toStdString()}, 20);
  Probe p;
  if (!r.ok()) return p;
  const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
  p.format = root["format"].toObject()["format_name"].toString();
  p.duration = root["format"].toObject()["duration"].toString().toDouble();
  for (const QJsonValue& v : root["streams"].toArray()) {
    const QJsonObject st = v.toObject();
    if (st["codec_type"].toString() == "video") p.video_codec = st["codec_name"].toString();
    if (st["codec_type"].toString() == "audio") p.audio = true;
  }
  return p;
}

// Copies the bytes because `at` need not be aligned for a 32-bit read. The value is in host byte
// order, which matches the little-endian WAV fields on a little-endian machine. The caller must
// make sure that four bytes follow `at`.
std::uint32_t u32_at(const QByteArray& b, qsizetype at) {
  std::uint32_t v;
  std::memcpy(&v, b.constData() + at, 4);
  return v;
}

// Overwrites four bytes in place and leaves the file's length alone. It returns void so that the
// ASSERT macros can be used.
void put_u32(QFile& f, qint64 at, std::uint32_t v) {
  ASSERT_TRUE(f.seek(at));
  ASSERT_EQ(f.write(reinterpret_cast<const char*>(&v), 4), 4);
}

// A WAV file as the live encoder leaves it when it is killed: both sizes
// still 0xFFFFFFFF, and the last sample frame cut short.
void unfinish_wav(const QString& path) {
  // ReadWrite keeps the content; WriteOnly alone would truncate the file.
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  put_u32(f, 4, 0xFFFFFFFFu);
  put_u32(f, kWavHeader - 4, 0xFFFFFFFFu);
  // A frame of 16-bit stereo takes 4 bytes, so these two are half a frame. The repair has to drop
  // them: 114 + 352800 + 2 bytes must end up as 114 + 352800.
  ASSERT_TRUE(f.seek(f.size()));
  ASSERT_EQ(f.write("\x01\x02", 2), 2);
}

// The pieces every case is made of, made once.
class Pieces {
 public:
  // The first four kinds are files made by ffmpeg and kept in files_. UnfinishedWav is derived
  // from Wav, while Bytes and Garbage are written directly. A new kind needs an entry in files_ or
  // its own branch in put(), otherwise files_.at() throws.
  enum Kind { Picture, Sound, ShortSound, Wav, UnfinishedWav, Bytes, Garbage };

  // The static is built on the first call and lives until the program ends, so ffmpeg makes the
  // pieces once for all the tests that use them.
  static Pieces& get() {
    static Pieces p;
    return p;
  }
  // True only when all four ffmpeg runs succeeded. Tests that copy made files check it first,
  // since put() would otherwise fail with a less telling message.
  bool ok = false;

  // Each path must be new for copied kinds: QFile::copy does not overwrite and returns false when
  // the target exists. Failures are reported by ASSERT, which only leaves this method, so callers
  // wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  void put(Kind kind, const QString& path) const {
    if (kind == Bytes || kind == Garbage) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      // Bytes is 8820 zeros and Garbage 3000 times the letter x, which holds no media header that
      // ffprobe could recognise.
      f.write(QByteArray(kind == Bytes ? 8820 : 3000, kind == Bytes ? '\0' : 'x'));
      return;
    }
    // An unfinished WAV starts as a copy of the complete one and is spoiled afterwards, so the
    // shared original stays whole for later cases.
    const QString from = files_.at(kind == UnfinishedWav ? Wav : kind);
    ASSERT_TRUE(QFile::copy(from, path)) << path.toStdString();
    if (kind == UnfinishedWav) unfinish_wav(path);
  }

 private:
  Pieces() {
    const QString d = dir_.path();
    // The paths have to be in the map before the commands below are built, as these read their
    // output names from it.
    files_ = {{Picture, d + "/picture.mp4"}, {Sound, d + "/sound.m4a"}, {ShortSound, d + "/short.m4a"},
              {Wav, d + "/sound.wav"}};
    const std::string seconds = std::to_string(kPictureS);
    // The && chain stops at the first failure, so later pieces are not even tried. std::to_string
    // turns 4.0 into "4.000000", which ffmpeg accepts as a duration.
    ok = make({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=" + seconds, "-c:v", "libx264", "-preset",
               "ultrafast", "-pix_fmt", "yuv420p", files_[Picture].toStdString()}) &&
         make({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + seconds, "-ac", "2", "-c:a", "aac", "-f", "mp4",
               files_[Sound].toStdString()}) &&
         make({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-ac", "2", "-c:a", "aac", "-f", "mp4",
               files_[ShortSound].toStdString()}) &&
         // As the sound-only recording writes it.
         make({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(kWavS), "-ac",
               "2", "-c:a", "pcm_s16le", "-f", "wav", "-rf64", "auto", files_[Wav].toStdString()});
  }
  // Owns the folder of the made pieces and deletes it when the static object is destroyed at
  // program exit.
  QTemporaryDir dir_;
  std::map<Kind, QString> files_;
};

// Every file of `dir` with its size and change time.
std::map<QString, std::pair<qint64, QDateTime>> listing(const QString& dir) {
  std::map<QString, std::pair<qint64, QDateTime>> out;
  // Hidden files are included so that a leftover temporary file whose name starts with a dot would
  // also be noticed. Subfolders are not listed.
  for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden)) {
    out[f.fileName()] = {f.size(), f.lastModified()};
  }
  return out;
}

// Both bases stay empty, so recovery is given no folder in which to look for stale pipe or encoder
// folders. The tests for those call the removal functions directly on a folder of their own.
RecoveryOptions test_options() {
  RecoveryOptions o;
  o.pipe_bases = {};
  o.encoder_base = {};
  o.quiet_s = 0.0;  // the pieces were made just now
  return o;
}

// Each case puts its pieces and four bystanders into a new folder, records the listing, runs the
// recovery and compares the reported outcome, the files now present and, if recovered, the media
// itself. The output name follows from the piece: "录制_1.mp4.temp.mp4" gives "录制_1.mp4", and
// "录音_1.part.wav" gives "录音_1.wav".
TEST(InterruptedRecordings, PiecesAreJoinedIntoTheOutputName) {
  ASSERT_TRUE(Pieces::get().ok) << "ffmpeg could not make the pieces";
  // CopyFails makes every program except ffprobe report exit status 1. RenameFails lets the
  // joining run for real and refuses only the last step, taking the output name.
  enum class Fault { None, CopyFails, RenameFails };
  struct Case {
    const char* name;
    QString output;
    std::vector<std::pair<QString, Pieces::Kind>> pieces;  // file name, what it holds
    Fault fault;
    bool recovered;
    QString format;          // of the output, by ffprobe
    bool audio;              // the output has a sound stream
    // Compared as a list, so the order in which recovery reports the kept pieces counts too.
    QStringList kept;        // pieces reported and left beside it
  };
  using P = Pieces;
  // Pieces disappear only when the sound they hold is in the output. Without usable live sound the
  // picture is still recovered, but the sound pieces stay; when nothing could be joined, all
  // pieces stay.
  const std::vector<Case> cases = {
      {"picture and live sound; the other sound copies go with them",
       "录制_1.mp4",
       {{"录制_1.mp4.temp.mp4", P::Picture}, {"录制_1.mp4.live.m4a", P::Sound}, {"录制_1.mp4.mic.raw", P::Bytes},
        {"录制_1_sys.wav", P::Wav}, {"录制_1.wav", P::Wav}},
       Fault::None, true, "mov,mp4,m4a,3gp,3g2,mj2", true, {}},
      {"picture alone", "录制_2.mp4", {{"录制_2.mp4.temp.mp4", P::Picture}}, Fault::None, true,
       "mov,mp4,m4a,3gp,3g2,mj2", false, {}},
      {"no live sound: the microphone copy is kept",
       "录制_3.mp4",
       {{"录制_3.mp4.temp.mp4", P::Picture}, {"录制_3.mp4.mic.raw", P::Bytes}},
       Fault::None, true, "mov,mp4,m4a,3gp,3g2,mj2", false, {"录制_3.mp4.mic.raw"}},
      {"unreadable live sound: kept with the microphone copy",
       "录制_4.mp4",
       {{"录制_4.mp4.temp.mp4", P::Picture}, {"录制_4.mp4.live.m4a", P::Garbage}, {"录制_4.mp4.mic.raw", P::Bytes}},
       Fault::None, true, "mov,mp4,m4a,3gp,3g2,mj2", false, {"录制_4.mp4.live.m4a", "录制_4.mp4.mic.raw"}},
      {"live sound that ends long before the picture: the picture stays whole",
       "录制_5.mp4",
       {{"录制_5.mp4.temp.mp4", P::Picture}, {"录制_5.mp4.live.m4a", P::ShortSound}},
       Fault::None, true, "mov,mp4,m4a,3gp,3g2,mj2", false, {"录制_5.mp4.live.m4a"}},
      {"AVI output", "录制_6.avi",
       {{"录制_6.avi.temp.mp4", P::Picture}, {"录制_6.avi.live.m4a", P::Sound}}, Fault::None, true, "avi", true, {}},
      {"unreadable picture: nothing joined, all kept",
       "录制_7.mp4",
       {{"录制_7.mp4.temp.mp4", P::Garbage}, {"录制_7.mp4.live.m4a", P::Sound}},
       Fault::None, false, "", false, {"录制_7.mp4.temp.mp4", "录制_7.mp4.live.m4a"}},
      {"the copy fails: all kept",
       "录制_8.mp4",
       {{"录制_8.mp4.temp.mp4", P::Picture}, {"录制_8.mp4.live.m4a", P::Sound}, {"录制_8.mp4.mic.raw", P::Bytes}},
       Fault::CopyFails, false, "", false, {"录制_8.mp4.temp.mp4", "录制_8.mp4.live.m4a", "录制_8.mp4.mic.raw"}},
      {"the joined file cannot take the output name: all kept",
       "录制_9.mp4",
       {{"录制_9.mp4.temp.mp4", P::Picture}, {"录制_9.mp4.live.m4a", P::Sound}},
       Fault::RenameFails, false, "", false, {"录制_9.mp4.temp.mp4", "录制_9.mp4.live.m4a"}},
      {"sound recording, complete", "录音_1.wav", {{"录音_1.part.wav", P::Wav}}, Fault::None, true, "wav", true, {}},
      {"sound recording whose header was never completed", "录音_2.wav", {{"录音_2.part.wav", P::UnfinishedWav}},
       Fault::None, true, "wav", true, {}},
      {"sound recording that is unreadable", "录音_3.wav", {{"录音_3.part.wav", P::Garbage}}, Fault::None, false, "",
       false, {"录音_3.part.wav"}},
  };

  QTemporaryDir root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The output name makes the folder unique per case. Sharing one folder would let pieces kept
    // by an earlier case add outcomes to a later one.
    const QString dir = QDir(root.path()).filePath(QString(kAwkwardFolderName) + " " + c.output);
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const auto& [file, kind] : c.pieces) ASSERT_NO_FATAL_FAILURE(Pieces::get().put(kind, QDir(dir).filePath(file)));
    // A finished recording beside it is never touched, nor is one whose
    // output exists though a piece lies beside it.
    ASSERT_NO_FATAL_FAILURE(Pieces::get().put(P::Picture, QDir(dir).filePath("录制_0.mp4")));
    ASSERT_NO_FATAL_FAILURE(Pieces::get().put(P::Wav, QDir(dir).filePath("录音_0.wav")));
    ASSERT_NO_FATAL_FAILURE(Pieces::get().put(P::Picture, QDir(dir).filePath("录制_00.mp4")));
    ASSERT_NO_FATAL_FAILURE(Pieces::get().put(P::Picture, QDir(dir).filePath("录制_00.mp4.temp.mp4")));
    // Taken after all files are in place and before the recovery, so sizes and change times can be
    // compared afterwards.
    const auto untouched = listing(dir);

    FinishingServices services = FinishingServices::real();
    if (c.fault == Fault::CopyFails) {
      // The original function is copied into the lambda because services.run is being replaced;
      // calling it through services would recurse without end. ffprobe still runs for real, so the
      // pieces are found readable and the failure comes from the copy.
      services.run = [real = services.run](const QString& program, const QStringList& args, double timeout) {
        if (QFileInfo(program).fileName() == "ffprobe") return real(program, args, timeout);
        platform::RunResult r;
        // Stands for a program that did start and then ended with an error, as opposed to one that
        // could not be started.
        r.started = true;
        r.exit_status = 1;
        return r;
      };
    } else if (c.fault == Fault::RenameFails) {
      services.replace_file = [](const QString&, const QString&, QString* error) {
        *error = "Permission denied";
        return false;
      };
    }

    const RecoveryResult result = recover_interrupted_recordings(dir, services, test_options());
    // Exactly one outcome also proves that none of the bystanders was taken for an interrupted
    // recording. It has to be an ASSERT, as front() on an empty vector is undefined.
    ASSERT_EQ(result.outcomes.size(), 1u);
    const RecoveryOutcome& o = result.outcomes.front();
    EXPECT_EQ(o.output_file, QDir(dir).filePath(c.output));
    EXPECT_EQ(o.recovered, c.recovered);
    QStringList kept;
    for (const QString& p : o.kept) kept << QFileInfo(p).fileName();
    EXPECT_EQ(kept, c.kept);

    // What the folder holds now: the output (when recovered), the pieces
    // kept, and everything else as it was.
    std::set<QString> expected;
    for (const auto& [file, info] : untouched) {
      // A file named in the case may remain only if it is listed as kept; bystanders must all
      // remain. In the third case, of 2 pieces and 4 bystanders the picture goes and
      // "录制_3.mp4.mic.raw" stays, which with the new output makes 6 names.
      const bool piece = std::any_of(c.pieces.begin(), c.pieces.end(), [&](const auto& p) { return p.first == file; });
      if (!piece || c.kept.contains(file)) expected.insert(file);
    }
    if (c.recovered) expected.insert(c.output);
    const auto now = listing(dir);
    std::set<QString> names;
    for (const auto& [file, info] : now) names.insert(file);
    // Comparing whole sets catches both a lost file and a temporary one left behind by the
    // joining.
    EXPECT_EQ(names, expected);
    for (const auto& [file, info] : untouched) {
      // Files that are gone are skipped here, as the comparison of names has already judged them.
      // For the rest, an equal size and change time shows they were not rewritten.
      if (now.count(file)) {
        EXPECT_EQ(now.at(file), info) << file.toStdString() << " was changed";
      }
    }

    // Without a recovery there is no output to probe.
    if (!c.recovered) continue;
    const QString out = QDir(dir).filePath(c.output);
    const Probe info = probe(out);
    EXPECT_EQ(info.format, c.format);
    // The margin allows for AAC sound being stored in whole frames of 1024 samples, while a
    // picture cut to the 0.5 s sound would miss by 3.5 s.
    EXPECT_NEAR(info.duration, c.format == "wav" ? kWavS : kPictureS, 0.15);
    EXPECT_EQ(info.audio, c.audio);
    if (c.format != "wav") {
      EXPECT_EQ(info.video_codec, "h264");
    } else {
      // The header states the file's own length.
      QFile f(out);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      const QByteArray head = f.read(kWavHeader);
      // The RIFF size leaves out its own first 8 bytes, and the data size counts only what follows
      // the header. For 2 s of sound the file has 352914 bytes, so the fields must hold 352906 and
      // 352800.
      EXPECT_EQ(u32_at(head, 4), static_cast<std::uint32_t>(f.size() - 8));
      EXPECT_EQ(u32_at(head, kWavHeader - 4), static_cast<std::uint32_t>(f.size() - kWavHeader));
    }
  }
}

TEST(InterruptedRecordings, MessageNamesWhatWasRecoveredAndWhatWasKept) {
  EXPECT_EQ(recovery_message({}), QString());
  // One outcome of each sort: fully recovered, recovered without its sound, and not recovered. The
  // parts looked for below show that names are given without their folder, which is stated once.
  const QString text = recovery_message({
      {"/v/录制_1.mp4", true, {}},
      {"/v/录制_2.mp4", true, {"/v/录制_2.mp4.mic.raw"}},
      {"/v/录音_3.wav", false, {"/v/录音_3.part.wav"}},
  });
  for (const char* part : {"录制_1.mp4", "录制_2.mp4（声音未能恢复，已保留声音文件：录制_2.mp4.mic.raw）",
                           "以下录制未能恢复", "录音_3.wav（已保留：录音_3.part.wav）", "文件位于：/v"}) {
    EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part << "\n" << text.toStdString();
  }
  // The phrase is part of both the message for lost sound and the one for lost recordings, so a
  // full recovery must mention neither.
  EXPECT_FALSE(recovery_message({{"/v/录制_1.mp4", true, {}}}).contains("未能恢复"));
}

// Compares the header and length before and after repair_wav_sizes. Intact and unreadable files
// must keep both; repaired ones must have lengths that agree with the file, in the 32-bit fields
// or, past 4 GiB, in the RF64 ones.
TEST(WavRepair, SizesAreSetFromTheFileLength) {
  ASSERT_TRUE(Pieces::get().ok);
  struct Case {
    const char* name;
    Pieces::Kind start;  // the file it is made from
    qint64 length;       // >0: cut or grown to this length (grown: its samples run on as zeros)
    WavHeaderState state;
  };
  // This is 4294971392 bytes, while a 32-bit size field ends at 4294967295. Less the header,
  // 4294971278 bytes remain, which is not a multiple of 4, so this case also has its end cut, by 2
  // bytes.
  constexpr qint64 kPastRiff = 0x100000000LL + 4096;  // more than a WAV header can state
  const Case cases[] = {
      {"complete", Pieces::Wav, 0, WavHeaderState::Intact},
      {"killed before its header was completed", Pieces::UnfinishedWav, 0, WavHeaderState::Repaired},
      {"killed past 4 GiB: becomes RF64", Pieces::UnfinishedWav, kPastRiff, WavHeaderState::Repaired},
      {"killed before a whole sample frame", Pieces::UnfinishedWav, kWavHeader + 3, WavHeaderState::Unreadable},
      {"not a WAV file", Pieces::Garbage, 0, WavHeaderState::Unreadable},
  };
  QTemporaryDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives each case a new name, which put() needs because it does not overwrite.
    const QString path = QDir(dir.path()).filePath(QString("录音 %1.wav").arg(++n));
    ASSERT_NO_FATAL_FAILURE(Pieces::get().put(c.start, path));
    if (c.length > 0) {
      ASSERT_TRUE(QFile::resize(path, c.length));  // grown sparse: costs no disk
    }
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray before_head = before.read(kWavHeader);
    const qint64 before_size = before.size();
    before.close();

    const WavRepairResult r = repair_wav_sizes(path);
    EXPECT_EQ(r.state, c.state) << r.reason.toStdString();

    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    const QByteArray head = after.read(kWavHeader);
    // For these states the repair must not write: the first 114 bytes and the length have to be as
    // before.
    if (c.state != WavHeaderState::Repaired) {
      EXPECT_EQ(head, before_head);
      EXPECT_EQ(after.size(), before_size);
      continue;
    }
    // Cut to whole frames (4 bytes), every size from the length.
    const qint64 samples = (before_size - kWavHeader) / 4 * 4;
    EXPECT_EQ(after.size(), kWavHeader + samples);
    const double seconds = static_cast<double>(samples) / 4 / 44100;
    // ffprobe serves as a second reader, so the header is judged by more than the offsets this
    // test assumes.
    EXPECT_NEAR(probe(path).duration, seconds, 0.01);
    if (c.length == 0) {
      EXPECT_TRUE(head.startsWith("RIFF"));
      EXPECT_EQ(u32_at(head, 4), static_cast<std::uint32_t>(after.size() - 8));
      EXPECT_EQ(u32_at(head, kWavHeader - 4), static_cast<std::uint32_t>(samples));
    } else {
      EXPECT_TRUE(head.startsWith("RF64"));
      // ffmpeg's JUNK chunk at offset 12 is room held for ds64, so the header keeps its length and
      // the samples need not move. After the id and chunk size, the 64-bit RIFF size is at 20 and
      // the data size at 28.
      EXPECT_EQ(head.mid(12, 4), "ds64");
      std::uint64_t riff = 0, data = 0;
      std::memcpy(&riff, head.constData() + 20, 8);
      std::memcpy(&data, head.constData() + 28, 8);
      EXPECT_EQ(riff, static_cast<std::uint64_t>(after.size() - 8));
      EXPECT_EQ(data, static_cast<std::uint64_t>(samples));
      // In RF64 this value in the 32-bit field tells the reader to take the size from ds64.
      EXPECT_EQ(u32_at(head, kWavHeader - 4), 0xFFFFFFFFu);
    }
  }
}

// The id of a process that has ended: it names no process now.
int ended_process_id() {
  platform::ChildProcess ended;
  if (!ended.start("true", {})) return 0;
  const int pid = ended.pid();
  ended.wait_for(5);
  return pid;
}

// The process id in the pipe's name and the folder's age decide together. Old folders go when
// their pipe names an ended process or this one, or when they hold no pipe; a running other
// process, here the parent, or a recent change keeps them.
TEST(InterruptedRecordings, OnlyStalePipeFoldersAreRemoved) {
  QTemporaryDir base;
  const QDir b(base.path());
  const int dead_pid = ended_process_id();
  ASSERT_GT(dead_pid, 0);

  struct Case {
    const char* folder;
    QString pipe;  // a FIFO in it, if any
    bool old;
    bool removed;
  };
  const Case cases[] = {
      {"tavora-live-dead01", QString("TavoraLive_%1_1_mic").arg(dead_pid), true, true},
      {"tavora-live-empty1", {}, true, true},
      {"tavora-live-mine01", QString("TavoraLive_%1_1_sys").arg(::getpid()), true, true},
      {"tavora-live-busy01", QString("TavoraLive_%1_1_mic").arg(::getppid()), true, false},
      {"tavora-live-new001", QString("TavoraLive_%1_1_mic").arg(dead_pid), false, false},
      {"other-live-old001", {}, true, false},
  };
  const QDateTime an_hour_ago = QDateTime::currentDateTime().addSecs(-3600);
  for (const Case& c : cases) {
    const QString path = b.filePath(c.folder);
    ASSERT_TRUE(b.mkdir(c.folder));
    if (!c.pipe.isEmpty()) {
      // The pipe must be made before the time is set back, since adding an entry to a folder
      // renews its change time.
      ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(path).filePath(c.pipe)).constData(), 0600), 0);
    }
    if (c.old) {
      const struct timeval t[2] = {{an_hour_ago.toSecsSinceEpoch(), 0}, {an_hour_ago.toSecsSinceEpoch(), 0}};
      ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), t), 0);
    }
  }
  // A link to an old folder of ours is not followed.
  ASSERT_TRUE(QFile::link(b.filePath("other-live-old001"), b.filePath("tavora-live-link01")));

  // The limit is ten minutes ago, so folders dated an hour back are old enough and the one made
  // just now is not.
  const QStringList removed =
      remove_stale_pipe_folders({base.path()}, QDateTime::currentDateTime().addSecs(-600));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(removed.contains(b.filePath(c.folder)), c.removed);
    EXPECT_EQ(QFileInfo::exists(b.filePath(c.folder)), !c.removed);
  }
  // The dead, empty and own folders make three; a larger count would mean that something outside
  // the table, such as the link, was reported.
  EXPECT_EQ(removed.size(), 3);
  EXPECT_TRUE(QFileInfo(b.filePath("tavora-live-link01")).isSymLink());
}

// The encoders' folders of a program that was killed go at the next start;
// those of a program that runs stay, whatever their age.
TEST(InterruptedRecordings, OnlyTheEncoderFoldersOfEndedProgramsAreRemoved) {
  QTemporaryDir base;
  const QDir b(base.path());
  const int dead_pid = ended_process_id();
  ASSERT_GT(dead_pid, 0);
  struct Case {
    QString folder;
    bool removed;
  };
  const QString prefix = kEncoderFolderPrefix;
  const Case cases[] = {
      {prefix + QString::number(dead_pid) + "-a1B2c3", true},
      {prefix + QString::number(::getpid()) + "-d4E5f6", false},
      {prefix + QString::number(::getppid()) + "-g7H8i9", false},
      {prefix + "j1K2l3", false},  // no process named
      {"other-encoder-" + QString::number(dead_pid) + "-m4N5o6", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(b.mkdir(c.folder));
    // With a file inside, the folder cannot go by a plain rmdir; its content has to be deleted
    // too.
    QFile log(b.filePath(c.folder + "/encoder.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("x264 [info]: profile High\n");
  }
  // A link named like a dead program's folder is not followed.
  ASSERT_TRUE(QFile::link(b.filePath(cases[1].folder), b.filePath(prefix + QString::number(dead_pid) + "-link00")));

  const QStringList removed = remove_stale_encoder_folders(base.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.toStdString());
    EXPECT_EQ(removed.contains(b.filePath(c.folder)), c.removed);
    // Looks for the log rather than the folder, so a folder kept but emptied would fail as well.
    EXPECT_EQ(QFileInfo::exists(b.filePath(c.folder + "/encoder.log")), !c.removed);
  }
  EXPECT_EQ(removed.size(), 1);
  EXPECT_TRUE(QFileInfo(b.filePath(prefix + QString::number(dead_pid) + "-link00")).isSymLink());
}

// The start looks in every folder where a recording began and did not
// finish: each is joined there; a noted folder with nothing left is
// forgotten, one that cannot be joined yet or is not there (a stick not
// plugged in) is kept for the next start.
TEST(InterruptedRecordings, NotedFoldersAreRecoveredAndForgottenOnceNothingIsLeft) {
  ASSERT_TRUE(Pieces::get().ok) << "ffmpeg could not make the pieces";
  QTemporaryDir root;
  const QDir r(root.path());
  const QString output_folder = r.filePath("Videos");
  const QString stick = r.filePath(QString(kAwkwardFolderName) + " 优盘");
  const QString broken = r.filePath("broken");
  const QString empty = r.filePath("empty");
  const QString unplugged = r.filePath("unplugged");
  for (const QString& d : {output_folder, stick, broken, empty}) ASSERT_TRUE(QDir().mkpath(d));
  ASSERT_NO_FATAL_FAILURE(Pieces::get().put(Pieces::Picture, output_folder + "/录制_1.mp4.temp.mp4"));
  ASSERT_NO_FATAL_FAILURE(Pieces::get().put(Pieces::Picture, stick + "/录制_2.mp4.temp.mp4"));
  ASSERT_NO_FATAL_FAILURE(Pieces::get().put(Pieces::Sound, stick + "/录制_2.mp4.live.m4a"));
  ASSERT_NO_FATAL_FAILURE(Pieces::get().put(Pieces::UnfinishedWav, stick + "/录音_3.part.wav"));
  ASSERT_NO_FATAL_FAILURE(Pieces::get().put(Pieces::Garbage, broken + "/录制_4.mp4.temp.mp4"));

  UnfinishedFolders notes(r.filePath("data/TavoraRecorder/unfinished-folders"));
  // The stick is noted twice and must be listed once, at the place of its first note. The output
  // folder is noted too, although it is also passed to the recovery by itself.
  for (const QString& d : {stick, broken, empty, unplugged, output_folder, stick}) notes.note(d);
  EXPECT_EQ(notes.folders(), (QStringList{stick, broken, empty, unplugged, output_folder}));

  const RecoveryResult result = recover_unfinished_recordings(output_folder, notes, FinishingServices::real(), test_options());
  // Keyed by output name, so the order in which the folders are searched does not matter.
  std::map<QString, bool> recovered;
  for (const RecoveryOutcome& o : result.outcomes) recovered[o.output_file] = o.recovered;
  const std::map<QString, bool> expected = {{output_folder + "/录制_1.mp4", true},
                                            {stick + "/录制_2.mp4", true},
                                            {stick + "/录音_3.wav", true},
                                            {broken + "/录制_4.mp4", false}};
  EXPECT_EQ(recovered, expected);
  EXPECT_EQ(probe(stick + "/录制_2.mp4").audio, true);
  EXPECT_NEAR(probe(stick + "/录音_3.wav").duration, kWavS, 0.15);
  // "broken" stays because its piece could not be joined, "unplugged" because it does not exist.
  // The stick and the output folder had all their pieces joined, and "empty" had none.
  EXPECT_EQ(notes.folders(), (QStringList{broken, unplugged}));

  // Once the stick is back and the broken piece gone, nothing is noted.
  ASSERT_TRUE(QDir().mkpath(unplugged));
  ASSERT_TRUE(QFile::remove(broken + "/录制_4.mp4.temp.mp4"));
  // No outcomes also means that the recordings joined in the first run are not offered again.
  EXPECT_TRUE(recover_unfinished_recordings(output_folder, notes, FinishingServices::real(), test_options()).outcomes.empty());
  EXPECT_EQ(notes.folders(), QStringList());
  EXPECT_FALSE(QFileInfo::exists(notes.file())) << "an empty note is left";
}

}  // namespace
