// How the microphone sounds at the default volume (80): what is played into a
// microphone is recorded by the real workers, as a sound-only recording and
// as a video recording with the microphone alone, and measured in the files.
//   - a loud tone (440 Hz, -6 dBFS) and a quiet one (440 Hz, -40 dBFS): THD
//     (harmonics 2 to 10), peak and RMS level, and the gain against what was
//     played;
//   - speech (espeak-ng, scaled to peaks of -6 dBFS, a headset microphone
//     close to the mouth): peak level, the gain against what was played (by
//     energy), the share of samples at full scale, and the distortion: what
//     is left of the recording once each 5 ms of it has been matched, by a
//     gain of its own, against what was played (a gain that changes smoothly
//     leaves little; clipped peaks leave much); the same speech 20 dB
//     quieter, which stays below the limit, shows what the path itself
//     leaves (its resampling, the AAC coding);
//   - loud onsets (loud_onsets(): bursts of a 440 Hz tone at -6 dBFS at
//     random phases, clicks at -3 dBFS): the peak and the samples at full
//     scale (in the video: as decoded); in the sound-only file, each sound
//     found again sample for sample, the fastest change of the gain from
//     one sample to the next (in percent of the full gain) and the largest step,
//     beside the largest step of the same sounds under one steady gain each.
//
//   bench_microphone_level [--runs N] [--seconds S]
//
// The microphone is a null sink's monitor remapped into a source of its own
// ("Microphone"), made the default source for the run. Needs an X display
// and a PulseAudio server (scripts/with-test-session.sh makes both), ffmpeg
// and espeak-ng.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_recording_thread.h"
#include "audio/wav_file.h"
#include "bench_support.h"
#include "platform/process.h"
#include "recording/recording_thread.h"
#include "recording/recording_test_support.h"

namespace {

using bench::RemapMicrophone;
using bench::spread;

// Mono into both channels at its own level (ffmpeg's "-ac 2" would lower it
// by 3 dB).
const std::string kBothChannels = "pan=stereo|c0=c0|c1=c0";

bool ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  return platform::run_captured("ffmpeg", all, 60).ok();
}

// A 44100 Hz stereo tone file of `seconds` at `db` dBFS peak.
bool make_tone(const QString& path, double db, double seconds) {
  return ffmpeg({"-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-af",
                 "volume=" + std::to_string(db + 20.0 * std::log10(8.0)) + "dB," + kBothChannels, "-c:a", "pcm_s16le",
                 QFile::encodeName(path).toStdString()});
}

// Speech of espeak-ng, scaled to peaks of `db` dBFS, 44100 Hz stereo.
bool make_speech(const QString& dir, const QString& path, double db) {
  const QString raw = QDir(dir).filePath("espeak.wav");
  const std::string text =
      "Black plays the three three point. White answers at the star point, and black extends along the side. "
      "Now white must defend the cutting point, or black will capture two stones.";
  if (!platform::run_captured("espeak-ng", {"-v", "en", "-s", "150", "-w", QFile::encodeName(raw).toStdString(), text},
                              60)
           .ok())
    return false;
  const SoundTrack s = sound_track(raw);
  const double peak = peak_dbfs(s, 0.0, 1e9);
  if (s.samples.empty()) return false;
  return ffmpeg({"-i", QFile::encodeName(raw).toStdString(), "-af",
                 "volume=" + std::to_string(db - peak) + "dB,aresample=44100," + kBothChannels, "-c:a", "pcm_s16le",
                 QFile::encodeName(path).toStdString()});
}

// Records with the worker of `kind` ("audio" or "video") into `out`: once
// the recording has begun, `file` is played into the microphone for
// `seconds`, then the recording is stopped.
bool record(const std::string& kind, const QString& out, const QString& file, double seconds) {
  const auto wait = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  const auto play = [&] {
    bench::SinkPlayer player(RemapMicrophone::kSink, file);
    if (player.ok()) wait(seconds);
    return player.ok();
  };
  bool played = false;
  if (kind == "audio") {
    AudioRecordingThread worker("mic", 80, 80, out);
    worker.start();
    if (bench::wait_for([&] { return worker.started_timeline() != nullptr; }, 15.0)) played = play();
    worker.stop();
    worker.wait();
  } else {
    RecordingThread worker(bench::microphone_video(out));
    worker.start();
    if (bench::wait_for([&] { return worker._recording_active.load(); }, 15.0)) played = play();
    worker.stop_flag = true;
    worker.wait();
  }
  return played && QFile::exists(out);
}

