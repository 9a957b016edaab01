#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "audio/rate_mark.h"
#include "platform/process.h"
#include "recording/sound_alignment.h"

// What the finishing of a recording runs and touches, injectable so that every
// branch can be driven in tests.
struct FinishingServices {
  // The ffmpeg program to run (may not exist); asked afresh by every branch.
  std::function<QString()> find_ffmpeg;
  // The AAC encoder name for that program ("aac_mf" or "aac").
  std::function<QString(const QString& ffmpeg_path)> aac_encoder;
  // Runs a program to completion with its outputs captured and a time limit.
  std::function<platform::RunResult(const QString& program, const QStringList& args, double timeout_s)> run;
  // Gives `from` the name `to`, replacing a file of that name.
  std::function<bool(const QString& from, const QString& to, QString* error)> replace_file;
  // Removes a file; true when it is gone.
  std::function<bool(const QString& path)> remove_file;
  // Seconds of a monotonic clock, for the durations the finishing reports.
  std::function<double()> clock;
  double merge_timeout_s = 300.0;    // every merge and the video-only remux
  double convert_timeout_s = 60.0;   // the raw microphone file to WAV
  double probe_timeout_s = 20.0;     // the duration probe
  double live_remux_timeout_s = 120.0;  // the live sound joined to the picture

  // The real program search, child processes, file system and clock.
  static FinishingServices real();
};

// The state of a run that the finishing works from, taken when the capture,
// the sound sources and the video encoder have stopped.
struct FinishingInput {
  QString output_file;
  QString temp_video_file;
  QString audio_source = "none";  // "mic", "system", "both" or "none"
  int audio_samplerate = 44100;   // Hz, of the microphone file and the output's sound
  int audio_channels = 2;         // of the microphone data
  int audio_bitrate = 128;        // AAC, kbit/s

  // The microphone (the raw file is output_file + ".mic.raw").
  std::int64_t mic_frame_count = 0;          // frames written to the raw file
  std::vector<RateMark> mic_marks;           // its rate marks, final mark included
  std::optional<double> mic_first_frame_time;
  std::optional<double> mic_effective_rate;  // measured frames per second

  // The picture.
  std::optional<double> first_video_frame_time;

  // The system sound.
  std::optional<double> wasapi_first_frame_time;   // the recorder was unpaused (first video frame)
  std::optional<QString> sys_audio_file;           // the "both" recording's system-sound WAV
  std::optional<double> loopback_first_frame_time; // the first packet the recorder kept
  std::optional<int> loopback_samplerate;          // the rate its WAV states
  std::optional<double> loopback_effective_rate;   // its measured rate
};

// What the finishing could not do.
struct FinishingReport {
  // The sound sources of the recording that the output file lacks
  // ("麦克风", "系统声音").
  QStringList missing_sound;
  // Sound files left beside the output that hold some of it; each plays.
  QStringList kept_sound_files;
  // Files that hold some of it but could not be made playable: kept, not
  // named to the user.
  QStringList left_unplayable;
};

// Thrown inside the finishing's guards: a child that could not be started or
// a file that could not be moved or removed.
class FinishingFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A child killed at its time limit.
class FinishingTimeout : public FinishingFailure {
 public:
  using FinishingFailure::FinishingFailure;
};

// Copies `from`, from byte `skip_bytes` on, into a new file `to`. Throws
// FinishingFailure naming the file and the system's reason when a read, a
// write or the final close fails; a copy that broke off is removed.
void copy_file_tail(const QString& from, qint64 skip_bytes, const QString& to);

// The path of `output_file` without the extension of its file name.
QString output_base_name(const QString& output_file);

// Turns the temporary files of a stopped recording into the output file when
// the live-audio path has not done so, joining the recorded sound after the
// fact. Every path leaves the output file (the temporary video alone when no
// sound could be joined, and then a line that says what was lost), and
// deletes an input only once the output exists under its final name. A sound
// file whose sound the output lacks is never deleted; the report names it.
// A raw microphone file whose sound the output lacks becomes a WAV file where
// it lies (base name + "_mic.wav"); otherwise the raw file is the caller's
// to remove, unless the report holds it.
class RecordingFinisher {
 public:
  RecordingFinisher(FinishingInput input, FinishingServices services);

  FinishingReport run();

 private:
  enum class Sound { None, Mic, System };

  // The first chain.
  void mixed_merge();
  void mic_merge();
  void direct_merge(const QString& mic_raw_path);
  // The second chain.
  void system_merge();
  void base_wav_merge();
  void video_only();
  // The last way of joining the raw microphone file.
  void _fallback_merge_wav(const QString& ffmpeg_path, const QString& raw_path, const QString& wav_path);

  void timeline_diagnostic(const QString& ffmpeg_path, const QString& mic_input, bool mic_is_raw,
                           const QString& sys_file);
  FinishingReport report() const;
  // When the output lacks the microphone and no WAV holds it: its raw copy
  // becomes a WAV file where it lies.
  void keep_microphone_copy();

  // Runs a child; throws FinishingFailure when it cannot start and
  // FinishingTimeout when it was killed at `timeout_s`.
  platform::RunResult run_child(const QString& program, const QStringList& args, double timeout_s);
  // Runs a child that writes `output`, as run_child. What a run that failed
  // or was killed left of `output` is removed: it is no recording, and it
  // holds room that the rest of the finishing may need.
  platform::RunResult run_into(const QString& output, const QString& program, const QStringList& args,
                               double timeout_s);
  // Gives `from` the name `to` (replacing it); throws FinishingFailure.
  void take_name(const QString& from, const QString& to);
  // Removes a file that exists; throws FinishingFailure.
  void remove_existing(const QString& path);
  // Removes an input once the output holds what it was for; a failure is
  // printed and the finishing goes on.
  void discard(const QString& path);
  // Removes a merge output left by an earlier failed run, so that it can
  // never pass for this run's; throws FinishingFailure.
  QString fresh_merge_output();
  // Gives the temporary video the output name; a failure is printed and the
  // finishing goes on.
  void promote_temp_video();
  bool exists(const QString& path) const;
  QString mic_raw_path() const { return in_.output_file + ".mic.raw"; }
  // The rate at which the raw microphone file is read (prints its line).
  int raw_input_rate() const;
  // Hands the microphone alone on: the raw file to the WAV fallback merge,
  // a WAV file as the base WAV.
  void hand_on_microphone(const QString& ffmpeg_path, const QString& mic_input, bool mic_is_raw);
  SoundTimes sound_times() const;

  FinishingInput in_;
  FinishingServices svc_;
  QString audio_file_;                 // the base WAV: base name + ".wav"
  Sound base_wav_holds_ = Sound::None;
  QString base_wav_filter_;            // the base WAV's filter chain, if any
  bool output_done_ = false;            // the output file was made by this run
  bool mic_joined_ = false;
  bool system_joined_ = false;
  bool mic_raw_kept_ = false;           // the raw file holds the microphone: never removed
};
