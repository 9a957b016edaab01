/*
 * Finds what a killed recording left on disk, joins it into the output it was meant to become, and
 * clears leftover pipe and encoder folders. A run removes stale folders first, then rescans the
 * given folders until the pieces of each recording have been quiet long enough for the joiner, or
 * the wait runs out. Pieces are deleted only once the output stands under its final name; an
 * existing output makes the scan skip a recording, so unfinished work must stay under another
 * name. Folders to revisit are noted in a text file guarded by one mutex.
 */
#include "recording/interrupted_recordings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "audio/wav_repair.h"
#include "engine/diagnostics.h"
#include "engine/encoder_discovery.h"
#include "recording/fallback_commands.h"
#include "recording/live_remux.h"
#include "recording/video_encoder.h"

namespace {

const QString kTempVideoTail = QStringLiteral(".temp.mp4");
const QString kPartWavTail = QStringLiteral(".part.wav");

bool exists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

QString sp(const QString& path) { return tavora::_short_path(path); }

QString error_text(const platform::RunResult& r) {
  if (!r.started) return QString::fromStdString(r.error);
  if (r.timed_out) return QStringLiteral("超时");
  return stderr_tail(r.err);
}

QDateTime newest_change(const QStringList& paths) {
  QDateTime newest;
  for (const QString& p : paths) {
    const QDateTime t = QFileInfo(p).lastModified();
    if (!newest.isValid() || t > newest) newest = t;
  }
  return newest;
}

// The process that made a pipe of the live encoder, from its name
// ("TavoraLive_<pid>_<ms>_<source>").
std::optional<pid_t> pipe_owner(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("^TavoraLive_(\\d+)_"));
  const QRegularExpressionMatch m = pattern.match(name);
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const int pid = m.captured(1).toInt(&ok);
  // Digits too large for an int leave `ok` false. 0 must not get through either: kill(0, 0) asks
  // about the caller's own process group, which would look alive.
  if (!ok || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Signal 0 sends nothing and only checks that the process exists; EPERM means that it does, under
// another user. A pid since given to another program also counts as alive, which keeps the folder.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

// These files are reported as kept when a recovery fails, and the newest change among them decides
// whether the recording is still being written, so a new kind of piece belongs here too.
QStringList InterruptedRecording::pieces() const {
  QStringList out;
  if (kind == Kind::Sound) {
    out << part_wav;
  } else {
    out << temp_video;
    if (!live_audio.isEmpty()) out << live_audio;
    out << other_sound;
  }
  return out;
}

// Works from names alone: talk.mp4.temp.mp4 stands for talk.mp4, and talk.part.wav for talk.wav. A
// video's sound files are looked up from its output name, so they are not listed when the
// .temp.mp4 is gone.
std::vector<InterruptedRecording> find_interrupted_recordings(const QString& folder) {
  std::vector<InterruptedRecording> found;
  const QDir dir(QFileInfo(folder).absoluteFilePath());
  const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  for (const QString& name : names) {
    InterruptedRecording r;
    if (name.endsWith(kTempVideoTail)) {
      const QString output_name = name.chopped(kTempVideoTail.size());
      const QString suffix = QFileInfo(output_name).suffix().toLower();
      // What remains must still be a video name: talk.temp.mp4 leaves talk, which has no suffix,
      // and .mp4.temp.mp4 leaves a suffix without a base name.
      if (QFileInfo(output_name).completeBaseName().isEmpty() || (suffix != "mp4" && suffix != "avi")) continue;
      r.kind = InterruptedRecording::Kind::Video;
      r.output_file = dir.filePath(output_name);
      r.temp_video = dir.filePath(name);
      if (exists(r.output_file + ".live.m4a")) r.live_audio = r.output_file + ".live.m4a";
      const QString base = output_base_name(r.output_file);
      for (const QString& p : {r.output_file + ".mic.raw", r.output_file + ".mic.raw_sync.raw", base + ".wav",
                               base + "_mic.wav", base + "_sys.wav"}) {
        if (exists(p)) r.other_sound << p;
      }
    } else if (name.endsWith(kPartWavTail) && name.size() > kPartWavTail.size()) {
      r.kind = InterruptedRecording::Kind::Sound;
      r.output_file = dir.filePath(name.chopped(kPartWavTail.size()) + ".wav");
      r.part_wav = dir.filePath(name);
    } else {
      continue;
    }
    // Its output exists: the recording was finished, whatever lies beside it.
    if (exists(r.output_file)) continue;
    r.last_modified = newest_change(r.pieces());
    found.push_back(std::move(r));
  }
  std::sort(found.begin(), found.end(),
            [](const InterruptedRecording& a, const InterruptedRecording& b) { return a.output_file < b.output_file; });
  return found;
}

// ---- Joining ------------------------------------------------------------------

RecoveryOutcome InterruptedRecordingJoiner::join(const InterruptedRecording& r) {
  diag("恢复中断的录制: " + r.output_file);
  // Kept in the members that copy_into and duration run, so neither may be called before this.
  // ffprobe is expected in ffmpeg's own folder.
  ffmpeg_ = svc_.find_ffmpeg();
  ffprobe_ = QFileInfo(ffmpeg_).dir().filePath("ffprobe");
  if (!exists(ffmpeg_) || !exists(ffprobe_)) {
    diag("恢复失败: 未找到 ffmpeg 或 ffprobe: " + ffmpeg_);
    return {r.output_file, false, r.pieces()};
  }
  return r.kind == InterruptedRecording::Kind::Sound ? join_sound(r) : join_video(r);
}

RecoveryOutcome InterruptedRecordingJoiner::join_video(const InterruptedRecording& r) {
  // Starts as a failure that keeps every piece, so the early returns below need no further
  // bookkeeping.
  RecoveryOutcome out{r.output_file, false, r.pieces()};
  const std::optional<double> picture = duration(r.temp_video);
  if (!picture || *picture <= 0.0) {
    diag("恢复失败: 画面文件无法读取: " + r.temp_video);
    return out;
  }
  const QString temp_output = r.output_file + ".recovering." + container_format(r.output_file);
  bool with_sound = false;
  if (!r.live_audio.isEmpty()) {
    // The joined file must last nearly as long as the picture: for 60 s of picture, anything under
    // 60 - kLiveShortfallS is rejected, and the picture alone is tried instead.
    with_sound = copy_into(live_remux_arguments(r.temp_video, r.live_audio, temp_output), temp_output,
                           *picture - kLiveShortfallS);
    if (!with_sound) diag("实时音频无法并入，只恢复画面: " + r.live_audio);
  }
  if (!with_sound && !copy_into(video_remux_arguments(sp(r.temp_video), sp(temp_output)), temp_output, 0.0)) {
    diag("恢复失败: 画面无法封装: " + r.temp_video);
    return out;
  }
  QString error;
  if (!svc_.replace_file(temp_output, r.output_file, &error) || !exists(r.output_file)) {
    diag(QString("恢复失败: 无法把 %1 改名为 %2: %3").arg(temp_output, r.output_file, error));
    remove(temp_output);
    return out;
  }

  // The output holds the recording: its pieces go, but sound that it lacks.
  out.recovered = true;
  out.kept.clear();
  // Deletion comes last: if the program dies in between, the pieces left over lie beside a
  // finished output, which the scan skips.
  remove(r.temp_video);
  QStringList sound = r.other_sound;
  if (!r.live_audio.isEmpty()) sound.prepend(r.live_audio);
  for (const QString& p : sound) {
    // The files in other_sound are not merged. Once the live track is in the output they are
    // deleted with it; without it they may be the only sound left, so they stay and are reported.
    if (with_sound) {
      remove(p);
    } else if (exists(p)) {
      out.kept << p;
    }
  }
  diag(QString("已恢复录制%1: %2").arg(with_sound ? "(画面和声音)" : "(只有画面)", r.output_file));
  for (const QString& p : out.kept) diag("声音文件保留: " + p);
  return out;
}

RecoveryOutcome InterruptedRecordingJoiner::join_sound(const InterruptedRecording& r) {
  RecoveryOutcome out{r.output_file, false, {r.part_wav}};
  // The header is mended in the part file itself, and before the probe, which could otherwise
  // judge the length by sizes that were not filled in.
  const WavRepairResult header = repair_wav_sizes(r.part_wav);
  if (header.state == WavHeaderState::Unreadable) {
    diag(QString("恢复失败: 录音文件无法读取(%1): %2").arg(header.reason, r.part_wav));
    return out;
  }
  if (header.state == WavHeaderState::Repaired) diag("录音文件头已按文件长度补全: " + r.part_wav);
  const std::optional<double> length = duration(r.part_wav);
  if (!length || *length <= 0.0) {
    diag("恢复失败: 录音文件无法读取: " + r.part_wav);
    return out;
  }
  QString error;
  // The part file itself becomes the output, so success leaves no piece to delete or to report as
  // kept.
  if (!svc_.replace_file(r.part_wav, r.output_file, &error) || !exists(r.output_file)) {
    diag(QString("恢复失败: 无法把 %1 改名为 %2: %3").arg(r.part_wav, r.output_file, error));
    return out;
  }
  out.recovered = true;
  out.kept.clear();
  diag(QString("已恢复录音(%1s): %2").arg(QString::number(*length, 'f', 2), r.output_file));
  return out;
}

// A successful exit is not enough: the file must exist and probe to a positive length of at least
// min_duration. The test against 0.0 still counts when the picture is shorter than
// kLiveShortfallS, which makes the limit negative. A rejected file is removed, which frees the
// name for the second try in join_video.
bool InterruptedRecordingJoiner::copy_into(const QStringList& args, const QString& temp_output, double min_duration) {
  const platform::RunResult res = svc_.run(ffmpeg_, args, svc_.merge_timeout_s);
  if (res.ok() && exists(temp_output)) {
    const std::optional<double> length = duration(temp_output);
    if (length && *length > 0.0 && *length >= min_duration) return true;
    diag(QString("封装结果不可用: 时长 %1s").arg(length ? QString::number(*length, 'f', 2) : QString("未知")));
  } else {
    diag("封装失败: " + error_text(res));
  }
  remove(temp_output);
  return false;
}

std::optional<double> InterruptedRecordingJoiner::duration(const QString& media) {
  const platform::RunResult r = svc_.run(ffprobe_, duration_probe_arguments(sp(media)), svc_.probe_timeout_s);
  if (!r.ok()) return std::nullopt;
  bool ok = false;
  const double d = QString::fromUtf8(r.out.data(), static_cast<qsizetype>(r.out.size())).trimmed().toDouble(&ok);
  // The answer is text such as 12.48 with a line end. N/A does not parse, but inf and nan do,
  // hence the test for a finite number.
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

void InterruptedRecordingJoiner::remove(const QString& path) {
  if (exists(path) && !svc_.remove_file(path)) diag("临时文件删除失败: " + path);
}

// ---- Pipe folders --------------------------------------------------------------

QStringList pipe_folder_bases() {
  QStringList bases;
  for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const QString value = qEnvironmentVariable(var);
    // Cleaned so that /tmp/ and /tmp compare equal and removeDuplicates drops the second.
    if (!value.isEmpty()) bases << QDir::cleanPath(value);
  }
  bases << QStringLiteral("/tmp");
  bases.removeDuplicates();
  return bases;
}

// A folder goes only if it belongs to this user, last changed before `before`, and holds no pipe
// named for another live process. Entries that name no pid, or this process's own, do not hold it
// back.
QStringList remove_stale_pipe_folders(const QStringList& bases, const QDateTime& before) {
  QStringList removed;
  const uid_t me = ::getuid();
  const pid_t self = ::getpid();
  std::set<QString> seen;
  for (const QString& base : bases) {
    const QDir dir(base);
    const QStringList names = dir.entryList({QStringLiteral("tavora-live-*")},
                                            QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
      const QString path = dir.filePath(name);
      const QByteArray native = QFile::encodeName(path);
      struct stat st {};
      // lstat looks at the entry itself and not at a link's target; the owner matters because /tmp
      // is shared between users.
      if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) continue;
      // Two bases can lead to the same directory through a link; its canonical path lets it be
      // handled once.
      if (!seen.insert(QFileInfo(path).canonicalFilePath()).second) continue;
      if (!(QFileInfo(path).lastModified() < before)) continue;
      const QDir folder(path);
      const QStringList entries = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
      const bool in_use = std::any_of(entries.begin(), entries.end(), [&](const QString& entry) {
        const std::optional<pid_t> owner = pipe_owner(entry);
        return owner && *owner != self && process_alive(*owner);
      });
      if (in_use) continue;
      // rmdir takes only an empty directory, so the entries go first. unlink leaves
      // subdirectories, and one of those makes rmdir fail, which is logged.
      for (const QString& entry : entries) ::unlink(QFile::encodeName(folder.filePath(entry)).constData());
      if (::rmdir(native.constData()) == 0) {
        removed << path;
      } else {
        diag("残留的音频管道文件夹无法删除: " + path);
      }
    }
  }
  return removed;
}

// Here the pid stands in the folder's own name, so no look inside is needed. This process counts
// as alive, which keeps its own folder, and a name without a usable pid is left alone.
QStringList remove_stale_encoder_folders(const QString& base) {
  QStringList removed;
  const uid_t me = ::getuid();
  static const QRegularExpression pattern(QStringLiteral("^%1(\\d+)-").arg(QRegularExpression::escape(kEncoderFolderPrefix)));
  const QDir dir(base);
  const QStringList names = dir.entryList({QString(kEncoderFolderPrefix) + "*"},
                                          QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    const QRegularExpressionMatch m = pattern.match(name);
    bool ok = false;
    const int pid = m.hasMatch() ? m.captured(1).toInt(&ok) : 0;
    if (!ok || pid <= 0 || process_alive(static_cast<pid_t>(pid))) continue;
    const QString path = dir.filePath(name);
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) continue;
    if (QDir(path).removeRecursively()) {
      removed << path;
    } else {
      diag("残留的视频编码器文件夹无法删除: " + path);
    }
  }
  return removed;
}

