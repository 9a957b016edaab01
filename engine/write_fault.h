#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// What a failed write of a recording's files leaves behind, and how the
// result tells it: one answer for the video and the sound-only recordings,
// whether the write failed while recording or while the recording was being
// finished after its stop.

// Whether `path` is a file that is kept: it can be read. A disk that failed
// may still list the names (and sizes) of files it no longer gives. The one
// answer to "is this file there" for the workers and for the result box.
bool file_kept(const QString& path);

// When a write of the recording's files failed.
enum class FaultTime {
  DuringRecording,  // the recording stopped there
  AfterStop,        // the last fragments, the joining or a rename after 停止
};

struct WriteFault {
  int error = 0;  // errno; 0: no write failed
  FaultTime when = FaultTime::DuringRecording;
  explicit operator bool() const { return error != 0; }
};

// A sound file that stands for the recording's sound holds all of it when it
// reaches within this many seconds of where the sources' own copies reach.
inline constexpr double kSoundSlack = 1.0;

// What the disk holds after a failed write, and its room: what the
// finishing decides from.
struct FaultFacts {
  bool with_sound = true;  // a sound source was chosen
  // Seconds of sound in the file that stands for the recording's sound (the
  // live sound, the WAV file being written); none when it is lost, NaN when
  // its length is not known.
  std::optional<double> sound_seconds;
  // How far the sources' own copies reach, in seconds; none without copies.
  std::optional<double> copies_seconds;
  std::optional<std::uint64_t> room;  // free bytes the disk shows
  int refused = 0;                    // errno of a small write made there now
  // The room the finishing needs with that sound file, and from the copies.
  std::uint64_t needed_with_sound = 0;
  std::uint64_t needed_from_copies = 0;
  std::uint64_t copies_bytes = 0;  // the room the copies take
};

// What the finishing after a failed write does: the room decides, not the
// cause. A disk that refuses a small write now (a quota used up, a dead or
// read-only disk) has no room, whatever it shows.
struct FaultPlan {
  // The sound file holds what the copies hold, give or take kSoundSlack:
  // the copies are needless.
  bool sound_whole = false;
  enum class Finish {
    Join,           // the sound file joined to the picture, as after any stop
    FromTheCopies,  // the sound made from the copies, as after a stop without it
    KeepApart,      // every file kept as it can be, under its own name
  };
  Finish finish = Finish::KeepApart;
  // Join: the copies go first, their room is needed.
  bool drop_copies_first = false;
  // Kept apart (at once, or once the finishing chosen has failed): the
  // copies hold sound the sound file lacks, and are kept beside it;
  // otherwise they are needless and go (their room lets a rename through
  // under a quota).
  bool keep_copies = false;
  std::uint64_t needed = 0;  // the room the finishing chosen needs
  std::uint64_t freed = 0;   // what dropping the needless copies frees for it
};
FaultPlan plan_after_fault(const FaultFacts& facts);

// What the finishing after a failed write kept, once it has done what it
// could.
struct KeptAfterFault {
  enum class Kind { Video, Sound };
  Kind kind = Kind::Video;
  bool with_sound = true;  // a sound source was chosen
  WriteFault fault;
  QString output_file;
  // The output holds everything that was kept of the recording: picture and
  // sound joined (video), the sound file itself (sound only).
  bool output_whole = false;
  // Files kept beside the output under their final names; `holds` says
  // after the name how much of the recording one holds, when not all.
  struct File {
    QString path;
    QString holds;
  };
  std::vector<File> kept_beside;
  // Lines for sound that no kept file holds.
  QStringList missing;
  // What was kept ends before the stop: the recording stopped at the fault,
  // or what was written after the stop was cut back.
  bool cut_short = true;
  // The complete file that could not take the output name (its rename
  // failed with `unnamed_error`): it stays where it was written.
  QString unnamed;
  int unnamed_error = 0;
  // Pieces that could not take their final names stay where they were
  // written; the next start joins them.
  bool pieces_left = false;
};

// The result of a recording after a failed write: why it ended, in the
// user's words, and what it kept.
struct FaultReport {
  QString failure;
  QStringList notes;
  // Nothing of the recording is on the disk: `notes` holds only the line
  // that says so, in place of what its files would lack.
  bool nothing_kept = false;
};

// The result for what `kept` says; looks on the disk only through
// file_kept().
FaultReport report_fault(const KeptAfterFault& kept);

// The log line for a recording of `kind` in `folder` that `fault` ended,
// with the system's own words for it.
QString fault_log_line(KeptAfterFault::Kind kind, const WriteFault& fault, const QString& folder);

// The line for the pieces that stay in `output_file`'s folder, for the next
// start.
QString pieces_left_line(const QString& output_file);

// The line for a complete file `kept_as` that could not take the name
// `output_file` (the rename failed with `error`).
QString unnamed_line(const QString& output_file, const QString& kept_as, int error);
