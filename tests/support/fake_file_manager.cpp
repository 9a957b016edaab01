// A stand-in file manager for the tests: owns org.freedesktop.FileManager1 on
// the session bus and appends the items of every ShowItems call, one per
// line, to the file named by its argument.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QObject>
#include <QStringList>

#include <cstdio>

class FileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  explicit FileManager(QString log) : log_(std::move(log)) {}

 public slots:
  void ShowItems(const QStringList& uris, const QString&) {
    QFile f(log_);
    if (!f.open(QIODevice::Append)) return;
    for (const QString& uri : uris) f.write(uri.toUtf8() + "\n");
  }

 private:
  QString log_;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  FileManager manager(QString::fromLocal8Bit(argv[1]));
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots) ||
      !bus.registerService("org.freedesktop.FileManager1")) {
    std::fprintf(stderr, "cannot own org.freedesktop.FileManager1\n");
    return 1;
  }
  return app.exec();
}

#include "fake_file_manager.moc"
