#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/main_window.h"
#include "pages/video_list_page.h"
#include "platform/desktop.h"

// What the buttons of the video list do with a recording: play it, show it
// in the file manager, delete it, or delete every recording of the folder.
// A file that is gone by the time its button is clicked is said, never acted
// on. Play and show-in-folder never wait on the GUI thread: a refusal of the
// desktop comes back later and is told then.

void ScreenRecorderApp::play_video(const QString& filepath) {
  if (!QFileInfo::exists(filepath)) {
    message_boxes.warning(this, "错误", "视频文件不存在");
    return;
  }
  platform::open_with_default_application(
      filepath, this,
      [this](std::optional<QString> error) {
        if (error) message_boxes.warning(this, "错误", "无法打开视频: " + *error);
      },
      opener);
}

void ScreenRecorderApp::open_file_location(const QString& filepath) {
  if (!QFileInfo::exists(filepath)) {
    message_boxes.warning(this, "错误", "视频文件不存在");
    return;
  }
  platform::show_in_file_manager(
      filepath, this,
      [this](std::optional<QString> error) {
        if (error) message_boxes.warning(this, "错误", "无法打开文件位置: " + *error);
      },
      opener);
}

void ScreenRecorderApp::delete_single_video(const QString& filepath) {
  if (!QFileInfo::exists(filepath)) {
    message_boxes.warning(this, "错误", "视频文件不存在");
    return;
  }
  if (!message_boxes.question(this, "确认", "确定要删除该视频吗？", false)) return;
  // Only a file is deleted; whatever else stands there now is left alone.
  QFile file(filepath);
  QString why;
  if (!QFileInfo(filepath).isFile()) {
    why = QFileInfo::exists(filepath) ? QString("不是文件") : QString("文件已不存在");
  } else if (!file.remove()) {
    why = file.errorString();
  }
  if (!why.isEmpty()) {
    message_boxes.warning(this, "错误", "删除失败: " + why);
    return;
  }
  refresh_videos();
  message_boxes.information(this, "提示", "删除成功");
}

void ScreenRecorderApp::clear_all_videos() {
  const std::optional<QStringList> names = recording_files(video_dir);
  if (!names) return;
  if (names->isEmpty()) {
    message_boxes.information(this, "提示", "没有可删除的文件");
    return;
  }
  const QString text = QString("确定要清空 %1 个文件吗？\n（包含视频和音频文件）").arg(names->size());
  if (!message_boxes.question(this, "确认清空", text, true)) return;
  const QDir folder(video_dir);
  for (const QString& name : *names) {
    // A file that cannot go stays, and stays listed.
    const QString path = folder.filePath(name);
    if (QFileInfo(path).isFile()) QFile::remove(path);
  }
  refresh_videos();
}
