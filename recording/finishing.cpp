/*
 * Joins the picture and sound files of a stopped recording into one output by running ffmpeg, and
 * falls back to the bare video when that fails. Control passes through two chains: the first
 * handles the microphone, alone or mixed with the system sound, and the second handles the base
 * WAV or a recording without sound. They communicate through output_done_, base_wav_holds_ and
 * base_wav_filter_, so the second can tell what the first has finished or handed on. Sound merges
 * are written under a temporary name and renamed on success, before their inputs are removed. The
 * microphone rescue and the report come last, because they read the flags the chains leave behind.
 */
#include "recording/finishing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "audio/drift_corrector.h"
#include "audio/microphone_path.h"
#include "audio/wav_file.h"
#include "engine/diagnostics.h"
#include "engine/encoder_discovery.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "recording/fallback_commands.h"

namespace {

// A time of exactly 0.0 counts as not measured, the same as an empty optional, so no offset is
// computed from it.
bool is_set(const std::optional<double>& v) { return v && *v != 0.0; }

QString sp(const QString& path) { return tavora::_short_path(path); }

// Why a child failed, from the end of its error output.
QString error_text(const platform::RunResult& r) { return stderr_tail(r.err); }

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Runs `f` when it goes.
template <class F>
struct AtExit {
  // Runs inside a destructor, which is noexcept, so an exception leaving it would end the program.
  F f;
  explicit AtExit(F fn) : f(std::move(fn)) {}
  // Copying is deleted because a second object would run the action twice.
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;
  ~AtExit() { f(); }
};

}  // namespace

void copy_file_tail(const QString& from, qint64 skip_bytes, const QString& to) {
  // An empty result means success. Otherwise it holds the step that broke and the system's error
  // code, which become the exception text.
  const std::optional<platform::CopyFailure> failed =
      platform::copy_file_from(QFile::encodeName(from).toStdString(), skip_bytes, QFile::encodeName(to).toStdString());
  if (!failed) return;
  using Step = platform::CopyFailure::Step;
  const char* step = failed->step == Step::Read ? "无法读取" : failed->step == Step::Create ? "无法创建" : "无法写入";
  // A read failure concerns the source; creating and writing concern the target, so the message
  // names the file that was really at fault.
  const QString& path = failed->step == Step::Read ? from : to;
  const QString why = QString::fromStdString(platform::error_text(failed->error));
  throw FinishingFailure(QString("%1 %2: %3").arg(QString::fromUtf8(step), path, why).toStdString());
}

FinishingServices FinishingServices::real() {
  FinishingServices s;
  s.find_ffmpeg = [] { return tavora::_find_ffmpeg(); };
  s.aac_encoder = [](const QString& ffmpeg_path) { return tavora::_aac_encoder(ffmpeg_path); };
  s.run = [](const QString& program, const QStringList& args, double timeout_s) {
    std::vector<std::string> argv;
    for (const QString& a : args) argv.push_back(a.toStdString());
    return platform::run_captured(program.toStdString(), argv, timeout_s);
  };
  s.replace_file = [](const QString& from, const QString& to, QString* error) {
    std::error_code ec;
    // A rename replaces an existing target but does not work across file systems. The error_code
    // overload reports that as false instead of throwing.
    std::filesystem::rename(std::filesystem::path(from.toStdString()), std::filesystem::path(to.toStdString()), ec);
    if (ec && error) *error = QString::fromStdString(ec.message());
    return !ec;
  };
  s.remove_file = [](const QString& path) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(path.toStdString()), ec);
    // Removing a file that is not there sets no error, so a path that was already gone counts as
    // removed.
    return !ec && !QFileInfo::exists(path);
  };
  s.clock = [] { return platform::monotonic_seconds(); };
  return s;
}

QString output_base_name(const QString& output_file) {
  const QString name = QFileInfo(output_file).fileName();
  const qsizetype dot = name.lastIndexOf('.');
  // The dot is looked up in the file name alone, so dots in folder names do not count. For
  // "/v/a.b/clip.mp4" the name has 8 characters with the dot at 4, so 4 characters are cut and
  // "/v/a.b/clip" remains. A name without a dot is returned whole.
  return dot < 0 ? output_file : output_file.left(output_file.size() - (name.size() - dot));
}

