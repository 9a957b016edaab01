// The filter graphs and the ffmpeg command lines of the finishing after the
// fact, as tables.

#include <gtest/gtest.h>

#include "recording/fallback_commands.h"
#include "recording/sound_alignment.h"

// Readable failures.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Spaces, both kinds of quotes and non-ASCII letters must reach the argument lists unchanged, with
// no shell quoting added. The paths are only compared as text, so no such files need to exist.
constexpr const char* kVideo = "/录 制/课 \"一\" 'x'.mp4.temp.mp4";
constexpr const char* kRaw = "/录 制/课 \"一\" 'x'.mp4.mic.raw";
constexpr const char* kWav = "/录 制/课 \"一\" 'x'.wav";
constexpr const char* kSys = "/录 制/课 \"一\" 'x'_sys.wav";
constexpr const char* kTmp = "/录 制/_merge_tmp.mp4";

// The offset is in seconds. Up to 2 ms either way gives no chain at all, a later start is padded
// with adelay in whole milliseconds, and an earlier one is cut with atrim. After the cut, asetpts
// restarts the timestamps at zero; otherwise the sound would keep its old position.
TEST(SyncChain, DelaysEveryChannelCutsTheHeadOrLeavesItAlone) {
  struct Case {
    std::optional<double> offset;
    std::optional<QString> chain;
  };
  // 0.0021 s is 2.1 ms and becomes a delay of 2, while 0.0025 s is printed with three decimals as
  // 0.003.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {0.0, std::nullopt},
      {0.002, std::nullopt},
      {-0.002, std::nullopt},
      {0.0021, "adelay=2:all=1"},
      {0.0125, "adelay=12:all=1"},  // halves go to the even number
      {0.25, "adelay=250:all=1"},
      {-0.0025, "atrim=start=0.003,asetpts=PTS-STARTPTS"},
      {-0.1, "atrim=start=0.100,asetpts=PTS-STARTPTS"},
  };
  for (const Case& c : cases) {
    // -999 merely labels the case without an offset in a failure message.
    SCOPED_TRACE(c.offset ? *c.offset : -999.0);
    EXPECT_EQ(_sync_chain(c.offset), c.chain);
  }
}

// Follows start times through to the log lines and the graph. Input 1 is the microphone and input
// 2 the system sound; each gets a labelled branch only if it needs a filter, and the system sound
// is resampled in every case.
TEST(MixedSoundFilter, WorkedExamples) {
  struct Case {
    // The values are the start of the picture, of the microphone and of the system sound, then the
    // native, the measured and the output rate of the system sound.
    SoundTimes times;
    QStringList lines;  // the last one is the graph
  };
  const std::optional<double> none;
  // With a picture start, each sound is aligned to it: 100.25 - 100.0 delays the microphone by 250
  // ms. Without one, only the difference between the sounds counts, and the earlier one is
  // delayed: 50.3 - 50.0 delays the system sound by 300 ms, 19.75 - 20.0 the microphone by 250 ms.
  // For drift, asetrate relabels the samples with the measured rate and must come before
  // aresample, which converts them to the output rate.
  const Case cases[] = {
      {{100.0, 100.25, 100.0104, 48000, none, 48000},
       {"音频同步(相对视频首帧): mic=0.25s, sys=0.01s",
        "混合滤镜: [1:a]adelay=250:all=1[m];[2:a]aresample=48000,adelay=10:all=1[s];"
        "[m][s]amix=inputs=2:duration=longest,aresample=48000[a]"}},
      {{10.0, 9.9, 10.001, 48000, none, 48000},
       {"音频同步(相对视频首帧): mic=-0.1s, sys=0.001s",
        "混合滤镜: [1:a]atrim=start=0.100,asetpts=PTS-STARTPTS[m];[2:a]aresample=48000[s];"
        "[m][s]amix=inputs=2:duration=longest,aresample=48000[a]"}},
      {{none, 50.0, 50.3, 48000, 48012.0, 44100},
       {"音频同步(仅相对差): 差=0.300s", "系统声音漂移校正: 原生48000Hz, 实测48012.00Hz (偏差+0.0250%), 输出44100Hz",
        "混合滤镜: [2:a]asetrate=48012.00,aresample=44100,adelay=300:all=1[s];"
        "[1:a][s]amix=inputs=2:duration=longest,aresample=44100[a]"}},
      {{none, 20.0, 19.75, 48000, none, 44100},
       {"音频同步(仅相对差): 差=-0.250s",
        "混合滤镜: [1:a]adelay=250:all=1[m];[2:a]aresample=44100[s];"
        "[m][s]amix=inputs=2:duration=longest,aresample=44100[a]"}},
      {{10.0, none, 10.5, 48000, 47985.5, 48000},
       {"音频同步(相对视频首帧): mic=Nones, sys=0.5s",
        "系统声音漂移校正: 原生48000Hz, 实测47985.50Hz (偏差-0.0302%), 输出48000Hz",
        "混合滤镜: [2:a]asetrate=47985.50,aresample=48000,adelay=500:all=1[s];"
        "[1:a][s]amix=inputs=2:duration=longest,aresample=48000[a]"}},
  };
  for (const Case& c : cases) {
    const SoundFilter f = mixed_sound_filter(c.times);
    EXPECT_EQ(f.lines, c.lines);
    // The graph that is logged must be the very one handed on for the merge.
    EXPECT_EQ("混合滤镜: " + f.filter, c.lines.last());
  }
}

