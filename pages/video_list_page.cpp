/*
 * Lists the recordings of a folder in a table and connects the page to the main window. A refresh
 * reads the folder, sorts the names and appends one row per file, with the full path stored in the
 * row's name item. The button cells are built later from that path, in queued passes set off by
 * scrolling, resizing or showing the table, and their clicks leave as signals. The main window's
 * functions at the end connect those signals to its handlers and start each refresh with its
 * current output folder.
 */
#include "pages/video_list_page.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QEvent>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "app/fa_icon.h"
#include "app/main_window.h"
#include "engine/diagnostics.h"

namespace {

// The `QWidget#action_widget` selectors match by object name, so they apply only while
// `action_cell` gives its container exactly that name.
const char* const kTableStyle =
    "QTableWidget{border:1px solid #e5e7eb;background:white;gridline-color:#f3f4f6;}"
    "QTableWidget::item{padding:12px 16px;color:#1f2937;font-size:14px;}"
    "QTableWidget::item:hover{background:#f9fafb;}"
    "QHeaderView::section{background:#f9fafb;color:#6b7280;font-size:13px;font-weight:500;padding:12px 16px;"
    "border:none;border-bottom:1px solid #e5e7eb;}"
    // The rows' action cells and buttons: set once here, not on each of the
    // thousands of widgets a full folder makes.
    "QWidget#action_widget{background:transparent;}"
    "QWidget#action_widget QPushButton{background:transparent;border:none;}"
    "QWidget#action_widget QPushButton:hover{background:#f3f4f6;border-radius:4px;}";

const char* const kClearStyle =
    "QPushButton{background-color:#f59e0b;color:white;border:none;border-radius:8px;font-size:12px;padding:0 14px;}"
    "QPushButton:hover{background-color:#d97706;}";

// The cell is read-only because the editable flag is cleared. The item has no owner until the
// caller hands it to the table with `setItem`.
QTableWidgetItem* text_item(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

}  // namespace

// The comparison is case-sensitive: "a.mp4" is a recording, "a.MP4" is not.
bool is_recording_name(const QString& name) {
  return std::any_of(RECORDING_EXTENSIONS.begin(), RECORDING_EXTENSIONS.end(),
                     [&](const QString& ext) { return name.endsWith(ext, Qt::CaseSensitive); });
}

std::optional<QStringList> recording_files(const QString& dir) {
  // An empty path would be the working folder: it is no output folder.
  if (dir.isEmpty()) return std::nullopt;
  const QFileInfo folder(dir);
  // Checked up front because an unreadable folder would otherwise give an empty listing, just like
  // a folder without recordings. Callers tell the two apart: no value here, an empty list there.
  if (!folder.isDir() || !folder.isReadable()) return std::nullopt;
  QStringList names;
  for (const QFileInfo& entry : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort)) {
    // The `System` filter also lets through entries such as pipes and broken links, so each entry
    // is tested again for being a regular file.
    if (entry.isFile() && is_recording_name(entry.fileName())) names << entry.fileName();
  }
  return names;
}

// Works in whole hundredths of the unit, so no floating-point error gets into the rounding. For
// 1152 bytes, 115200 / 1024 leaves q = 112 and r = 512, an exact half; 112 is even and stays,
// giving "1.12 KB". For 1408 bytes, q = 137 is odd and goes up, giving "1.38 KB".
QString size_text(std::uint64_t bytes) {
  if (bytes < 1024) return QString("%1 B").arg(bytes);
  const std::uint64_t unit = bytes < 1048576 ? 1024 : 1048576;
  // Hundredths, the exact quotient rounded half to even.
  std::uint64_t q = bytes * 100 / unit;
  const std::uint64_t r = bytes * 100 % unit;
  if (2 * r > unit || (2 * r == unit && q % 2 == 1)) ++q;
  // The fraction is padded to two digits with zeros, so q = 205 reads "2.05" and not "2.5".
  return QString("%1.%2 %3").arg(q / 100).arg(q % 100, 2, 10, QChar('0')).arg(unit == 1024 ? "KB" : "MB");
}

