#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "engine/published.h"
#include "engine/recording_timeline.h"
#include "platform/clock.h"

// Facts about a media file, read with ffprobe.
struct MediaInfo {
  QString video_codec;
  QString pix_fmt;
  int width = 0;
  int height = 0;
  long frames = 0;       // counted by decoding
  double duration = 0;   // of the container
  QString audio_codec;   // empty when there is no audio stream
  int audio_channels = 0;
  int audio_sample_rate = 0;
  long audio_bit_rate = 0;
  double video_duration = 0;  // of each stream
  double audio_duration = 0;
  double video_start_time = 0;
  double audio_start_time = 0;
};

std::optional<MediaInfo> probe_media(const QString& path);

// Decodes the video frame shown at `seconds` into BGR bytes (width*height*3).
QByteArray decode_frame_bgr(const QString& path, double seconds, int width, int height);

// Decodes the first audio stream of `path` to mono at 48000 Hz and returns
// the time, in seconds from its first decoded sample, of the first sample
// whose magnitude reaches `threshold` (of 32767); none when there is none.
std::optional<double> first_sound_seconds(const QString& path, int threshold = 1000);
// The same from the end: the time just after the last such sample.
std::optional<double> last_sound_seconds(const QString& path, int threshold = 1000);

// The same, for every sound that sets in after at least `quiet_s` seconds
// without one: the times of their first samples reaching `threshold`.
std::vector<double> sound_onsets(const QString& path, int threshold, double quiet_s);

// The first channel of the first audio stream at the stream's own rate, in
// units of full scale (32768); empty `samples` when it cannot be read.
struct SoundTrack {
  int rate = 0;
  std::vector<double> samples;
};
SoundTrack sound_track(const QString& path);

// Measures of `seconds` of a track from `from` (s). Levels in dBFS: a
// full-scale square wave is 0 dB, a full-scale sine 0 dB peak, -3.01 dB RMS.
double peak_dbfs(const SoundTrack& track, double from, double seconds);
double rms_dbfs(const SoundTrack& track, double from, double seconds);
// When the track's sound sets in: the time of its first sample that reaches
// half its peak; none for a silent track.
std::optional<double> sound_onset(const SoundTrack& track);
// The amplitude (units of full scale) of the component at `hz` in `seconds`
// of a track from `from`; 0 when that holds no sample.
double tone_amplitude(const SoundTrack& track, double hz, double from, double seconds);
// The total harmonic distortion of a tone near `hz`, in percent: the
// amplitudes of harmonics 2 to 10 against the fundamental's, each read at
// its frequency through a Hann window (the fundamental's frequency found
// within 1 Hz of `hz` first, as a resampled path may shift it a little).
double tone_thd_percent(const SoundTrack& track, double hz, double from, double seconds);

// Loud onsets as a teacher's microphone hears them, mono at `rate`, in units
// of full scale: bursts of a 440 Hz tone at -6 dBFS peak, each starting at a
// random phase and lasting 60 to 150 ms, with a click (a stone set down: a
// few ms of decaying noise, -3 dBFS peak) somewhere inside each, and clicks
// of their own in some of the gaps between them. The sounds are apart by at
// least 30 ms of digital silence and of lengths that rarely repeat, so that
// each can be found again in a recording (onset_pairs()); every sample is a
// whole 16-bit value.
std::vector<double> loud_onsets(double seconds, unsigned seed, int rate = 44100);

// Loud sharp sounds as a microphone right beside them hears them, mono at
// 44100 Hz, in units of full scale and whole 16-bit values, in turn:
//   - "clap": one of the 15 hand claps that free drum kits recorded (the test
//     package hydrogen-drumkits), at a -0.9 dBFS peak;
//   - "clipped clap": one of them 3 to 20 dB too loud, cut at full scale as
//     the sound card cuts it;
//   - "noise burst": 30 ms of uniform noise up to 0.9 or to full scale.
// `count` sounds, the claps taken in turn from the `first`; drawn with
// `seed`. Empty when the claps cannot be read.
struct SharpSound {
  const char* kind;
  std::vector<double> samples;
};
std::vector<SharpSound> sharp_sounds(std::size_t count, std::size_t first, unsigned seed);
// The folder of the drum kits whose claps sharp_sounds() reads.
inline constexpr const char* kDrumKits = "/usr/share/hydrogen/data/drumkits";

// `sounds` one after another, `gap_s` of silence before each and after the last.
std::vector<double> one_after_another(const std::vector<SharpSound>& sounds, double gap_s, int rate = 44100);

// Writes `samples` (mono, in units of full scale) into both channels of a
// 16-bit WAV file at 44100 Hz.
void write_stereo_wav(const QString& path, const std::vector<double>& samples);

// The first audio stream of `path` as its decoder gives it, every channel,
// where a 16-bit track would stop at full scale: its highest sample (dBFS)
// and how many samples reach `level_dbfs`. A peak of -200 when it cannot be
// read.
struct DecodedPeak {
  double peak_dbfs = -200.0;
  std::size_t reaching = 0;
};
DecodedPeak decoded_peak(const QString& path, double level_dbfs);

// Where a recording holds the sounds of what was played, sample for sample:
// for each sound of `recorded` (a run of non-zero samples between silences
// of 2 ms or more, not cut by the recording's start or end) the run of
// `played` of about its length that it follows under the most slowly
// changing gain, among those that match it closely (a correlation of 0.95
// or more), the two runs side by side; where the recording leaves out or
// repeats a single frame (a drift correction), split into the runs between.
struct OnsetPair {
  std::vector<double> played, recorded;
};
std::vector<OnsetPair> onset_pairs(const std::vector<double>& played, const std::vector<double>& recorded, int rate);

// How fast the gain from `played` to `recorded` (aligned sample for sample)
// changes: the largest change of recorded / played from one sample to the
// next, where both played samples reach -42 dBFS, as a share of
// `full_gain` (1.0: from the full gain to nothing in one sample). A gain
// that ramps smoothly over a millisecond or more stays well below 0.025.
double fastest_gain_change(const std::vector<double>& played, const std::vector<double>& recorded, double full_gain);

// The largest sample-to-sample step of `samples`, in units of full scale.
double largest_step(const std::vector<double>& samples);

// A folder name that exercises quoting: spaces, both quotes and Chinese.
inline const char* kAwkwardFolderName = "课 程 \"引号\" 'it's' -x";

// A run's time line, handed over from the worker's own thread once the run
// has begun (from a seam the worker calls then, such as its screen grabber's
// opening): how much of the recording lies behind, on its own clock.
struct RunClock {
  Published<RecordingTimeline> timeline;
  double recorded() const {
    const std::shared_ptr<RecordingTimeline> t = timeline.get();
    return t ? t->media_time(platform::monotonic_seconds()).value_or(0.0) : 0.0;
  }
  bool paused() const {
    const std::shared_ptr<RecordingTimeline> t = timeline.get();
    return t && t->paused();
  }
};