// The distortion of `y` against the reference `x`, in percent: `y` is
// first placed on `x` (the lag of best match of their envelopes), then every
// 5 ms window of it is matched by a gain and a shift of up to 2 ms of its
// own (the microphone's clock drifts against the player's); what
// the matched windows leave, against what they hold, over the windows where
// `x` sounds. A gain that changes smoothly leaves little; a cut peak leaves
// its harmonics.
double distortion_percent(const SoundTrack& x, const SoundTrack& y) {
  if (x.samples.empty() || y.samples.empty() || x.rate != y.rate) return -1.0;
  // The coarse lag from the 1 ms envelopes.
  const std::size_t ms = static_cast<std::size_t>(x.rate / 1000);
  const auto envelope = [ms](const std::vector<double>& s) {
    std::vector<double> e(s.size() / ms);
    for (std::size_t i = 0; i < e.size(); ++i)
      for (std::size_t k = 0; k < ms; ++k) e[i] += std::abs(s[i * ms + k]);
    return e;
  };
  const std::vector<double> ex = envelope(x.samples), ey = envelope(y.samples);
  long best_lag = 0;
  double best = -1.0;
  for (long lag = -static_cast<long>(ex.size()); lag < static_cast<long>(ey.size()); ++lag) {
    double sum = 0.0;
    for (std::size_t i = 0; i < ex.size(); ++i) {
      const long j = static_cast<long>(i) + lag;
      if (j >= 0 && j < static_cast<long>(ey.size())) sum += ex[i] * ey[static_cast<std::size_t>(j)];
    }
    if (sum > best) {
      best = sum;
      best_lag = lag;
    }
  }
  const long lag = best_lag * static_cast<long>(ms);
  const std::size_t window = static_cast<std::size_t>(x.rate / 200);
  double left = 0.0, held = 0.0;
  double x_peak = 0.0;
  for (double v : x.samples) x_peak = std::max(x_peak, std::abs(v));
  for (std::size_t w = 0; w + window <= x.samples.size(); w += window) {
    double xx = 0.0;
    for (std::size_t i = w; i < w + window; ++i) xx += x.samples[i] * x.samples[i];
    if (std::sqrt(xx / static_cast<double>(window)) < x_peak * 0.03) continue;  // a pause in the speech
    double best_left = -1.0, best_held = 0.0;
    for (long shift = -static_cast<long>(2 * ms); shift <= static_cast<long>(2 * ms); ++shift) {
      const long at = static_cast<long>(w) + lag + shift;
      if (at < 0 || at + static_cast<long>(window) > static_cast<long>(y.samples.size())) continue;
      double xy = 0.0, yy = 0.0;
      for (std::size_t i = 0; i < window; ++i) {
        const double yv = y.samples[static_cast<std::size_t>(at) + i];
        xy += x.samples[w + i] * yv;
        yy += yv * yv;
      }
      const double g = xy / xx;
      const double rest = yy - g * xy;  // what the best gain leaves
      if (best_left < 0.0 || rest < best_left) {
        best_left = std::max(0.0, rest);
        best_held = yy;
      }
    }
    if (best_left < 0.0) continue;
    left += best_left;
    held += best_held;
  }
  return held > 0.0 ? 100.0 * std::sqrt(left / held) : -1.0;
}

// The whole track's energy: its silence before and after adds nothing.
double energy(const SoundTrack& y) {
  double sum = 0.0;
  for (double v : y.samples) sum += v * v;
  return sum;
}

std::size_t at_full_scale(const SoundTrack& y) {
  std::size_t n = 0;
  for (double v : y.samples) n += std::abs(v) >= 32767.0 / 32768.0;
  return n;
}

