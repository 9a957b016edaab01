#pragma once

#include <QApplication>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "app/main_window.h"
#include "app/splash_screen.h"

// The name under which the running instance listens for later starts.
inline constexpr const char* SINGLE_INSTANCE_NAME = "TavoraRecorder_SingleInstance_v1";

// Where the single-instance socket lives: in the user's private runtime folder
// when there is one, so two users of one machine never meet.
QString single_instance_endpoint(const QString& name = SINGLE_INSTANCE_NAME);

// Asks a running instance to raise its window. Returns true when one answered
// (the request has then been sent and this start should end).
bool send_raise_request(const QString& endpoint);

// Brings `win` from the minimised, hidden or background state to the front.
void _activate_existing_window(QWidget* win);

// The life of the running instance from the guard to the main window: listens
// for later starts, shows the splash screen, creates the main window after
// 1800 ms and serves raise requests.
class StartupController : public QObject {
  Q_OBJECT
 public:
  // Shows a fatal start-up error to the user.
  using ErrorReporter = std::function<void(const QString& message)>;

  explicit StartupController(QString endpoint, QObject* parent = nullptr);
  ~StartupController() override;

  // Claims the endpoint (removing what a dead instance left behind) and
  // starts listening. Returns whether listening succeeded; start-up goes on
  // without a guard when it did not.
  bool listen();
  // Shows the splash screen and arms the timer that creates the main window.
  void show_splash(int main_window_delay_ms = 1800);

  // Creates and shows the main window, closes the splash screen and serves a
  // raise request that arrived before. When the window cannot be built the
  // error is reported and the event loop is ended with status 1.
  void create_main();

  void set_error_reporter(ErrorReporter reporter) { report_error_ = std::move(reporter); }

  ScreenRecorderApp* main_window() const { return _main_window.get(); }
  SplashScreen* splash() const { return splash_.get(); }
  bool pending_raise() const { return _pending_raise; }

 private:
  void _on_second_instance();

  QString endpoint_;
  QLocalServer* _single_server = nullptr;
  bool _pending_raise = false;
  std::unique_ptr<SplashScreen> splash_;
  std::unique_ptr<ScreenRecorderApp> _main_window;
  ErrorReporter report_error_;
};

// What every start sets on the application object before any window exists:
// the Fusion style, no quit when the last window closes, and the toolkit's
// own texts (standard buttons, the folder chooser) in Chinese, whatever the
// system's language. Returns false when the toolkit's Chinese translations
// are not installed; its texts then stay English.
bool set_up_application(QApplication& app);

// The program: start-up, event loop, exit status.
int run_application(int argc, char** argv);
