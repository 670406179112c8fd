/*
 * Checks how resolved packages are read from a lockfile and then sorted into public and skipped
 * ones. A binary bun.lockb is first converted to Yarn v1 text by running bun through a
 * CommandRunner, so most of the work can be tested with a fake runner that returns prepared text.
 * One test runs the real bun and is skipped where none is found. The remaining tests cover which
 * executables may be run and how a provenance verifier decides for packages without a URL.
 */
#include "libraries/lockfile/resolved.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/gotext.h"
#include "libraries/lockfile/yarn_classic.h"
#include "support/test_paths.h"

namespace zolva::jslockfile {
namespace {

namespace fs = std::filesystem;

// Returns stdoutText whatever is asked and records the command name followed by its arguments. A
// later call overwrites gotArgs, so a test checks it before calling again.
struct FakeRunner : CommandRunner {
  std::string stdoutText;
  std::vector<std::string> gotArgs;
  Result<CommandOutput> Output(const Context&, const std::string&, const std::string& name,
                               const std::vector<std::string>& args) override {
    gotArgs = args;
    gotArgs.insert(gotArgs.begin(), name);
    return CommandOutput{stdoutText, ""};
  }
};

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the final name into its argument, so it needs a writable string.
    std::string tmpl = (fs::temp_directory_path() / "zolva-resolved-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(Resolved, BunBinaryIsConvertedAndResultsSorted) {
  TempDir t;
  const std::string lockb = (t.path / "bun.lockb").string();
  std::ofstream(lockb) << "\x01\x02binary";
  FakeRunner runner;
  runner.stdoutText =
      "# yarn lockfile v1\n\n\nzeta@^1:\n  version \"1.0.0\"\n  resolved \"https://registry.npmjs.org/zeta.tgz\"\n\n"
      "\"alias@npm:ms@2.0.0\":\n  version \"2.0.0\"\n\nms@2.0.0:\n  version \"2.0.0\"\n";
  // The file's bytes are not parsed here; the packages come from the runner's text. zeta stands
  // first there but last in the result, which shows the sorting.
  auto pkgs = ReadAllResolvedPackagesWithRunner(Context::Background(), "bun", lockb, &runner);
  ASSERT_TRUE(pkgs.ok()) << pkgs.error().Message();
  EXPECT_EQ(runner.gotArgs, (std::vector<std::string>{"bun", "--no-config", lockb}));
  std::vector<std::string> names;
  for (const auto& p : *pkgs) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"alias", "ms", "zeta"}));

  EXPECT_EQ(ReadAllResolvedPackagesWithRunner(Context::Background(), "bun", lockb, nullptr).error().Message(),
            "read resolved packages: command runner is nil");
  // As npm the file is not converted, so detection sees the binary bytes and fails. rfind with
  // position 0 tests for a prefix.
  auto asNpm = ReadAllResolvedPackagesWithRunner(Context::Background(), "npm", lockb, &runner);
  ASSERT_FALSE(asNpm.ok());
  EXPECT_EQ(asNpm.error().Message().rfind("detect " + lockb + ": ", 0), 0u) << asNpm.error().Message();
}

TEST(Resolved, ProjectLocalBunIsRefused) {
  TempDir t;
  fs::create_directories(t.path / ".git");
  const std::string bun = (t.path / "bun").string();
  std::ofstream(bun) << "#!/bin/sh\n";
  ::chmod(bun.c_str(), 0755);
  // The file is executable, yet it lies below the folder with .git and is refused for its place. A
  // bare name is refused before that question, as it is no absolute path.
  Status st = validateExternalCommandPath(t.path.string(), bun);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "refuse to execute project-local package manager " + bun);
  EXPECT_EQ(validateExternalCommandPath(t.path.string(), "bun").error().Message(),
            "executable \"bun\" did not resolve to an absolute path");
  EXPECT_TRUE(validateExternalCommandPath(t.path.string(), "/bin/sh").ok());
}

// bun 1.1's binary lockfile of the fixture project, with bun's own Yarn v1
// conversion of it committed beside it (see testdata/gen-yarn-pnpm.sh).
const std::string kLockbFixture = std::string(ZOLVA_SOURCE_DIR) + "/tests/libraries/lockfile/testdata/bun-lockb/";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> identities(const std::vector<Package>& pkgs) {
  std::vector<std::string> out;
  for (const auto& p : pkgs) out.push_back(p.Name + "@" + p.Version + " " + p.Integrity + " " + p.Resolved);
  return out;
}

// The packages of the committed conversion, in the reader's order.
std::vector<std::string> committedConversion() {
  YarnHandler yarn;
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
  EXPECT_TRUE(yarn.Parse(readFile(kLockbFixture + "yarn.lock")).ok());
  std::vector<Package> pkgs = yarn.Packages();
  std::sort(pkgs.begin(), pkgs.end(), [](const Package& a, const Package& b) {
    // The order is registry name, version, then install name, so an alias of ms at the same
    // version is placed by its own name. std::tie binds references, so RegistryQueryName has to
    // return one and not a temporary.
    return std::tie(a.RegistryQueryName(), a.Version, a.Name) < std::tie(b.RegistryQueryName(), b.Version, b.Name);
  });
  return identities(pkgs);
}

// The bun executable the default runner would run: the first on the search
// path, as the runner looks it up.
bool bunOnSearchPath() {
  // An unset PATH is read as empty, and empty entries are skipped, so both give false.
  const char* path = std::getenv("PATH");
  for (const std::string& dir : gotext::Split(path ? path : "", ":"))
    if (!dir.empty() && ::access((fs::path(dir) / "bun").c_str(), X_OK) == 0) return true;
  return false;
}

