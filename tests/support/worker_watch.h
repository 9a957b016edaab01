/*
 * Counts a worker's finished signals and collects its error messages directly in the emitting
 * thread, so no event loop is needed.
 */
#pragma once

#include <QObject>
#include <QStringList>

#include <atomic>
#include <mutex>

#include "recording/recording_thread.h"

// Watches a video worker's signals from whichever thread emits them.
struct Watch {
  explicit Watch(RecordingThread& t) {
    // The lambdas hold this, so the Watch must outlive the worker's last signal.
    QObject::connect(&t, &RecordingThread::finished, &t, [this] { ++finished; }, Qt::DirectConnection);
    QObject::connect(
        &t, &RecordingThread::error_occurred, &t,
        [this](const QString& m) {
          std::lock_guard lock(mutex);
          errors << m;
        },
        Qt::DirectConnection);
  }
  QStringList error_list() {
    // Copies under the lock, since the worker may append meanwhile.
    std::lock_guard lock(mutex);
    return errors;
  }
  std::atomic<int> finished{0};
  std::mutex mutex;
  QStringList errors;
};
