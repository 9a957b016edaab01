#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace platform {

// The program that hands a file or a folder to the desktop's default
// application, and how long a failure of it is waited for.
struct Opener {
  // Started with the absolute path as its only argument, never through a
  // shell; a bare name is looked up on PATH.
  std::string program = "xdg-open";
  // An opener that ends with a failure within this time has been refused by
  // the desktop, and the reason is reported. One still running then has
  // started an application (xdg-open outside a desktop environment runs the
  // application until it is closed) and counts as a success; what it does
  // afterwards is not reported.
  double failure_window_s = 10.0;
};

// Called once with none on success, or with the reason, in words a user
// understands, why nothing could be opened or shown.
using DesktopDone = std::function<void(std::optional<QString> error)>;

// Opens the file at `path` with the desktop's default application for its
// type, through `opener`. Never waits on the calling thread: `done` is called
// later on the thread of `context` (the thread this is called on), never
// before this function returns, and not at all when `context` is gone by then.
void open_with_default_application(const QString& path, QObject* context, DesktopDone done,
                                   const Opener& opener = {});

// Shows the file at `path` selected in the desktop's file manager (the
// FileManager1 service on the session bus), else opens its folder through
// `opener`. `done` is called as for open_with_default_application.
void show_in_file_manager(const QString& path, QObject* context, DesktopDone done, const Opener& opener = {});

// The reason told for an opener that ended with `status` (its exit code, or
// minus the signal that ended it), for a file or a folder.
QString opener_failure_reason(int status, bool folder);

}  // namespace platform
