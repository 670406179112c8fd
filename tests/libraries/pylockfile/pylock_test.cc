/*
 * Drives PylockHandler through one cycle: parse a pylock.toml text, record new files with
 * UpdateHashes, write the text back with Marshalled and compare the result. Expected texts are
 * built from the input by small replacements, so a stray blank line, quote or comma fails a test
 * as surely as a wrong hash. UpdateHashes returning true means only that something was recorded.
 * Whether it reached the text shows in Report(), which these tests read after Marshalled, since an
 * update can be recorded and then skipped. Several tests parse their own output again to show that
 * it still reads as the same packages with the expected files.
 */
#include "libraries/pylockfile/pylock.h"

#include <algorithm>

#include "testing.h"

namespace zolva::pylockfile {
namespace {

using testing::Digest;
using testing::Marshalled;
using testing::Sha;

using testing::kFiles;
using testing::kRegistry;

// The [[packages.sdists]] / "filename" layout.
std::string block(const std::string& kind, const std::string& name, char digit, const std::string& uploaded = "") {
  // The text holds the bare digest, while a PyFile carries it with the "sha256:" prefix, so tests
  // use Digest() for expected text and Sha() for files. The block ends with one newline and no
  // blank line; callers add the "\n" between blocks themselves.
  std::string b = "[[packages." + kind + "]]\nfilename = \"" + name + "\"\nurl = \"" + kFiles + name +
                  "\"\nhashes.sha256 = \"" + Digest(digit) + "\"\n";
  if (!uploaded.empty()) b += "upload-time = \"" + uploaded + "\"\n";
  return b;
}

// This and the two package heads below end in a blank line, so they can be joined with a block
// directly. Changing that would shift the blank lines counted in the expected texts.
const std::string kHead = "lock-version = \"1.0\"\ncreated-by = \"test\"\n\n[lock]\n\n";
const std::string kNp = "[[packages]]\nname = \"np\"\nversion = \"2.0\"\n\n";
const std::string kOther = "[[packages]]\nname = \"other\"\nversion = \"1\"\n\n";
const std::string k2017 = "np-2.0-cp311-cp311-manylinux_2_17_x86_64.whl";
const std::string k2028 = "np-2.0-cp311-cp311-manylinux_2_28_x86_64.whl";
// A local build of 2.0. Unlike the Poetry handler, which gives such a wheel only the entry of its
// own name, the pylock handler lets it take over an entry of the plain version.
const std::string kZvr = "np-2.0+zvr1-cp311-cp311-manylinux_2_28_x86_64.whl";

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void. The
// error message is read only when the check fails, so a good parse never touches error().
std::unique_ptr<PylockHandler> parsed(const std::string& text) {
  auto h = std::make_unique<PylockHandler>();
  auto st = h->Parse(text);
  EXPECT_TRUE(st.ok()) << st.error().Message();
  return h;
}

// Two manylinux entries compete for one given wheel: the 2_28 entry is rewritten to the local
// build and the 2_17 entry is removed. The last argument is false, yet entries are still rewritten
// in place and not doubled as Poetry's append mode does.
TEST(Pylock, RewritesKeptWheelRemovesSupersededAddsTheRest) {
  std::string text = kHead + kNp + block("wheels", k2017, '1', "2024-02-01") + "\n" +
                     block("wheels", k2028, '2', "2024-01-01") + "\n" + block("sdists", "np-2.0.tar.gz", '3') + "\n" +
                     kOther + block("wheels", "other-1-py3-none-any.whl", '4');
  auto h = parsed(text);
  std::vector<PyFile> files = {
      PyFile{kZvr, Sha('a'), kRegistry + kZvr, 0, ""},
      PyFile{"np-2.0.tar.gz", Sha('b'), kRegistry + "np-2.0.tar.gz", 0, ""},
      PyFile{"np-2.0-cp311-cp311-win_amd64.whl", Sha('c'), "", 0, ""},
  };
  ASSERT_TRUE(h->UpdateHashes("np", "2.0", files, false));
  // The kept entry is the old 2_28 block with new filename, URL and digest. Its upload-time stays
  // 2024-01-01, because the given file brings none to replace it.
  std::string kept = "[[packages.wheels]]\nfilename = \"" + kZvr + "\"\nurl = \"" + kRegistry + kZvr +
                     "\"\nhashes.sha256 = \"" + Digest('a') + "\"\nupload-time = \"2024-01-01\"\n";
  std::string sdist = "[[packages.sdists]]\nfilename = \"np-2.0.tar.gz\"\nurl = \"" + kRegistry +
                      "np-2.0.tar.gz\"\nhashes.sha256 = \"" + Digest('b') + "\"\n";
  // The Windows wheel is given without a URL, so its block has no url line. It copies the
  // "filename" and dotted "hashes.sha256" style of its neighbours, and gets a blank line on both
  // sides because another package follows.
  std::string added = "\n[[packages.wheels]]\nfilename = \"np-2.0-cp311-cp311-win_amd64.whl\"\nhashes.sha256 = \"" +
                      Digest('c') + "\"\n\n";
  // The extra "\n" after kNp is the blank line that stood behind the removed block: only the
  // block's own lines go. The blank line after the sdist also stays, in addition to the one that
  // opens the added block.
  std::string want = kHead + kNp + "\n" + kept + "\n" + sdist + "\n" + added + kOther +
                     block("wheels", "other-1-py3-none-any.whl", '4');
  std::string out = Marshalled(*h);
  EXPECT_EQ(out, want);
  // Three files give four edits: the rewritten wheel, the removed wheel, the rewritten sdist and
  // the added wheel. A removal counts as an edit of its own.
  EXPECT_EQ(h->Report().Applied, 4u);
  auto again = parsed(out);
  ASSERT_EQ(again->Packages()[0].Files.size(), 3u);

  // A file for the last section goes at the end of the text.
  ASSERT_TRUE(again->UpdateHashes("other", "1", {PyFile{"other-1.tar.gz", Sha('d'), "", 0, ""}}, true));
  // At the end of the text the new block opens with a blank line but closes with a single newline,
  // as no section follows to be set apart.
  EXPECT_EQ(Marshalled(*again), out + "\n[[packages.sdists]]\nfilename = \"other-1.tar.gz\"\nhashes.sha256 = \"" +
                                    Digest('d') + "\"\n");
}

// Two names of the same bytes are two wheels: given back the files the
// package lists, it stays as it is.
TEST(Pylock, TwoWheelNamesOfOneHashAreTwoWheels) {
  const std::string py3 = "np-2.0-py3-none-any.whl", py2 = "np-2.0-py2-none-any.whl";
  // Both entries share one URL and one digest and differ in "name" alone, so matching by hash or
  // by URL could not tell them apart.
  auto wheel = [&](const std::string& name) {
    return "[[packages.wheels]]\nname = \"" + name + "\"\nurl = \"" + kFiles + py3 + "\"\nhashes = {sha256 = \"" +
           Digest('1') + "\"}\n";
  };
  std::string text = kHead + kNp + wheel(py3) + "\n" + wheel(py2);
  auto h = parsed(text);
  ASSERT_EQ(h->Packages().size(), 1u);
  // The result is not checked here; Recorded staying 0 below is what shows that nothing was taken
  // for a change.
  h->UpdateHashes("np", "2.0", h->Packages()[0].Files, true);
  EXPECT_EQ(Marshalled(*h), text);
  EXPECT_EQ(h->Report().Recorded, 0u);
}

// The given URL differs from the listed one, but the digest does not, and no other file makes the
// package move. A new URL alone is therefore no reason to edit.
TEST(Pylock, SameSdistRecordsNothing) {
  std::string text = kHead + kNp + block("sdists", "np-2.0.tar.gz", '3');
  auto h = parsed(text);
  EXPECT_FALSE(h->UpdateHashes("np", "2.0", {PyFile{"np-2.0.tar.gz", Sha('3'), "https://x/", 0, ""}}, true));
  EXPECT_EQ(Marshalled(*h), text);
}

// A package that takes a file of other bytes, or a file it did not list,
// moves to the index: its files of the same bytes follow at the index's
// URLs, so that none is left on the other index.
TEST(Pylock, FilesOfTheSameBytesFollowAPackageThatMoves) {
  const std::string wheel = "np-2.0-py3-none-any.whl", sdist = "np-2.0.tar.gz", extra = "np-2.0-cp311-abi3-win_amd64.whl";
  const std::string text = kHead + kNp + block("sdists", sdist, '1') + "\n" + block("wheels", wheel, '2');
  // Same digest as the listed wheel, but at the registry's URL. Given alone it would change
  // nothing; here it must follow because another file of the package moves.
  const PyFile sameWheel{wheel, Sha('2'), kRegistry + wheel, 0, ""};
  struct {
    const char* name;
    std::vector<PyFile> given;
  } cases[] = {
      {"other bytes", {PyFile{sdist, Sha('3'), kRegistry + sdist, 0, ""}, sameWheel}},
      {"an added file", {PyFile{sdist, Sha('1'), kRegistry + sdist, 0, ""}, sameWheel,
                         PyFile{extra, Sha('4'), kRegistry + extra, 0, ""}}},
  };
  // In the first case the sdist goes from digest 1 to 3; in the second it keeps digest 1 and an
  // added wheel causes the move. Either way the entries with unchanged digests must take new URLs
  // as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = parsed(text);
    ASSERT_TRUE(h->UpdateHashes("np", "2.0", c.given, true));
    const std::string out = Marshalled(*h);
    EXPECT_EQ(out.find(kFiles), std::string::npos) << out;
    auto again = parsed(out);
    const std::vector<PyPackage> back = again->Packages();
    ASSERT_EQ(back.size(), 1u);
    for (const PyFile& f : back[0].Files) {
      EXPECT_EQ(f.URL, kRegistry + f.Filename);
      const auto given = std::find_if(c.given.begin(), c.given.end(), [&](const PyFile& g) { return g.Filename == f.Filename; });
      // This has to be an ASSERT: the next line dereferences the iterator, which is end() when the
      // output lists a file that was not given.
      ASSERT_NE(given, c.given.end()) << f.Filename;
      EXPECT_EQ(f.Hash, given->Hash) << f.Filename;
    }
  }
}

// What pdm writes: inline sdist table and an inline wheels array, file
// names only in the URLs.
TEST(Pylock, InlineLayoutOfTheFixture) {
  std::string text = testing::Testdata("pylock-pdm.toml");
  auto h = parsed(text);
  // The local build takes the entry of the plain wheel, whose file name is written only in its
  // URL. Replacing the URL and the digest is thus the whole edit, and no "name" key is put into
  // the old entry.
  std::string wheel = "requests-2.27.1+zvr1-py2.py3-none-any.whl";
  std::string extra = "requests-2.27.1-cp311-abi3-manylinux_2_28_x86_64.whl";
  std::vector<PyFile> files = {
      PyFile{wheel, Sha('a'), kRegistry + wheel, 0, ""},
      PyFile{"requests-2.27.1.tar.gz", Sha('b'), kRegistry + "requests-2.27.1.tar.gz", 0, ""},
      PyFile{extra, Sha('c'), kRegistry + extra, 0, ""},
      PyFile{"requests-2.27.1.zip", Sha('d'), kRegistry + "requests-2.27.1.zip", 0, ""},  // one sdist only
  };
  ASSERT_TRUE(h->UpdateHashes("requests", "2.27.1", files, true));
  std::string old_wheel =
      "https://files.pythonhosted.org/packages/2d/61/08076519c80041bc0ffa1a8af0cbd3bf3e2b62af10435d269a9d0f40564d/"
      "requests-2.27.1-py2.py3-none-any.whl";
  std::string old_sdist =
      "https://files.pythonhosted.org/packages/60/f3/26ff3767f099b73e0efa138a9998da67890793bfa475d8278f84a30fec77/"
      "requests-2.27.1.tar.gz";
  std::string want = testing::Replaced(text, old_wheel, kRegistry + wheel);
  want = testing::Replaced(want, "f22fa1e554c9ddfd16e6e41ac79759e17be9e492b3587efa038054674760e72d", Digest('a'));
  want = testing::Replaced(want, old_sdist, kRegistry + "requests-2.27.1.tar.gz");
  want = testing::Replaced(want, "68d7c56fd5a8999887728ef304a6d12edc7be74f1cfa47714fc8b414525c9a61", Digest('b'));
  // Built from the new digest, so it can be found in the expected text only after the wheel's
  // digest was replaced above. It marks the end of the rewritten wheel's line, behind which the
  // extra wheel goes.
  std::string last = Digest('a') + "\"}},\n";
  want = testing::Replaced(want, last,
                           last + "    {name = \"" + extra + "\", url = \"" + kRegistry + extra +
                               "\", hashes = {sha256 = \"" + Digest('c') + "\"}},\n");
  std::string out = Marshalled(*h);
  EXPECT_EQ(out, want);
  auto again = parsed(out);
  // Without this flag the test would pass if the package vanished from the output, since the loop
  // would then check nothing.
  bool found = false;
  for (const PyPackage& p : again->Packages()) {
    if (p.Name != "requests") continue;
    found = true;
    // Four files were given, but the zip is dropped because the single "sdist" table is already
    // taken by the tar.gz. The reader lists the wheels first and the sdist last, which is why
    // index 2 is the sdist.
    ASSERT_EQ(p.Files.size(), 3u);
    EXPECT_EQ(p.Files[0].Filename, wheel);
    EXPECT_EQ(p.Files[1].Filename, extra);
    EXPECT_EQ(p.Files[2].Hash, Sha('b'));
  }
  EXPECT_TRUE(found);
}

// What pipenv writes: [[packages.wheels]] blocks with "name", single quotes
// and sizes.
TEST(Pylock, HeaderBlocksOfTheFixture) {
  std::string text = testing::Testdata("pylock-pipenv.toml");
  auto h = parsed(text);
  std::string wheel = "urllib3-1.26.12+zvr1-py2.py3-none-any.whl";
  std::vector<PyFile> files = {
      PyFile{wheel, Sha('a'), kRegistry + wheel, 141900, ""},
      PyFile{"urllib3-1.26.12.tar.gz", Sha('b'), kRegistry + "urllib3-1.26.12.tar.gz", 0, ""},
  };
  ASSERT_TRUE(h->UpdateHashes("urllib3", "1.26.12", files, true));
  // Rewritten values keep the single quotes around them; only the entry added further down uses
  // the writer's own double quotes.
  std::string want = testing::Replaced(text, "'urllib3-1.26.12-py2.py3-none-any.whl'", "'" + wheel + "'");
  want = testing::Replaced(
      want, "'https://files.pythonhosted.org/packages/6f/de/5be2e3eed8426f871b170663333a0f627fc2924cc386cd41a2d2d3f1699/"
            "urllib3-1.26.12-py2.py3-none-any.whl'",
      "'" + kRegistry + wheel + "'");
  // The size is rewritten because the given wheel states one, 141900. The sdist is given with size
  // 0, and its new entry gets no size key.
  want = testing::Replaced(want, "size = 141862", "size = 141900");
  want = testing::Replaced(want, "b930dd878d5a8afb066a637fbb35144fe7901e3b209d1cd4f524bd0e9deee997", Digest('a'));
  // The sdist is added as a key of the package's own table, ahead of its wheel blocks. In TOML a
  // key placed after a [[packages.wheels]] header would belong to that wheel instead.
  want = testing::Inserted(want, "requires-python = '>=2.7, !=3.0.*",
                           "sdist = {name = \"urllib3-1.26.12.tar.gz\", url = \"" + kRegistry +
                               "urllib3-1.26.12.tar.gz\", hashes = {sha256 = \"" + Digest('b') + "\"}}\n");
  std::string out = Marshalled(*h);
  EXPECT_EQ(out, want);
  EXPECT_EQ(h->Report().Applied, 2u);
  auto again = parsed(out);
  EXPECT_EQ(again->Packages()[1].Files.size(), 2u);
}

// The given wheel is already listed with the same digest, so the removal of the 2_17 entry is the
// only edit and by itself makes UpdateHashes return true. The [packages.tool.x] table behind the
// wheels must survive. The upload times are bare TOML dates here, not strings as in block().
TEST(Pylock, SupersededHeaderBlockKeepsTheTableAfterIt) {
  std::string text = "lock-version = \"1.0\"\n[[packages]]\nname = \"np\"\nversion = \"2.0\"\n\n"
                     "[[packages.wheels]]\nname = \"" + k2017 + "\"\nupload-time = 2024-02-01T00:00:00Z\n"
                     "hashes = {sha256 = \"" + Digest('1') + "\"}\n\n"
                     "[[packages.wheels]]\nname = \"" + k2028 + "\"\nupload-time = 2024-01-01T00:00:00Z\n"
                     "hashes = {sha256 = \"" + Digest('2') + "\"}\n\n[packages.tool.x]\nkeep = true\n";
  auto h = parsed(text);
  ASSERT_TRUE(h->UpdateHashes("np", "2.0", {PyFile{k2028, Sha('2'), "", 0, ""}}, true));
  // The blank line that followed the removed block stays.
  std::string want = "lock-version = \"1.0\"\n[[packages]]\nname = \"np\"\nversion = \"2.0\"\n\n\n"
                     "[[packages.wheels]]\nname = \"" + k2028 + "\"\nupload-time = 2024-01-01T00:00:00Z\n"
                     "hashes = {sha256 = \"" + Digest('2') + "\"}\n\n[packages.tool.x]\nkeep = true\n";
  EXPECT_EQ(Marshalled(*h), want);
}

// PEP 751 layout: one sdist per package, and new blocks stay before a
// top-level table that follows the last package.
TEST(Pylock, AdditionsKeepThePep751DocumentValid) {
  std::string tail = "[tool.pipenv]\ngenerated_from = \"Pipfile.lock\"\n";
  std::string text = "lock-version = \"1.0\"\n\n[[packages]]\nname = \"a\"\nversion = \"1\"\n\n" + tail;
  auto h = parsed(text);
  // The order matters: only one sdist fits, and the first given, the tar.gz, is taken while the
  // zip is left out. Three files therefore read back as two.
  std::vector<PyFile> files = {PyFile{"a-1.tar.gz", Sha('1'), "", 0, ""}, PyFile{"a-1.zip", Sha('2'), "", 0, ""},
                               PyFile{"a-1-py3-none-any.whl", Sha('3'), "", 0, ""}};
  ASSERT_TRUE(h->UpdateHashes("a", "1", files, true));
  // The package lists no files whose style could be copied, so the additions take the PEP 751
  // form: an inline "sdist" directly after the last key, and a wheel block with "name" and an
  // inline hashes table.
  std::string want = "lock-version = \"1.0\"\n\n[[packages]]\nname = \"a\"\nversion = \"1\"\n"
                     "sdist = {name = \"a-1.tar.gz\", hashes = {sha256 = \"" + Digest('1') + "\"}}\n\n"
                     "\n[[packages.wheels]]\nname = \"a-1-py3-none-any.whl\"\nhashes = {sha256 = \"" + Digest('3') +
                     "\"}\n\n" + tail;
  std::string out = Marshalled(*h);
  EXPECT_EQ(out, want);
  auto again = parsed(out);
  EXPECT_EQ(again->Packages()[0].Files.size(), 2u);
}

// Each section of a package listed twice gets its own new block.
TEST(Pylock, PackageListedTwiceGetsBothAdditions) {
  std::string text = kHead + kNp + block("sdists", "np-2.0.tar.gz", '3') + "\n" + kNp +
                     block("sdists", "np-2.0.tar.gz", '3');
  auto h = parsed(text);
  ASSERT_TRUE(h->UpdateHashes("np", "2.0", {PyFile{"np-2.0-py3-none-any.whl", Sha('4'), "", 0, ""}}, true));
  // The new wheel block uses "filename" although the package has no wheel yet: the style comes
  // from its existing sdists block.
  std::string added = "\n[[packages.wheels]]\nfilename = \"np-2.0-py3-none-any.whl\"\nhashes.sha256 = \"" +
                      Digest('4') + "\"\n";
  EXPECT_EQ(Marshalled(*h), kHead + kNp + block("sdists", "np-2.0.tar.gz", '3') + "\n" + added + "\n" + kNp +
                                block("sdists", "np-2.0.tar.gz", '3') + added);
}

TEST(Pylock, RefusesFilesInNeitherLayout) {
  // In order: "sdist" as an array, "wheels" as a string, "sdist" and "sdists" together, a digest
  // that is an integer, and an upload-time that is an integer.
  const char* cases[] = {
      "[[packages]]\nname = \"a\"\nsdist = [{url = \"x\"}]\n",
      "[[packages]]\nname = \"a\"\nwheels = \"x\"\n",
      "[[packages]]\nname = \"a\"\nsdist = {url = \"x\"}\nsdists = [{url = \"y\"}]\n",
      "[[packages]]\nname = \"a\"\nwheels = [{hashes = {sha256 = 1}}]\n",
      "[[packages]]\nname = \"a\"\nwheels = [{upload-time = 3}]\n",
  };
  for (const char* text : cases) {
    PylockHandler h;
    auto st = h.Parse(text);
    ASSERT_FALSE(st.ok()) << text;
    // rfind with position 0 tests for a prefix, so the message must begin with the package's name;
    // the reason may stand anywhere after it.
    EXPECT_EQ(st.error().Message().rfind("parsing pylock.toml: package \"a\" : ", 0), 0u) << st.error().Message();
    EXPECT_NE(st.error().Message().find("neither the PEP 751 layout nor the [[packages.sdists]] layout"),
              std::string::npos);
  }
  PylockHandler h;
  // When "packages" itself has the wrong type there is no package to name, so the message points
  // to the line instead.
  EXPECT_EQ(h.Parse("packages = 1").error().Message().rfind("parsing pylock.toml: line 1", 0), 0u);
}

// The entry has only an md5, so there is no sha256 value to overwrite. The update is recorded,
// hence the true result, but writing it is skipped and the text stays as it was.
TEST(Pylock, EntryWithoutDigestIsReported) {
  std::string text = "[[packages]]\nname = \"a\"\nversion = \"1\"\nwheels = [\n    {name = \"a-1-py3-none-any.whl\", "
                     "hashes = {md5 = \"x\"}},\n]\n";
  auto h = parsed(text);
  EXPECT_EQ(h->Packages()[0].Files[0].Hash, "");
  ASSERT_TRUE(h->UpdateHashes("a", "1", {PyFile{"a-1-py3-none-any.whl", Sha('1'), "", 0, ""}}, true));
  EXPECT_EQ(Marshalled(*h), text);
  EXPECT_EQ(h->Report().Applied, 0u);
  EXPECT_EQ(h->Report().Skipped.size(), 1u);
}

// Files without a digest have nothing to write: handed the package's own
// hash-less files (or a registry file without one), the writer adds no
// entry and no empty hash.
TEST(Pylock, FilesWithoutADigestAreNeverWritten) {
  std::string text = "[[packages]]\nname = \"a\"\nversion = \"1\"\nwheels = [\n    {name = \"a-1-py3-none-any.whl\", "
                     "hashes = {md5 = \"x\"}},\n]\n";
  auto h = parsed(text);
  // A copy of the list, extended with the two other ways a digest can be missing: an empty hash
  // and a bare "sha256:" prefix. All three files must be ignored, so UpdateHashes returns false,
  // unlike in the test above where a real digest was given.
  std::vector<PyFile> own = h->Packages()[0].Files;
  own.push_back(PyFile{"a-1.tar.gz", "", "https://x/a-1.tar.gz", 0, ""});
  own.push_back(PyFile{"a-1-py2-none-any.whl", "sha256:", "", 0, ""});
  EXPECT_FALSE(h->UpdateHashes("a", "1", own, true));
  EXPECT_EQ(Marshalled(*h), text);
}

// Some writers list one wheel entry per accepted hash under one name: such
// entries take the given files one to one and are never removed.
TEST(Pylock, SameNamedWheelsAreMatchedOneToOne) {
  const std::string text = testing::Testdata("pylock-shared-names.toml");
  const std::string cffi = "cffi-1.17.1-cp312-cp312-manylinux_2_17_x86_64.manylinux2014_x86_64.whl";
  const std::string idna = "idna-3.10-py3-none-any.whl";
  const std::string c1 = "b62ce867176a75d03a665bad002af8e6d54644fad99a3c70905c543130e39d93",
                    c2 = "386c8bf53c502fff58903061338ce4f4950cbdcb23e2902d86c0f722b786bbe3",
                    i1 = "946d195a0d259cbba61165e88e65941f16e9b36ea6ddb97f00452bae8b1287d3",
                    i2 = "12f65c9b470abda6dc35cf8e63cc574b1c52b11df2c86030af0ac09b01b13ea9";
  auto file = [](const std::string& name, const std::string& digest) {
    return PyFile{name, "sha256:" + digest, "https://files.example/" + name, 0, ""};
  };
  struct Case {
    const char* what;
    std::string package, version;
    std::vector<PyFile> given;
    // Empty when the given files are those already listed; the loop then expects UpdateHashes to
    // return false and the text to stay the same.
    std::vector<std::pair<std::string, std::string>> replaced;  // digest -> digest
    size_t wheels_after;
  } cases[] = {
      {"the listed files, in the listed order", "cffi", "1.17.1", {file(cffi, c1), file(cffi, c2)}, {}, 2},
      {"the listed files, the other way round", "cffi", "1.17.1", {file(cffi, c2), file(cffi, c1)}, {}, 2},
      {"the listed files of an inline array", "idna", "3.10", {file(idna, i2), file(idna, i1)}, {}, 2},
      {"one hash changed", "cffi", "1.17.1", {file(cffi, Digest('a')), file(cffi, c1)}, {{c2, Digest('a')}}, 2},
      {"one hash changed inline", "idna", "3.10", {file(idna, i1), file(idna, Digest('b'))}, {{i2, Digest('b')}}, 2},
      {"fewer files than entries", "cffi", "1.17.1", {file(cffi, Digest('c'))}, {{c1, Digest('c')}}, 2},
  };
  // Equal digests are paired first, whatever the order. Given digest a and then c1, c1 keeps its
  // own entry and a takes the entry of c2. With only digest c given, the first entry takes it and
  // the second stays, so there are still two wheels.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = parsed(text);
    EXPECT_EQ(h->UpdateHashes(c.package, c.version, c.given, true), !c.replaced.empty());
    std::string want = text;
    for (const auto& [from, to] : c.replaced) want = testing::Replaced(want, from, to);
    std::string out = Marshalled(*h);
    EXPECT_EQ(out, want);
    EXPECT_EQ(h->Report().Recorded, c.replaced.size());
    EXPECT_EQ(h->Report().Applied, c.replaced.size());
    auto again = parsed(out);
    EXPECT_EQ(again->Packages()[c.package == "cffi" ? 0 : 1].Files.size(), c.wheels_after);
  }

