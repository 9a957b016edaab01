#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"

// Places where writes fail the way they fail in life, for the tests of what
// the recorder does then:
//   QuotaDisk          a folder whose quota runs out (EDQUOT) while the disk
//                      under it still has room;
//   DyingDisk          a disk that goes away: from die() on, every read and
//                      write there fails (EIO);
//   SizeLimitedFfmpeg  an ffmpeg whose writes stop at a file size (EFBIG)
//                      while ours go on.
// The disks are file systems in sparse images of their own on loop devices of
// their own (tests running side by side each get their own), mounted on fresh
// folders for as long as the object lives; unmounted, detached and removed
// when it goes, however the test ended. Mounting needs the right to mount
// (root, as the test session and CI run); where it is not allowed, or a tool
// is missing, `mounted()` is false and `why_not()` says so, and the test says
// which ran.

namespace refusing_disks_detail {

// The tool `name` on PATH or in the system's own folders; empty when missing.
inline std::string tool(const QString& name) {
  QString path = QStandardPaths::findExecutable(name);
  if (path.isEmpty()) path = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
  return QFile::encodeName(path).toStdString();
}

// Runs the tool `name` to its end; false with the reason in `why` when it is
// missing or fails. Its standard output goes to `out`.
inline bool run(const QString& name, const std::vector<std::string>& args, QString* why, std::string* out = nullptr) {
  const std::string program = tool(name);
  if (program.empty()) {
    *why = QString("no %1").arg(name);
    return false;
  }
  const platform::RunResult r = platform::run_captured(program, args, 120.0);
  if (r.ok()) {
    if (out) *out = r.out;
    return true;
  }
  QString reason = !r.started   ? QString::fromStdString(r.error)
                   : r.timed_out ? QString("timed out")
                                 : QString::fromLocal8Bit(r.err.data(), static_cast<qsizetype>(r.err.size())).trimmed();
  if (reason.isEmpty()) reason = QString("exit status %1").arg(r.exit_status);
  *why = reason.startsWith(name + ":") ? reason : QString("%1: %2").arg(name, reason);
  return false;
}

inline std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// A file system of `type` made by `mkfs` (the image's path is added last) in
// a sparse image of `image_bytes`, on a loop device, mounted with `flags` on a
// fresh folder whose mode is 0777.
class LoopMount {
 public:
  LoopMount(qint64 image_bytes, const QString& mkfs, std::vector<std::string> mkfs_args, const char* type,
            unsigned long flags)
      : type_(type), flags_(flags) {
    if (!dir_.isValid()) {
      why_not_ = "no temporary folder";
      return;
    }
    const QString image = dir_.filePath("image");
    {
      QFile file(image);
      if (!file.open(QIODevice::WriteOnly) || !file.resize(image_bytes)) {
        why_not_ = "cannot make the image: " + file.errorString();
        return;
      }
    }
    mkfs_args.push_back(local(image));
    if (!run(mkfs, mkfs_args, &why_not_)) return;
    // -f finds a free device and takes it in one go, trying the next when
    // another test took that one meanwhile.
    std::string device;
    if (!run("losetup", {"-f", "--show", local(image)}, &why_not_, &device)) return;
    device_ = QString::fromStdString(device).trimmed().toStdString();
    if (!QDir().mkpath(mount_point()) || ::chmod(local(mount_point()).c_str(), 0777) != 0) {
      why_not_ = "cannot make the mount point";
      return;
    }
    if (::mount(device_.c_str(), local(mount_point()).c_str(), type, flags | MS_NOSUID | MS_NODEV, nullptr) != 0) {
      why_not_ = QString("mount %1: %2").arg(type, QString::fromLocal8Bit(std::strerror(errno)));
      return;
    }
    mounted_ = true;
    // The file system's root comes out of mkfs as root's own.
    ::chmod(local(mount_point()).c_str(), 0777);
  }
  ~LoopMount() {
    // Lazily: a child still holding a file there lets go of it later, and
    // the device goes with the last user.
    if (mounted_) ::umount2(local(mount_point()).c_str(), MNT_DETACH);
    QString ignored;
    if (!device_.empty()) run("losetup", {"-d", device_}, &ignored);
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;

  bool mounted() const { return mounted_; }
  QString why_not() const { return why_not_; }
  QString mount_point() const { return dir_.filePath("mnt"); }
  void set_why_not(const QString& why) { why_not_ = why; }

  // Unmounts the file system and mounts its device again where it was, as
  // when a stick is plugged in again; false with the reason in `why`.
  bool remount(QString* why) {
    if (!mounted_) return false;
    if (::umount2(local(mount_point()).c_str(), 0) != 0 &&
        ::umount2(local(mount_point()).c_str(), MNT_DETACH) != 0) {
      *why = QString("umount: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
      return false;
    }
    mounted_ = false;
    if (::mount(device_.c_str(), local(mount_point()).c_str(), type_.c_str(), flags_ | MS_NOSUID | MS_NODEV, nullptr) !=
        0) {
      *why = QString("mount %1: %2").arg(QString::fromStdString(type_), QString::fromLocal8Bit(std::strerror(errno)));
      return false;
    }
    mounted_ = true;
    return true;
  }

 private:
  QTemporaryDir dir_;
  std::string device_;
  std::string type_;
  unsigned long flags_ = 0;
  bool mounted_ = false;
  QString why_not_;
};

}  // namespace refusing_disks_detail

// A folder with a quota of `limit` bytes: a btrfs subvolume with a qgroup
// limit, which refuses writes with EDQUOT ("Disk quota exceeded"), to root
// too, on a file system with far more room. Even rewriting a file in place
// needs room there (btrfs writes every block anew), so a full quota refuses
// a header rewritten at offset 0 as well, until something is deleted.
//
// The quota counts in blocks and keeps about 16 KiB back: an empty folder
// already holds 16 KiB of it, and a write is refused once it would leave
// less than about 16 KiB. `fill_to(left)` leaves about `left` bytes of the
// quota by writing a ballast file, so that a recording that has started can
// run out of it at a moment the test chooses; `fill_to(0)` takes all of it,
// down to the last block. `quota_left()` reads what is left.
class QuotaDisk {
 public:
  explicit QuotaDisk(qint64 limit)
      : limit_(limit),
        disk_(std::max<qint64>(1024LL * 1024 * 1024, 4 * limit), "mkfs.btrfs", {"-q"}, "btrfs", 0) {
    if (!disk_.mounted()) return;
    const std::string volume = refusing_disks_detail::local(path());
    QString why;
    if (!refusing_disks_detail::run("btrfs", {"subvolume", "create", volume}, &why) ||
        !refusing_disks_detail::run("btrfs", {"quota", "enable", refusing_disks_detail::local(disk_.mount_point())},
                                    &why) ||
        !refusing_disks_detail::run("btrfs", {"qgroup", "limit", std::to_string(limit), volume}, &why) ||
        ::chmod(volume.c_str(), 0777) != 0) {
      disk_.set_why_not(why.isEmpty() ? QString("chmod: %1").arg(std::strerror(errno)) : why);
      return;
    }
    ready_ = true;
  }
  QuotaDisk(const QuotaDisk&) = delete;
  QuotaDisk& operator=(const QuotaDisk&) = delete;

