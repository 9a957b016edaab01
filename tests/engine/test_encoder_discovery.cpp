/*
 * Checks how an ffmpeg program is found and which AAC encoder is then chosen for it. The search
 * cases build a temporary folder tree and pass the program folder, stem and PATH in explicitly,
 * while the process-wide entry points read the real PATH set through a scoped guard. The encoder
 * cases run a shell script that logs every start, so the line count tells a fresh probe from a
 * remembered answer. Current folder and environment belong to the whole process, so each guard has
 * to be in place before the call it influences.
 */
#include "support/scoped_env.h"
#include "engine/encoder_discovery.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <vector>

#include "support/test_support.h"

namespace {

using tavora::AacEncoderProbe;
using tavora::FfmpegSearch;


// Restores the earlier current folder when the scope ends, also when an ASSERT leaves the test
// early. Copying is deleted because each copy would switch the folder back once more.
class CurrentDirGuard {
 public:
  explicit CurrentDirGuard(const QString& dir) : old_(QDir::currentPath()) { QDir::setCurrent(dir); }
  ~CurrentDirGuard() { QDir::setCurrent(old_); }
  CurrentDirGuard(const CurrentDirGuard&) = delete;
  CurrentDirGuard& operator=(const CurrentDirGuard&) = delete;

 private:
  QString old_;
};

const QString kStub = "#!/bin/sh\nexit 0\n";

// QString::replace edits in place, so the work is done on a copy. With root /tmp/x, "@/p2:@/p1"
// becomes "/tmp/x/p2:/tmp/x/p1"; "/usr/bin/ffmpeg" has no "@" and stays as it is.
QString expand(const QString& text, const QString& root) {
  QString out = text;
  return out.replace("@", root);
}

TEST(FindFfmpeg, SearchOrder) {
  // "@" is the temporary root; the program runs from @/app as "tavora".
  // Every case also has an executable "ffmpeg" in the current folder (@/cwd)
  // and in @/cwd/rel, which must never be picked.
  struct Case {
    const char* name;
    std::vector<const char*> programs;  // folders holding an executable ffmpeg
    std::vector<const char*> plain;     // folders holding a non-executable ffmpeg
    std::vector<const char*> folders;   // folders holding a folder named ffmpeg
    const char* path;
    const char* expected;
  };
  // The first five cases form a ladder: each drops the winning folder of the one before, so the
  // next place in the order has to win. "/usr/bin/ffmpeg" is expected as a plain answer, whether
  // or not this machine has that file.
  const std::vector<Case> cases = {
      {"_internal first",
       {"app/_internal", "app", "app/tavora.dist", "app/modern_app.dist", "p1"}, {}, {},
       "@/p1", "@/app/_internal/ffmpeg"},
      {"program folder next",
       {"app", "app/tavora.dist", "app/modern_app.dist", "p1"}, {}, {},
       "@/p1", "@/app/ffmpeg"},
      {"<stem>.dist next",
       {"app/tavora.dist", "app/modern_app.dist", "p1"}, {}, {},
       "@/p1", "@/app/tavora.dist/ffmpeg"},
      {"modern_app.dist next",
       {"app/modern_app.dist", "p1"}, {}, {},
       "@/p1", "@/app/modern_app.dist/ffmpeg"},
      {"then PATH", {"p1"}, {}, {}, "@/p1", "@/p1/ffmpeg"},
      {"a .dist of another name is not ours", {"app/other.dist"}, {}, {}, "@/p1", "/usr/bin/ffmpeg"},
      {"PATH entries in order (p2 first)", {"p1", "p2"}, {}, {}, "@/p2:@/p1", "@/p2/ffmpeg"},
      {"PATH entries in order (p1 first)", {"p1", "p2"}, {}, {}, "@/p1:@/p2", "@/p1/ffmpeg"},
      {"PATH entry without ffmpeg is passed over", {"p2"}, {}, {}, "@/p1:@/p2", "@/p2/ffmpeg"},
      {"empty and relative PATH entries are never used",
       {"p1"}, {}, {}, "::.:rel:./rel:@/p1:", "@/p1/ffmpeg"},
      {"only the current folder on PATH", {}, {}, {}, ":.:rel:", "/usr/bin/ffmpeg"},
      {"non-executable file and folder are skipped",
       {"p2"}, {"app/_internal", "p1"}, {"app", "app/tavora.dist"},
       "@/p1:@/p2", "@/p2/ffmpeg"},
      {"nothing anywhere", {}, {}, {}, "@/p1:@/p2", "/usr/bin/ffmpeg"},
      {"empty PATH", {}, {}, {}, "", "/usr/bin/ffmpeg"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path();
    QDir().mkpath(root + "/app");
    testsupport::write_program(root + "/cwd/ffmpeg", kStub);
    testsupport::write_program(root + "/cwd/rel/ffmpeg", kStub);
    for (const char* dir : c.programs) testsupport::write_program(root + "/" + dir + "/ffmpeg", kStub);
    // QFile::open does not create missing folders, hence the mkpath first. No permissions are set
    // afterwards, so the file exists under the right name but lacks the execute bit.
    for (const char* dir : c.plain) {
      QDir().mkpath(root + "/" + dir);
      QFile f(root + "/" + dir + "/ffmpeg");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(kStub.toUtf8());
    }
    for (const char* dir : c.folders) QDir().mkpath(root + "/" + dir + "/ffmpeg");

    // Declared after `tmp`, so it is destroyed first and the process has left the folder before
    // QTemporaryDir removes it. From here an empty or "." PATH entry would reach @/cwd/ffmpeg, and
    // "rel" would reach @/cwd/rel/ffmpeg.
    CurrentDirGuard cwd(root + "/cwd");
    FfmpegSearch search;
    search.program_dir = root + "/app";
    search.program_stem = "tavora";
    search.path_env = expand(c.path, root);
    // cleanPath removes doubled slashes and "." parts, so only the place found is compared, not
    // its spelling.
    EXPECT_EQ(QDir::cleanPath(tavora::find_ffmpeg_in(search)), expand(c.expected, root));
  }
}

TEST(FindFfmpeg, UsesThePathOfThisProcess) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  testsupport::write_program(tmp.filePath("ffmpeg"), kStub);
  {
    ScopedEnv path("PATH", tmp.path().toLocal8Bit());
    EXPECT_EQ(tavora::_find_ffmpeg(), tmp.filePath("ffmpeg"));
  }
  {
    ScopedEnv path("PATH", "");
    EXPECT_EQ(tavora::_find_ffmpeg(), "/usr/bin/ffmpeg");
  }
}

// A stand-in ffmpeg that logs each run, lists aac_mf among its encoders and,
// when `writes` holds, creates its last argument (the output file).
void write_fake_ffmpeg(const QString& path, const QString& log, bool writes) {
  // The encoder list is recognised by its second argument and exits early, so the output-writing
  // lines below are reached only by other runs.
  QString script =
      "#!/bin/sh\n"
      "echo run >> '" + log + "'\n"
      "if [ \"$2\" = -encoders ]; then\n"
      "  echo ' A..... aac                  AAC (Advanced Audio Coding)'\n"
      "  echo ' A..... aac_mf               AAC via MediaFoundation'\n"
      "  exit 0\n"
      "fi\n";
  // The shell loop walks over all arguments and leaves the final one in `last`, which is taken as
  // the output file.
  if (writes) script += "for a; do last=$a; done\necho data > \"$last\"\n";
  testsupport::write_program(path, script);
}

// Each start appends one line "run", so newlines equal runs. A log that cannot be opened counts as
// 0, which is the case before the first run.
int runs_logged(const QString& log) {
  QFile f(log);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return static_cast<int>(f.readAll().count('\n'));
}

TEST(AacEncoder, RealFfmpegHasOnlyTheSoftwareEncoder) {
  if (!QFileInfo(tavora::FFMPEG_LAST_RESORT).isExecutable()) GTEST_SKIP() << "no /usr/bin/ffmpeg";
  AacEncoderProbe probe;
  EXPECT_EQ(probe.cached(), std::nullopt);
  EXPECT_EQ(probe.encoder(tavora::FFMPEG_LAST_RESORT), "aac");
  EXPECT_EQ(probe.cached(), "aac");
}

TEST(AacEncoder, HardwareEncoderChosenWhenTheTestEncodeWorks) {
  QTemporaryDir tmp, temp;
  ASSERT_TRUE(tmp.isValid() && temp.isValid());
  // Points the temporary folder at an empty one of its own, so a probe file left behind would show
  // up in the checks below.
  ScopedEnv env("TEMP", temp.path().toLocal8Bit());
  const QString fake = tmp.filePath("ffmpeg"), log = tmp.filePath("log");
  write_fake_ffmpeg(fake, log, true);

  AacEncoderProbe probe;
  EXPECT_EQ(probe.encoder(fake), "aac_mf");
  EXPECT_EQ(runs_logged(log), 2);  // the encoder list, then the test encode
  EXPECT_FALSE(QFileInfo::exists(temp.filePath("_aac_probe.aac")));
  EXPECT_TRUE(QDir(temp.path()).isEmpty());
}

TEST(AacEncoder, FailedTestEncodeFallsBackAndIsNotRetried) {
  QTemporaryDir tmp, temp;
  ASSERT_TRUE(tmp.isValid() && temp.isValid());
  ScopedEnv env("TEMP", temp.path().toLocal8Bit());
  const QString fake = tmp.filePath("ffmpeg"), log = tmp.filePath("log");
  // Without the writing lines the script still ends with status 0. The failure therefore shows
  // only in the missing output file, not in the exit code.
  write_fake_ffmpeg(fake, log, false);

  AacEncoderProbe probe;
  EXPECT_EQ(probe.encoder(fake), "aac");
  EXPECT_EQ(runs_logged(log), 2);
  // The fallback is remembered like a success: neither the same path nor a call without one adds
  // to the two logged runs.
  EXPECT_EQ(probe.encoder(fake), "aac");
  EXPECT_EQ(probe.encoder(), "aac");
  EXPECT_EQ(runs_logged(log), 2);
}

TEST(AacEncoder, MissingProgramGivesSoftwareEncoder) {
  AacEncoderProbe probe;
  EXPECT_EQ(probe.encoder("/nonexistent/folder/ffmpeg"), "aac");
  EXPECT_EQ(probe.cached(), "aac");
}

TEST(AacEncoder, EmptyPathMeansTheDiscoveredProgram) {
  QTemporaryDir tmp, temp;
  ASSERT_TRUE(tmp.isValid() && temp.isValid());
  ScopedEnv env("TEMP", temp.path().toLocal8Bit());
  const QString log = tmp.filePath("log");
  write_fake_ffmpeg(tmp.filePath("bin/ffmpeg"), log, true);
  // The fake's folder comes first, so it is found ahead of a real ffmpeg in /usr/bin; the two
  // logged runs confirm that it was the one used.
  ScopedEnv path("PATH", (tmp.filePath("bin") + ":/usr/bin:/bin").toLocal8Bit());

  AacEncoderProbe probe;
  EXPECT_EQ(probe.encoder(""), "aac_mf");
  EXPECT_EQ(runs_logged(log), 2);
}

TEST(AacEncoder, ProcessWideChoiceIsMadeOnce) {
  QTemporaryDir tmp, temp;
  ASSERT_TRUE(tmp.isValid() && temp.isValid());
  ScopedEnv env("TEMP", temp.path().toLocal8Bit());
  const QString fake = tmp.filePath("ffmpeg"), log = tmp.filePath("log");
  write_fake_ffmpeg(fake, log, true);

  EXPECT_EQ(tavora::_aac_encoder(fake), "aac_mf");
  // A fresh probe answers "aac" for this missing path, so "aac_mf" can only be the choice kept
  // from the line above. That choice lasts for the process, so this test needs to be the first
  // caller of _aac_encoder in it.
  EXPECT_EQ(tavora::_aac_encoder("/nonexistent/folder/ffmpeg"), "aac_mf");
  EXPECT_EQ(runs_logged(log), 2);
}

TEST(ShortPath, IsThePathItself) {
  for (const QString& p : {QString("/tmp/围棋 课堂/第1课 录像.mp4"), QString("relative/a b.wav"), QString()})
    EXPECT_EQ(tavora::_short_path(p), p);
}

}  // namespace
