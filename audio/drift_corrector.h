#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

#include "audio/rate_mark.h"

// Putting a recorded track back on the wall clock after the fact.

// The wall-clock drift corrector. Rebuilds `pcm_bytes` (interleaved signed
// 16-bit little-endian samples, `channels` per frame) segment by segment
// between consecutive `marks` at `target_sr` frames per wall-clock second:
//   - a segment within 0.02 % of `nominal_sr` is copied;
//   - one within 3 % is resampled linearly to its wall-clock length;
//   - one off by more keeps its samples at their speed, followed by silence
//     up to its wall-clock length when short, never cut when long;
//   - a segment of 0.05 s or less, without frames, without data, or worth
//     fewer than 16 output frames is left out.
// Frames before the first mark's count and from the last mark's count on are
// not in the result. Returns nothing when there is nothing to correct (fewer
// than two marks, no data, no usable segment) and on failure
// ("分段动态校正失败: ..."). Prints a line per abnormal segment and a summary.
// Touches no other state.
std::optional<QByteArray> _wallclock_resample_int16(QByteArrayView pcm_bytes, const std::vector<RateMark>& marks,
                                                    int nominal_sr, int target_sr, int channels);

// The microphone track resampling: corrects the raw microphone file at
// `raw_path` (its samples after kMicRawHeaderBytes of header room) with the
// drift corrector (`audio_samplerate` as nominal and target rate) and writes
// the result as a 16-bit WAV file at `wav_path`.
// Returns true when the WAV file has been written. False, and the caller
// passes the raw file on instead, when there are fewer than two marks, when
// the corrector returns nothing, when the track would not fit in one WAV
// file ("麦克风音轨超过WAV文件上限...") or on any error
// ("麦克风分段校正写WAV失败: ...").
bool _mic_resample_mic_raw(const QString& raw_path, const QString& wav_path, const std::vector<RateMark>& marks,
                           int audio_samplerate, int audio_channels);
