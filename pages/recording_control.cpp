#include "pages/recording_control.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryFile>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "app/fa_icon.h"
#include "app/main_window.h"
#include "app/owned_window.h"
#include "audio/audio_devices.h"
#include "engine/diagnostics.h"
#include "engine/disk_room.h"
#include "engine/encoder_discovery.h"
#include "engine/write_fault.h"
#include "platform/clock.h"
#include "recording/capture_geometry.h"
#include "recording/watermark.h"

// The life of one recording: start, countdown, worker launch, mini window,
// elapsed time, pause and resume, stop and the result message.

QString format_elapsed(int seconds) {
  const int h = seconds / 3600, m = (seconds % 3600) / 60, s = seconds % 60;
  return QString("%1:%2:%3").arg(h, 2, 10, QChar('0')).arg(m, 2, 10, QChar('0')).arg(s, 2, 10, QChar('0'));
}

ElapsedDisplay elapsed_display(double recorded) {
  ElapsedDisplay d;
  d.seconds = static_cast<int>(std::floor(std::max(0.0, recorded)));
  d.next_in_ms = std::max(1, static_cast<int>(std::ceil((d.seconds + 1 - recorded) * 1000)));
  return d;
}

std::optional<QString> output_folder_problem(const QString& dir) {
  if (dir.trimmed().isEmpty()) return QString("没有设置输出目录，请在“设置”中选择输出目录。");
  const QString shown = QDir::toNativeSeparators(dir);
  const QFileInfo info(dir);
  if (info.exists() && !info.isDir()) return "输出目录不是文件夹：\n" + shown;
  if (!info.exists() && !QDir().mkpath(dir)) return "无法创建输出目录：\n" + shown;
  QTemporaryFile probe(QDir(dir).filePath(".tavora-write-test-XXXXXX"));
  if (!probe.open()) return "无法写入输出目录：\n" + shown + "\n" + probe.errorString();
  if (no_room_left(dir))
    return "输出目录所在的磁盘已满：\n" + shown + "\n请清理磁盘，或在“设置”中选择其他输出目录。";
  return std::nullopt;
}

WorkerFactory WorkerFactory::real() {
  WorkerFactory f;
  f.video = [](const RecordingParameters& p) { return std::make_unique<RecordingThread>(p); };
  f.audio = [](const QString& source, int mic, int sys, const QString& output) {
    return std::make_unique<AudioRecordingThread>(source, mic, sys, output);
  };
  f.wake = [](SoundWake::Devices devices) { return std::make_shared<SoundWake>(std::move(devices)); };
  return f;
}

namespace {

std::optional<QRect> primary_screen_geometry() {
  if (QScreen* s = QGuiApplication::primaryScreen()) return s->geometry();
  return std::nullopt;
}

// The running recording's time line, once its time has begun.
std::shared_ptr<const RecordingTimeline> started_timeline(QThread* worker) {
  if (auto* video = qobject_cast<RecordingThread*>(worker)) return video->started_timeline();
  if (auto* audio = qobject_cast<AudioRecordingThread*>(worker)) return audio->started_timeline();
  return nullptr;
}

void close_boxes(std::vector<QPointer<QWidget>>& boxes) {
  for (const QPointer<QWidget>& box : boxes) {
    if (box) box->close();
  }
  boxes.clear();
}

}  // namespace

