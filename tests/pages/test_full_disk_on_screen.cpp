#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_recording_thread.h"
#include "audio/microphone_path.h"
#include "audio/wav_file.h"
#include "engine/disk_room.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "recording/recording_test_support.h"
#include "recording_control_fixture.h"
#include "support/printed_log.h"
#include "support/refusing_disks.h"
#include "support/scoped_env.h"
#include "support/small_disk.h"
#include "support/user_input.h"

namespace {

// The files in `folder` but the test's own ballast.
QStringList files_in(const QString& folder) {
  QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
  files.removeAll(".ballast");
  return files;
}

// The sound files a video recording whose write failed keeps beside its
// picture, in the order its result names them: the live sound, then the
// microphone's own copy, where that holds more of the microphone.
QStringList sound_beside(const QStringList& files, const QString& base) {
  QStringList out;
  for (const char* tail : {".m4a", "_mic.wav"}) {
    if (files.contains(base + tail)) out << base + tail;
  }
  return out;
}

// The main window on the test session's display and sound server, with the
// real recording workers.
class OnTheDesktop : public RecordingControlTest {
 protected:
  void SetUp() override {
    if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the X display";
    if (!platform::run_captured("pactl", {"info"}, 10).ok()) GTEST_SKIP() << "needs the test sound server";
    RecordingControlTest::SetUp();
    window->control.workers = WorkerFactory::real();
    // How far the microphone's own copy (its raw file, 16-bit stereo at
    // 44.1 kHz after its header) reaches, looked at while the recording runs
    // and its finishing removes it.
    mic_copy_watch_.setInterval(10);
    QObject::connect(&mic_copy_watch_, &QTimer::timeout, [this] {
      if (!window || window->output_file.isEmpty()) return;
      const qint64 size = QFileInfo(window->output_file + ".mic.raw").size() - kMicRawHeaderBytes;
      mic_copy_seconds_ = std::max(mic_copy_seconds_, static_cast<double>(size) / (44100 * 4));
    });
    mic_copy_watch_.start();
  }

  // The most the microphone's own copy held, in seconds of sound.
  double mic_copy_seconds() const { return mic_copy_seconds_; }

  // The system sound: a steady tone of `hz` played through the speakers for
  // a minute.
  void play_system_tone(double hz) {
    ASSERT_TRUE(sounds_.isValid());
    const QString tone = sounds_.filePath("tone.wav");
    std::vector<double> samples(44100 * 60);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = 0.3 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 44100.0);
    write_stereo_wav(tone, samples);
    std::string error;
    ASSERT_TRUE(player_.start("paplay", {"--device=speakers", QFile::encodeName(tone).toStdString()}, {}, &error))
        << error;
  }

  // Starts a recording in `mode` with the sound choice `sound` as the
  // teacher does; `timeline` gets its time line once its worker runs.
  template <class Worker>
  void start_recording(const char* mode, int sound, std::shared_ptr<const RecordingTimeline>* timeline) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    set_mode(mode);
    window->rec.audio_combo->setCurrentIndex(sound);
    ASSERT_TRUE(userinput::click(window->rec.start_btn));
    ASSERT_TRUE(wait_recording(15000)) << recording_state();
    auto* worker = qobject_cast<Worker*>(window->recording_thread.get());
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording || worker->started_timeline(); }, 15000))
        << recording_state();
    *timeline = worker->started_timeline();
  }

  // A full-screen video recording with the sound choice `sound`, the system
  // sound a tone of `system_hz`, run until `seconds` are recorded; it goes on.
  void record_video_for(int sound, double seconds, double system_hz,
                        std::shared_ptr<const RecordingTimeline>* timeline) {
    ASSERT_NO_FATAL_FAILURE(play_system_tone(system_hz));
    ASSERT_NO_FATAL_FAILURE(start_recording<RecordingThread>(MODE_FULL_SCREEN, sound, timeline));
    ASSERT_TRUE(*timeline);
    const std::shared_ptr<const RecordingTimeline> clock = *timeline;
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return !window->is_recording || clock->media_time(platform::monotonic_seconds()) >= seconds; }, 20000));
    ASSERT_TRUE(window->is_recording) << recording_state();
  }

  // Until the recording has ended and its result is shown, within `ms`; a
  // second box would come within the second after the first.
  void wait_for_the_result(int ms) {
    ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty() && !window->recording_thread; }, ms))
        << recording_state();
    QTest::qWait(1000);
  }

 private:
  QTemporaryDir sounds_;
  platform::ChildProcess player_;
  QTimer mic_copy_watch_;
  double mic_copy_seconds_ = 0.0;
};

// How the disk fills: the recording fills a small disk by itself, or another
// program fills it while the recording runs.
enum class Fill { ByTheRecording, ByAnotherProgram };

