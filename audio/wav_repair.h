#pragma once

#include <QString>

// Completing the header of a 16-bit PCM WAV file whose writer ended before it
// could: ffmpeg's WAV muxer writes 0xFFFFFFFF for the RIFF and data sizes and
// fills them in, or turns the file into RF64 through the 28-byte JUNK chunk it
// reserved, only when it closes the file.

enum class WavHeaderState {
  Intact,      // the sizes agree with the file: left as it was
  Repaired,    // the sizes were set from the file's length
  Unreadable,  // no usable header or no samples: left as it was
  // Holds samples, but the disk refused the new sizes (under a quota, or on
  // a copy-on-write disk that has no block left even for an overwrite in
  // place): the sizes stand open as the writer left them, 0xFFFFFFFF, which
  // readers take as running to the end of the file.
  Unwritten,
};

struct WavRepairResult {
  WavHeaderState state = WavHeaderState::Unreadable;
  QString reason;  // why it is unreadable or unwritten
};

// Checks the header of the RIFF or RF64 WAVE file at `path` and, when its
// sizes claim more than the file holds (or nothing at all), sets them from the
// file's length: the data chunk then runs to the end of the file, cut to whole
// sample frames. Samples past 4 GiB make it RF64 in place of the reserved JUNK
// chunk (unreadable without one). Writes the file in place; the caller makes
// sure that nothing else writes it meanwhile.
WavRepairResult repair_wav_sizes(const QString& path);
