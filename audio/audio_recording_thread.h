#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "audio/live_audio_encoder.h"
#include "audio/loopback_recorder.h"
#include "audio/sound_wake.h"
#include "engine/disk_room.h"
#include "engine/published.h"
#include "engine/write_fault.h"
#include "engine/recording_timeline.h"
#include "platform/audio_input.h"

// The worker of a sound-only recording: records until `stop_flag` is set and
// leaves `output_file`, a WAV file, behind; emits `finished` in the end.
//
// The sources are those of the video recordings, and so is their timing:
// every block goes to the live encoder with the capture time of its first
// frame and is put on a time line that starts when the recording does (a
// source's clock drift corrected, its gaps filled), the encoder writing the
// WAV file as it goes, so memory stays bounded however long the recording.
// The file is written under a temporary name beside the output and takes its
// name only when complete; a recording that could not start, or whose
// encoder failed, leaves no file and says why in its result
// (`result_start_failure`, `result_notes`). It shows nothing itself and
// never emits `error_occurred`: what the user is told is the recording
// control's, once, when the recording has ended.
//
// A disk that fills ends the recording: when less than kNoRoom bytes are
// left on it, or when a write of the recording's files has failed (the
// sources' copies, or the encoder's file, which ends the encoder), for want
// of room or for any other reason (a quota, a size limit, the disk's own
// error). The file written so far is the recording, up to that moment: it
// is completed where it lies (its header set from its length) and takes its
// name, which needs no room. Only where it holds nothing usable are the
// sources' own copies kept in its place, as after a failed encoder.
//
// A microphone that fails while recording (its stream ends, or it delivers
// nothing for kSilentFor seconds) is told in the result: with the system
// sound the recording goes on with silence in its place, alone the recording
// ends where it was last heard. What it delivered is kept either way.
class AudioRecordingThread : public QThread {
  Q_OBJECT
 public:
  // The microphone's format.
  static constexpr int MIC_RATE = 44100;
  static constexpr int MIC_CHANNELS = 2;
  // How long the stop waits at most for the sound heard before it.
  static constexpr double kTailWait = 2.5;
  // A source that delivers in bursts hands over a couple of seconds at a
  // time; one silent for longer than this has stopped delivering.
  static constexpr double kSilentFor = 5.0;
  // How often the room left on the output's disk (see no_room_left) and the
  // writes of the recording's files are looked at.
  static constexpr double kRoomCheck = 0.2;

  AudioRecordingThread(const QString& audio_source = "mic", int mic_volume = 80, int sys_volume = 80,
                       const QString& output_file = "output.wav");
  ~AudioRecordingThread() override;

  // Ends the recording; the worker writes the file out and ends.
  void stop() { stop_flag = true; }

  QString audio_source;
  double mic_volume;
  double sys_volume;
  QString output_file;
  std::atomic<bool> stop_flag{false};
  // What the result message adds, why the recording ended before its stop
  // (empty when it did not), and why it could not begin at all (empty when
  // it began), in the user's words. Written by the worker; read once it has
  // ended.
  QStringList result_notes;
  QString result_failure;
  QString result_start_failure;
  // Set once the microphone has failed during the recording.
  std::atomic<bool> mic_failed{false};
  // The recording's time line: it starts when every source runs and ends at
  // the stop; the file's time 0 is its origin. Set by run().
  std::shared_ptr<RecordingTimeline> _timeline;
  // That time line once it has started (none before), for the recording
  // control. Any thread.
  std::shared_ptr<const RecordingTimeline> started_timeline() const { return _started_timeline.get(); }

  // The sound devices kept awake for this recording; each is let go once the
  // recording's own stream on it has delivered, all of them at the stop. Set
  // before the start.
  std::shared_ptr<SoundWake> sound_wake;

  // ---- Seams to the sound platform, replaceable in tests.
  std::function<platform::AudioDeviceList()> query_audio_devices = platform::query_audio_devices;
  platform::TimedAudioInputOpener open_audio_input = platform::open_timed_audio_input;
  std::function<std::shared_ptr<WasapiLoopbackRecorder>()> make_loopback = [] {
    return std::make_shared<WasapiLoopbackRecorder>();
  };
  // The encoder program; empty: the one the program finds.
  QString ffmpeg_path;
  // When the encoder's WAV becomes RF64 (LiveAudioEncoder::rf64): tests have
  // a recording of seconds written as one of many hours is.
  LiveAudioEncoder::Rf64 rf64 = LiveAudioEncoder::Rf64::PastRiffLimit;

