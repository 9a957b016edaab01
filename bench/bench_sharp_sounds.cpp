// What a clap right next to the microphone leaves in a video's sound at the
// default volume (80): recorded hand claps (the test package
// hydrogen-drumkits) at a -0.9 dBFS peak, the same claps clipped as the sound
// card clips them, and 30 ms bursts of uniform noise up to 0.9 and to full
// scale, each kind on its own, at every audio bit rate that the settings page
// offers; from the AAC track as decoded, its highest sample (dBFS) and the
// samples at -0.1 dBFS or above, which a player that turns the sound into
// integers clips.
//   - before_ and after_: the microphone's gain and the encoder as they were
//     (the samples limited to -2.5 dBFS, FFmpeg's two-loop coder) and as they
//     are (the wave between the samples limited to MicrophoneGain::for_aac(),
//     the fast coder, tavora::aac_arguments()): the gain run here over the
//     sounds in 10 ms blocks, coded as the live encoder codes the microphone;
//   - live_ and merged_: through the video worker with a remapped
//     microphone, coded while recording and, without named pipes, merged
//     after the stop;
//   - of a steady 440 Hz tone at -6 dBFS, the same figures;
//   - limiter_ms_per_s_samples and _wave: the gain's CPU time per second of
//     loud stereo sound, limiting the samples (the sound-only WAV) and the
//     wave (the video).
//
//   bench_sharp_sounds [--runs N] [--worker-runs M]
//
// Needs ffmpeg, and for the workers a PulseAudio server
// (scripts/with-test-session.sh makes one).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "audio/microphone_gain.h"
#include "bench_support.h"
#include "engine/encoder_discovery.h"
#include "platform/process.h"
#include "recording/recording_thread.h"
#include "recording/recording_test_support.h"

namespace {

using bench::spread;

constexpr int kRate = 44100;
constexpr double kVolume = 0.8;
const int kBitrates[] = {64, 128, 192, 320};  // kbit/s, the settings page's
const char* const kKinds[] = {"clap", "clipped clap", "noise burst", "steady tone"};

std::string key_of(const char* kind) {
  std::string k = kind;
  for (char& c : k)
    if (c == ' ') c = '_';
  return k;
}

// What is played of `kind`, mono in units of full scale: 12 sounds 0.3 s
// apart, or 4 s of the steady tone.
std::vector<double> sounds_of(const char* kind, unsigned seed) {
  if (std::string(kind) == "steady tone") {
    std::vector<double> s(static_cast<std::size_t>(4 * kRate));
    for (std::size_t i = 0; i < s.size(); ++i)
      s[i] = 0.5 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kRate);
    return s;
  }
  std::vector<SharpSound> some;
  for (SharpSound& s : sharp_sounds(36, seed * 5, seed))
    if (std::string(s.kind) == kind) some.push_back(std::move(s));
  return one_after_another(some, 0.3);
}

// `mono` in both channels through the microphone's gain with `ceiling`, in
// 10 ms blocks, on through its delay.
std::vector<std::int16_t> through_gain(const std::vector<double>& mono, MicrophoneGain::Ceiling ceiling) {
  MicrophoneGain gain(2, kRate, ceiling);
  std::vector<float> in((mono.size() + gain.delay_frames()) * 2, 0.0f);
  for (std::size_t i = 0; i < mono.size(); ++i) in[2 * i] = in[2 * i + 1] = static_cast<float>(mono[i]);
  std::vector<std::int16_t> out(in.size());
  for (std::size_t f = 0; f < in.size() / 2; f += 441) {
    const std::size_t n = std::min<std::size_t>(441, in.size() / 2 - f);
    gain.convert(in.data() + 2 * f, n, kVolume, out.data() + 2 * f);
  }
  return out;
}

// `pcm` (stereo, 44100 Hz) coded to AAC with the output options `codec` as
// the live encoder codes the microphone, into `m4a`.
bool code(const std::vector<std::int16_t>& pcm, const QString& dir, const QStringList& codec, const QString& m4a) {
  const QString raw = QDir(dir).filePath("coded.raw");
  QFile f(raw);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<qsizetype>(pcm.size() * 2));
  f.close();
  std::vector<std::string> args = {"-v", "error", "-y", "-f", "s16le", "-ar", "44100", "-ac", "2",
                                   "-i", QFile::encodeName(raw).toStdString(), "-af", "aresample=44100"};
  for (const QString& a : codec) args.push_back(a.toStdString());
  args.insert(args.end(), {"-ac", "2", "-f", "mp4", QFile::encodeName(m4a).toStdString()});
  return platform::run_captured("ffmpeg", args, 120).ok();
}

