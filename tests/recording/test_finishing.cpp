/*
 * Checks how the raw pieces of a recording become one output file, and what is left on disk when a
 * step on the way fails. Two fixtures put those pieces into a temporary folder, run
 * RecordingFinisher with stdout captured, and compare the ffmpeg commands, the printed lines, the
 * report and the remaining files. VideoOnlyFinishing uses short text files and a faked ffmpeg run
 * in all but its last test, while SoundFinishing starts real programs, either ffmpeg or shell
 * scripts in its place, on a shared two-second video. The pieces must be in place before each run,
 * because the finisher renames and removes them. The copying of a raw file's tail is tested first,
 * without a fixture.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "audio/microphone_path.h"
#include "audio/wav_file.h"
#include "engine/encoder_discovery.h"
#include "platform/process.h"
#include "recording/finishing.h"
#include "recording/video_encoder.h"
#include "recording_test_support.h"
#include "support/small_disk.h"
#include "support/test_support.h"

// Readable failures.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// A file that cannot be opened reads as empty, so a missing file and an empty one look alike here.
// Tests that care about the difference check QFile::exists as well.
QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces whatever the file held. A failed ASSERT leaves this helper alone: the test is marked as
// failed, but its body goes on.
void write_all(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

// Writes a 2 s, 25 fps temporary video the way the encoder writes it.
bool make_temp_video(const QString& path) {
  // The encoder's own arguments are used from the codec on, so the reference video has the same
  // stream and container settings as a real temporary video.
  const QStringList args = video_encoder_arguments(320, 240, 25, 1000000, path);
  std::vector<std::string> argv = {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2"};
  // Everything before the "-vcodec libx264" pair describes the raw input and is dropped; the pair
  // and all that follows, up to the output path, is kept. args[i + 1] is read only once "-vcodec"
  // has matched. If the pair were not found, ffmpeg would get no output file and the run would
  // fail.
  for (int i = 0; i < args.size(); ++i) {
    // Replace the raw stdin input with the test source: skip "-f rawvideo ... -i pipe:".
    if (args[i] == "-vcodec" && args[i + 1] == "libx264") {
      for (int k = i; k < args.size(); ++k) argv.push_back(args[k].toStdString());
      break;
    }
  }
  return platform::run_captured("ffmpeg", argv, 60).ok();
}

// One temporary video for all the tests that need real media.
const QString& reference_video() {
  // Declared before `path`, so the folder exists when the lambda below writes into it. It lives
  // until the program ends, and the video with it.
  static QTemporaryDir dir;
  // Runs once, at the first call. A failure to make the video is not reported from here;
  // SoundFinishing::SetUp finds it by the missing file.
  static const QString path = [] {
    const QString p = QDir(dir.path()).filePath("reference.temp.mp4");
    make_temp_video(p);
    return p;
  }();
  return path;
}

// `seconds` of a sine on every channel, 16-bit interleaved.
QByteArray sine_pcm(int rate, int channels, double seconds, double frequency, double amplitude = 8000.0) {
  // Rounded to whole frames. 2.0 s at 48000 Hz gives 96000 frames, and with 2 channels of 2 bytes
  // each 384000 bytes.
  const auto frames = static_cast<std::int64_t>(std::llround(seconds * rate));
  QByteArray out(static_cast<qsizetype>(frames * channels * 2), Qt::Uninitialized);
  auto* p = reinterpret_cast<std::int16_t*>(out.data());
  for (std::int64_t i = 0; i < frames; ++i) {
    // The phase comes from the frame index and not from a running sum, so no rounding error builds
    // up over the length.
    const auto v = static_cast<std::int16_t>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    for (int c = 0; c < channels; ++c) *p++ = v;
  }
  return out;
}

// Builds the outcome of a run without starting anything. `error` is filled only for a program that
// did not start, while `err` holds what the program itself printed; the finisher prints the two
// under different headings, so the tests need both.
platform::RunResult result(bool started, bool timed_out, int status, std::string err = {}) {
  platform::RunResult r;
  r.started = started;
  r.timed_out = timed_out;
  r.exit_status = status;
  r.err = std::move(err);
  if (!started) r.error = "cannot start";
  return r;
}

// ---- The head cut's copy ----------------------------------------------------------------

TEST(CopyFileTail, CopiesFromTheCutOnAndSaysWhyItCouldNot) {
  QTemporaryDir tmp;
  const QString from = QDir(tmp.path()).filePath("a.mp4.mic.raw");
  const QString to = from + "_sync.raw";
  // Ten bytes past 3 MB, so a copy made in round blocks has to end on a short one.
  QByteArray data(3 * 1024 * 1024 + 10, Qt::Uninitialized);
  // The low byte of i * 7 repeats only after 256 bytes. A copy begun at a wrong offset therefore
  // differs in its bytes, or, when it is off by a multiple of 256, in its length.
  for (qsizetype i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  write_all(from, data);
  copy_file_tail(from, 24000, to);
  EXPECT_EQ(read_all(to), data.mid(24000));

  // A read that fails is no end of the file.
  QFile::remove(to);
  // The copy of the first part was removed just before, so a file found at `to` afterwards can
  // only come from this call. Reading a folder fails with EISDIR, and the message has to carry the
  // system's text for it.
  try {
    copy_file_tail(tmp.path(), 0, to);
    ADD_FAILURE() << "a folder read as the raw file";
  } catch (const FinishingFailure& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), "无法读取 " + tmp.path() + ": " + QString::fromLocal8Bit(std::strerror(EISDIR)));
  }
  EXPECT_FALSE(QFile::exists(to)) << "an empty copy is left";
}

TEST(CopyFileTail, ACopyThatRunsOutOfRoomIsRemovedAndSaysSo) {
  SmallDisk disk(1024 * 1024);
  // Where the test may not mount a disk of its own, it is skipped and not failed, since nothing
  // was learned about the copy.
  if (!disk.mounted()) GTEST_SKIP() << "no small disk of its own (" << disk.why_not().toStdString() << ")";
  std::printf("on a small disk of its own: a 1 MB tmpfs\n");
  QTemporaryDir tmp;
  const QString from = QDir(tmp.path()).filePath("a.mp4.mic.raw");
  // The source lies on the ordinary disk and is twice the size of the small one, so it is the
  // writing that fails, part of the way through.
  write_all(from, QByteArray(2 * 1024 * 1024, 'r'));
  const QString to = disk.file("a.mp4.mic.raw_sync.raw");
  try {
    copy_file_tail(from, 4, to);
    ADD_FAILURE() << "2 MB copied onto a 1 MB disk";
  } catch (const FinishingFailure& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), "无法写入 " + to + ": " + QString::fromLocal8Bit(std::strerror(ENOSPC)));
  }
  EXPECT_FALSE(QFile::exists(to)) << QFileInfo(to).size() << " bytes of the copy are left";
  // On Linux the blocks of a deleted file come back only when its last handle is closed, so the
  // full megabyte being free shows that the broken copy was closed as well as removed.
  EXPECT_EQ(disk.free_bytes(), 1024 * 1024) << "the disk is empty again";
}

// ---- The video-only finishing ------------------------------------------------------

class VideoOnlyFinishing : public ::testing::Test {
 protected:
  // Leaves the folder as a recording without sound does: a temporary video and no output yet. The
  // text "TEMP" is enough for a video, because the faked runs never read it, and it lets a test
  // see which file ended up under the output name. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    dir = QDir(tmp.path()).filePath(kAwkwardFolderName);
    ASSERT_TRUE(QDir().mkpath(dir));
    output = QDir(dir).filePath("录制_20260101_120000.mp4");
    temp = output + ".temp.mp4";
    write_all(temp, "TEMP");
  }

  // Services whose ffmpeg run does what `behave` says.
  FinishingServices services(const std::function<platform::RunResult()>& behave) {
    // Starting from the real services keeps renaming and removing real, so the tests can judge the
    // result by the files on disk.
    FinishingServices s = FinishingServices::real();
    s.find_ffmpeg = [] { return QString("/usr/bin/ffmpeg"); };
    // `behave` is copied into the lambda, but the records go to the fixture through `this`, so the
    // services must not outlive the test.
    s.run = [this, behave](const QString& program, const QStringList& args, double timeout) {
      calls.push_back(QStringList{program} + args);
      timeouts.push_back(timeout);
      return behave();
    };
    return s;
  }

  // Sets the two paths and leaves the rest of the input at its defaults, which stand for a
  // recording without sound. Stdout is captured around the run because the printed lines are part
  // of what is tested; each capture has to be ended before the next begins.
  QString finish(const FinishingServices& s) {
    FinishingInput in;
    in.output_file = output;
    in.temp_video_file = temp;
    CaptureStdout();
    const FinishingReport report = RecordingFinisher(in, s).run();
    EXPECT_TRUE(report.missing_sound.isEmpty()) << "a recording without sound lacks none";
    return QString::fromStdString(GetCapturedStdout());
  }

  QTemporaryDir tmp;
  QString dir, output, temp;
  std::vector<QStringList> calls;
  std::vector<double> timeouts;
};

TEST_F(VideoOnlyFinishing, RemuxSuccessReplacesTheTemporaryVideo) {
  // The fake has to write the output itself: exit status 0 alone does not count as success, as the
  // case "exit 0 without an output" shows.
  const QString log = finish(services([this] {
    write_all(output, "REMUXED");
    return result(true, false, 0);
  }));
  ASSERT_EQ(calls.size(), 1u);
  // The streams are copied and not encoded again, and the format is named outright. The whole list
  // is compared, so an added or moved option fails the test.
  EXPECT_EQ(calls[0], QStringList({"/usr/bin/ffmpeg", "-y", "-i", temp, "-c:v", "copy", "-f", "mp4", output}));
  EXPECT_EQ(timeouts[0], 300.0);
  EXPECT_EQ(read_all(output), "REMUXED");
  EXPECT_FALSE(QFile::exists(temp));
  EXPECT_TRUE(log.contains("录制完成\n"));
}

// In each of these cases the temporary video takes the output name by renaming. Where the failed
// run left "PARTIAL" there, the rename has to replace it, so reading "TEMP" back proves both that
// the recording survived and that the broken file is gone.
TEST_F(VideoOnlyFinishing, EveryFailureKeepsTheRecordingUnderTheOutputName) {
  struct Case {
    const char* name;
    std::function<platform::RunResult()> behave;
    const char* line;
  };
  // The time-out case also carries a failing status, -9, and still has to be reported as a
  // time-out and not as an ffmpeg error.
  const Case cases[] = {
      {"exit 1 with a partial output", [this] { write_all(output, "PARTIAL"); return result(true, false, 1, "boom"); },
       "ffmpeg 错误: boom"},
      {"exit 0 without an output", [] { return result(true, false, 0); }, "录制完成(回退)"},
      {"time-out", [this] { write_all(output, "PARTIAL"); return result(true, true, -9); }, "ffmpeg 处理超时"},
      {"cannot start", [] { return result(false, false, -1); }, "视频处理错误: cannot start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the output of the case before would still be there, and "exit 0 without an
    // output" would pass for a success.
    QFile::remove(output);
    // The case before renamed the temporary video away, so each one needs a new one.
    write_all(temp, "TEMP");
    const QString log = finish(services(c.behave));
    EXPECT_EQ(read_all(output), "TEMP");
    EXPECT_FALSE(QFile::exists(temp));
    EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << log.toStdString();
  }
}

TEST_F(VideoOnlyFinishing, NoEncoderProgramPromotesTheTemporaryVideo) {
  FinishingServices s = services([] { return result(true, false, 0); });
  // The path leads to no program. The finisher has to notice this before it runs anything, which
  // is why `calls` stays empty although the faked run would report success.
  s.find_ffmpeg = [] { return QString("/nonexistent/ffmpeg"); };
  finish(s);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(read_all(output), "TEMP");
  EXPECT_FALSE(QFile::exists(temp));
}

// Two failures in a row: the remux exits with 1, and then the rename that should rescue the video
// is refused. The temporary video is now the only copy, so it must stay untouched under its own
// name, and the reason must be printed.
TEST_F(VideoOnlyFinishing, FailedRenameIsReportedAndNothingIsLost) {
  FinishingServices s = services([] { return result(true, false, 1, "bad"); });
  s.replace_file = [](const QString&, const QString&, QString* error) {
    *error = "disk gone";
    return false;
  };
  const QString log = finish(s);
  EXPECT_EQ(read_all(temp), "TEMP");
  EXPECT_TRUE(log.contains("disk gone")) << log.toStdString();
}

TEST_F(VideoOnlyFinishing, RealRemuxOfAFragmentedTemporaryVideo) {
  // QFile::copy does not overwrite, so the text file from SetUp has to go first.
  ASSERT_TRUE(QFile::remove(temp));
  ASSERT_TRUE(QFile::copy(reference_video(), temp));
  FinishingInput in;
  in.output_file = output;
  in.temp_video_file = temp;
  CaptureStdout();
  RecordingFinisher(in, FinishingServices::real()).run();
  GetCapturedStdout();
  const auto info = probe_media(output);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->video_codec, "h264");
  // 2 s at 25 frames a second: the remux may lose no frame.
  EXPECT_EQ(info->frames, 50);
  EXPECT_NEAR(info->duration, 2.0, 0.1);
  EXPECT_FALSE(QFile::exists(temp));
}

// ---- The finishing with sound, on real media -------------------------------------------

class SoundFinishing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QFileInfo::exists(reference_video())) << "the reference video could not be made";
    dir = QDir(tmp.path()).filePath(kAwkwardFolderName);
    ASSERT_TRUE(QDir().mkpath(dir));
    output = QDir(dir).filePath("录制_20260101_120000.mp4");
    temp = output + ".temp.mp4";
    base = QDir(dir).filePath("录制_20260101_120000");
    raw = output + ".mic.raw";
    merge_tmp = QDir(dir).filePath("_merge_tmp.mp4");
    // A copy, because the finisher removes or renames its temporary video and the reference is
    // needed by later tests.
    ASSERT_TRUE(QFile::copy(reference_video(), temp));
    // Left by an earlier failed run: it must never pass for this run's.
    write_all(merge_tmp, "STALE");
  }

  // The state of a 2 s recording with the sound of `source`: the microphone
  // began 20 ms after the first video frame, the system sound 10 ms after.
  FinishingInput input(const QString& source) {
    FinishingInput in;
    in.output_file = output;
    in.temp_video_file = temp;
    in.audio_source = source;
    in.audio_samplerate = 48000;
    in.audio_channels = 2;
    in.audio_bitrate = 128;
    // An arbitrary point on the clock that all the start times share. What shows in the results is
    // the difference: 100.02 for the microphone becomes an offset of 0.02 s.
    in.first_video_frame_time = 100.0;
    if (source == "mic" || source == "both") {
      // Its samples follow the room for a header, as the microphone writes it.
      write_all(raw, QByteArray(kMicRawHeaderBytes, '\0') + sine_pcm(48000, 2, 2.0, 440.0));
      in.mic_frame_count = 96000;
      // Each mark pairs a time with the number of frames received by then. 48000 frames in each
      // second agree with the nominal rate, so this input asks for no drift correction.
      in.mic_marks = {{100.02, 0}, {101.02, 48000}, {102.02, 96000}};
      in.mic_first_frame_time = 100.02;
      in.mic_effective_rate = 48000.0;
    }
    if (source == "system" || source == "both") {
      // System sound on its own lies under the plain base name and is not named in the input, so
      // the finisher has to find it from the output path. Beside a microphone it has the suffix
      // "_sys" and is passed as sys_audio_file.
      const QString wav = source == "system" ? base + ".wav" : base + "_sys.wav";
      write_wav_pcm16(wav, 2, 48000, sine_pcm(48000, 2, 2.0, 660.0));
      if (source == "both") in.sys_audio_file = wav;
      in.wasapi_first_frame_time = 100.0;
      // The tests shift the system sound by changing this value alone: with 100.4 and the picture
      // at 100.0 the log shows sys=0.4s.
      in.loopback_first_frame_time = 100.01;
      in.loopback_samplerate = 48000;
    }
    return in;
  }

  // Real services with a chosen ffmpeg. The encoder is fixed to "aac" so that the expected
  // commands do not depend on which encoders the machine offers.
  FinishingServices services(const QString& ffmpeg) {
    FinishingServices s = FinishingServices::real();
    s.find_ffmpeg = [ffmpeg] { return ffmpeg; };
    s.aac_encoder = [](const QString&) { return QString("aac"); };
    // Copied before s.run is replaced, since the new function calls it; going through s.run would
    // make it call itself.
    const auto real_run = s.run;
    s.run = [this, real_run](const QString& program, const QStringList& args, double timeout) {
      calls.push_back(QStringList{program} + args);
      return real_run(program, args, timeout);
    };
    return s;
  }

  // A stand-in for ffmpeg in a folder of its own (no ffprobe beside it).
  QString fake_ffmpeg(const QString& script) {
    // Kept outside `dir`, so the tests that empty that folder or look for leftovers in it do not
    // meet the script.
    const QString path = QDir(tmp.path()).filePath("bin/ffmpeg");
    testsupport::write_program(path, script);
    return path;
  }

  // A stand-in that refuses the calls whose arguments match the shell
  // pattern `refused` and runs the real ffmpeg for all others.
  QString refusing_ffmpeg(const QString& refused) {
    // The spaces around $* let a pattern such as *" -map "* match a whole argument even at either
    // end of the line. exec puts ffmpeg in the shell's place, so its exit status and any signal
    // sent to it pass through unchanged.
    return fake_ffmpeg("#!/bin/sh\ncase \" $* \" in " + refused + ") echo 'refused by the test' >&2; exit 1;; esac\n" +
                       "exec '" + tavora::_find_ffmpeg() + "' \"$@\"\n");
  }

  struct Finished {
    FinishingReport report;
    QString log;
  };
  Finished finish(const FinishingInput& in, const FinishingServices& s) {
    CaptureStdout();
    Finished f;
    f.report = RecordingFinisher(in, s).run();
    f.log = QString::fromStdString(GetCapturedStdout());
    return f;
  }

  // The first call that has `argument` as a whole list element, or null. The pointer leads into
  // `calls` and goes stale when another run is recorded or the list is cleared.
  const QStringList* find_call(const QString& argument) const {
    for (const QStringList& c : calls)
      if (c.contains(argument)) return &c;
    return nullptr;
  }

  QTemporaryDir tmp;
  QString dir, output, temp, base, raw, merge_tmp;
  std::vector<QStringList> calls;
};

// The ways an ffmpeg run can end, as the matrix below plays them through for every sound source.
enum class Outcome { Success, Exit1, Exit0WithoutOutput, TimeOut, NoFfmpeg };

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::Success: return "success";
    case Outcome::Exit1: return "exit 1";
    case Outcome::Exit0WithoutOutput: return "exit 0 without output";
    case Outcome::TimeOut: return "time-out";
    case Outcome::NoFfmpeg: return "no ffmpeg";
  }
  return "";
}

// The loop does nothing but leave the last argument in $out, which is where ffmpeg's output path
// stands. The 4096 zero bytes make a file that exists but cannot be played, so a finisher that
// only looked for the file would be caught.
const QString kWritesPart = "#!/bin/sh\nfor out; do :; done\nhead -c 4096 /dev/zero > \"$out\"\n";

// Runs four sources against five outcomes. Whatever happens to the sound, the output must hold all
// 50 frames of the picture, the sound it lacks must be reported and kept in playable files, and
// nothing else may stay in the folder.
TEST_F(SoundFinishing, MatrixOfSourcesAndOutcomes) {
  struct Cell {
    const char* source;
    Outcome outcome;
    const char* line;     // printed on the way
    QStringList kept;     // sound files left beside the output, after the base name
  };
  // The suffixes in `kept` go after the base name, and their order counts because whole lists are
  // compared: the microphone comes before the system sound. The "1s" in the time-out lines is the
  // shortened limit set further down.
  const Cell cells[] = {
      {"none", Outcome::Success, "录制完成\n", {}},
      {"none", Outcome::Exit1, "ffmpeg 错误: fake ffmpeg failed", {}},
      {"none", Outcome::Exit0WithoutOutput, "录制完成(回退)", {}},
      {"none", Outcome::TimeOut, "ffmpeg 处理超时", {}},
      {"none", Outcome::NoFfmpeg, "", {}},
      {"mic", Outcome::Success, "录制完成：音视频已合并(直接)", {}},
      {"mic", Outcome::Exit1, "转换WAV失败: fake ffmpeg failed", {"_mic.wav"}},
      {"mic", Outcome::Exit0WithoutOutput, "直接合并失败，回退: \n", {"_mic.wav"}},
      {"mic", Outcome::TimeOut, "保存音频失败: ffmpeg 运行超过 1s，已终止", {"_mic.wav"}},
      {"mic", Outcome::NoFfmpeg, "未找到ffmpeg", {"_mic.wav"}},
      {"system", Outcome::Success, "录制完成：音视频已合并\n", {}},
      {"system", Outcome::Exit1, "ffmpeg 合并失败: fake ffmpeg failed", {".wav"}},
      {"system", Outcome::Exit0WithoutOutput, "ffmpeg 合并失败: 输出文件不存在", {".wav"}},
      {"system", Outcome::TimeOut, "ffmpeg 处理超时", {".wav"}},
      {"system", Outcome::NoFfmpeg, "警告: 未找到 ffmpeg，已保存视频文件", {".wav"}},
      {"both", Outcome::Success, "录制完成：音视频已合并(一步)", {}},
      {"both", Outcome::Exit1, "合并失败: fake ffmpeg failed", {".wav", "_sys.wav"}},
      {"both", Outcome::Exit0WithoutOutput, "合并失败: \n", {".wav", "_sys.wav"}},
      {"both", Outcome::TimeOut, "混合音频处理失败: ffmpeg 运行超过 1s，已终止", {"_mic.wav", "_sys.wav"}},
      {"both", Outcome::NoFfmpeg, "", {".wav", "_sys.wav"}},
  };
  for (const Cell& cell : cells) {
    const QString source = cell.source;
    SCOPED_TRACE(source.toStdString() + " / " + outcome_name(cell.outcome));
    // A fresh folder for every cell.
    for (const QString& f : QDir(dir).entryList(QDir::Files | QDir::Hidden)) QFile::remove(QDir(dir).filePath(f));
    ASSERT_TRUE(QFile::copy(reference_video(), temp));
    write_all(merge_tmp, "STALE");

    // The checks at the end ask whether this cell ran ffmpeg at all, so calls of earlier cells
    // must not count.
    calls.clear();
    // Writes the sound files into the folder, so it has to come after the folder was emptied.
    const FinishingInput in = input(source);
    QString ffmpeg;
    switch (cell.outcome) {
      case Outcome::Success: ffmpeg = tavora::_find_ffmpeg(); break;
      // A run that fails writes part of its output (its last argument) first.
      case Outcome::Exit1: ffmpeg = fake_ffmpeg(kWritesPart + "echo 'fake ffmpeg failed' >&2\nexit 1\n"); break;
      case Outcome::Exit0WithoutOutput: ffmpeg = fake_ffmpeg("#!/bin/sh\nexit 0\n"); break;
      // exec turns the shell into sleep itself, so ending the process at the time limit leaves no
      // child sleeping on.
      case Outcome::TimeOut: ffmpeg = fake_ffmpeg(kWritesPart + "exec sleep 30\n"); break;
      case Outcome::NoFfmpeg: ffmpeg = QDir(tmp.path()).filePath("nowhere/ffmpeg"); break;
    }
    FinishingServices s = services(ffmpeg);
    // All three limits are shortened, so whichever ffmpeg call comes first meets the 30 s sleep
    // with a limit of 1 s.
    if (cell.outcome == Outcome::TimeOut) s.merge_timeout_s = s.convert_timeout_s = s.probe_timeout_s = 1.0;
    const Finished f = finish(in, s);

    EXPECT_TRUE(f.log.contains(QString::fromUtf8(cell.line))) << f.log.toStdString();
    const auto info = probe_media(output);
    ASSERT_TRUE(info) << "the output file holds the recording\n" << f.log.toStdString();
    EXPECT_EQ(info->video_codec, "h264");
    EXPECT_EQ(info->frames, 50);
    EXPECT_FALSE(QFile::exists(temp));

    QStringList kept;
    for (const QString& suffix : cell.kept) kept << base + suffix;
    EXPECT_EQ(f.report.kept_sound_files, kept);
    // Each plays: the microphone's raw copy became a WAV file where it lay.
    for (const QString& k : kept) EXPECT_TRUE(probe_media(k)) << k.toStdString();
    // Nothing else is left: no merge file, no converted or trimmed sound
    // that broke off (the raw microphone file is the caller's to remove).
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden)) {
      const QString path = QDir(dir).filePath(name);
      // The stale merge file is left alone where no merge ran.
      const bool stale = path == merge_tmp && (calls.empty() || source == "none");
      if (path == output || path == raw || kept.contains(path) || stale) continue;
      ADD_FAILURE() << "left: " << name.toStdString() << " (" << QFileInfo(path).size() << " bytes)\n"
                    << f.log.toStdString();
    }

    if (cell.outcome == Outcome::Success) {
      EXPECT_TRUE(f.report.missing_sound.isEmpty()) << f.log.toStdString();
      EXPECT_FALSE(f.log.contains("警告: 输出文件缺少"));
      if (source != "none") {
        EXPECT_EQ(info->audio_codec, "aac");
        EXPECT_EQ(info->audio_channels, 2);
        // The tolerance covers the small start offsets of input() and AAC's fixed frames, where
        // 1024 samples at 48000 Hz last about 21 ms.
        EXPECT_NEAR(info->audio_duration, 2.0, 0.1);
        EXPECT_FALSE(QFile::exists(merge_tmp));
      }
      continue;
    }
    EXPECT_EQ(info->audio_codec, "") << "the video alone";
    // Built in the order the finisher reports, microphone first, because the same list also gives
    // the words joined by "和" in the warning. Without a sound source it is empty and no warning is
    // expected.
    QStringList missing;
    if (source == "mic" || source == "both") missing << "麦克风";
    if (source == "system" || source == "both") missing << "系统声音";
    EXPECT_EQ(f.report.missing_sound, missing);
    if (!missing.isEmpty()) {
      EXPECT_TRUE(f.log.contains(QString("警告: 输出文件缺少%1，视频已保存: %2").arg(missing.join("和"), output)))
          << f.log.toStdString();
    }
    if (source != "none" && !calls.empty()) {
      EXPECT_FALSE(QFile::exists(merge_tmp)) << "a stale merge output is removed before a merge, a partial one after";
    }
  }
}

TEST_F(SoundFinishing, MicrophoneMergeCommandAndItsOrderOfFileSteps) {
  FinishingServices s = services(tavora::_find_ffmpeg());
  QStringList steps;
  // The real function is kept and called from the recorder, so the steps are noted and still
  // happen. The same holds for remove_file below.
  const auto replace = s.replace_file;
  s.replace_file = [&steps, replace](const QString& from, const QString& to, QString* error) {
    steps << "name " + QFileInfo(from).fileName() + " -> " + QFileInfo(to).fileName();
    return replace(from, to, error);
  };
  const auto remove = s.remove_file;
  s.remove_file = [&steps, remove](const QString& path) {
    steps << "remove " + QFileInfo(path).fileName();
    return remove(path);
  };
  FinishingInput in = input("mic");
  in.mic_first_frame_time = 100.125;  // 125 ms late: delayed
  // Below the nominal 48000 Hz. The log shows 47990.40 while the command takes the whole number
  // 47990; read at that rate, the 96000 frames last about 2.0004 s and not 2 s.
  in.mic_effective_rate = 47990.4;
  const Finished f = finish(in, s);
  ASSERT_EQ(calls.size(), 1u) << f.log.toStdString();
  // ffmpeg applies options to the file that follows them, so the header skip, sample format, rate
  // and -itsoffset must stand between the two inputs to act on the raw sound alone. The offset is
  // 100.125 - 100.0 = 0.1250. The second "-ac 2" belongs to the output.
  EXPECT_EQ(calls[0], QStringList({tavora::_find_ffmpeg(), "-y", "-i", temp, "-skip_initial_bytes", "80", "-f", "s16le", "-ar", "47990", "-ac", "2",
                                   "-itsoffset", "0.1250", "-i", raw, "-c:v", "copy", "-c:a", "aac", "-aac_coder",
                                   "fast", "-b:a", "128k", "-ac", "2", "-map", "0:v:0", "-map", "1:a:0", "-shortest",
                                   merge_tmp}));
  EXPECT_TRUE(f.log.contains("音视频同步: mic首帧=100.1250, video首帧=100.0000, 偏移=0.1250s\n"
                             "麦克风漂移校正: 实测采样率 47990.40Hz (标称48000Hz)\n"
                             "音频同步: 延迟音频 0.1250s 匹配视频\n"
                             "直接合并(raw+video): 帧数=96000\n"))
      << f.log.toStdString();
  // The stale merge output goes first; the temporary video only once the
  // output has its name.
  EXPECT_EQ(steps, QStringList({"remove _merge_tmp.mp4", "name _merge_tmp.mp4 -> 录制_20260101_120000.mp4",
                                "remove 录制_20260101_120000.mp4.temp.mp4"}));
  const auto info = probe_media(output);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->audio_codec, "aac");
  // Measured between the two streams of the output, so it shows that the delay reached the file
  // and not just the command.
  EXPECT_NEAR(info->audio_start_time - info->video_start_time, 0.125, 0.03);
}

TEST_F(SoundFinishing, AMicrophoneThatBeganBeforeThePictureLosesItsHead) {
  FinishingInput in = input("mic");
  in.mic_first_frame_time = 99.875;  // 125 ms early
  const Finished f = finish(in, services(tavora::_find_ffmpeg()));
  // 0.125 s at 48000 frames a second is 6000 frames, and at 4 bytes a frame 24000 bytes. The cut
  // must fall on a whole frame, or the channels would be swapped or the samples torn.
  EXPECT_TRUE(f.log.contains("音频同步: 截去开头 0.1250s (24000 bytes), 文件=" + raw + "_sync.raw\n")) << f.log.toStdString();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].contains(raw + "_sync.raw"));
  EXPECT_FALSE(calls[0].contains("-itsoffset"));
  EXPECT_FALSE(QFile::exists(raw + "_sync.raw")) << "the trimmed copy goes after the merge";
  const auto info = probe_media(output);
  ASSERT_TRUE(info);
  // 2.0 s less the 0.125 s cut from the head.
  EXPECT_NEAR(info->audio_duration, 1.875, 0.06);

  // A cut of the whole file merges the file whole, without delay.
  calls.clear();
  // The first run used up the temporary video and made the output, so both are set back. The raw
  // file is still there: this merge leaves it to the caller.
  ASSERT_TRUE(QFile::remove(output));
  ASSERT_TRUE(QFile::copy(reference_video(), temp));
  // 2.5 s early would cut 480000 bytes, but the file holds just 384000 bytes of sound.
  in.mic_first_frame_time = 97.5;
  const Finished whole = finish(in, services(tavora::_find_ffmpeg()));
  EXPECT_TRUE(whole.log.contains("音频同步: 偏移过大，跳过trim(音频太短)\n")) << whole.log.toStdString();
  ASSERT_EQ(calls.size(), 1u);
  // `contains` compares whole arguments, so this means the raw file itself and not the trimmed
  // copy whose name begins the same way.
  EXPECT_TRUE(calls[0].contains(raw));
}

TEST_F(SoundFinishing, FailedDirectMergeFallsBackToTheWavMerge) {
  // The pattern needs both s16le and -map, which fits the direct merge alone: the conversion to
  // WAV reads s16le but maps nothing, and the merge after it maps streams but reads a WAV file.
  const Finished f = finish(input("mic"), services(refusing_ffmpeg("*\" s16le \"*\" -map \"*")));
  EXPECT_TRUE(f.log.contains("直接合并失败，回退: refused by the test")) << f.log.toStdString();
  EXPECT_TRUE(f.log.contains("录制完成：音视频已合并(回退)"));
  ASSERT_GE(calls.size(), 3u);
  // The second call turns the raw sound into a WAV file, again skipping the header room, and the
  // merge that follows reads that file. Once the sound is in the output the WAV file is removed.
  EXPECT_EQ(calls[1], QStringList({calls[0][0], "-y", "-skip_initial_bytes", "80", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i", raw, "-c:a",
                                   "pcm_s16le", "-ar", "48000", base + ".wav"}));
  EXPECT_TRUE(f.report.missing_sound.isEmpty());
  EXPECT_FALSE(QFile::exists(base + ".wav"));
  const auto info = probe_media(output);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->audio_codec, "aac");
}

TEST_F(SoundFinishing, AFailedWavMergeSaysWhyAndKeepsTheConvertedSound) {
  // Every merge names its streams with -map and is refused, while the conversion has no -map and
  // succeeds. So the WAV file exists when the last merge fails, and it is the one that has to be
  // kept.
  const Finished f = finish(input("mic"), services(refusing_ffmpeg("*\" -map \"*")));
  EXPECT_TRUE(f.log.contains("直接合并失败，回退: refused by the test\n")) << f.log.toStdString();
  EXPECT_TRUE(f.log.contains("回退合并失败: refused by the test\n")) << f.log.toStdString();
  EXPECT_EQ(f.report.missing_sound, QStringList{"麦克风"});
  EXPECT_EQ(f.report.kept_sound_files, QStringList{base + ".wav"});
  EXPECT_NEAR(wav_duration(base + ".wav"), 2.0, 0.01);
  EXPECT_FALSE(QFile::exists(merge_tmp));
}

TEST_F(SoundFinishing, AnEmptyRawFileIsNotNamedAsKeptSound) {
  FinishingInput in = input("mic");
  // The frame count and marks in the input still speak of 2 s of sound, so the finisher has to go
  // by the file and not by these numbers.
  write_all(raw, "");  // its writes failed
  // Nothing can join it.
  const Finished f = finish(in, services(QDir(tmp.path()).filePath("nowhere/ffmpeg")));
  EXPECT_EQ(f.report.missing_sound, QStringList{"麦克风"});
  EXPECT_TRUE(f.report.kept_sound_files.isEmpty()) << f.report.kept_sound_files.join(", ").toStdString();
  EXPECT_FALSE(f.log.contains("声音文件保留")) << f.log.toStdString();
  const auto info = probe_media(output);
  ASSERT_TRUE(info) << "the picture takes the output name";
}

TEST_F(SoundFinishing, WithoutTheRawFileTheMicrophoneIsMissing) {
  FinishingInput in = input("mic");
  ASSERT_TRUE(QFile::remove(raw));  // the raw file could not be written
  const Finished f = finish(in, services(tavora::_find_ffmpeg()));
  EXPECT_TRUE(f.log.contains("警告: 无音频数据\n"))
      << f.log.toStdString();
  // No ffmpeg call at all means that the picture reached the output name by renaming, even though
  // ffmpeg was available.
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(QFile::exists(base + ".wav"));
  EXPECT_EQ(f.report.missing_sound, QStringList{"麦克风"});
  const auto info = probe_media(output);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->audio_codec, "");
}

TEST_F(SoundFinishing, WithoutMicrophoneSoundTheSystemSoundIsJoinedInPlaceOnEveryChannel) {
  FinishingInput in = input("both");
  ASSERT_TRUE(QFile::remove(raw));
  // Six channels, starting 0.5 s after the picture, from a device that ran
  // 0.03 % slow.
  write_wav_pcm16(*in.sys_audio_file, 6, 48000, sine_pcm(48000, 6, 1.5, 660.0));
  in.loopback_first_frame_time = 100.5;
  in.loopback_effective_rate = 47985.5;
  const Finished f = finish(in, services(tavora::_find_ffmpeg()));
  EXPECT_TRUE(f.log.contains("警告: 麦克风无音频数据\n")) << f.log.toStdString();
  // The system sound now takes the plain base name, as if it had been recorded alone.
  EXPECT_TRUE(f.log.contains("没有麦克风声音，系统声音作为基础音频合并: " + base + ".wav\n"));
  const QStringList* merge = find_call("-af");
  ASSERT_NE(merge, nullptr);
  // asetrate declares the rate the samples really had, and aresample brings them back to 48000 Hz.
  // The delay is 100.5 - 100.0 = 0.5 s, written as 500 ms, and comes last so that the rate change
  // does not stretch it. all=1 is needed for six channels: a single value would otherwise delay
  // just the first.
  EXPECT_EQ(merge->at(merge->indexOf("-af") + 1), "asetrate=47985.50,aresample=48000,adelay=500:all=1");
  EXPECT_EQ(f.report.missing_sound, QStringList{"麦克风"});
  EXPECT_TRUE(f.report.kept_sound_files.isEmpty());
  const auto info = probe_media(output);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->audio_codec, "aac");
  const auto onset = first_sound_seconds(output);
  ASSERT_TRUE(onset);
  // The onset is counted from the start of the audio stream, so the gap between the two streams'
  // start times is added to get the delay against the picture.
  EXPECT_NEAR(*onset + info->audio_start_time - info->video_start_time, 0.5, 0.03);
}

TEST_F(SoundFinishing, MixedMergeDelaysEveryChannelOfTheSystemSound) {
  FinishingInput in = input("both");
  // Zeros for 96000 frames of 4 bytes. With a silent microphone, the first sound heard in the mix
  // must be the system sound, so its onset can be measured.
  write_all(raw, QByteArray(kMicRawHeaderBytes + 96000 * 4, '\0'));  // a silent microphone
  write_wav_pcm16(*in.sys_audio_file, 6, 48000, sine_pcm(48000, 6, 1.5, 660.0));
  in.loopback_first_frame_time = 100.4;
  const Finished f = finish(in, services(tavora::_find_ffmpeg()));
  EXPECT_TRUE(f.log.contains("录制完成：音视频已合并(一步)")) << f.log.toStdString();
  EXPECT_TRUE(f.log.contains("音频同步(相对视频首帧): mic=0.02s, sys=0.4s\n"));
  EXPECT_TRUE(f.log.contains("麦克风音频(分段校正WAV): " + base + "_mic.wav"));
  // Each difference is the length of the sound less that of the video: 1.5 - 2.0 = -0.5 s for the
  // system sound. The lengths leave out the start offsets.
  EXPECT_TRUE(f.log.contains("时间轴诊断: 视频=2.000s, 麦克风=2.000s(差+0.000s), 系统=1.500s(差-0.500s)\n"));
  const auto info = probe_media(output);
  ASSERT_TRUE(info);
  // The six channels of the system sound are mixed down to the two of the recording.
  EXPECT_EQ(info->audio_channels, 2);
  const auto onset = first_sound_seconds(output);
  ASSERT_TRUE(onset);
  EXPECT_NEAR(*onset + info->audio_start_time - info->video_start_time, 0.4, 0.03);
  for (const QString& gone : {temp, base + "_mic.wav", base + "_sys.wav", raw}) {
    EXPECT_FALSE(QFile::exists(gone)) << gone.toStdString();
  }
}

TEST_F(SoundFinishing, FailedMixedMergeKeepsTheMicrophoneFromTheRawFile) {
  FinishingInput in = input("both");
  in.mic_marks = {{100.02, 0}};  // one mark: the raw file goes on as it is
  // Of the calls here only the mixed merge uses -filter_complex, so the later merge of the
  // microphone alone gets through to the real ffmpeg.
  const Finished f = finish(in, services(refusing_ffmpeg("*\" -filter_complex \"*")));
  EXPECT_TRUE(f.log.contains("麦克风音频(raw直传): 帧数=96000\n")) << f.log.toStdString();
  EXPECT_TRUE(f.log.contains("合并失败: refused by the test"));
  EXPECT_TRUE(f.log.contains("录制完成：音视频已合并(回退)"));
  EXPECT_TRUE(f.log.contains("警告: 输出文件缺少系统声音，视频已保存: " + output));
  EXPECT_EQ(f.report.missing_sound, QStringList{"系统声音"});
  EXPECT_TRUE(QFile::exists(base + "_sys.wav")) << "the system sound the output lacks is kept";
  EXPECT_EQ(f.report.kept_sound_files, QStringList{base + "_sys.wav"});
  const QStringList* mixed = find_call("-filter_complex");
  ASSERT_NE(mixed, nullptr);
  // Skips the program, "-y" and "-i" and takes the next ten arguments, up to the "-i" before the
  // sound. They show that the raw file is read directly, past its header room, and not through a
  // WAV file.
  EXPECT_EQ(mixed->mid(3, 10),
            QStringList({temp, "-skip_initial_bytes", "80", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i"}));
  const auto info = probe_media(output);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->audio_codec, "aac");
}

TEST_F(SoundFinishing, AMergeOutputThatCannotTakeTheOutputNameIsKept) {
  for (const char* source : {"mic", "both", "system"}) {
    SCOPED_TRACE(source);
    // Clears what the source before left, above all its kept merge file, which would otherwise
    // pass for this one's.
    for (const QString& f : QDir(dir).entryList(QDir::Files | QDir::Hidden)) QFile::remove(QDir(dir).filePath(f));
    ASSERT_TRUE(QFile::copy(reference_video(), temp));
    FinishingServices s = services(tavora::_find_ffmpeg());
    const auto replace = s.replace_file;
    s.replace_file = [replace](const QString& from, const QString& to, QString* error) {
      // Refuses the merge file alone. The temporary video can still be renamed, so the recording
      // ends up as two files: the picture under the output name and the full merge beside it.
      if (from.endsWith("_merge_tmp.mp4")) {
        *error = "refused by the test";
        return false;
      }
      return replace(from, to, error);
    };
    const Finished f = finish(input(source), s);
    EXPECT_TRUE(f.log.contains("refused by the test")) << f.log.toStdString();
    const auto merged = probe_media(merge_tmp);
    ASSERT_TRUE(merged) << "the merged recording stays where it was written";
    EXPECT_EQ(merged->audio_codec, "aac");
    const auto info = probe_media(output);
    ASSERT_TRUE(info) << "the picture takes the output name";
    // The output has no sound although a merge succeeded, so the report must still call the sound
    // missing.
    EXPECT_EQ(info->audio_codec, "");
    EXPECT_FALSE(f.report.missing_sound.isEmpty());
    if (QString(source) != "system") {
      // No input goes before the output is made: the microphone the output
      // lacks stays beside it, playable.
      EXPECT_TRUE(probe_media(base + "_mic.wav")) << "the microphone is kept";
      EXPECT_EQ(f.report.kept_sound_files.contains(base + "_mic.wav"), true);
    }
    if (QString(source) == "both") {
      EXPECT_TRUE(QFile::exists(base + "_sys.wav"));
    }
  }
}

}  // namespace
