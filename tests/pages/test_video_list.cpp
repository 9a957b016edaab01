// The video list page and its file actions, offscreen: what is listed and
// how, and what play, show, delete and clear-all do with the files.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QApplication>

#include "pages/video_list_page.h"
#include "video_list_fixture.h"

namespace {

// Fills a temporary folder with files of chosen sizes, lets the window act on it, and compares the
// table's rows, the boxes raised and the files left on disk. The fixture points the window at that
// folder, while `boxes` and `answer_yes` carry dialog texts out and the user's answer in. The
// table is a snapshot: a file added on disk appears after refresh_videos(), whereas
// clear_all_videos() counts the folder as it is at that moment. Several tests rely on that
// difference.
void write_file(const QString& path, qint64 bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_TRUE(f.resize(bytes));
}

TEST(VideoListSizes, TextsOfTheList) {
  // The unit is picked from the byte count before rounding, so 1048575 stays in KB and reads
  // 1024.00. 1152 / 1024 is exactly 1.125 and comes out as 1.12, while 1164 / 1024 = 1.1367 gives
  // 1.14. MB is the largest unit: 5 * 1024 MB reads 5120.00 MB.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},         {1024, "1.00 KB"},          {1152, "1.12 KB"},
      {1164, "1.14 KB"},    {10239, "10.00 KB"},      {1048575, "1024.00 KB"},    {1048576, "1.00 MB"},
      {1100000, "1.05 MB"}, {5368709120ull, "5120.00 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

class VideoListTest : public VideoListFixture {
 protected:
  void SetUp() override {
    VideoListFixture::SetUp();
    // The space, the quotes and the non-ASCII letters make every path in these tests pass through
    // awkward characters.
    dir = QDir(tmp.path()).filePath("课 程 'x'");
    ASSERT_TRUE(QDir().mkpath(dir));
    window->video_dir = dir;
  }
  QString at(const QString& name) const { return QDir(dir).filePath(name); }
  QTemporaryDir tmp;
  QString dir;
};

TEST_F(VideoListTest, ListsTheRecordingFilesNewestNameFirst) {
  write_file(at("录制_20260101_120000.mp4"), 1152);
  write_file(at("录制_20260102_090000.avi"), 1048576);
  write_file(at("录音_20260101_130000.wav"), 10);
  write_file(at("录制_20260103_100000.mp4.temp.mp4"), 0);  // ends like a recording: listed
  write_file(at("clip.MP4"), 10);                          // upper case: not a recording
  write_file(at("notes.txt"), 10);
  ASSERT_TRUE(QDir().mkpath(at("old.mp4")));  // a folder is never a recording
  const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
  {
    QFile f(at("录制_20260101_120000.mp4"));
    // ReadWrite keeps the 1152 bytes; WriteOnly alone would truncate the file and spoil the size
    // checked below.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
  }
  window->refresh_videos();
  window->refresh_videos();  // twice: the same rows, no duplicates
  // Names sort in descending order: 音 (U+97F3) is above 制 (U+5236), so the audio file leads
  // although two of the others carry later dates.
  EXPECT_EQ(names(), (QStringList{"录音_20260101_130000.wav", "录制_20260103_100000.mp4.temp.mp4",
                                  "录制_20260102_090000.avi", "录制_20260101_120000.mp4"}));
  EXPECT_EQ(table()->item(3, 1)->text(), "1.12 KB");
  EXPECT_EQ(table()->item(3, 2)->text(), "2026/03/04 05:06:07");
  EXPECT_EQ(table()->item(2, 1)->text(), "1.00 MB");
  EXPECT_EQ(table()->item(0, 1)->text(), "10 B");
  // This file keeps the time at which the test wrote it, so just the shape of the text can be
  // checked.
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d$)").match(table()->item(0, 2)->text()).hasMatch());
  for (int r = 0; r < table()->rowCount(); ++r) {
    EXPECT_EQ(table()->rowHeight(r), 45);
    EXPECT_FALSE(table()->item(r, 0)->flags() & Qt::ItemIsEditable);
    for (const char* b : {"play_btn", "open_btn", "del_btn"}) EXPECT_NE(button(r, b), nullptr) << b;
  }
  EXPECT_EQ(table()->horizontalHeaderItem(3)->text(), "操作");
}

TEST_F(VideoListTest, RowsScrolledIntoViewHaveTheirButtons) {
  // Zero padding makes name order equal number order, so descending order puts 录制_000.mp4 in row
  // 199.
  for (int i = 0; i < 200; ++i) write_file(at(QString("录制_%1.mp4").arg(i, 3, 10, QChar('0'))), 1);
  window->switch_page(1);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->refresh_videos();
  ASSERT_EQ(table()->rowCount(), 200);
  // cellWidget() reads what the table holds now, without going through the page's action_cell() as
  // button() does.
  EXPECT_NE(table()->cellWidget(0, 3), nullptr);
  table()->scrollToBottom();
  QApplication::processEvents();
  ASSERT_NE(table()->cellWidget(199, 3), nullptr);
  EXPECT_NE(table()->cellWidget(199, 3)->findChild<QPushButton*>("del_btn"), nullptr);
  table()->cellWidget(199, 3)->findChild<QPushButton*>("del_btn")->click();
  EXPECT_FALSE(QFile::exists(at("录制_000.mp4"))) << "the last row's own file";
  EXPECT_EQ(table()->rowCount(), 199);
}

TEST_F(VideoListTest, AMissingEmptyOrUnreadableFolderListsNothing) {
  write_file(at("a.mp4"), 1);
  window->refresh_videos();
  ASSERT_EQ(table()->rowCount(), 1);
  // An empty path is not the working folder, even when that holds recordings.
  const QString cwd = QDir::currentPath();
  // QDir treats an empty path as the current folder, so a.mp4 would be listed here if the page did
  // not handle that case itself.
  ASSERT_TRUE(QDir::setCurrent(dir));
  for (const QString& d : {QString(), at("missing"), at("a.mp4")}) {
    window->video_dir = d;
    window->refresh_videos();
    EXPECT_EQ(table()->rowCount(), 0) << d.toStdString();
    // Leaving early must not leave the table with its repainting switched off.
    EXPECT_TRUE(table()->updatesEnabled());
    window->clear_all_videos();
    // No box at all, unlike an existing folder without recordings, which is answered with an
    // information box.
    EXPECT_TRUE(boxes.empty());
  }
  // The working folder belongs to the whole process, so later tests would inherit the change.
  QDir::setCurrent(cwd);
  EXPECT_TRUE(QFile::exists(at("a.mp4")));
}

TEST_F(VideoListTest, ARowOfAFileGoneMeanwhileShowsNotAvailable) {
  // Adding the row directly bypasses the folder scan, which would not list a file that does not
  // exist.
  window->add_video_item("gone.mp4", at("gone.mp4"));
  EXPECT_EQ(table()->item(0, 1)->text(), "N/A");
  EXPECT_EQ(table()->item(0, 2)->text(), "N/A");
  for (const char* b : {"play_btn", "open_btn", "del_btn"}) {
    boxes.clear();
    button(0, b)->click();
    // One box also for del_btn: the file is looked for before the question is asked.
    ASSERT_EQ(boxes.size(), 1u) << b;
    EXPECT_EQ(boxes[0].title, "错误");
    EXPECT_EQ(boxes[0].text, "视频文件不存在");
  }
  EXPECT_EQ(table()->rowCount(), 1) << "no refresh";
}

TEST_F(VideoListTest, DeleteAsksRemovesAndRefreshesBeforeItSaysSo) {
  write_file(at("a.mp4"), 1);
  write_file(at("b.wav"), 1);
  window->refresh_videos();
  ASSERT_EQ(names(), (QStringList{"b.wav", "a.mp4"}));

  answer_yes = false;
  button(1, "del_btn")->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, "question");
  EXPECT_EQ(boxes[0].title, "确认");
  EXPECT_EQ(boxes[0].text, "确定要删除该视频吗？");
  EXPECT_TRUE(QFile::exists(at("a.mp4")));

  answer_yes = true;
  boxes.clear();
  int rows_when_told = -1;
  // This replaces the fixture's recorder, so it must add to `boxes` itself besides noting the row
  // count at the moment of the message.
  window->message_boxes.information = [&](QWidget*, const QString& title, const QString& text) {
    rows_when_told = table()->rowCount();
    boxes.push_back({"information", title, text});
  };
  button(1, "del_btn")->click();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].title, "提示");
  EXPECT_EQ(boxes[1].text, "删除成功");
  EXPECT_EQ(rows_when_told, 1) << "the list is rebuilt before the box";
  EXPECT_FALSE(QFile::exists(at("a.mp4")));
  EXPECT_EQ(names(), QStringList{"b.wav"});
}

