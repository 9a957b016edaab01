#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

#include "platform/audio_input.h"

// Which audio device a video recording with sound uses.
//
// The choosers are pure: they take a device list and return the index they
// chose together with the diagnostic lines that tell why, in order; the
// caller prints the lines. A name matches a keyword when its lower-case form
// contains the keyword.

// Input devices treated as virtual: a microphone track must not record the
// system sound through a virtual mixer.
extern const QStringList blacklist_keywords;
// Input devices taken for a physical microphone.
extern const QStringList mic_keywords;
// Output devices taken for physical speakers or headphones.
extern const QStringList speaker_keywords;
// Output devices treated as virtual.
extern const QStringList mapper_keywords;

// A monitor records what a sink plays, never a microphone: treated as virtual
// like the blacklist.
extern const QStringList monitor_keywords;

struct DeviceChoice {
  std::optional<int> index;  // none: no device
  QStringList lines;         // diagnostic lines, in order
};

// "=== 音频设备列表 ===", one line per device, "===================".
QStringList audio_device_list_lines(const platform::AudioDeviceList& list);

// The input device for the microphone stream: the default input when it is
// not virtual (the sound server's default source, the one the user chose in
// the desktop's sound settings), else by the keyword rules; none only when
// there is no usable input device and no default input device.
DeviceChoice _find_microphone_device(const platform::AudioDeviceList& list);

// The output device for the system sound: the default output first. Only
// informative: the loopback capture always records the default sink's
// monitor. Its lines begin with
// the device list.
DeviceChoice _find_system_audio_device(const platform::AudioDeviceList& list);

using AudioDeviceQuery = std::function<platform::AudioDeviceList()>;

// The device for an audio source key: prints the device list, then for
// "system" the output device and for "mic" and "both" the input device,
// each chosen on a list read anew; none for any other key. Each step reads
// the list through `query`, prints every line through `print`, and catches
// its own failures (printing them): it never throws. The failure that left
// it without a device goes to `failure` when given (why there is none: no
// sound server to ask, say).
std::optional<int> choose_audio_device(const QString& source_type, const AudioDeviceQuery& query,
                                       const std::function<void(const QString&)>& print,
                                       std::exception_ptr* failure = nullptr);
