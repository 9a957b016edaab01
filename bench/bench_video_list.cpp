// The video list over a full output folder: fills a folder with recordings
// (video and sound, as the recorder names them), then times what the user
// waits for at the end of a recording — the list rebuilt from the folder and
// painted — on the main window's video list page, several times.
//
//   bench_video_list [--files N] [--runs R]

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_window.h"

int main(int argc, char** argv) {
  int files = 2000;
  int runs = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--files") files = std::atoi(argv[i + 1]);
    if (a == "--runs") runs = std::atoi(argv[i + 1]);
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
  QApplication app(argc, argv);

  const QString dir = QDir(home.path()).filePath("录像");
  QDir().mkpath(dir);
  const QByteArray kb(1024, '\0');
  QDateTime t(QDate(2026, 1, 1), QTime(8, 0, 0));
  for (int i = 0; i < files; ++i, t = t.addSecs(1800)) {
    const bool sound = i % 5 == 0;
    QFile f(QDir(dir).filePath((sound ? "录音_" : "录制_") + t.toString("yyyyMMdd_HHmmss") + (sound ? ".wav" : ".mp4")));
    if (!f.open(QIODevice::WriteOnly) || f.write(kb) != kb.size()) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
      return 1;
    }
  }

  ScreenRecorderApp window;
  window.video_dir = dir;
  window.show();
  window.switch_page(1);
  QApplication::processEvents();

  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    QElapsedTimer clock;
    clock.start();
    window.refresh_videos();
    QApplication::processEvents();  // the table painted
    ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
  }
  const int rows = window.video_list_page->video_table->rowCount();
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));
  std::printf("files: %d\n", files);
  std::printf("rows_listed: %d\n", rows);
  std::printf("list_first_ms: %.1f\n", ms.front());
  std::printf("list_min_ms: %.1f\n", sorted.front());
  std::printf("list_median_ms: %.1f\n", sorted[sorted.size() / 2]);
  std::printf("list_max_ms: %.1f\n", sorted.back());
  return rows == files ? 0 : 1;
}
