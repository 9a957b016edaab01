#include "audio/source_aligner.h"

#include <algorithm>
#include <cmath>

SourceAligner::SourceAligner(int rate, int channels) : rate_(rate), channels_(channels) {}

void SourceAligner::silence(std::int64_t frames, std::vector<std::int16_t>& out) {
  if (frames <= 0) return;
  out.insert(out.end(), static_cast<std::size_t>(frames * channels_), std::int16_t{0});
  written_ += frames;
  padded_ += frames;
}

void SourceAligner::place(const std::int16_t* pcm, std::int64_t frames, double capture_t,
                          const RecordingTimeline& timeline, std::vector<std::int16_t>& out) {
  if (frames <= 0) return;
  const double end_t = capture_t + static_cast<double>(frames) / rate_;
  const std::vector<RecordingTimeline::Span> spans = timeline.recorded_spans(capture_t, end_t);
  for (const RecordingTimeline::Span& s : spans) {
    const auto first = std::clamp<std::int64_t>(std::llround((s.begin - capture_t) * rate_), 0, frames);
    const auto last = std::clamp<std::int64_t>(std::llround((s.end - capture_t) * rate_), first, frames);
    if (last <= first) continue;
    // The frame nearest the span's start stands at the span's recording time.
    const double media = s.media + (static_cast<double>(first) / rate_ - (s.begin - capture_t));
    put_span(pcm + first * channels_, last - first, media, out);
  }
}

void SourceAligner::put_span(const std::int16_t* pcm, std::int64_t frames, double media,
                             std::vector<std::int16_t>& out) {
  const double error = media * rate_ - static_cast<double>(written_);  // +: the source is behind
  const double gap = GAP_S * rate_;
  std::int64_t skip = 0;
  if (!started_ || std::fabs(error) > gap) {
    if (!started_) integral_ = 0.0;
    started_ = true;
    smoothed_ = 0.0;
    owed_ = 0.0;
    const auto whole = std::llround(error);
    if (whole > 0) {
      silence(whole, out);
    } else if (whole < 0) {
      skip = std::min<std::int64_t>(-whole, frames);
      dropped_ += skip;
      // A block wholly inside audio already handed out leaves the error as
      // it was; the next one is put right the same way.
    }
  } else {
    // A proportional-integral controller on the smoothed error: the
    // integral settles on the rate difference of the two clocks, so a steady
    // drift leaves no steady error.
    const double n = static_cast<double>(frames);
    const double a = 1.0 - std::exp(-n / (SMOOTHING_S * rate_));
    smoothed_ += a * (error - smoothed_);
    const double seconds_off = smoothed_ / rate_;
    integral_ = std::clamp(integral_ + seconds_off * (n / rate_) / (CORRECTION_S * INTEGRAL_S), -MAX_CORRECTION,
                           MAX_CORRECTION);
    owed_ += std::clamp(seconds_off / CORRECTION_S + integral_, -MAX_CORRECTION, MAX_CORRECTION) * n;
  }

  const std::int64_t n = frames - skip;
  if (n <= 0) return;
  const std::int16_t* src = pcm + skip * channels_;
  // Whole frames of correction for this span: + repeat, - leave out.
  auto k = static_cast<std::int64_t>(owed_);
  k = std::clamp<std::int64_t>(k, -(n / 2), n);
  owed_ -= static_cast<double>(k);
  const std::size_t before = out.size();
  if (k == 0) {
    out.insert(out.end(), src, src + n * channels_);
  } else {
    // The edits fall at evenly spaced frames of the span.
    const std::int64_t edits = k > 0 ? k : -k;
    std::int64_t next_edit = n / (2 * edits);
    std::int64_t done = 0;
    out.reserve(out.size() + static_cast<std::size_t>((n + k) * channels_));
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int16_t* frame = src + i * channels_;
      if (done < edits && i == next_edit) {
        ++done;
        next_edit = (2 * done + 1) * n / (2 * edits);
        if (k > 0) {
          out.insert(out.end(), frame, frame + channels_);  // the frame twice
        } else {
          continue;  // left out
        }
      }
      out.insert(out.end(), frame, frame + channels_);
    }
    if (k > 0) repeated_ += k;
    else left_out_ += -k;
  }
  written_ += static_cast<std::int64_t>(out.size() - before) / channels_;
}

void SourceAligner::fill_to(double media_until, double min_s, std::vector<std::int16_t>& out) {
  const auto behind = static_cast<std::int64_t>(std::floor(media_until * rate_)) - written_;
  if (behind <= 0 || static_cast<double>(behind) < min_s * rate_) return;
  if (!started_) {
    started_ = true;
    smoothed_ = 0.0;
    owed_ = 0.0;
  }
  silence(behind, out);
}
