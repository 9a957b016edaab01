// The camera preview's cost while it shows a live camera: the program's own
// CPU time per second of wall time (the frame thread's reads and the GUI
// thread's conversion and painting), at 320 × 240 and 640 × 480, 15 frames a
// second. A test picture paced in real time stands in for the camera; the
// capture process's own CPU time is printed apart, since a real camera's
// decoding costs differ from the test picture's generation. Also the time from
// the camera's start to its first picture in the preview.
//
//   bench_camera_preview [--seconds N] [--runs N]

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "overlays/camera_frame_thread.h"
#include "overlays/camera_overlay.h"

namespace {

std::optional<CameraInput> test_camera(const QString&, std::string*) {
  return CameraInput{"lavfi",
                     "color=c=0xE04010:size=640x480:rate=15[bg];testsrc2=size=160x120:rate=15[fg];"
                     "[bg][fg]overlay=x='mod(t*160,480)':y=180,realtime,format=rgb24"};
}

double own_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User and system time of a live process, from /proc.
double process_cpu_seconds(int pid) {
  QFile f(QString("/proc/%1/stat").arg(pid));
  if (pid <= 0 || !f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray stat = f.readAll();
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Lets the event loop run, idle between events as the program's is.
void run_for(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

std::string spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char text[128];
  std::snprintf(text, sizeof text, "%.2f (min %.2f, max %.2f, runs %zu)", v[v.size() / 2], v.front(), v.back(),
                v.size());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
    if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));

  for (const QSize size : {QSize(320, 240), QSize(640, 480)}) {
    std::vector<double> own, child, fps, first;
    for (int r = 0; r < runs; ++r) {
      CameraOverlay overlay(100, 100, size.width(), size.height());
      overlay.camera_input = test_camera;
      overlay.show();
      QElapsedTimer since_start;
      since_start.start();
      overlay.start_camera("Test Camera");
      // From the user's first sight of the picture on.
      for (int i = 0; i < 500 && !overlay.showing_picture(); ++i) run_for(0.01);
      first.push_back(static_cast<double>(since_start.elapsed()) / 1000.0);
      run_for(1.0);
      int shown = 0;
      QObject::connect(overlay.frame_thread, &CameraFrameThread::frame_ready, &overlay, [&](const cv::Mat&) { ++shown; });
      const int pid = overlay.frame_thread->child_pid();
      const double own0 = own_cpu_seconds();
      const double child0 = process_cpu_seconds(pid);
      QElapsedTimer wall;
      wall.start();
      run_for(seconds);
      const double elapsed = static_cast<double>(wall.elapsed()) / 1000.0;
      own.push_back(100.0 * (own_cpu_seconds() - own0) / elapsed);
      child.push_back(100.0 * (process_cpu_seconds(pid) - child0) / elapsed);
      fps.push_back(shown / elapsed);
      overlay.close();
    }
    const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height());
    std::printf("preview_cpu_percent_of_core_%s: %s\n", name.c_str(), spread(own).c_str());
    std::printf("capture_process_cpu_percent_of_core_%s: %s\n", name.c_str(), spread(child).c_str());
    std::printf("pictures_per_second_%s: %s\n", name.c_str(), spread(fps).c_str());
    std::printf("first_picture_seconds_%s: %s\n", name.c_str(), spread(first).c_str());
  }
  return 0;
}
