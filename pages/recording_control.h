#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "audio/audio_recording_thread.h"
#include "audio/sound_wake.h"
#include "pages/countdown_overlay.h"
#include "pages/screen_clear_wait.h"
#include "recording/capture_rect.h"
#include "recording/interrupted_recordings.h"
#include "recording/recording_thread.h"

// The values of the settings page that a video recording takes when it starts.
struct RecordingSettings {
  int fps = 25;
  QString quality = "标准";
  QString video_format = "mp4";
  int audio_samplerate = 44100;
  int audio_bitrate = 128;
};

// Why recordings cannot be written into the folder `dir`, or none when they
// can. A folder that does not exist yet is created (with its parents).
std::optional<QString> output_folder_problem(const QString& dir);

// Elapsed recording time as hours:minutes:seconds, at least two digits each.
QString format_elapsed(int seconds);

// The elapsed time at `recorded` seconds of recording: the whole seconds
// shown, and the milliseconds until the recording reaches the next one.
struct ElapsedDisplay {
  int seconds = 0;
  int next_in_ms = 1000;
};
ElapsedDisplay elapsed_display(double recorded);

// How workers are made; tests replace it to put fakes at the platform seams.
struct WorkerFactory {
  std::function<std::unique_ptr<RecordingThread>(const RecordingParameters&)> video;
  std::function<std::unique_ptr<AudioRecordingThread>(const QString& audio_source, int mic_volume, int sys_volume,
                                                      const QString& output_file)>
      audio;
  // The devices woken while the countdown runs.
  std::function<std::shared_ptr<SoundWake>(SoundWake::Devices)> wake;
  static WorkerFactory real();
};

// The recording control's own state between start and stop.
struct RecordingControlState {
  // The countdown of the latest start; kept (closed) until the next start.
  std::unique_ptr<CountdownOverlay> countdown_overlay;
  // The countdown of a start is running.
  bool counting_down() const { return countdown_overlay && countdown_overlay->counting(); }
  // The rectangle a video recording records, taken when its countdown starts.
  std::optional<CaptureRect> countdown_rect;
  // What the running worker has reported.
  bool worker_finished = false;
  QString worker_error;
  // What the worker says the result lacks or kept (one line each).
  QStringList worker_notes;
  // Why the worker ended the recording before its stop, if it did, and why
  // it could not begin it, if it could not.
  QString worker_failure;
  QString worker_start_failure;
  // A stop is waiting for the worker to finish the file.
  bool saving = false;
  // The sound devices that the coming recording will open, woken when the
  // countdown starts and handed to its worker.
  std::shared_ptr<SoundWake> sound_wake;
  // Until the countdown and the main window have left the screen: then the
  // video worker may take its first frame.
  std::unique_ptr<ScreenClearWait> screen_clear;
  // The warnings of the running recording still open; they speak of a
  // recording that goes on, so its stop closes them (the result repeats
  // what they said).
  std::vector<QPointer<QWidget>> warning_boxes;
  // The errors of the latest recording still open. Its result says them
  // again and closes them; the next start closes those of a recording that
  // ended without a result.
  std::vector<QPointer<QWidget>> error_boxes;
  WorkerFactory workers = WorkerFactory::real();
  // The folders of recordings not finished yet: a recording's folder is
  // noted as it starts and forgotten once nothing is left to finish there,
  // so that the next start finds what a recording left in a folder that is
  // not the output folder by then.
  UnfinishedFolders unfinished;
  // The folder noted for the latest start.
  QString noted_folder;
};
