#pragma once

// The user's hands on the test session's display: pointer and keyboard
// through xdotool, so events arrive from the X server as a user's do.

#include <QPoint>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"

namespace userinput {

inline platform::RunResult tool(const std::string& program, const std::vector<std::string>& args) {
  return platform::run_captured(program, args, 10);
}

inline std::string num(int v) { return std::to_string(v); }

inline bool click_at(QPoint p) {
  return tool("xdotool", {"mousemove", num(p.x()), num(p.y()), "click", "1"}).ok();
}

// The client area of X window `id` on the screen, as the X server has it.
// None when the server does not answer.
inline std::optional<QRect> client_rect(const std::string& id) {
  const platform::RunResult r = tool("xwininfo", {"-id", id});
  static const QRegularExpression re(
      R"(Absolute upper-left X:\s+(-?\d+).*Absolute upper-left Y:\s+(-?\d+).*Width:\s+(\d+).*Height:\s+(\d+))",
      QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch m = re.match(QString::fromStdString(r.out));
  if (!r.ok() || !m.hasMatch()) return std::nullopt;
  return QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
}

// Where point `p` of `w` is on the screen as the user sees it: the place of
// its window as the X server has it, plus where the point lies in that
// window. The toolkit learns of a window's place only from the server's
// notices, which a busy machine hands it late: seconds after a window was
// shown or moved, it may still place it where it stood before (or at 0, 0),
// and a click aimed by it misses. None when the server does not answer.
inline std::optional<QPoint> on_screen(QWidget* w, QPoint p) {
  QWidget* top = w->window();
  const std::optional<QRect> r = client_rect(num(static_cast<int>(top->winId())));
  if (!r) return std::nullopt;
  return r->topLeft() + w->mapTo(top, p);
}

// Waits until the display shows `w`'s window where the toolkit has put it
// (a move, or the window manager's placement, has been carried out).
inline bool wait_placed(QWidget* w, int timeout_ms) {
  return testsupport::wait_until([w] { return on_screen(w, QPoint(0, 0)) == w->mapToGlobal(QPoint(0, 0)); },
                                 timeout_ms);
}

// A click in the middle of `w`, where the screen shows it.
inline bool click(QWidget* w) {
  const std::optional<QPoint> p = on_screen(w, w->rect().center());
  return p && click_at(*p);
}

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