// `input` has been moved from by the time audio_file_ is built, so the path is read from in_. That
// relies on in_ being declared before audio_file_.
RecordingFinisher::RecordingFinisher(FinishingInput input, FinishingServices services)
    : in_(std::move(input)), svc_(std::move(services)), audio_file_(output_base_name(in_.output_file) + ".wav") {}

// An empty path stands for "no such file", which lets callers pass an unset optional's default
// straight in.
bool RecordingFinisher::exists(const QString& path) const { return !path.isEmpty() && QFileInfo::exists(path); }

// The order is fixed: the first chain may make the output or leave a base WAV, the second finishes
// what is left, and then the microphone is rescued and the result reported.
FinishingReport RecordingFinisher::run() {
  const QString& source = in_.audio_source;
  if (source == "system" && exists(audio_file_)) {
    // The base WAV is the loopback recording saved at the end of the capture.
    base_wav_holds_ = Sound::System;
    diag("系统声音WAV已由WASAPI保存，直接合并音视频...");
  } else if (source == "both") {
    mixed_merge();
  } else if (source != "none") {
    // Also reached for "system" when its WAV is missing. What follows then depends on the raw
    // microphone file and its frame count, and base_wav_merge still gets its turn.
    mic_merge();
  }

  if (source == "system" && exists(audio_file_)) {
    system_merge();
  } else if (source != "none") {
    // Runs even when the first chain has already made the output; output_done_ then keeps it from
    // merging again.
    base_wav_merge();
  } else {
    video_only();
  }

  // Must come before report(), which looks for the WAV made here and reads mic_raw_kept_.
  keep_microphone_copy();
  const FinishingReport r = report();
  if (!exists(in_.output_file)) diag("警告: 未能生成输出文件: " + in_.output_file);
  if (!r.missing_sound.isEmpty()) {
    QString line = "警告: 输出文件缺少" + r.missing_sound.join("和");
    if (exists(in_.output_file)) line += "，视频已保存: " + in_.output_file;
    diag(line);
    for (const QString& kept : r.kept_sound_files) diag("声音文件保留: " + kept);
  }
  return r;
}

// Judges missing sound by the joined flags, which are set after a merge has taken its final name,
// and kept sound by what is on disk now. A "both" recording merged from the microphone alone
// therefore lists the system sound as missing.
FinishingReport RecordingFinisher::report() const {
  FinishingReport r;
  const QString& source = in_.audio_source;
  if ((source == "mic" || source == "both") && !mic_joined_) r.missing_sound << "麦克风";
  if ((source == "system" || source == "both") && !system_joined_) r.missing_sound << "系统声音";
  const QString base = output_base_name(in_.output_file);
  for (const QString& path : {audio_file_, base + "_mic.wav", base + "_sys.wav"}) {
    if (exists(path)) r.kept_sound_files << path;
  }
  // A raw microphone file that could not be made playable stays, unnamed.
  if (exists(mic_raw_path()) && mic_raw_kept_) r.left_unplayable << mic_raw_path();
  return r;
}

void RecordingFinisher::keep_microphone_copy() {
  const QString& source = in_.audio_source;
  if ((source != "mic" && source != "both") || mic_joined_) return;
  const QString base = output_base_name(in_.output_file);
  // A base WAV counts here just when it is known to hold the microphone. In a "both" recording it
  // may hold the system sound instead, and the raw file would then still be the sole copy.
  const bool mic_in_a_wav = (exists(audio_file_) && base_wav_holds_ == Sound::Mic) || exists(base + "_mic.wav");
  // QFileInfo gives size 0 for a missing file, so this one test covers a missing raw file as well
  // as one with nothing after its header room.
  if (mic_in_a_wav || QFileInfo(mic_raw_path()).size() <= kMicRawHeaderBytes) return;
  // The output lacks the microphone and no WAV beside it holds it: its raw
  // copy becomes one where it lies, at the rate it is read at.
  const QString wav = base + "_mic.wav";
  QString why;
  if (keep_mic_raw_as_wav(mic_raw_path(), wav, in_.audio_channels, raw_input_rate(), &why)) {
    diag("麦克风声音已保存: " + wav);
  } else {
    diag("麦克风声音无法原地保存（" + why + "）: " + mic_raw_path());
    // Makes report() list the raw file as unplayable, which tells the caller not to remove it.
    mic_raw_kept_ = true;
  }
}

