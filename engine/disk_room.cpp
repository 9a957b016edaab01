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

QString write_failure_cause(int error) {
  switch (error) {
    case ENOSPC:
      return "磁盘空间已满";
    case EDQUOT:
      return "磁盘配额已用完";
    case EIO:
      return "磁盘读写出错";
    default:
      return "文件无法写入（" + QString::fromStdString(platform::error_text(error)) + "）";
  }
}
