#pragma once

class QWidget;

// Lets the mouse wheel change a drop-down list, a number box or a slider of
// `pages` only while that control has the keyboard focus, which the user
// gives it by clicking it (or with Tab); the wheel never gives it. Over an
// unfocused one the wheel goes on to what lies beneath, so a page in a
// scroll area scrolls as it does elsewhere. Takes the controls that exist
// when it is called; the guard lives as long as `pages`.
void keep_wheel_to_focused_controls(QWidget* pages);
