#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <fstream>
#include <sstream>
#include <string>

// What a piece of work may leave running in this process: its threads and
// its child processes, as the kernel lists them.
namespace leftovers {

// Whether the kernel is tearing the task down: a joined thread can still be
// listed for a moment after pthread_join() returned (its join is released
// early in its exit, its entry goes only at the end). Such a task carries
// PF_EXITING in its flags.
inline bool exiting(const QString& task_dir) {
  std::ifstream stat((task_dir + "/stat").toStdString());
  std::string line;
  std::getline(stat, line);
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return true;  // gone while we looked
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  // state ppid pgrp session tty_nr tpgid flags
  for (int i = 0; i < 7; ++i) fields >> field;
  constexpr unsigned long kPfExiting = 0x4;
  return !fields || (std::stoul(field) & kPfExiting) != 0;
}

// The names of this process's live threads. Qt's own worker pool (it
// converts and scales large pictures on several threads) is left out: it
// keeps its idle threads for half a minute and ends them itself.
inline QStringList threads() {
  QStringList names;
  const QString tasks = "/proc/self/task";
  for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QString dir = tasks + "/" + task;
    if (exiting(dir)) continue;
    QFile comm(dir + "/comm");
    const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : task;
    if (name != "Thread (pooled)") names << name;
  }
  names.sort();
  return names;
}

// What `after` holds beyond `before` (each name counted).
inline QStringList added(QStringList after, const QStringList& before) {
  for (const QString& name : before) after.removeOne(name);
  return after;
}

// This process's children, each as its command line ("ffmpeg -i ...").
inline QStringList children() {
  QStringList found;
  const QString tasks = "/proc/self/task";
  for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile f(tasks + "/" + task + "/children");
    if (!f.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& pid : f.readAll().split(' ')) {
      if (pid.trimmed().isEmpty()) continue;
      QFile cmdline("/proc/" + pid.trimmed() + "/cmdline");
      const QByteArray args = cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
      found << QString::fromUtf8(pid.trimmed()) + ": " + QString::fromUtf8(args).replace(QChar('\0'), ' ').trimmed();
    }
  }
  return found;
}

}  // namespace leftovers
