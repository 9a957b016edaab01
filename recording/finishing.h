#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "platform/process.h"

// What the finishing of a recording runs and touches, injectable so that every
// branch can be driven in tests.
struct FinishingServices {
  // The ffmpeg program to run (may not exist).
  std::function<QString()> find_ffmpeg;
  // Runs a program to completion with its outputs captured and a time limit.
  std::function<platform::RunResult(const QString& program, const QStringList& args, double timeout_s)> run;
  // Gives `from` the name `to`, replacing a file of that name.
  std::function<bool(const QString& from, const QString& to, QString* error)> replace_file;
  // Removes a file; true when it is gone.
  std::function<bool(const QString& path)> remove_file;
  double merge_timeout_s = 300.0;

  // The real program search, child processes and file system.
  static FinishingServices system();
};

// The state of a run that the finishing works from, taken when the capture
// has ended.
struct FinishingInput {
  QString output_file;
  QString temp_video_file;
  QString audio_source;
};

// Turns the temporary files of a stopped recording into the output file when
// the live-audio path has not done so. Every path leaves the output file (the
// temporary video alone when nothing else could be done) and deletes an input
// only once the output exists under its final name.
class RecordingFinisher {
 public:
  RecordingFinisher(FinishingInput input, FinishingServices services);

  void run();

 private:
  void video_only();
  // Gives the temporary video the output name; a failure is printed and the
  // finishing goes on.
  void promote_temp_video();
  bool exists(const QString& path) const;

  FinishingInput in_;
  FinishingServices svc_;
};