// ---- Folders with recordings not finished ------------------------------------------

namespace {

// One note file for every thread of the program.
std::mutex& unfinished_mutex() {
  // Shared by all UnfinishedFolders objects, as several may use the same file. It does not hold
  // off another process.
  static std::mutex m;
  return m;
}

QStringList read_lines(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  lines.removeDuplicates();
  return lines;
}

// Written beside the note and put in its place whole. Not synced to the
// disk: it is written as a recording starts, on the GUI thread, which must
// not wait for the disk; a note lost with the machine costs only a look in
// a folder that is not the output folder.
void write_lines(const QString& file, const QStringList& lines) {
  if (lines.isEmpty()) {
    QFile::remove(file);
    return;
  }
  QDir().mkpath(QFileInfo(file).absolutePath());
  const QString next = file + ".new";
  QFile f(next);
  const QByteArray text = (lines.join('\n') + '\n').toUtf8();
  const bool written = f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size() && f.flush();
  f.close();
  // std::rename replaces an existing file in one step, where QFile::rename refuses to; a reader
  // gets either the old list or the new one.
  if (!written || std::rename(QFile::encodeName(next).constData(), QFile::encodeName(file).constData()) != 0) {
    diag("无法记录未完成录制的文件夹: " + file + ": " + f.errorString());
    QFile::remove(next);
  }
}

// Noting and forgetting must spell a folder alike to match: /a/b/ and /a/b/../b both become /a/b.
// Links are not resolved.
QString clean_folder(const QString& folder) { return QDir::cleanPath(QFileInfo(folder).absoluteFilePath()); }

}  // namespace

