#pragma once

#include <QKeySequence>
#include <QString>

// Shortcut key texts: the held modifiers "Ctrl", "Alt" and "Shift", in this
// order, then the key's portable name, joined by "+" ("F9", "Ctrl+Shift+R").

// Reads a shortcut key text into a key sequence of one key combination.
// Parts are trimmed and compared without case; "ctrl"/"control", "alt" and
// "shift"/"上档" are modifiers, any other part names the key (the last one
// counts). A name is found among F1–F12 and "SPACE", else as a `Qt::Key`
// enumerator "Key_<NAME>" (letters, digits, F13 and up). Empty when the text
// names no key that is found.
QKeySequence parse_shortcut_text(const QString& text);

// Why a key text given to one action is not taken: it binds no key (the
// shortcut would never answer), or the key `other_key` of the other action
// binds the same combination, so that neither could act beside the other
// ("ctrl+shift+r" and "Ctrl+Shift+R" do).
enum class KeyRefusal { none, unusable, taken };
KeyRefusal key_refusal(const QString& key, const QString& other_key);

// Whether `key` is a modifier key by itself (Ctrl, Shift, Alt, Meta, AltGr,
// Super, Hyper or the mode switch): pressing it names no key, whatever the
// keyboard layout makes of it (Shift then Alt gives Meta on a us layout).
bool is_modifier_key(int key);

// The shortcut key text of a key press: the words of the held Ctrl, Alt and
// Shift (other modifiers ignored), then the key's portable name unless the
// key is itself a modifier key or has no name. Empty when nothing is left.
QString shortcut_text_of(int key, Qt::KeyboardModifiers modifiers);
