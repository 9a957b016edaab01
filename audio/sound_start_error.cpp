#include "audio/sound_start_error.h"

#include <exception>

SoundStartError::SoundStartError(SoundSource source, platform::SoundErrorKind kind, const std::string& what)
    : std::runtime_error(what), source_(source), kind_(kind) {}

SoundStartError SoundStartError::of(std::exception_ptr error, SoundSource source) {
  try {
    std::rethrow_exception(error);
  } catch (const SoundStartError& e) {
    return e;
  } catch (const platform::SoundError& e) {
    return SoundStartError(source, e.kind(), e.what());
  } catch (const std::exception& e) {
    return SoundStartError(source, platform::SoundErrorKind::Other, e.what());
  } catch (...) {
    return SoundStartError(source, platform::SoundErrorKind::Other, "unknown error");
  }
}

QString SoundStartError::cause() const {
  const bool mic = source_ == SoundSource::Microphone;
  switch (kind_) {
    case platform::SoundErrorKind::NoServer:
      return "声音服务（PulseAudio 或 PipeWire）没有运行";
    case platform::SoundErrorKind::NoDevice:
      return mic ? "没有可以录音的麦克风" : "没有播放声音的输出设备，无法录制系统声音";
    case platform::SoundErrorKind::Other:
      break;
  }
  return mic ? "麦克风无法打开" : "无法录制系统声音";
}

QString SoundStartError::advice() const {
  const bool mic = source_ == SoundSource::Microphone;
  switch (kind_) {
    case platform::SoundErrorKind::NoServer:
      return "请启动声音服务（或注销后重新登录），然后再试。";
    case platform::SoundErrorKind::NoDevice:
      return mic ? "请接上麦克风，或在系统的声音设置中选择输入设备。" : "请在系统的声音设置中选择输出设备。";
    case platform::SoundErrorKind::Other:
      break;
  }
  return mic ? "请检查系统的声音设置，或换一个麦克风再试。" : "请检查系统的声音设置后再试。";
}
