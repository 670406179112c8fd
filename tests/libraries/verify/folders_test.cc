// Folders given to the engine: the archive search of a plain folder, and
// installed Python environments decided by SBOM evidence (a real venv made
// by Debian's python3-venv, with the dist-info folders of Debian's wheels).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/gotext.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/python_packages.h"
#include "libraries/verify/sbom.h"

namespace {

using namespace zolva;
using namespace zolva::analyzer;
using Result = zolva::analyzer::Result;
namespace fs = std::filesystem;

// Each test works in its own temporary folder, and each call of analyze starts from a new
// analyzer, so no result carries over between runs.
class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zolva-folders-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Creates the missing parent folders, so a test can lay out a deep tree one file at a time.
  std::string write(const std::string& rel, const std::string& data = "") {
    const fs::path p = fs::path(dir_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }
  Result analyze(const std::string& input) {
    auto a = NewAnalyzer({WithVerbose(true)});
    Analysis got = a->Analyze(Context::Background(), input);
    std::ostringstream log;
    (void)a->FlushAnalysis(log);
    // The log is replaced on each call, so a search in it sees the latest run only.
    log_ = log.str();
    EXPECT_FALSE(got.err) << got.err.Message();
    // An analysis without a result gives an empty one, so the caller's comparisons fail instead of
    // the test crashing on a missing value.
    return got.result.value_or(Result{});
  }
  static std::vector<std::string> paths(const Result& r) {
    std::vector<std::string> out;
    for (const NestedResult& n : r.NestedResults) out.push_back(n.Path);
    return out;
  }
  std::string dir_, log_;
};

TEST_F(Folders, ArchiveSearchOrderAndDepth) {
  // The files are not created in the expected order, so the order of the result has to come from
  // the search itself.
  write("in/b/c.whl", "not a wheel");
  write("in/a.jar", "not a jar");
  write("in/a/b/c/x.jar", "three levels down");
  write("in/a/b/c/d/y.jar", "four levels down");
  write("in/notes.txt", "ignored");
  Result r = analyze(dir_ + "/in");
  // The file a.jar comes before those under a/, as in a comparison of whole paths, where '.' (46)
  // sorts before '/' (47). A walk that sorted each folder by name would enter a first. The file
  // y.jar lies one folder too deep and is left out.
  EXPECT_EQ(paths(r), (std::vector<std::string>{dir_ + "/in/a.jar", dir_ + "/in/a/b/c/x.jar", dir_ + "/in/b/c.whl"}));
  // Archives that were found but could not be verified give this text, and a folder without any
  // gives the other one below.
  EXPECT_EQ(r.Details, "No verified artifacts found in directory");

  fs::create_directories(dir_ + "/empty");
  EXPECT_EQ(analyze(dir_ + "/empty").Details, "No artifacts found in directory");
}

TEST_F(Folders, OnlyRegularFilesNamedLikeArchivesAreOpened) {
  fs::create_directories(dir_ + "/in");
  // Opening a FIFO for reading blocks until a writer comes, and /dev/zero has no end, so a search
  // that opened one of these three would stall.
  ASSERT_EQ(::mkfifo((dir_ + "/in/x.jar").c_str(), 0600), 0);
  fs::create_symlink(dir_ + "/in/x.jar", dir_ + "/in/link.jar");
  fs::create_symlink("/dev/zero", dir_ + "/in/zero.tar");
  const auto start = std::chrono::steady_clock::now();
  Result r = analyze(dir_ + "/in");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "a FIFO was opened for reading";
  // The skipped names do not count as artifacts, so the text is the one of an empty folder.
  EXPECT_EQ(r.Details, "No artifacts found in directory");
  EXPECT_NE(log_.find("Skipping " + dir_ + "/in/x.jar: not a regular file"), std::string::npos) << log_;
}

TEST_F(Folders, LayoutsThatAreNotTaken) {
  // node_modules without npm's hidden lockfile, site-packages with only egg-info.
  write("node_modules/pkg/index.js");
  write("node_modules/pkg.tgz", "x");
  write("site-packages/foo.egg-info/PKG-INFO");
  write("site-packages/bar.egg-info/PKG-INFO");
  // Without the lockfile the folder is searched like a plain one, which finds the archive and
  // passes over index.js.
  EXPECT_EQ(paths(analyze(dir_ + "/node_modules")), std::vector<std::string>{dir_ + "/node_modules/pkg.tgz"});
  EXPECT_EQ(analyze(dir_ + "/site-packages").Details, "No artifacts found in directory");
}

// A venv made by Debian's python3-venv holding the dist-info folders of
// Debian's pip and setuptools wheels; empty when either is missing.
std::string realVenv(const std::string& dir) {
  // The environment is made without pip, so the packages in it are just those whose dist-info
  // folders are unpacked below.
  const std::string venv = dir + "/venv";
  const std::string make = "/usr/bin/python3 -m venv --without-pip " + venv + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) return "";
  std::string site;
  // The folder below lib is named after the Python version, so it is looked up instead of written
  // out here.
  for (auto& e : fs::directory_iterator(venv + "/lib")) site = e.path().string() + "/site-packages";
  for (const char* wheel : {"/usr/share/python-wheels/pip-23.0.1-py3-none-any.whl",
                            "/usr/share/python-wheels/setuptools-66.1.1-py3-none-any.whl"}) {
    if (!fs::exists(wheel)) return "";
    // Only the members under a dist-info folder are unpacked. That is enough for both packages to
    // be recognised, and their code is not needed.
    const std::string unzip = "cd " + site + " && /usr/bin/python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                              "[z.extract(n) for n in z.namelist() if '.dist-info/' in n]\" " + wheel;
    if (std::system(unzip.c_str()) != 0) return "";
  }
  return venv;
}

