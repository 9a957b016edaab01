/*
 * Picks an audio device by its position in a device list and collects the lines that explain the
 * choice. choose_audio_device drives it: it reads and prints the list, then hands a fresh one to
 * the input or the output chooser and prints what comes back. Both choosers try the default device
 * first and then make passes over the names, so the order of the passes sets the preference and
 * the list order breaks ties.
 */
#include "audio/audio_devices.h"

#include <exception>

// Keywords must be written in lower case: matches lowers the device name but not the keyword.
const QStringList blacklist_keywords = {"声音映射器",  "audio mapper",  "mapper",
                                        "主声音捕获", "mixed capture", "loopback"};
// "耳机" stands here and in speaker_keywords without conflict, since this list is tested on inputs
// and that one on outputs.
const QStringList mic_keywords = {"mic",     "麦克风", "microphone", "headset",  "耳机",
                                  "webcam",  "摄像头", "c920",       "usb audio"};
const QStringList speaker_keywords = {"speaker", "扬声器", "headphone", "耳机", "audio device"};
const QStringList mapper_keywords = {"mapper", "映射器"};
const QStringList monitor_keywords = {"monitor"};

namespace {

QString name_of(const platform::AudioDeviceInfo& device) { return QString::fromUtf8(device.name); }

bool matches(const QString& name, const QStringList& keywords) {
  const QString lower = name.toLower();
  for (const QString& keyword : keywords) {
    if (lower.contains(keyword)) return true;
  }
  return false;
}

// The two lists complement each other: "Monitor of Built-in Audio" contains no blacklist keyword
// and is caught by monitor_keywords alone.
bool is_virtual_input(const QString& name) {
  return matches(name, blacklist_keywords) || matches(name, monitor_keywords);
}

// `error` must not be null, as rethrowing a null pointer is undefined; choose_audio_device calls
// this only while an exception is being handled.
QString error_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

QStringList audio_device_list_lines(const platform::AudioDeviceList& list) {
  QStringList lines{"=== 音频设备列表 ==="};
  for (std::size_t i = 0; i < list.devices.size(); ++i) {
    const platform::AudioDeviceInfo& d = list.devices[i];
    lines << QString("设备 %1: %2 (输入通道: %3, 输出通道: %4)")
                 .arg(QString::number(i), name_of(d), QString::number(d.max_input_channels),
                      QString::number(d.max_output_channels));
  }
  lines << "===================";
  return lines;
}

// Example with three inputs, 0 "Monitor of Speakers" (the default), 1 "Line In" and 2 "USB Mic":
// the default is refused as virtual, the keyword pass skips 0, passes over 1 and returns 2.
// Without device 2, the next pass returns 1.
DeviceChoice _find_microphone_device(const platform::AudioDeviceList& list) {
  DeviceChoice choice;
  std::vector<int> inputs;
  for (std::size_t i = 0; i < list.devices.size(); ++i) {
    if (list.devices[i].max_input_channels > 0) inputs.push_back(static_cast<int>(i));
  }
  const auto name_at = [&list](int i) { return name_of(list.devices[static_cast<std::size_t>(i)]); };

  // The input the user made the default in the desktop's sound settings,
  // unless it is virtual.
  const int def = list.default_input;
  // Both ends are checked before name_at may use the index, because operator[] does not check it.
  const bool def_listed = def >= 0 && static_cast<std::size_t>(def) < list.devices.size();
  if (def_listed && list.devices[static_cast<std::size_t>(def)].max_input_channels > 0 &&
      !is_virtual_input(name_at(def))) {
    choice.lines << "使用默认输入设备: " + name_at(def);
    choice.index = def;
    return choice;
  }
  // A device named like a microphone, virtual devices skipped.
  for (int i : inputs) {
    const QString name = name_at(i);
    if (is_virtual_input(name)) {
      choice.lines << "跳过虚拟设备: " + name;
      continue;
    }
    if (matches(name, mic_keywords)) {
      choice.lines << "找到物理麦克风设备: " + name;
      choice.index = i;
      return choice;
    }
  }
  // Any input that is not virtual.
  for (int i : inputs) {
    const QString name = name_at(i);
    if (is_virtual_input(name)) continue;
    choice.lines << "使用非虚拟输入设备: " + name;
    choice.index = i;
    return choice;
  }
  // The default input, virtual or not; none when there is none.
  choice.lines << "警告: 所有输入设备都是虚拟设备，使用默认输入设备";
  // Also reached when the list has no inputs at all; without a listed default the index stays
  // empty.
  if (!def_listed) {
    choice.lines << "没有默认输入设备，不录制麦克风";
    return choice;
  }
  choice.lines << QString("默认设备ID=%1: %2").arg(QString::number(def), name_at(def));
  choice.index = def;
  return choice;
}

// Example without a default (-1) and with outputs 0 "HDMI Output" and 1 "Speaker": the keyword
// pass returns 1; if 1 were missing, the last pass would return 0.
DeviceChoice _find_system_audio_device(const platform::AudioDeviceList& list) {
  DeviceChoice choice;
  choice.lines = audio_device_list_lines(list);
  const auto name_at = [&list](int i) { return name_of(list.devices[static_cast<std::size_t>(i)]); };

  const int def = list.default_output;
  choice.lines << QString("默认输出设备ID (from int): %1").arg(def);
  if (def >= 0 && static_cast<std::size_t>(def) < list.devices.size()) {
    const QString name = name_at(def);
    // Only a mapper name rules the default out. One that matches no speaker keyword, such as "HDMI
    // Output", is still taken.
    if (!matches(name, mapper_keywords)) {
      choice.lines << "使用默认输出设备进行loopback: " + name;
      choice.index = def;
      return choice;
    }
    choice.lines << "跳过虚拟设备: " + name;
  }
  std::vector<int> outputs;
  for (std::size_t i = 0; i < list.devices.size(); ++i) {
    if (list.devices[i].max_output_channels > 0) outputs.push_back(static_cast<int>(i));
  }
  for (int i : outputs) {
    const QString name = name_at(i);
    if (matches(name, mapper_keywords) || !matches(name, speaker_keywords)) continue;
    choice.lines << "找到扬声器设备，将使用WASAPI loopback: " + name;
    choice.index = i;
    return choice;
  }
  for (int i : outputs) {
    const QString name = name_at(i);
    if (matches(name, mapper_keywords)) continue;
    choice.lines << "找到物理输出设备，将使用WASAPI loopback: " + name;
    choice.index = i;
    return choice;
  }
  // The index stays empty: no default was accepted, and each output, if there is one, has a mapper
  // name.
  choice.lines << "未找到物理输出设备，将使用默认配置";
  return choice;
}

std::optional<int> choose_audio_device(const QString& source_type, const AudioDeviceQuery& query,
                                       const std::function<void(const QString&)>& print,
                                       std::exception_ptr* failure) {
  const auto print_all = [&print](const QStringList& lines) {
    for (const QString& line : lines) print(line);
  };
  // To be called only from a catch block, since current_exception is null elsewhere. Its empty
  // result lets each handler return it directly.
  const auto failed = [&](const char* what) -> std::optional<int> {
    if (failure) *failure = std::current_exception();
    print(what + error_text(std::current_exception()));
    return std::nullopt;
  };
  try {
    // A failure here ends the call before source_type is looked at, so even an unknown key can
    // report one.
    print_all(audio_device_list_lines(query()));
  } catch (...) {
    return failed("获取音频设备失败: ");
  }
  if (source_type == "system") {
    try {
      const DeviceChoice choice = _find_system_audio_device(query());
      print_all(choice.lines);
      return choice.index;
    } catch (...) {
      return failed("查找系统声音设备失败: ");
    }
  }
  // For "both" the result is the microphone's index alone; no output device is looked up.
  if (source_type == "mic" || source_type == "both") {
    try {
      const DeviceChoice choice = _find_microphone_device(query());
      print_all(choice.lines);
      return choice.index;
    } catch (...) {
      return failed("查找麦克风设备失败: ");
    }
  }
  // `failure` is not written here, nor when a chooser finds nothing. A caller must pass it in as
  // null to tell a missing device from a failed query.
  return std::nullopt;
}