void ScreenRecorderApp::start_recording() {
  try {
    // One recording at a time: a start during the countdown or while
    // recording is ignored.
    if (is_recording || control.saving || control.counting_down()) return;
    // What the last recording's errors said is over now; left open, a box
    // would be in the next video.
    close_boxes(control.error_boxes);
    // A folder the file cannot be written to is said now, not found out at
    // the end of the recording.
    if (const std::optional<QString> problem = output_folder_problem(video_dir)) {
      message_boxes.warning(this, "提示", *problem);
      return;
    }
    // Noted now, while the countdown leaves time for it: the moment the
    // recording begins waits for nothing.
    control.noted_folder = QDir(video_dir).absolutePath();
    control.unfinished.note(control.noted_folder);

    const QString mode = rec.screen_type_combo->currentText();
    if (mode == MODE_AUDIO_ONLY) {
      start_recording_with_overlays();
      // As for a video: the page shows what is recorded, and its stop
      // button cancels the countdown. There is no pause.
      if (control.counting_down()) _show_recording_look("录音: " + rec.audio_combo->currentText(), QString(), false);
      return;
    }
    if (mode == MODE_FULL_SCREEN) {
      if (auto g = primary_screen_geometry()) board_rect = CaptureRect{g->x(), g->y(), g->width(), g->height()};
    }
    if (!board_rect) {
      message_boxes.warning(this, "提示", "请先选择录制区域");
      return;
    }
    start_recording_with_overlays();
    if (!control.counting_down()) return;

    // The size of the video, where the recording takes the rectangle.
    const CaptureRect r = *board_rect;
    const CaptureRect recorded = grab_region(r);
    const QString area = QString("录制范围: %1×%2").arg(recorded.w).arg(recorded.h);
    _show_recording_look(area, area + QString("\n位置: (%1, %2)").arg(r.x).arg(r.y), true);
  } catch (const std::exception& e) {
    _abandon_start(QString::fromUtf8(e.what()));
  }
}

void ScreenRecorderApp::_show_recording_look(const QString& what, const QString& tool_tip, bool can_pause) {
  rec.recording_area_label->setText(what);
  rec.recording_area_label->setToolTip(tool_tip);
  rec.start_btn->hide();
  rec.pause_btn->setVisible(can_pause);
  rec.stop_btn->show();
  rec.pause_btn->setText("  暂停");
  rec.pause_btn->setIcon(fa_icon("fa5s.pause", Qt::white));
  rec.timer_label->setText("00:00:00");
  rec.timer_label->show();
}

void ScreenRecorderApp::start_recording_with_overlays() {
  try {
    const bool audio_only = rec.screen_type_combo->currentText() == MODE_AUDIO_ONLY;
    diag("start_recording_with_overlays called");
    QPoint corner(500, 400);
    if (audio_only) {
      diag("Audio-only recording mode");
      if (auto g = primary_screen_geometry()) corner = QPoint(g->x() + g->width() / 2 - 100, g->y() + g->height() / 2 - 100);
      control.countdown_rect.reset();
    } else {
      const CaptureRect r = board_rect.value();
      diag(QString("board_rect: %1, %2, %3, %4").arg(r.x).arg(r.y).arg(r.w).arg(r.h));
      corner = QPoint(r.x + r.w / 2 - 100, r.y + r.h / 2 - 100);
      // The recording records this rectangle, whatever the page does meanwhile.
      control.countdown_rect = r;
    }
    control.countdown_overlay = std::make_unique<CountdownOverlay>(corner.x(), corner.y(), 200, 200);
    control.countdown_overlay->show();
    _wake_sound_devices();
    connect(control.countdown_overlay.get(), &CountdownOverlay::countdown_finished, this, [this, audio_only] {
      if (audio_only) {
        try {
          start_recording_thread(true);
        } catch (const std::exception& e) {
          _abandon_start(QString::fromUtf8(e.what()));
        }
      } else {
        const CaptureRect r = *control.countdown_rect;
        _after_countdown(r.x, r.y, r.w, r.h);
      }
    });
  } catch (const std::exception& e) {
    diag(QString("Error in start_recording_with_overlays: %1").arg(e.what()));
  }
}

void ScreenRecorderApp::_wake_sound_devices() {
  control.sound_wake.reset();
  if (!control.counting_down() || !control.workers.wake) return;
  // The devices the worker will open, chosen as it will choose them.
  SoundWake::Devices devices;
  devices.system = audio_source == "system" || audio_source == "both";
  if (audio_source == "mic" || audio_source == "both") {
    if (control.countdown_rect) {
      devices.choose_microphone = [source = audio_source] {
        return choose_audio_device(source, platform::query_audio_devices, [](const QString&) {});
      };
    } else {
      devices.choose_microphone = [] {
        return AudioRecordingThread::_find_mic_device(platform::query_audio_devices());
      };
      devices.samplerate = AudioRecordingThread::MIC_RATE;
      devices.channels = AudioRecordingThread::MIC_CHANNELS;
    }
  }
  // The first video recording's live sound asks ffmpeg which AAC encoder it
  // has: some 60 ms that would come before its first frame.
  if (control.countdown_rect) devices.prepare = [] { tavora::_aac_encoder(tavora::_find_ffmpeg()); };
  if (!devices.system && !devices.choose_microphone) return;
  control.sound_wake = control.workers.wake(std::move(devices));
}

