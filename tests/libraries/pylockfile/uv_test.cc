/*
 * Runs UvHandler over uv.lock texts and compares what it writes back byte for byte, so an edit
 * that strays from its own value fails. The helpers build both the input and the expected text
 * from one-line entries. Parse comes first, then UpdateHashes with a name, a version and the files
 * to point the package at, then Marshal through Marshalled. Report and Packages show what was
 * applied, skipped or tracked.
 */
#include "libraries/pylockfile/uv.h"

#include "testing.h"

namespace zolva::pylockfile {
namespace {

using testing::Digest;
using testing::Marshalled;
using testing::Sha;

using testing::kFiles;
using testing::kRegistry;

// An entry is exactly one line, with its indent, comma and line end, so a test can express a
// removed wheel by leaving the call out or replacing its result with nothing.
std::string wheelLine(const std::string& name, char digit, int size, const std::string& uploaded,
                      const std::string& base = kFiles) {
  return "    { url = \"" + base + name + "\", hash = \"" + Sha(digit) + "\", size = " + std::to_string(size) +
         ", upload-time = \"" + uploaded + "\" },\n";
}

// Both manylinux wheels share interpreter and architecture and differ only in glibc level, so they
// compete for one registry wheel; the musllinux one does not.
const std::string kManylinux2017 = "np-2.0-cp311-cp311-manylinux_2_17_x86_64.manylinux2014_x86_64.whl";
const std::string kManylinux2028 = "np-2.0-cp311-cp311-manylinux_2_28_x86_64.whl";
const std::string kMusl = "np-2.0-cp311-cp311-musllinux_1_2_x86_64.whl";
std::string k2017Name() { return kManylinux2017; }
const std::string kRegistryWheel = "np-2.0+zvr1-cp311-cp311-manylinux_2_28_x86_64.whl";

// The second np dependency repeats the registry address outside np's own table, so moving np to
// another registry has to change this package's text too.
std::string app(const std::string& registry) {
  return "version = 1\nrequires-python = \">=3.11\"\n\n[[package]]\nname = \"app\"\nversion = \"0.1.0\"\n"
         "source = { editable = \".\" }\ndependencies = [\n    { name = \"np\" },\n"
         "    { name = \"np\", version = \"2.0\", source = { registry = \"" + registry + "\" } },\n]\n\n";
}

std::string np(const std::string& registry, const std::string& sdist, const std::string& wheels) {
  return "[[package]]\nname = \"np\"\nversion = \"2.0\"\nsource = { registry = \"" + registry + "\" }\n" + sdist +
         "wheels = [\n" + wheels + "]\n";
}

const std::string kSdist = "sdist = { url = \"" + kFiles + "np-2.0.tar.gz\", hash = \"" + Sha('0') +
                           "\", size = 100, upload-time = \"2024-01-01T00:00:00Z\" }\n";

// The 2_17 wheel stands first but was uploaded a day later than the 2_28 one, so keeping the first
// entry and keeping the earliest upload give different results.
std::string original() {
  return app("https://pypi.org/simple/") +
         np("https://pypi.org/simple/", kSdist,
            wheelLine(kManylinux2017, '1', 10, "2024-01-02T00:00:00Z") +
                wheelLine(kManylinux2028, '2', 11, "2024-01-01T00:00:00Z") +
                wheelLine(kMusl, '3', 12, "2024-01-01T00:00:00Z"));
}

// A size of 0 stands for unknown, as for the sdist here. The index address has no trailing slash
// while the lock writes one, and the aarch64 wheel has no counterpart in the lock.
std::vector<PyFile> registryFiles() {
  return {
      PyFile{kRegistryWheel, Sha('a'), kRegistry + kRegistryWheel, 20, kRegistry + "simple"},
      PyFile{"np-2.0.tar.gz", Sha('b'), kRegistry + "np-2.0.tar.gz", 0, kRegistry + "simple"},
      PyFile{"np-2.0-cp311-cp311-manylinux_2_28_aarch64.whl", Sha('c'), kRegistry + "x.whl", 5, kRegistry + "simple"},
  };
}

TEST(Uv, PointsThePackageAtTheRegistryFiles) {
  UvHandler h;
  ASSERT_TRUE(h.Parse(original()).ok());
  // NP finds the package locked as np, so the name is not compared letter for letter.
  ASSERT_TRUE(h.UpdateHashes("NP", "2.0", registryFiles(), false));
  // The earlier upload (2_28) is kept and rewritten, the 2_17 line removed;
  // the sdist loses its size (unknown), musllinux stays, aarch64 is not added.
  std::string sdist = "sdist = { url = \"" + kRegistry + "np-2.0.tar.gz\", hash = \"" + Sha('b') +
                      "\", upload-time = \"2024-01-01T00:00:00Z\" }\n";
  std::string want = app(kRegistry + "simple/") +
                     np(kRegistry + "simple/", sdist,
                        "    { url = \"" + kRegistry + kRegistryWheel + "\", hash = \"" + Sha('a') +
                            "\", size = 20, upload-time = \"2024-01-01T00:00:00Z\" },\n" +
                            wheelLine(kMusl, '3', 12, "2024-01-01T00:00:00Z"));
  std::string out = Marshalled(h);
  EXPECT_EQ(out, want);
  // The registry address changes in np's source and in app's dependency, yet neither adds to the
  // count.
  EXPECT_EQ(h.Report().Recorded, 3u);  // sdist, kept wheel, one removal
  EXPECT_EQ(h.Report().Applied, 3u);
  ASSERT_TRUE(h.Parse(out).ok());
  EXPECT_EQ(h.Packages()[1].Files.size(), 3u);
}

TEST(Uv, RegistryWithoutTrailingSlashStaysWithout) {
  std::string text = app("https://pypi.org/simple") + np("https://pypi.org/simple", kSdist, "");
  UvHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  std::vector<PyFile> files = {PyFile{"np-2.0.tar.gz", Sha('b'), kFiles + "np-2.0.tar.gz", 100, kRegistry + "simple/"}};
  // URL and size already agree with the lock, so on the sdist line only the hash may change. The
  // index address is given with a slash and must lose it.
  ASSERT_TRUE(h.UpdateHashes("np", "2.0", files, true));
  std::string want = app(kRegistry + "simple") +
                     np(kRegistry + "simple", testing::Replaced(kSdist, Sha('0'), Sha('b')), "");
  EXPECT_EQ(Marshalled(h), want);
}

TEST(Uv, EqualHashesRecordNothingButSupersededWheelsGo) {
  UvHandler h;
  ASSERT_TRUE(h.Parse(original()).ok());
  // Same hash as the sdist, other URL: nothing to do.
  EXPECT_FALSE(h.UpdateHashes("np", "2.0", {PyFile{"np-2.0.tar.gz", Sha('0'), "https://elsewhere/x", 1, ""}}, true));
  EXPECT_FALSE(h.UpdateHashes("np", "2.1", registryFiles(), true));
  // The registry wheel is the 2_28 entry itself: kept as is, 2_17 removed.
  PyFile same{kManylinux2028, Sha('2'), kFiles + kManylinux2028, 11, ""};
  // The removal alone makes this return true: the 2_28 entry already has the given hash, and the
  // 2_17 entry pairs with the same file but was uploaded later.
  ASSERT_TRUE(h.UpdateHashes("np", "2.0", {same}, true));
  EXPECT_EQ(Marshalled(h), testing::Replaced(original(), wheelLine(kManylinux2017, '1', 10, "2024-01-02T00:00:00Z"), ""));
}

TEST(Uv, SdistWithoutHashIsNotTracked) {
  std::string text = "version = 1\n[[package]]\nname = \"a\"\nversion = \"1\"\nsdist = { url = \"" + kFiles +
                     "a-1.tar.gz\" }\n";
  UvHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  // Without a hash the sdist stays out of Files, and a given file of the same name and URL still
  // records nothing.
  EXPECT_TRUE(h.Packages()[0].Files.empty());
  EXPECT_FALSE(h.UpdateHashes("a", "1", {PyFile{"a-1.tar.gz", Sha('1'), kFiles + "a-1.tar.gz", 1, ""}}, true));
}

TEST(Uv, FixtureWheelUpdateChangesOnlyItsValues) {
  std::string text = testing::Testdata("uv.lock");
  UvHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  std::string name = "astroid-3.3.10-py3-none-any.whl";
  std::string old_url =
      "https://files.pythonhosted.org/packages/15/58/5260205b9968c20b6457ed82f48f9e3d6edf2f1f95103161798b73aeccf0/" + name;
  ASSERT_TRUE(h.UpdateHashes("astroid", "3.3.10", {PyFile{name, Sha('f'), old_url, 275400, ""}}, true));
  std::string want = testing::Replaced(text, "sha256:104fb9cb9b27ea95e847a94c003be03a9e039334a8ebca5ee27dafaf5c5711eb",
                                       Sha('f'));
  want = testing::Replaced(want, "size = 275388", "size = 275400");
  EXPECT_EQ(Marshalled(h), want);
}

TEST(Uv, MultiLineWheelTableIsReportedNotDeleted) {
  std::string text = "version = 1\n[[package]]\nname = \"np\"\nversion = \"2.0\"\n\n[[package.wheels]]\nurl = \"" +
                     kFiles + kManylinux2017 + "\"\nhash = \"" + Sha('1') +
                     "\"\nupload-time = \"2024-01-02\"\n\n[[package.wheels]]\nurl = \"" + kFiles + kManylinux2028 +
                     "\"\nhash = \"" + Sha('2') + "\"\nsize = 5\nupload-time = \"2024-01-01\"\n";
  UvHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  ASSERT_TRUE(h.UpdateHashes("np", "2.0", {PyFile{kRegistryWheel, Sha('a'), "", 0, ""}}, true));
  std::string out = Marshalled(h);
  // The kept entry is rewritten (its size line dropped: size unknown), the
  // superseded table is left and reported.
  std::string want = testing::Replaced(text, Sha('2'), Sha('a'));
  EXPECT_EQ(out, testing::Replaced(want, "size = 5\n", ""));
  // The one applied change covers both the new hash and the dropped size line; the table left in
  // place counts under Skipped.
  EXPECT_EQ(h.Report().Applied, 1u);
  ASSERT_EQ(h.Report().Skipped.size(), 1u);
}

// Deleting the whole line would lose the other entry written on it.
TEST(Uv, SupersededEntrySharingALineGoesAlone) {
  auto entry = [](const std::string& name, char digit, const std::string& uploaded) {
    return "{ url = \"" + kFiles + name + "\", hash = \"" + Sha(digit) + "\", upload-time = \"" + uploaded + "\" }";
  };
  // The superseded wheel comes first on the line, so its removal has to take the comma and space
  // after it, or the array would open with a stray comma.
  std::string text = "version = 1\n[[package]]\nname = \"np\"\nversion = \"2.0\"\nwheels = [" +
                     entry(k2017Name(), '1', "2024-02") + ", " + entry(kMusl, '3', "2024-01") + ", " +
                     entry(kManylinux2028, '2', "2024-01") + "]\n";
  UvHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  ASSERT_TRUE(h.UpdateHashes("np", "2.0", {PyFile{kManylinux2028, Sha('2'), "", 0, ""}}, true));
  std::string out = Marshalled(h);
  EXPECT_EQ(out, testing::Replaced(text, entry(k2017Name(), '1', "2024-02") + ", ", ""));
  ASSERT_TRUE(h.Parse(out).ok());
  EXPECT_EQ(h.Packages()[0].Files.size(), 2u);
}

// Positions on a line of many wheels, where every URL holds a character of
// two bytes and one of three: the wheel edited far along the line is
// spliced at its own bytes.
TEST(Uv, AWheelFarAlongOneLineIsEditedInPlace) {
  // The five escaped bytes are two characters, so a column counted in characters falls three bytes
  // behind for each wheel: the 299 wheels before the last one make 897 bytes. The slash after \xAC
  // also ends the hex escape, which a hex digit there would extend.
  auto wheel = [](int i, char digit) {
    return "{ url = \"" + kFiles + "caf\xC3\xA9\xE2\x82\xAC/np-2.0-cp3" + std::to_string(i) +
           "-none-any.whl\", hash = \"" + Sha(digit) + "\", size = " + std::to_string(i) + " }";
  };
  std::string line;
  for (int i = 0; i < 300; ++i) line += (i ? ", " : "") + wheel(i, '1');
  const std::string text = "version = 1\n[[package]]\nname = \"np\"\nversion = \"2.0\"\nwheels = [" + line + "]\n";
  UvHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  const std::string name = "np-2.0-cp3299-none-any.whl";
  const std::string url = kFiles + "caf\xC3\xA9\xE2\x82\xAC/" + name;
  ASSERT_TRUE(h.UpdateHashes("np", "2.0", {PyFile{name, Sha('f'), url, 299, ""}}, true));
  EXPECT_EQ(Marshalled(h), testing::Replaced(text, wheel(299, '1'), wheel(299, 'f')));
}

TEST(Uv, RefusesUndecodableDocuments) {
  // The first three are valid TOML with a wrong type: text for the version, text for a size, and a
  // bare date-time where upload-time must be a string. The last breaks the syntax itself with an
  // unclosed table header.
  for (std::string text : {std::string("version = \"one\"\n"),
                           std::string("version = 1\n[[package]]\nname = \"a\"\nsdist = { url = \"x\", size = \"1\" }\n"),
                           std::string("version = 1\n[[package]]\nname = \"a\"\nwheels = [{ upload-time = 2024-01-01T00:00:00Z }]\n"),
                           std::string("version = 1\n[[package]\n")}) {
    UvHandler h;
    auto st = h.Parse(text);
    ASSERT_FALSE(st.ok()) << text;
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // that both kinds of failure share.
    EXPECT_EQ(st.error().Message().rfind("parsing uv.lock: ", 0), 0u) << st.error().Message();
  }
}

}  // namespace
}  // namespace zolva::pylockfile
