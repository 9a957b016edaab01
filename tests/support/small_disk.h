#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/mount.h>

// A disk of its own, small enough to fill: a tmpfs of `bytes` mounted on a
// fresh folder for as long as the object lives. Mounting needs the right to
// mount (root, as the test session and CI run); where it is not allowed,
// `mounted()` is false and `why_not()` says so, and the test says which ran.
//
// `fill_to(left)` leaves about `left` bytes free by writing a ballast file,
// so that a recording that has started can run out of room at a moment the
// test chooses; `free_bytes()` reads what is left.
class SmallDisk {
 public:
  explicit SmallDisk(qint64 bytes) {
    if (!dir_.isValid()) {
      why_not_ = "no temporary folder";
      return;
    }
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0777";
    const QByteArray where = QFile::encodeName(dir_.path());
    if (::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
      why_not_ = QString("mount tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  QString why_not() const { return why_not_; }
  QString path() const { return dir_.path(); }
  QString file(const QString& name) const { return QDir(dir_.path()).filePath(name); }

  qint64 free_bytes() const {
    QStorageInfo volume(dir_.path());
    volume.refresh();
    return volume.bytesAvailable();
  }

  // Writes ballast until about `left` bytes are free (never fewer than
  // none); false when it could not write.
  bool fill_to(qint64 left) {
    QFile ballast(file(".ballast"));
    if (!ballast.open(QIODevice::Append)) return false;
    // Quickly: a recording that runs meanwhile writes too.
    const QByteArray block(4 * 1024 * 1024, '\0');
    for (qint64 room = free_bytes() - left; room > 0; room = free_bytes() - left) {
      for (; room > 0; room -= block.size()) {
        const qint64 n = std::min<qint64>(room, block.size());
        if (ballast.write(block.constData(), n) != n || !ballast.flush()) return true;
      }
    }
    return true;
  }

  // Frees the ballast again.
  void empty_ballast() { QFile::remove(file(".ballast")); }

 private:
  QTemporaryDir dir_;
  bool mounted_ = false;
  QString why_not_;
};
