#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <cstdint>
#include <optional>

// 16-bit PCM WAV files, RIFF or RF64. The RIFF sizes are 32-bit: the whole
// file less 8 bytes must fit, which bounds the samples of a RIFF file to just
// under 4 GiB. Past that a file is RF64: the same chunks, its sizes 64-bit in
// a ds64 chunk before "fmt ", the 32-bit ones set to 0xFFFFFFFF.
inline constexpr std::uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36;

// The canonical header of a 16-bit PCM RIFF file: kWavHeaderBytes long.
inline constexpr int kWavHeaderBytes = 44;
// A header with a ds64 chunk (RF64), or a RIFF one that keeps its room in a
// JUNK chunk: kRf64HeaderBytes long.
inline constexpr int kRf64HeaderBytes = 80;

// The most bytes of samples written under a RIFF header; a file of more is
// written as RF64. Any thread. Tests lower it, so that a file of a few
// seconds is written as one of many hours is.
std::uint64_t wav_riff_limit();
void set_wav_riff_limit(std::uint64_t bytes);

enum class WavHeaderRoom {
  Least,    // kWavHeaderBytes while the samples are within wav_riff_limit()
  ForRf64,  // always kRf64HeaderBytes: for room left before the length is known
};

// The header of a 16-bit PCM WAV file of `data_bytes` bytes of samples: RIFF
// within wav_riff_limit(), else RF64 (kRf64HeaderBytes either way then).
QByteArray wav_header(int channels, int samplerate, std::uint64_t data_bytes,
                      WavHeaderRoom room = WavHeaderRoom::Least);

// What the header of a RIFF or RF64 WAVE file says, and where its parts lie.
struct WavLayout {
  static constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu;

  bool rf64 = false;
  std::uint32_t riff_field = 0;  // the 32-bit RIFF size
  qint64 ds64_at = -1;           // offset of the ds64 chunk's header; -1: none
  std::uint64_t ds64_riff = 0;
  std::uint64_t ds64_data = 0;
  qint64 junk_at = -1;           // offset of a JUNK chunk before "fmt " that can become ds64
  std::uint32_t junk_size = 0;
  std::uint16_t format = 0;      // of the fmt chunk
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
  qint64 data_at = -1;           // offset of the data chunk's header
  std::uint32_t data_field = 0;  // its 32-bit size

  // The sizes the header states; an RF64 file without ds64 states none
  // (kUnknownSize).
  std::uint64_t riff_size() const;
  std::uint64_t data_size() const;
};

// Reads the header of the RIFF or RF64 WAVE file open in `file`: its chunks
// up to the data chunk's header. None, with `why` said (in the user's words),
// when it is no such file or its data comes before a usable fmt chunk.
std::optional<WavLayout> read_wav_layout(QFile& file, QString* why);

// Writes `pcm` (interleaved signed 16-bit little-endian samples) as a WAV
// file, RF64 past wav_riff_limit(). The file takes its name only when
// complete. Throws std::runtime_error when it cannot be written.
void write_wav_pcm16(const QString& path, int channels, int samplerate, QByteArrayView pcm);

// The same for samples kept in a spill file (16-bit PCM), read back in
// pieces so they never have to fit in memory.
void write_wav_pcm16(const QString& path, int channels, int samplerate, class CaptureSpill& spill);

// The duration of a WAV file (RIFF or RF64) in seconds: the frames of its
// data chunk, as far as the file holds them, over its frame rate. Throws
// std::runtime_error when the file cannot be read as a WAV file.
double wav_duration(const QString& path);