// A video recording of a 640x360 area with the microphone alone at
// `bitrate_k` into `out`, coded live or merged after the stop: `file` is
// played into the microphone once the recording has begun, then the
// recording is stopped.
bool record(const QString& out, const QString& file, int bitrate_k, bool live) {
  RecordingParameters p = bench::microphone_video(out);
  p.audio_bitrate = bitrate_k;
  RecordingThread worker(p);
  worker.named_pipes_available = live;
  worker.start();
  bool played = false;
  if (bench::wait_for([&] { return worker._recording_active.load(); }, 15.0)) {
    bench::SinkPlayer player(bench::RemapMicrophone::kSink, file);
    // What the sound server still holds once the player has ended: the
    // file ends in a second of silence.
    played = player.played(120.0);
  }
  worker.stop_flag = true;
  worker.wait();
  return played && QFile::exists(out);
}

// The gain's CPU time in ms per second of `mono` (stereo), limiting with `ceiling`.
double limiter_ms_per_s(const std::vector<double>& mono, MicrophoneGain::Ceiling ceiling) {
  timespec a{}, b{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  const std::vector<std::int16_t> out = through_gain(mono, ceiling);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  const double s = static_cast<double>(b.tv_sec - a.tv_sec) + 1e-9 * static_cast<double>(b.tv_nsec - a.tv_nsec);
  return out.empty() ? -1.0 : 1000.0 * s / (static_cast<double>(mono.size()) / kRate);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int runs = 4, worker_runs = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--runs") runs = std::atoi(argv[i + 1]);
    if (a == "--worker-runs") worker_runs = std::atoi(argv[i + 1]);
  }
  if (sharp_sounds(3, 0, 0).empty()) {
    std::fprintf(stderr, "the claps cannot be read: the test package hydrogen-drumkits and ffmpeg\n");
    return 1;
  }
  QTemporaryDir dir;
  std::map<std::string, std::vector<double>> figures;
  const auto note = [&](const std::string& key, const DecodedPeak& p) {
    figures[key + "_decoded_peak_dbfs"].push_back(p.peak_dbfs);
    figures[key + "_samples_at_-0.1_dbfs"].push_back(static_cast<double>(p.reaching));
  };

  // The gain and the encoder as they were and as they are.
  const MicrophoneGain::Ceiling before_ceiling = {24589.0f, MicrophoneGain::Peaks::Samples};
  for (int r = 0; r < runs; ++r) {
    for (const char* kind : kKinds) {
      const std::vector<double> played = sounds_of(kind, static_cast<unsigned>(r));
      for (const int rate : kBitrates) {
        const QString m4a = dir.filePath("coded.m4a");
        const std::string tail = "_" + std::to_string(rate) + "k_" + key_of(kind);
        if (code(through_gain(played, before_ceiling), dir.path(),
                 {"-c:a", "aac", "-b:a", QString("%1k").arg(rate)}, m4a))
          note("before" + tail, decoded_peak(m4a, -0.1));
        if (code(through_gain(played, MicrophoneGain::for_aac(rate)), dir.path(), tavora::aac_arguments("aac", rate),
                 m4a))
          note("after" + tail, decoded_peak(m4a, -0.1));
      }
    }
    const std::vector<double> loud = one_after_another(sharp_sounds(60, 0, static_cast<unsigned>(r)), 0.05);
    figures["limiter_ms_per_s_samples"].push_back(limiter_ms_per_s(loud, MicrophoneGain::WAV));
    figures["limiter_ms_per_s_wave"].push_back(limiter_ms_per_s(loud, MicrophoneGain::for_aac(128)));
  }

  // Through the video worker.
  bench::RemapMicrophone mic;
  if (!mic.set_up()) {
    std::fprintf(stderr, "no sound server, or the microphone could not be made: the workers are left out\n");
  } else {
    for (int r = 0; r < worker_runs; ++r) {
      std::vector<std::pair<std::string, QString>> files;
      for (const char* kind : kKinds) {
        std::vector<double> played = sounds_of(kind, static_cast<unsigned>(100 + r));
        played.resize(played.size() + kRate, 0.0);
        const QString f = dir.filePath(QString::fromStdString(key_of(kind)) + ".wav");
        write_stereo_wav(f, played);
        files.push_back({key_of(kind), f});
      }
      for (const int rate : kBitrates) {
        for (const bool live : {true, false}) {
          for (const auto& [kind, file] : files) {
            const QString out = dir.filePath("video.mp4");
            QFile::remove(out);
            const std::string key = std::string(live ? "live" : "merged") + "_" + std::to_string(rate) + "k_" + kind;
            if (!record(out, file, rate, live)) {
              std::fprintf(stderr, "%s: no recording\n", key.c_str());
              continue;
            }
            note(key, decoded_peak(out, -0.1));
          }
        }
      }
    }
  }

  std::printf("played at volume 80 (x9.6): recorded claps at -0.9 dBFS, the claps 3 to 20 dB too loud and clipped, "
              "30 ms noise bursts up to 0.9 and 1.0; a 440 Hz tone at -6 dBFS\n");
  for (const auto& [name, values] : figures) std::printf("%s: %s\n", name.c_str(), spread(values, 2).c_str());
  return 0;
}
