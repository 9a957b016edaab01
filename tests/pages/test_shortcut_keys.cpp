// Shortcut key texts: reading them into key sequences and writing key presses.

#include "pages/shortcut_keys.h"

#include <gtest/gtest.h>

namespace {

// Runs tables of key texts and key presses through parse_shortcut_text, shortcut_text_of and
// key_refusal. Reading is checked first, then writing, then the two chained so that a written text
// must give back the same combination. The last table compares two texts the way two actions with
// their own keys would clash. The tests share no state, so they can run in any order.
struct ReadCase {
  const char* text;
  QKeySequence expected;  // empty: nothing is bound
};

// Case and spaces around the parts don't matter, modifiers may come in any order, and a repeated
// one counts once. Of two plain keys the last wins: "A+B" reads as B. A text with only modifiers,
// or with a key that can't be bound, gives the empty sequence and not a partial one.
TEST(ShortcutKeys, TextsReadIntoOneCombinationOrNothing) {
  const QKeySequence none;
  const ReadCase cases[] = {
      {"F9", QKeySequence(Qt::Key_F9)},
      {" f9 ", QKeySequence(Qt::Key_F9)},
      {"F10", QKeySequence(Qt::Key_F10)},
      {"Ctrl+Shift+A", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)},
      {"a + SHIFT + control", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)},
      {"control+上档+1", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_1)},
      {"Ctrl+Alt+Shift+F5", QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_F5)},
      {"Ctrl+Shift+R", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
      {"Space", QKeySequence(Qt::Key_Space)},
      {"F13", QKeySequence(Qt::Key_F13)},
      {"F35", QKeySequence(Qt::Key_F35)},
      {"A+B", QKeySequence(Qt::Key_B)},
      {"Ctrl+ctrl+X", QKeySequence(Qt::CTRL | Qt::Key_X)},
      {"", none},
      {"Ctrl", none},
      {"Alt+Shift", none},
      {"+", none},
      {"Left", none},
      {"Home", none},
      {"End", none},
      {"Ins", none},
      {"Del", none},
      {"PgUp", none},
      {"PgDown", none},
      {"Esc", none},
      {"Tab", none},
      {"Backspace", none},
      {",", none},
      {"Ctrl+NoSuchKey", none},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_shortcut_text(c.text), c.expected);
  }
}

struct WriteCase {
  int key;
  Qt::KeyboardModifiers modifiers;
  const char* expected;
};

// The flags carry no order, so the writer sets it: Ctrl, Alt, Shift. Keypad and Meta are dropped,
// so Shift+Keypad+Meta with A gives "Shift+A". Pressing a modifier key itself adds no key name:
// Key_Shift with Shift and Ctrl held gives "Ctrl+Shift".
TEST(ShortcutKeys, KeyPressesWriteModifiersInOrderThenTheKey) {
  const WriteCase cases[] = {
      {Qt::Key_F10, Qt::NoModifier, "F10"},
      {Qt::Key_F9, Qt::ControlModifier, "Ctrl+F9"},
      {Qt::Key_X, Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier, "Ctrl+Alt+Shift+X"},
      {Qt::Key_A, Qt::ShiftModifier | Qt::KeypadModifier | Qt::MetaModifier, "Shift+A"},
      {Qt::Key_Enter, Qt::KeypadModifier, "Enter"},
      {Qt::Key_Meta, Qt::ShiftModifier | Qt::AltModifier, "Alt+Shift"},
      {Qt::Key_Space, Qt::NoModifier, "Space"},
      {Qt::Key_Shift, Qt::ShiftModifier | Qt::ControlModifier, "Ctrl+Shift"},
      {0, Qt::NoModifier, ""},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(shortcut_text_of(c.key, c.modifiers), c.expected);
  }
}

TEST(ShortcutKeys, WhatIsWrittenReadsBack) {
  for (const int key : {int(Qt::Key_F1), int(Qt::Key_F12), int(Qt::Key_F20), int(Qt::Key_Q), int(Qt::Key_7),
                        int(Qt::Key_Space)}) {
    // The casts give the braced list a single element type; NoModifier alone is a plain enum
    // value, while the | of two is a flags object.
    for (const Qt::KeyboardModifiers m :
         {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier),
          Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
      const QString text = shortcut_text_of(key, m);
      SCOPED_TRACE(text.toStdString());
      EXPECT_EQ(parse_shortcut_text(text), QKeySequence(QKeyCombination(m, static_cast<Qt::Key>(key))));
    }
  }
}

struct RefusalCase {
  const char* key;
  const char* other;
  KeyRefusal refusal;
};

// Unusable is decided before taken: "Home" against "Home" is unusable although both sides match.
// Taken goes by the combination and not the spelling, so "F9" clashes with " f9 ".
TEST(ShortcutKeys, AKeyIsRefusedWhenItBindsNothingOrTheOtherActionHoldsIt) {
  const RefusalCase cases[] = {
      {"F9", "F10", KeyRefusal::none},
      {"Ctrl+F9", "F9", KeyRefusal::none},
      {"Ctrl+Shift+R", "Ctrl+Alt+R", KeyRefusal::none},
      {"Alt+Shift+R", "F10", KeyRefusal::none},
      {"5", "F10", KeyRefusal::none},
      {"F9", "F9", KeyRefusal::taken},
      {"F9", " f9 ", KeyRefusal::taken},
      {"Ctrl+Shift+R", "shift + ctrl + r", KeyRefusal::taken},
      {"", "", KeyRefusal::unusable},
      {"Ctrl", "Ctrl", KeyRefusal::unusable},
      {"Left", "Left", KeyRefusal::unusable},
      {"Home", "F10", KeyRefusal::unusable},
      {"Home", "Home", KeyRefusal::unusable},
      {"Ins", "F10", KeyRefusal::unusable},
      {"Pause", "F10", KeyRefusal::unusable},
      {"NumLock", "F10", KeyRefusal::unusable},
      {"Enter", "F10", KeyRefusal::unusable},
      {",", "F10", KeyRefusal::unusable},
      {"Shift+!", "F10", KeyRefusal::unusable},
      {"Shift+Meta", "F10", KeyRefusal::unusable},
      {"Ctrl+Shift", "F10", KeyRefusal::unusable},
  };
  for (const RefusalCase& c : cases) {
    // One operand must be a std::string, as two C strings can't be joined with +.
    SCOPED_TRACE(std::string(c.key) + " / " + c.other);
    EXPECT_EQ(key_refusal(c.key, c.other), c.refusal);
  }
}

}  // namespace
