#include "recording/sound_alignment.h"

#include <cmath>

namespace {

bool is_set(const std::optional<double>& v) { return v && *v != 0.0; }

// Rounded to 3 decimals, in its shortest form with at least one digit after
// the point ("0.25", "-0.1", "0.0"); "None" when unknown.
QString offset_text(const std::optional<double>& v) {
  if (!v) return "None";
  QString s = QString::number(*v, 'f', 3);
  while (s.endsWith('0') && !s.endsWith(".0")) s.chop(1);
  return s;
}

struct Offsets {
  std::optional<double> mic, sys;
};

Offsets offsets(const SoundTimes& t, QStringList& lines) {
  Offsets o;
  if (is_set(t.video_start)) {
    if (is_set(t.mic_start)) o.mic = *t.mic_start - *t.video_start;
    if (is_set(t.wasapi_start)) o.sys = *t.wasapi_start - *t.video_start;
    lines << QString("音频同步(相对视频首帧): mic=%1s, sys=%2s").arg(offset_text(o.mic), offset_text(o.sys));
  } else if (is_set(t.mic_start) && is_set(t.wasapi_start)) {
    // Without the picture's start the two sounds are aligned to each other.
    const double diff = *t.wasapi_start - *t.mic_start;
    if (diff > 0) {
      o.sys = diff;
    } else {
      o.mic = -diff;
    }
    lines << QString("音频同步(仅相对差): 差=%1s").arg(QString::number(diff, 'f', 3));
  }
  return o;
}

// "aresample" to the output rate, preceded by "asetrate" at the measured
// rate when the device ran off its nominal rate by more than 0.02 %.
QString rate_fix(const SoundTimes& t, QStringList& lines) {
  const QString resample = QString("aresample=%1").arg(t.sr);
  if (!is_set(t.sys_eff) || t.sys_native == 0) return resample;
  const double ratio = *t.sys_eff / t.sys_native;
  if (std::abs(ratio - 1.0) <= 0.0002) return resample;
  lines << QString("系统声音漂移校正: 原生%1Hz, 实测%2Hz (偏差%3%), 输出%4Hz")
               .arg(t.sys_native)
               .arg(QString::number(*t.sys_eff, 'f', 2), QString::asprintf("%+.4f", 100.0 * (ratio - 1.0)))
               .arg(t.sr);
  return QString("asetrate=%1,%2").arg(QString::number(*t.sys_eff, 'f', 2), resample);
}

QString system_chain(const SoundTimes& t, const std::optional<double>& sys_off, QStringList& lines) {
  QStringList chain{rate_fix(t, lines)};
  if (const auto sync = _sync_chain(sys_off)) chain << *sync;
  return chain.join(',');
}

}  // namespace

std::optional<QString> _sync_chain(std::optional<double> offset_s) {
  if (!offset_s) return std::nullopt;
  if (*offset_s > 0.002) {
    // Every channel: the system sound keeps the device's channel count.
    const auto ms = static_cast<long long>(std::nearbyint(*offset_s * 1000.0));  // ties to even
    return QString("adelay=%1:all=1").arg(ms);
  }
  if (*offset_s < -0.002) {
    return QString("atrim=start=%1,asetpts=PTS-STARTPTS").arg(QString::number(-*offset_s, 'f', 3));
  }
  return std::nullopt;
}

SoundFilter mixed_sound_filter(const SoundTimes& t) {
  SoundFilter out;
  const Offsets o = offsets(t, out.lines);
  const QString sys = system_chain(t, o.sys, out.lines);

  QStringList parts;
  QString mic_label = "[1:a]";
  if (const auto mc = _sync_chain(o.mic)) {
    parts << "[1:a]" + *mc + "[m]";
    mic_label = "[m]";
  }
  parts << "[2:a]" + sys + "[s]";
  parts << QString("%1[s]amix=inputs=2:duration=longest,aresample=%2[a]").arg(mic_label).arg(t.sr);
  out.filter = parts.join(';');
  out.lines << "混合滤镜: " + out.filter;
  return out;
}

SoundFilter system_sound_chain(const SoundTimes& t) {
  SoundFilter out;
  std::optional<double> sys_off;
  if (is_set(t.video_start) && is_set(t.wasapi_start)) {
    sys_off = *t.wasapi_start - *t.video_start;
    out.lines << QString("音频同步(相对视频首帧): sys=%1s").arg(offset_text(sys_off));
  }
  out.filter = system_chain(t, sys_off, out.lines);
  out.lines << "系统声音滤镜: " + out.filter;
  return out;
}
