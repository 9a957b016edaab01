#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <optional>

class QPushButton;
class QTableWidget;

// The recordings of the output folder: the names that end with one of these
// extensions (compared with case).
inline const QStringList RECORDING_EXTENSIONS = {".avi", ".mp4", ".wav", ".mp3", ".aac"};
bool is_recording_name(const QString& name);

// The regular files of `dir` whose names are recordings, in the order the
// folder gives them; none when `dir` is empty, missing, not a folder or
// cannot be read (a folder named like a recording is never one of them).
std::optional<QStringList> recording_files(const QString& dir);

// A size as the list shows it: "1023 B", "1.12 KB", "5120.00 MB" (two
// decimals, the exact quotient rounded half to even).
QString size_text(std::uint64_t bytes);

// The video list page: a table with one row per recording of the output
// folder — name, size, date and the play, show-in-folder and delete buttons —
// and the clear-all button below it. The table is rebuilt as a whole on
// request; the buttons report through the signals, with the row's path.
class VideoListPage : public QWidget {
  Q_OBJECT
 public:
  explicit VideoListPage(QWidget* parent = nullptr);

  // Rebuilds the table from the folder `dir`, newest name first. False when
  // `dir` exists but cannot be listed (the table is then empty).
  bool refresh(const QString& dir);
  // Appends the row of the file `filename` at `filepath`.
  void add_video_item(const QString& filename, const QString& filepath);
  // The cell of a row's buttons (`play_btn`, `open_btn`, `del_btn`): made
  // for the rows in view and a screenful around them, and here on demand.
  QWidget* action_cell(int row);

  QTableWidget* video_table = nullptr;
  QPushButton* clear_btn = nullptr;

 signals:
  void play_requested(const QString& filepath);
  void open_requested(const QString& filepath);
  void delete_requested(const QString& filepath);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _make_visible_action_cells();
  void _schedule_action_cells();
  bool cells_pending_ = false;
  // Drawn once: every row's buttons share them.
  QIcon play_icon_, open_icon_, delete_icon_;
};
