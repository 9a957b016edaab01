/*
 * Carries a start from process entry to the event loop. run_application prepares the application
 * object and then probes the single-instance endpoint; when another instance answers, it returns 0
 * before a controller exists. Otherwise a StartupController listens on that endpoint, and its
 * timer and socket signal do the rest once exec runs. Raise requests and window creation meet in
 * _main_window and _pending_raise: a request that comes before the window is only noted, a later
 * one acts at once.
 */
#include "app/startup.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocalSocket>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <exception>

#include "app/message_boxes.h"
#include "app/resources.h"
#include "platform/window_activation.h"

QString single_instance_endpoint(const QString& name) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // A variable that is set but names no directory falls through to the bare name, which Qt on Unix
  // places in the temporary directory. Sender and listener both get the path here, so they meet
  // only when this gives both the same result.
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return QDir(runtime).filePath(name);
  return name;
}

bool send_raise_request(const QString& endpoint) {
  QLocalSocket probe;
  probe.connectToServer(endpoint);
  if (!probe.waitForConnected(300)) {
    probe.abort();
    return false;
  }
  // _on_second_instance never looks at these bytes: the connection itself is the request, so a
  // failed write does not change the result.
  probe.write("raise", 5);
  probe.flush();
  probe.waitForBytesWritten(500);
  probe.disconnectFromServer();
  return true;
}

void _activate_existing_window(QWidget* win) {
  if (!win) return;
  if (win->isMinimized() || win->isHidden()) win->showNormal();
  win->show();
  win->raise();
  win->activateWindow();
  // Window managers often ignore a background program's own raise; ask the
  // window manager directly, as a pager would. Failures change nothing.
  if (QGuiApplication::platformName() == "xcb") {
    platform::request_window_activation(static_cast<std::uintptr_t>(win->winId()));
  }
}

StartupController::StartupController(QString endpoint, QObject* parent)
    : QObject(parent), endpoint_(std::move(endpoint)) {
  report_error_ = [](const QString& message) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    MessageBoxes::real().critical(nullptr, "澄枫录屏", "程序无法启动。\n\n" + message);
  };
}

StartupController::~StartupController() = default;

bool StartupController::listen() {
  // On Unix a socket file left by a crash would make listen fail. Removal would also take the name
  // from a live server, so send_raise_request has to come first.
  QLocalServer::removeServer(endpoint_);
  _single_server = new QLocalServer(this);
  _single_server->setSocketOptions(QLocalServer::UserAccessOption);
  _pending_raise = false;
  connect(_single_server, &QLocalServer::newConnection, this, &StartupController::_on_second_instance);
  return _single_server->listen(endpoint_);
}

void StartupController::show_splash(int main_window_delay_ms) {
  splash_ = std::make_unique<SplashScreen>();
  splash_->show();
  QTimer::singleShot(main_window_delay_ms, this, &StartupController::create_main);
}

void StartupController::create_main() {
  // A second call finds the window and leaves; after a failed build the pointer is still null.
  if (_main_window) return;
  if (splash_) splash_->_timer->stop();
  try {
    _main_window = std::make_unique<ScreenRecorderApp>();
  } catch (const std::exception& e) {
    if (splash_) splash_->close();
    report_error_(QString::fromUtf8(e.what()));
    // Takes effect only while the event loop runs, as it does when the timer of show_splash leads
    // here.
    QCoreApplication::exit(1);
    return;
  }
  _main_window->show();
  // Posted, so recovery begins from the event loop after this function has returned; with the
  // window as context, the call is dropped if the window is destroyed first.
  QTimer::singleShot(0, _main_window.get(), &ScreenRecorderApp::recover_interrupted_recordings);
  if (splash_) splash_->close();
  if (_pending_raise) {
    QTimer::singleShot(100, this, [this] { _activate_existing_window(_main_window.get()); });
  }
}

void StartupController::_on_second_instance() {
  if (QLocalSocket* conn = _single_server->nextPendingConnection()) {
    conn->waitForReadyRead(100);
    conn->disconnectFromServer();
    conn->deleteLater();
  }
  if (!_main_window) {
    _pending_raise = true;
  } else {
    _activate_existing_window(_main_window.get());
  }
}

bool set_up_application(QApplication& app) {
  QApplication::setStyle("Fusion");
  QApplication::setQuitOnLastWindowClosed(false);
  // The program's own texts are Chinese as written; only the toolkit's are
  // translated.
  auto* toolkit = new QTranslator(&app);
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!toolkit->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_", folder)) {
    std::fprintf(stderr, "Qt 的中文翻译（qtbase_zh_CN.qm）不在 %s，标准按钮和文件夹对话框显示英文\n",
                 folder.toLocal8Bit().constData());
    // installTranslator takes no ownership; `app` is the parent and would keep the unused object
    // until exit.
    delete toolkit;
    return false;
  }
  QCoreApplication::installTranslator(toolkit);
  return true;
}

int run_application(int argc, char** argv) {
  // Window geometry and screen pixels must be the same numbers: capture
  // rectangles are taken from windows and grabbed from the screen as is.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  init_icon_paths();

  // Qt reads the scaling variable while this object is built, so it must be set before this line.
  QApplication app(argc, argv);
  set_up_application(app);

  const QString endpoint = single_instance_endpoint();
  if (send_raise_request(endpoint)) return 0;

  // Declared after `app` and so destroyed before it: widgets must not outlive the application
  // object.
  StartupController startup(endpoint);
  startup.listen();
  startup.show_splash();
  return QApplication::exec();
}
