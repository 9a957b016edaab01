#pragma once

#include <QString>

#include <exception>
#include <stdexcept>
#include <string>

#include "platform/sound_error.h"

// The two sound sources of a recording.
enum class SoundSource { Microphone, SystemSound };

// A sound source of a recording that could not start. what() keeps the sound
// system's own words, for the log; the user is told `cause` and `advice`,
// which name a missing microphone only when the sound server runs and has
// none, and a sound server that does not run as such.
class SoundStartError : public std::runtime_error {
 public:
  SoundStartError(SoundSource source, platform::SoundErrorKind kind, const std::string& what);
  // The failure `error`: a SoundStartError as it is, any other as the
  // failure of `source` to start (a platform::SoundError of its kind,
  // anything else of kind Other).
  static SoundStartError of(std::exception_ptr error, SoundSource source);

  SoundSource source() const { return source_; }
  platform::SoundErrorKind kind() const { return kind_; }
  // What happened, as one clause without a full stop
  // ("声音服务（PulseAudio 或 PipeWire）没有运行").
  QString cause() const;
  // What helps, a sentence.
  QString advice() const;
  // Both, on two lines.
  QString problem() const { return cause() + "。\n" + advice(); }

 private:
  SoundSource source_;
  platform::SoundErrorKind kind_;
};
