#pragma once

#include <QFile>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <exception>
#include <optional>
#include <vector>

#include "audio/microphone_gain.h"
#include "audio/rate_mark.h"
#include "audio/wav_file.h"
#include "engine/recording_timeline.h"
#include "platform/audio_input.h"

// The raw microphone file begins with room for a WAV header, its samples
// after it: kept when the output lacks its sound, it becomes a WAV file
// where it lies (keep_mic_raw_as_wav), which takes no room on a full disk.
inline constexpr int kMicRawHeaderBytes = kRf64HeaderBytes;

// Makes the raw microphone file `raw` (`channels` interleaved, to be played
// at `rate`) the WAV file `wav` where it lies: the header goes into the room
// at its start, then the file takes the new name. Never a copy. False, with
// `error` said, when it holds no samples, when `wav` exists already or when
// the file system refuses. Past 4 GiB of samples it becomes an RF64 file.
bool keep_mic_raw_as_wav(const QString& raw, const QString& wav, int channels, int rate, QString* error);

// The worker's flags that decide whether a microphone block belongs to the
// recording. Written by other threads, read here without a lock.
struct MicGates {
  const std::atomic<bool>& audio_recording;   // the run's capture is on
  const std::atomic<bool>& recording_active;  // the first video frame has been captured
  const std::atomic<bool>& pause_flag;
  // Where the recording ends on the clock; NaN until the stop. A block
  // captured before it belongs to the recording however late a source that
  // delivers in bursts hands it over.
  const std::atomic<double>& stop_time;
};

// The microphone of a video recording: takes the input stream's blocks,
// turns them into 16-bit PCM with the microphone's gain (MicrophoneGain: the
// user's volume, a fixed gain and a peak limiter with the ceiling for AAC,
// as every way this track takes ends in the AAC encoder), appends
// them to the raw microphone file beside the output file, hands them to the
// live encoder, and keeps what the finishing needs to put the track on the
// wall clock (first frame time, rate marks, measured rate).
//
// Those times are capture times when the stream knows them: the first frame
// time is when the first admitted frame was taken, and a mark (t, n) says that
// frame n was taken at t, however late a source that delivers in bursts
// hands its blocks over. Without a capture time a block counts as taken
// when it arrived.
//
// Given the recording's time line, the raw file holds what was captured
// while the recording ran, by capture time (a pause and anything before the
// first video frame are left out), and those times are on a clock that
// stands still while the recording is paused: the time line's origin plus
// the recording time. The track then follows the picture through every
// pause. Without one, a block belongs to the recording when `pause_flag` is
// clear as it is handled, and the times are the clock's.
//
// The gain's limiter delays the sound by a moment
// (MicrophoneGain::delay_seconds()): what comes out of it is stamped with
// when it was taken, so that the delay does not move the microphone against
// the picture.
//
// One recording, in this order, on the worker thread unless noted:
//   reset(output_file, channels, samplerate);
//   open the input stream, its blocks reaching audio_callback() through a
//   MicrophoneRelay (the relay's thread);
//   start it ... stop and close it, then end the relay;
//   end_of_capture(samplerate, the recording's end);
//   read the fields; _mic_input_rate() for the rate of the raw file.
// While the stream runs only audio_callback() touches the fields; the worker
// reads them once the stream has been stopped and the relay has handed on
// its last block (its end joins its thread, which makes the writes visible).
class MicrophonePath {
 public:
  // Receives each admitted block as 16-bit PCM (valid only during the call:
  // copy it), its frame count and the capture time of its first frame (the
  // arrival time when the stream does not know it). Must only enqueue. What
  // it throws is ignored.
  using LiveFeed = std::function<void(const std::int16_t* pcm, std::size_t frames, double t)>;

  static constexpr double MARK_INTERVAL_S = 5.0;     // rate checks and periodic marks
  static constexpr double STATUS_LOG_INTERVAL_S = 5.0;

  MicrophonePath() = default;
  MicrophonePath(const MicrophonePath&) = delete;
  MicrophonePath& operator=(const MicrophonePath&) = delete;

  // Start values of a run; closes a raw file left open. The raw file will be
  // `output_file` + ".mic.raw" with `channels` channels after its
  // kMicRawHeaderBytes of header room; the stream delivers
  // `samplerate` frames a second; the gain holds the sound below `ceiling`
  // (MicrophoneGain::for_aac() of the bit rate it will be coded at);
  // `timeline` is the run's time line, if any.
  void reset(const QString& output_file, int channels, int samplerate, MicrophoneGain::Ceiling ceiling,
             std::shared_ptr<const RecordingTimeline> timeline = nullptr);

