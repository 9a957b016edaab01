/*
 * Translates between shortcut texts and Qt key codes in both directions. Parsing splits a text
 * into modifier bits and one key name, which is then looked up as a key code. The refusal check
 * parses both texts and compares the results. The way back builds a text from a key press. All of
 * it is stateless apart from one constant lookup table.
 */
#include "pages/shortcut_keys.h"

#include <QHash>
#include <QMetaEnum>
#include <QStringList>

#include <optional>

namespace {

// Expects `name` in upper case, as `parse_shortcut_text` passes it. "SPACE" needs its table entry
// because the enumerator is spelled `Key_Space` and the lookup by name is case-sensitive.
std::optional<int> key_of_name(const QString& name) {
  static const QHash<QString, int> table = {
      {"F1", Qt::Key_F1},   {"F2", Qt::Key_F2},   {"F3", Qt::Key_F3},       {"F4", Qt::Key_F4},   {"F5", Qt::Key_F5},
      {"F6", Qt::Key_F6},   {"F7", Qt::Key_F7},   {"F8", Qt::Key_F8},       {"F9", Qt::Key_F9},   {"F10", Qt::Key_F10},
      {"F11", Qt::Key_F11}, {"F12", Qt::Key_F12}, {"SPACE", Qt::Key_Space},
  };
  if (const auto it = table.find(name); it != table.end()) return *it;
  bool ok = false;
  const int value = QMetaEnum::fromType<Qt::Key>().keyToValue(("Key_" + name).toLatin1().constData(), &ok);
  if (ok) return value;
  return std::nullopt;
}

}  // namespace

QKeySequence parse_shortcut_text(const QString& text) {
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  QString name;
  for (const QString& raw : text.split('+')) {
    const QString part = raw.trimmed().toLower();
    if (part == "ctrl" || part == "control") {
      modifiers |= Qt::ControlModifier;
    } else if (part == "alt") {
      modifiers |= Qt::AltModifier;
    } else if (part == "shift" || part == "上档") {
      modifiers |= Qt::ShiftModifier;
    } else if (!part.isEmpty()) {
      name = part.toUpper();
    }
  }
  if (name.isEmpty()) return {};
  // "ctrl+shift+r" arrives here with Control and Shift set and the name "R", which is found as
  // `Key_R`.
  const std::optional<int> key = key_of_name(name);
  if (!key) return {};
  return QKeySequence(QKeyCombination(modifiers, static_cast<Qt::Key>(*key)));
}

KeyRefusal key_refusal(const QString& key, const QString& other_key) {
  const QKeySequence sequence = parse_shortcut_text(key);
  if (sequence.isEmpty()) return KeyRefusal::unusable;
  // Compares parsed sequences, so case and modifier order make no difference. An `other_key` that
  // parses to nothing never equals the non-empty `sequence`, so it blocks no key.
  return sequence == parse_shortcut_text(other_key) ? KeyRefusal::taken : KeyRefusal::none;
}

bool is_modifier_key(int key) {
  switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
      return true;
    default:
      return false;
  }
}

QString shortcut_text_of(int key, Qt::KeyboardModifiers modifiers) {
  QStringList parts;
  if (modifiers & Qt::ControlModifier) parts << "Ctrl";
  if (modifiers & Qt::AltModifier) parts << "Alt";
  if (modifiers & Qt::ShiftModifier) parts << "Shift";
  const QString name = QKeySequence(key).toString(QKeySequence::PortableText);
  // A modifier pressed alone adds no name: Shift by itself gives at most "Shift", which
  // `parse_shortcut_text` turns into an empty sequence.
  if (!name.isEmpty() && !is_modifier_key(key)) parts << name;
  return parts.join('+');
}