void ScreenRecorderApp::_after_countdown(int x, int y, int w, int h) {
  try {
    prepare_drawing_layer(x, y, w, h);
    if (camera_enabled) prepare_camera_preview(x, y, w, h);
    if (border_window) {
      border_window->show();
      border_window->raise();
      diag("Border window shown during recording");
    }
    start_recording_thread(false);
  } catch (const std::exception& e) {
    diag(QString("Error in _after_countdown: %1").arg(e.what()));
    _abandon_start(QString::fromUtf8(e.what()));
  }
}

void ScreenRecorderApp::start_recording_thread(bool is_audio_only) {
  is_recording = true;
  rec.start_btn->setEnabled(false);
  const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss");
  const RecordingSettings settings = current_recording_settings();
  control.worker_finished = false;
  control.worker_error.clear();
  control.worker_notes.clear();
  control.worker_failure.clear();
  control.worker_start_failure.clear();

  // The folder changed during the countdown.
  if (QDir(video_dir).absolutePath() != control.noted_folder) control.unfinished.note(QDir(video_dir).absolutePath());
  if (is_audio_only) {
    output_file = QDir(video_dir).filePath("录音_" + stamp + ".wav");
    auto worker = control.workers.audio(audio_source, mic_volume, sys_volume, output_file);
    worker->sound_wake = std::move(control.sound_wake);
    connect(worker.get(), &AudioRecordingThread::finished, this, &ScreenRecorderApp::on_recording_thread_finished);
    connect(worker.get(), &AudioRecordingThread::error_occurred, this, &ScreenRecorderApp::on_recording_error);
    recording_thread = std::move(worker);
  } else {
    const std::optional<CaptureRect> rect = control.countdown_rect ? control.countdown_rect : board_rect;
    if (!rect) throw std::runtime_error("没有录制区域");
    output_file = QDir(video_dir).filePath("录制_" + stamp + "." + settings.video_format);
    RecordingParameters p;
    p.board_rect = *rect;
    p.output_file = output_file;
    p.fps = settings.fps;
    p.audio_source = audio_source;
    p.mic_volume = mic_volume;
    p.sys_volume = sys_volume;
    if (watermark_enabled) p.watermark = watermark_text;
    p.watermark_pos_x = watermark_pos_x.value_or(WATERMARK_UNPLACED_X);
    p.watermark_pos_y = watermark_pos_y.value_or(WATERMARK_UNPLACED_Y);
    p.watermark_font_size = watermark_font_size.value_or(16);
    p.watermark_opacity = watermark_opacity.value_or(0.8);
    p.watermark_color = watermark_color.value_or(std::tuple<int, int, int>{255, 255, 255});
    // The worker takes the preview's pictures (the camera serves one
    // process), and follows the camera choice made during the recording.
    p.camera = camera_enabled;
    p.camera_name = selected_camera_name.value_or(QString());
    p.camera_pictures = camera_pictures;
    p.camera_width = cam_width;
    p.camera_height = cam_height;
    p.video_format = settings.video_format;
    p.quality = settings.quality;
    p.audio_samplerate = settings.audio_samplerate;
    p.audio_bitrate = settings.audio_bitrate;
    p.watermark_font = watermark_font;
    auto worker = control.workers.video(p);
    worker->sound_wake = std::move(control.sound_wake);
    worker->hold_first_frame();
    connect(worker.get(), &RecordingThread::finished, this, &ScreenRecorderApp::on_recording_thread_finished);
    connect(worker.get(), &RecordingThread::error_occurred, this, &ScreenRecorderApp::on_recording_error);
    connect(worker.get(), &RecordingThread::warning_occurred, this,
            [this](const QString& msg) {
              // Open beside the recording, whose controls go on working.
              control.warning_boxes.emplace_back(message_boxes.open_warning(this, "录制提示", msg));
            });
    recording_thread = std::move(worker);
  }
  elapsed_seconds = 0;
  if (timer) timer->deleteLater();
  // Each tick comes as the recording reaches its next whole second.
  timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  connect(timer, &QTimer::timeout, this, &ScreenRecorderApp::update_timer);
  // The time runs from the video's first frame, which a busy machine may
  // grab a second or more after the countdown, or from when the sources of
  // a sound-only recording run.
  if (auto* video = qobject_cast<RecordingThread*>(recording_thread.get()))
    connect(video, &RecordingThread::first_frame_recorded, this, &ScreenRecorderApp::update_timer);
  if (auto* audio = qobject_cast<AudioRecordingThread*>(recording_thread.get()))
    connect(audio, &AudioRecordingThread::recording_started, this, &ScreenRecorderApp::update_timer);
  QThread* worker = recording_thread.get();
  connect(worker, &QThread::finished, this, [this, worker] { _on_worker_thread_ended(worker); });
  if (auto* video = qobject_cast<RecordingThread*>(worker)) {
    // The worker sets up meanwhile (on a busy machine for tens of
    // milliseconds or more); its first frame is the screen without the
    // countdown and the main window (minimised next). The countdown stays
    // until the worker is ready, so that the recording begins as it goes.
    // Their places are looked at while they still stand.
    control.screen_clear = std::make_unique<ScreenClearWait>(
        std::vector<QWidget*>{control.countdown_overlay.get(), this}, [video] { video->release_first_frame(); });
    if (control.countdown_overlay) {
      control.countdown_overlay->stay_shown();
      connect(video, &RecordingThread::ready_for_first_frame, this, [this, video] {
        if (recording_thread.get() == video && control.countdown_overlay && !control.counting_down())
          control.countdown_overlay->close();
      });
    }
  }
  worker->start();
  show_mini_mode();
}

