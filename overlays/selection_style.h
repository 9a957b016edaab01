#pragma once

#include <QColor>

// The look shared by the selection windows: the palette's red (#ef4444) for
// the rectangle, and the grey cancel and orange confirm buttons.
inline const QColor SELECTION_RED(239, 68, 68);

inline constexpr const char* SELECTION_CANCEL_STYLE =
    "QPushButton { background-color: #666666; color: white; border: none; border-radius: 4px; font-size: 13px; }"
    "QPushButton:hover { background-color: #888888; }";
inline constexpr const char* SELECTION_OK_STYLE =
    "QPushButton { background-color: #f97316; color: white; border: none; border-radius: 4px; font-size: 13px; }"
    "QPushButton:hover { background-color: #ea580c; }";