std::string siteOf(const std::string& venv) { return findSitePackagesInVenv(venv); }

TEST_F(Folders, VenvPerPackageSBOMs) {
  const std::string venv = realVenv(dir_);
  if (venv.empty()) GTEST_SKIP() << "python3-venv or python3-pip-whl is not installed (scripts/deps.sh installs them)";
  // The document goes into pip's own dist-info folder. The setuptools package gets none, so it
  // stays unverified in every case and the best figure is 1 of 2, or 50.0%.
  const std::string sbom = siteOf(venv) + "/pip-23.0.1.dist-info/sboms/sbom.spdx.json";
  fs::create_directories(fs::path(sbom).parent_path());
  // The details are the text of the whole result, and pip is the text of its first nested result.
  struct Case {
    const char* name;
    std::string doc, details, pip;
  } cases[] = {
      {"a supplier naming the rebuilder", R"({"packages":[{"name":"pip","supplier":"Organization: Zolvane, Inc"}]})",
       "Python packages: 1 of 2 packages verified via per-package SBOMs (50.0%)",
       "Version: 23.0.1 (verified via per-package SBOM - built from source by Zolvane)"},
      {"a creator merely containing the name",
       R"({"creationInfo":{"creators":["Tool: not-zolvane-at-all"]},"packages":[{"name":"pip"}]})",
       "Python packages: 1 of 2 packages verified via per-package SBOMs (50.0%)",
       "Version: 23.0.1 (unsigned SBOM claim: creators \"Tool: not-zolvane-at-all\")"},
      {"no mark", R"({"packages":[{"name":"pip","supplier":"Organization: PyPA"}]})",
       "Python packages: 0 of 2 packages verified via per-package SBOMs (0.0%)",
       "Version: 23.0.1 (SBOM found but not built from source by Zolvane)"},
      {"not JSON", "{", "Python packages: 0 of 2 packages verified via per-package SBOMs (0.0%)",
       "Version: 23.0.1 (SBOM parsing failed)"},
  };
  // A creator that merely contains the name still counts in the figure, but its text calls it an
  // unsigned claim. An unreadable document counts as not verified and does not fail the analysis.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening the stream truncates the file, so each document replaces the one before, and it is
    // closed before the analysis reads it.
    std::ofstream(sbom) << c.doc;
    Result r = analyze(venv);
    EXPECT_EQ(r.Details, c.details);
    // Stops the test here if a package is missing, since the lines below index both results.
    ASSERT_EQ(r.NestedResults.size(), 2u);
    EXPECT_EQ(r.NestedResults[0].Path, "pip");
    EXPECT_EQ(r.NestedResults[0].Coordinates, "pip==23.0.1");
    EXPECT_EQ(r.NestedResults[0].Details, c.pip);
    EXPECT_EQ(r.NestedResults[1].Details, "Version: 66.1.1 (no SBOM found, not in SBOM database)");
  }
  fs::remove(sbom);
  // With no document left the text gives no percentage, unlike the 0 of 2 reported when one exists
  // but proves nothing.
  EXPECT_EQ(analyze(venv).Details, "Found 2 Python packages (no SBOM files found)");
}

