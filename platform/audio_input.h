#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Audio input devices and capture streams of the audio I/O library.
//
// Device indices are positions in the list that `query_audio_devices`
// returns; the list is the library's, all host APIs in one, in its order.

struct AudioDeviceInfo {
  std::string name;  // UTF-8
  int max_input_channels = 0;
  int max_output_channels = 0;
};

struct AudioDeviceList {
  std::vector<AudioDeviceInfo> devices;
  // The library's default devices; -1 when there is none.
  int default_input = -1;
  int default_output = -1;
};

// Reads the device list anew. Throws std::runtime_error when the audio
// library cannot be initialised.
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
  // Index in the device list; none: the library's default input device.
  std::optional<int> device;
};

// Called on the library's audio thread, one call at a time, for every block:
// `frames` frames of `channels` interleaved 32-bit float samples (nominally
// -1.0 .. 1.0; valid only during the call), the block's status flags, and its
// arrival time, read from monotonic_seconds() as the call begins. The block
// size is the library's choice and may vary. Must not throw and must not wait.
using AudioInputCallback =
    std::function<void(const float* samples, std::size_t frames, std::uint32_t status, double arrival)>;

// The same, with the block's capture time: when its first frame was taken,
// on the clock of monotonic_seconds(), as the sound server accounts for it
// (the clock reading when the block is read, less the frame's age then). The
// capture times of an unbroken stream lie one block length apart; lost frames
// show as a longer step. Offered by the PulseAudio backend
// (platform/audio_input_pulse.h).
using AudioInputTimedCallback = std::function<void(const float* samples, std::size_t frames, std::uint32_t status,
                                                   double arrival, double first_frame_capture)>;

// One open input stream. Destroying it stops and closes it.
class AudioInputStream {
 public:
  virtual ~AudioInputStream() = default;
  AudioInputStream() = default;
  AudioInputStream(const AudioInputStream&) = delete;
  AudioInputStream& operator=(const AudioInputStream&) = delete;

  // Starts delivering blocks. Throws std::runtime_error on failure.
  virtual void start() = 0;
  // Ends delivery; once it returns the callback is not running and will not
  // be called again, and everything it wrote is visible to the caller.
  // Never fails; a stream that does not run is left as it is.
  virtual void stop() = 0;
  // Stops and releases the device. Never fails; later calls do nothing.
  virtual void close() = 0;
};

// Opens an input stream of 32-bit float samples with the block size left to
// the library and the device's high input latency; it does not run until
// `start`. Throws std::runtime_error with the library's reason when the
// device index is invalid, there is no default input device, or the device
// refuses the rate or channel count.
std::unique_ptr<AudioInputStream> open_audio_input(const AudioInputParams& params, AudioInputCallback callback);

}  // namespace platform
