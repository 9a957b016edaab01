/*
 * Decides how a recording is finished after a failed write, and words the outcome for the user and
 * the log. The plan rests on the given facts alone and comes before the finishing; the report
 * comes after it and asks the disk again through file_kept(), so a file that no longer reads is
 * left out of the notes.
 */
#include "engine/write_fault.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "engine/disk_room.h"
#include "platform/file_io.h"

// One byte is read because opening alone does not show that the disk still gives the data; an
// empty file therefore counts as not kept.
bool file_kept(const QString& path) {
  if (path.isEmpty()) return false;
  QFile file(path);
  return file.open(QIODevice::ReadOnly) && file.read(1).size() == 1;
}

FaultPlan plan_after_fault(const FaultFacts& f) {
  FaultPlan plan;
  // Without copies there is nothing to compare with, so a sound file that exists counts as whole.
  // So does one of unknown length, tested by itself because a comparison with NaN is false. With
  // copies reaching 60 s, 59.2 s is whole and 58.5 s is not.
  plan.sound_whole = f.sound_seconds &&
                     (!f.copies_seconds || std::isnan(*f.sound_seconds) || *f.sound_seconds >= *f.copies_seconds - kSoundSlack);
  plan.needed = plan.sound_whole ? f.needed_with_sound : f.needed_from_copies;
  plan.freed = plan.sound_whole ? f.copies_bytes : 0;
  // Room 100, copies 50 and a need of 120 fit, but only with the copies dropped first. When the
  // room is unknown the plan stays at KeepApart.
  const bool fits = f.with_sound && !f.refused && f.room && *f.room + plan.freed >= plan.needed;
  if (fits) {
    plan.finish = plan.sound_whole ? FaultPlan::Finish::Join : FaultPlan::Finish::FromTheCopies;
    plan.drop_copies_first = plan.sound_whole && *f.room < plan.needed;
  }
  plan.keep_copies = f.with_sound && !plan.sound_whole && f.copies_seconds.has_value();
  return plan;
}

FaultReport report_fault(const KeptAfterFault& kept) {
  FaultReport r;
  const bool video = kept.kind == KeptAfterFault::Kind::Video;
  const bool output = file_kept(kept.output_file);
  QStringList beside;
  // Unreadable files are skipped before this is cleared, so only the files named in the note
  // decide its wording.
  bool mic_copy_only = !kept.kept_beside.empty();
  for (const KeptAfterFault::File& f : kept.kept_beside) {
    if (!file_kept(f.path)) continue;
    beside << QFileInfo(f.path).fileName() + f.holds;
    if (!f.path.endsWith("_mic.wav")) mic_copy_only = false;
  }
  const bool unnamed = file_kept(kept.unnamed);
  const bool anything = output || unnamed || !beside.isEmpty() || kept.pieces_left;
  const QString cause = write_failure_cause(kept.fault.error);
  if (kept.fault.when == FaultTime::DuringRecording) {
    r.failure = cause + "，录制已停止。";
  } else {
    r.failure = cause + (anything ? "，录制没能完整保存。" : "，录制没能保存。");
  }
  if (!anything) {
    // Why is said above it.
    r.nothing_kept = true;
    r.notes << (!video              ? QString("录音没能保存，没有留下文件。")
                : kept.with_sound ? QString("画面和声音都没能保存，没有留下文件。")
                                  : QString("画面没能保存，没有留下文件。"));
    return r;
  }
  const QString until = kept.fault.error == ENOSPC ? "磁盘满时" : "写入失败时";
  if (unnamed) r.notes << unnamed_line(kept.output_file, kept.unnamed, kept.unnamed_error);
  if (output && kept.cut_short) {
    if (!video) {
      r.notes << "录音保存到" + until + "为止。";
    } else {
      r.notes << ((kept.output_whole && kept.with_sound) ? "画面和声音保存到" : "画面保存到") + until + "为止。";
    }
  }
  if (!beside.isEmpty()) {
    if (!video) {
      r.notes << "录音没能写成一个文件，声音保留在: " + beside.join("、");
    } else if (mic_copy_only) {
      r.notes << "声音没能合并到视频中，麦克风的声音保留在: " + beside.join("、");
    } else {
      r.notes << "声音没能合并到视频中，保留在: " + beside.join("、");
    }
  }
  r.notes << kept.missing;
  if (kept.pieces_left) r.notes << pieces_left_line(kept.output_file);
  return r;
}

QString pieces_left_line(const QString& output_file) {
  return "录制的文件没能改成最终的名字，留在: " + QDir::toNativeSeparators(QFileInfo(output_file).absolutePath()) +
         "\n下次启动程序时会自动恢复。";
}

QString unnamed_line(const QString& output_file, const QString& kept_as, int error) {
  return "录音没能保存为 " + QFileInfo(output_file).fileName() + "（" + write_failure_cause(error) + "），保留在: " +
         QFileInfo(kept_as).fileName();
}

QString fault_log_line(KeptAfterFault::Kind kind, const WriteFault& fault, const QString& folder) {
  const QString what = kind == KeptAfterFault::Kind::Video ? "录制" : "录音";
  const QString where = QDir::toNativeSeparators(folder);
  const QString system_words = QString::fromStdString(platform::error_text(fault.error));
  // Tested before ENOSPC, so that a disk that fills up during the finishing is not logged as
  // having stopped the recording.
  if (fault.when == FaultTime::AfterStop) return what + "收尾时写入失败: " + system_words + ": " + where;
  if (fault.error == ENOSPC) return "磁盘空间已满，" + what + "已停止: " + where;
  return what + "文件写入失败，" + what + "已停止: " + system_words + ": " + where;
}
