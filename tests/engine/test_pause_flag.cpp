// The pause switch that tells the capture loop when it was set.

#include "engine/pause_flag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

TEST(PauseFlag, TellsEachChangeOnceWithItsMomentAndTheStateAfterThem) {
  PauseFlag flag;
  EXPECT_FALSE(flag);
  PauseFlag::Reading r = flag.take();
  EXPECT_TRUE(r.changes.empty());
  EXPECT_FALSE(r.paused);

  const double before = platform::monotonic_seconds();
  flag = true;
  flag = true;  // no change
  // Splits the clock readings: the first change has to fall before this moment and the second
  // after it.
  const double between = platform::monotonic_seconds();
  flag = false;
  flag = true;
  const double after = platform::monotonic_seconds();
  EXPECT_TRUE(flag);
  EXPECT_TRUE(flag.state().load());

  r = flag.take();
  // Four assignments, three changes: setting true on top of true leaves no entry.
  ASSERT_EQ(r.changes.size(), 3u);
  EXPECT_TRUE(r.changes[0].paused);
  EXPECT_FALSE(r.changes[1].paused);
  EXPECT_TRUE(r.changes[2].paused);
  EXPECT_GE(r.changes[0].t, before);
  EXPECT_LE(r.changes[0].t, between);
  EXPECT_GE(r.changes[1].t, between);
  EXPECT_LE(r.changes[1].t, r.changes[2].t);
  EXPECT_LE(r.changes[2].t, after);
  EXPECT_TRUE(r.paused);

  r = flag.take();
  EXPECT_TRUE(r.changes.empty()) << "each change is told once";
  EXPECT_TRUE(r.paused);
}

TEST(PauseFlag, AReaderBesideTheSetterFindsEveryChangeAndAStateThatFollowsFromThem) {
  PauseFlag flag;
  constexpr int kChanges = 20000;
  std::atomic<bool> done{false};
  std::thread setter([&] {
    // Even `i` sets true and odd sets false, so starting from false each assignment is a real
    // change and the last one, i = 19999, leaves the flag false.
    for (int i = 0; i < kChanges; ++i) flag = i % 2 == 0;
    done = true;
  });
  std::vector<PauseFlag::Change> all;
  bool state = false;
  for (bool last = false; !last;) {
    // `done` has to be read before take(). Once it reads true all changes have been made, so this
    // take() collects the rest; read afterwards, changes set between the two calls could be
    // missed.
    last = done;
    const PauseFlag::Reading r = flag.take();
    for (const PauseFlag::Change& c : r.changes) {
      ASSERT_NE(c.paused, state) << "every change changes the state";
      if (!all.empty()) {
        ASSERT_GE(c.t, all.back().t);
      }
      state = c.paused;
      all.push_back(c);
    }
    // Checked on every reading, also one without changes: the state has to match the last change
    // told so far.
    ASSERT_EQ(r.paused, state) << "the state is the one the changes lead to";
  }
  setter.join();
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kChanges));
}

}  // namespace