void ScreenRecorderApp::show_mini_mode() {
  try {
    mini_window = new MiniModeWindow();
  } catch (const std::exception& e) {
    diag(QString("MiniModeWindow creation failed: %1").arg(e.what()));
    return;
  }
  if (auto g = primary_screen_geometry()) {
    mini_window->move(g->x() + g->width() - mini_window->width() - 20,
                      g->y() + g->height() - mini_window->height() - 80);
  }
  connect(mini_window->brush_btn, &QPushButton::clicked, this, [this] { toggle_brush(); });
  connect(mini_window->pause_btn, &QPushButton::clicked, this, [this] { toggle_pause(); });
  connect(mini_window->play_btn, &QPushButton::clicked, this, [this] { toggle_pause(); });
  connect(mini_window->stop_btn, &QPushButton::clicked, this, [this] { stop_recording(); });
  // The keys go on reaching the program as the recording starts: a key
  // pressed while no window of it has the keyboard is lost, and the window
  // manager takes a moment to give it to the mini window. So the main window
  // keeps it until then, and leaves the screen only afterwards (the first
  // frame waits until it has gone). A window manager that does not hand it
  // over is not waited for long.
  constexpr int kHandOverMs = 300;
  const bool has_keys = isActiveWindow();
  const QPointer<MiniModeWindow> mini = mini_window;
  auto* handover = new QTimer(this);
  handover->setSingleShot(true);
  const auto handed_over = [this, handover, mini] {
    handover->stop();
    disconnect(qApp, nullptr, handover, nullptr);
    handover->deleteLater();
    if (is_recording && mini && mini_window == mini) _leave_screen_for_recording();
  };
  connect(handover, &QTimer::timeout, handover, handed_over);
  connect(qApp, &QGuiApplication::focusWindowChanged, handover, [mini, handed_over](QWindow* focus) {
    if (mini && focus && focus == mini->windowHandle()) handed_over();
  });
  mini_window->show();
  mini_window->raise();
  mini_window->activateWindow();
  if (!has_keys || mini->isActiveWindow()) {
    handed_over();
  } else {
    handover->start(kHandOverMs);
  }
}

void ScreenRecorderApp::_leave_screen_for_recording() {
  // Taken off the screen at once, then minimised: a window manager that
  // shows a window shrinking into the task bar would have it in the
  // recording's first frames, or hold the first frame back meanwhile.
  if (isVisible() && !isMinimized()) hide();
  showMinimized();
}

