#pragma once

#include <QString>
#include <QThread>

#include <atomic>

// The worker of a sound-only recording: records until `stop_flag` is set, then
// writes `output_file` as a WAV file and emits `finished`.
class AudioRecordingThread : public QThread {
  Q_OBJECT
 public:
  AudioRecordingThread(const QString& audio_source = "mic", int mic_volume = 80, int sys_volume = 80,
                       const QString& output_file = "output.wav");
  ~AudioRecordingThread() override;

  QString audio_source;
  double mic_volume;
  double sys_volume;
  QString output_file;
  std::atomic<bool> stop_flag{false};

 signals:
  // The recording has ended (not QThread::finished).
  void finished();
  void error_occurred(const QString& message);

 protected:
  void run() override;
};