VideoListPage::VideoListPage(QWidget* parent)
    : QWidget(parent),
      play_icon_(fa_icon("fa5s.play", QColor("#f59e0b"))),
      open_icon_(fa_icon("fa5s.folder-open", QColor("#3b82f6"))),
      delete_icon_(fa_icon("fa5s.trash", QColor("#ef4444"))) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(8);

  auto* title = new QLabel("视频列表", this);
  title->setStyleSheet("font-size: 16px; font-weight: bold; color: #1f2937; margin-bottom: 4px;");
  layout->addWidget(title);

  video_table = new QTableWidget(0, 4, this);
  video_table->setHorizontalHeaderLabels({"视频名称", "大小", "日期", "操作"});
  video_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  video_table->horizontalHeader()->setStretchLastSection(false);
  const int widths[] = {80, 70, 150, 85};
  for (int c = 0; c < 4; ++c) video_table->setColumnWidth(c, widths[c]);
  video_table->setMinimumWidth(500);
  video_table->setSelectionMode(QAbstractItemView::NoSelection);
  video_table->setFocusPolicy(Qt::NoFocus);
  video_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  video_table->setMouseTracking(false);
  video_table->setStyleSheet(kTableStyle);
  layout->addWidget(video_table);
  // The buttons of a row are made when the row comes into view: a folder of
  // thousands of recordings would otherwise cost thousands of widgets at
  // every refresh.
  connect(video_table->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { _schedule_action_cells(); });
  // Resize and show events go to the viewport, not to the page, so the filter sits there.
  // `eventFilter` reads `video_table`, which is already set at this point.
  video_table->viewport()->installEventFilter(this);

  auto* row = new QHBoxLayout;
  clear_btn = new QPushButton("  清空", this);
  clear_btn->setIcon(fa_icon("fa5s.eraser", Qt::white));
  clear_btn->setIconSize(QSize(14, 14));
  clear_btn->setFixedHeight(34);
  clear_btn->setStyleSheet(kClearStyle);
  row->addWidget(clear_btn);
  row->addStretch();
  layout->addLayout(row);
}

// Painting is off while the rows are replaced, so the half-filled table is not drawn. Standard
// exceptions are caught here so that the line turning updates back on is still reached.
bool VideoListPage::refresh(const QString& dir) {
  video_table->setUpdatesEnabled(false);
  video_table->setRowCount(0);
  bool listed = true;
  try {
    if (const std::optional<QStringList> names = recording_files(dir)) {
      QStringList sorted = *names;
      // Descending by name text; the file dates play no part in the order.
      std::sort(sorted.begin(), sorted.end(),
                [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) > 0; });
      const QDir folder(dir);
      for (const QString& name : sorted) add_video_item(name, folder.filePath(name));
      _make_visible_action_cells();
    } else {
      // An empty path or a folder that does not exist counts as an empty list, not as a failure.
      // Only a path that exists and gave no listing returns false.
      listed = dir.isEmpty() || !QFileInfo::exists(dir);
    }
  } catch (const std::exception& e) {
    diag(QString("刷新视频列表错误: %1").arg(e.what()));
    listed = false;
  }
  video_table->setUpdatesEnabled(true);
  return listed;
}

void VideoListPage::add_video_item(const QString& filename, const QString& filepath) {
  try {
    const int row = video_table->rowCount();
    video_table->insertRow(row);
    QTableWidgetItem* name = text_item(filename);
    // `action_cell` reads the path back from this item, so a row's buttons depend on it being set.
    name->setData(Qt::UserRole, filepath);
    video_table->setItem(row, 0, name);
    const QFileInfo info(filepath);
    const bool there = info.exists();
    // The file can vanish between the folder listing and this point; its row then shows "N/A" for
    // size and date.
    video_table->setItem(row, 1, text_item(there ? size_text(static_cast<std::uint64_t>(info.size())) : "N/A"));
    const QDateTime modified = there ? info.lastModified() : QDateTime();
    video_table->setItem(row, 2,
                         text_item(modified.isValid() ? modified.toLocalTime().toString("yyyy/MM/dd HH:mm:ss") : "N/A"));
    // `_make_visible_action_cells` divides by this same 45 to estimate the rows per screen, so the
    // two numbers must change together.
    video_table->setRowHeight(row, 45);

  } catch (const std::exception& e) {
    diag(QString("添加视频项错误: %1").arg(e.what()));
  }
}