  // The input stream's callback: `indata` holds `frames` frames of the
  // channels given to reset(), 32-bit float interleaved; `now` is the
  // block's arrival time and `capture_t` the capture time of its first frame
  // when the stream knows it (else the arrival); the live feed gets the
  // time of the first frame that comes out of the gain.
  // `mic_volume` is 0.0 .. 1.0. `live_feed` may be empty (no live encoder).
  // Never throws.
  void audio_callback(const float* indata, std::size_t frames, std::uint32_t status, double now,
                      const MicGates& gates, double mic_volume, const LiveFeed& live_feed,
                      std::optional<double> capture_t = std::nullopt);

  // After the stream has been stopped and closed: fills the raw file with
  // silence from where the microphone was last heard up to `stop_time`, the
  // recording's end (a clock time; during a pause, where the pause began),
  // when it is given and later ("麦克风结尾补静音 Xs": a source that had not
  // handed over its last sound, or one that failed), so that the track lasts
  // as long as the picture; closes the raw file
  // ("麦克风临时文件已关闭, 共写入 N 帧"), adds the final rate mark, and prints
  // the range of the segment rates against `audio_samplerate`.
  void end_of_capture(int audio_samplerate, std::optional<double> stop_time = std::nullopt);

  // The rate in Hz at which the raw file is to be read: the measured rate
  // when it lies strictly within 3 % of `audio_samplerate` (rounded, halves
  // to even), else `audio_samplerate`.
  int _mic_input_rate(int audio_samplerate) const;

  // Prints the device list and returns the device for the audio source key:
  // the input device for "mic" and "both", the (informative) output device
  // for "system", none otherwise or on failure (the failure then goes to
  // `failure` when given).
  std::optional<int> _get_audio_device_id(const QString& source_type, std::exception_ptr* failure = nullptr) const;

  // output_file + ".mic.raw".
  QString raw_path() const { return _raw_path; }
  // The errno of the first write of the raw file that failed; 0: none. Any
  // thread: the worker ends the recording on it.
  int write_error() const { return _write_error.load(); }

  // The capture time up to which the stream's sound has come out of the
  // gain, every block counted whether it was admitted or not; NaN before
  // the first. Read from
  // any thread: the stop waits on it for what was heard before it.
  double heard_until() const { return _heard_until.load(); }

  // The platform seam of the device query.
  std::function<platform::AudioDeviceList()> query_audio_devices = platform::query_audio_devices;

  // ---- Kept by audio_callback() (start values from reset()).
  std::optional<double> _mic_first_frame_time;  // capture time of the first admitted frame
  std::vector<RateMark> _mic_marks;
  std::unique_ptr<QFile> _mic_temp_raw;  // the raw file while open
  std::int64_t _mic_frame_count = 0;                     // frames in the raw file
  std::optional<double> _mic_last_data_time;             // capture time of the end of the last block written
  bool _mic_was_paused = false;
  std::optional<double> _mic_rate_anchor_t;
  std::int64_t _mic_rate_anchor_samples = 0;
  std::optional<double> _mic_rate_last_t;
  std::optional<double> _mic_effective_rate;  // frames per second
  std::int64_t _mic_status_count = 0;
  double _mic_status_last_log = 0.0;

 private:
  // Without the time line: the block in _pcm, of which `frames` frames are
  // the recording's; `start` and `end`: when its first frame and the frame
  // after its last were taken.
  void _admit_block(std::size_t frames, double start, double end, const LiveFeed& live_feed);
  // With the time line: the block in _pcm, of `frames` frames from capture
  // time `start`; what the recording ran for goes to the copy.
  void _take_recorded(std::size_t frames, double start, double stop_time, const LiveFeed& live_feed);
  // `frames` frames of _pcm from frame `offset` on into the copy, with the
  // copy's times of their start and end; the marks and the rate follow.
  void _keep(std::size_t offset, std::size_t frames, double start, double end);
  // Clock time `t` on the copy's clock.
  double _copy_time(double t) const;
  // The block through the microphone's gain, into _pcm.
  void _convert(const float* indata, std::size_t frames, double mic_volume);
  // Hands _pcm to the live feed, if any; what it throws is dropped.
  void _feed_live(std::size_t frames, double capture_t, const LiveFeed& live_feed);
  void _open_raw_file();
  void _write_raw(const std::int16_t* pcm, std::size_t frames, double end);

  std::shared_ptr<const RecordingTimeline> _timeline;
  QString _raw_path;
  int _channels = 2;
  int _samplerate = 44100;
  std::int64_t _raw_bytes = 0;          // bytes of whole blocks in the raw file
  std::vector<std::int16_t> _pcm;       // the block being handled, converted
  MicrophoneGain _gain{2, 44100};       // the stream's, from reset() on
  std::atomic<double> _heard_until{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<int> _write_error{0};
};

// The rate in Hz at which a raw microphone track is to be read: the measured
// `effective_rate` when it lies strictly within 3 % of `audio_samplerate`
// (rounded, halves to even; "麦克风漂移校正: ..."), else `audio_samplerate`
// ("麦克风实测采样率异常(...)" when a measured rate was rejected).
int mic_input_rate(std::optional<double> effective_rate, int audio_samplerate);
