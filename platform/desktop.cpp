#include "platform/desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QStringList>
#include <QUrl>

namespace platform {

namespace {

constexpr int kFileManagerTimeoutMs = 5000;

std::optional<QString> open_url(const QUrl& url) {
  if (QDesktopServices::openUrl(url)) return std::nullopt;
  return QString("没有可以打开“%1”的程序").arg(url.toLocalFile());
}

}  // namespace

std::optional<QString> open_with_default_application(const QString& path) {
  return open_url(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

void show_in_file_manager(const QString& path, QObject* context,
                          std::function<void(std::optional<QString> error)> done) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  const auto open_folder = [absolute] { return open_url(QUrl::fromLocalFile(QFileInfo(absolute).absolutePath())); };
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    done(open_folder());
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [watcher, open_folder, done = std::move(done)] {
                     watcher->deleteLater();
                     if (!watcher->isError()) {
                       done(std::nullopt);
                       return;
                     }
                     // No file manager offers the service: the folder at least.
                     done(open_folder());
                   });
}

}  // namespace platform
