// A teacher pauses to think and then decides that the take is over: the stop
// comes while the recording is paused, after any number of pauses. What the
// result tells, and how long the picture, the sound and the microphone's
// copy last; and a sound source that really falls silent, on the real sound
// server, told at its time on the recording's own clock.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "recording/recording_test_support.h"
#include "recording/recording_thread.h"
#include "support/fake_screen.h"
#include "support/private_sound_server.h"
#include "support/test_support.h"
#include "support/worker_watch.h"

namespace {

bool pulse_running() { return platform::run_captured("pactl", {"info"}, 10).ok(); }

constexpr int kRate = 48000;

RecordingParameters params(const QString& dir, const QString& source) {
  RecordingParameters p;
  p.board_rect = {0, 0, 320, 240};
  p.output_file = QDir(dir).filePath("录制_20260101_120000.mp4");
  p.fps = 25;
  p.audio_source = source;
  p.audio_samplerate = kRate;
  p.audio_bitrate = 96;
  return p;
}

// One stretch of a recording: `record_s` seconds of its own clock recorded,
// then paused for `pause_s` seconds (not paused at all for 0). Every pause
// but the last is resumed; the stop comes during the last, if any.
struct Stretch {
  double record_s;
  double pause_s;
};

// What a recording left behind.
struct Take {
  QStringList notes;
  std::optional<MediaInfo> output;
  // The recording's time at its end.
  double recorded = 0.0;
  // Where the microphone's copy (the raw file the finishing after the fact
  // works from) ends on the recording's time line; none without one.
  std::optional<double> mic_copy_end;
  std::string log;
};

// The length of raw 16-bit stereo sound at kRate, as ffprobe reads it.
std::optional<double> raw_duration(const QString& path) {
  const platform::RunResult r =
      platform::run_captured("ffprobe",
                             {"-v", "error", "-f", "s16le", "-ar", std::to_string(kRate), "-ac", "2", "-show_entries",
                              "format=duration", "-of", "csv=p=0", path.toStdString()},
                             60);
  if (!r.ok()) return std::nullopt;
  bool ok = false;
  const double d = QString::fromStdString(r.out).trimmed().toDouble(&ok);
  return ok ? std::optional<double>(d) : std::nullopt;
}

// The recording's time now; none before its first frame.
std::optional<double> recorded_now(const RecordingThread& t) {
  const std::shared_ptr<const RecordingTimeline> clock = t.started_timeline();
  return clock ? clock->media_time_clamped(platform::monotonic_seconds()) : std::nullopt;
}

bool record_to(const RecordingThread& t, double seconds) {
  return testsupport::wait_until([&] { return recorded_now(t).value_or(-1.0) >= seconds; }, 60000);
}

// Pauses and resumes as the recording page's button does.
void set_paused(RecordingThread& t, bool paused) {
  t.pause_flag = paused;
  t.set_loopback_paused(paused);
}

// Records `t` through `stretches` and stops it.
// `after_record(i)` runs once stretch i has been recorded, before its pause.
Take record(RecordingThread& t, const std::vector<Stretch>& stretches,
            const std::function<void(std::size_t)>& after_record = {}) {
  Take take;
  // The microphone's copy goes once the output is made; a copy of it stays.
  const QString kept_mic = t.output_file + ".kept.raw";
  t.finishing_services.remove_file = [remove = t.finishing_services.remove_file, kept_mic](const QString& path) {
    if (path.endsWith(".mic.raw") && !QFile::exists(kept_mic)) QFile::copy(path, kept_mic);
    return remove(path);
  };
  t.open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(); };
  t.start();
  double target = 0.0;
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    target += stretches[i].record_s;
    if (!record_to(t, target)) {
      ADD_FAILURE() << "the recording does not reach " << target << " s";
      break;
    }
    if (after_record) after_record(i);
    if (stretches[i].pause_s <= 0.0) continue;
    set_paused(t, true);
    const std::shared_ptr<const RecordingTimeline> clock = t.started_timeline();
    EXPECT_TRUE(testsupport::wait_until([&] { return clock->paused(); }, 30000));
    testsupport::wait_seconds(stretches[i].pause_s);  // the paused span itself
    if (i + 1 < stretches.size()) {
      set_paused(t, false);
      EXPECT_TRUE(testsupport::wait_until([&] { return !clock->paused(); }, 30000));
    }
  }
  t.request_stop();
  testing::internal::CaptureStdout();
  const bool ended = t.wait(120000);
  take.log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ended) << take.log;
  if (!ended) return take;
  take.notes = t.result_notes;
  take.recorded = recorded_now(t).value_or(0.0);
  take.output = probe_media(t.output_file);
  const QString copy = QFile::exists(kept_mic) ? kept_mic : t.output_file + ".mic.raw";
  if (QFile::exists(copy) && t._mic._mic_first_frame_time && t._first_video_frame_time) {
    if (const std::optional<double> d = raw_duration(copy))
      take.mic_copy_end = *t._mic._mic_first_frame_time - *t._first_video_frame_time + *d;
  }
  return take;
}

