#pragma once

#include <QTemporaryDir>

#include "support/scoped_env.h"

// Points HOME and the XDG folders at a private temporary folder for the life
// of the object, so the main window creates its output folder there.
class PrivateHome {
 public:
  QString path() const { return dir.path(); }
  QTemporaryDir dir;

 private:
  ScopedEnv home_{"HOME", dir.path().toUtf8()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir.path() + "/.config").toUtf8()};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir.path().toUtf8()};
};