struct FullDiskCase {
  const char* name;
  int sound;  // 仅麦克风, 仅系统声音, 麦克风+系统
  Fill fill;
  // The WAV file RF64 from its first byte on, as ffmpeg writes one past
  // 4 GiB.
  bool rf64 = false;
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

constexpr double kMicHz = 440.0;     // the test session's microphone
constexpr double kSystemHz = 1000.0;  // played into its speakers

class SoundOnlyOnAFullDisk : public OnTheDesktop, public ::testing::WithParamInterface<FullDiskCase> {};

// A sound-only recording whose disk fills, through the windows as the
// teacher meets it: the recording stops by itself; one box says that the
// disk is full and names the file; the file is the recording up to that
// moment, a WAV file at its final name that holds every sound chosen to its
// end; nothing else is left in the folder.
TEST_P(SoundOnlyOnAFullDisk, StopsAndKeepsWhatWasRecordedAsItsWavFile) {
  const FullDiskCase& c = GetParam();
  // Filled by the recording: 3 MB more than the room a recording leaves.
  SmallDisk disk(c.fill == Fill::ByTheRecording ? static_cast<qint64>(kNoRoom) + 3 * 1024 * 1024 : 64 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk here: " << disk.why_not().toStdString();
  std::cout << "small disk: tmpfs at " << disk.path().toStdString() << "\n";
  window->video_dir = disk.path();
  if (c.rf64) {
    window->control.workers.audio = [](const QString& source, int mic, int sys, const QString& output) {
      auto worker = std::make_unique<AudioRecordingThread>(source, mic, sys, output);
      worker->rf64 = LiveAudioEncoder::Rf64::Always;
      return worker;
    };
  }

  ASSERT_NO_FATAL_FAILURE(play_system_tone(kSystemHz));
  std::shared_ptr<const RecordingTimeline> timeline;
  ASSERT_NO_FATAL_FAILURE(start_recording<AudioRecordingThread>(MODE_AUDIO_ONLY, c.sound, &timeline));

  double filled_at = 0.0;
  qint64 on_disk_at_fill = 0;
  if (c.fill == Fill::ByAnotherProgram) {
    ASSERT_TRUE(timeline);
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return !window->is_recording || timeline->media_time(platform::monotonic_seconds()) >= 3.0; }, 15000));
    ASSERT_TRUE(window->is_recording) << recording_state();
    // What the disk holds of the recording as it fills.
    for (const QFileInfo& f : QDir(disk.path()).entryInfoList(QDir::Files | QDir::Hidden))
      if (f.fileName().endsWith(".wav")) on_disk_at_fill = std::max(on_disk_at_fill, f.size());
    ASSERT_TRUE(disk.fill_to(0));
    filled_at = platform::monotonic_seconds();
  }
  ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording; }, 60000)) << recording_state();
  const double stopped_at = platform::monotonic_seconds();
  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 30000)) << recording_state();
  QTest::qWait(1000);  // a second box would come within the second after the first
  const std::string state = recording_state();
  if (c.fill == Fill::ByAnotherProgram) {
    std::cout << "stopped " << stopped_at - filled_at << " s after the disk filled\n";
  }

  ASSERT_EQ(boxes.size(), 1u) << state;
  EXPECT_EQ(boxes[0].kind, "warning") << state;
  EXPECT_EQ(boxes[0].title, "录制中止") << state;
  const QString name = QFileInfo(window->output_file).fileName();
  EXPECT_EQ(boxes[0].text, "磁盘空间已满，录制已停止。\n文件: " + name + "\n录音保存到磁盘满时为止。") << state;
  EXPECT_EQ(files_in(disk.path()), QStringList{name}) << state;

  // The file plays, lasts as long as the recording ran, and holds what was
  // chosen to its end.
  const platform::RunResult codec = platform::run_captured(
      "ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                  QFile::encodeName(window->output_file).toStdString()},
      30);
  EXPECT_EQ(QString::fromStdString(codec.out).trimmed(), "pcm_s16le") << codec.err;
  QFile output(window->output_file);
  ASSERT_TRUE(output.open(QIODevice::ReadOnly));
  const std::optional<WavLayout> layout = read_wav_layout(output, nullptr);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->rf64, c.rf64);
  const double length = wav_duration(window->output_file);
  ASSERT_TRUE(timeline);
  const double recorded = timeline->media_time_clamped(platform::monotonic_seconds()).value_or(0.0);
  std::cout << "file " << length << " s, recorded " << recorded << " s\n";
  const SoundTrack track = sound_track(window->output_file);
  ASSERT_FALSE(track.samples.empty());
  EXPECT_GT(length, 1.0);
  if (c.fill == Fill::ByTheRecording) {
    EXPECT_NEAR(length, recorded, 0.3) << "the file holds the recording up to the stop";
  } else {
    // The disk is full at once: what had reached it is kept, what was on its
    // way from the sources (the test's microphone hands a second over at a
    // time) has no room to go.
    const int frame_bytes = 4;
    const int rate = c.sound == 1 ? track.rate : 44100;
    const double on_disk = static_cast<double>(on_disk_at_fill - (layout->data_at + 8)) / (frame_bytes * rate);
    std::cout << "on the disk when it filled: " << on_disk << " s, of " << timeline->media_time_clamped(filled_at).value_or(0.0)
              << " s recorded\n";
    EXPECT_GE(length, on_disk - 0.05) << "sound that had reached the disk was lost";
    EXPECT_LE(length, recorded + 0.05);
    EXPECT_LT(recorded, timeline->media_time_clamped(filled_at).value_or(0.0) + 1.0) << "the recording ran on after the disk filled";
  }
  const bool mic = c.sound != 1, system = c.sound != 0;
  for (const double from : {0.5, length - 1.0}) {
    SCOPED_TRACE(from);
    const double at_mic = tone_amplitude(track, kMicHz, from, 0.5);
    const double at_system = tone_amplitude(track, kSystemHz, from, 0.5);
    std::cout << "at " << from << " s: microphone " << at_mic << ", system sound " << at_system << "\n";
    if (mic) {
      EXPECT_GT(at_mic, 0.05) << "the microphone is missing";
    }
    if (system) {
      EXPECT_GT(at_system, 0.05) << "the system sound is missing";
    }
  }
}