  bool mounted() const { return ready_; }
  QString why_not() const { return disk_.why_not(); }
  // The folder under the quota.
  QString path() const { return QDir(disk_.mount_point()).filePath("quota"); }
  QString file(const QString& name) const { return QDir(path()).filePath(name); }
  qint64 limit() const { return limit_; }

  // The room statvfs reports here: the file system's, not the quota's, so
  // it shows room while every write is refused.
  qint64 free_bytes() const {
    QStorageInfo volume(path());
    volume.refresh();
    return volume.bytesAvailable();
  }

  // What is left of the quota, once what has been written so far is counted
  // (the count follows the file system's commits, so this syncs it first);
  // -1 when it cannot be read.
  qint64 quota_left() const {
    std::string out;
    QString why;
    const std::vector<std::string> show = {"qgroup", "show", "-rf", "--raw", "--sync",
                                           refusing_disks_detail::local(path())};
    if (!refusing_disks_detail::run("btrfs", show, &why, &out)) return -1;
    // Qgroupid  Referenced  Exclusive  Max referenced  Path
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string id;
      long long referenced = 0;
      if (fields >> id >> referenced && id.rfind("0/", 0) == 0) return limit_ - referenced;
    }
    return -1;
  }

  // Writes ballast until about `left` bytes of the quota are left, or the
  // quota refuses; false when a write failed otherwise.
  bool fill_to(qint64 left) {
    const int fd = ::open(refusing_disks_detail::local(file(".ballast")).c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return errno == EDQUOT;
    // Quickly: a recording that runs meanwhile writes too. Once the quota
    // refuses a big block, block by block what still fits.
    constexpr qint64 kBlock = 4096;
    const QByteArray ballast(4 * 1024 * 1024, '\0');
    qint64 size = ballast.size();
    int error = 0;
    while (error == 0) {
      qint64 room = quota_left();
      if (room < 0) {
        error = EIO;
        break;
      }
      room -= left;
      // To the last block: on until the quota refuses.
      if (left <= 0) room = std::max(room, kBlock);
      if (room <= 0) break;
      while (room > 0) {
        const qint64 n = std::min(room, size);
        const ssize_t written = ::write(fd, ballast.constData(), static_cast<size_t>(n));
        if (written > 0) {
          room -= written;
        } else if (errno == EDQUOT && n > kBlock) {
          size = kBlock;
        } else {
          error = errno;
          break;
        }
      }
    }
    ::close(fd);
    return error == 0 || error == EDQUOT;
  }

  // Frees the ballast again.
  void empty_ballast() { QFile::remove(file(".ballast")); }

 private:
  const qint64 limit_;
  refusing_disks_detail::LoopMount disk_;
  bool ready_ = false;
};

// A disk that goes away while it is written to, like a USB stick pulled out
// or a network disk gone: an ext4 of `bytes`, mounted synchronously (what was
// written before stays written). From `die()` on, every read and write of a
// file there fails with EIO ("Input/output error"), of files open before as
// well; what the kernel still holds in memory (names, sizes) may still be
// listed.
class DyingDisk {
 public:
  explicit DyingDisk(qint64 bytes = 64 * 1024 * 1024)
      : disk_(bytes, "mkfs.ext4", {"-q", "-F"}, "ext4", MS_SYNCHRONOUS) {}
  DyingDisk(const DyingDisk&) = delete;
  DyingDisk& operator=(const DyingDisk&) = delete;

