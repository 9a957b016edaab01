#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// What the program prints from the object's making on (the test's own
// failures among it: printed again when the test ends before taking it).
class PrintedLog {
 public:
  PrintedLog() { testing::internal::CaptureStdout(); }
  ~PrintedLog() {
    if (!taken_) std::fputs(take().c_str(), stdout);
  }
  PrintedLog(const PrintedLog&) = delete;
  PrintedLog& operator=(const PrintedLog&) = delete;

  const std::string& take() {
    if (!taken_) {
      text_ = testing::internal::GetCapturedStdout();
      taken_ = true;
    }
    return text_;
  }

 private:
  bool taken_ = false;
  std::string text_;
};

// The lines of the program's log that tell of a process or a thread ended by
// force: the lines found in `log`.
inline std::vector<std::string> forced_ends(const std::string& log) {
  static const char* const kForced[] = {"实时音频写入线程未退出", "ffmpeg 退出状态 -9", "ffmpeg 未退出", "ffmpeg 处理超时"};
  std::vector<std::string> found;
  for (const char* line : kForced) {
    if (log.find(line) != std::string::npos) found.emplace_back(line);
  }
  return found;
}
