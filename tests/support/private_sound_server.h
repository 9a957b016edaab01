#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/scoped_env.h"

// A PulseAudio server of a test's own, in a temporary folder, for what the
// shared test session's server must not be made to do (another default
// source, being killed). `modules` are loaded at its start ("module-null-sink
// sink_name=x", ...). While the object lives, PULSE_SERVER names it, so this
// process's clients reach it; the server ends with the object.
class PrivateSoundServer {
 public:
  explicit PrivateSoundServer(const std::vector<std::string>& modules) {
    if (!dir_.isValid()) return;
    socket_ = "unix:" + dir_.filePath("native").toStdString();
    std::vector<std::string> args = {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                     "--log-target=stderr", "-L",
                                     "module-native-protocol-unix auth-anonymous=1 socket=" +
                                         dir_.filePath("native").toStdString()};
    for (const std::string& m : modules) {
      args.push_back("-L");
      args.push_back(m);
    }
    {
      // Its own runtime folder and no session bus (whose server name the
      // session's server holds), so it meets nothing of the session's server.
      const ScopedEnv runtime("PULSE_RUNTIME_PATH", dir_.filePath("runtime").toUtf8());
      const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_.filePath("no-bus")).toUtf8());
      if (!server_.start("pulseaudio", args, {}, &error_)) return;
    }
    env_ = std::make_unique<ScopedEnv>("PULSE_SERVER", QByteArray::fromStdString(socket_));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline && server_.running()) {
      if (pactl({"info"}).ok()) {
        up_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "the private sound server did not answer";
  }
  ~PrivateSoundServer() {
    env_.reset();
    if (server_.started()) server_.terminate_and_reap(5.0);
  }
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  bool up() const { return up_; }
  const std::string& error() const { return error_; }

  // pactl against this server.
  platform::RunResult pactl(std::vector<std::string> args) const {
    args.insert(args.begin(), "--server=" + socket_);
    return platform::run_captured("pactl", args, 10);
  }

  // Ends the server at once, as a crash would.
  void kill() { server_.kill(); }

 private:
  QTemporaryDir dir_;
  std::string socket_;
  platform::ChildProcess server_;
  std::unique_ptr<ScopedEnv> env_;
  std::string error_;
  bool up_ = false;
};