QWidget* VideoListPage::action_cell(int row) {
  // Returning the existing cell makes repeated calls cheap, so overlapping passes over the same
  // rows build nothing twice.
  if (QWidget* made = video_table->cellWidget(row, 3)) return made;
  const QTableWidgetItem* name = video_table->item(row, 0);
  if (!name) return nullptr;
  const QString filepath = name->data(Qt::UserRole).toString();
  auto* action_widget = new QWidget;
  action_widget->setObjectName("action_widget");
  auto* buttons = new QHBoxLayout(action_widget);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(4);
  const auto button = [&](const QIcon& icon, void (VideoListPage::*signal)(const QString&)) {
    auto* b = new QPushButton(action_widget);
    b->setIcon(icon);
    b->setIconSize(QSize(14, 14));
    b->setFixedSize(24, 24);
    // The path is captured by value, so the click does not depend on the row number or on the
    // table item.
    connect(b, &QPushButton::clicked, this, [this, signal, filepath] { emit(this->*signal)(filepath); });
    buttons->addWidget(b);
    return b;
  };
  button(play_icon_, &VideoListPage::play_requested)->setObjectName("play_btn");
  button(open_icon_, &VideoListPage::open_requested)->setObjectName("open_btn");
  button(delete_icon_, &VideoListPage::delete_requested)->setObjectName("del_btn");
  // The table takes ownership of the cell, and it goes away with its row when a refresh empties
  // the table.
  video_table->setCellWidget(row, 3, action_widget);
  return action_widget;
}

// With a viewport 450 pixels high, `per_screen` is 450 / 45 + 1 = 11. If rows 20 to 29 are in
// view, cells are made for rows 9 to 40, cut to the rows that exist.
void VideoListPage::_make_visible_action_cells() {
  const int rows = video_table->rowCount();
  if (rows == 0) return;
  // The rows in view, and a screenful either side so that scrolling finds
  // them made.
  const int height = std::max(video_table->viewport()->height(), 1);
  const int per_screen = height / 45 + 1;
  int first = video_table->rowAt(0);
  if (first < 0) first = 0;
  int last = video_table->rowAt(height - 1);
  // `rowAt` gives -1 where no row lies, as when the rows end above the bottom edge. The end is
  // then estimated from the first row and held to the last existing one.
  if (last < 0) last = std::min(rows - 1, first + per_screen);
  first = std::max(0, first - per_screen);
  last = std::min(rows - 1, last + per_screen);
  for (int r = first; r <= last; ++r) action_cell(r);
}

void VideoListPage::_schedule_action_cells() {
  // Once the event loop is back: scrolling and resizing come in bursts, and
  // they also come while the window is being taken down.
  if (cells_pending_) return;
  cells_pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the work, so a scroll or resize arriving during the pass can queue
        // another one.
        cells_pending_ = false;
        _make_visible_action_cells();
      },
      Qt::QueuedConnection);
}

bool VideoListPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == video_table->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
    _schedule_action_cells();
  }
  // The event is only observed: the base class returns false, so the viewport still handles its
  // own resize or show.
  return QWidget::eventFilter(watched, event);
}

// ---- The main window's list operations.

QWidget* ScreenRecorderApp::create_video_list_page() {
  video_list_page = new VideoListPage(this);
  connect(video_list_page->clear_btn, &QPushButton::clicked, this, &ScreenRecorderApp::clear_all_videos);
  connect(video_list_page, &VideoListPage::play_requested, this, &ScreenRecorderApp::play_video);
  connect(video_list_page, &VideoListPage::open_requested, this, &ScreenRecorderApp::open_file_location);
  connect(video_list_page, &VideoListPage::delete_requested, this, &ScreenRecorderApp::delete_single_video);
  // `video_list_page` must be assigned before this call, since `refresh_videos` returns at once
  // while it is null.
  refresh_videos();
  return video_list_page;
}

void ScreenRecorderApp::refresh_videos() {
  if (!video_list_page) return;
  if (!video_list_page->refresh(video_dir)) diag("无法读取输出目录: " + video_dir);
}

void ScreenRecorderApp::add_video_item(const QString& filename, const QString& filepath) {
  video_list_page->add_video_item(filename, filepath);
}
