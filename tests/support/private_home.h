#pragma once

#include <QByteArray>
#include <QTemporaryDir>

// Points HOME and the XDG folders at a private temporary folder for the life
// of the object, so the main window creates its output folder there.
class PrivateHome {
 public:
  PrivateHome() {
    save("HOME");
    save("XDG_CONFIG_HOME");
    save("XDG_RUNTIME_DIR");
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/.config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
  }
  ~PrivateHome() {
    for (const auto& [name, value, had] : saved_) {
      if (had)
        qputenv(name, value);
      else
        qunsetenv(name);
    }
  }
  QString path() const { return dir.path(); }
  QTemporaryDir dir;

 private:
  struct Saved {
    const char* name;
    QByteArray value;
    bool had;
  };
  void save(const char* name) { saved_.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)}); }
  std::vector<Saved> saved_;
};
