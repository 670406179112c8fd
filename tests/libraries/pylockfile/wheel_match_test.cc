/*
 * Checks the steps that pair a locked wheel with a registry file: splitting a filename, reading
 * architecture and glibc level from a manylinux tag, and looking an entry's name up among the
 * given files. GivenFileIndex answers with a position in the vector it was built from, or -1 for
 * no match. ChooseKeptWheels takes such positions in its candidates and picks one entry to keep
 * for each file.
 */
#include "libraries/pylockfile/wheel_match.h"

#include <gtest/gtest.h>

namespace zolva::pylockfile {
namespace {

TEST(WheelFilename, Parts) {
  // The platform field is a set joined by dots, so one wheel yields two tags here; the optional
  // build tag is the extra field between version and Python tag.
  auto w = ParseWheelFilename("pkg-1.0-1build-cp311-cp311-manylinux_2_17_x86_64.manylinux2014_x86_64.whl");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Distribution, "pkg");
  EXPECT_EQ(w->BuildTag, "1build");
  EXPECT_EQ(w->PythonTag, "cp311");
  EXPECT_EQ(w->PlatformTags, (std::vector<std::string>{"manylinux_2_17_x86_64", "manylinux2014_x86_64"}));
  // Seven fields are one more than a wheel name with a build tag has.
  EXPECT_FALSE(ParseWheelFilename("a-b-c-d-e-f-g.whl"));
  EXPECT_FALSE(ParseWheelFilename("a-1.0-py3-none-any.WHL"));
  EXPECT_FALSE(ParseWheelFilename("a-1.0.tar.gz"));
}

TEST(WheelFilename, ManylinuxTags) {
  // Level is the glibc version as major times 1000 plus minor, so 2_28 gives 2028. The older names
  // stand for fixed versions: manylinux1 for 2.5, manylinux2010 for 2.12, manylinux2014 for 2.17.
  // An empty architecture passes after an older name but not after the numbered form, which also
  // needs both numbers.
  struct {
    const char* tag;
    bool manylinux;
    const char* arch;
    int level;
  } cases[] = {
      {"manylinux1_x86_64", true, "x86_64", 2005},
      {"manylinux2010_i686", true, "i686", 2012},
      {"manylinux2014_aarch64", true, "aarch64", 2017},
      {"manylinux_2_28_x86_64", true, "x86_64", 2028},
      {"manylinux_2_5_ppc64le", true, "ppc64le", 2005},
      {"manylinux2014_", true, "", 2017},
      {"manylinux_2__x86_64", false, "", 0},
      {"manylinux_2_17_", false, "", 0},
      {"manylinux_x_17_x86_64", false, "", 0},
      {"musllinux_1_2_x86_64", false, "", 0},
      {"macosx_11_0_arm64", false, "", 0},
      {"linux_x86_64", false, "", 0},
      {"any", false, "", 0},
  };
  for (const auto& c : cases) {
    auto m = ManylinuxArch(c.tag);
    ASSERT_EQ(m.has_value(), c.manylinux) << c.tag;
    if (m) {
      EXPECT_EQ(m->Arch, c.arch) << c.tag;
      EXPECT_EQ(m->Level, c.level) << c.tag;
    }
  }
}

PyFile registry(const std::string& name, char digest = 'r') {
  return PyFile{name, "sha256:" + std::string(64, digest), "https://r.example/" + name, 10, "https://r.example/simple"};
}

TEST(WheelMatch, EntryToRegistryFile) {
  std::vector<PyFile> files = {
      registry("np-2.0+zvr1-cp311-cp311-manylinux_2_28_x86_64.whl", '1'),
      registry("np-2.0+zvr1-cp311-cp311-manylinux_2_34_x86_64.whl", '2'),
      registry("np-2.0+zvr1-cp312-cp312-manylinux_2_34_x86_64.whl", '3'),
      registry("pure-1.0-py3-none-any.whl", '4'),
      registry("pure-1.0-py2.py3-none-any.whl", '5'),
      registry("np-2.0.tar.gz", '6'),
  };
  GivenFileIndex index(files);
  // The 2_17 entry for cp311 takes file 0 although that wheel needs a newer glibc. The pure
  // entries at 0.9 pair with a 1.0 file, so the version plays no part there, while abi3 in place
  // of none is enough to miss.
  struct {
    const char* entry;
    int file;
  } cases[] = {
      // Exact name first.
      {"np-2.0+zvr1-cp311-cp311-manylinux_2_34_x86_64.whl", 1},
      {"np-2.0.tar.gz", 5},
      // Same key, any glibc level: the lowest-level registry wheel.
      {"np-2.0-cp311-cp311-manylinux_2_17_x86_64.manylinux2014_x86_64.whl", 0},
      {"np-2.0-cp311-cp311-manylinux_2_28_x86_64.whl", 0},
      // Only a higher level offered for cp312: still the key's wheel.
      {"np-2.0-cp312-cp312-manylinux_2_17_x86_64.whl", 2},
      {"np-2.0-cp311-cp311-manylinux_2_17_aarch64.whl", -1},
      {"np-2.0-cp311-cp311-musllinux_1_2_x86_64.whl", -1},
      {"np-2.0-cp311-cp311-macosx_11_0_arm64.whl", -1},
      {"np-2.0-cp311-cp311-win_amd64.whl", -1},
      // Pure wheels: the registry wheel covering most Python versions.
      {"pure-0.9-py3-none-any.whl", 4},
      {"pure-0.9-py2-none-any.whl", 4},
      {"pure-0.9-py3-abi3-any.whl", -1},
      {"a-b-c-d-e-f-g.whl", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(index.MatchWheel(c.entry), c.file) << c.entry;
}

// A wheel of any platform is the index's file under the other spelling of
// its project's name or version, as a source archive is; another build tag
// or tag is another file.
TEST(WheelMatch, AnyPlatformMatchesByItsNormalName) {
  std::vector<PyFile> files = {
      registry("markupsafe-3.0.2-cp312-cp312-macosx_11_0_arm64.whl", '1'),
      registry("markupsafe-3.0.2-cp312-cp312-win_amd64.whl", '2'),
      registry("zope_interface-7.0.post1-cp312-cp312-musllinux_1_2_x86_64.whl", '3'),
      registry("markupsafe-3.0.2-1-cp312-cp312-win32.whl", '4'),
  };
  GivenFileIndex index(files);
  // zope.interface reaches file 2 because dot and underscore count as equal in a project name, and
  // 7.0.post01 does because post01 and post1 are the same version.
  struct {
    const char* entry;
    int file;
  } cases[] = {
      {"MarkupSafe-3.0.2-cp312-cp312-macosx_11_0_arm64.whl", 0},
      {"markupsafe-3.0.2-cp312-cp312-macosx_11_0_arm64.whl", 0},
      {"MarkupSafe-3.0.2-cp312-cp312-WIN_AMD64.whl", 1},
      {"zope.interface-7.0.post1-cp312-cp312-musllinux_1_2_x86_64.whl", 2},
      {"zope.interface-7.0.post1-cp312-cp312-musllinux_1_2_aarch64.whl", -1},
      {"zope_interface-7.0.post01-cp312-cp312-musllinux_1_2_x86_64.whl", 2},
      {"MarkupSafe-3.0.2-1-cp312-cp312-win32.whl", 3},
      {"MarkupSafe-3.0.2-cp312-cp312-win32.whl", -1},                          // no build tag: another file
      {"MarkupSafe-3.0.2-cp312-cp312-macosx_10_13_universal2.whl", -1},
      {"MarkupSafe-3.0.2-cp313-cp313-macosx_11_0_arm64.whl", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(index.MatchWheel(c.entry), c.file) << c.entry;
  EXPECT_TRUE(SameDistributionFile("MarkupSafe-3.0.2-cp312-cp312-win_amd64.whl",
                                   "markupsafe-3.0.2-cp312-cp312-win_amd64.whl", "markupsafe", "3.0.2"));
  EXPECT_TRUE(SameDistributionFile("MarkupSafe-3.0.2.tar.gz", "markupsafe-3.0.2.tar.gz", "markupsafe", "3.0.2"));
  EXPECT_FALSE(SameDistributionFile("MarkupSafe-3.0.2-cp312-cp312-win_amd64.whl",
                                    "markupsafe-3.0.2-cp312-cp312-win32.whl", "markupsafe", "3.0.2"));
  // The same project and version in another archive format is a different file.
  EXPECT_FALSE(SameDistributionFile("markupsafe-3.0.2.tar.gz", "markupsafe-3.0.2.zip", "markupsafe", "3.0.2"));
}

TEST(WheelMatch, PureKeyPrefersWiderWheelWhateverTheOrder) {
  std::vector<PyFile> files = {registry("p-1-py2.py3-none-any.whl", '1'), registry("p-1-py3-none-any.whl", '2')};
  EXPECT_EQ(GivenFileIndex(files).MatchWheel("p-0-py3-none-any.whl"), 0);
  // Results are positions in files, so the swap needs a new index; the py2.py3 wheel covers two
  // Python versions against one and wins from either place.
  std::swap(files[0], files[1]);
  EXPECT_EQ(GivenFileIndex(files).MatchWheel("p-0-py3-none-any.whl"), 1);
}

TEST(WheelMatch, KeepsEarliestUpload) {
  std::vector<PyFile> files = {registry("a", '1'), registry("b", '2')};
  // A candidate holds its own number, the position of its file and its upload time. In the first
  // case both point at file 0 and January beats February, so 1 is kept and 0 superseded. An empty
  // time loses to a real one, though as text it would sort first.
  struct {
    const char* name;
    std::vector<WheelCandidate> candidates;
    size_t kept;
    std::vector<size_t> superseded;
  } cases[] = {
      {"earlier later in list", {{0, 0, "2024-02-01"}, {1, 0, "2024-01-01"}}, 1, {0}},
      {"earlier first", {{0, 0, "2024-01-01"}, {1, 0, "2024-02-01"}}, 0, {1}},
      {"empty loses", {{0, 0, ""}, {1, 0, "2024-02-01"}}, 1, {0}},
      {"empty never wins", {{0, 0, "2024-02-01"}, {1, 0, ""}}, 0, {1}},
      {"tie keeps first", {{0, 0, "2024-01-01"}, {1, 0, "2024-01-01"}, {2, 0, "2024-03-01"}}, 0, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto groups = ChooseKeptWheels(c.candidates, files);
    // The candidates of a case all name file 0, so they form one group; stopping here also guards
    // the indexing below.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].Kept, c.kept);
    EXPECT_EQ(groups[0].Superseded, c.superseded);
  }
  // Groups follow the registry file's URL and hash, in order of appearance.
  auto groups = ChooseKeptWheels({{0, 1, "x"}, {1, 0, "x"}, {2, 1, "w"}}, files);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].File, 1);
  // Candidates 0 and 2 share file 1, and w sorts before x, so 2 is kept: times are compared as
  // text, not parsed as dates.
  EXPECT_EQ(groups[0].Kept, 2u);
  EXPECT_EQ(groups[1].File, 0);
}

}  // namespace
}  // namespace zolva::pylockfile