const FullDiskCase kFullDisks[] = {
    {"MicrophoneFillingTheDisk", 0, Fill::ByTheRecording},
    {"SystemSoundFillingTheDisk", 1, Fill::ByTheRecording},
    {"BothFillingTheDisk", 2, Fill::ByTheRecording},
    {"MicrophoneDiskFilledMeanwhile", 0, Fill::ByAnotherProgram},
    {"SystemSoundDiskFilledMeanwhile", 1, Fill::ByAnotherProgram},
    {"BothDiskFilledMeanwhile", 2, Fill::ByAnotherProgram},
    {"MicrophoneRf64DiskFilledMeanwhile", 0, Fill::ByAnotherProgram, true},
    {"SystemSoundRf64DiskFilledMeanwhile", 1, Fill::ByAnotherProgram, true},
    {"BothRf64DiskFilledMeanwhile", 2, Fill::ByAnotherProgram, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, SoundOnlyOnAFullDisk, ::testing::ValuesIn(kFullDisks),
                         [](const auto& p) { return std::string(p.param.name); });

// A video recording whose disk fills while it runs, through the windows as
// the teacher meets it: another program takes all but `left` bytes of the
// disk at once, some seconds in. The recording stops by itself; one box says
// that the disk is full and names every file it kept; every file left plays.
// Where the room left holds the joined recording, the picture and the sound
// are one file; where it does not, the picture is kept and the live sound
// beside it, up to its last whole fragment, with every source chosen.
struct VideoFullDiskCase {
  const char* name;
  int sound;      // 仅麦克风, 仅系统声音, 麦克风+系统
  qint64 left;    // bytes the other program leaves free
  bool joined;    // the room left holds the joined recording
};

void PrintTo(const VideoFullDiskCase& c, std::ostream* os) { *os << c.name; }

class VideoOnAFullDisk : public OnTheDesktop, public ::testing::WithParamInterface<VideoFullDiskCase> {};

// Whether `path` decodes to its end without a word from the decoder.
bool decodes(const QString& path, std::string* why) {
  const platform::RunResult r = platform::run_captured(
      "ffmpeg", {"-v", "error", "-xerror", "-i", QFile::encodeName(path).toStdString(), "-f", "null", "-"}, 120);
  *why = r.error + r.err;
  return r.ok() && r.err.empty();
}

TEST_P(VideoOnAFullDisk, StopsAndEveryFileItKeepsPlays) {
  const VideoFullDiskCase& c = GetParam();
  SmallDisk disk(150LL * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk here: " << disk.why_not().toStdString();
  std::cout << "small disk: a 150 MB tmpfs at " << disk.path().toStdString() << "\n";
  window->video_dir = disk.path();

  PrintedLog log;
  std::shared_ptr<const RecordingTimeline> timeline;
  ASSERT_NO_FATAL_FAILURE(record_video_for(c.sound, 5.0, kSystemHz, &timeline));
  ASSERT_TRUE(disk.fill_to(c.left));
  const double filled_at = timeline->media_time_clamped(platform::monotonic_seconds()).value_or(0.0);
  ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording; }, 60000)) << recording_state();
  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty() && !window->recording_thread; }, 60000))
      << recording_state();
  QTest::qWait(1000);  // a second box would come within the second after the first
  const std::string state = recording_state();
  const QString printed = QString::fromStdString(log.take());

  const QString name = QFileInfo(window->output_file).fileName();
  const QString base = QFileInfo(window->output_file).completeBaseName();
  const QStringList files = files_in(disk.path());
  std::cout << c.name << ": filled at " << filled_at << " s, " << disk.free_bytes() << " bytes free after the stop\n";
  for (const QString& f : files) std::cout << c.name << ": left " << f.toStdString() << " " << QFileInfo(disk.file(f)).size() << " bytes\n";
  for (const QString& line : printed.split('\n')) {
    if (line.contains("失败") || line.contains("磁盘") || line.contains("保留") || line.contains("清理") ||
        line.contains("合并"))
      std::cout << c.name << ": log: " << line.toStdString() << "\n";
  }
  std::cout << c.name << ": box: " << (boxes.empty() ? "none" : QString(boxes[0].text).replace('\n', " / ").toStdString()) << "\n";

  // Every file left plays to its end; the picture is one of them.
  ASSERT_FALSE(files.isEmpty()) << state;
  EXPECT_TRUE(files.contains(name)) << files.join(", ").toStdString();
  const bool mic = c.sound != 1, system = c.sound != 0;
  bool mic_found = false, system_found = false;
  for (const QString& f : files) {
    SCOPED_TRACE(f.toStdString());
    std::string why;
    EXPECT_TRUE(decodes(disk.file(f), &why)) << "does not play: " << why;
    const SoundTrack track = sound_track(disk.file(f));
    if (track.samples.empty()) continue;
    const double length = static_cast<double>(track.samples.size()) / track.rate;
    const double at_mic = tone_amplitude(track, kMicHz, length / 2, 1.0);
    const double at_system = tone_amplitude(track, kSystemHz, length / 2, 1.0);
    std::cout << c.name << ": " << f.toStdString() << ": " << length << " s of sound, microphone " << at_mic
              << ", system sound " << at_system << "\n";
    EXPECT_GT(length, 3.0) << "holds the sound up to where the disk filled";
    if (at_mic > 0.05) mic_found = true;
    if (at_system > 0.05) system_found = true;
  }
  if (mic) {
    EXPECT_TRUE(mic_found) << "no file holds the microphone";
  }
  if (system) {
    EXPECT_TRUE(system_found) << "no file holds the system sound";
  }
  const QStringList beside = sound_beside(files, base);
  if (c.joined) {
    // One file, picture and sound.
    EXPECT_EQ(files, QStringList{name}) << printed.toStdString();
    const auto joined = probe_media(window->output_file);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->audio_codec, "aac");
    EXPECT_GT(joined->audio_duration, 3.0);
  } else {
    // The live sound beside the picture, and the microphone's own copy
    // where it holds more of the microphone than the live sound; nothing
    // else.
    EXPECT_EQ(files.size(), beside.size() + 1) << printed.toStdString();
    EXPECT_TRUE(beside.contains(base + ".m4a")) << printed.toStdString();
    if (c.sound == 1) {
      EXPECT_EQ(beside, QStringList{base + ".m4a"});
    }
    // What is kept of the sound reaches the picture's end, give or take a
    // second...
    const auto picture = probe_media(window->output_file);
    ASSERT_TRUE(picture);
    double sound = 0.0;
    for (const QString& f : beside) {
      const SoundTrack track = sound_track(disk.file(f));
      sound = std::max(sound, static_cast<double>(track.samples.size()) / std::max(track.rate, 1));
    }
    // ...as far as the microphone's own copy held it.
    const double reach = mic ? std::min(picture->duration, mic_copy_seconds()) : 0.0;
    std::cout << c.name << ": picture " << picture->duration << " s, microphone's copy " << mic_copy_seconds()
              << " s, sound kept " << sound << " s\n";
    EXPECT_GE(sound, reach - 1.0) << "the sound kept ends before the microphone's copy";
  }

  ASSERT_EQ(boxes.size(), 1u) << state;
  EXPECT_EQ(boxes[0].title, "录制中止") << state;
  QString expected = "磁盘空间已满，录制已停止。\n文件: " + name;
  if (c.joined) {
    expected += "\n画面和声音保存到磁盘满时为止。";
  } else {
    expected += "\n画面保存到磁盘满时为止。\n声音没能合并到视频中，保留在: " + beside.join("、");
  }
  EXPECT_EQ(without_slow_encoder_line(boxes[0].text), expected) << state;
}

