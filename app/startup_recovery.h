#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

#include "recording/finishing.h"
#include "recording/interrupted_recordings.h"

// Runs the recovery of interrupted recordings (see
// recording/interrupted_recordings.h) on a thread of its own, so that the
// GUI thread never waits for its children, and reports back on the thread
// that owns the object.
//
// Made and started on the GUI thread. Destroying it asks the thread to begin
// no further recording and waits for the one under way.
class StartupRecovery : public QObject {
  Q_OBJECT
 public:
  // Looks in `folder` and in the folders `unfinished` notes.
  StartupRecovery(QString folder, UnfinishedFolders unfinished, FinishingServices services, QObject* parent = nullptr);
  ~StartupRecovery() override;
  StartupRecovery(const StartupRecovery&) = delete;
  StartupRecovery& operator=(const StartupRecovery&) = delete;

  // Starts the thread; a second call does nothing.
  void start();
  bool finished() const { return finished_; }

 signals:
  // Queued from the thread once everything has been done: the message for
  // the user, empty when there was no interrupted recording.
  void done(const QString& message);

 private:
  const QString folder_;
  UnfinishedFolders unfinished_;
  const FinishingServices services_;
  std::atomic<bool> stop_{false};
  bool finished_ = false;
  std::thread thread_;
};
