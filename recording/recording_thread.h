#pragma once

#include <QHash>
#include <QString>
#include <QThread>

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <opencv2/core/mat.hpp>

#include "audio/live_audio_encoder.h"
#include "audio/loopback_recorder.h"
#include "audio/microphone_path.h"
#include "audio/microphone_relay.h"
#include "audio/sound_wake.h"
#include "engine/pause_flag.h"
#include "engine/published.h"
#include "engine/recording_timeline.h"
#include "engine/write_fault.h"
#include "platform/audio_input.h"
#include "platform/clock.h"
#include "platform/cursor_source.h"
#include "platform/screen_grabber.h"
#include "recording/camera_capture.h"
#include "recording/camera_pictures.h"
#include "recording/capture_rect.h"
#include "recording/cursor_overlay.h"
#include "recording/finishing.h"
#include "recording/frame_pacing.h"
#include "recording/recording_parameters.h"
#include "recording/watermark.h"

class VideoEncoder;

// The worker thread of one video recording: grabs the capture rectangle once
// per frame period, composes the overlays, writes raw I420 frames into the
// H.264 encoder and, at stop, turns the temporary files into the output file.
//
// The GUI thread writes `pause_flag` and `stop_flag`; everything else belongs
// to the worker while it runs. One object serves one recording.
//
// Members are defined by their subsystems: the engine in recording/, frame
// composition in recording/frame_composition.cpp.
class RecordingThread : public QThread {
  Q_OBJECT
 public:
  explicit RecordingThread(const RecordingParameters& params);
  // Stops and waits for a worker that is still running.
  ~RecordingThread() override;

  int get_bitrate() const;

  // ---- Recording parameters.
  CaptureRect board_rect;
  QString output_file;  // absolute
  int fps;
  QString audio_source;
  double mic_volume;  // 0.0 .. 1.0
  double sys_volume;  // 0.0 .. 1.0
  std::optional<QString> watermark;
  double watermark_pos_x;
  double watermark_pos_y;
  int watermark_font_size;
  double watermark_opacity;
  std::tuple<int, int, int> watermark_color;
  bool camera_enabled;
  QString camera_name;
  int camera_width;
  int camera_height;
  QString video_format;  // lower case
  QString quality;
  int audio_samplerate;
  int audio_bitrate;
  QString watermark_font;

  // ---- Control, written by the GUI thread.
  std::atomic<bool> stop_flag{false};
  // The user's stop: notes when it was asked for (the video is filled up to
  // there however long the encoder keeps the capture loop), then sets
  // `stop_flag`.
  void request_stop() {
    stop_requested_at = platform::monotonic_seconds();
    stop_flag = true;
  }
  std::atomic<double> stop_requested_at{std::numeric_limits<double>::quiet_NaN()};
  // Paused by the user; the capture loop also learns when (see PauseFlag).
  PauseFlag pause_flag;
  // The first frame waits until the screen shows what the recording is to
  // show: the recording control holds it before the start and lets it go once
  // its own windows (the countdown, the main window) have left the screen.
  // Not held unless asked for. Any thread.
  void hold_first_frame();
  void release_first_frame();
  // The sound devices kept awake for this recording; each is let go once this
  // recording's own stream on it has delivered, all of them when the sources
  // have stopped. Set before the start.
  std::shared_ptr<SoundWake> sound_wake;

  // ---- Engine state.
  QHash<QString, int> quality_bitrate;
  int audio_channels = 2;
  std::atomic<bool> audio_recording{false};
  QString temp_video_file;  // output_file + ".temp.mp4"
  QString camera_position = "右下角";
  std::optional<double> _first_video_frame_time;
  std::atomic<bool> _recording_active{false};
  FramePacer pacer;  // frame pacing of the current run
  // The current run's clock: origin at the first video frame, pauses cut
  // out; the sound writers read it.
  std::shared_ptr<RecordingTimeline> timeline = std::make_shared<RecordingTimeline>();
  // That clock once the run's first frame is grabbed (none before): the
  // time line the file is made from, for the recording control. Any thread.
  std::shared_ptr<const RecordingTimeline> started_timeline() const { return _started_timeline.get(); }
  cv::Mat _last_video_frame;