// The picture lasts the recorded time and the sound as long as the picture;
// the microphone's copy ends at the recorded time.
void expect_lengths(const RecordingThread& t, const Take& take) {
  ASSERT_TRUE(take.output) << take.log;
  const MediaInfo& m = *take.output;
  std::printf("%s%s: recorded %.3f s, picture %.3f s, sound %.3f s, microphone's copy to %s s; notes: [%s]\n",
              qPrintable(t.audio_source), t.named_pipes_available ? "" : " (joined after the stop)", take.recorded,
              m.video_duration, m.audio_duration,
              take.mic_copy_end ? QString::number(*take.mic_copy_end, 'f', 3).toUtf8().constData() : "-",
              qPrintable(take.notes.join(" | ")));
  EXPECT_EQ(m.audio_codec, "aac") << take.log;
  EXPECT_NEAR(m.video_duration, take.recorded, 0.1);
  EXPECT_NEAR(m.audio_duration, m.video_duration, 0.05) << take.log;
  if (t.audio_source != "system") {
    ASSERT_TRUE(take.mic_copy_end) << "the microphone's copy was kept\n" << take.log;
    EXPECT_NEAR(*take.mic_copy_end, take.recorded, 0.02) << take.log;
  }
}

struct PausedCase {
  const char* name;
  const char* source;
  std::vector<Stretch> stretches;
  bool live = true;  // false: the sound is joined after the stop
};

void PrintTo(const PausedCase& c, std::ostream* os) { *os << c.name; }

class StopWhilePaused : public ::testing::TestWithParam<PausedCase> {
 protected:
  void SetUp() override {
    if (!pulse_running()) GTEST_SKIP() << "needs the test sound server";
  }
  QTemporaryDir tmp;
};

// Paused longer than a silent source is told after: the pause is no silence.
TEST_P(StopWhilePaused, TellsNothingThatDidNotHappen) {
  const PausedCase& c = GetParam();
  RecordingThread t(params(tmp.path(), c.source));
  t.named_pipes_available = c.live;
  Watch w(t);
  const Take take = record(t, c.stretches);
  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();
  EXPECT_EQ(w.finished, 1);
  EXPECT_TRUE(take.notes.isEmpty()) << take.notes.join("\n").toStdString();
  expect_lengths(t, take);
  if (c.live) {
    EXPECT_NE(take.log.find("录制完成：音视频已合并(实时编码)"), std::string::npos) << take.log;
  }
  EXPECT_EQ(take.log.find("麦克风结尾补静音"), std::string::npos) << "no paused span padded onto the copy\n" << take.log;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StopWhilePaused,
    ::testing::Values(PausedCase{"Mic", "mic", {{3.0, 6.0}}}, PausedCase{"System", "system", {{3.0, 6.0}}},
                      PausedCase{"Both", "both", {{3.0, 6.0}}},
                      PausedCase{"MicAfterAPause", "mic", {{2.0, 3.0}, {2.0, 6.0}}},
                      PausedCase{"SystemAfterAPause", "system", {{2.0, 3.0}, {2.0, 6.0}}},
                      PausedCase{"BothAfterAPause", "both", {{2.0, 3.0}, {2.0, 6.0}}},
                      PausedCase{"BothJoinedAfterTheStop", "both", {{2.0, 3.0}, {2.0, 6.0}}, false}),
    [](const ::testing::TestParamInfo<PausedCase>& i) { return std::string(i.param.name); });

