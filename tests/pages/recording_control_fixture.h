#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "support/fake_screen.h"
#include "support/private_home.h"
#include "support/test_support.h"

// One message box the program showed.
struct ShownBox {
  QString kind, title, text;
};

// A result's text without the line that says the encoder could not keep up,
// which a busy machine may add to any video recording's result.
inline QString without_slow_encoder_line(const QString& text) {
  QStringList lines = text.split('\n');
  lines.removeIf([](const QString& line) { return line.startsWith("编码跟不上："); });
  return lines.join('\n');
}

// A main window whose message boxes are recorded instead of shown (those
// that hold nothing up as the kind of the modal one) and whose
// video workers grab a fake screen (everything else about them is real).
class RecordingControlTest : public ::testing::Test {
 protected:
  void SetUp() override { open_window(); }

  // A new main window in place of the one there is, as at the program's
  // next start (in the same home): its boxes recorded, its video workers
  // on the fake screen.
  void open_window() {
    window.reset();
    window = std::make_unique<ScreenRecorderApp>();
    auto record = [this](const char* kind) {
      return [this, kind](QWidget*, const QString& title, const QString& text) {
        boxes.push_back({kind, title, text});
      };
    };
    auto record_open = [this](const char* kind) {
      return [this, kind](QWidget*, const QString& title, const QString& text) -> QWidget* {
        boxes.push_back({kind, title, text});
        return nullptr;
      };
    };
    window->message_boxes = {record("information"),
                             record("warning"),
                             record("critical"),
                             [this](QWidget*, const QString& title, const QString& text, bool default_no) {
                               boxes.push_back({default_no ? "question-default-no" : "question", title, text});
                               return answer_yes;
                             },
                             record_open("warning"),
                             record_open("critical")};
    window->control.workers.video = [this](const RecordingParameters& p) {
      auto t = std::make_unique<RecordingThread>(p);
      t->open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(); };
      if (adjust_worker) adjust_worker(*t);
      return t;
    };
    window->show();
  }

  void TearDown() override {
    // Workers left running by a failed test are stopped before the window goes.
    window.reset();
  }

  void set_mode(const char* mode) { window->rec.screen_type_combo->setCurrentText(mode); }

  bool wait_recording(int ms = 5000) {
    return testsupport::wait_until([this] { return window->is_recording && window->recording_thread; }, ms);
  }

  RecordingThread* video_worker() { return qobject_cast<RecordingThread*>(window->recording_thread.get()); }

  // Where the recording control stands, for a step that gave up: the
  // countdown, the worker, the mini window, the time shown, the boxes so far
  // and what lies in the output folder.
  std::string recording_state() const {
    QStringList parts;
    parts << QString("countdown %1").arg(window->control.counting_down() ? "running" : "not running");
    parts << QString("is_recording %1, worker %2")
                 .arg(window->is_recording ? "true" : "false")
                 .arg(!window->recording_thread               ? "none"
                      : window->recording_thread->isFinished() ? "ended"
                      : window->recording_thread->isRunning()  ? "running"
                                                                 : "not started");
    parts << QString("mini window %1").arg(!window->mini_window              ? "none"
                                          : window->mini_window->isVisible() ? "shown"
                                                                             : "not shown");
    parts << QString("elapsed %1 s").arg(window->elapsed_seconds);
    for (const ShownBox& b : boxes) parts << QString("box %1 \"%2\": %3").arg(b.kind, b.title, b.text);
    const QStringList files =
        QDir(window->video_dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
    parts << "files: " + (files.isEmpty() ? QString("none") : files.join(", "));
    return parts.join("; ").toStdString();
  }

  std::vector<ShownBox> boxes_of(const QString& kind) const {
    std::vector<ShownBox> out;
    for (const auto& b : boxes)
      if (b.kind == kind) out.push_back(b);
    return out;
  }

  PrivateHome home;
  std::unique_ptr<ScreenRecorderApp> window;
  std::vector<ShownBox> boxes;
  bool answer_yes = true;  // the answer to every question
  std::function<void(RecordingThread&)> adjust_worker;
};