// ---- Helpers -------------------------------------------------------------------

platform::RunResult RecordingFinisher::run_child(const QString& program, const QStringList& args, double timeout_s) {
  // A nonzero exit status is returned rather than thrown: callers print the error output and
  // choose their own fallback.
  platform::RunResult r = svc_.run(program, args, timeout_s);
  if (!r.started) {
    throw FinishingFailure(
        QString("无法启动 %1: %2").arg(program, QString::fromStdString(r.error)).toStdString());
  }
  if (r.timed_out) {
    throw FinishingTimeout(QString("%1 运行超过 %2s，已终止")
                               .arg(QFileInfo(program).fileName(), QString::number(timeout_s))
                               .toStdString());
  }
  return r;
}

// Callers meet two kinds of failure: an exception when the child did not start or was killed, and
// a nonzero exit status otherwise. In both cases the partial output has been dealt with before
// they see it.
platform::RunResult RecordingFinisher::run_into(const QString& output, const QString& program,
                                                const QStringList& args, double timeout_s) {
  platform::RunResult r;
  try {
    r = run_child(program, args, timeout_s);
  } catch (const FinishingFailure&) {
    discard(output);
    // Rethrows the original object, so a FinishingTimeout, caught here through its base class,
    // keeps its type for the handler in system_merge.
    throw;
  }
  if (r.exit_status != 0) discard(output);
  return r;
}

void RecordingFinisher::take_name(const QString& from, const QString& to) {
  QString error;
  if (!svc_.replace_file(from, to, &error)) {
    throw FinishingFailure(QString("无法把 %1 改名为 %2: %3").arg(from, to, error).toStdString());
  }
  // Renames to other targets, such as a WAV becoming the base WAV, leave the flag alone. Once it
  // is set, promote_temp_video no longer puts the bare video over a merged output.
  if (to == in_.output_file) output_done_ = true;
}

// The strict counterpart of discard, for a file whose survival would mislead a later check. A path
// that does not exist is no error.
void RecordingFinisher::remove_existing(const QString& path) {
  if (exists(path) && !svc_.remove_file(path)) {
    throw FinishingFailure(QString("无法删除 %1").arg(path).toStdString());
  }
}

void RecordingFinisher::discard(const QString& path) {
  if (exists(path) && !svc_.remove_file(path)) diag("临时文件删除失败: " + path);
}

// The temporary file lies in the output's own folder, so the later rename stays within one
// directory. Clearing it first matters because the merges take its existence as part of the proof
// of success.
QString RecordingFinisher::fresh_merge_output() {
  const QString temp_output =
      QDir(QFileInfo(in_.output_file).absolutePath()).filePath("_merge_tmp." + container_format(in_.output_file));
  remove_existing(temp_output);
  return temp_output;
}

void RecordingFinisher::promote_temp_video() {
  // Never over an output that this run has already made.
  if (output_done_ || !exists(in_.temp_video_file)) return;
  QString error;
  // Does not throw, unlike take_name, because it is called from catch blocks and as the last
  // resort, where nothing further could handle the failure.
  if (svc_.replace_file(in_.temp_video_file, in_.output_file, &error)) {
    output_done_ = true;
  } else {
    diag(QString("临时视频改名失败: %1 -> %2: %3").arg(in_.temp_video_file, in_.output_file, error));
  }
}

// Conversion by ffmpeg and the in-place WAV rescue both take their rate from here, so the same raw
// samples get the same length and pitch either way.
int RecordingFinisher::raw_input_rate() const { return ::mic_input_rate(in_.mic_effective_rate, in_.audio_samplerate); }

SoundTimes RecordingFinisher::sound_times() const {
  SoundTimes t;
  t.video_start = in_.first_video_frame_time;
  t.mic_start = in_.mic_first_frame_time;
  // The first kept packet marks where the system WAV really begins, so it is preferred; the moment
  // of unpausing is the substitute.
  t.wasapi_start = in_.loopback_first_frame_time ? in_.loopback_first_frame_time : in_.wasapi_first_frame_time;
  // A missing, zero or negative rate becomes 48000, so the filter builders do not receive a rate
  // of zero.
  t.sys_native = in_.loopback_samplerate.value_or(0) > 0 ? *in_.loopback_samplerate : 48000;
  t.sys_eff = in_.loopback_effective_rate;
  t.sr = in_.audio_samplerate;
  return t;
}

