// Memory of a long sound-only recording: records microphone and system sound
// together (or the source given) through the sound-only worker for some
// minutes while a tone plays into the default sink, and prints the program's
// resident memory after the first minute, its peak and its growth.
//
//   bench_audio_memory [--minutes M] [--source mic|system|both]
//
// Needs a PulseAudio server (scripts/with-test-session.sh makes one).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio/audio_recording_thread.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace {

// Resident memory of this process in MiB, from /proc.
double rss_mb() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return 0.0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
  }
  return 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  double minutes = 10.0;
  QString source = "both";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--minutes") minutes = std::atof(argv[i + 1]);
    if (a == "--source") source = argv[i + 1];
  }
  if (!platform::run_captured("pactl", {"info"}, 10).ok()) {
    std::fprintf(stderr, "no sound server\n");
    return 1;
  }
  QTemporaryDir dir;
  const QString out = QDir(dir.path()).filePath("录音_bench.wav");
  // A tone in the default sink all along, so the system sound is busy.
  platform::ChildProcess tone;
  std::string error;
  tone.start("pacat", {"--playback", "--rate=48000", "--channels=1", "--format=s16le", "/dev/urandom"}, {}, &error);

  AudioRecordingThread worker(source, 80, 80, out);
  worker.start();
  const double start = platform::monotonic_seconds();
  double first_minute = 0.0;
  double peak = 0.0;
  while (platform::monotonic_seconds() - start < minutes * 60.0) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double rss = rss_mb();
    peak = std::max(peak, rss);
    if (first_minute == 0.0 && platform::monotonic_seconds() - start >= 60.0) first_minute = rss;
  }
  worker.stop();
  worker.wait();
  tone.kill();
  const double file_mb = static_cast<double>(QFile(out).size()) / (1024.0 * 1024.0);
  std::printf("source: %s\n", source.toUtf8().constData());
  std::printf("minutes: %.1f\n", minutes);
  std::printf("rss_after_first_minute_mb: %.1f\n", first_minute);
  std::printf("rss_peak_mb: %.1f\n", peak);
  std::printf("rss_growth_mb: %.1f\n", peak - first_minute);
  std::printf("file_mb: %.1f\n", file_mb);
  return 0;
}