  // The input device for the microphone: the default input (the sound
  // server's default source), else the first device that can capture and
  // whose name holds "mic" (any case); none when there is neither.
  static std::optional<int> _find_mic_device(const platform::AudioDeviceList& list);

 signals:
  // The recording has ended (not QThread::finished).
  void finished();
  // Every source runs: the recording's time has begun (started_timeline()).
  void recording_started();
  // Declared for the recording control, which connects it as for a video
  // recording; never emitted (see above).
  void error_occurred(const QString& message);

 protected:
  void run() override;

 private:
  // The recordings of each sound choice; a source that cannot start throws
  // a SoundStartError. The microphone's says whether a file was written
  // (see _record).
  bool _record_mic();
  void _record_system();
  void _record_both();
  // One recording of `sources`: the encoder is started, then the sources
  // through `start_sources` (which feed it), the time line starts; at the
  // stop the time line ends, `stop_sources` stops the sources and the file
  // is finished and takes its name. Throws what went wrong; nothing is left
  // behind then. False, with no file and a note that says so, when the stop
  // came before the sources had started; false too, the complete file left
  // where it was written and named in a note, when it cannot take its name,
  // and after the disk filled or a write failed without the file saved.
  bool _record(const std::vector<LiveAudioSource>& sources, const std::function<void(LiveAudioEncoder&)>& start_sources,
               const std::function<void()>& stop_sources);
  // Where the file is written until complete: beside the output, named from
  // its stem.
  QString _part_path() const;
  // Opens and starts the microphone, its blocks going to `encoder`; throws
  // a SoundStartError when it cannot.
  void _start_mic(LiveAudioEncoder& encoder);
  void _open_mic(LiveAudioEncoder& encoder);
  // What went wrong, for the result: why the recording could not begin
  // when it had not begun, else one of its notes.
  void _tell_failure(const QString& text);
  // While recording: true once the microphone has failed, the capture time
  // up to which it delivered in `heard_until` (the recording's start when it
  // delivered nothing).
  bool _mic_lost(const LiveAudioEncoder& encoder, double now, double* heard_until) const;
  void _stop_mic();
  // Appends to `spill` the part of a microphone block (captured from
  // `capture` on) that lies inside the recording; a spill that fails is
  // given up (set to null).
  static void _keep_recorded(const RecordingTimeline& timeline, class CaptureSpill*& spill, const QByteArray& pcm,
                             double capture);
  // Starts the system-sound capture into _loopback (stopped again when its
  // start fails, with a SoundStartError).
  void _start_loopback();
  // The running capture as an encoder source, and its format for the log.
  LiveAudioSource _loopback_source() const;
  QString _loopback_format() const;
  void _feed_loopback(LiveAudioEncoder& encoder);
  void _stop_loopback();
  // Whether the output's disk has no room left (no_room_left).
  bool _no_room() const;
  // Gives the complete file `part` the output's name; when it cannot, the
  // file stays where it lies and the result names it (false).
  bool _take_name(const QString& part);
  // That rename alone; its error, said in the log.
  std::error_code _rename_to_output(const QString& part) const;
  // The errno of a write of the sources' copies that failed; 0: none.
  int _failed_write() const;
  // Whether the WAV file `part` holds sound, its header completed from its
  // length where its writer left it open. Where the disk refuses that write,
  // the sources' own copies go to make room for it; where it refuses even
  // then, the file is kept with the open sizes its writer left (read to its
  // end).
  bool _complete_in_place(const QString& part);
  // Removes the sources' own copies (the microphone's, the system sound's),
  // once the sources have stopped.
  void _drop_copies();
  // After the disk filled or a write failed (`fault`, during the recording
  // or in its finishing after the stop): the file written so far completed
  // in place and given its name, else the sources' own copies; a file that
  // cannot be read or take its name stays where it lies, for the next
  // start. Says so in the result. True when the output was saved.
  bool _keep_after_failed_write(const QString& part, bool finished, const WriteFault& fault);
  // After a failed encoder: what each source captured, saved beside the
  // output as "<stem>_mic.wav" and "<stem>_sys.wav"; the files saved, a
  // copy whose writing failed with how much of the recording it holds.
  std::vector<KeptAfterFault::File> _keep_sources();

  // Declared before the relay, whose thread appends to it.
  std::unique_ptr<class CaptureSpill> _mic_spill;
  std::unique_ptr<class MicrophoneRelay> _relay;
  std::unique_ptr<platform::AudioInputStream> _mic_stream;
  std::shared_ptr<WasapiLoopbackRecorder> _loopback;
  Published<const RecordingTimeline> _started_timeline;
};