// ---- Microphone and system sound --------------------------------------------------

void RecordingFinisher::mixed_merge() {
  diag("混合音频模式，合并麦克风和系统声音...");
  try {
    const QString raw = mic_raw_path();
    const QString mic_file = output_base_name(in_.output_file) + "_mic.wav";
    // Stays empty when there is no microphone sound. That differs from a path that is set but
    // whose file is gone, and the system-only branch below runs for the empty case alone.
    std::optional<QString> mic_input;
    bool mic_is_raw = false;
    QStringList mic_options;
    const bool have_raw = exists(raw) && in_.mic_frame_count > 0;
    // A segment needs a mark at each end, so fewer than two marks leave nothing to correct piece
    // by piece and the raw file is read at one average rate.
    if (have_raw && in_.mic_marks.size() >= 2) {
      const double started = svc_.clock();
      if (_mic_resample_mic_raw(raw, mic_file, in_.mic_marks, in_.audio_samplerate, in_.audio_channels)) {
        mic_input = mic_file;
        diag(QString("麦克风音频(分段校正WAV): %1 (校正+写盘 %2s)")
                 .arg(mic_file, QString::number(svc_.clock() - started, 'f', 1)));
      } else {
        // A failed correction does not lose the microphone: the raw file goes in directly, with
        // options that tell ffmpeg the rate and channels it cannot find in the data.
        mic_input = raw;
        mic_is_raw = true;
        mic_options = raw_pcm_input_options(raw_input_rate(), in_.audio_channels);
        diag(QString("麦克风音频(raw直传,平均法): 帧数=%1").arg(in_.mic_frame_count));
      }
    } else if (have_raw) {
      mic_input = raw;
      mic_is_raw = true;
      mic_options = raw_pcm_input_options(raw_input_rate(), in_.audio_channels);
      diag(QString("麦克风音频(raw直传): 帧数=%1").arg(in_.mic_frame_count));
    } else {
      diag("警告: 麦克风无音频数据");
    }

    // An unset path becomes an empty one, which exists() answers with false.
    const QString sys_file = in_.sys_audio_file.value_or(QString());
    if (mic_input && exists(*mic_input) && exists(sys_file)) {
      const QString ffmpeg = svc_.find_ffmpeg();
      // Prints measurements and swallows its own errors, so it has no influence on the merge.
      timeline_diagnostic(ffmpeg, *mic_input, mic_is_raw, sys_file);
      const SoundFilter graph = mixed_sound_filter(sound_times());
      for (const QString& line : graph.lines) diag(line);

      if (!exists(ffmpeg)) {
        // The system sound stays beside the output: it is not in it.
        hand_on_microphone(svc_.find_ffmpeg(), *mic_input, mic_is_raw);
        return;
      }
      const QString temp_output = fresh_merge_output();
      const QStringList args =
          mixed_merge_arguments(sp(in_.temp_video_file), mic_options, sp(*mic_input), sp(sys_file), graph.filter,
                                svc_.aac_encoder(ffmpeg), in_.audio_bitrate, sp(temp_output));
      const double started = svc_.clock();
      const platform::RunResult r = run_into(temp_output, ffmpeg, args, svc_.merge_timeout_s);
      const double video_mb = static_cast<double>(QFileInfo(in_.temp_video_file).size()) / 1024.0 / 1024.0;
      diag(QString("ffmpeg合并耗时: %1s, 视频%2MB")
               .arg(QString::number(svc_.clock() - started, 'f', 1), QString::number(video_mb, 'f', 0)));
      if (r.exit_status == 0 && exists(temp_output)) {
        // The rename comes before the flags and the removals. If it throws, the sources are still
        // there for the second chain and the rescue.
        take_name(temp_output, in_.output_file);
        mic_joined_ = system_joined_ = true;
        discard(in_.temp_video_file);
        discard(*mic_input);
        // When the raw file was itself the input, the line above has already removed it and
        // discard finds nothing to do. When a corrected WAV was used, this removes the source
        // behind it.
        discard(raw);
        discard(sys_file);
        diag("录制完成：音视频已合并(一步)");
        return;
      }
      diag("合并失败: " + error_text(r));
      // A failed mix is retried with the microphone alone. The system sound is left on disk and
      // its joined flag stays false, so it is reported as missing.
      hand_on_microphone(ffmpeg, *mic_input, mic_is_raw);
      return;
    }

    if (mic_input && exists(*mic_input)) {
      // The microphone alone.
      hand_on_microphone(svc_.find_ffmpeg(), *mic_input, mic_is_raw);
    } else if (!mic_input && exists(sys_file)) {
      // The system sound alone, put in place and at its true rate by the
      // base WAV merge.
      const SoundFilter chain = system_sound_chain(sound_times());
      // The holder and filter are recorded after the rename succeeds, so they describe a base WAV
      // that is really there. base_wav_merge then passes the filter on to ffmpeg.
      take_name(sys_file, audio_file_);
      base_wav_holds_ = Sound::System;
      base_wav_filter_ = chain.filter;
      diag("没有麦克风声音，系统声音作为基础音频合并: " + audio_file_);
      for (const QString& line : chain.lines) diag(line);
    }
  } catch (const std::exception& e) {
    // The exception ends here, so run() goes on to the second chain, which can still save the
    // picture.
    diag("混合音频处理失败: " + what(e));
  }
}

