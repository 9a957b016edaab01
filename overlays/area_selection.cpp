#include "overlays/area_selection.h"

#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QScreen>

#include <exception>

#include "app/main_window.h"
#include "app/owned_window.h"
#include "engine/diagnostics.h"
#include "overlays/border_window.h"
#include "overlays/brush_overlay.h"
#include "overlays/window_picking.h"
#include "platform/window_activation.h"
#include "recording/capture_geometry.h"

// ---- The main window's side: the commands the page calls, and adopting a
// rectangle as the capture area.

void ScreenRecorderApp::start_custom_area_selection() { area_selection->start_custom_area_selection(); }

void ScreenRecorderApp::select_window() { area_selection->select_window(); }

void ScreenRecorderApp::manual_select_area() { area_selection->manual_select_area(); }

void ScreenRecorderApp::show_border_window(const CaptureRect& rect) { replace_border_window(rect, BorderShow::ShownRaised); }

void ScreenRecorderApp::replace_border_window(const CaptureRect& rect, BorderShow show) {
  release_window(border_window);
  border_window = new BorderWindow();
  border_window->setGeometry(rect.x, rect.y, rect.w, rect.h);
  if (show == BorderShow::Hidden) return;
  border_window->show();
  if (show == BorderShow::ShownRaised) border_window->raise();
}

std::optional<CaptureRect> ScreenRecorderApp::adopt_capture_rect(const CaptureRect& rect, BorderShow show) {
  // A window can reach past the screen's edges (a maximised one starts above
  // and left of it); only what lies on the screen can be grabbed.
  const std::optional<CaptureRect> r = on_desktop(rect);
  if (!r) {
    diag(QString("所选区域不在屏幕上: (%1, %2) %3x%4").arg(rect.x).arg(rect.y).arg(rect.w).arg(rect.h));
    return std::nullopt;
  }
  board_rect = *r;
  replace_border_window(*r, show);
  release_window(brush_overlay);
  brush_overlay = new BrushOverlay(r->x, r->y, r->w, r->h);
  return r;
}

// ---- The selections.

CaptureRect default_custom_area(int screen_w, int screen_h) {
  const int w = std::min(screen_w / 2, 800), h = std::min(screen_h / 2, 600);
  return {(screen_w - w) / 2, (screen_h - h) / 2, w, h};
}

std::optional<int> ask_for_item(QWidget* parent, const QString& title, const QString& label,
                                const QStringList& items) {
  QInputDialog dialog(parent);
  dialog.setWindowTitle(title);
  dialog.setLabelText(label);
  dialog.setComboBoxItems(items);
  dialog.setComboBoxEditable(false);
  if (!items.isEmpty()) dialog.setTextValue(items.first());
  if (dialog.exec() != QDialog::Accepted || dialog.textValue().isEmpty()) return std::nullopt;
  // Two windows can be offered under the same text: the list's position says
  // which one was meant.
  if (auto* combo = dialog.findChild<QComboBox*>()) {
    const int index = combo->currentIndex();
    if (index >= 0 && index < items.size()) return index;
  }
  const qsizetype index = items.indexOf(dialog.textValue());
  if (index < 0) return std::nullopt;
  return static_cast<int>(index);
}

AreaSelection::AreaSelection(ScreenRecorderApp& app) : app_(app) {}

AreaSelection::~AreaSelection() {
  delete adjustable_border.data();
  // The main window is being destroyed around this object: the selector's
  // last events (it hides as it goes) must not reach it.
  detach_selector();
  delete selector.data();
}

void AreaSelection::detach_selector() {
  if (!selector) return;
  selector->removeEventFilter(this);
  disconnect(selector, nullptr, this, nullptr);
}

void AreaSelection::open_frame(const CaptureRect& rect, RectSlot on_confirmed, Slot on_cancelled) {
  auto* frame = new AdjustableBorderWindow(rect.x, rect.y, rect.w, rect.h);
  adjustable_border = frame;
  // A frame answers only while it is the open one.
  connect(frame, &AdjustableBorderWindow::confirmed, this, [this, frame, on_confirmed](const CaptureRect& r) {
    if (frame == adjustable_border) (this->*on_confirmed)(r);
  });
  connect(frame, &AdjustableBorderWindow::cancelled, this, [this, frame, on_cancelled] {
    if (frame == adjustable_border) (this->*on_cancelled)();
  });
  frame->show();
  frame->raise();
}

