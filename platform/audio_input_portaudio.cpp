// Audio input through PortAudio (on Debian: ALSA, JACK and OSS host APIs;
// ALSA's "pulse" and "default" devices reach the sound server).

#include "platform/audio_input.h"

#include <portaudio.h>

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/clock.h"

namespace platform {

// Records sound through PortAudio and hands each non-empty block to a caller-supplied callback,
// and also lists the devices. Opening a stream first takes a reference on the library, then opens
// the chosen or default input device; start, stop and close then drive it from the controlling
// thread. Blocks arrive on PortAudio's own callback thread, which does not take the global lock
// and reports back only through an atomic counter. Device indices in the list are PortAudio's own,
// so an index chosen there can be passed straight to opening.
static_assert(AUDIO_INPUT_UNDERFLOW == paInputUnderflow);
static_assert(AUDIO_INPUT_OVERFLOW == paInputOverflow);
static_assert(AUDIO_OUTPUT_UNDERFLOW == paOutputUnderflow);
static_assert(AUDIO_OUTPUT_OVERFLOW == paOutputOverflow);
static_assert(AUDIO_PRIMING_OUTPUT == paPrimingOutput);

namespace {

// PortAudio is not thread-safe: every call outside the stream callback goes
// through this lock.
std::mutex& pa_mutex() {
  static std::mutex m;
  return m;
}

// Call with the PortAudio lock held, directly after the failing call: the host detail is
// library-wide state describing the last host error, so another call in between could replace it.
std::string pa_error_text(PaError err) {
  std::string text = Pa_GetErrorText(err);
  if (err == paUnanticipatedHostError) {
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (host != nullptr && host->errorText != nullptr && host->errorText[0] != '\0') {
      text += ": ";
      text += host->errorText;
    }
  }
  return text;
}

// One reference on PortAudio's initialisation (PortAudio counts them).
class PaSession {
 public:
  PaSession() {
    std::lock_guard lock(pa_mutex());
    const PaError err = Pa_Initialize();
    // Throwing from the constructor means the destructor does not run, so a failed initialisation
    // is not paired with a Pa_Terminate.
    if (err != paNoError) throw std::runtime_error("PortAudio initialisation failed: " + pa_error_text(err));
  }
  ~PaSession() {
    std::lock_guard lock(pa_mutex());
    Pa_Terminate();
  }
  PaSession(const PaSession&) = delete;
  PaSession& operator=(const PaSession&) = delete;
};

class PortAudioInputStream final : public AudioInputStream {
 public:
  explicit PortAudioInputStream(AudioInputCallback callback) : callback_(std::move(callback)) {}
  ~PortAudioInputStream() override { close(); }

  void open(const AudioInputParams& params) {
    std::lock_guard lock(pa_mutex());
    PaDeviceIndex device = paNoDevice;
    if (params.device) {
      device = *params.device;
    } else {
      device = Pa_GetDefaultInputDevice();
      if (device == paNoDevice) throw std::runtime_error("Error opening input stream: no default input device");
    }
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // A negative count is itself a PaError code, hence its use as the error argument.
    if (count < 0) throw std::runtime_error("Error querying devices: " + pa_error_text(count));
    if (device < 0 || device >= count) {
      throw std::runtime_error("Error opening input stream: no device with index " + std::to_string(device));
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr) {
      throw std::runtime_error("Error opening input stream: no device with index " + std::to_string(device));
    }
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = params.channels;
    input.sampleFormat = paFloat32;
    input.suggestedLatency = info->defaultHighInputLatency;
    input.hostApiSpecificStreamInfo = nullptr;
    // With no output parameters the stream is input only. The unspecified buffer size lets the
    // block length vary between callbacks. PortAudio keeps `this` as user data, so the object must
    // stay at its address until the stream is closed.
    const PaError err = Pa_OpenStream(&stream_, &input, nullptr, static_cast<double>(params.samplerate),
                                      paFramesPerBufferUnspecified, paNoFlag, &PortAudioInputStream::on_block, this);
    if (err != paNoError) {
      // Keeps close() from touching a stream that did not open.
      stream_ = nullptr;
      throw std::runtime_error("Error opening input stream: " + pa_error_text(err));
    }
  }

  void start() override {
    std::lock_guard lock(pa_mutex());
    if (stream_ == nullptr) throw std::runtime_error("Error starting input stream: the stream is closed");
    const PaError err = Pa_StartStream(stream_);
    if (err != paNoError) throw std::runtime_error("Error starting input stream: " + pa_error_text(err));
    // Set only after a successful start, so stop_locked() does not stop a stream that never ran.
    started_ = true;
  }

  void stop() override {
    std::lock_guard lock(pa_mutex());
    stop_locked();
  }