TEST(Resolved, RealBunLockbThroughTheCommittedConversion) {
  FakeRunner runner;
  runner.stdoutText = readFile(kLockbFixture + "yarn.lock");
  const std::string lockb = kLockbFixture + "bun.lockb";
  auto pkgs = ReadAllResolvedPackagesWithRunner(Context::Background(), "bun", lockb, &runner);
  ASSERT_TRUE(pkgs.ok()) << pkgs.error().Message();
  EXPECT_EQ(runner.gotArgs, (std::vector<std::string>{"bun", "--no-config", lockb}));
  std::vector<std::string> got = identities(*pkgs);
  // identities keeps the order, so this compares the sorting as well as the contents.
  EXPECT_EQ(got, committedConversion());
  // Dependencies, the development dependency and the package with a peer.
  std::vector<std::string> names;
  for (const auto& p : *pkgs) {
    names.push_back(p.Name + "@" + p.Version);
    EXPECT_EQ(p.Resolved.rfind("https://registry.npmjs.org/" + p.Name + "/-/", 0), 0u) << p.Name;
    EXPECT_TRUE(isKnownPublicRegistryURL(p.Resolved)) << p.Resolved;
  }
  for (const char* want : {"ajv@6.12.6", "ajv-keywords@3.5.2", "is-number@7.0.0", "debug@2.6.9", "debug@4.4.3",
                           "@isaacs/string-locale-compare@1.1.0", "ms@2.0.0"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;

  // Read as anything but bun, the binary file is no lockfile at all.
  auto asNpm = ReadAllResolvedPackagesWithRunner(Context::Background(), "npm", lockb, &runner);
  ASSERT_FALSE(asNpm.ok());
  EXPECT_EQ(asNpm.error().Message(),
            "detect " + lockb + ": could not determine lockfile format from content");
}

// Runs the real bun under the sandbox; machines without bun on the search
// path (CI) skip it.
TEST(Resolved, RealBunLockbConvertsWithBun) {
  if (!bunOnSearchPath()) GTEST_SKIP() << "bun is not on the search path";
  TempDir t;  // outside the repository, so the project boundary is the folder itself
  const std::string lockb = (t.path / "bun.lockb").string();
  fs::copy_file(kLockbFixture + "bun.lockb", lockb);
  auto pkgs = ReadAllResolvedPackages("bun", lockb);
  ASSERT_TRUE(pkgs.ok()) << pkgs.error().Message();
  // Later bun versions also name the alias (ms-old@npm:ms@2.0.0) that 1.1
  // folds into ms@2.0.0, so the names may differ; the registry packages may not.
  auto registryPackages = [](const std::vector<Package>& pkgs) {
    std::set<std::string> out;
    for (const auto& p : pkgs) out.insert(p.RegistryQueryName() + "@" + p.Version + " " + p.Integrity + " " + p.Resolved);
    return out;
  };
  YarnHandler committed;
  ASSERT_TRUE(committed.Parse(readFile(kLockbFixture + "yarn.lock")).ok());
  EXPECT_EQ(registryPackages(*pkgs), registryPackages(committed.Packages()));
}

struct Verifier : RegistryProvenanceVerifier {
  Result<bool> IsPublicRegistryPackage(const Context&, const Package& pkg) override {
    if (pkg.Name == "boom") return NewError("offline");
    return pkg.Name == "proven";
  }
};

TEST(Resolved, PartitionByRegistryAndProvenance) {
  std::vector<Package> pkgs(5);
  pkgs[4].Name = "inside";  // out of its parent's tarball
  pkgs[4].setLocalSource("bundled");
  pkgs[0].Name = "pub";
  pkgs[0].Resolved = "https://registry.npmjs.org/pub/-/pub-1.0.0.tgz";
  pkgs[1].Name = "priv";
  pkgs[1].Resolved = "https://npm.example.com/priv.tgz";
  pkgs[2].Name = "proven";
  pkgs[3].Name = "unproven";
  Verifier v;
  // pub is public by its URL and proven by the verifier, as it has no URL. The skipped ones keep
  // input order: priv for its host, unproven for the verifier's answer and inside as bundled.
  auto got = PartitionPublicRegistryPackages(Context::Background(), pkgs, &v);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->Public.size(), 2u);
  EXPECT_EQ(got->Public[1].Name, "proven");
  ASSERT_EQ(got->Skipped.size(), 3u);
  EXPECT_EQ(got->Skipped[0].Reason, SkipReason::kNonPublicRegistry);
  EXPECT_EQ(got->Skipped[1].Reason, SkipReason::kProvenanceUnproven);
  EXPECT_EQ(got->Skipped[2].Reason, SkipReason::kBundled);
  // Without a verifier nothing can vouch for proven, so it joins the skipped ones and 3 becomes 4.
  auto noVerifier = PartitionPublicRegistryPackages(Context::Background(), pkgs, nullptr);
  EXPECT_EQ(noVerifier->Skipped.size(), 4u);
  // A verifier error ends the whole partition and is not taken for a "no", which would have
  // skipped this one package.
  pkgs[3].Name = "boom";
  pkgs[3].Version = "1.2.3";
  auto failed = PartitionPublicRegistryPackages(Context::Background(), pkgs, &v);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "verify registry provenance for boom@1.2.3: offline");
}

}  // namespace
}  // namespace zolva::jslockfile