void RecordingFinisher::hand_on_microphone(const QString& ffmpeg_path, const QString& mic_input, bool mic_is_raw) {
  if (mic_is_raw) {
    // Raw samples must be converted first, so the fallback does both conversion and merge and
    // normally leaves the output done.
    _fallback_merge_wav(ffmpeg_path, mic_input, audio_file_);
  } else if (exists(mic_input)) {
    // A WAV needs just the rename: base_wav_merge finds it under that name and does the merge.
    take_name(mic_input, audio_file_);
    base_wav_holds_ = Sound::Mic;
  }
}

void RecordingFinisher::timeline_diagnostic(const QString& ffmpeg_path, const QString& mic_input, bool mic_is_raw,
                                            const QString& sys_file) {
  try {
    // The probe is looked for beside ffmpeg; without it the diagnosis is skipped silently.
    const QString probe = QFileInfo(ffmpeg_path).dir().filePath("ffprobe");
    if (!exists(probe)) return;
    const platform::RunResult r =
        run_child(probe, duration_probe_arguments(sp(in_.temp_video_file)), svc_.probe_timeout_s);
    const QString out = QString::fromUtf8(r.out.data(), static_cast<qsizetype>(r.out.size())).trimmed();
    if (r.exit_status != 0 || out.isEmpty()) return;
    bool ok = false;
    const double vdur = out.toDouble(&ok);
    if (!ok) throw FinishingFailure(QString("时长不是数字: %1").arg(out.left(100)).toStdString());
    // A zero duration gives nothing to compare against. Likewise a sound length of 0.0 below
    // leaves its part out of the line.
    if (vdur == 0.0) return;
    // The raw file has no header to tell its length.
    const double md = mic_is_raw ? 0.0 : wav_duration(mic_input);
    const double sd = wav_duration(sys_file);
    QString line = QString("时间轴诊断: 视频=%1s").arg(QString::number(vdur, 'f', 3));
    if (md != 0.0) {
      // The difference is sound minus picture with its sign: a 60.120 s microphone against a
      // 60.000 s picture prints +0.120, so plus means the sound is longer.
      line += QString(", 麦克风=%1s(差%2s)").arg(QString::number(md, 'f', 3), QString::asprintf("%+.3f", md - vdur));
    }
    if (sd != 0.0) {
      line += QString(", 系统=%1s(差%2s)").arg(QString::number(sd, 'f', 3), QString::asprintf("%+.3f", sd - vdur));
    }
    diag(line);
  } catch (const std::exception& e) {
    diag("时间轴诊断失败: " + what(e));
  }
}

// ---- Microphone ------------------------------------------------------------------

void RecordingFinisher::mic_merge() {
  diag("合并音视频...");
  try {
    const QString raw = mic_raw_path();
    if (exists(raw) && in_.mic_frame_count > 0) {
      direct_merge(raw);
    } else {
      diag("警告: 无音频数据");
    }
  } catch (const std::exception& e) {
    // Timeouts and failed starts from the direct merge end here. The picture is then saved by
    // base_wav_merge and the raw sound by keep_microphone_copy.
    diag("保存音频失败: " + what(e));
  }
}

