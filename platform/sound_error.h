#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// What kept the sound server from doing what was asked, told apart as far as
// the user can do something different about it.
enum class SoundErrorKind {
  NoServer,  // no sound server runs: none answers, or it went away
  NoDevice,  // the server runs but has no such device (no microphone, no output)
  Other,     // anything else: a refused stream, a request left unanswered
};

// A failure of the sound backends (microphone input, system-sound loopback).
// what() holds the server's or the library's own words, for the log.
class SoundError : public std::runtime_error {
 public:
  SoundError(SoundErrorKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  SoundErrorKind kind() const { return kind_; }

 private:
  SoundErrorKind kind_;
};

}  // namespace platform
