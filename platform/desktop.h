#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace platform {

// Opens the file at `path` with the desktop's default application for its
// type, without waiting for it. Returns the reason when nothing could be
// started; what the application does afterwards is not known here.
std::optional<QString> open_with_default_application(const QString& path);

// Shows the file at `path` selected in the desktop's file manager (the
// FileManager1 service on the session bus), else opens its folder with the
// default application for folders. Never waits on the GUI thread: `done` is
// called once, on the thread of `context`, with none on success or the reason
// nothing could be shown; not at all when `context` is gone by then.
void show_in_file_manager(const QString& path, QObject* context,
                          std::function<void(std::optional<QString> error)> done);

}  // namespace platform
