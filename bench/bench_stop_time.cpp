// The stop of a long video recording with microphone and system sound: the
// real worker records the screen for some minutes while noise plays into the
// default sink (so the loopback holds a full-length buffer), then the time
// from the stop to the finished file is printed, with the file's size, for
// each run and as a spread.
//
//   bench_stop_time [--minutes M] [--runs N] [--source mic|system|both]
//
// Needs an X display and a PulseAudio server (scripts/with-test-session.sh
// makes both).

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "recording/recording_thread.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  double minutes = 15.0;
  int runs = 1;
  QString source = "both";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--minutes") minutes = std::atof(argv[i + 1]);
    if (a == "--runs") runs = std::atoi(argv[i + 1]);
    if (a == "--source") source = argv[i + 1];
  }
  if (!platform::run_captured("pactl", {"info"}, 10).ok()) {
    std::fprintf(stderr, "no sound server\n");
    return 1;
  }
  platform::ChildProcess noise;
  std::string error;
  noise.start("pacat", {"--playback", "--rate=48000", "--channels=2", "--format=s16le", "/dev/urandom"}, {}, &error);

  std::vector<double> stops;
  for (int r = 0; r < runs; ++r) {
    QTemporaryDir dir;
    RecordingParameters p;
    p.board_rect = {0, 0, 1280, 720};
    p.output_file = QDir(dir.path()).filePath("录制_bench.mp4");
    p.fps = 25;
    p.audio_source = source;
    RecordingThread worker(p);
    worker.start();
    std::this_thread::sleep_for(std::chrono::duration<double>(minutes * 60.0));
    const double stop = platform::monotonic_seconds();
    worker.stop_flag = true;
    worker.wait();
    const double took = platform::monotonic_seconds() - stop;
    stops.push_back(took);
    std::printf("run %d: stop_seconds: %.2f, file_mb: %.1f\n", r + 1, took,
                static_cast<double>(QFileInfo(p.output_file).size()) / 1048576.0);
    std::fflush(stdout);
  }
  std::sort(stops.begin(), stops.end());
  std::printf("recording_minutes: %.1f\n", minutes);
  std::printf("stop_seconds: %.2f (min %.2f, max %.2f, runs %zu)\n", stops[stops.size() / 2], stops.front(), stops.back(),
              stops.size());
  return 0;
}