  // A further hash of the same file is added beside the two entries.
  auto h = parsed(text);
  // c1 and c2 pair with their own entries, which leaves digest d without one, so it becomes a
  // third entry and the only edit.
  std::vector<PyFile> three = {file(cffi, c1), file(cffi, c2), file(cffi, Digest('d'))};
  ASSERT_TRUE(h->UpdateHashes("cffi", "1.17.1", three, true));
  std::string out = Marshalled(*h);
  // Everything before the idna package. The output must begin with exactly these bytes, which
  // shows that the new entry went behind the existing ones without touching them.
  const std::string cffi_section = text.substr(0, text.find("[[packages]]\nname = \"idna\""));
  EXPECT_EQ(out.substr(0, cffi_section.size()), cffi_section);
  EXPECT_EQ(parsed(out)->Packages()[0].Files.size(), 3u);
  EXPECT_EQ(h->Report().Applied, 1u);
}

// A wheel and a source distribution entry of one file name are matched one
// to one too: neither takes the other's hash.
TEST(Pylock, WheelAndSdistOfOneNameAreMatchedOneToOne) {
  const std::string text = testing::Testdata("pylock-wheel-and-sdist-share-a-name.toml");
  const std::string name = "cffi-1.17.1-cp312-cp312-manylinux_2_17_x86_64.manylinux2014_x86_64.whl";
  const std::string wheel = "b62ce867176a75d03a665bad002af8e6d54644fad99a3c70905c543130e39d93",
                    sdist = "386c8bf53c502fff58903061338ce4f4950cbdcb23e2902d86c0f722b786bbe3";
  // Each file has the same name, ending in .whl even for the sdist entry, so neither name nor
  // suffix tells which entry is meant. Only the digest can.
  auto file = [&](const std::string& digest) {
    return PyFile{name, "sha256:" + digest, "https://files.example/" + name, 0, ""};
  };
  struct Case {
    const char* what;
    std::vector<PyFile> given;
    std::vector<std::pair<std::string, std::string>> replaced;  // digest -> digest
  } cases[] = {
      {"the listed files", {file(wheel), file(sdist)}, {}},
      {"the listed files, the other way round", {file(sdist), file(wheel)}, {}},
      {"the wheel's hash changed", {file(Digest('a')), file(sdist)}, {{wheel, Digest('a')}}},
      {"the sdist's hash changed", {file(wheel), file(Digest('b'))}, {{sdist, Digest('b')}}},
  };
  // A digest that is already listed claims its entry, and the changed one takes what is left:
  // given digest a and the sdist's digest, a goes to the wheel entry. Giving the listed files in
  // reverse must change nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = parsed(text);
    ASSERT_EQ(h->Packages()[0].Files.size(), 2u);
    EXPECT_EQ(h->UpdateHashes("cffi", "1.17.1", c.given, true), !c.replaced.empty());
    std::string want = text;
    for (const auto& [from, to] : c.replaced) want = testing::Replaced(want, from, to);
    EXPECT_EQ(Marshalled(*h), want);
    EXPECT_EQ(h->Report().Applied, c.replaced.size());
  }
}

