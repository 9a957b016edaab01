// What a finished recording tells its user beyond the file: a recording that
// holds no picture is no file at all, and says why.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "recording/recording_thread.h"
#include "recording_test_support.h"
#include "support/fake_screen.h"
#include "support/worker_watch.h"

namespace {

TEST(RecordingResults, ARecordingStoppedBeforeItsFirstFrameLeavesNoFile) {
  QTemporaryDir tmp;
  RecordingParameters p;
  p.board_rect = {0, 0, 320, 240};
  p.output_file = QDir(tmp.path()).filePath("录制_20260101_120000.mp4");
  p.fps = 25;
  p.audio_source = "none";
  RecordingThread t(p);
  t.open_grabber = [](std::string*) { return std::make_unique<FakeScreen>(); };
  Watch w(t);
  t.stop_flag = true;  // the stop came before the first frame
  t.start();
  ASSERT_TRUE(t.wait(30000));
  EXPECT_EQ(w.finished, 1);
  EXPECT_TRUE(w.error_list().isEmpty()) << w.error_list().join("; ").toStdString();
  EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::Files).isEmpty()) << QDir(tmp.path()).entryList(QDir::Files).join(", ").toStdString();
  ASSERT_EQ(t.result_notes.size(), 1);
  EXPECT_TRUE(t.result_notes[0].contains("没有录到画面"));
}

}  // namespace
