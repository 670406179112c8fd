#include "libraries/pylockfile/poetry.h"

#include "testing.h"

namespace zolva::pylockfile {
namespace {

using testing::Marshalled;
using testing::Sha;

PyFile file(const std::string& name, char digit, const std::string& url = "") {
  return PyFile{name, Sha(digit), url, 0, ""};
}

std::string fileLine(const std::string& name, char digit) {
  return "    {file = \"" + name + "\", hash = \"" + Sha(digit) + "\"},\n";
}

std::string package(const std::string& name, const std::string& version, const std::string& files_lines,
                    const std::string& extra = "") {
  return "[[package]]\nname = \"" + name + "\"\nversion = \"" + version + "\"\nfiles = [\n" + files_lines + "]\n" +
         extra + "\n";
}

TEST(Poetry, FixtureReplaceAndAddChangeOnlyThoseBytes) {
  std::string text = testing::Testdata("poetry.lock");
  PoetryHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  std::vector<PyFile> files = {file("anyio-4.13.0-py3-none-any.whl", 'a'),
                               file("anyio-4.13.0-cp311-none-manylinux_2_28_x86_64.whl", 'b')};
  ASSERT_TRUE(h.UpdateHashes("AnyIO", "4.13.0", files, true));
  std::string want = testing::Replaced(
      text, "sha256:08b310f9e24a9594186fd75b4f73f4a4152069e3853f1ed8bfbf58369f4ad708", Sha('a'));
  std::string last = "    {file = \"anyio-4.13.0.tar.gz\", hash = "
                     "\"sha256:334b70e641fd2221c1505b3890c69882fe4a2df910cba14d97019b90b24439dc\"},\n";
  want = testing::Replaced(want, last, last + fileLine("anyio-4.13.0-cp311-none-manylinux_2_28_x86_64.whl", 'b'));
  EXPECT_EQ(Marshalled(h), want);
  EXPECT_EQ(h.Report().Recorded, 2u);
  EXPECT_EQ(h.Report().Applied, 2u);
}

TEST(Poetry, ChoosesTheBlockOfTheRightVersion) {
  std::string text = package("a", "2.0", fileLine("a-2.0.tar.gz", '1')) +
                     package("A_", "1.0", fileLine("a-1.0.tar.gz", '1'));
  PoetryHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  EXPECT_FALSE(h.UpdateHashes("a-", "1.0", {file("a-1.0.tar.gz", '1')}, true));  // already listed
  ASSERT_TRUE(h.UpdateHashes("a-", "1.0", {file("a-1.0.tar.gz", '2')}, true));
  EXPECT_EQ(Marshalled(h), package("a", "2.0", fileLine("a-2.0.tar.gz", '1')) +
                               package("A_", "1.0", fileLine("a-1.0.tar.gz", '2')));
}

// A wheel the index names in the normal spelling of the project's name is
// the listed file: a replace gives it the index's hash in place, of any
// platform, instead of adding a line beside the old one.
TEST(Poetry, AWheelUnderTheOtherSpellingOfItsNameIsTheListedFile) {
  const std::string mac = "MarkupSafe-3.0.2-cp312-cp312-macosx_11_0_arm64.whl";
  std::string text = package("MarkupSafe", "3.0.2", fileLine(mac, '1'));
  PoetryHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  ASSERT_TRUE(h.UpdateHashes("markupsafe", "3.0.2", {file("markupsafe-3.0.2-cp312-cp312-macosx_11_0_arm64.whl", '2')},
                             true));
  EXPECT_EQ(Marshalled(h), package("MarkupSafe", "3.0.2", fileLine(mac, '2')));
}

// An index listing one wheel under both spellings of the project's name
// serves two files: the entry of each name takes that file's hash alone,
// in either order, and the other spelling is a file of its own (an append
// adds both, in the index's order). A second run finds nothing to do.
TEST(Poetry, EachSpellingOfAWheelKeepsItsOwnHash) {
  const std::string underscore = "jaraco_functools-4.4.0-py3-none-any.whl";
  const std::string dotted = "jaraco.functools-4.4.0-py3-none-any.whl";
  const std::string sdist = fileLine("jaraco_functools-4.4.0.tar.gz", '2');
  const std::string text = package("jaraco.functools", "4.4.0", fileLine(underscore, '1') + sdist);
  const PyFile served[] = {file(dotted, '3'), file(underscore, '4')};
  for (bool pdm : {false, true}) {
    for (bool replace : {true, false}) {
      if (pdm && !replace) continue;  // PDM only replaces
      for (const std::vector<PyFile>& files :
           {std::vector<PyFile>{served[0], served[1]}, std::vector<PyFile>{served[1], served[0]}}) {
        SCOPED_TRACE(::testing::Message() << "pdm " << pdm << " replace " << replace << " first " << files[0].Filename);
        PdmHandler pdmHandler;
        PoetryHandler poetryHandler;
        Handler& h = pdm ? static_cast<Handler&>(pdmHandler) : poetryHandler;
        ASSERT_TRUE(h.Parse(text).ok());
        ASSERT_TRUE(h.UpdateHashes("jaraco-functools", "4.4.0", files, replace));
        std::string lines = replace ? fileLine(underscore, '4') + sdist + fileLine(dotted, '3')
                                    : fileLine(underscore, '1') + sdist;
        if (!replace)
          for (const PyFile& f : files) lines += fileLine(f.Filename, f.Filename == dotted ? '3' : '4');
        const std::string out = Marshalled(h);
        EXPECT_EQ(out, package("jaraco.functools", "4.4.0", lines));
        EXPECT_TRUE(h.Report().Skipped.empty());
        ASSERT_TRUE(h.Parse(out).ok());
        EXPECT_FALSE(h.UpdateHashes("jaraco-functools", "4.4.0", files, replace));
      }
    }
  }
}

// A local build's wheel ("1.0+zvr.1") is another version's file to Poetry
// and PDM: it takes the entry of its own name alone, and is never added.
TEST(Poetry, ALocalBuildsWheelTakesOnlyTheEntryOfItsName) {
  const std::string plain = "a-1.0-py3-none-any.whl", rebuilt = "a-1.0+zvr.1-py3-none-any.whl";
  PoetryHandler h;
  for (bool replace : {true, false}) {
    ASSERT_TRUE(h.Parse(package("a", "1.0", fileLine(plain, '1'))).ok());
    EXPECT_FALSE(h.UpdateHashes("a", "1.0", {file(rebuilt, '2')}, replace)) << replace;
  }
  ASSERT_TRUE(h.Parse(package("a", "1.0", fileLine(plain, '1') + fileLine(rebuilt, '1'))).ok());
  ASSERT_TRUE(h.UpdateHashes("a", "1.0", {file(rebuilt, '2')}, true));
  EXPECT_EQ(Marshalled(h), package("a", "1.0", fileLine(plain, '1') + fileLine(rebuilt, '2')));
}

// PDM writes a package once more for each set of its extras, with the same
// files: every block takes the index's hashes.
TEST(Pdm, EveryBlockOfAPackageTakesTheFiles) {
  const std::string text = package("coverage", "7.4.0", fileLine("coverage-7.4.0.tar.gz", '1')) +
                           package("coverage", "7.4.0", fileLine("coverage-7.4.0.tar.gz", '1'), "extras = [\"toml\"]\n") +
                           package("other", "1.0", fileLine("other-1.0.tar.gz", '1'));
  PdmHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  ASSERT_TRUE(h.UpdateHashes("coverage", "7.4.0", {file("coverage-7.4.0.tar.gz", '2')}, true));
  EXPECT_EQ(Marshalled(h), package("coverage", "7.4.0", fileLine("coverage-7.4.0.tar.gz", '2')) +
                               package("coverage", "7.4.0", fileLine("coverage-7.4.0.tar.gz", '2'),
                                       "extras = [\"toml\"]\n") +
                               package("other", "1.0", fileLine("other-1.0.tar.gz", '1')));
  EXPECT_EQ(h.Report().Applied, 2u);
}

TEST(Poetry, AppendModeAddsASecondLine) {
  std::string text = package("a", "1.0", fileLine("a-1.0.tar.gz", '1'));
  PoetryHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  ASSERT_TRUE(h.UpdateHashes("a", "1.0", {file("a-1.0.tar.gz", '2'), file("a-1.0-py3-none-any.whl", '3')}, false));
  EXPECT_EQ(Marshalled(h), package("a", "1.0",
                                   fileLine("a-1.0.tar.gz", '1') + fileLine("a-1.0.tar.gz", '2') +
                                       fileLine("a-1.0-py3-none-any.whl", '3')));
}

TEST(Poetry, EmptyArrayAndMissingTrailingComma) {
  PoetryHandler h;
  std::string text = "[[package]]\nname = \"a\"\nversion = \"1\"\nfiles = []\n";
  ASSERT_TRUE(h.Parse(text).ok());
  ASSERT_TRUE(h.UpdateHashes("a", "1", {file("a.tar.gz", '1')}, true));
  EXPECT_EQ(Marshalled(h), "[[package]]\nname = \"a\"\nversion = \"1\"\nfiles = [" + fileLine("a.tar.gz", '1') + "]\n");

  // Without a comma after the last entry the added line would not parse.
  std::string bare = "[[package]]\nname = \"a\"\nversion = \"1\"\nfiles = [\n    {file = \"x\", hash = \"" + Sha('0') +
                     "\"}\n]\n";
  ASSERT_TRUE(h.Parse(bare).ok());
  ASSERT_TRUE(h.UpdateHashes("a", "1", {file("y", '1'), file("z", '2')}, true));
  std::string out = Marshalled(h);
  EXPECT_EQ(out, "[[package]]\nname = \"a\"\nversion = \"1\"\nfiles = [\n    {file = \"x\", hash = \"" + Sha('0') +
                     "\"},\n" + fileLine("y", '1') + fileLine("z", '2') + "]\n");
  ASSERT_TRUE(h.Parse(out).ok());
  EXPECT_EQ(h.Packages()[0].Files.size(), 3u);

  // A comment after the last entry is no comma either.
  std::string commented = "[[package]]\nname = \"a\"\nversion = \"1\"\nfiles = [\n    {file = \"x\", hash = \"" +
                          Sha('0') + "\"}  # [odd], comment\n]\n";
  ASSERT_TRUE(h.Parse(commented).ok());
  ASSERT_TRUE(h.UpdateHashes("a", "1", {file("y", '1')}, true));
  out = Marshalled(h);
  EXPECT_EQ(out, testing::Replaced(testing::Replaced(commented, "\"}  #", "\"},  #"), "\n]\n", "\n" + fileLine("y", '1') + "]\n"));
  ASSERT_TRUE(h.Parse(out).ok()) << out;
  EXPECT_EQ(h.Packages()[0].Files.size(), 2u);
}

// Edits stay inside the package's own block: no reaching into the next
// package for a files array, no replacing the same hash elsewhere.
TEST(Poetry, EditsStayInThePackagesBlock) {
  std::string shared = fileLine("shared.tar.gz", '1');
  std::string text = "[[package]]\nname = \"first\"\nversion = \"1\"\n\n" + package("second", "1", shared) +
                     package("third", "1", shared);
  PoetryHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  ASSERT_TRUE(h.UpdateHashes("first", "1", {file("first.tar.gz", '2')}, true));
  ASSERT_TRUE(h.UpdateHashes("third", "1", {file("shared.tar.gz", '3')}, true));
  std::string want = "[[package]]\nname = \"first\"\nversion = \"1\"\n\n" + package("second", "1", shared) +
                     package("third", "1", fileLine("shared.tar.gz", '3'));
  EXPECT_EQ(Marshalled(h), want);
  EXPECT_EQ(h.Report().Applied, 1u);
  ASSERT_EQ(h.Report().Skipped.size(), 1u);
  EXPECT_EQ(h.Report().Skipped[0].Package, "first");
}

TEST(Poetry, OtherSpacingAndQuotesStillLandInTheBlock) {
  std::string text = "[[package]]\nname  =  'a'\nversion='1'\nfiles = [\n    {file = 'a.tar.gz', hash = '" + Sha('1') +
                     "'},\n]\n";
  PoetryHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  ASSERT_TRUE(h.UpdateHashes("a", "1", {file("a.tar.gz", '2')}, true));
  EXPECT_EQ(Marshalled(h), testing::Replaced(text, Sha('1'), Sha('2')));
}

TEST(Poetry, EntryWithoutHashIsReportedNotCrashed) {
  std::string text = "[[package]]\nname = \"a\"\nversion = \"1\"\nfiles = [\n    {file = \"a.tar.gz\"},\n]\n";
  PoetryHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  ASSERT_TRUE(h.UpdateHashes("a", "1", {file("a.tar.gz", '1')}, true));
  EXPECT_EQ(Marshalled(h), text);
  EXPECT_EQ(h.Report().Skipped.size(), 1u);
}

// A registry file without a digest (an index link ending in "#sha256=")
// has no hash to record: the entry of that name keeps its own, and no line
// with an empty hash is added, in either mode.
TEST(Poetry, RegistryFileWithoutADigestWritesNoEmptyHash) {
  const std::string text = package("a", "1.0", fileLine("a-1.0.tar.gz", '1'));
  const PyFile bare_sdist{"a-1.0.tar.gz", "sha256:", "", 0, ""};
  const PyFile bare_wheel{"a-1.0-py3-none-any.whl", "sha256:", "", 0, ""};
  for (bool replace : {true, false}) {
    SCOPED_TRACE(replace);
    PoetryHandler h;
    ASSERT_TRUE(h.Parse(text).ok());
    EXPECT_FALSE(h.UpdateHashes("a", "1.0", {bare_sdist, bare_wheel}, replace));
    EXPECT_EQ(Marshalled(h), text);
    ASSERT_TRUE(h.UpdateHashes("a", "1.0", {bare_sdist, file("a-1.0-py3-none-any.whl", '2')}, replace));
    EXPECT_EQ(Marshalled(h), package("a", "1.0", fileLine("a-1.0.tar.gz", '1') + fileLine("a-1.0-py3-none-any.whl", '2')));
  }
}

TEST(Poetry, OlderLayoutIsReportedNotClaimed) {
  std::string text = testing::Testdata("poetry-old-layout.lock");
  PoetryHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  ASSERT_TRUE(h.UpdateHashes("sampleproject", "1.3.1", {file("sampleproject-1.3.1.tar.gz", '1')}, true));
  EXPECT_EQ(Marshalled(h), text);
  EXPECT_EQ(h.Report().Recorded, 1u);
  EXPECT_EQ(h.Report().Applied, 0u);
  ASSERT_EQ(h.Report().Skipped.size(), 1u);
  EXPECT_EQ(h.Report().Skipped[0].Package, "sampleproject");
}

// Poetry's own fixtures list files as [[package.files]] tables. There is no
// "files = [" array to add a line to, so an addition leaves the text as it
// is and says why; a hash that changes is rewritten where it stands, and
// the text still reads.
TEST(Poetry, FilesAsTablesAreNeverSplicedIntoTheirHeader) {
  const std::string text =
      "[[package]]\nname = \"certifi\"\nversion = \"2020.6.20\"\noptional = false\npython-versions = \"*\"\n\n"
      "[[package.files]]\nfile = \"certifi-2020.6.20-py2.py3-none-any.whl\"\nhash = \"" + Sha('1') + "\"\n\n"
      "[[package.files]]\nfile = \"certifi-2020.6.20.tar.gz\"\nhash = \"" + Sha('2') + "\"\n\n"
      "[metadata]\nlock-version = \"2.0\"\npython-versions = \"*\"\ncontent-hash = \"x\"\n";
  {
    PoetryHandler h;
    ASSERT_TRUE(h.Parse(text).ok());
    ASSERT_TRUE(h.UpdateHashes("certifi", "2020.6.20", {file("certifi-2020.6.20-py3-none-any.whl", '3')}, false));
    EXPECT_EQ(Marshalled(h), text);
    ASSERT_EQ(h.Report().Skipped.size(), 1u);
    EXPECT_EQ(h.Report().Skipped[0].Reason, "files listed as [[package.files]] tables");
    EXPECT_TRUE(h.Report().AppliedTo.empty());
  }
  PoetryHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  ASSERT_TRUE(h.UpdateHashes("certifi", "2020.6.20", {file("certifi-2020.6.20.tar.gz", '4')}, true));
  const std::string replaced = testing::Replaced(text, Sha('2'), Sha('4'));
  EXPECT_EQ(Marshalled(h), replaced);
  PoetryHandler again;
  ASSERT_TRUE(again.Parse(replaced).ok());
  EXPECT_EQ(again.Packages()[0].Files[1].Hash, Sha('4'));
}

// Before a rewrite is written it is read again: text that no longer parses,
// or a package no edit was meant for that changed, is refused.
TEST(ReadsBack, RefusesWhatTheReaderCannotReadOrWhatChangedUnasked) {
  const std::string text = package("a", "1.0", fileLine("a-1.0.tar.gz", '1')) +
                           package("b", "2.0", fileLine("b-2.0.tar.gz", '2'));
  PoetryHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  ASSERT_TRUE(h.UpdateHashes("a", "1.0", {file("a-1.0.tar.gz", '3')}, true));
  const std::string good = Marshalled(h);
  const std::set<std::pair<std::string, std::string>> edited = {{"a", "1.0"}};
  EXPECT_TRUE(ReadsBack(h, good, edited).ok());

  auto broken = ReadsBack(h, "[[package]\n" + good, edited);
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().Message().find("failed to parse poetry.lock"), std::string::npos) << broken.error().Message();