// The live encoder's capture time up to which `name` has been fed.
double fed_until(RecordingThread& t, const char* name) {
  LiveAudioEncoder* live = t._live_audio.load();
  LiveAudioWriter* w = live ? live->writer(name) : nullptr;
  return w ? w->fed_until.load() : std::nan("");
}

// A sound server of the test's own whose system sound (the monitor of its
// speakers) and microphone really stop delivering when suspended.
class SourceFallsSilent : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.up()) << server.error();
    ASSERT_TRUE(server.pactl({"set-default-source", "testmic"}).ok());
    ASSERT_TRUE(server.pactl({"set-default-sink", "speakers"}).ok());
  }
  PrivateSoundServer server{{"module-null-sink sink_name=speakers", "module-sine-source source_name=testmic"}};
  QTemporaryDir tmp;
};

// The system sound stops after a pause and a resume, and the recording goes
// on for more than 5 s of its own time: told, from where it stopped on the
// recording's time line.
TEST_F(SourceFallsSilent, ASourceThatStopsIsToldAtItsTimeOnTheRecordingsClock) {
  RecordingThread t(params(tmp.path(), "both"));
  Watch w(t);
  std::optional<double> silent_from;  // recording time
  const Take take = record(t, {{2.0, 3.0}, {2.0, 0.0}}, [&](std::size_t i) {
    if (i != 1) return;
    // The speakers fall silent for good; the recording goes on.
    const platform::RunResult r = server.pactl({"suspend-sink", "speakers", "1"});
    ASSERT_TRUE(r.ok()) << r.error << r.err;
    // Until nothing more comes: what came before is all there is.
    double fed = fed_until(t, "sys");
    for (;;) {
      testsupport::wait_seconds(3.0);  // longer than the monitor's bursts
      const double now = fed_until(t, "sys");
      if (now == fed) break;
      fed = now;
    }
    silent_from = t.started_timeline()->media_time_clamped(fed);
    ASSERT_TRUE(silent_from);
    ASSERT_TRUE(record_to(t, *silent_from + 6.0));
  });
  ASSERT_TRUE(silent_from);
  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();
  ASSERT_EQ(take.notes.size(), 1) << take.notes.join("\n").toStdString();
  const QRegularExpressionMatch m = QRegularExpression("^系统声音从 ([0-9.]+) 秒 起中断，之后是静音。$").match(take.notes[0]);
  ASSERT_TRUE(m.hasMatch()) << take.notes[0].toStdString();
  std::printf("silent from %.3f s of the recording; told from %s s\n", *silent_from, qPrintable(m.captured(1)));
  EXPECT_NEAR(m.captured(1).toDouble(), *silent_from, 0.051);
  EXPECT_GT(*silent_from, 2.0) << "after the first pause";
  expect_lengths(t, take);
}

// The microphone stops, and the recording goes on for less than 5 s of its
// own time before the stop, made while paused: nothing told, however long
// the pause; its copy is silent to the end of the picture.
TEST_F(SourceFallsSilent, SilenceShorterThanItsLimitOfRecordedTimeIsNotTold) {
  RecordingThread t(params(tmp.path(), "both"));
  Watch w(t);
  const Take take = record(t, {{2.0, 0.0}, {1.5, 6.0}}, [&](std::size_t i) {
    if (i == 0) {
      const platform::RunResult r = server.pactl({"suspend-source", "testmic", "1"});
      ASSERT_TRUE(r.ok()) << r.error << r.err;
    }
  });
  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();
  EXPECT_TRUE(take.notes.isEmpty()) << take.notes.join("\n").toStdString();
  expect_lengths(t, take);
}

}  // namespace
