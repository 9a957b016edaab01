#include "audio/audio_recording_thread.h"

#include "recording/diagnostics.h"

AudioRecordingThread::AudioRecordingThread(const QString& source, int mic, int sys, const QString& output)
    : QThread(nullptr), audio_source(source), mic_volume(mic / 100.0), sys_volume(sys / 100.0), output_file(output) {}

AudioRecordingThread::~AudioRecordingThread() {
  stop_flag = true;
  wait();
}

void AudioRecordingThread::run() {
  // Sound-only capture is not built yet: the worker waits for the stop and
  // writes no file, which the recording control reports to the user.
  diag("纯录音功能尚未接入，不会生成文件");
  while (!stop_flag) QThread::msleep(50);
  emit finished();
}