void AreaSelection::close_open_frame() { release_window(adjustable_border); }

void AreaSelection::hide_main_window() {
  main_window_state_ = app_.windowState();
  app_.hide();
}

void AreaSelection::show_main_window() {
  // As it was. A window minimised once (by a recording) keeps the toolkit's
  // hint to start minimised after the window manager has restored it, and
  // would go back to the task bar on being shown again.
  if (!(main_window_state_ & Qt::WindowMinimized)) platform::set_window_starts_normal(app_.winId());
  app_.setWindowState(main_window_state_);
  app_.show();
}

void AreaSelection::show_selected_area(const CaptureRect& r) {
  // Where the area is, and the size the video will have.
  const CaptureRect recorded = grab_region(r);
  app_.rec.selected_area_label->setText(
      QString("已选择区域: (%1, %2) %3x%4").arg(r.x).arg(r.y).arg(recorded.w).arg(recorded.h));
  app_.rec.selected_area_label->show();
}

void AreaSelection::start_custom_area_selection() {
  close_open_frame();
  hide_main_window();
  QScreen* screen = QGuiApplication::primaryScreen();
  const QSize size = screen ? screen->geometry().size() : QSize(1920, 1080);
  open_frame(default_custom_area(size.width(), size.height()), &AreaSelection::on_custom_area_confirmed,
             &AreaSelection::on_custom_area_cancelled);
}

void AreaSelection::on_custom_area_confirmed(const CaptureRect& rect) {
  close_open_frame();
  if (auto r = app_.adopt_capture_rect(rect, ScreenRecorderApp::BorderShow::Shown)) show_selected_area(*r);
  show_main_window();
}

void AreaSelection::on_custom_area_cancelled() {
  close_open_frame();
  show_main_window();
}

void AreaSelection::select_window() {
  close_open_frame();
  hide_main_window();
  try {
    std::vector<WindowEntry> entries;
    if (std::unique_ptr<platform::WindowList> windows = open_window_list ? open_window_list() : nullptr)
      entries = list_windows(*windows);
    if (entries.empty()) {
      show_main_window();
      app_.message_boxes.warning(&app_, "提示", "未找到可见窗口");
      return;
    }
    QStringList items;
    for (const WindowEntry& e : entries) items << item_text(e);
    if (const std::optional<int> chosen = ask_for_item(&app_, "选择窗口", "请选择要录制的窗口:", items)) {
      const WindowEntry& e = entries[static_cast<std::size_t>(*chosen)];
      open_frame({e.rect.left, e.rect.top, e.rect.right - e.rect.left, e.rect.bottom - e.rect.top},
                 &AreaSelection::on_border_confirmed, &AreaSelection::on_border_cancelled);
      app_.rec.selected_window_label->setText("已选择窗口: " + e.title);
      app_.rec.selected_window_label->show();
    }
  } catch (const std::exception& e) {
    diag(QString("选择窗口失败: %1").arg(e.what()));
  }
  show_main_window();
}

void AreaSelection::on_border_confirmed(const CaptureRect& rect) {
  close_open_frame();
  // The border comes on screen when a recording starts.
  if (auto r = app_.adopt_capture_rect(rect, ScreenRecorderApp::BorderShow::Hidden)) show_selected_area(*r);
}

void AreaSelection::on_border_cancelled() { close_open_frame(); }

void AreaSelection::manual_select_area() {
  hide_main_window();
  if (selector) {
    detach_selector();
    selector->deleteLater();
  }
  selector = new AreaSelector();
  connect(selector, &AreaSelector::area_selected, this, &AreaSelection::on_area_selected);
  // Closing the selector without a rectangle must bring the main window back too.
  selector->installEventFilter(this);
  if (QScreen* screen = QGuiApplication::primaryScreen()) selector->setGeometry(screen->geometry());
  selector->showFullScreen();
}

void AreaSelection::on_area_selected(const CaptureRect& rect) {
  if (auto r = app_.adopt_capture_rect(rect, ScreenRecorderApp::BorderShow::Shown)) show_selected_area(*r);
  show_main_window();
}

bool AreaSelection::eventFilter(QObject* watched, QEvent* event) {
  if (watched == selector && event->type() == QEvent::Hide && app_.isHidden()) show_main_window();
  return QObject::eventFilter(watched, event);
}
