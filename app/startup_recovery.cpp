/*
 * Runs the recovery on a worker thread and brings its outcome back to the window. The main window
 * makes one StartupRecovery, connects to done and only then starts it. The thread builds a message
 * and posts a queued call to the object, whose signal refreshes the video list and shows the
 * message when there is one.
 */
#include "app/startup_recovery.h"

#include <exception>

#include "app/main_window.h"
#include "engine/diagnostics.h"
#include "recording/interrupted_recordings.h"

StartupRecovery::StartupRecovery(QString folder, UnfinishedFolders unfinished, FinishingServices services,
                                 QObject* parent)
    : QObject(parent), folder_(std::move(folder)), unfinished_(std::move(unfinished)), services_(std::move(services)) {}

StartupRecovery::~StartupRecovery() {
  // Set before the join so that the thread can see it while it is waited for; the join keeps the
  // members alive as long as the thread uses them.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void StartupRecovery::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    QString message;
    try {
      RecoveryOptions options;
      options.stop = &stop_;
      message = recovery_message(recover_unfinished_recordings(folder_, unfinished_, services_, options).outcomes);
    } catch (const std::exception& e) {
      // The message stays empty after a failure, so done is still emitted but no box appears.
      diag("恢复中断的录制时出错: " + QString::fromUtf8(e.what()));
    }
    // Delivered on the owner's thread; dropped when the object is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, message] {
          finished_ = true;
          emit done(message);
        },
        Qt::QueuedConnection);
  });
}

void ScreenRecorderApp::recover_interrupted_recordings() {
  if (startup_recovery) return;
  startup_recovery = new StartupRecovery(video_dir, control.unfinished, FinishingServices::real(), this);
  connect(startup_recovery, &StartupRecovery::done, this, [this](const QString& message) {
    refresh_videos();
    if (!message.isEmpty()) message_boxes.information(this, "提示", message);
  });
  startup_recovery->start();
}