const VideoFullDiskCase kVideoFullDisks[] = {
    // All of it: no encoder can complete its file.
    {"BothNoRoomLeft", 2, 0, false},
    {"MicrophoneNoRoomLeft", 0, 0, false},
    {"SystemSoundNoRoomLeft", 1, 0, false},
    // All but a few blocks: the encoders' last fragments find no room.
    {"BothAllBut64KiBLeft", 2, 64 * 1024, false},
    // Less than the recording keeps free, more than the joining needs.
    {"BothRoomForTheJoining", 2, 15 * 1024 * 1024, true},
    {"MicrophoneRoomForTheJoining", 0, 15 * 1024 * 1024, true},
    {"SystemSoundRoomForTheJoining", 1, 15 * 1024 * 1024, true},
    // Less than the joining needs, until the sound's own copies (the
    // microphone's raw file, the system sound's capture: some 0.5 MB a
    // second), which the joining makes needless, have gone.
    {"BothRoomForTheJoiningOnceItsCopiesGo", 2, 3 * 1024 * 1024, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, VideoOnAFullDisk, ::testing::ValuesIn(kVideoFullDisks),
                         [](const auto& p) { return std::string(p.param.name); });

// When the disk is full already: a recording that cannot begin. Found as the
// start is pressed, it is said at once as any other trouble with the output
// folder, and no countdown runs; found when the countdown ends (the disk
// filled meanwhile), the sound-only recording does not begin and one box says
// why. Neither leaves a file.
enum class Full { BeforeTheStart, DuringTheCountdown };

struct FullAtStartCase {
  const char* name;
  const char* mode;
  int sound;
  Full full;
};

void PrintTo(const FullAtStartCase& c, std::ostream* os) { *os << c.name; }

class FullDiskAtTheStart : public OnTheDesktop, public ::testing::WithParamInterface<FullAtStartCase> {};

TEST_P(FullDiskAtTheStart, BeginsNothingAndSaysWhy) {
  const FullAtStartCase& c = GetParam();
  SmallDisk disk(64 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk here: " << disk.why_not().toStdString();
  std::cout << "small disk: tmpfs at " << disk.path().toStdString() << "\n";
  window->video_dir = disk.path();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  set_mode(c.mode);
  window->rec.audio_combo->setCurrentIndex(c.sound);
  if (c.full == Full::BeforeTheStart) {
    ASSERT_TRUE(disk.fill_to(0));
  }
  ASSERT_TRUE(userinput::click(window->rec.start_btn));
  if (c.full == Full::DuringTheCountdown) {
    ASSERT_TRUE(testsupport::wait_until([&] { return window->control.counting_down(); }, 10000)) << recording_state();
    ASSERT_TRUE(disk.fill_to(0));
  }
  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 30000)) << recording_state();
  ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording && !window->control.counting_down(); }, 30000))
      << recording_state();
  QTest::qWait(1000);  // a second box would come within the second after the first
  const std::string state = recording_state();
  ASSERT_EQ(boxes.size(), 1u) << state;
  EXPECT_EQ(boxes[0].kind, "warning") << state;
  if (c.full == Full::BeforeTheStart) {
    EXPECT_EQ(boxes[0].title, "提示") << state;
    EXPECT_EQ(boxes[0].text, "输出目录所在的磁盘已满：\n" + QDir::toNativeSeparators(disk.path()) +
                                 "\n请清理磁盘，或在“设置”中选择其他输出目录。")
        << state;
    EXPECT_FALSE(window->mini_window) << "a recording began";
  } else {
    EXPECT_EQ(boxes[0].title, "录制失败") << state;
    EXPECT_EQ(boxes[0].text, "无法开始录制：\n\n输出目录所在的磁盘已满。\n请清理磁盘，或在“设置”中选择其他输出目录。")
        << state;
  }
  EXPECT_EQ(files_in(disk.path()), QStringList()) << state;
  EXPECT_TRUE(window->rec.start_btn->isVisible());
  EXPECT_TRUE(window->rec.start_btn->isEnabled());
}

