#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/clock.h"
#include "platform/sound_error.h"

namespace platform {

// What the system plays on its default playback device, captured as a stream
// of packets. The loopback recorder drives one source on its capture thread:
// open, start, then read and release packets (waiting a little whenever there
// is none) until it is done, and finally destroys the source, which stops the
// stream and releases everything it holds. A source is created, used and
// destroyed on that one thread.

enum class SampleType { Float, Integer };

struct LoopbackFormat {
  int samplerate = 0;       // frames per second, nominal
  int channels = 0;         // interleaved in every frame
  int bits_per_sample = 0;  // width of one sample
  SampleType sample_type = SampleType::Float;
  int bytes_per_frame = 0;  // all channels of one frame
};

// Packet flags.
inline constexpr std::uint32_t LOOPBACK_DATA_DISCONTINUITY = 0x1;  // does not continue the previous packet
inline constexpr std::uint32_t LOOPBACK_SILENT = 0x2;              // silence; `data` is not to be read

// Time stamps count 100-ns units on the monotonic clock of clock.h.
inline constexpr std::int64_t LOOPBACK_TICKS_PER_SECOND = 10'000'000;

struct LoopbackPacket {
  const std::byte* data = nullptr;  // frames × bytes_per_frame bytes; null when silent
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
  // When the packet's first frame was captured. Successive packets of an
  // unbroken stream are stamped exactly their length apart; a stamp further on
  // than that means the stream lost that much time.
  std::int64_t time_stamp = 0;
  // Clock reading (seconds) taken right after the packet was fetched.
  double arrival = 0.0;
};

class LoopbackSource {
 public:
  virtual ~LoopbackSource() = default;

  // Finds the default playback device and returns its mix format. Gives up
  // and returns nothing as soon as `keep_going` reads false. Throws
  // std::runtime_error ("<step> failed: <reason>") when a step fails: a
  // SoundError of kind NoServer when no sound server answers, NoDevice when
  // there is no playback device to record.
  virtual std::optional<LoopbackFormat> open(const std::atomic<bool>& keep_going) = 0;

  // Starts the stream in the format `open` returned. Returns false when it
  // gave up because `keep_going` read false; throws as `open` does.
  virtual bool start(const std::atomic<bool>& keep_going) = 0;

  // Takes the next packet when one is ready, without waiting for one. On true
  // the packet holds at least one frame and its data stays valid until
  // `release_packet`, which must come before the next read.
  virtual bool read_packet(LoopbackPacket& packet) = 0;
  virtual void release_packet() = 0;

  // Waits up to `seconds`, or less when data comes.
  virtual void wait(double seconds) = 0;

  // The clock of `LoopbackPacket::arrival`.
  virtual double now() { return monotonic_seconds(); }
};

// The system's source: the monitor of the sound server's default sink, as
// 32-bit float at the sink's own rate and channel count.
std::unique_ptr<LoopbackSource> open_loopback_source();

}  // namespace platform
