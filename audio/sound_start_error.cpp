/*
 * Turns the failed start of a sound source into an exception that carries the source, the kind of
 * failure and the original text. of() rethrows a stored exception to find its type. cause() and
 * advice() both go through words_for(), so the two halves shown to the user match.
 */
#include "audio/sound_start_error.h"

#include <exception>

SoundStartError::SoundStartError(SoundSource source, platform::SoundErrorKind kind, const std::string& what)
    : std::runtime_error(what), source_(source), kind_(kind) {}

SoundStartError SoundStartError::of(std::exception_ptr error, SoundSource source) {
  try {
    // Rethrowing gives access to the type behind the pointer, which must not be null. The handler
    // for SoundStartError has to precede the one for std::exception, its base, or its source and
    // kind would be lost.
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

namespace {

// What a failure means to the user, and what helps.
struct Words {
  const char* cause;
  const char* advice;
};

Words words_for(SoundSource source, platform::SoundErrorKind kind) {
  const bool mic = source == SoundSource::Microphone;
  switch (kind) {
    case platform::SoundErrorKind::NoServer:
      return {"声音服务（PulseAudio 或 PipeWire）没有运行", "请启动声音服务（或注销后重新登录），然后再试。"};
    case platform::SoundErrorKind::NoDevice:
      return mic ? Words{"没有可以录音的麦克风", "请接上麦克风，或在系统的声音设置中选择输入设备。"}
                 : Words{"没有播放声音的输出设备，无法录制系统声音", "请在系统的声音设置中选择输出设备。"};
    case platform::SoundErrorKind::Other:
      break;
  }
  return mic ? Words{"麦克风无法打开", "请检查系统的声音设置，或换一个麦克风再试。"}
             : Words{"无法录制系统声音", "请检查系统的声音设置后再试。"};
}

}  // namespace

QString SoundStartError::cause() const { return words_for(source_, kind_).cause; }

QString SoundStartError::advice() const { return words_for(source_, kind_).advice; }
