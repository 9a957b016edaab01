#pragma once

#include <QDateTime>
#include <QDir>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <vector>

#include "recording/finishing.h"

// Recordings that the program did not get to finish (it was killed or the
// machine went down): their pieces lie beside the output name, which does not
// exist yet. At the next start they are joined by the finishing's stream copy
// into the output name, and the pipe folders of the dead live encoder are
// removed.
//
// Everything here works on files only and may run on any thread; the program
// runs it once at start, off the GUI thread.

// The pieces of one interrupted recording, as found in its folder.
struct InterruptedRecording {
  enum class Kind { Video, Sound };
  Kind kind = Kind::Video;
  QString output_file;  // absolute; does not exist
  // Video: the picture (output + ".temp.mp4") and the live sound
  // (output + ".live.m4a", empty when there is none).
  QString temp_video;
  QString live_audio;
  // Video: the other sound files that a recording or its finishing leaves
  // beside the output (the raw microphone file and its trimmed copy, the
  // base, microphone and system-sound WAV files), those that exist.
  QStringList other_sound;
  // Sound: the WAV file being written ("<stem>.part.wav").
  QString part_wav;
  // When the newest piece last changed.
  QDateTime last_modified;

  // Every piece, the picture or the WAV first.
  QStringList pieces() const;
};

// The interrupted recordings of `folder`, in the order of their output
// names. A video recording is a "<name>.mp4|avi.temp.mp4" whose output is
// missing; a sound recording a "<stem>.part.wav" whose "<stem>.wav" is
// missing. A recording whose output exists is never one, whatever lies
// beside it.
std::vector<InterruptedRecording> find_interrupted_recordings(const QString& folder);

// What became of one interrupted recording.
struct RecoveryOutcome {
  QString output_file;
  bool recovered = false;  // the output file exists now and holds the recording
  // Pieces left beside it: all of them when it was not recovered, else the
  // sound files whose sound the output lacks.
  QStringList kept;
};

// Joins the pieces of interrupted recordings, through `services` (the
// program search, the child processes and the file moves).
class InterruptedRecordingJoiner {
 public:
  explicit InterruptedRecordingJoiner(FinishingServices services) : svc_(std::move(services)) {}

  // Video: the picture and the live sound are copied into a temporary file
  // beside the output ("<output>.recovering.<mp4|avi>"), or the picture alone
  // when there is no usable live sound; that file must be readable by ffprobe
  // and take the output name before any piece is removed. Sound: the WAV
  // file's header is completed if needed and the file, readable by ffprobe,
  // takes the output name. Prints its diagnostics.
  RecoveryOutcome join(const InterruptedRecording& r);

  // A live sound track that ends more than this before the picture is not
  // the recording's whole sound: the picture is kept whole instead.
  static constexpr double kLiveShortfallS = 3.0;

 private:
  RecoveryOutcome join_video(const InterruptedRecording& r);
  RecoveryOutcome join_sound(const InterruptedRecording& r);
  // Runs one copy into `temp_output`; true when it succeeded and the result
  // lasts at least `min_duration` seconds. A failed result is removed.
  bool copy_into(const QStringList& args, const QString& temp_output, double min_duration);
  // The container duration by ffprobe; none when it cannot read the file.
  std::optional<double> duration(const QString& media);
  void remove(const QString& path);

  FinishingServices svc_;
  QString ffmpeg_;
  QString ffprobe_;
};

// The folders under which the live encoder makes its pipe folders:
// XDG_RUNTIME_DIR, TMPDIR and /tmp, those that are set, once each.
QStringList pipe_folder_bases();

// Removes the pipe folders ("tavora-live-…") under `bases` that belong to
// the current user, were last changed before `before` and hold no pipe of a
// process that still runs (other than this one); the pipes in them go too.
// Returns the folders removed.
QStringList remove_stale_pipe_folders(const QStringList& bases, const QDateTime& before);

// Removes the folders the video encoders' error output went to
// (kEncoderFolderPrefix, under `base`) that belong to the current user and
// were made by a process that no longer runs, with what they hold. Returns
// the folders removed.
QStringList remove_stale_encoder_folders(const QString& base);

// The folders in which a recording began and has not been finished, one a
// line in a small file of the program's own: the next start looks for
// interrupted recordings there too, whichever output folder it has by then.
// Any thread; the file is rewritten whole (never left half written).
class UnfinishedFolders {
 public:
  explicit UnfinishedFolders(QString file = default_file());
  // "unfinished-folders" in the program's data folder (under
  // XDG_DATA_HOME, else ~/.local/share).
  static QString default_file();

  // A recording begins in `folder` (absolute).
  void note(const QString& folder);
  // Nothing is left to finish in `folder`.
  void forget(const QString& folder);
  QStringList folders() const;
  const QString& file() const { return file_; }

 private:
  QString file_;
};

struct RecoveryOptions {
  QStringList pipe_bases = pipe_folder_bases();
  // Where the video encoders' folders are made.
  QString encoder_base = QDir::tempPath();
  // Pieces changed within this many seconds may still be written by an
  // encoder of the dead program that finishes its file: they are waited
  // for, at most `max_wait_s` seconds, and left alone after that.
  double quiet_s = 2.0;
  double max_wait_s = 10.0;
  // Set from another thread: no further recording is begun.
  const std::atomic<bool>* stop = nullptr;
};

struct RecoveryResult {
  std::vector<RecoveryOutcome> outcomes;
  QStringList removed_pipe_folders;
  QStringList removed_encoder_folders;
};

// Removes the stale pipe and encoder folders and joins every interrupted
// recording of `folders` (each once; one that is not there is passed over).
// Blocks while the children run.
RecoveryResult recover_interrupted_recordings(const QStringList& folders, const FinishingServices& services,
                                              const RecoveryOptions& options = {});
inline RecoveryResult recover_interrupted_recordings(const QString& folder, const FinishingServices& services,
                                                     const RecoveryOptions& options = {}) {
  return recover_interrupted_recordings(QStringList{folder}, services, options);
}

// The recovery of the start: `folder` (the output folder) and every folder
// noted in `unfinished` that is there; a noted folder in which nothing is
// left to finish afterwards is forgotten, one that is not there (a stick
// not plugged in) is kept for a later start.
RecoveryResult recover_unfinished_recordings(const QString& folder, UnfinishedFolders& unfinished,
                                             const FinishingServices& services, const RecoveryOptions& options = {});

// The one message that tells the user what became of the recordings (file
// names, and the pieces kept); empty when there were none.
QString recovery_message(const std::vector<RecoveryOutcome>& outcomes);
