/*
 * Checks how a Python lockfile is recognised and how PyPI package names are normalised and
 * validated. DetectFormat gets a path and the text and answers with a handler for the format, or
 * with an error. DetectLockfile gets a folder and answers with the path of the lockfile it
 * prefers, so its tests build a real folder, which the fixture creates and removes around each
 * test. The order in which names are tried and the demand for --hash= markers in requirements.txt
 * matter to both.
 */
#include <filesystem>
#include <fstream>

#include "testing.h"

namespace zolva::pylockfile {
namespace {

// A row sets either format or error and leaves the other nullptr; the loop chooses its branch by
// format.
struct DetectCase {
  const char* path;
  const char* data;
  const char* format;  // nullptr: refused with `error`
  const char* error;
};

// Compared as a whole message. It belongs to the name requirements.txt, which is recognised but
// still needs hashes in its content.
constexpr const char* kRequirementsRefused =
    "requirements.txt does not appear to be a pip-tools lockfile (no --hash= markers)";
constexpr const char* kContentRefused = "could not determine Python lockfile format from content";

// A known file name settles the format even with empty or misleading text: poetry.lock stays
// poetry although its text holds --hash=. Names are matched with their case, so Pylock.toml falls
// through to the content. There --hash= wins over [[package]], and a [[package]] file counts as
// uv, pdm or poetry depending on what else it holds. [[packages]] alone is not enough for pylock;
// it needs a [lock] table or a lock-version key.
TEST(DetectFormat, ByNameThenByContent) {
  const DetectCase cases[] = {
      {"a/uv.lock", "", "uv", nullptr},
      {"a\\pdm.lock", "", "pdm", nullptr},
      {"poetry.lock", "x --hash=y", "poetry", nullptr},
      {"Pipfile.lock", "", "pipenv", nullptr},
      {"requirements.txt", "a==1 --hash=sha256:x", "pip-tools", nullptr},
      {"requirements.txt", "[[package]]\nname = \"a\"", nullptr, kRequirementsRefused},
      {"pylock.toml", "", "pylock", nullptr},
      {"dir/pylock.dev.toml", "", "pylock", nullptr},
      {"Pylock.toml", "nothing", nullptr, kContentRefused},
      {"requirements-dev.txt", "a==1 \\\n    --hash=sha256:x\n", "pip-tools", nullptr},
      {"requirements-dev.txt", "a==1\n", nullptr, kContentRefused},
      {"other.lock", "x --hash=y [[package]]", "pip-tools", nullptr},
      {"other.lock", "  {\n \"_meta\": {}}", "pipenv", nullptr},
      {"other.lock", "version = 1\n[metadata]\n[[package]]\n", "uv", nullptr},
      {"other.lock", "# pdm\n[metadata]\n[[package]]\n", "pdm", nullptr},
      {"other.lock", "[[package]]\n", "poetry", nullptr},
      {"other.toml", "[lock]\n[[packages]]\n", "pylock", nullptr},
      // Today's pylock files carry a lock-version key rather than a [lock] table.
      {"pylock-pdm.toml", "lock-version = \"1.0\"\n[[packages]]\n", "pylock", nullptr},
      {"other.toml", "created-by = \"x\"\n[[packages]]\n", nullptr, kContentRefused},
  };
  for (const DetectCase& c : cases) {
    // Several rows share a path, so the trace needs the content too.
    SCOPED_TRACE(std::string(c.path) + " / " + c.data);
    auto h = DetectFormat(c.path, c.data);
    if (c.format) {
      ASSERT_TRUE(h.ok()) << h.error().Message();
      EXPECT_EQ((*h)->Format(), c.format);
    } else {
      ASSERT_FALSE(h.ok());
      EXPECT_EQ(h.error().Message(), c.error);
    }
  }
}

// Whether a codec can only replace is told by the interface its handler implements, which is why
// dynamic_cast is the test. The handlers for poetry.lock and Pipfile.lock do not implement it, so
// the cast gives nullptr.
TEST(DetectFormat, ReplaceOnlyCodecs) {
  for (const char* name : {"pdm.lock", "uv.lock", "pylock.toml"}) {
    auto h = DetectFormat(name, "");
    ASSERT_TRUE(h.ok());
    // The pointer is borrowed: h owns the handler, and r is valid only as long as h lives.
    auto* r = dynamic_cast<ReplaceOnlyHandler*>(h->get());
    ASSERT_NE(r, nullptr) << name;
    EXPECT_TRUE(r->ReplaceOnly());
  }
  for (const char* name : {"poetry.lock", "Pipfile.lock"}) {
    auto h = DetectFormat(name, "");
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(dynamic_cast<ReplaceOnlyHandler*>(h->get()), nullptr) << name;
  }
}

// Gives each test an empty folder of its own. The leading :: is needed because testing alone would
// find the project's own testing namespace.
class DetectLockfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zolva-pylock-detect-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An aborted run may have left a folder of the same name, and its files would change what is
    // detected.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Replaces a file that already exists, which the requirements test uses to take the hashes away.
  // The stream closes at the end of the statement, so the text can be read at once.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::string dir() const { return dir_.string(); }
  std::filesystem::path dir_;
};

// Both files are present and poetry.lock is written last, yet it wins: the fixed order of names
// decides.
TEST_F(DetectLockfileTest, PrefersTheEarlierName) {
  write("uv.lock", "");
  write("poetry.lock", "");
  EXPECT_EQ(*DetectLockfile(dir()), dir() + "/poetry.lock");
}

// Walks down the order: Pipfile.lock wins while it exists, then requirements.txt is taken for its
// hash, and without the hash nothing is left. The error lists the names looked for.
TEST_F(DetectLockfileTest, RequirementsNeedHashes) {
  write("Pipfile.lock", "{}");
  write("requirements.txt", "a==1 --hash=sha256:x");
  EXPECT_EQ(*DetectLockfile(dir()), dir() + "/Pipfile.lock");
  std::filesystem::remove(dir_ / "Pipfile.lock");
  EXPECT_EQ(*DetectLockfile(dir()), dir() + "/requirements.txt");
  write("requirements.txt", "a==1\n");
  auto r = DetectLockfile(dir());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "no Python lockfile found in " + dir() +
                                     " (looked for poetry.lock, pdm.lock, uv.lock, pylock.toml, "
                                     "Pipfile.lock, requirements.txt)");
}