void RecordingFinisher::direct_merge(const QString& mic_raw) {
  const QString ffmpeg = svc_.find_ffmpeg();
  if (!exists(ffmpeg)) {
    diag("未找到ffmpeg");
    // Returning without an output is enough, since base_wav_merge promotes the temporary video
    // afterwards.
    return;
  }
  double offset = 0.0;
  QString actual_mic_path = mic_raw;
  // The trimmed copy goes whichever way the merge went.
  const AtExit drop_trimmed_copy{[&] {
    // Captured by reference, so it sees the path as it is on leaving, also when an exception
    // leaves. The comparison protects the raw file itself from being deleted.
    if (actual_mic_path != mic_raw && exists(actual_mic_path)) svc_.remove_file(actual_mic_path);
  }};
  if (is_set(in_.mic_first_frame_time) && is_set(in_.first_video_frame_time)) {
    // Negative means the microphone started first. With the microphone at 10.0 and the picture at
    // 10.5 the offset is -0.5, so half a second is cut below. If either time is unset, the offset
    // stays 0.
    offset = *in_.mic_first_frame_time - *in_.first_video_frame_time;
    diag(QString("音视频同步: mic首帧=%1, video首帧=%2, 偏移=%3s")
             .arg(QString::number(*in_.mic_first_frame_time, 'f', 4),
                  QString::number(*in_.first_video_frame_time, 'f', 4), QString::number(offset, 'f', 4)));
  }
  if (offset < -0.05) {
    // The microphone began before the picture: cut its head, on a whole
    // sample frame.
    const double trim_sec = -offset;
    // Samples are 16 bits, so a frame is two bytes for each channel.
    const qint64 frame_bytes = static_cast<qint64>(in_.audio_channels) * 2;
    auto skip_bytes = static_cast<qint64>(trim_sec * in_.audio_samplerate * in_.audio_channels * 2);
    // A cut inside a frame would swap channels or split samples. For 0.1234 s at 44100 Hz stereo,
    // 21767 bytes round down to 21764, which is 5441 whole frames.
    skip_bytes -= skip_bytes % frame_bytes;
    // The cut must leave some sound after the header room. Otherwise the microphone is merged
    // uncut with an offset of 0.
    if (skip_bytes < QFileInfo(mic_raw).size() - kMicRawHeaderBytes) {
      // Copied from there on, the copy keeps header room of its own: the
      // room skipped when it is read holds the samples cut.
      actual_mic_path = mic_raw + "_sync.raw";
      // The path is set before copying, so the guard above already covers the copy if this throws.
      copy_file_tail(mic_raw, skip_bytes, actual_mic_path);
      diag(QString("音频同步: 截去开头 %1s (%2 bytes), 文件=%3")
               .arg(QString::number(trim_sec, 'f', 4))
               .arg(skip_bytes)
               .arg(actual_mic_path));
    } else {
      offset = 0.0;
      diag("音频同步: 偏移过大，跳过trim(音频太短)");
    }
  }
  const int rate = raw_input_rate();
  if (offset > 0.05) diag(QString("音频同步: 延迟音频 %1s 匹配视频").arg(QString::number(offset, 'f', 4)));
  const QString temp_output = fresh_merge_output();
  const QStringList args = direct_merge_arguments(sp(in_.temp_video_file), rate, in_.audio_channels, offset,
                                                  sp(actual_mic_path), svc_.aac_encoder(ffmpeg), in_.audio_bitrate,
                                                  sp(temp_output));
  diag(QString("直接合并(raw+video): 帧数=%1").arg(in_.mic_frame_count));
  // A nonzero exit leads to the fallback below, while a timeout or a failed start throws past it
  // to mic_merge.
  const platform::RunResult r = run_into(temp_output, ffmpeg, args, svc_.merge_timeout_s);
  if (r.exit_status == 0 && exists(temp_output)) {
    take_name(temp_output, in_.output_file);
    mic_joined_ = true;
    discard(in_.temp_video_file);
    diag("录制完成：音视频已合并(直接)");
  } else {
    diag("直接合并失败，回退: " + error_text(r));
    _fallback_merge_wav(ffmpeg, mic_raw, audio_file_);
  }
}

