#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// Icons of the Font Awesome 5 solid set, named "fa5s.<name>" and tinted with
// `color`. The font is loaded once from fonts/ beside the executable. An
// unknown name or a missing font gives an empty icon.
QIcon fa_icon(const QString& name, const QColor& color);

// The glyph of an icon name, or 0 when the name is unknown.
char32_t fa_glyph(const QString& name);

// The family name of the loaded icon font, empty when it could not be loaded.
QString fa_font_family();
