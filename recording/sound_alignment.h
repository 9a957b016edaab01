#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Where the recorded sound tracks belong relative to the picture, as ffmpeg
// filters. Pure: the diagnostic lines are returned for the caller to print.

// The start times (seconds of the monotonic clock) and rates that place the
// sound of a recording. A time that is missing or zero counts as unknown.
struct SoundTimes {
  std::optional<double> video_start;   // the first video frame
  std::optional<double> mic_start;     // the first microphone block taken in
  std::optional<double> wasapi_start;  // the start of the system sound
  int sys_native = 48000;              // the rate the system-sound WAV states
  std::optional<double> sys_eff;       // the loopback device's measured rate
  int sr = 48000;                      // the rate of the output's sound
};

// The alignment filter of one sound input that began `offset_s` seconds
// after the picture (negative: before): a delay of every channel when later
// than 2 ms, a cut of its head when earlier than -2 ms, else nothing.
std::optional<QString> _sync_chain(std::optional<double> offset_s);

struct SoundFilter {
  QString filter;     // the filter graph or chain
  QStringList lines;  // the diagnostics, in order
};

// The filter graph of the merge of the microphone (input 1) and the system
// sound (input 2): each aligned to the first video frame (or to each other
// when the picture's start is unknown), the system sound's rate corrected to
// the measured one, both mixed into "[a]" at `sr`.
SoundFilter mixed_sound_filter(const SoundTimes& times);

// The filter chain of the system sound when it is the only sound of the
// merge: the same rate correction and alignment as in the mixed graph.
SoundFilter system_sound_chain(const SoundTimes& times);