void RecordingFinisher::_fallback_merge_wav(const QString& ffmpeg_path, const QString& raw_path,
                                            const QString& wav_path) {
  try {
    // Read at the measured rate and resampled to the nominal one: the sound
    // keeps its wall-clock length on average.
    const int rate = raw_input_rate();
    // Estimates the size after resampling: 17,600,000 data bytes read at 44000 Hz and written at
    // 44100 Hz become 17,640,000. The result tells raw_to_wav_arguments whether the data exceeds
    // kMaxWavDataBytes. Floating point keeps the product from overflowing.
    const double wav_bytes =
        static_cast<double>(QFileInfo(raw_path).size() - kMicRawHeaderBytes) * in_.audio_samplerate / rate;
    const platform::RunResult conversion =
        run_into(wav_path, ffmpeg_path,
                 raw_to_wav_arguments(rate, in_.audio_channels, raw_path, in_.audio_samplerate, wav_path,
                                      wav_bytes > static_cast<double>(kMaxWavDataBytes)),
                 svc_.convert_timeout_s);
    if (conversion.exit_status != 0 || !exists(wav_path)) {
      // Said only when ffmpeg says why (a missing raw file says nothing new).
      if (conversion.exit_status != 0 && exists(raw_path)) diag("转换WAV失败: " + error_text(conversion));
      // Without a WAV the picture becomes the output by itself. mic_joined_ stays false, so
      // keep_microphone_copy still tries to save the raw sound.
      take_name(in_.temp_video_file, in_.output_file);
      return;
    }
    // Set as soon as the WAV exists, not after the merge: if the merge fails, this tells
    // keep_microphone_copy that the microphone already has a copy.
    base_wav_holds_ = Sound::Mic;
    const QString temp_output = fresh_merge_output();
    const platform::RunResult merge =
        run_into(temp_output, ffmpeg_path,
                 wav_merge_arguments(in_.temp_video_file, wav_path, svc_.aac_encoder(ffmpeg_path), in_.audio_bitrate,
                                     temp_output),
                 svc_.merge_timeout_s);
    if (merge.exit_status == 0 && exists(temp_output)) {
      take_name(temp_output, in_.output_file);
      mic_joined_ = true;
      discard(in_.temp_video_file);
      discard(wav_path);
      diag("录制完成：音视频已合并(回退)");
    } else {
      diag("回退合并失败: " + error_text(merge));
      // The converted sound stays beside the output: it is not in it.
      take_name(in_.temp_video_file, in_.output_file);
    }
  } catch (const std::exception& e) {
    // Also reached when a child timed out or one of the renames above failed. The picture is then
    // given its final name here, unless the output is already done.
    diag("回退合并失败: " + what(e));
    // A failure here reaches the caller.
    if (!output_done_ && exists(in_.temp_video_file)) take_name(in_.temp_video_file, in_.output_file);
  }
}

// ---- System sound ------------------------------------------------------------------

void RecordingFinisher::system_merge() {
  const QString ffmpeg = svc_.find_ffmpeg();
  if (!exists(ffmpeg)) {
    diag("警告: 未找到 ffmpeg，已保存视频文件");
    // The WAV is not touched, so the report finds it and names it as kept.
    promote_temp_video();
    diag("视频文件: " + in_.output_file);
    diag("音频文件: " + audio_file_);
    return;
  }
  try {
    diag("合并音视频: " + in_.temp_video_file + " + " + audio_file_);
    const QString temp_output = fresh_merge_output();
    double offset = 0.0;
    // The WAV begins with the first packet the recorder kept, which can come
    // well after it was let through at the first video frame.
    const std::optional<double> sys_start =
        is_set(in_.loopback_first_frame_time) ? in_.loopback_first_frame_time : in_.wasapi_first_frame_time;
    if (is_set(sys_start) && is_set(in_.first_video_frame_time)) {
      // With the first video frame at 100.00 and the first packet at 100.32, the sound is 0.32 s
      // late. The 0.05 threshold decides just whether the line is printed; the offset is passed on
      // either way.
      offset = *sys_start - *in_.first_video_frame_time;
      if (offset > 0.05) diag(QString("系统音频同步: 延迟 %1s").arg(QString::number(offset, 'f', 4)));
    }
    const platform::RunResult r =
        run_into(temp_output, ffmpeg,
                 system_merge_arguments(sp(in_.temp_video_file), offset, sp(audio_file_), svc_.aac_encoder(ffmpeg),
                                        in_.audio_bitrate, sp(temp_output)),
                 svc_.merge_timeout_s);
    if (r.exit_status == 0 && exists(temp_output)) {
      take_name(temp_output, in_.output_file);
      system_joined_ = true;
      discard(in_.temp_video_file);
      discard(audio_file_);
      diag("录制完成：音视频已合并");
      return;
    }
    // A run that exits with 0 but leaves no file has no error output worth quoting, so that case
    // gets its own text.
    diag("ffmpeg 合并失败: " + (r.exit_status != 0 ? error_text(r) : QString("输出文件不存在")));
    promote_temp_video();
  } catch (const FinishingTimeout&) {
    // This handler has to stand before the general one, which would otherwise catch the timeout
    // too.
    diag("ffmpeg 处理超时");
    promote_temp_video();
  } catch (const std::exception& e) {
    diag("音频处理错误: " + what(e));
    promote_temp_video();
  }
}

