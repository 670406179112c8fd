/*
 * Checks how the names of Python distribution files are read and compared. The tests start with a
 * version's normal form, go on to classing a file against a package and version, and end with
 * matching the files of lockfile entries to those of a registry or index. Package names count as
 * equal under any spelling that normalises alike, while the version and the type of archive have
 * to agree. Everything works on names and digests held in memory.
 */
#include "libraries/pylockfile/file_names.h"

#include <gtest/gtest.h>

#include "libraries/pylockfile/wheel_match.h"

namespace zolva::pylockfile {
namespace {

// The normal form is that of PEP 440. Leading zeros go, so 01.002.0 gives 1.2.0, and an epoch of 0
// is dropped. Alternative words are unified: c and preview become rc, rev and r become post. A
// missing number counts as 0, so 1.0beta gives 1.0b0, and a bare -1 after the release means post1.
TEST(FileNames, VersionsInTheirNormalForm) {
  struct {
    const char* version;
    const char* want;  // nullptr: no version
  } cases[] = {
      {"1.0", "1.0"},
      {"01.002.0", "1.2.0"},
      {"v1.0", "1.0"},
      {"1!2.0", "1!2.0"},
      {"0!2.0", "2.0"},
      {"1.0-Alpha.1", "1.0a1"},
      {"1.0beta", "1.0b0"},
      {"1.0c2", "1.0rc2"},
      {"1.0.preview_3", "1.0rc3"},
      {"1.0-1", "1.0.post1"},
      {"1.0.rev", "1.0.post0"},
      {"1.0_r4", "1.0.post4"},
      {"1.0-dev-07", "1.0.dev7"},
      {"1.0rc1.post2.dev3", "1.0rc1.post2.dev3"},
      {"1.0+Ubuntu-1_007", "1.0+ubuntu.1.7"},
      {"2.9.0.post0", "2.9.0.post0"},
      {"", nullptr},
      {"1.0.tar", nullptr},
      {"1.0+", nullptr},
      {"one", nullptr},
      {"1..0", nullptr},
  };
  for (const auto& c : cases) {
    std::optional<std::string> got = NormalizePyPIVersion(c.version);
    // A row without a wanted text has to give no value. The continue keeps it away from the checks
    // below, which need one.
    if (!c.want) {
      EXPECT_FALSE(got) << c.version << " reads as " << got.value_or("");
      continue;
    }
    ASSERT_TRUE(got) << c.version;
    EXPECT_EQ(*got, c.want) << c.version;
  }
  // Trailing zeros stay: 1.0 and 1.0.0 are files of two versions.
  EXPECT_FALSE(SameVersion("1.0", "1.0.0"));
}

// The name, one hyphen and the version have to fill the file name up to its ending. A shorter
// package name, a longer one such as markdown-it-py-plugins, and another version all give kOther.
// The ending is read without regard to case, as .ZIP shows. Doubled separators inside the name are
// accepted, but a stray dot at its end is not.
TEST(FileNames, KindOfAFileToAVersion) {
  struct {
    const char* file;
    FileKind want;
  } cases[] = {
      {"markdown-it-py-3.0.0.tar.gz", FileKind::kSourceArchive},
      {"markdown_it_py-3.0.0.tar.gz", FileKind::kSourceArchive},
      {"Markdown.It_Py-3.0.0.ZIP", FileKind::kSourceArchive},
      {"markdown-it-py-3.0.0.tar.bz2", FileKind::kSourceArchive},
      {"markdown_it_py-3.0.0-py3-none-any.whl", FileKind::kTagged},
      {"markdown--it-py-3.0.0.tar.gz", FileKind::kSourceArchive},  // a run of separators is one
      {"markdown-3.0.0.tar.gz", FileKind::kOther},
      {"markdown-it-3.0.0.tar.gz", FileKind::kOther},
      {"markdown-it-py-3.0.1.tar.gz", FileKind::kOther},
      {"markdown-it-py-plugins-3.0.0.tar.gz", FileKind::kOther},
      {"markdown-it-py.-3.0.0.tar.gz", FileKind::kOther},
      {"markdown-it-py3.0.0.tar.gz", FileKind::kOther},
      {"markdown-it-py-", FileKind::kOther},
      {"", FileKind::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(FileOfVersion(c.file, "markdown-it-py", "3.0.0"), c.want) << c.file;
  // An empty package name matches nothing, even when the version fits.
  EXPECT_EQ(FileOfVersion("x-1.0.tar.gz", "", "1.0"), FileKind::kOther);
}

// Every file made here gets the same digest, so the tests using it tell files apart by name alone.
PyFile given(const std::string& name) { return PyFile{name, "sha256:" + std::string(64, 'a'), "https://r/" + name, 0, ""}; }

// The registry's files an entry's source archive takes.
TEST(FileNames, SourceArchivesMatchUnderEitherSpelling) {
  const std::vector<PyFile> files = {given("markdown_it_py-3.0.0-py3-none-any.whl"),
                                     given("markdown_it_py-3.0.0.tar.gz")};
  const GivenFileIndex index(files);
  // The result is a position in files: 1 is the .tar.gz behind the wheel, and -1 means no match.
  EXPECT_EQ(index.MatchSdist("markdown-it-py-3.0.0.tar.gz", "markdown-it-py", "3.0.0"), 1);
  EXPECT_EQ(index.MatchSdist("markdown_it_py-3.0.0.tar.gz", "markdown-it-py", "3.0.0"), 1);
  EXPECT_EQ(index.MatchSdist("markdown-it-py-3.0.0.zip", "markdown-it-py", "3.0.0"), -1);  // another archive
  EXPECT_EQ(index.MatchSdist("markdown-it-py-3.0.0.tar.gz", "markdown-it-py", "3.0.1"), -1);
  EXPECT_TRUE(SameSourceArchive("a-b-1.0.tar.gz", "A_B-1.0.tar.gz", "a-b", "1.0"));
  // The package and version agree, but a wheel is never the same as a source archive.
  EXPECT_FALSE(SameSourceArchive("a-b-1.0.tar.gz", "a_b-1.0-py3-none-any.whl", "a-b", "1.0"));
}

// The files a rewrite left on their own index: those that hold none of the
// index's bytes and have no file of their name beside them that does (an
// append's line, under either spelling).
TEST(FileNames, FilesLeftOnTheirOwnIndex) {
  // The digest is one character repeated 64 times; it merely has to be equal or different, not
  // real hexadecimal.
  auto file = [](const std::string& name, char digest) {
    return PyFile{name, "sha256:" + std::string(64, digest), "https://pypi/" + name, 0, ""};
  };
  const std::vector<PyFile> given = {file("markdown_it_py-3.0.0.tar.gz", 'z'),
                                     file("markdown_it_py-3.0.0-py3-none-any.whl", 'y'),
                                     PyFile{"markdown_it_py-3.0.0-cp312-cp312-win_amd64.whl", "", "", 0, ""}};
  // The replaced entry holds the index's digests z and y in its first two files, so those are not
  // reported. The win_amd64 wheel is reported although the index lists its name, because the index
  // gave no digest to compare. The .zip is reported because the index has no such file.
  PyPackage replaced{"Markdown-It-Py", "3.0.0", {}, {}};
  replaced.Files = {file("markdown_it_py-3.0.0.tar.gz", 'z'), file("markdown_it_py-3.0.0-py3-none-any.whl", 'y'),
                    file("markdown_it_py-3.0.0-cp312-cp312-win_amd64.whl", 'b'),  // served without a digest
                    file("markdown-it-py-3.0.0.zip", 'b'),
                    PyFile{"", "sha256:" + std::string(64, 'c'), "", 0, ""}};  // a hash alone names no file
  EXPECT_EQ(FilesLeftElsewhere(replaced, given),
            (std::vector<std::string>{"markdown_it_py-3.0.0-cp312-cp312-win_amd64.whl", "markdown-it-py-3.0.0.zip"}));
  // In the appended entry, the archive with digest a is excused by the same archive with digest z
  // further down, though it is spelled with underscores. The wheel with digest b is excused by y
  // in the same way. The macOS wheel has no counterpart and is left.
  PyPackage appended{"markdown-it-py", "3.0.0", {}, {}};
  appended.Files = {file("markdown-it-py-3.0.0.tar.gz", 'a'), file("Markdown_It_Py-3.0.0-py3-none-any.whl", 'b'),
                    file("markdown-it-py-3.0.0-cp312-cp312-macosx_11_0_arm64.whl", 'c'),
                    file("markdown_it_py-3.0.0.tar.gz", 'z'), file("markdown_it_py-3.0.0-py3-none-any.whl", 'y')};
  EXPECT_EQ(FilesLeftElsewhere(appended, given),
            (std::vector<std::string>{"markdown-it-py-3.0.0-cp312-cp312-macosx_11_0_arm64.whl"}));
}

}  // namespace
}  // namespace zolva::pylockfile
