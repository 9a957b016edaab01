// The desktop's window list, on a display of its own without a window
// manager (the window tree) and on the test session's (the window manager's
// stacking list, frames included).

#include "platform/window_list.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <algorithm>

#include "platform/process.h"
#include "support/test_support.h"

namespace {

using platform::WindowId;

std::string num(long v) { return std::to_string(v); }

// Polls `done` for up to `ms` milliseconds.
template <class F>
bool poll(F done, int ms = 5000) {
  return testsupport::wait_until(done, ms);
}

// An Xvfb of the test's own, with no window manager on it.
class BareDisplay {
 public:
  BareDisplay() {
    // A test running beside this one may take the same free number at the
    // same moment: the server that lost it ends at once, and the next
    // number is tried (the other's server answers on it meanwhile).
    for (int n = 300; n < 400 && !up; ++n) {
      if (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)) || QFile::exists(QString("/tmp/.X%1-lock").arg(n)))
        continue;
      name = ":" + num(n);
      platform::ChildProcess server;
      if (!server.start("Xvfb", {name, "-screen", "0", "800x600x24", "-nolisten", "tcp"})) return;
      const bool answers = poll([&] {
        return !server.running() || platform::run_captured("xdpyinfo", {"-display", name}, 5).ok();
      });
      // Ours is the server that holds the display's lock.
      QFile lock(QString("/tmp/.X%1-lock").arg(n));
      const bool ours = lock.open(QIODevice::ReadOnly) && lock.readAll().trimmed().toLong() == server.pid();
      if (answers && ours && server.running()) {
        server_ = std::move(server);
        up = true;
      }
    }
  }
  std::string name;
  bool up = false;

 private:
  platform::ChildProcess server_;
};

// The first window `list` offers whose title is `title`.
std::optional<WindowId> find_titled(platform::WindowList& list, const std::string& title) {
  for (WindowId w : list.windows())
    if (list.title(w) == title) return w;
  return std::nullopt;
}

TEST(WindowList, WithoutAWindowManagerTheTreeIsListedTopFirst) {
  BareDisplay display;
  ASSERT_TRUE(display.up) << "Xvfb did not start";
  platform::ChildProcess below, above;
  ASSERT_TRUE(below.start("xterm", {"-display", display.name, "-T", "下面 below", "-geometry", "40x10+20+30"}));
  auto list = platform::open_window_list(display.name.c_str());
  ASSERT_TRUE(list);
  std::optional<WindowId> low, high;
  ASSERT_TRUE(poll([&] { return (low = find_titled(*list, "下面 below")) && list->is_visible(*low); }));
  ASSERT_TRUE(above.start("xterm", {"-display", display.name, "-T", "above", "-geometry", "40x10+300+200"}));
  ASSERT_TRUE(poll([&] { return (high = find_titled(*list, "above")) && list->is_visible(*high); }));

  const std::vector<WindowId> order = list->windows();
  const auto at = [&](WindowId w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
  EXPECT_LT(at(*high), at(*low)) << "the window opened last lies on top";
  const auto r = list->rect(*low);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->left, 20);
  EXPECT_EQ(r->top, 30);
  EXPECT_GT(r->right - r->left, 50);

  // A window that goes away answers "gone" to every question, and the list
  // carries on with the others.
  below.terminate_and_reap(2.0);
  EXPECT_TRUE(poll([&] { return !list->rect(*low); }));
  EXPECT_FALSE(list->is_visible(*low));
  EXPECT_EQ(list->title(*low), "");
  EXPECT_TRUE(list->rect(*high));
}

TEST(WindowList, NoDisplayNoList) { EXPECT_FALSE(platform::open_window_list(":399.7")); }

TEST(WindowList, UnderTheWindowManagerFramesCountAndMinimisedWindowsAreHidden) {
  if (!testsupport::have_x_display()) GTEST_SKIP() << "needs the session's display and window manager";
  platform::ChildProcess term;
  ASSERT_TRUE(term.start("xterm", {"-T", "framed", "-geometry", "40x10+150+120"}));
  auto list = platform::open_window_list();
  ASSERT_TRUE(list);
  std::optional<WindowId> w;
  ASSERT_TRUE(poll([&] { return (w = find_titled(*list, "framed")) && list->is_visible(*w); }));
  // openbox puts the frame where the program asked for its window.
  std::optional<platform::WindowRect> r;
  ASSERT_TRUE(poll([&] { return (r = list->rect(*w)) && r->left == 150 && r->top == 120; }));
  const auto client = platform::run_captured("xwininfo", {"-id", num(static_cast<long>(*w))}, 5);
  ASSERT_TRUE(client.ok());
  const auto y_at = client.out.find("Absolute upper-left Y:");
  ASSERT_NE(y_at, std::string::npos);
  const int client_y = std::stoi(client.out.substr(y_at + 22));
  EXPECT_GT(client_y, r->top) << "the frame's title bar is part of the rectangle";

  ASSERT_TRUE(platform::run_captured("xdotool", {"windowminimize", num(static_cast<long>(*w))}, 5).ok());
  EXPECT_TRUE(poll([&] { return !list->is_visible(*w); }));
}

}  // namespace
