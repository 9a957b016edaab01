/*
 * Builds absolute icon paths from the working directory and puts them into style sheets.
 * init_icon_paths() fills the shared path variables and has to run before fix_icon_paths(), which
 * would otherwise replace the references with empty text.
 */
#include "app/resources.h"

#include <QDir>

QString resource_path(const QString& relative_path) {
  QString base = QDir::current().absolutePath();
  // Only a root directory such as "/" already ends in a slash; this avoids a doubled one.
  if (!base.endsWith('/')) base += '/';
  return base + relative_path;
}

QString icon_path(const QString& name) {
  QString p = resource_path("icons/" + name);
  // A backslash is an escape character in style sheets, where these paths are used.
  p.replace('\\', '/');
  return p;
}

QString fix_icon_paths(const QString& css) {
  QString out = css;
  out.replace("icons/arrow_down.png", ICON_ARROW_DOWN);
  out.replace("icons/arrow_up.png", ICON_ARROW_UP);
  out.replace("icons/arrow_down_spin.png", ICON_ARROW_SPIN);
  return out;
}

void init_icon_paths() {
  ICON_ARROW_DOWN = icon_path("arrow_down.png");
  ICON_ARROW_UP = icon_path("arrow_up.png");
  ICON_ARROW_SPIN = icon_path("arrow_down_spin.png");
  ICON_OKLU = icon_path("oklu.png");
}