// requirements.txt is a name looked for in the project's folder: one that
// is a link leading out of it is no lockfile of the project.
TEST_F(DetectLockfileTest, ARequirementsLinkOutOfTheFolderIsNoLockfile) {
  // The target carries a hash, so its content would be accepted; the link leading outside is what
  // rules it out.
  std::ofstream(dir_.string() + "-outside.txt") << "a==1 --hash=sha256:x";
  std::filesystem::create_symlink(dir_.string() + "-outside.txt", dir_ / "requirements.txt");
  // An EXPECT, so that the removal below still runs on failure. The target lies beside the test
  // folder, where TearDown does not reach it.
  EXPECT_FALSE(DetectLockfile(dir()).ok());
  std::filesystem::remove(dir_.string() + "-outside.txt");
}

// Letters become lower case, and a run of hyphens, underscores and dots becomes one hyphen, so the
// three separators in A-_-B give a-b.
TEST(PyPIName, Normalize) {
  EXPECT_EQ(NormalizePyPIName("Foo__Bar.baz"), "foo-bar-baz");
  EXPECT_EQ(NormalizePyPIName("A-_-B"), "a-b");
  EXPECT_EQ(NormalizePyPIName("zope_interface"), "zope-interface");
}

// Valid names have 1 to 200 ASCII letters, digits, hyphens, underscores or dots, with a letter or
// digit at both ends. The rows with 200 and 201 letters pin the upper limit.
TEST(PyPIName, Valid) {
  struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"Foo_Bar", true}, {"a", true},       {"x1", true},     {std::string(200, 'a'), true},
      {"", false},       {"-a", false},     {"a_", false},    {".a", false},
      {"a b", false},    {"é", false},      {"a+b", false},   {std::string(201, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidPyPIPackageName(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace zolva::pylockfile
