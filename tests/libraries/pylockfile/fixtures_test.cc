// Every real lockfile parses, lists the packages it holds, and is written
// back byte for byte when nothing was edited.
#include "testing.h"

namespace zolva::pylockfile {
namespace {

using testing::Parsed;
using testing::Testdata;

// What one fixture is expected to hold: its package count, and one package compared in detail.
struct FixtureCase {
  const char* file;
  const char* as_path;  // the name the file would have in a project
  const char* format;
  size_t packages;
  size_t check;  // index of a package checked by hand
  const char* name;
  const char* version;
  size_t files;
  // An empty string is an expected value here: the Pipfile.lock and requirements.txt rows have
  // hashes but no file names.
  const char* first_filename;
  // nullptr leaves the hash unchecked, whereas a text has to match exactly. Neither this nor
  // first_filename is looked at when files is 0.
  const char* first_hash;
};

// The counts and hashes describe the stored files, so replacing a fixture means updating its row.
// For Pipfile.lock the package checked is at index 5, iniconfig; the other rows check the first
// package.
const FixtureCase kFixtures[] = {
    {"uv.lock", "uv.lock", "uv", 27, 0, "astroid", "3.3.10", 2, "astroid-3.3.10.tar.gz",
     "sha256:c332157953060c6deb9caa57303ae0d20b0fbdb2e59b4a4f2a6ba49d0a7961ce"},
    {"poetry.lock", "poetry.lock", "poetry", 78, 0, "anyio", "4.13.0", 2, "anyio-4.13.0-py3-none-any.whl",
     "sha256:08b310f9e24a9594186fd75b4f73f4a4152069e3853f1ed8bfbf58369f4ad708"},
    {"poetry-old-layout.lock", "poetry.lock", "poetry", 1, 0, "sampleproject", "1.3.1", 0, "", ""},
    {"pdm.lock", "pdm.lock", "pdm", 10, 0, "certifi", "2025.1.31", 2, "certifi-2025.1.31.tar.gz",
     "sha256:3d5da6925056f6f18f119200434a4780a94263f10d1c21d032a6f6b2baa20651"},
    {"Pipfile.lock", "Pipfile.lock", "pipenv", 10, 5, "iniconfig", "2.3.0", 2, "", nullptr},
    {"requirements-uv-export.txt", "requirements.txt", "pip-tools", 26, 0, "astroid", "3.3.11", 2, "",
     "sha256:1e5a5011af2920c7c67a53f65d536d65bfa7116feeaf2354d8b94f29573bb0ce"},
    {"pylock-pdm.toml", "pylock.toml", "pylock", 10, 0, "certifi", "2025.1.31", 2,
     "certifi-2025.1.31-py3-none-any.whl", "sha256:ca78db4565a652026a4db2bcdf68f2fb589ea80d0be70e03929ed730746b84fe"},
    {"pylock-pipenv.toml", "pylock.toml", "pylock", 5, 0, "requests", "2.28.1", 1,
     "requests-2.28.1-py3-none-any.whl", "sha256:b8aa58f8cf793ffd8782d3d8cb19e66ef36f7aba4353eec859e74678b01b07a7"},
    // Small files of shapes writers emit: one wheel entry per hash under the
    // same name; inline "sdists" arrays.
    {"pylock-shared-names.toml", "pylock.toml", "pylock", 2, 0, "cffi", "1.17.1", 2,
     "cffi-1.17.1-cp312-cp312-manylinux_2_17_x86_64.manylinux2014_x86_64.whl",
     "sha256:b62ce867176a75d03a665bad002af8e6d54644fad99a3c70905c543130e39d93"},
    {"pylock-inline-sdists.toml", "pylock.toml", "pylock", 2, 0, "attrs", "24.2.0", 2,
     "attrs-24.2.0-py3-none-any.whl", "sha256:81921eb96de3191c8258c199618104dd27ac608d9366f5e35d011eae1867ede2"},
};

// Parsing, listing and writing run on the same handler, so this also shows that listing the
// packages does not disturb what is written.
TEST(Fixtures, ParseListAndWriteBackUnchanged) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.file);
    std::string text = Testdata(c.file);
    auto h = Parsed(c.as_path, text);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->Format(), c.format);
    std::vector<PyPackage> packages = h->Packages();
    // The count has to hold before packages is indexed with c.check; otherwise a short list would
    // be read past its end. The ASSERT on the file count protects Files[0] in the same way.
    ASSERT_EQ(packages.size(), c.packages);
    const PyPackage& p = packages[c.check];
    EXPECT_EQ(p.Name, c.name);
    EXPECT_EQ(p.Version, c.version);
    ASSERT_EQ(p.Files.size(), c.files);
    if (c.files > 0) {
      EXPECT_EQ(p.Files[0].Filename, c.first_filename);
      // Comparing a std::string with a null pointer is undefined, so the null case has to be
      // skipped.
      if (c.first_hash) {
        EXPECT_EQ(p.Files[0].Hash, c.first_hash);
      }
      // Size and registry URL are still unset after parsing, even for formats whose entries have
      // file names.
      EXPECT_EQ(p.Files[0].Size, 0);
      EXPECT_EQ(p.Files[0].RegistryURL, "");
    }
    auto out = h->Marshal();
    ASSERT_TRUE(out.ok());
    // A plain comparison inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both
    // lockfiles.
    EXPECT_TRUE(*out == text) << "no-op write changed the bytes";
    // No edit was made, so the report has nothing recorded.
    EXPECT_EQ(h->Report().Recorded, 0u);
  }
}

// Goes beyond the single package checked above to all files of all fixtures. A package without
// files, as in the old poetry layout, passes with nothing to check.
TEST(Fixtures, EveryFileOfEveryPackageCarriesASha256) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.file);
    auto h = Parsed(c.as_path, Testdata(c.file));
    ASSERT_NE(h, nullptr);
    for (const PyPackage& p : h->Packages()) {
      for (const PyFile& f : p.Files) {
        EXPECT_EQ(f.Hash.rfind("sha256:", 0), 0u) << p.Name << " " << f.Filename;
        // The prefix sha256: has 7 characters and the digest 64 hexadecimal digits, which makes
        // 71.
        EXPECT_EQ(f.Hash.size(), 71u) << p.Name << " " << f.Filename;
      }
    }
  }
}

}  // namespace
}  // namespace zolva::pylockfile