void ScreenRecorderApp::update_timer() {
  // The recording's own time, as its file is made from it: its time line,
  // the pauses cut out. Nothing to show before it has begun.
  const std::shared_ptr<const RecordingTimeline> clock = started_timeline(recording_thread.get());
  const std::optional<double> recorded =
      clock ? clock->media_time_clamped(platform::monotonic_seconds()) : std::nullopt;
  if (!recorded) return;
  const ElapsedDisplay shown = elapsed_display(*recorded);
  elapsed_seconds = shown.seconds;
  const QString text = format_elapsed(elapsed_seconds);
  if (mini_window) mini_window->timer_label->setText(text);
  rec.timer_label->setText(text);
  auto* video = qobject_cast<RecordingThread*>(recording_thread.get());
  if (timer && !(video && video->pause_flag)) timer->start(shown.next_in_ms);
}

void ScreenRecorderApp::toggle_pause() {
  // A sound-only recording cannot pause: nothing changes, so the buttons and
  // the elapsed time stay in step with the recording that goes on.
  auto* worker = qobject_cast<RecordingThread*>(recording_thread.get());
  if (!worker) return;
  const bool resume = worker->pause_flag;
  worker->pause_flag = !resume;
  worker->set_loopback_paused(!resume);
  // The time stands where the recording paused; after a resume the next
  // tick comes as the recording reaches its next whole second.
  if (timer) timer->stop();
  update_timer();
  rec.pause_btn->setText(resume ? "  暂停" : "  继续");
  rec.pause_btn->setIcon(fa_icon(resume ? "fa5s.pause" : "fa5s.play", Qt::white));
  if (mini_window) {
    mini_window->pause_btn->setVisible(resume);
    mini_window->play_btn->setVisible(!resume);
  }
}

void ScreenRecorderApp::toggle_pause_main() { toggle_pause(); }

void ScreenRecorderApp::on_recording_error(const QString& msg) {
  control.worker_error = msg;
  // A recording whose time never began did not stop after an error: it
  // could not start.
  const bool began = started_timeline(recording_thread.get()) != nullptr;
  // Open beside the recording, whose stop (the user's, or the one that
  // follows the worker's end) it does not hold up; the result, which says
  // the error again, takes its place.
  control.error_boxes.emplace_back(message_boxes.open_critical(
      this, "录制异常", (began ? "录制过程中出现错误，已自动停止：\n\n" : "无法开始录制：\n\n") + msg));
}

void ScreenRecorderApp::on_recording_thread_finished() {
  control.worker_finished = true;
  if (is_recording) stop_recording();
}

void ScreenRecorderApp::_on_worker_thread_ended(QThread* worker) {
  // The worker ended without finishing a recording (its own `finished`
  // comes first when it did): there is nothing left to record.
  if (is_recording && recording_thread.get() == worker && !control.worker_finished) _end_recording(false);
}

void ScreenRecorderApp::stop_recording() {
  // A stop during the countdown cancels it: nothing was recorded.
  const bool recording = is_recording || recording_thread;
  _end_recording(recording);
}