UnfinishedFolders::UnfinishedFolders(QString file) : file_(std::move(file)) {}

QString UnfinishedFolders::default_file() {
  QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) data = QDir::home().filePath(".local/share");
  return QDir(data).filePath("TavoraRecorder/unfinished-folders");
}

void UnfinishedFolders::note(const QString& folder) {
  // Held across both the read and the write: two threads that each started from the old list would
  // otherwise lose one of the folders.
  const std::lock_guard lock(unfinished_mutex());
  QStringList lines = read_lines(file_);
  const QString clean = clean_folder(folder);
  if (lines.contains(clean)) return;
  lines << clean;
  write_lines(file_, lines);
}

void UnfinishedFolders::forget(const QString& folder) {
  const std::lock_guard lock(unfinished_mutex());
  QStringList lines = read_lines(file_);
  if (lines.removeAll(clean_folder(folder)) > 0) write_lines(file_, lines);
}

// The caller gets a list of its own and may forget folders while walking it.
QStringList UnfinishedFolders::folders() const {
  const std::lock_guard lock(unfinished_mutex());
  return read_lines(file_);
}

// ---- The whole run ---------------------------------------------------------------

RecoveryResult recover_interrupted_recordings(const QStringList& folders, const FinishingServices& services,
                                              const RecoveryOptions& options) {
  RecoveryResult result;
  result.removed_pipe_folders = remove_stale_pipe_folders(options.pipe_bases, QDateTime::currentDateTime());
  for (const QString& p : result.removed_pipe_folders) diag("已删除残留的音频管道文件夹: " + p);
  if (!options.encoder_base.isEmpty()) {
    result.removed_encoder_folders = remove_stale_encoder_folders(options.encoder_base);
    for (const QString& p : result.removed_encoder_folders) diag("已删除残留的视频编码器文件夹: " + p);
  }

  // Every folder once, in the order given.
  const auto interrupted = [&folders] {
    std::vector<InterruptedRecording> all;
    std::set<QString> listed;
    for (const QString& folder : folders) {
      // Compared by cleaned path, so the output folder is scanned once even when it is also noted.
      // A folder that is not there is passed over.
      if (!listed.insert(clean_folder(folder)).second || !QFileInfo(folder).isDir()) continue;
      for (InterruptedRecording& r : find_interrupted_recordings(folder)) all.push_back(std::move(r));
    }
    return all;
  };
  InterruptedRecordingJoiner joiner(services);
  // A failed recording keeps its pieces and turns up in each later scan; remembering its output
  // gives it one try per run.
  std::set<QString> handled;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.max_wait_s);
  for (;;) {
    QStringList busy;
    for (const InterruptedRecording& r : interrupted()) {
      if (handled.count(r.output_file)) continue;
      // Looked at between recordings: a join already begun runs to its end, and the outcomes so
      // far are returned.
      if (options.stop && options.stop->load()) return result;
      const double age = static_cast<double>(r.last_modified.msecsTo(QDateTime::currentDateTime())) / 1000.0;
      // With quiet_s at 5, a piece changed 2 s ago is still busy. The absolute value lets through
      // times far in the future, as after the clock was set back; a negative age would otherwise
      // count as busy.
      if (std::abs(age) < options.quiet_s) {
        busy << r.output_file;
        continue;
      }
      handled.insert(r.output_file);
      result.outcomes.push_back(joiner.join(r));
    }
    if (busy.isEmpty()) break;
    // Tested after a full pass, so even a max_wait_s of 0 gives the quiet recordings their try.
    if (std::chrono::steady_clock::now() >= give_up) {
      for (const QString& p : busy) diag("录制文件仍在写入，暂不恢复: " + p);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return result;
}

RecoveryResult recover_unfinished_recordings(const QString& folder, UnfinishedFolders& unfinished,
                                             const FinishingServices& services, const RecoveryOptions& options) {
  const QStringList noted = unfinished.folders();
  RecoveryResult result = recover_interrupted_recordings(QStringList{folder} + noted, services, options);
  if (options.stop && options.stop->load()) return result;
  for (const QString& f : noted) {
    // Not there now (a stick not plugged in): looked at again next time.
    if (!QFileInfo(f).isDir()) continue;
    // Recordings that failed or were still busy are found again here, so their folder stays noted
    // for the next run.
    if (find_interrupted_recordings(f).empty()) unfinished.forget(f);
  }
  return result;
}

// Empty when there are no outcomes. A recording whose sound could not be joined is listed as
// recovered, with the kept sound files named after it; the folder is added only when some outcome
// kept files for the user to find.
QString recovery_message(const std::vector<RecoveryOutcome>& outcomes) {
  const auto names = [](const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) out << QFileInfo(p).fileName();
    return out.join("、");
  };
  QStringList recovered;
  QStringList failed;
  QString folder;
  for (const RecoveryOutcome& o : outcomes) {
    const QString name = QFileInfo(o.output_file).fileName();
    if (!o.kept.isEmpty()) folder = QFileInfo(o.output_file).absolutePath();
    if (o.recovered) {
      recovered << (o.kept.isEmpty() ? name : name + "（声音未能恢复，已保留声音文件：" + names(o.kept) + "）");
    } else {
      failed << name + "（已保留：" + names(o.kept) + "）";
    }
  }
  if (recovered.isEmpty() && failed.isEmpty()) return {};
  // The program was killed, or the disk went away before the recording
  // could be finished.
  QString text = "上次的录制没有正常结束。";
  if (!recovered.isEmpty()) text += "\n\n中断的录制已恢复：\n" + recovered.join("\n");
  if (!failed.isEmpty()) text += "\n\n以下录制未能恢复，其文件已保留：\n" + failed.join("\n");
  if (!folder.isEmpty()) text += "\n\n文件位于：" + QDir::toNativeSeparators(folder);
  return text;
}
