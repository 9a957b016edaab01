#pragma once

// The user's hands on the test session's display: pointer and keyboard
// through xdotool, so events arrive from the X server as a user's do.

#include <QPoint>
#include <QWidget>

#include <string>
#include <vector>

#include "platform/process.h"

namespace userinput {

inline platform::RunResult tool(const std::string& program, const std::vector<std::string>& args) {
  return platform::run_captured(program, args, 10);
}

inline std::string num(int v) { return std::to_string(v); }

inline bool click_at(QPoint p) {
  return tool("xdotool", {"mousemove", num(p.x()), num(p.y()), "click", "1"}).ok();
}

inline bool click(QWidget* w) { return click_at(w->mapToGlobal(w->rect().center())); }

// One notch of the mouse wheel towards the user, with the pointer at `p`.
inline bool wheel_down(QPoint p) {
  return tool("xdotool", {"mousemove", num(p.x()), num(p.y()), "click", "5"}).ok();
}

// Presses keys one after the other ("F9", "ctrl+shift+r", "Return").
inline bool keys(const std::vector<std::string>& names) {
  std::vector<std::string> args{"key", "--delay", "40"};
  args.insert(args.end(), names.begin(), names.end());
  return tool("xdotool", args).ok();
}

// Types `text` into the focused window.
inline bool type(const std::string& text) { return tool("xdotool", {"type", "--delay", "20", text}).ok(); }

}  // namespace userinput
