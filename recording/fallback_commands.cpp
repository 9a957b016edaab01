/*
 * Builds ffmpeg and ffprobe argument lists without running anything. The order of arguments
 * carries meaning: input options act on the next "-i", and the maps count inputs from the
 * temporary video as 0. The merges share aac_output for the sound, and raw microphone input is
 * described by raw_pcm_input_options.
 */
#include "recording/fallback_commands.h"

#include <QFileInfo>

#include "audio/microphone_path.h"
#include "engine/encoder_discovery.h"

namespace {

// Must follow the inputs: there "-ac 2" makes the output stereo, whatever the source's channel
// count.
QStringList aac_output(const QString& aac_encoder, int bitrate_k) {
  return tavora::aac_arguments(aac_encoder, bitrate_k) << "-ac" << "2";
}

}  // namespace

// Only the last suffix counts: "a.AVI" gives "avi", "a.avi.tmp" gives "mp4".
QString container_format(const QString& path) {
  return QFileInfo(path).suffix().compare("avi", Qt::CaseInsensitive) == 0 ? "avi" : "mp4";
}

// Must stand before the file's "-i": raw samples do not describe themselves, and unskipped header
// bytes would be read as sound.
QStringList raw_pcm_input_options(int rate, int channels) {
  return {"-skip_initial_bytes", QString::number(kMicRawHeaderBytes), "-f", "s16le", "-ar", QString::number(rate),
          "-ac", QString::number(channels)};
}

QStringList direct_merge_arguments(const QString& temp_video, int mic_rate, int channels, double offset_s,
                                   const QString& mic_path, const QString& aac_encoder, int bitrate_k,
                                   const QString& temp_output) {
  QStringList args = {"-y", "-i", temp_video};
  args << raw_pcm_input_options(mic_rate, channels);
  // Placed between the two inputs so that it shifts the sound, not the picture: 0.12 gives
  // "-itsoffset 0.1200", while 0.05 or a negative offset adds nothing.
  if (offset_s > 0.05) args << "-itsoffset" << QString::number(offset_s, 'f', 4);
  args << "-i" << mic_path << "-c:v" << "copy" << aac_output(aac_encoder, bitrate_k) << "-map" << "0:v:0" << "-map"
       << "1:a:0" << "-shortest" << temp_output;
  return args;
}

QStringList system_merge_arguments(const QString& temp_video, double offset_s, const QString& wav,
                                   const QString& aac_encoder, int bitrate_k, const QString& temp_output) {
  QStringList args = {"-y", "-i", temp_video};
  if (offset_s > 0.05) args << "-itsoffset" << QString::number(offset_s, 'f', 4);
  // "-shortest" ends the file with the stream that runs out first. The explicit "-f" settles the
  // container even for a suffix ffmpeg does not know.
  args << "-i" << wav << "-c:v" << "copy" << aac_output(aac_encoder, bitrate_k) << "-map" << "0:v:0" << "-map"
       << "1:a:0" << "-shortest" << "-f" << container_format(temp_output) << temp_output;
  return args;
}

QStringList wav_merge_arguments(const QString& temp_video, const QString& wav, const QString& aac_encoder,
                                int bitrate_k, const QString& temp_output, const QString& audio_filter) {
  QStringList args = {"-y", "-i", temp_video, "-i", wav};
  // "-af" takes the next argument as its value, so it is added only together with a filter.
  if (!audio_filter.isEmpty()) args << "-af" << audio_filter;
  args << "-c:v" << "copy" << aac_output(aac_encoder, bitrate_k) << "-map" << "0:v:0" << "-map" << "1:a:0"
       << "-shortest" << temp_output;
  return args;
}

QStringList mixed_merge_arguments(const QString& temp_video, const QStringList& mic_input_options,
                                  const QString& mic_input, const QString& sys_file, const QString& filter_complex,
                                  const QString& aac_encoder, int bitrate_k, const QString& temp_output) {
  QStringList args = {"-y", "-i", temp_video};
  // `filter_complex` must name its result "[a]", or the second map finds no stream. The options go
  // directly before the microphone's "-i", so they do not touch the system sound.
  args << mic_input_options << "-i" << mic_input << "-i" << sys_file << "-filter_complex" << filter_complex
       << "-map" << "0:v:0" << "-map" << "[a]" << "-c:v" << "copy" << aac_output(aac_encoder, bitrate_k)
       << "-threads" << "0" << "-shortest" << temp_output;
  return args;
}

QStringList video_remux_arguments(const QString& temp_video, const QString& output) {
  return {"-y", "-i", temp_video, "-c:v", "copy", "-f", container_format(output), output};
}

QStringList duration_probe_arguments(const QString& media) {
  // The "default" writer's nw and nk switches drop the section wrapper and the key, leaving just
  // the number.
  return {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", media};
}

QStringList raw_to_wav_arguments(int input_rate, int channels, const QString& raw, int samplerate,
                                 const QString& wav, bool past_wav_limit) {
  QStringList args = {"-y"};
  args << raw_pcm_input_options(input_rate, channels) << "-i" << raw << "-c:a" << "pcm_s16le" << "-ar"
       << QString::number(samplerate);
  // With "auto", ffmpeg uses RF64 only if the size calls for it.
  if (past_wav_limit) args << "-rf64" << "auto";
  args << wav;
  return args;
}
