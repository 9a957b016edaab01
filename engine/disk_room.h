#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Under this much room on its disk no recording can begin: its files would
// fill the rest within a second.
inline constexpr std::uint64_t kLeastRoomToRecord = 1024 * 1024;

// The bytes this user may still write on the disk that holds `folder`; none
// when that cannot be told (the folder is not there).
std::optional<std::uint64_t> free_bytes(const QString& folder);

// Why a recording stopped when a write of one of its files failed with
// `error` (an errno), in the user's words: "磁盘空间已满" for a full disk
// (ENOSPC), the quota used up (EDQUOT), the disk's own error (EIO), else the
// system's words. Followed by "，录制已停止。" in the result.
QString write_failure_cause(int error);
