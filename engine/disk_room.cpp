#include "engine/disk_room.h"

#include <QFile>

#include "platform/file_io.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

std::optional<std::uint64_t> free_bytes(const QString& folder) {
  std::error_code ec;
  const std::filesystem::space_info space = std::filesystem::space(QFile::encodeName(folder).toStdString(), ec);
  if (ec) return std::nullopt;
  return space.available;
}

bool no_room_left(const QString& folder) {
  const std::optional<std::uint64_t> room = free_bytes(folder);
  return room && *room < kNoRoom;
}

QString write_failure_cause(int error) {
  switch (error) {
    case ENOSPC:
      return "磁盘空间已满";
    case EDQUOT:
      return "磁盘配额已用完";
    case EFBIG:
      return "文件已达到磁盘允许的最大大小";
    case EROFS:
      return "磁盘变成了只读";
    case EIO:
      return "磁盘读写出错";
    case EISDIR:
    case ENOTEMPTY:
    case EEXIST:
      return "那里已有同名的文件夹";
    case EACCES:
    case EPERM:
      return "没有写入这个文件夹的权限";
    case ENOENT:
    case ENOTDIR:
      return "文件夹已不存在";
    default:
      return "磁盘拒绝写入文件";
  }
}

int child_write_error(const QString& said, const QString& folder) {
  if (const int named = platform::write_error_named_in(said.toStdString())) return named;
  // A write refused now tells more than the room shown: a quota or a failing
  // disk may refuse it on a disk that is all but full as well.
  if (const int now = platform::probe_write(QFile::encodeName(folder).toStdString())) return now;
  return no_room_left(folder) ? ENOSPC : 0;
}
