#pragma once

// Starting the real program from a test: a private home and runtime folder,
// so its video folder, settings and single-instance socket are the test's
// own; the tools that look at its windows; and the end of what was started.

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace testsupport {

inline QProcessEnvironment private_program_environment(const QString& home, const QString& runtime) {
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  env.insert("XDG_RUNTIME_DIR", runtime);
  env.insert("XDG_CONFIG_HOME", home + "/.config");
  env.insert("XDG_DATA_HOME", home + "/.local/share");
  env.insert("XDG_CACHE_HOME", home + "/.cache");
  return env;
}

struct ToolRun {
  int code = -1;
  QString out;
};

// Runs a command-line tool to its end and returns its status and output.
inline ToolRun run_tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(5000)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  const int code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return {code, QString::fromUtf8(p.readAllStandardOutput()).trimmed()};
}

// Viewable top-level windows of process `pid`, optionally only those whose
// title matches `name_pattern`.
inline QStringList visible_windows(qint64 pid, const QString& name_pattern = {}) {
  QStringList args{"search", "--all", "--onlyvisible", "--pid", QString::number(pid)};
  if (!name_pattern.isEmpty()) args << "--name" << name_pattern;
  const ToolRun r = run_tool("xdotool", args);
  return r.code == 0 ? r.out.split('\n', Qt::SkipEmptyParts) : QStringList{};
}

// The programs a test started, killed at its end if still running.
class StartedPrograms {
 public:
  ~StartedPrograms() { end_all(); }
  // Starts the built recorder in `env`.
  QProcess* start_recorder(const QProcessEnvironment& env) {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(bin_dir());
    p->start(bin_dir() + "/tavora-recorder", {});
    EXPECT_TRUE(p->waitForStarted(5000)) << p->errorString().toStdString();
    return add(std::move(p));
  }
  QProcess* add(std::unique_ptr<QProcess> p) {
    procs_.push_back(std::move(p));
    return procs_.back().get();
  }
  void end_all() {
    for (auto& p : procs_) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
    procs_.clear();
  }

 private:
  std::vector<std::unique_ptr<QProcess>> procs_;
};

}  // namespace testsupport