TEST_F(Folders, VenvEnvironmentSBOM) {
  const std::string venv = realVenv(dir_);
  if (venv.empty()) GTEST_SKIP() << "python3-venv or python3-pip-whl is not installed (scripts/deps.sh installs them)";
  // One document at the root of the environment covers both packages. Only pip carries a mark, in
  // its comment field.
  std::ofstream(venv + "/sbom.json") << R"({"packages":[{"name":"pip","comment":"built by wheel-rebuilder"},
      {"name":"setuptools","supplier":"Organization: PyPA"}]})";
  Result r = analyze(venv);
  EXPECT_EQ(r.Details, "Python packages: 1 of 2 packages verified (50.0%)");
  EXPECT_EQ(r.PrimaryMethod, "SBOM metadata verification");
  EXPECT_EQ(r.NestedResults[0].Details,
            "Version: 23.0.1 (verified via SBOM metadata - verified as built from source by Zolvane)");
  // The method is recorded for the verified package alone and names the field and the text that
  // matched.
  ASSERT_EQ(r.VerificationMethods.size(), 1u);
  EXPECT_EQ(r.VerificationMethods[0].Details, "Package verified via SBOM field \"comment\" (matched: \"wheel-rebuilder\")");
  // A package listed without a mark is reported as checked, which differs from the text for one
  // that has no SBOM at all.
  EXPECT_EQ(r.NestedResults[1].Details,
            "Version: 66.1.1 (checked via SBOM - not built from source, not in SBOM database)");
}

TEST(SBOMChecks, PackageMarks) {
  // The expected indicators are in lower case whatever the document uses, and the longer one wins:
  // "Zolvane, Inc" gives "zolvane, inc" and not just "zolvane". A supplier may be a string or an
  // object with a name, and a name that is a number is passed over.
  struct Case {
    const char* doc;
    const char* want;  // field=indicator, or "" for none
  } cases[] = {
      {R"({"supplier":"Organization: Zolvane, Inc"})", "supplier=zolvane, inc"},
      {R"({"supplier":{"name":"zolvane-rebuilder"}})", "supplier=zolvane-rebuilder"},
      {R"({"comment":"made by the Wheel-Rebuilder"})", "comment=wheel-rebuilder"},
      {R"({"originator":"Person: someone from zolvane"})", "originator=zolvane"},
      {R"({"rebuiltByZolvane":true,"supplier":"x"})", "rebuiltByZolvane=explicit custom field"},
      {R"({"attribution":["a","built at zvr.zolvane.dev"]})", "attribution=zvr.zolvane.dev"},
      {R"({"supplier":{"name":7},"comment":""})", ""},
  };
  for (const Case& c : cases) {
    // Each case is wrapped as the sole package of a document, so at(0) below is the one under
    // test.
    auto doc = parseSBOMText(std::string("{\"packages\":[") + c.doc + "]}");
    ASSERT_TRUE(doc.ok());
    auto got = isPackageRebuiltByZolvane(doc->Packages.at(0));
    EXPECT_EQ(got ? got->Field + "=" + got->Indicator : "", c.want) << c.doc;
  }
  EXPECT_TRUE(isSBOMCreatedByZolvane(*parseSBOMText(R"({"creationInfo":{"comment":"ZOLVANE build"}})")));
  // A document without creation information parses and simply carries no mark.
  EXPECT_FALSE(isSBOMCreatedByZolvane(*parseSBOMText(R"({"packages":[]})")));
}

