#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "recording/finishing.h"

// Joining the live AAC track to the temporary video by a stream copy. The
// live track begins at the recording time line's origin, the first video
// frame, so both inputs start together.

// The arguments of the remux (after the program).
QStringList live_remux_arguments(const QString& temp_video, const QString& live_audio, const QString& temp_output);

// What the remux works from.
struct LiveRemuxInput {
  QString output_file;
  QString temp_video_file;
  QString live_audio;
  std::optional<double> video_start;      // capture time of the first video frame
  std::optional<double> audio_zero;       // the time sample 0 of the live file stands for
  std::optional<double> last_frame_time;  // capture time of the last frame written
  long long frames_written = 0;    // the video's frames, repeats included
  long long pictures_written = 0;  // of which pictures of their own
  int fps = 0;
  double timeout_s = 120.0;
};

// Runs the remux into "_merge_tmp.<mp4|avi>" beside the output and, when it
// succeeded, gives that file the output name. Returns true when the output
// file now holds the joined recording. A run that failed or was killed
// leaves no merge file; one that could not take the output name stays.
// Prints its diagnostics.
bool fast_remux_live(const LiveRemuxInput& in, const FinishingServices& services);

// Whether the live sound file `live_audio` plays: its index gives its sound a
// length (ffprobe beside the ffmpeg program, when there is one) and its last
// seconds decode without a word from the decoder. A file the encoder could
// not complete (its disk full) fails here however large it is. `why` says
// what failed; `seconds`, when given, gets its sound's length (NaN when
// there is no ffprobe to tell it).
bool live_sound_plays(const QString& live_audio, const FinishingServices& services, QString* why,
                      double* seconds = nullptr);
