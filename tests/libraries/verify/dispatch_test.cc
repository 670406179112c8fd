// The input dispatch, the file-type tests and the Python environment tests.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/filetypes.h"
#include "libraries/verify/python_env.h"
#include "support/temp_dir.h"

namespace {

using namespace zolva;
using namespace zolva::analyzer;
namespace fs = std::filesystem;

using zolva::testing::TempDir;

// Names alone are judged here. The test creates no file, so an answer cannot depend on content.
TEST(FileTypes, NamesAndRemoteKinds) {
  EXPECT_TRUE(filetypes::IsArchiveFile("Lib.TAR.GZ"));
  EXPECT_TRUE(filetypes::IsJavaArtifact("A.WAR"));
  // A lone .gz is no archive by name, yet the dispatch test below sends data.gz down the gzip tar
  // path and expects the tar error.
  EXPECT_FALSE(filetypes::IsArchiveFile("a.gz"));
  // A package needs a name, a dash and a version before .tgz: "-1.0.0.tgz" has no name in front of
  // the dash, and in "a-b.tgz" the dash is not followed by a digit.
  struct {
    const char* name;
    bool npm;
  } npm[] = {{"react-18.2.0.tgz", true}, {"dir/@x/pkg-1.0.0.TGZ", true}, {"-1.0.0.tgz", false},
             {"react.tgz", false},       {"a-b.tgz", false},            {".tgz", false}};
  for (const auto& c : npm) EXPECT_EQ(filetypes::IsNpmPackage(c.name), c.npm) << c.name;
  // B.JAR and x.Zip match in any case, but .tar.gz is taken in lower case: Lib.TAR.GZ is refused
  // under its last extension, reported as .gz. The dot in "h.v1/file" belongs to the host, so the
  // message there ends without an extension.
  struct {
    const char* ref;
    const char* kind;  // empty: refused
    const char* error;
  } remote[] = {
      {"remote:h/maven2/a/B.JAR", "java", ""},
      {"remote:h/x.whl", "python", ""},
      {"remote:h/x.tar.gz", "tar", ""},
      {"remote:h/Lib.TAR.GZ", "", "unsupported artifact type for remote analysis: .gz"},
      {"remote:h/x.tar", "", "unsupported artifact type for remote analysis: .tar"},
      {"remote:h.v1/file", "", "unsupported artifact type for remote analysis: "},
      {"remote:h/x.Zip", "zip", ""},
  };
  for (const auto& c : remote) {
    auto got = filetypes::GuessArtifactType(c.ref);
    if (*c.kind) {
      // These are ASSERTs because the next line reads the value, or in the other branch the error,
      // which exists only for that outcome.
      ASSERT_TRUE(got.ok()) << c.ref;
      EXPECT_EQ(*got, c.kind) << c.ref;
    } else {
      ASSERT_FALSE(got.ok()) << c.ref;
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
  // A directory counts as within itself. The two refusals below cover a name that merely begins
  // with two dots and a real step up, where /t/../x resolves to /x.
  EXPECT_TRUE(filetypes::WithinDirectory("/t", "/t"));
  EXPECT_FALSE(filetypes::WithinDirectory("/t/..data", "/t"));
  EXPECT_FALSE(filetypes::WithinDirectory("/t/../x", "/t"));
}

TEST(PythonEnvironment, VirtualEnvAndSitePackages) {
  TempDir t;
  // Two metadata directories make a site-packages folder, while foo-1.0.dist-info alone does not;
  // pip's metadata is enough by itself. Under lib, the folder above site-packages has to look like
  // a Python version, so lib/other fails.
  struct {
    std::vector<std::string> entries;  // a trailing "/" makes a directory
    // Both questions are put to every layout, so a row also proves that one kind is not taken for
    // the other.
    bool venv, site;
  } cases[] = {
      {{"pyvenv.cfg"}, true, false},
      {{"lib/python3.12/site-packages/"}, true, false},
      {{"Lib/site-packages/"}, true, false},
      {{"bin/activate"}, true, false},
      {{"Scripts/activate.bat"}, true, false},
      {{"lib/other/site-packages/"}, false, false},
      {{"a-1.0.dist-info/", "b-2.0.egg-info/"}, false, true},
      {{"x.egg-info/", "setuptools-69.0.0/"}, false, true},
      {{"foo-1.0.dist-info/"}, false, false},
      {{"pip-23.0.dist-info/"}, false, true},
      {{"a-1.0.dist-info", "b.egg-info"}, false, false},  // files, not directories
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh root for each row (case0, case1 and so on) keeps the markers of one layout from
    // deciding the next.
    const std::string root = t.dir("case" + std::to_string(n++));
    for (const std::string& e : c.entries) {
      // An entry must not be empty, since back() on an empty string is undefined.
      if (e.back() == '/') {
        fs::create_directories(root + "/" + e);
      } else {
        // The helper takes a path relative to the temporary directory, so the last part of root is
        // put back in front, as in case0/pyvenv.cfg.
        t.file(fs::path(root).filename().string() + "/" + e);
      }
    }
    EXPECT_EQ(IsPythonVirtualEnv(root), c.venv) << c.entries[0];
    EXPECT_EQ(IsPythonSitePackagesDir(root), c.site) << c.entries[0];
  }
  // Nothing is placed in this directory, so the name must decide: site-packages may sit inside a
  // longer name, and a trailing slash does not hide it.
  EXPECT_TRUE(IsPythonSitePackagesDir(t.dir("my-site-packages-copy") + "/"));
  EXPECT_FALSE(IsPythonSitePackagesDir(t.path + "/missing"));
}

TEST(Dispatch, ImageReferencesAndMavenPaths) {
  // A colon followed by a slash is a port, so "registry:5000/app" has no tag. Drive letters are
  // not image names. "build/app:final.jar" is an image by its text alone; the dispatch test shows
  // that an existing file of that name wins.
  struct {
    const char* input;
    bool image;
  } cases[] = {{"redis:latest", true},       {"nginx", false},         {"registry:5000/app", false},
               {"reg/ns/app:1", true},       {"reg/app@sha256:ab", true}, {"docker-archive:/x.tar", true},
               {"tar:x", true},              {"C:\\x\\a.jar", false},  {"C:/x/a.jar", false},
               {"Yarn:x", true},             {"jfrog:repo", true},     {"jfrog:repo/a/b.jar", false},
               {"build/app:final.jar", true}};
  for (const auto& c : cases) EXPECT_EQ(isImageReference(c.input), c.image) << c.input;
  // The suffix matches in any case, but the returned path keeps its spelling. A second maven2
  // segment gives an empty path.
  EXPECT_EQ(extractMavenPath("remote:h/maven2/org/a/1/a-1.JAR"), "org/a/1/a-1.JAR");
  EXPECT_EQ(extractMavenPath("remote:h/maven2/x/maven2/a.jar"), "");
  EXPECT_EQ(extractMavenPath("remote:h/maven2/a.war"), "");
}

TEST(Dispatch, RoutesEachInputAndNamesWhatIsMissing) {
  TempDir t;
  // This name also reads as an image reference. Because the file exists it is opened as a ZIP,
  // while its absent neighbour other:final.jar gets the image format error.
  const std::string odd = t.file("build/app:final.jar");
  const std::string notes = t.file("notes.txt");
  const std::string bare = t.file("README");
  // The empty object has no lockfileVersion, which leads to the version refusal.
  const std::string lock = t.file("package-lock.json", "{}");
  const std::string venv = t.dir("venv");
  // A zip holding a stored jar, cut inside its end record: the jar's own
  // record is the last in the file, and would be read as the archive's.
  const std::string cut = t.file(
      "cut.zip", *base64::Decode("UEsDBBQAAAAAAHGmIV660GHmogAAAKIAAAANAAAAbGliL2lubmVyLmphclBLAwQUAAAAAABxpiFeu4mZ1DIAAAA"
                                 "yAAAABwAAAEEuY2xhc3N5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5eXl5"
                                 "eVBLAQIUAxQAAAAAAHGmIV67iZnUMgAAADIAAAAHAAAAAAAAAAAAAACAAQAAAABBLmNsYXNzUEsFBgAAAAABAA"
                                 "EANQAAAFcAAAAAAFBLAQIUAxQAAAAAAHGmIV660GHmogAAAKIAAAANAAAAAAAAAAAAAACAAQAAAABsaWIvaW5u"
                                 "ZXIuamFyUEsFBgAAAAABAAEA"));
  // Several files are created by the t.file call in the error column, so they exist once the table
  // is built and before the first Analyze. The remote row relies on nothing listening on port 1 of
  // the loopback address.
  struct {
    std::string input;
    std::string error;
  } cases[] = {
      {"", "path cannot be empty"},
      {t.path + "/gone.jar", "file not found: " + t.path + "/gone.jar"},
      {odd, "corrupt ZIP file: " + odd + " - Cannot read central directory"},
      {t.path + "/build/other:final.jar", "invalid image format \"" + t.path + "/build/other:final.jar\". Use: "
                                          "registry/namespace/image:tag or registry/namespace/image@sha256:digest"},
      {notes, "unsupported file type \".txt\". Supported: .jar, .war, .ear, .whl, .tar, .tar.gz, .zip, .apk, or "
              "container images"},
      {bare, "unsupported file type \"\". Supported: .jar, .war, .ear, .whl, .tar, .tar.gz, .zip, .apk, or "
             "container images"},
      {t.path + "/lib.tar.gz", "corrupt TAR file: " + t.file("lib.tar.gz") + " - Invalid gzip header"},
      {t.path + "/LIB.TGZ", "corrupt TAR file: " + t.file("LIB.TGZ") + " - Invalid gzip header"},
      {t.path + "/data.gz", "corrupt TAR file: " + t.file("data.gz") + " - Invalid gzip header"},
      {t.path + "/a.zip", "corrupt ZIP file: " + t.file("a.zip") + " - Cannot read central directory"},
      {cut, "corrupt ZIP file: " + cut + " - Cannot read central directory"},
      {t.file("a.apk"), "error processing APK: failed to read first segment: gzip: invalid header"},
      {lock, "parse \"" + lock + "\": unsupported package-lock.json lockfileVersion: only versions 2 and 3 are supported"},
      {"yarn:" + t.path + "/no-cache", "yarn classic cache not found"},
      {"remote:127.0.0.1:1/a/b.jar",
       "failed to fetch remote artifact: connection refused to https://127.0.0.1:1: Service may be down or URL incorrect"},
  };
  // One verbose engine serves all rows, so the single flush at the end can be searched for lines
  // from different inputs.
  auto engine = NewAnalyzer({WithVerbose(true)});
  for (const auto& c : cases) {
    Analysis got = engine->Analyze(zolva::Context::Background(), c.input);
    EXPECT_FALSE(got.result) << c.input;
    EXPECT_EQ(got.err.Message(), c.error) << c.input;
  }
  // A folder that is no known layout is searched for archives.
  Analysis folder = engine->Analyze(zolva::Context::Background(), venv);
  ASSERT_TRUE(folder.result) << folder.err.Message();
  EXPECT_EQ(folder.result->Details, "No artifacts found in directory");
  std::ostringstream log;
  ASSERT_TRUE(engine->FlushAnalysis(log).ok());
  // The prefix is logged even though that row ends in an error. The newline in the searched text
  // pins the end of the path.
  EXPECT_NE(log.str().find("Detected Yarn Classic cache prefix: " + t.path + "/no-cache\n"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("Unsupported file type: notes.txt\n"), std::string::npos);
  EXPECT_NE(log.str().find("Detected JavaScript lockfile: " + lock), std::string::npos);
}

TEST(Dispatch, PathErrors) {
  TempDir t;
  // f.jar is a regular file, so going through it fails with "Not a directory", which must not be
  // reported as a missing file.
  const std::string through = t.file("f.jar") + "/x.jar";
  EXPECT_EQ(NewAnalyzer()->Analyze(zolva::Context::Background(), through).err.Message(),
            "failed to access path " + through + ": Not a directory");
  // Permission bits do not stop root, so the locked directory would cause no error. The skip comes
  // after the first check, which holds for any user.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string locked = t.dir("locked");
  // The file has to be made before the mode drops to 0, after which nothing can be created inside.
  t.file("locked/a.jar");
  ::chmod(locked.c_str(), 0);
  // The outcome is kept and the mode restored before it is checked, because a directory with mode
  // 0 cannot be emptied by an ordinary user.
  auto got = NewAnalyzer()->Analyze(zolva::Context::Background(), locked + "/a.jar");
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(got.err.Message(), "permission denied: Cannot read " + locked + "/a.jar - Check file permissions");
}

}  // namespace