// New entries of a package whose "sdists" (or "wheels") is an inline array
// go inside the array: a header block after it would redefine it.
TEST(Pylock, AdditionsJoinInlineSdistArrays) {
  const std::string text = testing::Testdata("pylock-inline-sdists.toml");
  auto h = parsed(text);
  // An "sdists" array can hold several files, so the zip is added to it, whereas a single "sdist"
  // table would leave no room for a second one.
  std::vector<PyFile> attrs = {PyFile{"attrs-24.2.0.zip", Sha('1'), kRegistry + "attrs-24.2.0.zip", 0, ""}};
  ASSERT_TRUE(h->UpdateHashes("attrs", "24.2.0", attrs, true));
  ASSERT_TRUE(h->UpdateHashes("six", "1.16.0", {PyFile{"six-1.16.0.zip", Sha('2'), "", 0, ""}}, true));
  // This array is spread over lines, so the new entry gets a line of its own with a trailing
  // comma, just before the closing bracket.
  std::string want = testing::Inserted(text, "]\nwheels = [",
                                       "    {filename = \"attrs-24.2.0.zip\", url = \"" + kRegistry +
                                           "attrs-24.2.0.zip\", hashes = {sha256 = \"" + Digest('1') + "\"}},\n");
  // The second array ends on the line of its last entry, so the new one is joined with ", " ahead
  // of the bracket. The search starts at the package's name, to keep the replacement out of the
  // section before it.
  want = testing::Replaced(want, "\"}}]\n", "\"}}, {filename = \"six-1.16.0.zip\", hashes = {sha256 = \"" +
                                                Digest('2') + "\"}}]\n",
                           want.find("name = \"six\""));
  std::string out = Marshalled(*h);
  EXPECT_EQ(out, want);
  EXPECT_EQ(h->Report().Applied, 2u);
  auto again = parsed(out);
  EXPECT_EQ(again->Packages()[0].Files.size(), 3u);
  EXPECT_EQ(again->Packages()[1].Files.size(), 2u);
}