  // ---- Sound (recording/sound_capture.cpp, recording/recording_sound.cpp).
  // The loopback recorder of this run; the recording control pauses it
  // through set_loopback_paused while the worker may replace it.
  Published<WasapiLoopbackRecorder> _wasapi;
  std::optional<double> _wasapi_first_frame_time;
  // The microphone path: callback state, raw file, rate marks.
  MicrophonePath _mic;
  // Carries the microphone's blocks off the capture thread while it runs.
  std::unique_ptr<MicrophoneRelay> _mic_relay;
  // The live AAC encoder, read by the capture callbacks; it outlives them
  // (every source is stopped before it is finished).
  std::unique_ptr<LiveAudioEncoder> _live_audio_owner;
  std::atomic<LiveAudioEncoder*> _live_audio{nullptr};
  // Where the recording ends on the clock: NaN until its capture loop has
  // ended, then the end of its picture. Sound captured before it belongs to
  // the recording, however late its source hands it over.
  std::atomic<double> _stop_time{std::numeric_limits<double>::quiet_NaN()};
  // How long the stop waits at most for the sound captured before it.
  static constexpr double kTailWait = 1.0;
  // System-sound blocks that came while no live encoder existed.
  std::mutex _pending_mutex;
  std::vector<LiveAudioBlock> _pending_sys;
  // The system-sound WAV of a "both" recording, when one was saved.
  std::optional<QString> _sys_audio_file;

  void set_loopback_paused(bool paused);
  // The member callbacks of the sound sources.
  // The microphone's blocks, on the relay's thread: `t` the arrival, `capture`
  // the capture time of the first frame.
  void audio_callback(const float* samples, std::size_t frames, std::uint32_t status, double t, double capture);
  void _feed_live_sys(const QByteArray& pcm, int frames, double t);
  void _ensure_live_audio();

  // ---- Seams to the sound platform, replaceable in tests.
  platform::TimedAudioInputOpener open_audio_input = platform::open_timed_audio_input;
  std::function<std::shared_ptr<WasapiLoopbackRecorder>()> make_loopback = [] {
    return std::make_shared<WasapiLoopbackRecorder>();
  };
  // Whether the live encoder can be fed through named pipes; without them the
  // sound is joined to the picture after the stop.
  bool named_pipes_available = true;

  // ---- Frame composition (recording/frame_composition.cpp).
  // The camera picture for the frame being composed (camera_width ×
  // camera_height, B, G, R); empty when there is none.
  cv::Mat camera_frame;
  // Where the camera's one capture leaves its newest picture; none for a
  // recording without a camera. The user's camera choice during the
  // recording reaches the frames through it.
  std::shared_ptr<CameraPictures> camera_pictures;
  // The watermark rendered when the run began (B, G, R, A, straight alpha);
  // empty when there is none.
  cv::Mat _watermark_overlay;
  int _watermark_w = 0;
  int _watermark_h = 0;
  cv::Rect _watermark_box;  // the text box within the image
  // Why the watermark asked for could not be rendered, for the result.
  QString _watermark_problem;
  // Seam to the platform, replaceable in tests: the faces for the characters
  // the watermark's face lacks, asked once, when the run begins.
  FallbackFinder watermark_fallbacks = platform::fallback_fonts;
  // The picture of the cursor last drawn; emptied at the start of every run.
  std::optional<CursorImage> _cursor_cache;
  // Seam to the platform, replaceable in tests: the mouse cursor.
  std::function<std::unique_ptr<platform::CursorSource>(std::string* error)> open_cursor_source =
      platform::open_cursor_source;

  // ---- Seams to the platform, replaceable in tests. The encoder program is
  // the one `finishing_services.find_ffmpeg` names.
  std::function<std::unique_ptr<platform::ScreenGrabber>(std::string* error)> open_grabber =
      platform::open_screen_grabber;
  FinishingServices finishing_services = FinishingServices::real();
  double encoder_exit_timeout_s = 60.0;

  // Lines for the result message: what the recording lacks or what was kept
  // beside it. Written by the worker; read once the thread has ended.
  QStringList result_notes;
  // Why the recording ended before its stop, when it did (a full disk);
  // empty otherwise. Read like `result_notes`.
  QString result_failure;

 signals:
  // The recording's output file is finished. Emitted exactly once by every run
  // that got past the start of the video encoder; not QThread::finished.
  void finished();
  void error_occurred(const QString& message);
  // Something the user should know now while the recording goes on.
  void warning_occurred(const QString& message);
  // The first frame was grabbed at `at` (platform::monotonic_seconds): the
  // recording's time begins (a busy machine may take a second or more to get
  // there after the start).
  void first_frame_recorded(double at);
  // Everything is set up: the first frame is taken as soon as the screen
  // shows what the recording is to show (at once when not held). Emitted
  // once per run, from the worker's thread, unless the set-up failed or the
  // recording was stopped before.
  void ready_for_first_frame();

 protected:
  void run() override;

 private:
  // The capture loops differ only in what a turn does around the grab.
  enum class LoopKind { NoSound, System, Both, Mic, MicFallback, Recovery };

