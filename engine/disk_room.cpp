#include "engine/disk_room.h"

#include <QFile>

#include <filesystem>
#include <system_error>

std::optional<std::uint64_t> free_bytes(const QString& folder) {
  std::error_code ec;
  const std::filesystem::space_info space = std::filesystem::space(QFile::encodeName(folder).toStdString(), ec);
  if (ec) return std::nullopt;
  return space.available;
}
