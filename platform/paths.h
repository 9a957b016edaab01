#pragma once

#include <string>

namespace platform {

// Absolute path of the running program's executable file.
std::string executable_path();

// The form of a path to hand to child programs. Linux paths are bytes that
// reach ffmpeg unchanged through its argument list, so this is the path itself.
std::string short_path(const std::string& long_path);

// The folder for short-lived files: TEMP, else TMPDIR, else ".".
std::string temp_folder();

// True when `path` names a regular file that this user may execute.
bool is_executable_file(const std::string& path);

// True when something (file, folder, ...) exists at `path`.
bool path_exists(const std::string& path);

}  // namespace platform
