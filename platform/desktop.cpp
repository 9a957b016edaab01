#include "platform/desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <utility>

#include "platform/process.h"

namespace platform {

namespace {

constexpr int kFileManagerTimeoutMs = 5000;
// How often the opener is looked at while its failure would still be told,
// and afterwards, until it ends and is reaped.
constexpr int kWatchMs = 50;
constexpr int kLateWatchMs = 1000;

// Hands `result` to `done` on the thread of `context`, later, unless
// `context` has gone.
void deliver(QPointer<QObject> context, DesktopDone done, std::optional<QString> result) {
  if (!context) return;
  QMetaObject::invokeMethod(
      context.data(),
      [context, done = std::move(done), result = std::move(result)] {
        if (context) done(result);
      },
      Qt::QueuedConnection);
}

// One started opener, looked at from the event loop: its failure within the
// window is reported, else the success once the window has passed; it is
// reaped when it ends. Belongs to the application object, so an opener still
// running when the program ends (the player it started is open) is left
// running, never ended.
class OpenerWatch : public QObject {
 public:
  OpenerWatch(ChildProcess child, const Opener& opener, bool folder, QPointer<QObject> context, DesktopDone done)
      : QObject(QCoreApplication::instance()),
        child_(std::move(child)),
        window_ms_(static_cast<qint64>(opener.failure_window_s * 1000.0)),
        folder_(folder),
        context_(std::move(context)),
        done_(std::move(done)) {
    since_.start();
    connect(&timer_, &QTimer::timeout, this, [this] { look(); });
    timer_.start(kWatchMs);
  }
  ~OpenerWatch() override {
    if (child_.running()) child_.detach();
  }

 private:
  void look() {
    if (!child_.running()) {
      const int status = child_.exit_status().value_or(-1);
      if (!reported_) report(status == 0 ? std::nullopt : std::optional(opener_failure_reason(status, folder_)));
      timer_.stop();
      deleteLater();
      return;
    }
    if (!reported_ && since_.elapsed() >= window_ms_) {
      report(std::nullopt);
      timer_.setInterval(kLateWatchMs);
    }
  }
  void report(std::optional<QString> result) {
    reported_ = true;
    deliver(context_, std::move(done_), std::move(result));
  }

  ChildProcess child_;
  qint64 window_ms_;
  bool folder_;
  QPointer<QObject> context_;
  DesktopDone done_;
  bool reported_ = false;
  QElapsedTimer since_;
  QTimer timer_;
};

void start_opener(const QString& absolute, bool folder, QObject* context, DesktopDone done, const Opener& opener) {
  ChildProcess child;
  std::string why;
  if (!child.start(opener.program, {QFile::encodeName(absolute).toStdString()}, {}, &why)) {
    deliver(context, std::move(done),
            QString("找不到桌面用来打开%1的程序 %2").arg(folder ? "文件夹" : "文件", QString::fromStdString(opener.program)));
    return;
  }
  new OpenerWatch(std::move(child), opener, folder, context, std::move(done));
}

}  // namespace

QString opener_failure_reason(int status, bool folder) {
  switch (status) {
    case 2:
      return folder ? "文件夹不存在" : "文件不存在";
    case 3:
      return folder ? "没有文件管理器，也没有可以打开文件夹的程序" : "没有可以打开此类文件的程序";
    case 4:
      return folder ? "打开文件夹的程序没有成功" : "打开此类文件的程序没有成功";
    case 5:
      return folder ? "没有读取此文件夹的权限" : "没有读取此文件的权限";
    default:
      break;
  }
  if (status < 0) return "打开它的程序意外中止";
  return QString("打开它的程序出错（退出码 %1）").arg(status);
}

void open_with_default_application(const QString& path, QObject* context, DesktopDone done, const Opener& opener) {
  start_opener(QFileInfo(path).absoluteFilePath(), false, context, std::move(done), opener);
}

void show_in_file_manager(const QString& path, QObject* context, DesktopDone done, const Opener& opener) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  const QString folder = QFileInfo(absolute).absolutePath();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    start_opener(folder, true, context, std::move(done), opener);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [watcher, folder, context, opener, done = std::move(done)]() mutable {
                     watcher->deleteLater();
                     if (!watcher->isError()) {
                       deliver(context, std::move(done), std::nullopt);
                       return;
                     }
                     // No file manager offers the service: the folder at least.
                     start_opener(folder, true, context, std::move(done), opener);
                   });
}

}  // namespace platform
