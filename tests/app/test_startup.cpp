/*
 * Tests how a later start of the program reaches the instance already running, and how the splash
 * gives way to the main window. Each test works in a private home with the endpoint inside it, and
 * a StartupController has to listen() there before send_raise_request() finds anybody. After
 * show_splash() the tests wait for the window, which does not exist yet while the splash shows.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>

#include "app/startup.h"
#include "support/private_home.h"
#include "support/test_support.h"

namespace {

class StartupTest : public ::testing::Test {
 protected:
  // Has to stay above endpoint: members are initialised in order of declaration, so the endpoint
  // is worked out with the private home already in place.
  PrivateHome home;
  QString endpoint = single_instance_endpoint();
};

TEST_F(StartupTest, EndpointLivesInThePrivateRuntimeFolder) {
  EXPECT_EQ(endpoint, QDir(home.path()).filePath(SINGLE_INSTANCE_NAME));
}

TEST_F(StartupTest, RaiseRequestFindsNobodyWithoutARunningInstance) {
  EXPECT_FALSE(send_raise_request(endpoint));
}

TEST_F(StartupTest, StaleSocketIsReplacedAndLaterStartsAreHeard) {
  {  // a dead instance's socket file left behind
    QLocalServer dead;
    ASSERT_TRUE(dead.listen(endpoint));
    dead.setParent(nullptr);
  }
  QFile stale(endpoint);
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));  // and something in its place
  stale.close();

  StartupController startup(endpoint);
  ASSERT_TRUE(startup.listen());
  bool answered = false;
  // Queued before exec(), so the request is sent from inside the running event loop; the exit(0)
  // after it is what lets exec() return.
  QTimer::singleShot(0, [&] {
    answered = send_raise_request(endpoint);
    QCoreApplication::exit(0);
  });
  QCoreApplication::exec();
  EXPECT_TRUE(answered);
}

TEST_F(StartupTest, RequestsDuringTheSplashAreServedOnceTheWindowExists) {
  StartupController startup(endpoint);
  ASSERT_TRUE(startup.listen());
  startup.show_splash(300);
  ASSERT_NE(startup.splash(), nullptr);
  EXPECT_TRUE(startup.splash()->isVisible());

  // Two starts while the splash shows; one sends nothing at all.
  QLocalSocket silent;
  silent.connectToServer(endpoint);
  ASSERT_TRUE(silent.waitForConnected(1000));
  // Only the silent client has connected by now, so a connection without a single byte must
  // already count as a request.
  ASSERT_TRUE(testsupport::wait_until([&] { return startup.pending_raise(); }, 10000));
  ASSERT_TRUE(send_raise_request(endpoint));
  EXPECT_EQ(startup.main_window(), nullptr);

  ASSERT_TRUE(testsupport::wait_until([&] { return startup.main_window() != nullptr; }, 10000));
  EXPECT_TRUE(startup.main_window()->isVisible());
  EXPECT_FALSE(startup.splash()->isVisible());
  EXPECT_FALSE(startup.splash()->_timer->isActive());
}

TEST_F(StartupTest, RaiseRestoresAMinimisedMainWindow) {
  StartupController startup(endpoint);
  ASSERT_TRUE(startup.listen());
  startup.show_splash(0);
  ASSERT_TRUE(testsupport::wait_until([&] { return startup.main_window() != nullptr; }, 10000));
  ScreenRecorderApp* w = startup.main_window();
  w->showMinimized();
  ASSERT_TRUE(testsupport::wait_until([&] { return w->isMinimized(); }, 10000));
  // Sent only once the window is seen minimised; earlier, the check below could pass on a window
  // that had not been minimised yet.
  ASSERT_TRUE(send_raise_request(endpoint));
  EXPECT_TRUE(testsupport::wait_until([&] { return !w->isMinimized() && w->isVisible(); }, 10000));
}

TEST_F(StartupTest, UnbuildableMainWindowIsReportedAndEndsWithAnError) {
  QFile blocker(QDir(home.path()).filePath("Videos"));
  // An ordinary file under this name keeps a folder from being made there.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  StartupController startup(endpoint);
  QString reported;
  startup.set_error_reporter([&](const QString& m) { reported = m; });
  startup.show_splash(0);
  // 99 differs from the expected 1, so running into this timeout fails the check instead of
  // hanging the test.
  QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });  // safety net
  EXPECT_EQ(QCoreApplication::exec(), 1);
  EXPECT_TRUE(reported.contains("TavoraRecorder")) << reported.toStdString();
  EXPECT_EQ(startup.main_window(), nullptr);
  EXPECT_FALSE(startup.splash()->isVisible());
}

}  // namespace