const FullAtStartCase kFullAtStart[] = {
    {"SoundOnlyMicrophoneBeforeTheStart", MODE_AUDIO_ONLY, 0, Full::BeforeTheStart},
    {"VideoBeforeTheStart", MODE_FULL_SCREEN, 0, Full::BeforeTheStart},
    {"SoundOnlyMicrophoneDuringTheCountdown", MODE_AUDIO_ONLY, 0, Full::DuringTheCountdown},
    {"SoundOnlySystemSoundDuringTheCountdown", MODE_AUDIO_ONLY, 1, Full::DuringTheCountdown},
    {"SoundOnlyBothDuringTheCountdown", MODE_AUDIO_ONLY, 2, Full::DuringTheCountdown},
};
INSTANTIATE_TEST_SUITE_P(Cases, FullDiskAtTheStart, ::testing::ValuesIn(kFullAtStart),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// ---- Disks that refuse writes as real disks do, whoever writes: a quota
// used up, a file-size limit that the encoder meets (FAT32's 4 GiB), a disk
// that dies. The fault is made where it happens in life: in the file system,
// or in the encoder's own writes.
enum class Refusal { Quota, SizeLimit, DiskDies };

// What a dying ext4 is said to have done: it answers a write with EIO, or
// with EROFS where its journal has already turned it read-only; which one a
// recording's files meet first is the kernel's.
QString dead_disk_cause(const QString& box) {
  return box.startsWith("磁盘变成了只读") ? QString("磁盘变成了只读") : QString("磁盘读写出错");
}

// What the result says of the pieces that a dead disk keeps in `folder`.
QString pieces_stay_line(const QString& folder) {
  return "\n录制的文件没能改成最终的名字，留在: " + QDir::toNativeSeparators(folder) + "\n下次启动程序时会自动恢复。";
}

// The files in `folder` that can be read: a dead disk still lists the names
// it holds in memory, of files it no longer gives.
QStringList readable_files_in(const QString& folder) {
  QStringList readable;
  for (const QString& name : files_in(folder)) {
    QFile file(QDir(folder).filePath(name));
    if (file.open(QIODevice::ReadOnly) && file.read(1).size() == 1) readable << name;
  }
  return readable;
}

struct RefusalCase {
  const char* name;
  const char* mode;
  int sound;  // 仅麦克风, 仅系统声音, 麦克风+系统
  Refusal refusal;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RecordingOnARefusingDisk : public OnTheDesktop, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  // The ffmpeg the recording runs, its writes past `kib` KiB refused with
  // EFBIG: a video's picture encoder alone, or a sound-only recording's
  // encoder (the largest file of each).
  void limit_encoder(bool video, int kib) {
    limited_ = std::make_unique<SizeLimitedFfmpeg>(kib);
    QString program = limited_->program();
    if (video) {
      // The picture's encoder alone (the one fed a Matroska stream) meets
      // the limit; the other programs are the real ffmpeg.
      ASSERT_TRUE(picture_only_.isValid());
      const QString limited = program;
      program = picture_only_.filePath("ffmpeg");
      testsupport::write_program(program, "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = matroska ] && exec '" + limited +
                                              "' \"$@\"; done\nexec /usr/bin/ffmpeg \"$@\"\n");
      ASSERT_TRUE(QFile::link("/usr/bin/ffprobe", picture_only_.filePath("ffprobe")));
      window->control.workers.video = [program](const RecordingParameters& p) {
        auto worker = std::make_unique<RecordingThread>(p);
        worker->finishing_services.find_ffmpeg = [program] { return program; };
        return worker;
      };
    } else {
      window->control.workers.audio = [program](const QString& source, int mic, int sys, const QString& output) {
        auto worker = std::make_unique<AudioRecordingThread>(source, mic, sys, output);
        worker->ffmpeg_path = program;
        return worker;
      };
    }
  }

 private:
  std::unique_ptr<SizeLimitedFfmpeg> limited_;
  QTemporaryDir picture_only_;
};

TEST_P(RecordingOnARefusingDisk, StopsKeepsWhatWasRecordedAndSaysWhyOnce) {
  const RefusalCase& c = GetParam();
  const bool video = QString(c.mode) != MODE_AUDIO_ONLY;
  std::unique_ptr<QuotaDisk> quota;
  std::unique_ptr<DyingDisk> dying;
  QString folder;
  if (c.refusal == Refusal::DiskDies) {
    dying = std::make_unique<DyingDisk>(128LL * 1024 * 1024);
    if (!dying->mounted()) GTEST_SKIP() << "cannot mount a disk image here: " << dying->why_not().toStdString();
    folder = dying->path();
  } else {
    // A quota well within the disk's room, which the disk's room never shows.
    quota = std::make_unique<QuotaDisk>(64LL * 1024 * 1024);
    if (!quota->mounted()) GTEST_SKIP() << "cannot mount a disk image here: " << quota->why_not().toStdString();
    folder = quota->path();
  }
  window->video_dir = folder;
  // A sound-only recording writes 172 KiB a second, a still screen's
  // picture a few KiB: either meets its limit after some seconds.
  if (c.refusal == Refusal::SizeLimit) {
    ASSERT_NO_FATAL_FAILURE(limit_encoder(video, video ? 24 : 1024));
  }

  ASSERT_NO_FATAL_FAILURE(play_system_tone(kSystemHz));
  PrintedLog log;
  std::shared_ptr<const RecordingTimeline> timeline;
  if (video) {
    ASSERT_NO_FATAL_FAILURE(start_recording<RecordingThread>(c.mode, c.sound, &timeline));
  } else {
    ASSERT_NO_FATAL_FAILURE(start_recording<AudioRecordingThread>(c.mode, c.sound, &timeline));
  }
  ASSERT_TRUE(timeline) << recording_state();
  if (c.refusal != Refusal::SizeLimit) {
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return !window->is_recording || timeline->media_time(platform::monotonic_seconds()) >= 6.0; }, 20000));
    ASSERT_TRUE(window->is_recording) << recording_state();
    if (c.refusal == Refusal::Quota) {
      ASSERT_TRUE(quota->fill_to(0));
    } else {
      ASSERT_TRUE(dying->die());
    }
  }
  const double refused_at = timeline->media_time_clamped(platform::monotonic_seconds()).value_or(0.0);
  ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording; }, 90000)) << recording_state();
  const double recorded = timeline->media_time_clamped(platform::monotonic_seconds()).value_or(0.0);
  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty() && !window->recording_thread; }, 60000))
      << recording_state();
  QTest::qWait(1000);  // a second box would come within the second after the first
  const std::string state = recording_state();
  const QString printed = QString::fromStdString(log.take());
  if (quota) quota->empty_ballast();

  const QString name = QFileInfo(window->output_file).fileName();
  const QString base = QFileInfo(window->output_file).completeBaseName();
  const QStringList files = files_in(folder);
  std::cout << c.name << ": refused at " << refused_at << " s, recorded " << recorded << " s\n";
  for (const QString& f : files) std::cout << c.name << ": left " << f.toStdString() << " " << QFileInfo(QDir(folder).filePath(f)).size() << " bytes\n";
  for (const QString& line : printed.split('\n')) {
    if (line.contains("失败") || line.contains("磁盘") || line.contains("保留") || line.contains("编码器") ||
        line.contains("合并") || line.contains("文件头"))
      std::cout << c.name << ": log: " << line.toStdString() << "\n";
  }
  std::cout << c.name << ": box: " << (boxes.empty() ? "none" : QString(boxes[0].text).replace('\n', " / ").toStdString()) << "\n";

  // One box, the failure's, by its cause; never a broken pipe before it.
  ASSERT_EQ(boxes.size(), 1u) << state;
  EXPECT_EQ(boxes[0].title, "录制中止") << state;
  const QString cause = c.refusal == Refusal::Quota       ? "磁盘配额已用完"
                        : c.refusal == Refusal::SizeLimit ? "文件已达到磁盘允许的最大大小"
                                                          : dead_disk_cause(boxes[0].text);
  QString expected = cause + "，录制已停止。";
  if (c.refusal == Refusal::DiskDies) {
    // Nothing can be read back from a dead disk, nor renamed there: the
    // pieces it holds stay, for the next start.
    expected += pieces_stay_line(folder);
    EXPECT_EQ(without_slow_encoder_line(boxes[0].text), expected) << state;
    EXPECT_EQ(readable_files_in(folder), QStringList()) << state;
    const QStringList pieces =
        video ? QStringList{name + ".live.m4a", name + ".mic.raw", name + ".temp.mp4"} : QStringList{base + ".part.wav"};
    EXPECT_EQ(files, pieces) << state;
    return;
  }
  // Where the disk has room for it (a size limit: the sound's encoder went
  // on to the stop), picture and sound are joined; under a used-up quota
  // they are kept apart, the microphone's own copy too where it holds more
  // of it.
  const bool joined = video && c.refusal == Refusal::SizeLimit;
  const QStringList beside = sound_beside(files, base);
  expected += "\n文件: " + name;
  if (!video) {
    expected += "\n录音保存到写入失败时为止。";
  } else if (joined) {
    expected += "\n画面和声音保存到写入失败时为止。";
  } else {
    expected += "\n画面保存到写入失败时为止。\n声音没能合并到视频中，保留在: " + beside.join("、");
  }
  EXPECT_EQ(without_slow_encoder_line(boxes[0].text), expected) << state;
  if (video && !joined) {
    EXPECT_TRUE(beside.contains(base + ".m4a")) << state;
    EXPECT_EQ(files.size(), beside.size() + 1) << state;
  } else {
    EXPECT_EQ(files, QStringList{name}) << state;
  }

  // Every file kept decodes to its end and holds what was recorded up to the
  // fault; the sound holds every source chosen, near its start and near its
  // end.
  const bool mic = c.sound != 1, system = c.sound != 0;
  double picture = 0.0;
  if (video) {
    const auto info = probe_media(window->output_file);
    ASSERT_TRUE(info) << state;
    picture = info->duration;
    std::cout << c.name << ": picture " << picture << " s\n";
    EXPECT_GT(picture, 2.0) << "the picture up to the fault is kept";
    // Up to the fault, less the fragment of a second it was writing.
    if (c.refusal == Refusal::Quota) {
      EXPECT_GE(picture, refused_at - 1.5) << "the picture before the fault is lost";
    }
  }
  double longest_sound = 0.0;
  for (const QString& f : files) {
    SCOPED_TRACE(f.toStdString());
    const QString path = QDir(folder).filePath(f);
    std::string why;
    EXPECT_TRUE(decodes(path, &why)) << "does not play to its end: " << why;
    const SoundTrack track = sound_track(path);
    if (track.samples.empty()) continue;
    const double length = static_cast<double>(track.samples.size()) / track.rate;
    std::cout << c.name << ": " << f.toStdString() << ": " << length << " s of sound\n";
    EXPECT_GT(length, 2.0) << "holds the sound up to the fault";
    EXPECT_LE(length, recorded + 0.1);
    if (video && c.refusal == Refusal::SizeLimit) {
      // The sound's encoder went on to the stop.
      EXPECT_GE(length, picture - 0.1) << "the sound ends before the picture";
    } else if (video) {
      // Up to the fault, less what the sources had not handed over yet (a
      // source may hand its sound over up to 2 s late) and the fragment
      // being written.
      EXPECT_GE(length, refused_at - 3.0) << "the sound before the fault is lost";
      longest_sound = std::max(longest_sound, length);
    } else if (c.refusal == Refusal::Quota) {
      // Up to the fault, less what the sources had not handed over yet.
      EXPECT_GE(length, refused_at - 2.5) << "the sound before the fault is lost";
    } else if (c.refusal == Refusal::SizeLimit) {
      // Up to the limit, less the header: 1024 KiB of 16-bit stereo at 44.1 kHz.
      EXPECT_NEAR(length, 1024.0 * 1024 / (44100 * 4), 0.1);
    }
    // The microphone's own copy holds the microphone alone.
    const bool mic_copy = f.endsWith("_mic.wav");
    for (const double from : {0.5, length - 1.0}) {
      SCOPED_TRACE(from);
      const double at_mic = tone_amplitude(track, kMicHz, from, 0.5);
      const double at_system = tone_amplitude(track, kSystemHz, from, 0.5);
      std::cout << c.name << ": " << f.toStdString() << " at " << from << " s: microphone " << at_mic
                << ", system sound " << at_system << "\n";
      if (mic) {
        EXPECT_GT(at_mic, 0.05) << "the microphone is missing";
      }
      if (system && !mic_copy) {
        EXPECT_GT(at_system, 0.05) << "the system sound is missing";
      }
    }
  }
  if (video && !joined) {
    // The sound kept reaches the picture's end, give or take a second, as
    // far as the microphone's own copy held it.
    std::cout << c.name << ": microphone's copy " << mic_copy_seconds() << " s\n";
    EXPECT_GE(longest_sound, std::min(picture, mic_copy_seconds()) - 1.0) << "the sound kept ends before the copy";
  }
}