// An update is written whole or reported skipped: a URL whose bytes do not
// hold the value read (an escape here) keeps the old digest too.
TEST(Pylock, UpdateWhoseUrlBytesDifferIsSkippedWhole) {
  // The doubled backslash puts a TOML escape into the text: the reader sees "a-1.whl", but those
  // characters do not occur in the file. The old digest could be found and replaced, yet doing so
  // would pair a new hash with the old URL.
  std::string text = "[[packages]]\nname = \"a\"\nversion = \"1\"\nwheels = [\n    {filename = \"a-1-py3-none-any.whl\", "
                     "url = \"https://files.example/a\\u002D1.whl\", hashes = {sha256 = \"" + Digest('1') + "\"}},\n]\n";
  auto h = parsed(text);
  ASSERT_TRUE(h->UpdateHashes("a", "1", {PyFile{"a-1-py3-none-any.whl", Sha('2'), kRegistry + "a.whl", 0, ""}}, true));
  EXPECT_EQ(Marshalled(*h), text);
  EXPECT_EQ(h->Report().Applied, 0u);
  ASSERT_EQ(h->Report().Skipped.size(), 1u);
  EXPECT_EQ(h->Report().Skipped[0].Reason, "url value not found");
}

}  // namespace
}  // namespace zolva::pylockfile