TEST(MixedSoundFilter, EdgeCases) {
  const std::optional<double> none;
  // The graph when nothing needs aligning or correcting: the microphone enters the mix directly as
  // [1:a], with no [m] branch.
  const QString plain48 = "[2:a]aresample=48000[s];[1:a][s]amix=inputs=2:duration=longest,aresample=48000[a]";
  struct Case {
    const char* name;
    SoundTimes times;
    QString graph;
    QStringList lines;  // before the graph's line
  };
  // An offset of 1.5 ms is logged as 0.002s but still adds no filter. A rate of 48009.6 is 9.6 Hz
  // off 48000, nominally 0.02 %, and stays uncorrected; 48012 is 0.025 % off and gets asetrate.
  const Case cases[] = {
      {"both within 2 ms", {10.0, 10.0015, 9.9985, 48000, none, 48000}, plain48,
       {"音频同步(相对视频首帧): mic=0.002s, sys=-0.002s"}},
      {"no start times at all", {none, none, none, 48000, none, 48000}, plain48, {}},
      {"equal starts without the picture's", {none, 5.0, 5.0, 48000, none, 48000}, plain48, {"音频同步(仅相对差): 差=0.000s"}},
      {"a deviation just under 0.02 %", {10.0, 10.0, 10.0, 48000, 48009.6, 48000}, plain48,
       {"音频同步(相对视频首帧): mic=0.0s, sys=0.0s"}},
      {"a deviation just over 0.02 %", {10.0, 10.0, 10.0, 48000, 48012.0, 48000},
       "[2:a]asetrate=48012.00,aresample=48000[s];[1:a][s]amix=inputs=2:duration=longest,aresample=48000[a]",
       {"音频同步(相对视频首帧): mic=0.0s, sys=0.0s",
        "系统声音漂移校正: 原生48000Hz, 实测48012.00Hz (偏差+0.0250%), 输出48000Hz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SoundFilter f = mixed_sound_filter(c.times);
    EXPECT_EQ(f.filter, c.graph);
    EXPECT_EQ(f.lines, c.lines + QStringList{"混合滤镜: " + c.graph});
  }
}

// The result has no input labels, so it is a plain chain of the kind the WAV merge below passes to
// -af.
TEST(SystemSoundChain, TheSameCorrectionsWithoutTheMix) {
  const std::optional<double> none;
  struct Case {
    SoundTimes times;
    QString chain;
  };
  // The offset is taken from the picture alone: in the second case 9.9 - 10.0 cuts 0.1 s, whatever
  // the microphone's 10.2. In the last case the microphone's start is known too, yet without a
  // picture start no shift is made.
  const Case cases[] = {
      {{10.0, none, 10.5, 48000, 47985.5, 48000}, "asetrate=47985.50,aresample=48000,adelay=500:all=1"},
      {{10.0, 10.2, 9.9, 44100, none, 48000}, "aresample=48000,atrim=start=0.100,asetpts=PTS-STARTPTS"},
      {{none, 10.2, 10.5, 48000, none, 44100}, "aresample=44100"},  // nothing to align it with
  };
  for (const Case& c : cases) EXPECT_EQ(system_sound_chain(c.times).filter, c.chain);
}

TEST(FallbackCommands, DirectMergeOfTheRawMicrophone) {
  // Raw PCM has no header that ffmpeg could read, so format, rate and channels must be given
  // before the -i they describe.
  const QStringList head = {"-y", "-i", kVideo, "-skip_initial_bytes", "80", "-f", "s16le", "-ar", "47999", "-ac", "2"};
  const QStringList tail = {"-i", kRaw, "-c:v", "copy", "-c:a", "aac", "-aac_coder", "fast", "-b:a", "128k",
                            "-ac", "2", "-map", "0:v:0", "-map", "1:a:0", "-shortest", kTmp};
  struct Case {
    double offset;
    QStringList delay;
  };
  // Here the threshold is 50 ms, not 2 ms: 0.05 itself and negative offsets add nothing, 0.0501
  // adds -itsoffset. The value is written with at most four decimals, so 1.23456 becomes 1.2346.
  const Case cases[] = {
      {0.0, {}}, {0.05, {}}, {-0.3, {}}, {0.0501, {"-itsoffset", "0.0501"}}, {1.23456, {"-itsoffset", "1.2346"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // -itsoffset applies to the input that follows it, so it has to stand between the video and
    // the raw file to shift only the sound.
    EXPECT_EQ(direct_merge_arguments(kVideo, 47999, 2, c.offset, kRaw, "aac", 128, kTmp), head + c.delay + tail);
  }
}

TEST(FallbackCommands, SystemSoundMerge) {
  // With aac_mf there is no -aac_coder option, unlike the lists for the aac encoder.
  const QStringList tail = {"-i", kWav, "-c:v", "copy", "-c:a", "aac_mf", "-b:a", "192k", "-ac", "2", "-map",
                            "0:v:0", "-map", "1:a:0", "-shortest", "-f", "mp4", kTmp};
  // The same 50 ms rule as in the direct merge: 0.05 and -0.4 leave the command alone, 0.0501
  // shifts the WAV.
  EXPECT_EQ(system_merge_arguments(kVideo, 0.05, kWav, "aac_mf", 192, kTmp), QStringList({"-y", "-i", kVideo}) + tail);
  EXPECT_EQ(system_merge_arguments(kVideo, -0.4, kWav, "aac_mf", 192, kTmp), QStringList({"-y", "-i", kVideo}) + tail);
  EXPECT_EQ(system_merge_arguments(kVideo, 0.0501, kWav, "aac_mf", 192, kTmp),
            QStringList({"-y", "-i", kVideo, "-itsoffset", "0.0501"}) + tail);
}

TEST(FallbackCommands, WavMergeWithAndWithoutAFilter) {
  EXPECT_EQ(wav_merge_arguments(kVideo, kWav, "aac", 128, kTmp),
            QStringList({"-y", "-i", kVideo, "-i", kWav, "-c:v", "copy", "-c:a", "aac", "-aac_coder", "fast", "-b:a",
                         "128k", "-ac", "2", "-map", "0:v:0", "-map", "1:a:0", "-shortest", kTmp}));
  // The optional last parameter becomes -af after both inputs, which makes it an output option;
  // left out, the option disappears as well.
  EXPECT_EQ(wav_merge_arguments(kVideo, kWav, "aac", 96, kTmp, "aresample=48000,adelay=500:all=1"),
            QStringList({"-y", "-i", kVideo, "-i", kWav, "-af", "aresample=48000,adelay=500:all=1", "-c:v", "copy",
                         "-c:a", "aac", "-aac_coder", "fast", "-b:a", "96k", "-ac", "2", "-map", "0:v:0", "-map",
                         "1:a:0", "-shortest", kTmp}));
}

TEST(FallbackCommands, MixedMergeWithAWavOrTheRawMicrophone) {
  const QString graph = "[2:a]aresample=48000[s];[1:a][s]amix=inputs=2:duration=longest,aresample=48000[a]";
  // The graph refers to inputs by position, so the system sound must stay third, after video and
  // microphone, to be [2:a]. The sound is mapped from the graph's output [a] rather than from an
  // input.
  const QStringList tail = {"-i", kSys, "-filter_complex", graph, "-map", "0:v:0", "-map", "[a]", "-c:v", "copy",
                            "-c:a", "aac", "-aac_coder", "fast", "-b:a", "128k", "-ac", "2", "-threads", "0",
                            "-shortest", kTmp};
  EXPECT_EQ(mixed_merge_arguments(kVideo, {}, kWav, kSys, graph, "aac", 128, kTmp),
            QStringList({"-y", "-i", kVideo, "-i", kWav}) + tail);
  // Only the options ahead of the microphone differ from the WAV case: the raw file needs its
  // layout spelled out, the WAV gets an empty list.
  EXPECT_EQ(mixed_merge_arguments(kVideo, raw_pcm_input_options(44102, 2), kRaw, kSys, graph, "aac", 128, kTmp),
            QStringList({"-y", "-i", kVideo, "-skip_initial_bytes", "80", "-f", "s16le", "-ar", "44102", "-ac", "2", "-i", kRaw}) + tail);
}

TEST(FallbackCommands, RawToWavProbeAndVideoRemux) {
  // The two -ar values do different jobs: 48096 before -i is the rate the raw samples are read at,
  // 48000 after it is the rate of the WAV, so ffmpeg resamples between them.
  EXPECT_EQ(raw_to_wav_arguments(48096, 2, kRaw, 48000, kWav),
            QStringList({"-y", "-skip_initial_bytes", "80", "-f", "s16le", "-ar", "48096", "-ac", "2", "-i", kRaw, "-c:a", "pcm_s16le", "-ar",
                         "48000", kWav}));
  // Past the 32-bit sizes of a WAV header ffmpeg writes RF64, not a wrapped size.
  EXPECT_EQ(raw_to_wav_arguments(48096, 2, kRaw, 48000, kWav, true),
            QStringList({"-y", "-skip_initial_bytes", "80", "-f", "s16le", "-ar", "48096", "-ac", "2", "-i", kRaw, "-c:a", "pcm_s16le", "-ar",
                         "48000", "-rf64", "auto", kWav}));
  // nw=1 and nk=1 drop the section wrapper and the key, leaving just the number to parse.
  EXPECT_EQ(duration_probe_arguments(kVideo),
            QStringList({"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", kVideo}));
  // The container is the one the extension names.
  EXPECT_EQ(video_remux_arguments(kVideo, "/录 制/out.avi"),
            QStringList({"-y", "-i", kVideo, "-c:v", "copy", "-f", "avi", "/录 制/out.avi"}));
  EXPECT_EQ(video_remux_arguments(kVideo, "/录 制/out.mp4"),
            QStringList({"-y", "-i", kVideo, "-c:v", "copy", "-f", "mp4", "/录 制/out.mp4"}));
  // The extension is lower-cased and taken from the file name, so a directory called a.avi does
  // not decide the format.
  EXPECT_EQ(container_format("/a.avi/x.AVI"), "avi");
  EXPECT_EQ(container_format("/a.avi/x.mp4"), "mp4");
}

}  // namespace