void ScreenRecorderApp::_end_recording(bool show_result) {
  if (control.saving) return;  // a stop is already waiting for the worker
  is_recording = false;
  // A running countdown is cancelled; one kept for the worker goes.
  if (control.counting_down()) control.countdown_overlay.reset();
  if (control.countdown_overlay) control.countdown_overlay->close();
  control.sound_wake.reset();
  control.screen_clear.reset();
  if (recording_thread) {
    if (auto* v = qobject_cast<RecordingThread*>(recording_thread.get())) v->request_stop();
    if (auto* a = qobject_cast<AudioRecordingThread*>(recording_thread.get())) a->stop_flag = true;
  }
  if (timer) {
    timer->stop();
    timer->deleteLater();
    timer = nullptr;
  }
  // The recording's windows go from the screen at once; they are deleted
  // once the worker has finished (this may run inside one of their own
  // click handlers, and the wait below runs the event loop).
  for (QWidget* w : {static_cast<QWidget*>(brush_overlay.data()), static_cast<QWidget*>(brush_tool_window.data())}) {
    if (w) w->close();
  }
  // The camera preview stays, with its camera: back where the user had it.
  if (camera_overlay) camera_overlay->end_keep_out();
  QPointer<MiniModeWindow> mini = mini_window;
  mini_window = nullptr;
  if (mini) mini->hide();
  if (recording_thread) {
    _wait_for_worker();
    if (auto* v = qobject_cast<RecordingThread*>(recording_thread.get())) {
      control.worker_notes = v->result_notes;
      control.worker_failure = v->result_failure;
    }
    if (auto* a = qobject_cast<AudioRecordingThread*>(recording_thread.get())) {
      control.worker_notes = a->result_notes;
      control.worker_failure = a->result_failure;
      control.worker_start_failure = a->result_start_failure;
    }
    recording_thread.reset();
    // Finished: nothing is left for a later start in its folder.
    const QString folder = QFileInfo(output_file).absolutePath();
    if (file_kept(output_file) && find_interrupted_recordings(folder).empty()) control.unfinished.forget(folder);
  }
  // Closed once the worker has said all it had to say.
  close_boxes(control.warning_boxes);
  release_window(brush_overlay);
  release_window(brush_tool_window);
  if (mini) mini->deleteLater();
  release_window(border_window);
  if (rec.screen_type_combo->currentText() == MODE_BOARD && board_rect) show_border_window(*board_rect);
  rec.start_btn->show();
  rec.start_btn->setEnabled(true);
  rec.pause_btn->hide();
  rec.stop_btn->hide();
  rec.timer_label->hide();
  rec.recording_area_label->setText("就绪");
  rec.recording_area_label->setToolTip(QString());
  show();
  refresh_videos();
  QCoreApplication::processEvents();
  repaint();
  if (show_result) QTimer::singleShot(500, this, &ScreenRecorderApp::_show_recording_result);
}

void ScreenRecorderApp::_wait_for_worker() {
  QThread* worker = recording_thread.get();
  if (worker->isRunning()) {
    // The worker finishes the file (encoder, sound, joining): the window
    // stays alive and says so meanwhile, with its buttons disabled.
    control.saving = true;
    rec.start_btn->setEnabled(false);
    rec.pause_btn->setEnabled(false);
    rec.stop_btn->setEnabled(false);
    rec.recording_area_label->setText("正在保存录制…");
    QEventLoop loop;
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    if (worker->isRunning()) loop.exec();
    rec.pause_btn->setEnabled(true);
    rec.stop_btn->setEnabled(true);
    control.saving = false;
  }
  worker->wait();
}

void ScreenRecorderApp::_abandon_start(const QString& why) {
  diag("录制启动失败: " + why);
  _end_recording(false);
  message_boxes.critical(this, "录制异常", "无法开始录制：\n\n" + why);
}

void ScreenRecorderApp::_show_recording_result() {
  QCoreApplication::processEvents();
  try {
    const QFileInfo file(output_file);
    const QString name = output_file.isEmpty() ? QString("未知") : file.fileName();
    QString notes = control.worker_notes.isEmpty() ? QString() : "\n" + control.worker_notes.join("\n");
    // The result says the worker's error too, in place of its box: one
    // failure, one box.
    if (!control.worker_error.isEmpty()) notes += "\n\n" + control.worker_error;
    close_boxes(control.error_boxes);
    if (!control.worker_start_failure.isEmpty()) {
      // Nothing was recorded: why it could not begin, and what helps.
      message_boxes.warning(this, "录制失败", "无法开始录制：\n\n" + control.worker_start_failure + notes);
    } else if (!control.worker_failure.isEmpty()) {
      // Ended before its stop: one message says why and what was kept.
      QString text = control.worker_failure;
      if (file_kept(output_file)) text += "\n文件: " + name;
      message_boxes.warning(this, "录制中止", text + notes);
    } else if (file_kept(output_file)) {
      message_boxes.information(this, "提示", "录制完成！\n文件: " + name + notes);
    } else {
      message_boxes.warning(this, "录制失败", "录制失败，没有生成文件: " + name + notes);
    }
  } catch (const std::exception& e) {
    diag(QString("弹窗异常: %1").arg(e.what()));
    statusBar()->showMessage("录制完成！", 5000);
  }
}