  auto unasked = ReadsBack(h, testing::Replaced(good, Sha('2'), Sha('5')), edited);
  ASSERT_FALSE(unasked.ok());
  EXPECT_EQ(unasked.error().Message(), "b==2.0 changed although it was not updated");

  auto lost = ReadsBack(h, package("a", "1.0", fileLine("a-1.0.tar.gz", '3')), edited);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().Message(), "it lists 1 packages, not 2");
}

// An entry named by its URL is installed from that URL and held to its
// hash: the two move to the index together, and once the package moves its
// files of PyPI's bytes follow too, so that none is left on PyPI.
TEST(Pdm, UrlEntriesMoveWithTheirHashes) {
  const std::string text = testing::Testdata("pdm.lock");
  const std::string oldSdist = "sha256:84ab92ed1c4d4f16916e05906b6b75a6c0fb5db821cc65e70cbd64a3e2a5eaae";
  const std::string oldWheel = "sha256:fc323ffcaeaed0e0a02bf4d117757b98aed530d9ed4531e3e15460124c106691";
  const std::string pypi = "https://files.pythonhosted.org/packages/";
  const std::string sdistURL = pypi + "fc/bb/a5768c230f9ddb03acc9ef3f0d4a3cf93462473795d18e9535498c8f929d/chardet-3.0.4.tar.gz";
  const std::string wheelURL =
      pypi + "bc/a9/01ffebfb562e4274b6487b4bb1ddec7ca55ec7510b22e4c51f14098443b8/chardet-3.0.4-py2.py3-none-any.whl";
  const std::string r = "https://r.example/";
  const PyFile samePyPIBytes{"chardet-3.0.4-py2.py3-none-any.whl", oldWheel, r + "chardet-3.0.4-py2.py3-none-any.whl",
                             0, ""};
  PdmHandler h;
  ASSERT_TRUE(h.Parse(text).ok());
  EXPECT_EQ(h.Format(), "pdm");
  ASSERT_TRUE(h.UpdateHashes("chardet", "3.0.4",
                             {samePyPIBytes, file("chardet-3.0.4.tar.gz", 'c', r + "chardet-3.0.4.tar.gz"),
                              file("chardet-3.0.4-py3-none-any.whl", 'd', r + "chardet-3.0.4-py3-none-any.whl")},
                             true));
  std::string want = testing::Replaced(text, oldSdist, Sha('c'));
  want = testing::Replaced(want, sdistURL, r + "chardet-3.0.4.tar.gz");
  want = testing::Replaced(want, wheelURL, r + "chardet-3.0.4-py2.py3-none-any.whl");
  const std::string last = "chardet-3.0.4.tar.gz\", hash = \"" + Sha('c') + "\"},\n";
  want = testing::Replaced(want, last,
                           last + "    {url = \"" + r + "chardet-3.0.4-py3-none-any.whl\", hash = \"" + Sha('d') + "\"},\n");
  EXPECT_EQ(Marshalled(h), want);
  EXPECT_EQ(h.Report().Applied, 3u);
  PdmHandler again;
  ASSERT_TRUE(again.Parse(want).ok());
  const std::vector<PyPackage> back = again.Packages();
  ASSERT_EQ(back[1].Files.size(), 3u);
  for (const PyFile& f : back[1].Files) EXPECT_EQ(f.URL.rfind(r, 0), 0u) << f.URL;

  // A file the index names no URL for leaves its entry as it was: a new
  // hash beside PyPI's URL would fail every install. So does a package
  // none of whose files has other bytes.
  for (const std::vector<PyFile>& given :
       {std::vector<PyFile>{file("chardet-3.0.4.tar.gz", 'c')}, std::vector<PyFile>{samePyPIBytes}}) {
    PdmHandler left;
    ASSERT_TRUE(left.Parse(text).ok());
    EXPECT_FALSE(left.UpdateHashes("chardet", "3.0.4", given, true));
    EXPECT_EQ(Marshalled(left), text);
  }
}

