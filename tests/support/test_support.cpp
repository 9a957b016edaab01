#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QThread>

namespace testsupport {

QString bin_dir() { return QCoreApplication::applicationDirPath(); }

void write_program(const QString& path, const QString& script) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(path));
  f.write(script.toUtf8());
  f.close();
  // Truncating an existing file leaves its old mode, so the execute bits are set on each write.
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                   QFile::ExeGroup);
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    // The clock is read only after done() came out false, so a condition that already holds
    // succeeds even with a timeout of 0.
    if (t.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return true;
}

void wait_seconds(double seconds) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < static_cast<qint64>(seconds * 1000)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

bool have_x_display() {
  return QGuiApplication::platformName() == "xcb" && !qEnvironmentVariableIsEmpty("DISPLAY");
}

}  // namespace testsupport
