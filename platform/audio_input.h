#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sound_error.h"

namespace platform {

// Audio input devices and capture streams, on the sound server's own client
// library (PulseAudio, also PipeWire's PulseAudio service), talking to the
// server directly, so blocks come at the pace the
// server hands them out and each block's capture time is known.
//
// The device list holds the server's sources, monitors left out (they record
// what a sink plays, never a microphone), then its sinks; a device's name is
// its description, the name a user sees in the sound settings. Device indices
// are positions in the list that `query_audio_devices` returned last; index i
// names the same source for open_audio_input until the next query.
//
// A stream asks the server for exactly the requested rate and channel count
// in 32-bit float and lets it convert. Its capture thread is our own (named
// "tavora-mic"): it runs the stream's main loop and calls the callback, one
// call at a time. Frames the server could not keep are not made up: the next
// block carries AUDIO_INPUT_OVERFLOW, and its capture time shows the gap. A
// stream on the default source follows the server's default when it changes;
// a stream on a chosen source ends when that source goes away, rather than
// record another.
//
// Connecting gives up after two seconds; a sound server is never started.

struct AudioDeviceInfo {
  std::string name;  // UTF-8
  int max_input_channels = 0;
  int max_output_channels = 0;
};

struct AudioDeviceList {
  std::vector<AudioDeviceInfo> devices;
  // The server's default source and sink; -1 when there is none (or the
  // default source is a monitor).
  int default_input = -1;
  int default_output = -1;
};

// Reads the device list anew. Throws SoundError (NoServer) when no sound
// server answers.
AudioDeviceList query_audio_devices();

// Status flags of one block.
inline constexpr std::uint32_t AUDIO_INPUT_UNDERFLOW = 0x1;   // the block holds made-up silence
inline constexpr std::uint32_t AUDIO_INPUT_OVERFLOW = 0x2;    // frames were lost before this block
inline constexpr std::uint32_t AUDIO_OUTPUT_UNDERFLOW = 0x4;
inline constexpr std::uint32_t AUDIO_OUTPUT_OVERFLOW = 0x8;
inline constexpr std::uint32_t AUDIO_PRIMING_OUTPUT = 0x10;

// The names of the flags set in `status`, joined by ", " ("input overflow").
std::string audio_status_text(std::uint32_t status);

struct AudioInputParams {
  int samplerate = 44100;
  int channels = 2;
  // Index in the device list; none: the server's default source.
  std::optional<int> device;
};

// Called on the capture thread, one call at a time, for every block: `frames`
// frames of `channels` interleaved 32-bit float samples (nominally -1.0 ..
// 1.0; valid only during the call), the block's status flags, its arrival
// time, read from monotonic_seconds() as the call begins, and its capture
// time. The block size is the server's choice and may vary. Must not throw
// and must not wait.
//
// The capture time is when the block's first frame was taken, on the clock
// of monotonic_seconds(): the clock reading less the stream latency
// that the server reports right then, which counts everything captured and
// not yet read (the source's own buffer, the server's queue and ours, this
// block included), as an update fetched when the block's first frames are
// read reports it (never the library's interpolation). The capture times of an unbroken
// stream lie one block length apart; lost frames show as a longer step. For a
// source fed by a sink's monitor the server counts a frame as captured when
// the sink plays it, which may lie a little after its arrival.
using AudioInputTimedCallback = std::function<void(const float* samples, std::size_t frames, std::uint32_t status,
                                                   double arrival, double first_frame_capture)>;

// One open input stream. Destroying it stops and closes it.
class AudioInputStream {
 public:
  virtual ~AudioInputStream() = default;
  AudioInputStream() = default;
  AudioInputStream(const AudioInputStream&) = delete;
  AudioInputStream& operator=(const AudioInputStream&) = delete;

  // Starts delivering blocks. Throws std::runtime_error (a SoundError when
  // the server's) on failure.
  virtual void start() = 0;
  // Ends delivery; once it returns the callback is not running and will not
  // be called again, and everything it wrote is visible to the caller.
  // Never fails; a stream that does not run is left as it is.
  virtual void stop() = 0;
  // Stops and releases the device. Never fails; later calls do nothing.
  virtual void close() = 0;
  // True once the stream has ended by itself (its source went away, the
  // sound server died): no block follows. Thread-safe.
  virtual bool failed() const { return false; }
};

// Opens an input stream on the source at `params.device` of the last list
// read (of a list read now when there was none; no device: the server's
// default source). It does not run until `start`. Throws SoundError with the
// reason: NoServer when no sound server answers; NoDevice when the index
// names no source, or the default source is a monitor or there is none;
// Other when the format is invalid or the server refuses the stream.
std::unique_ptr<AudioInputStream> open_audio_input(const AudioInputParams& params, AudioInputTimedCallback callback);

// The opener as a function object, for seams that hold it in a std::function.
using TimedAudioInputOpener =
    std::function<std::unique_ptr<AudioInputStream>(const AudioInputParams&, AudioInputTimedCallback)>;
inline std::unique_ptr<AudioInputStream> open_timed_audio_input(const AudioInputParams& params,
                                                                AudioInputTimedCallback callback) {
  return open_audio_input(params, std::move(callback));
}

}  // namespace platform