  void close() override {
    std::lock_guard lock(pa_mutex());
    // Makes a repeated close harmless, including the destructor's after an explicit one.
    if (stream_ == nullptr) return;
    stop_locked();
    Pa_CloseStream(stream_);
    stream_ = nullptr;
  }

 private:
  // Needs pa_mutex held by the caller. Since that lock stays held while the last block finishes,
  // the audio callback must not call start(), stop() or close(): each side would wait for the
  // other.
  void stop_locked() {
    if (stream_ == nullptr || !started_) return;
    // Waits for the callback thread to end its last block.
    Pa_StopStream(stream_);
    started_ = false;
    // Pairs with the release at the end of every block, so that what the
    // callbacks wrote is visible here whatever the host API's own hand-over.
    (void)blocks_done_.load(std::memory_order_acquire);
  }

  static int on_block(const void* input, void* /*output*/, unsigned long frames,
                      const PaStreamCallbackTimeInfo* /*time_info*/, PaStreamCallbackFlags status, void* user) {
    // Read before anything else, so the time spent in the callback does not shift the arrival
    // time.
    const double arrival = monotonic_seconds();
    auto* self = static_cast<PortAudioInputStream*>(user);
    if (input != nullptr && frames > 0) {
      try {
        // The flag word is passed on without translation; the static asserts at the top guarantee
        // that both sets of flags have equal values.
        self->callback_(static_cast<const float*>(input), static_cast<std::size_t>(frames),
                        static_cast<std::uint32_t>(status), arrival);
      } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must unwind
      } catch (...) {
        // Nothing may cross into PortAudio; the next block goes on as usual.
      }
    }
    // Runs for empty blocks and after a swallowed exception too. The count itself is not used;
    // only the release ordering matters.
    self->blocks_done_.fetch_add(1, std::memory_order_release);
    return paContinue;
  }

  PaSession session_;  // first in, last out
  AudioInputCallback callback_;
  PaStream* stream_ = nullptr;
  bool started_ = false;
  std::atomic<std::uint64_t> blocks_done_{0};
};

}  // namespace

// Joins the names of the set flags with commas; zero gives an empty string. Bits without a name
// are shown in hex: the named flags cover 0x1f, so 0x22 gives "input overflow, flags 0x20".
std::string audio_status_text(std::uint32_t status) {
  static const std::pair<std::uint32_t, const char*> names[] = {
      {AUDIO_INPUT_UNDERFLOW, "input underflow"},   {AUDIO_INPUT_OVERFLOW, "input overflow"},
      {AUDIO_OUTPUT_UNDERFLOW, "output underflow"}, {AUDIO_OUTPUT_OVERFLOW, "output overflow"},
      {AUDIO_PRIMING_OUTPUT, "priming output"},
  };
  std::string text;
  std::uint32_t known = 0;
  for (const auto& [flag, name] : names) {
    known |= flag;
    if ((status & flag) == 0) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  if ((status & ~known) != 0) {
    if (!text.empty()) text += ", ";
    char other[32];
    std::snprintf(other, sizeof other, "flags 0x%x", static_cast<unsigned>(status & ~known));
    text += other;
  }
  return text;
}

AudioDeviceList query_audio_devices() {
  // The session must be declared before the lock. Its constructor and destructor take the same
  // non-recursive mutex, so the lock has to be acquired after the one and released before the
  // other.
  PaSession session;
  std::lock_guard lock(pa_mutex());
  const PaDeviceIndex count = Pa_GetDeviceCount();
  if (count < 0) throw std::runtime_error("Error querying devices: " + pa_error_text(count));
  AudioDeviceList list;
  list.devices.reserve(static_cast<std::size_t>(count));
  for (PaDeviceIndex i = 0; i < count; ++i) {
    AudioDeviceInfo device;
    if (const PaDeviceInfo* info = Pa_GetDeviceInfo(i)) {
      device.name = info->name != nullptr ? info->name : "";
      device.max_input_channels = info->maxInputChannels;
      device.max_output_channels = info->maxOutputChannels;
    }
    // Added even when PortAudio gave no information, so that positions in the list stay equal to
    // device indices.
    list.devices.push_back(std::move(device));
  }
  // paNoDevice (no such device) and anything outside the list read as none.
  const auto in_list = [count](PaDeviceIndex index) { return index >= 0 && index < count ? index : -1; };
  list.default_input = in_list(Pa_GetDefaultInputDevice());
  list.default_output = in_list(Pa_GetDefaultOutputDevice());
  return list;
}

std::unique_ptr<AudioInputStream> open_audio_input(const AudioInputParams& params, AudioInputCallback callback) {
  auto stream = std::make_unique<PortAudioInputStream>(std::move(callback));
  // If this throws, the unique_ptr destroys the stream, which also gives back its PortAudio
  // reference.
  stream->open(params);
  return stream;
}

}  // namespace platform
