#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Under this much room on its disk a recording ends, and none begins: room
// for what is on its way to the files (the encoders' last fragments, a
// second of the sound) and for joining a short recording's picture and
// sound after it stopped.
inline constexpr std::uint64_t kNoRoom = 16 * 1024 * 1024;

// The bytes this user may still write on the disk that holds `folder`; none
// when that cannot be told (the folder is not there). A quota does not show
// here.
std::optional<std::uint64_t> free_bytes(const QString& folder);

// Whether the disk that holds `folder` has less than kNoRoom bytes left; false
// when that cannot be told. The one answer to whether a recording's output
// can take more, for every recording.
bool no_room_left(const QString& folder);

// Why a write of one of a recording's files failed with `error` (an errno),
// in the user's words: "磁盘空间已满" for a full disk (ENOSPC), the quota
// used up (EDQUOT), a file at the largest size the disk allows (EFBIG), a
// read-only disk (EROFS), the disk's own error (EIO); for a file that
// cannot take its name, a folder of that name, no right to write there or a
// folder gone; else that the disk refused the write. Followed by
// "，录制已停止。" in the result. The system's own words for it go to the log
// only.
QString write_failure_cause(int error);

// Why a program that wrote one of the recording's files into `folder` failed,
// as an errno: the write error it named in what it said (`said`, its error
// output), else the error a write on that disk meets now, else ENOSPC when
// that disk has no room left; 0 when none tells of one (the program failed
// for another reason).
int child_write_error(const QString& said, const QString& folder);