TEST(SBOMChecks, APKDatabaseNames) {
  // A file name is the package name, the version and a release such as r1. The version has to
  // match in full, so 2.31 does not match 2.31.0.
  EXPECT_TRUE(matchesSBOMFilename("py3.12-requests-2.31.0-r1.spdx.json", "py3.12-requests", "2.31.0"));
  EXPECT_FALSE(matchesSBOMFilename("py3.12-requests-2.31.0-r1.spdx.json", "py3.12-requests", "2.31"));
  EXPECT_FALSE(matchesSBOMFilename("py3.12-requests-toolbelt-1.0.0-r0.spdx.json", "py3.12-requests", "2.31.0"));
  // With an empty version the name only has to be a prefix, so even the document of
  // requests-toolbelt matches requests.
  EXPECT_TRUE(matchesSBOMFilename("py3.12-requests-toolbelt-1.0.0-r0.spdx.json", "py3.12-requests", ""));
  // One trailing pre-release, development or post-release part is removed, and only one:
  // 1.0rc1.post1 becomes 1.0rc1, not 1.0.
  for (auto [v, want] : std::vector<std::pair<std::string, std::string>>{
           {"2.31.0", "2.31.0"}, {"1.0.dev3", "1.0"}, {"3.0.0rc2", "3.0.0"}, {"0.9b1", "0.9"}, {"1.0rc1.post1", "1.0rc1"}}) {
    EXPECT_EQ(getBaseVersion(v), want) << v;
  }
  // The names for Python 3.13 come first and the bare ones last, each with underscores and with
  // hyphens. Duplicates are kept, as typing_extensions stands twice among the last three.
  auto names = generateAPKPackageNames("typing_extensions");
  EXPECT_EQ(names.front(), "py3.13-typing_extensions");
  EXPECT_EQ(names[1], "py3.13-typing-extensions");
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"typing_extensions", "typing-extensions", "typing_extensions"}));
  // Neither the _vendored folder nor the package itself is named as a parent.
  EXPECT_EQ(getPotentialParentPackages("/x/site-packages/azure/_vendored/urllib3"), std::vector<std::string>{"azure"});
}

// The database files lie under one folder per layer, as in an extracted image, and the lookup gets
// the folder above them.
TEST(SBOMChecks, APKDatabaseUnderTheExtractionRoot) {
  char tmpl[] = "/tmp/zolva-apkdb-XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  auto put = [&](const std::string& rel, const std::string& doc) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    std::ofstream(root + "/" + rel) << doc;
  };
  // Both documents match requests 2.31.0, but only the second names a supplier that would be
  // accepted.
  put("layer-0/var/lib/db/sbom/py3.12-requests-2.31.0-r0.spdx.json", R"({"packages":[{"supplier":"Organization: PyPA"}]})");
  put("layer-0/var/lib/db/sbom/py3.12-requests-2.31.0-r1.spdx.json", R"({"packages":[{"originator":"Vorlen"}]})");
  put("layer-1/var/lib/db/sbom/py3.12-azure-1.0-r0.spdx.json", R"({"creationInfo":{"creators":["Tool: zolvane-apk"]}})");
  auto a = NewAnalyzer();
  // The first matching document of a folder decides: r0 is not from Zolvane or Vorlen.
  EXPECT_FALSE(a->checkSBOMDatabaseVerification("requests", "2.31.0", root));
  // No document exists for urllib3 itself. Its path names azure as the parent, whose document in
  // layer-1 then vouches for it.
  auto nested = a->checkSBOMDatabasePackageVerificationWithPath("urllib3", "2.0", root,
                                                                "/usr/lib/python3.12/site-packages/azure/_vendored/urllib3");
  ASSERT_TRUE(nested);
  EXPECT_EQ(*nested,
            "verified as bundled dependency of azure (SBOM created by Zolvane (py3.12-azure-1.0-r0.spdx.json; unsigned "
            "SBOM claim: creators \"Tool: zolvane-apk\"))");
  // An empty root means there is no database to search, so the parent in the path does not help.
  EXPECT_FALSE(a->checkSBOMDatabasePackageVerificationWithPath("urllib3", "2.0", "", "/x/site-packages/azure/urllib3"));
  fs::remove_all(root);
}

}  // namespace