const RefusalCase kRefusals[] = {
    {"VideoQuota", MODE_FULL_SCREEN, 2, Refusal::Quota},
    {"VideoEncoderSizeLimit", MODE_FULL_SCREEN, 2, Refusal::SizeLimit},
    {"VideoDiskDies", MODE_FULL_SCREEN, 2, Refusal::DiskDies},
    {"SoundOnlyQuota", MODE_AUDIO_ONLY, 2, Refusal::Quota},
    {"SoundOnlyEncoderSizeLimit", MODE_AUDIO_ONLY, 2, Refusal::SizeLimit},
    {"SoundOnlyDiskDies", MODE_AUDIO_ONLY, 2, Refusal::DiskDies},
};
INSTANTIATE_TEST_SUITE_P(Cases, RecordingOnARefusingDisk, ::testing::ValuesIn(kRefusals),
                         [](const auto& p) { return std::string(p.param.name); });

// The disk dies once the teacher has pressed 停止, as the recording is being
// finished: one box says why nothing could be saved, and names nothing.
TEST_F(OnTheDesktop, ADiskThatDiesWhileTheRecordingIsFinishedIsToldByItsCause) {
  DyingDisk disk(128LL * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a disk image here: " << disk.why_not().toStdString();
  window->video_dir = disk.path();
  DyingDisk* dying = &disk;
  std::atomic<bool> died{false};
  // It dies as the finishing runs its first program, after the stop.
  window->control.workers.video = [dying, &died](const RecordingParameters& p) {
    auto worker = std::make_unique<RecordingThread>(p);
    const auto run = worker->finishing_services.run;
    worker->finishing_services.run = [dying, &died, run](const QString& program, const QStringList& args,
                                                         double timeout) {
      if (!died.exchange(true)) dying->die();
      return run(program, args, timeout);
    };
    return worker;
  };
  std::shared_ptr<const RecordingTimeline> timeline;
  ASSERT_NO_FATAL_FAILURE(record_video_for(2, 3.0, kSystemHz, &timeline));
  ASSERT_TRUE(window->mini_window) << recording_state();
  ASSERT_TRUE(userinput::click(window->mini_window->stop_btn));
  ASSERT_NO_FATAL_FAILURE(wait_for_the_result(60000));
  const std::string state = recording_state();
  ASSERT_TRUE(died) << "the finishing ran no program";
  ASSERT_EQ(boxes.size(), 1u) << state;
  EXPECT_EQ(boxes[0].title, "录制中止") << state;
  EXPECT_EQ(without_slow_encoder_line(boxes[0].text),
            dead_disk_cause(boxes[0].text) + "，录制没能完整保存。" + pieces_stay_line(disk.path()))
      << state;
  EXPECT_EQ(readable_files_in(disk.path()), QStringList()) << state;
  const QString name = QFileInfo(window->output_file).fileName();
  EXPECT_TRUE(files_in(disk.path()).contains(name + ".temp.mp4")) << state;
}

}  // namespace