TEST(Poetry, RefusesUndecodableDocuments) {
  struct {
    std::string text;
    bool pdm;
    const char* prefix;
  } cases[] = {
      {"[[package]\n", false, "failed to parse poetry.lock: line 1"},
      {"[[package]]\nname = 1\n", false, "failed to parse poetry.lock: package #1: line 2: \"name\" is an integer"},
      {"[[package]]\nname = \"a\"\nfiles = [1]\n", true, "failed to parse pdm.lock: package \"a\" : line 3"},
      {"package = 3\n", true, "failed to parse pdm.lock: line 1: \"package\" is an integer"},
      // A letter from U+00A1 to U+0499 where toml++ 3.3.0 expects a blank or
      // '=' runs into its unreachable branch (the sanitized build lets it
      // through: cmake/sanitize.cmake); the reader still names the fault.
      {"a\u00e9 = 1\n", false,
       "failed to parse poetry.lock: line 1, column 2: Error while parsing key-value pair: expected '=', saw '\u00e9'"},
  };
  for (const auto& c : cases) {
    PdmHandler pdm;
    PoetryHandler poetry;
    Handler& h = c.pdm ? static_cast<Handler&>(pdm) : poetry;
    auto st = h.Parse(c.text);
    ASSERT_FALSE(st.ok()) << c.text;
    EXPECT_EQ(st.error().Message().rfind(c.prefix, 0), 0u) << st.error().Message();
  }
}

}  // namespace
}  // namespace zolva::pylockfile