  bool mounted() const { return disk_.mounted(); }
  QString why_not() const { return disk_.why_not(); }
  QString path() const { return disk_.mount_point(); }
  QString file(const QString& name) const { return QDir(path()).filePath(name); }

  // Shuts the file system down as if its device had gone (it still
  // unmounts); false with the reason in `why` when it could not.
  bool die(QString* why = nullptr) {
    QString reason;
    const bool done = refusing_disks_detail::run(
        "xfs_io", {"-x", "-c", "shutdown -f", refusing_disks_detail::local(path())}, &reason);
    if (why) *why = reason;
    return done;
  }

  // The disk comes back (plugged in again): mounted anew, it gives what was
  // written on it before it died. False with the reason in `why`.
  bool come_back(QString* why) { return disk_.remount(why); }

 private:
  refusing_disks_detail::LoopMount disk_;
};

// An ffmpeg whose files cannot grow past `limit_kib` KiB, for as long as the
// object lives: `program()` is a stand-in that runs the real one under that
// file size limit with SIGXFSZ ignored, so a write past it fails with EFBIG
// ("File too large") instead of ending ffmpeg; the write that crosses it is
// cut short, so a file ends at the limit exactly. The limit holds for every
// file that ffmpeg writes, a log its standard error goes to as well, and not
// for pipes; ours go on. ffprobe, which is looked for beside ffmpeg, is the
// real one.
class SizeLimitedFfmpeg {
 public:
  explicit SizeLimitedFfmpeg(qint64 limit_kib) {
    QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    QString ffprobe = QStandardPaths::findExecutable("ffprobe");
    if (ffmpeg.isEmpty()) ffmpeg = "/usr/bin/ffmpeg";
    if (ffprobe.isEmpty()) ffprobe = "/usr/bin/ffprobe";
    // ulimit -f of /bin/sh counts blocks of 512 bytes.
    const QByteArray script = "#!/bin/sh\n"
                              "trap '' XFSZ\n"
                              "ulimit -f " +
                              QByteArray::number(limit_kib * 2) + "\nexec '" + QFile::encodeName(ffmpeg) +
                              "' \"$@\"\n";
    QFile wrapper(program());
    if (!wrapper.open(QIODevice::WriteOnly) || wrapper.write(script) != script.size())
      qFatal("cannot write %s", qPrintable(program()));
    wrapper.close();
    wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    QFile::link(ffprobe, QDir(dir_.path()).filePath("ffprobe"));
  }
  SizeLimitedFfmpeg(const SizeLimitedFfmpeg&) = delete;
  SizeLimitedFfmpeg& operator=(const SizeLimitedFfmpeg&) = delete;

  // The stand-in's path, named ffmpeg.
  QString program() const { return QDir(dir_.path()).filePath("ffmpeg"); }

 private:
  QTemporaryDir dir_;
};