namespace {

// ---- Writes that fail after 停止, while the recording is being finished,
// and the live sound's encoder failing alone.

// When another program uses the quota up: as the teacher presses 停止, or
// while the picture and the sound are being joined after it.
enum class QuotaGone { AtTheStop, DuringTheJoining };

struct QuotaAfterStopCase {
  const char* name;
  QuotaGone when;
};

void PrintTo(const QuotaAfterStopCase& c, std::ostream* os) { *os << c.name; }

class QuotaAfterTheStop : public OnTheDesktop, public ::testing::WithParamInterface<QuotaAfterStopCase> {};

// The picture takes its name and the sound its own beside it; no temporary
// file is left; the box says why, by the cause, and never that the
// recording was completed.
TEST_P(QuotaAfterTheStop, KeepsPictureAndSoundUnderTheirNamesAndSaysWhy) {
  const QuotaAfterStopCase& c = GetParam();
  QuotaDisk quota(64LL * 1024 * 1024);
  if (!quota.mounted()) GTEST_SKIP() << "cannot mount a disk image here: " << quota.why_not().toStdString();
  window->video_dir = quota.path();
  QuotaDisk* q = &quota;
  std::atomic<bool> used_up{false};
  const QuotaGone when = c.when;
  window->control.workers.video = [q, &used_up, when](const RecordingParameters& p) {
    auto worker = std::make_unique<RecordingThread>(p);
    const auto run = worker->finishing_services.run;
    worker->finishing_services.run = [q, &used_up, when, run](const QString& program, const QStringList& args,
                                                              double timeout) {
      if (when == QuotaGone::DuringTheJoining) {
        if (!args.isEmpty() && QFileInfo(args.last()).fileName().startsWith("_merge_tmp.") && !used_up.exchange(true))
          q->fill_to(0);
      } else {
        // The other program, started at the stop, is done before the
        // finishing runs its first program.
        for (int i = 0; i < 30000 && !used_up; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return run(program, args, timeout);
    };
    return worker;
  };
  PrintedLog log;
  std::shared_ptr<const RecordingTimeline> timeline;
  ASSERT_NO_FATAL_FAILURE(record_video_for(2, 6.0, kSystemHz, &timeline));
  ASSERT_TRUE(window->mini_window) << recording_state();
  RecordingThread* worker = video_worker();
  ASSERT_NE(worker, nullptr);
  // The other program takes the quota as soon as the stop is asked for
  // (and gives up should the test end before that).
  std::jthread other;
  if (c.when == QuotaGone::AtTheStop) {
    other = std::jthread([q, &used_up, stop = &worker->stop_flag](std::stop_token ended) {
      while (!stop->load() && !ended.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (ended.stop_requested()) return;
      q->fill_to(0);
      used_up = true;
    });
  }
  ASSERT_TRUE(userinput::click(window->mini_window->stop_btn));
  const double recorded = timeline->media_time_clamped(platform::monotonic_seconds()).value_or(0.0);
  const bool ended = testsupport::wait_until([&] { return !boxes.empty() && !window->recording_thread; }, 90000);
  if (other.joinable()) other.join();
  ASSERT_TRUE(ended) << recording_state();
  QTest::qWait(1000);  // a second box would come within the second after the first
  const std::string state = recording_state();
  const QString printed = QString::fromStdString(log.take());
  quota.empty_ballast();
  ASSERT_TRUE(used_up) << "the quota was not used up";

  const QString name = QFileInfo(window->output_file).fileName();
  const QString base = QFileInfo(window->output_file).completeBaseName();
  const QStringList files = files_in(quota.path());
  for (const QString& f : files) std::cout << c.name << ": left " << f.toStdString() << " " << QFileInfo(quota.file(f)).size() << " bytes\n";
  for (const QString& line : printed.split('\n')) {
    if (line.contains("失败") || line.contains("磁盘") || line.contains("保留") || line.contains("截到") ||
        line.contains("合并"))
      std::cout << c.name << ": log: " << line.toStdString() << "\n";
  }
  std::cout << c.name << ": box: " << (boxes.empty() ? "none" : QString(boxes[0].text).replace('\n', " / ").toStdString()) << "\n";

  // The picture and the sound under their own names, nothing else.
  const QStringList beside = sound_beside(files, base);
  EXPECT_TRUE(beside.contains(base + ".m4a")) << state;
  EXPECT_TRUE(files.contains(name)) << state;
  EXPECT_EQ(files.size(), beside.size() + 1) << state;

  ASSERT_EQ(boxes.size(), 1u) << state;
  EXPECT_EQ(boxes[0].title, "录制中止") << state;
  // The picture or the sound lost its end where the quota refused its last
  // fragment; otherwise both are whole and only the joining failed.
  const QString head = "磁盘配额已用完，录制没能完整保存。\n文件: " + name;
  const QString tail = "\n声音没能合并到视频中，保留在: " + beside.join("、");
  const QString text = without_slow_encoder_line(boxes[0].text);
  if (c.when == QuotaGone::DuringTheJoining) {
    EXPECT_EQ(text, head + tail) << state;
  } else {
    // A write of the sources' copies refused just before the stop was
    // handled stops the recording there; any later one fails the finishing.
    const QString cut = "\n画面保存到写入失败时为止。";
    const QString during = "磁盘配额已用完，录制已停止。\n文件: " + name + cut + tail;
    EXPECT_TRUE(text == head + tail || text == head + cut + tail || text == during) << state;
  }

  // Each plays to its end; the picture holds the recording up to the stop,
  // the sound both sources near its start and its end, to the picture's
  // end give or take a second.
  const auto picture = probe_media(window->output_file);
  ASSERT_TRUE(picture) << state;
  std::cout << c.name << ": recorded " << recorded << " s, picture " << picture->duration << " s\n";
  EXPECT_GE(picture->duration, recorded - 1.5) << "the picture lost more than its last fragment";
  double longest = 0.0;
  for (const QString& f : files) {
    SCOPED_TRACE(f.toStdString());
    std::string why;
    EXPECT_TRUE(decodes(quota.file(f), &why)) << "does not play to its end: " << why;
    const SoundTrack track = sound_track(quota.file(f));
    if (track.samples.empty()) continue;
    const double length = static_cast<double>(track.samples.size()) / track.rate;
    longest = std::max(longest, length);
    std::cout << c.name << ": " << f.toStdString() << ": " << length << " s of sound\n";
    const bool mic_copy = f.endsWith("_mic.wav");
    for (const double from : {0.5, length - 1.0}) {
      SCOPED_TRACE(from);
      EXPECT_GT(tone_amplitude(track, kMicHz, from, 0.5), 0.05) << "the microphone is missing";
      if (!mic_copy) {
        EXPECT_GT(tone_amplitude(track, kSystemHz, from, 0.5), 0.05) << "the system sound is missing";
      }
    }
  }
  std::cout << c.name << ": microphone's copy " << mic_copy_seconds() << " s\n";
  EXPECT_GE(longest, std::min(picture->duration, mic_copy_seconds()) - 1.0) << "the sound kept ends before the copy";
}

const QuotaAfterStopCase kQuotaAfterStop[] = {
    {"AtTheStop", QuotaGone::AtTheStop},
    {"DuringTheJoining", QuotaGone::DuringTheJoining},
};
INSTANTIATE_TEST_SUITE_P(Cases, QuotaAfterTheStop, ::testing::ValuesIn(kQuotaAfterStop),
                         [](const auto& p) { return std::string(p.param.name); });

// The live sound's encoder alone meets a file-size limit while the disk has
// all the room it needs: the recording stops, and its sound is made from the
// sources' own copies, which hold it up to the stop, into the one file.
TEST_F(OnTheDesktop, ALiveSoundEncoderAtItsSizeLimitLosesNoSound) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  window->video_dir = folder.path();
  // 96 KiB of AAC: some six seconds of the live sound.
  SizeLimitedFfmpeg limited(96);
  QTemporaryDir bin;
  const QString program = QDir(bin.path()).filePath("ffmpeg");
  testsupport::write_program(program, "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in *.live.m4a) exec '" +
                                          limited.program() + "' \"$@\";; esac; done\nexec /usr/bin/ffmpeg \"$@\"\n");
  ASSERT_TRUE(QFile::link("/usr/bin/ffprobe", QDir(bin.path()).filePath("ffprobe")));
  // Found first on the way the program looks for ffmpeg, by every encoder.
  ScopedEnv path("PATH", QFile::encodeName(bin.path()) + ":" + qgetenv("PATH"));
  ASSERT_NO_FATAL_FAILURE(play_system_tone(kSystemHz));
  PrintedLog log;
  std::shared_ptr<const RecordingTimeline> timeline;
  ASSERT_NO_FATAL_FAILURE(start_recording<RecordingThread>(MODE_FULL_SCREEN, 2, &timeline));
  ASSERT_TRUE(timeline);
  ASSERT_TRUE(testsupport::wait_until([&] { return !window->is_recording; }, 90000)) << recording_state();
  const double recorded = timeline->media_time_clamped(platform::monotonic_seconds()).value_or(0.0);
  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty() && !window->recording_thread; }, 90000))
      << recording_state();
  QTest::qWait(1000);  // a second box would come within the second after the first
  const std::string state = recording_state();
  const QString printed = QString::fromStdString(log.take());
  for (const QString& line : printed.split('\n')) {
    if (line.contains("失败") || line.contains("实时音频") || line.contains("合并") || line.contains("清理"))
      std::cout << "log: " << line.toStdString() << "\n";
  }

