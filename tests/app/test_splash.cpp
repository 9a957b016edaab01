#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <vector>

#include "app/splash_screen.h"
#include "support/test_support.h"

namespace {

TEST(SplashScreen, IsASmallFramelessToolWindowOnTop) {
  SplashScreen s;
  EXPECT_EQ(s.size(), QSize(480, 280));
  const Qt::WindowFlags f = s.windowFlags();
  EXPECT_TRUE(f.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(f.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(f & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_EQ(s.progress_bar->value(), 0);
  EXPECT_EQ(s.status_label->text(), "正在初始化...");
  EXPECT_TRUE(s._timer->isActive());
}

TEST(SplashScreen, StepsEvery300msThenReadyThenClosesItself) {
  QElapsedTimer clock;
  SplashScreen s;
  clock.start();
  s.show();
  struct Seen {
    int percent;
    QString status;  // the status line at the moment the value changed
    qint64 at_ms;
  };
  std::vector<Seen> seen;
  QObject::connect(s.progress_bar, &QProgressBar::valueChanged, [&](int v) {
    seen.push_back({v, s.status_label->text(), clock.elapsed()});
  });
  ASSERT_TRUE(testsupport::wait_until([&] { return !s.isVisible(); }, 4000));
  const qint64 closed_at = clock.elapsed();

  const std::vector<std::pair<int, QString>> expected = {
      {15, "加载界面组件..."}, {35, "初始化录制引擎..."}, {55, "检测音频设备..."},
      {75, "准备视频编解码器..."}, {95, "启动完成..."}, {100, "就绪"}};
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(seen[i].percent, expected[i].first);
    // Each step shows its status line first, then its value; the last one
    // fills the bar, then says "就绪".
    if (i + 1 < expected.size()) {
      EXPECT_EQ(seen[i].status, expected[i].second);
    }
    // Qt's coarse timers may fire up to 5 % early.
    EXPECT_GE(seen[i].at_ms, static_cast<qint64>(282 * (i + 1)));
  }
  EXPECT_EQ(s.status_label->text(), "就绪");
  EXPECT_GE(closed_at, static_cast<qint64>(2100 * 0.94));
}

}  // namespace
