#pragma once

#include <QIcon>
#include <QString>

// Resource files live in the "icons" folder under the working directory the
// program was started from (the program folder when started from it).

// `relative_path` joined to the absolute current working directory.
QString resource_path(const QString& relative_path);
// Absolute path of a file in the icons folder, with forward slashes.
QString icon_path(const QString& name);
// Makes the relative arrow-image references of a style sheet absolute. Apply
// it once per style sheet: the absolute paths end in the same file names.
QString fix_icon_paths(const QString& css);

// Absolute paths of the icon images, fixed by init_icon_paths() from the
// working directory at that moment, before any window exists.
inline QString ICON_ARROW_DOWN;
inline QString ICON_ARROW_UP;
inline QString ICON_ARROW_SPIN;
inline QString ICON_OKLU;
void init_icon_paths();