TEST_F(VideoListTest, ADeleteThatCannotBeDoneSaysWhyAndChangesNothing) {
  write_file(at("a.mp4"), 1);
  window->refresh_videos();
  // The file goes while the question is open.
  window->message_boxes.question = [&](QWidget*, const QString&, const QString&, bool) {
    // Removal inside the question falls after the check for a missing file and before the
    // deletion, which is why the text differs from 视频文件不存在.
    QFile::remove(at("a.mp4"));
    return true;
  };
  button(0, "del_btn")->click();
  // The replaced question hook records nothing, so the single box is the failure message.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "删除失败: 文件已不存在");
  EXPECT_EQ(table()->rowCount(), 1);

  // A folder that stands where the file was is not deleted.
  ASSERT_TRUE(QDir().mkpath(at("a.mp4")));
  boxes.clear();
  window->message_boxes.question = [](QWidget*, const QString&, const QString&, bool) { return true; };
  // The row still holds the same path, and a folder there passes the existence check, so the
  // refusal comes from the deletion step.
  button(0, "del_btn")->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "删除失败: 不是文件");
  EXPECT_TRUE(QFileInfo(at("a.mp4")).isDir());
}

TEST_F(VideoListTest, ClearAllAsksWithTheCountAndDeletesOnlyRecordingFiles) {
  write_file(at("clip.MP4"), 1);
  write_file(at("notes.txt"), 1);
  ASSERT_TRUE(QDir().mkpath(at("old.mp4")));
  window->clear_all_videos();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, "information");
  EXPECT_EQ(boxes[0].text, "没有可删除的文件");

  write_file(at("a.mp4"), 1);
  window->refresh_videos();
  write_file(at("b.wav"), 1);  // added since the refresh: counted
  write_file(at("music.mp3"), 1);
  boxes.clear();
  answer_yes = false;
  window->clear_all_videos();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, "question-default-no");
  EXPECT_EQ(boxes[0].title, "确认清空");
  // The three are a.mp4, b.wav and music.mp3, though the table still shows one row.
  EXPECT_EQ(boxes[0].text, "确定要清空 3 个文件吗？\n（包含视频和音频文件）");
  EXPECT_EQ(names(), QStringList{"a.mp4"}) << "no refresh after No";
  EXPECT_TRUE(QFile::exists(at("b.wav")));

  answer_yes = true;
  window->clear_all_videos();
  EXPECT_EQ(table()->rowCount(), 0);
  QStringList left = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
  EXPECT_EQ(left, (QStringList{"clip.MP4", "notes.txt", "old.mp4"}));
}

}  // namespace
