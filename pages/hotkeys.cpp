#include "app/main_window.h"
#include "pages/hotkey_capture_widget.h"
#include "pages/shortcut_keys.h"

// The start/pause and stop shortcuts. They act while any window of the
// program is active; every change of either key binds both anew. A key is
// taken only when it binds a shortcut, and never for both actions: it would
// be ambiguous and neither would act.

namespace {

const char* const kStartAction = "开始/暂停";
const char* const kStopAction = "停止录制";

// Whether `new_key` is refused (a key that binds nothing, or the key the
// other action holds as `other_key`). Then the action's `field` shows its
// `old_key` again and the page says why; else the page's note goes.
bool key_refused(SettingsPage* page, HotkeyCaptureWidget* SettingsPage::*field, const QString& new_key,
                 const QString& old_key, const QString& other_key, const char* other_action) {
  const KeyRefusal refusal = key_refusal(new_key, other_key);
  if (!page) return refusal != KeyRefusal::none;
  if (refusal == KeyRefusal::none) {
    page->clear_key_note();
    return false;
  }
  (page->*field)->set_key(old_key);
  if (refusal == KeyRefusal::taken)
    page->say_key_taken(new_key, other_action);
  else
    page->say_key_unusable(new_key);
  return true;
}

}  // namespace

void ScreenRecorderApp::setup_hotkeys() {
  _bind_hotkey(start_hotkey, &ScreenRecorderApp::on_start_hotkey_pressed, true);
  _bind_hotkey(stop_hotkey, &ScreenRecorderApp::on_stop_hotkey_pressed, false);
}

void ScreenRecorderApp::_bind_hotkey(const QString& key_str, void (ScreenRecorderApp::*callback)(), bool is_start) {
  const QKeySequence sequence = _parse_key_sequence(key_str);
  if (sequence.isEmpty()) return;
  auto* shortcut = new QShortcut(sequence, this);
  shortcut->setContext(Qt::ApplicationShortcut);
  connect(shortcut, &QShortcut::activated, this, callback);
  (is_start ? start_shortcut : stop_shortcut) = shortcut;
}

QKeySequence ScreenRecorderApp::_parse_key_sequence(const QString& key_str) { return parse_shortcut_text(key_str); }

void ScreenRecorderApp::on_start_hotkey_pressed() {
  if (is_recording)
    toggle_pause_main();
  else
    start_recording();
}

void ScreenRecorderApp::on_stop_hotkey_pressed() {
  // As the page's stop button: during the countdown it cancels it.
  if (is_recording || control.counting_down()) stop_recording();
}

void ScreenRecorderApp::_rebuild_hotkeys() {
  for (QPointer<QShortcut>* holder : {&start_shortcut, &stop_shortcut}) {
    if (QShortcut* shortcut = *holder) {
      shortcut->disconnect();
      shortcut->setEnabled(false);
      delete shortcut;
    }
    *holder = nullptr;
  }
  setup_hotkeys();
}

void ScreenRecorderApp::on_start_hotkey_changed(const QString& new_key) {
  if (key_refused(settings_page, &SettingsPage::start_hotkey_capture, new_key, start_hotkey, stop_hotkey, kStopAction))
    return;
  start_hotkey = new_key;
  _rebuild_hotkeys();
}

void ScreenRecorderApp::on_stop_hotkey_changed(const QString& new_key) {
  if (key_refused(settings_page, &SettingsPage::stop_hotkey_capture, new_key, stop_hotkey, start_hotkey, kStartAction))
    return;
  stop_hotkey = new_key;
  _rebuild_hotkeys();
}
