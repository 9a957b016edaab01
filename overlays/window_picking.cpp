#include "overlays/window_picking.h"

namespace {

constexpr int kMinSide = 50;  // a listed window is wider and higher than this

}  // namespace

void on_mouse_move(platform::WindowList& windows, platform::WindowId hwnd, std::vector<WindowEntry>& extra) {
  if (!windows.is_visible(hwnd) || windows.title(hwnd).empty()) return;
  const std::optional<platform::WindowRect> r = windows.rect(hwnd);
  if (!r || r->right - r->left <= kMinSide || r->bottom - r->top <= kMinSide) return;
  // Read again: the title can change, or the window go, while it is measured.
  const std::string title = windows.title(hwnd);
  if (title.empty()) return;
  extra.push_back({hwnd, QString::fromStdString(title), *r});
}

std::vector<WindowEntry> list_windows(platform::WindowList& windows) {
  std::vector<WindowEntry> entries;
  for (platform::WindowId w : windows.windows()) on_mouse_move(windows, w, entries);
  return entries;
}

QString item_text(const WindowEntry& e) {
  // All at once: a title may itself contain "%1".
  return QString("%1 (%2, %3, %4x%5)")
      .arg(e.title, QString::number(e.rect.left), QString::number(e.rect.top),
           QString::number(e.rect.right - e.rect.left), QString::number(e.rect.bottom - e.rect.top));
}