double at_full_scale_percent(const SoundTrack& y) {
  return y.samples.empty() ? 0.0 : 100.0 * static_cast<double>(at_full_scale(y)) / static_cast<double>(y.samples.size());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int runs = 3;
  double seconds = 5.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--runs") runs = std::atoi(argv[i + 1]);
    if (a == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  RemapMicrophone mic;
  if (!mic.set_up()) {
    std::fprintf(stderr, "no sound server, or the microphone could not be made\n");
    return 1;
  }
  QTemporaryDir dir;
  const QString loud = dir.filePath("loud.wav"), quiet = dir.filePath("quiet.wav"), speech = dir.filePath("speech.wav"),
                quiet_speech = dir.filePath("quiet_speech.wav");
  if (!make_tone(loud, -6.0, 120) || !make_tone(quiet, -40.0, 120) || !make_speech(dir.path(), speech, -6.0) ||
      !make_speech(dir.path(), quiet_speech, -26.0)) {
    std::fprintf(stderr, "the sounds to play could not be made (ffmpeg, espeak-ng)\n");
    return 1;
  }
  const QString onsets = dir.filePath("onsets.wav");
  const std::vector<double> onsets_played = loud_onsets(120.0, 48);
  write_stereo_wav(onsets, onsets_played);
  const SoundTrack speech_ref = sound_track(speech), quiet_speech_ref = sound_track(quiet_speech);
  const double speech_seconds = static_cast<double>(speech_ref.samples.size()) / speech_ref.rate;
  const double speech_rms = rms_dbfs(speech_ref, 0.0, 1e9);

  std::map<std::string, std::vector<double>> figures;
  for (int r = 0; r < runs; ++r) {
    for (const std::string kind : {"audio", "video"}) {
      for (const auto& [name, file, played_db] :
           {std::tuple{"loud_tone", loud, -6.0}, std::tuple{"quiet_tone", quiet, -40.0}}) {
        const QString out = dir.filePath(QString::fromStdString(kind + "_" + name) + (kind == "audio" ? ".wav" : ".mp4"));
        QFile::remove(out);
        if (!record(kind, out, file, seconds)) {
          std::fprintf(stderr, "%s %s: no recording\n", kind.c_str(), name);
          continue;
        }
        const SoundTrack t = sound_track(out);
        // Measured where the tone sounds, once it has set in.
        const double from = sound_onset(t).value_or(0.0) + 0.5;
        const double span = static_cast<double>(t.samples.size()) / t.rate - from - 0.5;
        if (span < 1.0) {
          std::fprintf(stderr, "%s %s: the tone is too short in the file\n", kind.c_str(), name);
          continue;
        }
        const std::string key = kind + "_" + name;
        figures[key + "_thd_percent"].push_back(tone_thd_percent(t, 440.0, from, span));
        figures[key + "_peak_dbfs"].push_back(peak_dbfs(t, from, span));
        figures[key + "_rms_dbfs"].push_back(rms_dbfs(t, from, span));
        // A sine's RMS lies 3.01 dB below its peak.
        figures[key + "_gain_db"].push_back(rms_dbfs(t, from, span) - (played_db - 20.0 * std::log10(std::sqrt(2.0))));
      }
      for (const auto& [name, file, ref] :
           {std::tuple{"speech", speech, &speech_ref}, std::tuple{"quiet_speech", quiet_speech, &quiet_speech_ref}}) {
        const QString out = dir.filePath(QString::fromStdString(kind + "_" + name) + (kind == "audio" ? ".wav" : ".mp4"));
        QFile::remove(out);
        if (!record(kind, out, file, speech_seconds + 1.0)) {
          std::fprintf(stderr, "%s %s: no recording\n", kind.c_str(), name);
          continue;
        }
        const SoundTrack t = sound_track(out);
        const std::string key = kind + "_" + name;
        figures[key + "_peak_dbfs"].push_back(peak_dbfs(t, 0.0, 1e9));
        figures[key + "_gain_db"].push_back(10.0 * std::log10(energy(t) / energy(*ref)));
        figures[key + "_at_full_scale_percent"].push_back(at_full_scale_percent(t));
        figures[key + "_distortion_percent"].push_back(distortion_percent(*ref, t));
      }
      {
        const QString out = dir.filePath(QString::fromStdString(kind + "_onsets") + (kind == "audio" ? ".wav" : ".mp4"));
        QFile::remove(out);
        if (!record(kind, out, onsets, seconds)) {
          std::fprintf(stderr, "%s onsets: no recording\n", kind.c_str());
          continue;
        }
        const SoundTrack t = sound_track(out);
        const std::string key = kind + "_onsets";
        figures[key + "_peak_dbfs"].push_back(peak_dbfs(t, 0.0, 1e9));
        figures[key + "_at_full_scale_samples"].push_back(static_cast<double>(at_full_scale(t)));
        if (kind != "audio") continue;
        double fastest = 0.0, step = 0.0, steady = 0.0;
        const auto peak = [](const std::vector<double>& v) {
          double m = 0.0;
          for (const double x : v) m = std::max(m, std::abs(x));
          return m;
        };
        const std::vector<OnsetPair> pairs = onset_pairs(onsets_played, t.samples, t.rate);
        for (const OnsetPair& p : pairs) {
          fastest = std::max(fastest, fastest_gain_change(p.played, p.recorded, 0.8 * 12.0));
          step = std::max(step, largest_step(p.recorded));
          steady = std::max(steady, largest_step(p.played) * peak(p.recorded) / std::max(1e-9, peak(p.played)));
        }
        figures[key + "_sounds_found"].push_back(static_cast<double>(pairs.size()));
        figures[key + "_fastest_gain_change_percent"].push_back(100.0 * fastest);
        figures[key + "_largest_step"].push_back(step * 32768.0);
        figures[key + "_largest_step_one_steady_gain"].push_back(steady * 32768.0);
      }
    }
  }
  std::printf("played: loud tone -6.0 dBFS peak, quiet tone -40.0 dBFS peak, speech %.1f s, peaks -6.0 dBFS, "
              "RMS %.1f dBFS; the same speech 20 dB quieter (quiet_speech: not limited, the measures' floor); "
              "loud onsets\n",
              speech_seconds, speech_rms);
  for (const auto& [name, values] : figures) std::printf("%s: %s\n", name.c_str(), spread(values, 2).c_str());
  return 0;
}
