#pragma once

#include <QString>
#include <QStringList>

// The ffmpeg command lines of the finishing after the fact, as argument lists
// (after the program). Paths are used as given: callers pass them through
// `_short_path` where the command wants it. Every merge copies the video
// stream into the container that the file's extension names: AVI for ".avi",
// MP4 otherwise.

// The ffmpeg format of a recording's file: "avi" for a name ending ".avi"
// (any case), else "mp4".
QString container_format(const QString& path);

// The input options of the raw microphone file: signed 16-bit little-endian
// samples at `rate`, `channels` interleaved, after kMicRawHeaderBytes of
// header room.
QStringList raw_pcm_input_options(int rate, int channels);

// The direct merge of the raw microphone file with the temporary video; the
// microphone is delayed by `offset_s` when that is more than 50 ms.
QStringList direct_merge_arguments(const QString& temp_video, int mic_rate, int channels, double offset_s,
                                   const QString& mic_path, const QString& aac_encoder, int bitrate_k,
                                   const QString& temp_output);

// The merge of the system-sound WAV with the temporary video; the sound is
// delayed by `offset_s` when that is more than 50 ms.
QStringList system_merge_arguments(const QString& temp_video, double offset_s, const QString& wav,
                                   const QString& aac_encoder, int bitrate_k, const QString& temp_output);

// The merge of a WAV file with the temporary video, its sound passed through
// `audio_filter` when one is given.
QStringList wav_merge_arguments(const QString& temp_video, const QString& wav, const QString& aac_encoder,
                                int bitrate_k, const QString& temp_output, const QString& audio_filter = {});

// The one-step merge of the temporary video (input 0), the microphone (input
// 1, read with `mic_input_options` when it is the raw file) and the system
// sound (input 2), mixed by `filter_complex` into "[a]".
QStringList mixed_merge_arguments(const QString& temp_video, const QStringList& mic_input_options,
                                  const QString& mic_input, const QString& sys_file, const QString& filter_complex,
                                  const QString& aac_encoder, int bitrate_k, const QString& temp_output);

// The video-only remux of the temporary video into the output file.
QStringList video_remux_arguments(const QString& temp_video, const QString& output);

// ffprobe: the container duration of a media file, a bare number.
QStringList duration_probe_arguments(const QString& media);

// The conversion of the raw microphone file, read at `input_rate`, into a
// 16-bit WAV file at `samplerate`. `past_wav_limit`: the result may not fit
// the 32-bit sizes of a WAV header, so ffmpeg writes an RF64 header instead
// of a wrapped one.
QStringList raw_to_wav_arguments(int input_rate, int channels, const QString& raw, int samplerate,
                                 const QString& wav, bool past_wav_limit = false);