  const QString name = QFileInfo(window->output_file).fileName();
  ASSERT_EQ(boxes.size(), 1u) << state;
  EXPECT_EQ(boxes[0].title, "录制中止") << state;
  EXPECT_EQ(without_slow_encoder_line(boxes[0].text),
            "文件已达到磁盘允许的最大大小，录制已停止。\n文件: " + name + "\n画面和声音保存到写入失败时为止。")
      << state;
  EXPECT_EQ(files_in(folder.path()), QStringList{name}) << state;
  std::string why;
  EXPECT_TRUE(decodes(window->output_file, &why)) << "does not play to its end: " << why;
  const auto media = probe_media(window->output_file);
  ASSERT_TRUE(media) << state;
  const SoundTrack track = sound_track(window->output_file);
  const double sound = static_cast<double>(track.samples.size()) / std::max(track.rate, 1);
  std::cout << "recorded " << recorded << " s, picture " << media->video_duration << " s, sound " << sound << " s\n";
  EXPECT_GT(media->video_duration, 5.0);
  EXPECT_GE(sound, media->video_duration - 1.0) << "the sound ends before the picture";
  for (const double from : {0.5, sound - 1.0}) {
    SCOPED_TRACE(from);
    EXPECT_GT(tone_amplitude(track, kMicHz, from, 0.5), 0.05) << "the microphone is missing";
    EXPECT_GT(tone_amplitude(track, kSystemHz, from, 0.5), 0.05) << "the system sound is missing";
  }
}

// The disk of the folder the teacher chose in 设置 dies while recording: the
// box says the pieces stay in that folder; the disk comes back, and at the
// next start, whose output folder is its own again, the recording is joined
// there.
TEST_F(OnTheDesktop, ARecordingOnADiskThatDiedIsRecoveredWhenTheDiskComesBack) {
  DyingDisk disk(128LL * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a disk image here: " << disk.why_not().toStdString();
  const QString default_folder = window->video_dir;
  // The folder chosen on the settings page, typed in.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_TRUE(userinput::click(window->btn_settings));
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return window->settings_page && window->settings_page->output_dir_edit->isVisible(); }, 5000));
  ASSERT_TRUE(userinput::click(window->settings_page->output_dir_edit));
  ASSERT_TRUE(userinput::keys({"ctrl+a"}));
  ASSERT_TRUE(userinput::type(disk.path().toStdString()));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->video_dir == disk.path(); }, 10000))
      << window->video_dir.toStdString();
  ASSERT_TRUE(userinput::click(window->btn_recording));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->rec.start_btn->isVisible(); }, 5000));

  std::shared_ptr<const RecordingTimeline> timeline;
  ASSERT_NO_FATAL_FAILURE(record_video_for(2, 6.0, kSystemHz, &timeline));
  ASSERT_TRUE(disk.die());
  ASSERT_NO_FATAL_FAILURE(wait_for_the_result(90000));
  std::string state = recording_state();
  const QString output = window->output_file;
  ASSERT_EQ(boxes.size(), 1u) << state;
  EXPECT_EQ(boxes[0].title, "录制中止") << state;
  EXPECT_EQ(without_slow_encoder_line(boxes[0].text),
            dead_disk_cause(boxes[0].text) + "，录制已停止。" + pieces_stay_line(disk.path()))
      << state;

  // The program ends; the disk comes back with what was written on it.
  window.reset();
  QString why;
  ASSERT_TRUE(disk.come_back(&why)) << why.toStdString();
  const QStringList pieces = files_in(disk.path());
  std::cout << "on the disk again: " << pieces.join(", ").toStdString() << "\n";
  ASSERT_TRUE(pieces.contains(QFileInfo(output).fileName() + ".temp.mp4")) << pieces.join(", ").toStdString();

  // The next start, in its own output folder.
  boxes.clear();
  open_window();
  window->control.workers = WorkerFactory::real();
  EXPECT_EQ(window->video_dir, default_folder);
  window->recover_interrupted_recordings();
  ASSERT_TRUE(testsupport::wait_until([&] { return !boxes.empty(); }, 60000)) << recording_state();
  state = recording_state();
  ASSERT_EQ(boxes.size(), 1u) << state;
  EXPECT_EQ(boxes[0].title, "提示") << state;
  EXPECT_EQ(boxes[0].text, "上次的录制没有正常结束。\n\n中断的录制已恢复：\n" + QFileInfo(output).fileName()) << state;
  EXPECT_EQ(files_in(disk.path()), QStringList{QFileInfo(output).fileName()}) << state;
  std::string decode_why;
  EXPECT_TRUE(decodes(output, &decode_why)) << "does not play to its end: " << decode_why;
  const auto media = probe_media(output);
  ASSERT_TRUE(media) << state;
  const SoundTrack track = sound_track(output);
  const double sound = static_cast<double>(track.samples.size()) / std::max(track.rate, 1);
  std::cout << "recovered: picture " << media->video_duration << " s, sound " << sound << " s\n";
  EXPECT_GT(media->video_duration, 3.0);
  EXPECT_GE(sound, media->video_duration - 1.0) << "the sound ends before the picture";
  for (const double from : {0.5, sound - 1.0}) {
    SCOPED_TRACE(from);
    EXPECT_GT(tone_amplitude(track, kMicHz, from, 0.5), 0.05) << "the microphone is missing";
    EXPECT_GT(tone_amplitude(track, kSystemHz, from, 0.5), 0.05) << "the system sound is missing";
  }
  // Nothing is left for a later start to look at.
  EXPECT_EQ(window->control.unfinished.folders(), QStringList()) << state;
}

}  // namespace