// ---- Base WAV, or the picture alone ----------------------------------------------------

void RecordingFinisher::base_wav_merge() {
  // Needs both inputs and an output not yet made. This is where a corrected microphone WAV or a
  // lone system sound from mixed_merge gets joined.
  if (exists(audio_file_) && exists(in_.temp_video_file) && !output_done_) {
    const QString ffmpeg = svc_.find_ffmpeg();
    if (!exists(ffmpeg)) {
      promote_temp_video();
      return;
    }
    try {
      diag("合并音视频: " + in_.temp_video_file + " + " + audio_file_);
      const QString temp_output = fresh_merge_output();
      const platform::RunResult r =
          run_into(temp_output, ffmpeg,
                   wav_merge_arguments(sp(in_.temp_video_file), sp(audio_file_), svc_.aac_encoder(ffmpeg),
                                       in_.audio_bitrate, sp(temp_output), base_wav_filter_),
                   svc_.merge_timeout_s);
      if (r.exit_status == 0 && exists(temp_output)) {
        take_name(temp_output, in_.output_file);
        // The file name does not tell whose sound the WAV holds, so the holder recorded by the
        // first chain decides which source counts as joined.
        if (base_wav_holds_ == Sound::Mic) mic_joined_ = true;
        if (base_wav_holds_ == Sound::System) system_joined_ = true;
        discard(in_.temp_video_file);
        discard(audio_file_);
        diag("录制完成：音视频已合并");
        return;
      }
      diag("合并失败: " + error_text(r));
      promote_temp_video();
    } catch (const std::exception& e) {
      diag("合并异常: " + what(e));
      promote_temp_video();
    }
  } else if (output_done_ || (!exists(in_.temp_video_file) && exists(in_.output_file))) {
    // Reached when the first chain finished the job, or when no temporary video is left but the
    // output is there.
    diag("录制完成");
  } else {
    // No sound could be joined: the recording ends as video alone.
    promote_temp_video();
  }
}

void RecordingFinisher::video_only() {
  const QString ffmpeg = svc_.find_ffmpeg();
  if (!exists(ffmpeg)) {
    promote_temp_video();
    return;
  }
  const QStringList args = video_remux_arguments(sp(in_.temp_video_file), sp(in_.output_file));
  // Calls the service directly instead of run_child, because there is no try block here: a failed
  // start and a timeout are handled below as plain results. ffmpeg writes straight to the final
  // name.
  const platform::RunResult r = svc_.run(ffmpeg, args, svc_.merge_timeout_s);
  if (!r.started) {
    diag("视频处理错误: " + QString::fromStdString(r.error));
    promote_temp_video();
    diag("录制完成(异常回退)");
    return;
  }
  if (r.timed_out) {
    diag("ffmpeg 处理超时");
    // The rename replaces whatever the killed run left under the output name with the complete
    // temporary video.
    promote_temp_video();
    diag("录制完成(超时回退)");
    return;
  }
  // Success needs the output under its final name before the input goes.
  if (r.exit_status == 0 && exists(in_.output_file)) {
    output_done_ = true;
    discard(in_.temp_video_file);
    diag("录制完成");
    return;
  }
  diag("ffmpeg 错误: " + error_text(r));
  // Covers a nonzero exit and an exit of 0 without an output file; output_done_ is still false, so
  // the temporary video can take the name.
  promote_temp_video();
  diag("录制完成(回退)");
}
