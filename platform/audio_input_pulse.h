#pragma once

#include <memory>

#include "platform/audio_input.h"

// Audio input on the PulseAudio client library (also PipeWire's PulseAudio
// service), talking to the sound server directly: no ALSA plugin in between,
// so blocks come at the pace the server hands them out and each block's
// capture time is known.
//
// The device list holds the server's sources, monitors left out (they record
// what a sink plays, never a microphone), then its sinks; a device's name is
// its description, the name a user sees in the sound settings. Index i of the
// list names the same source for open_audio_input until the next
// query_audio_devices().
//
// A stream asks the server for exactly the requested rate and channel count
// in 32-bit float and lets it convert. Its capture thread is our own (named
// "tavora-mic"): it runs the stream's main loop and calls the callback, one
// call at a time. Frames
// the server could not keep are not made up: the next block carries
// AUDIO_INPUT_OVERFLOW, and its capture time shows the gap. A stream on the
// default source follows the server's default when it changes; a stream on a
// chosen source ends when that source goes away, rather than record another.
//
// Connecting gives up after two seconds; a sound server is never started.
namespace platform::pulse {

// Reads the device list anew. Throws std::runtime_error when no sound server
// answers.
AudioDeviceList query_audio_devices();

// Opens an input stream on the source at `params.device` of the last list
// read (of a list read now when there was none; no device: the server's
// default source). It does not run until `start`.
// Throws std::runtime_error with the reason when no sound server answers, the
// index names no source, the default source is a monitor or there is none,
// the format is invalid, or the server refuses the stream.
std::unique_ptr<AudioInputStream> open_audio_input(const AudioInputParams& params, AudioInputCallback callback);

// The same, the callback also given each block's capture time: the clock
// reading (monotonic_seconds()) less the stream latency that the server
// reports right then, which counts everything captured and not yet read: the
// source's own buffer, the server's queue and ours, this block included. The
// library interpolates that latency between its updates; a block that follows
// a pause in delivery, and the first after start(), is timed on an update
// fetched right then. For a source fed by a sink's monitor the server counts
// a frame as captured when the sink plays it, which may lie a little after
// its arrival.
std::unique_ptr<AudioInputStream> open_audio_input(const AudioInputParams& params, AudioInputTimedCallback callback);

}  // namespace platform::pulse
