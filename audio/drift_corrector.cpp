/*
 * Corrects a microphone recording whose real sample rate strays from the nominal one. Pairs of
 * neighbouring marks, each a time and a frame count, cut the samples into segments and give each
 * its measured rate. Every segment is first planned as a plain copy, a copy padded with silence or
 * a linear resampling, and only then is the output sized and filled in one pass. The file-level
 * function wraps this: it reads the raw track, corrects it in memory and writes a WAV file.
 * Failures are logged and come back as an empty result or false, not as exceptions.
 */
#include "audio/drift_corrector.h"

#include <QFile>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "audio/microphone_path.h"
#include "audio/wav_file.h"
#include "engine/diagnostics.h"

static_assert(std::endian::native == std::endian::little, "the samples are little-endian");

namespace {

// Copy keeps the segment's own length, Keep pads it with silence up to its wall-clock length, and
// Resample stretches or squeezes it to that length.
enum class SegmentOutput { Copy, Keep, Resample };

// What one used segment contributes, decided before any sample is touched.
struct Segment {
  std::int64_t s_lo = 0;
  std::int64_t frames = 0;  // L: the frames it takes from the data
  std::int64_t n_out = 0;   // its wall-clock length at the target rate
  SegmentOutput output = SegmentOutput::Copy;
  // Both the size of the output buffer and the step from one segment to the next come from here,
  // so it has to match what the fill loop writes for each kind.
  std::int64_t out_frames() const { return output == SegmentOutput::Copy ? frames : n_out; }
};

// A float sample back to 16 bits: rounded half away from zero in single
// precision, clipped, truncated toward zero.
std::int16_t to_int16(float x) {
  // Adding half towards the sample's own sign makes the final truncation round: 2.5 becomes 3.0
  // and gives 3, -2.5 gives -3. The clamp comes before the cast because a float outside the 16-bit
  // range has no defined conversion.
  const float sign = x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
  float y = x + 0.5f * sign;
  y = std::clamp(y, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(y);
}

// L frames spread evenly over n_out frames, each channel interpolated
// linearly; the first and the last frame stand exactly at the two ends.
void resample_into(const std::int16_t* src, std::int64_t frames, std::int64_t n_out, int channels,
                   std::int16_t* dst) {
  // Needs n_out of at least 2, which the caller's minimum of 16 ensures. Three frames spread over
  // five give a step of 0.5, so output frame 1 lies halfway between source frames 0 and 1.
  const double step = static_cast<double>(frames - 1) / static_cast<double>(n_out - 1);
  const std::int64_t last = frames - 1;
  for (std::int64_t i = 0; i < n_out; ++i) {
    // The last position is set rather than multiplied out, so that rounding cannot move it off the
    // final frame.
    const double p = i == n_out - 1 ? static_cast<double>(last) : static_cast<double>(i) * step;
    const auto j = static_cast<std::int64_t>(std::floor(p));
    for (int c = 0; c < channels; ++c) {
      float v;
      // There is no frame after the last one to interpolate towards. A segment of a single frame
      // always lands here and is repeated.
      if (j >= last) {
        v = static_cast<float>(src[last * channels + c]);
      } else {
        const double a = static_cast<float>(src[j * channels + c]);
        const double b = static_cast<float>(src[(j + 1) * channels + c]);
        v = static_cast<float>(a + (b - a) * (p - static_cast<double>(j)));
      }
      dst[i * channels + c] = to_int16(v);
    }
  }
}

}  // namespace

// Gives nothing when there are fewer than two marks, no samples or no usable segment, and also
// when an argument is invalid, since the exceptions thrown inside are caught below.
std::optional<QByteArray> _wallclock_resample_int16(QByteArrayView pcm_bytes, const std::vector<RateMark>& marks,
                                                    int nominal_sr, int target_sr, int channels) {
  if (marks.size() < 2 || pcm_bytes.isEmpty()) return std::nullopt;
  try {
    if (channels < 1) throw std::invalid_argument("channels must be at least 1, got " + std::to_string(channels));
    const qsizetype frame_bytes = 2 * static_cast<qsizetype>(channels);
    if (pcm_bytes.size() % frame_bytes != 0) {
      throw std::invalid_argument(std::to_string(pcm_bytes.size()) + " bytes are not whole frames of " +
                                  std::to_string(channels) + " channels");
    }
    const std::int64_t n_src = pcm_bytes.size() / frame_bytes;

    std::vector<double> rates;
    int abnormal_segments = 0;
    std::vector<Segment> segments;
    for (std::size_t k = 0; k + 1 < marks.size(); ++k) {
      const RateMark& m0 = marks[k];
      const RateMark& m1 = marks[k + 1];
      const double dt = m1.t - m0.t;
      const std::int64_t ds = m1.frames - m0.frames;
      // Over a very short time the measured rate means little, and without new frames there is
      // none.
      if (dt <= 0.05 || ds <= 0) continue;
      // Marks may reach beyond the samples that are there, so the range is cut to them. The rate
      // below still uses the uncut mark distance.
      const std::int64_t s_lo = std::max<std::int64_t>(m0.frames, 0);
      const std::int64_t s_hi = std::min(m1.frames, n_src);
      if (s_hi <= s_lo) continue;
      // Nearest integer, ties to even (the default rounding mode).
      const auto n_out = static_cast<std::int64_t>(std::nearbyint(dt * target_sr));
      if (n_out < 16) continue;
      const double eff = static_cast<double>(ds) / dt;
      rates.push_back(eff);
      if (nominal_sr == 0) throw std::invalid_argument("nominal rate 0");
      // For example, 441441 frames in 10 s at a nominal 44100 Hz measure 44144.1 Hz, a deviation
      // of 0.001: drift, so they are resampled to 441000 frames.
      const double deviation = std::abs(eff - nominal_sr) / nominal_sr;

      Segment seg{s_lo, s_hi - s_lo, n_out, SegmentOutput::Resample};
      if (deviation > 0.03) {
        // Lost blocks or a timing fault, not drift: the samples keep their
        // speed and the missing time becomes silence at the segment's end.
        ++abnormal_segments;
        // With 44100 frames in 2 s at 44100 Hz the rate is 22050 Hz, n_out is 88200 and 44100
        // frames are missing: one second of silence. When nothing is missing, all the samples are
        // copied, even if they run longer than the wall clock.
        const std::int64_t missing = n_out - seg.frames;
        seg.output = missing > 0 ? SegmentOutput::Keep : SegmentOutput::Copy;
        diag(QString("麦克风异常段%1: %2Hz，保持原速").arg(k + 1).arg(QString::number(eff, 'f', 1)) +
             (missing > 0 ? QString("，补静音%1s").arg(QString::number(static_cast<double>(missing) / target_sr, 'f', 3))
                          : QString("，不截断样本")));
      } else if (deviation < 0.0002) {
        // Below 0.02 percent, under 9 Hz at 44100, the samples go through untouched and the
        // segment keeps its own frame count instead of n_out.
        seg.output = SegmentOutput::Copy;
      }
      segments.push_back(seg);
    }
    if (segments.empty()) return std::nullopt;

    std::int64_t total = 0;
    for (const Segment& s : segments) total += s.out_frames();
    // Left uninitialized because the loop below writes every byte: each segment fills exactly
    // out_frames() frames.
    QByteArray out(static_cast<qsizetype>(total) * frame_bytes, Qt::Uninitialized);
    const auto* src = reinterpret_cast<const std::int16_t*>(pcm_bytes.data());
    auto* dst = reinterpret_cast<std::int16_t*>(out.data());
    for (const Segment& s : segments) {
      const std::int16_t* from = src + s.s_lo * channels;
      const std::size_t taken = static_cast<std::size_t>(s.frames * frame_bytes);
      switch (s.output) {
        case SegmentOutput::Copy:
          // Whole samples come back from the float round trip unchanged.
          std::memcpy(dst, from, taken);
          break;
        case SegmentOutput::Keep:
          std::memcpy(dst, from, taken);
          std::memset(reinterpret_cast<char*>(dst) + taken, 0, static_cast<std::size_t>((s.n_out - s.frames) * frame_bytes));
          break;
        case SegmentOutput::Resample:
          resample_into(from, s.frames, s.n_out, channels, dst);
          break;
      }
      dst += s.out_frames() * channels;
    }

    // Not empty here: each segment was stored together with its rate, and a run without segments
    // has already returned.
    const auto [lowest, highest] = std::minmax_element(rates.begin(), rates.end());
    diag(QString("分段动态校正: %1段, 段速率 %2~%3Hz, 异常保速 %4段, 输出总长 %5s")
             .arg(rates.size())
             .arg(QString::number(*lowest, 'f', 1), QString::number(*highest, 'f', 1))
             .arg(abnormal_segments)
             .arg(QString::number(static_cast<double>(total) / target_sr, 'f', 2)));
    return out;
  } catch (const std::exception& e) {
    diag("分段动态校正失败: " + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

// True only once the WAV file is written. False covers too few marks, a track over the size limit,
// nothing to correct and any exception.
bool _mic_resample_mic_raw(const QString& raw_path, const QString& wav_path, const std::vector<RateMark>& marks,
                           int audio_samplerate, int audio_channels) {
  if (marks.size() < 2) return false;
  const auto too_large = [](std::uint64_t bytes) {
    diag(QString("麦克风音轨超过WAV文件上限(%1字节 > %2字节)，改用raw直传").arg(bytes).arg(kMaxWavDataBytes));
  };
  try {
    std::optional<QByteArray> corrected;
    {
      QFile raw(raw_path);
      if (!raw.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot open " + raw_path.toStdString() + ": " + raw.errorString().toStdString());
      }
      // The samples follow the header room.
      const qint64 samples = std::max<qint64>(raw.size() - kMicRawHeaderBytes, 0);
      // A track this long is not read into memory to be corrected: the
      // raw file goes on as it is.
      if (static_cast<std::uint64_t>(samples) > kMaxWavDataBytes) {
        too_large(static_cast<std::uint64_t>(samples));
        return false;
      }
      QByteArray bytes;
      if (raw.seek(kMicRawHeaderBytes)) bytes = raw.readAll();
      // Also catches a failed seek, which leaves the array empty while samples were expected.
      if (bytes.size() != samples) {
        throw std::runtime_error("cannot read " + raw_path.toStdString() + ": " + raw.errorString().toStdString());
      }
      // Source and target rate are the same: the nominal rate stays, and only the number of frames
      // changes to fit the measured time.
      corrected = _wallclock_resample_int16(bytes, marks, audio_samplerate, audio_samplerate, audio_channels);
    }
    if (!corrected) return false;
    // Checked again because stretching and added silence can make the result longer than the track
    // that passed the first check.
    if (static_cast<std::uint64_t>(corrected->size()) > kMaxWavDataBytes) {
      too_large(static_cast<std::uint64_t>(corrected->size()));
      return false;
    }
    write_wav_pcm16(wav_path, audio_channels, audio_samplerate, *corrected);
    return true;
  } catch (const std::exception& e) {
    diag("麦克风分段校正写WAV失败: " + QString::fromUtf8(e.what()));
    return false;
  }
}