  struct FrameClock {
    double frame_duration = 0.05;
    double next_frame_time = 0.0;
  };

  void _run_capture(VideoEncoder& proc, FrameClock& clock);
  // The loopback's sound as the WAV file the finishing after the fact joins;
  // only written when the live sound could not be joined.
  void _save_loopback_sound();
  // A sound source the recording goes on without: `now` is said at once,
  // `note` in the result.
  void _sound_problem(const QString& note, const QString& now);
  // The sound could not start (`why`): the recording goes on as a picture.
  void _no_sound(const class SoundStartError& why);
  // A recording that holds no picture: every temporary file goes, no output
  // file is made, and the result says why.
  void _discard_empty_recording();
  // What the finishing after the fact works from, taken once the capture,
  // the sound sources and the encoder have stopped.
  FinishingInput _finishing_input() const;
  // Tells the result what the finishing after the fact could not join and
  // which files keep it.
  void _note_finishing(const FinishingReport& report);
  // Whether the output's file system has (all but) no room left: less than
  // the encoders need to complete their files.
  bool _output_disk_full() const;
  // Once the capture and the encoders have stopped: the output file made
  // from what the recording left, after any stop. A write that failed,
  // during the recording or in its finishing after the stop, ends in
  // _finish_after_failed_write.
  void _finish_recording(VideoEncoder& proc, double t_stop);
  // After a write of the recording's files failed (`fault`), whoever wrote:
  // the room left decides, whatever the cause. Where it holds the joining
  // (counting what the needless copies free), the recording is finished as
  // after any stop: the live sound `sound` joined to the picture, or the
  // sound rebuilt from the sources' copies where those hold more of it.
  // Otherwise the picture, cut to its last whole fragment, takes the output
  // name and the sound is kept beside it: the live sound, and the
  // microphone's own copy made a WAV file where it lies when it holds more.
  // What cannot take its final name stays for the next start. The result
  // says why and what was kept.
  void _finish_after_failed_write(const WriteFault& fault, const std::optional<QString>& sound);
  // The files kept apart (see above), the sources' copies beside them when
  // `keep_copies` (they hold sound the live sound lacks); fills `kept` in.
  void _keep_apart(const std::optional<QString>& sound, bool keep_copies, KeptAfterFault& kept);
  // The result for what a failed write left.
  void _tell_fault(const KeptAfterFault& kept);
  // Nothing of the recording was kept: the result's lines since the
  // finishing began give way to the one `report` says.
  void _say_nothing_kept(const FaultReport& report);
  // After the finishing that follows a stop without a failed write: when
  // its output lacks what it should hold and the disk refuses writes now,
  // that is why, and the result says so.
  void _note_failed_finishing(const FinishingReport& report);
  // The seconds of sound the sources' own copies (the microphone's raw file,
  // the system sound's capture) hold; none when there are none.
  std::optional<double> _copies_seconds() const;
  // The room the sources' own copies (the microphone's raw file, the
  // system sound's capture) take, which joining the live sound makes
  // needless; and their removal.
  std::uint64_t _needless_copies_bytes() const;
  void _drop_needless_copies();
  // The room the finishing needs on the output's disk: joining the live
  // sound when there is one that plays, else the finishing after the fact.
  std::uint64_t _room_to_finish(const std::optional<QString>& live_sound) const;
  // Completes the live sound file; returns it when the encoder completed it
  // and it plays (read back), cut back to its last whole fragment where the
  // encoder could not complete it. One that holds nothing is removed; one
  // that cannot be read is left where it lies.
  std::optional<QString> _end_live_audio();
  // Its sound's length once it plays; NaN when not known.
  double _live_seconds = 0.0;
  // The errno of a write of its file that ended the live encoder, read when
  // it was finished; 0: none.
  int _live_write_error = 0;
  // Its file was cut back to its last whole fragment, or its encoder could
  // not write its end.
  bool _live_cut_back = false;
  // The result's lines before the finishing began: where nothing of the
  // recording was kept, the lines since (what its files would lack) give way
  // to the one that says so.
  qsizetype _notes_before_finishing = 0;
  // The picture encoder's exit status at the stop; none when it was killed.
  std::optional<int> _picture_exit;
  // The live sound joined to the picture: true when the output holds both.
  bool _join_live_sound(const QString& sound);
  // Set by the capture loop when the disk is full or a write of any of the
  // recording's files failed, ours or an encoder's; the errno that stopped
  // it (ENOSPC for a full disk) in `_stop_error`.
  std::atomic<bool> _write_failed{false};
  int _stop_error = 0;
  // The errno of a failed write of the sources' own copies (the
  // microphone's raw file, the system sound's capture file); 0: none.
  int _copies_write_error() const;
  // The errno of a failed write of any of the recording's files but the
  // picture's: the sources' copies, or the live sound's encoder ended by a
  // write of its file; 0: none.
  int _files_write_error();
  // Once the video encoder has gone: the errno of the write of its file that
  // ended it (child_write_error); 0 when it ended for another reason.
  int _video_encoder_write_error(VideoEncoder& proc);
  // Tells the result about a sound source that stopped delivering (or never
  // delivered) for more than 5 s of recorded time before the stop at `stop`
  // (clock time), from where it stopped on the recording's time line.
  void _note_silent_sources(const LiveAudioEncoder& live, double stop);
  QStringList _kept_sound_files;
  // A new loopback recorder for this run (none when it cannot be made),
  // also held in `_wasapi`.
  std::shared_ptr<WasapiLoopbackRecorder> _new_loopback();
  void _start_loopback(const std::shared_ptr<WasapiLoopbackRecorder>& wasapi);
  // Once the capture loop has ended: places the recording's end at the end
  // of its picture (`_stop_time`, the time line paused there for good), then
  // waits, at most kTailWait, until the running sources have handed over
  // what they captured before it: a source that delivers in bursts hands
  // over the end of a recording only after it. A failed microphone and a
  // paused recording are not waited for.
  void _end_capture_at_stop(const platform::AudioInputStream* mic,
                            const std::shared_ptr<WasapiLoopbackRecorder>& wasapi);
  std::unique_ptr<platform::AudioInputStream> _open_microphone(std::optional<int> device);
  void _on_first_video_frame();
  // The live-audio finish: true when the output file holds picture and sound.
  // When the joining failed, a live sound file that plays is left for
  // `_settle_live_sound`.
  bool _finish_live_audio(double t_stop);
  // The complete live sound that could not be joined, kept until the
  // finishing after the fact has made the output.
  std::optional<QString> _unjoined_live_sound;
  // Once the finishing after the fact has run: the live sound goes when the
  // output holds all the sound; otherwise it takes a final name beside the
  // output (base name + ".m4a"), where it stands for every sound file that
  // the finishing kept. Returns the report with the files kept then.
  FinishingReport _settle_live_sound(FinishingReport report);
  void _cleanup_temp_audio_files();
  void _finish_record();
  QString base_name() const;
  void _capture_loop(LoopKind kind, VideoEncoder& proc, FrameClock& clock);
  void _write_frame_paced(VideoEncoder& proc, const cv::Mat& frame, double t);
  // At the stop: the slots of the recorded time after the last frame written
  // get the last picture, so the video lasts as long as the recording and
  // the sound placed by its capture time is not cut short.
  // The clock time of the stop is kept for the sound's end.
  void _fill_to_stop(VideoEncoder& proc, double stop);
  std::optional<double> _capture_stopped_at;
  // Slots showing the previous picture because no new one was grabbed for
  // them, mostly as the encoder fell behind
  // (said in the result when they make up a second or more of the video
  // and more than one frame in fifty).
  long long _late_copies = 0;
  void _reset_run_state();
  Published<const RecordingTimeline> _started_timeline;
  // Ends the capture and the encoder; returns the clock time of the stop.
  double _stop_sequence(VideoEncoder& proc);
  void _end_of_run();

  // ---- Frame composition (recording/frame_composition.cpp).
  void _pre_render_watermark();
  void start_camera_capture();
  cv::Mat read_camera_frame();
  cv::Mat& overlay_camera(cv::Mat& frame);
  cv::Mat& add_watermark(cv::Mat& frame);
  cv::Mat& _draw_cursor(cv::Mat& frame);
  std::optional<CursorImage> _capture_cursor_image(std::uint64_t hcursor);
  void stop_camera_capture();

  // Until the first frame is let go (false when the recording was stopped
  // meanwhile).
  bool _wait_for_first_frame_release();
  std::mutex _first_frame_mutex;
  std::condition_variable _first_frame_cv;
  bool _first_frame_held = false;

  // Opened on the worker thread by the first frame that draws the cursor.
  std::unique_ptr<platform::CursorSource> _cursor_source;
  bool _cursor_source_failed = false;
  // The frame size of this run when a camera picture had no room in it.
  std::optional<cv::Size> _camera_left_out;
  // The serial of the camera picture that `camera_frame` was made from.
  std::uint64_t _camera_serial = 0;
  // When this run lacked the camera, for the result.
  CameraGaps _camera_gaps;
};
