// The apply step against fake package-manager scripts: the sanitised
// .npmrc, the release gate, the sync commands, staging and its exit hook,
// output verification, the final writes with their rollback, and whole
// applications that either write the verified outputs or leave the project
// byte for byte as it was and no temporary folder behind.
#include "libraries/jsremediate/apply.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/files.h"
#include "base/sha256.h"
#include "base/exithook.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/jsremediate/final_writes.h"
#include "libraries/jsremediate/plan.h"
#include "libraries/jsremediate/stage.h"
#include "libraries/jsremediate/sync_command.h"
#include "libraries/jsremediate/verify_outputs.h"
#include "libraries/jsremediate/versions.h"
#include "libraries/jsremediate/version_gate.h"
#include "libraries/lockfile/detect.h"
#include "libraries/lockfile/resolved.h"
#include "support/test_paths.h"
#include "tests/libraries/jsremediate/fake_managers.h"

namespace zolva::jsremediate {
namespace {

namespace fs = std::filesystem;

// The route has no trailing slash, while the registry line in kNpmrc has one; the tarball
// addresses below are built on this spelling.
const std::string kRoute = "https://libraries.zolvane.dev/javascript";
// These two lines are already in the form sanitizeNpmrc writes, so the staging test can compare
// the staged .npmrc with this constant directly.
const std::string kNpmrc = "registry=https://libraries.zolvane.dev/javascript/\n"
                           "//libraries.zolvane.dev/javascript/:_authToken=s3cret\n";

// Two SHA-256 digests of 32 bytes make the 64 bytes of a SHA-512 digest, so the value has the
// right length without being the hash of any file. The same seed always gives the same string,
// which is how "rebuild" ties the candidate to the synced lockfile.
std::string sha512Sri(const std::string& seed) { return "sha512-" + base64::Encode(Sha256(seed) + Sha256(seed + "2")); }

// The arguments go into the JSON without escaping, so they must not contain quotes or backslashes.
std::string entry(const std::string& version, const std::string& resolved, const std::string& integrity) {
  return "{\"version\":\"" + version + "\",\"resolved\":\"" + resolved + "\",\"integrity\":\"" + integrity + "\"}";
}

// The name is used both as a folder and as the start of the file name, which fits unscoped
// packages only.
std::string npmTarball(const std::string& name, const std::string& version) {
  return "https://registry.npmjs.org/" + name + "/-/" + name + "-" + version + ".tgz";
}
std::string zvrTarball(const std::string& version) { return kRoute + "/left-pad/-/left-pad-" + version + ".tgz"; }

// A lockfile v3 of (install path, entry) pairs.
std::string lockfile(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The root entry is always written first, so every further entry can start with a comma and an
  // empty list still gives valid JSON.
  std::string out = "{\n  \"name\": \"app\",\n  \"lockfileVersion\": 3,\n  \"requires\": true,\n  \"packages\": {\n"
                    "    \"\": {\"name\": \"app\", \"dependencies\": {\"left-pad\": \"^1.2.0\"}}";
  for (const auto& [path, e] : entries) out += ",\n    \"" + path + "\": " + e;
  return out + "\n  }\n}\n";
}

// The members are filled by position, so the order of the fields in Candidate matters here. The
// integrity and the tarball have to stay equal to those of left-pad in syncedLock(), or a correct
// sync would no longer match its candidate.
Candidate leftPad() {
  return {"left-pad", "", "1.2.3", "", "1.2.3", "1.2.3-zvr.2", sha512Sri("rebuild"), zvrTarball("1.2.3-zvr.2"), false};
}

std::string beforeLock() {
  return lockfile({{"node_modules/left-pad", entry("1.2.3", npmTarball("left-pad", "1.2.3"), sha512Sri("upstream"))},
                   {"node_modules/other", entry("2.0.0", npmTarball("other", "2.0.0"), sha512Sri("other"))}});
}
// Only left-pad differs from beforeLock(); "other" is repeated unchanged, because a successful
// sync must not alter unrelated packages.
std::string syncedLock() {
  return lockfile({{"node_modules/left-pad", entry("1.2.3-zvr.2", zvrTarball("1.2.3-zvr.2"), sha512Sri("rebuild"))},
                   {"node_modules/other", entry("2.0.0", npmTarball("other", "2.0.0"), sha512Sri("other"))}});
}

// The tests share one small project with a manifest, a lockfile and an .npmrc, and point TMPDIR at
// an empty folder of their own. That makes tmpEmpty() meaningful: whatever is found there was left
// behind by the run under test.
class Apply : public fakemgr::FakeManagers {
 protected:
  void SetUp() override {
    FakeManagers::SetUp();
    tmp_ = base_ / "tmp";
    fs::create_directories(tmp_);
    const char* old = std::getenv("TMPDIR");
    // The value is copied before setenv, which may invalidate the pointer from getenv. The
    // optional keeps a variable that was not set apart from one set to an empty string.
    savedTmp_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    write(project_ / "package.json", "{\n  \"name\": \"app\",\n  \"dependencies\": {\n    \"left-pad\": \"^1.2.0\"\n  }\n}\n");
    write(project_ / "package-lock.json", beforeLock());
    write(project_ / ".npmrc", kNpmrc);
    // The expected result is kept outside the project, so projectFiles() does not see it and the
    // fake manager can copy it in.
    write(base_ / "synced.json", syncedLock());
  }
  void TearDown() override {
    // A variable that was not set before is removed again and not left empty, so later tests in
    // this process see the environment they started with.
    if (savedTmp_) ::setenv("TMPDIR", savedTmp_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    FakeManagers::TearDown();
  }
  // A fake npm: "--version" answers `version`, install runs `install`.
  void npm(const std::string& version, const std::string& install) {
    // The install text is shell code that runs in the working directory of the manager. Any other
    // subcommand prints nothing and succeeds. The version is placed in single quotes and so must
    // not contain one.
    script(bin_ / "npm", "case \"$1\" in --version) echo '" + version + "';; install) " + install + ";; esac");
  }
  // The target is a relative name, so the copy lands wherever the manager is started, which has to
  // be the staging folder and not the project.
  std::string copySynced() const { return "cp '" + (base_ / "synced.json").string() + "' package-lock.json"; }
  // The version is stated and not asked of the fake, so a test can plan for one release and let
  // the sync meet another.
  Result<Plan> plan(const std::string& managerVersion = "11.19.1") {
    PlanOptions options;
    options.ManagerVersion = managerVersion;
    return buildPlanForRegistry(project_.string(), {leftPad()}, kRoute, options);
  }
  std::map<std::string, std::string> projectFiles() const {
    std::map<std::string, std::string> out;
    // Comparing two of these maps finds added, removed and edited files. Modes and empty folders
    // are not recorded, so a test that cares about them has to check them itself.
    for (const auto& e : fs::recursive_directory_iterator(project_))
      if (e.is_regular_file()) out[e.path().string()] = *files::ReadFile(e.path().string(), files::Confinement::OwnTemporary());
    return out;
  }
  // Neither the temporary folder nor the user's folder for manager runs
  // keeps anything of a run.
  bool tmpEmpty() const { return fs::is_empty(tmp_) && (!fs::exists(runs_) || fs::is_empty(runs_)); }
  // The result is dereferenced without a check, so the file has to exist.
  std::string read(const fs::path& p) const { return *files::ReadFile(p.string(), files::Confinement::OwnTemporary()); }

  ExecRunner runner_;
  fs::path tmp_;
  std::optional<std::string> savedTmp_;
};

TEST(SanitizeNpmrc, KeepsTheRegistryAndOneCredential) {
  const std::string reg = kRoute;
  // The registry line is rewritten with a trailing slash whether or not it had one. The credential
  // has to belong to the path of the registry: a token for /python/ on the same host does not
  // count. An environment reference is refused even in a line that the sanitised file would drop.
  struct Case {
    const char* name;
    std::string npmrc;
    std::string want;  // the sanitised bytes, or "error: " and the message after the sentinel
  } cases[] = {
      {"scoped extras dropped",
       kNpmrc + "@corp:registry=https://npm.corp.example/\n//npm.corp.example/:_authToken=corp\n; note\n",
       "registry=https://libraries.zolvane.dev/javascript/\n//libraries.zolvane.dev/javascript/:_authToken=s3cret\n"},
      {"registry without trailing slash",
       "registry=https://libraries.zolvane.dev/javascript\n//libraries.zolvane.dev/javascript/:_authToken=t\n",
       "registry=https://libraries.zolvane.dev/javascript/\n//libraries.zolvane.dev/javascript/:_authToken=t\n"},
      {"basic identity kept encoded",
       "registry=https://libraries.zolvane.dev/javascript/\n//libraries.zolvane.dev/javascript/:_auth=" +
           base64::Encode("user:pw") + "\n",
       "registry=https://libraries.zolvane.dev/javascript/\n//libraries.zolvane.dev/javascript/:_auth=" +
           base64::Encode("user:pw") + "\n"},
      {"environment reference", kNpmrc + "cache=${HOME}/npm\n",
       "error: Zolvane registry credentials in .npmrc must not depend on inherited environment variables"},
      {"two methods", kNpmrc + "//libraries.zolvane.dev/javascript/:_auth=" + base64::Encode("u:p") + "\n",
       "error: Zolvane registry .npmrc must contain exactly one authentication method"},
      {"token for another path",
       "registry=https://libraries.zolvane.dev/javascript/\n//libraries.zolvane.dev/python/:_authToken=t\n",
       "error: Zolvane registry .npmrc does not contain authentication"},
      {"other registry", "registry=https://registry.npmjs.org/\n//libraries.zolvane.dev/javascript/:_authToken=t\n",
       "error: JavaScript synchronization requires registry=https://libraries.zolvane.dev/javascript/ in the project "
       ".npmrc"},
      {"identity without colon",
       "registry=https://libraries.zolvane.dev/javascript/\n//libraries.zolvane.dev/javascript/:_auth=" +
           base64::Encode("nocolon") + "\n",
       "error: Zolvane registry _auth in .npmrc is not a valid basic-auth identity"},
  };
  for (const Case& c : cases) {
    auto got = sanitizeNpmrc(c.npmrc, reg);
    // "error: " is seven characters long, hence substr(7) for the message that follows the
    // sentinel.
    if (c.want.rfind("error: ", 0) == 0) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_TRUE(Is(got.error(), errNotRepresentable())) << c.name;
      EXPECT_EQ(got.error().Message(), errNotRepresentable().Message() + ": " + c.want.substr(7)) << c.name;
      // Error texts may end up in logs, so the token must not appear in one, whichever rule
      // refused the file.
      EXPECT_EQ(got.error().Message().find("s3cret"), std::string::npos) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->bytes, c.want) << c.name;
  }
  // The .npmrc is valid here and the registry argument is at fault: user information, a query and
  // a fragment are each refused.
  for (const char* bad : {"https://u:p@libraries.zolvane.dev/javascript", "https://libraries.zolvane.dev/js?x=1",
                          "https://libraries.zolvane.dev/js#frag"}) {
    auto got = sanitizeNpmrc(kNpmrc, bad);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error().Message(), std::string("invalid JavaScript synchronization registry \"") + bad + "\"");
  }
}

// A pre-release counts as lower than its release, so npm 11.18.0-rc.1 fails >=11.18.0, yet Yarn
// Berry accepts 2.0.0-rc.1. Yarn Classic has no minimum within its line but must have major
// version 1, so 4.5.0 is too new for it.
TEST(ManagerCapability, RefusesReleasesBelowTheVariantsMinimum) {
  struct Case {
    const char* variant;
    const char* version;
    const char* refusal;  // empty: accepted
  } cases[] = {
      {"npm", "11.17.9", "npm 11.17.9 does not meet the lockfile remediation requirement >=11.18.0"},
      {"npm", "11.18.0", ""},
      {"npm", "11.18.0-rc.1", "npm 11.18.0-rc.1 does not meet the lockfile remediation requirement >=11.18.0"},
      {"bun", "1.1.38", ""},
      {"bun", "1.1.37", "Bun 1.1.37 does not meet the lockfile remediation requirement >=1.1.38"},
      {"deno", "2.6.9", "Deno 2.6.9 does not meet the lockfile remediation requirement >=2.7.0"},
      {"pnpm-11", "6.35.0", "pnpm 6.35.0 does not meet the lockfile remediation requirement >=6.35.1"},
      {"pnpm-legacy", "10.0.0", ""},
      {"yarn-berry", "1.22.22", "Yarn Berry 1.22.22 does not meet the lockfile remediation requirement >=2.0.0"},
      {"yarn-berry", "2.0.0-rc.1", ""},
      {"yarn-classic", "4.5.0", "Yarn Classic 4.5.0 does not meet the lockfile remediation requirement 1.x"},
      {"yarn-classic", "1.22.22", ""},
  };
  for (const Case& c : cases) {
    Status st = validateManagerCapability(c.variant, c.version);
    // An empty refusal begins with the terminating NUL, so this branch handles the accepted
    // versions.
    if (!*c.refusal) {
      EXPECT_TRUE(st.ok()) << c.variant << " " << c.version << ": " << st.error().Message();
      continue;
    }
    ASSERT_FALSE(st.ok()) << c.variant << " " << c.version;
    EXPECT_TRUE(Is(st.error(), errNotRepresentable()));
    EXPECT_EQ(st.error().Message(), errNotRepresentable().Message() + ": " + c.refusal);
  }
  // "v11" cannot be read as a version at all, so it is reported as a failed validation and not as
  // a release that is too old.
  EXPECT_EQ(validateManagerCapability("npm", "v11").error().Message().rfind("validate package manager capability: ", 0), 0u);
}

TEST_F(Apply, SyncCommandsPerVariant) {
  Plan p;
  p.Root = stage_.string();
  // The second candidate is renamed to "b" and stands after left-pad, while the Deno argument
  // below lists npm:b first: the names are sorted and do not follow the order of the plan.
  p.Candidates = {leftPad(), leftPad()};
  p.Candidates[1].PackageName = "b";
  struct Case {
    ManagerVariant variant;
    std::string version;
    std::string name;
    std::string lastArg;
  } cases[] = {
      // npm is given its project on the command line: no workspace above.
      {ManagerVariant::kNpm, "11.19.1", "npm", stage_.string()},
      {ManagerVariant::kPnpm11, "11.0.1", "pnpm", "--pm-on-fail=ignore"},
      {ManagerVariant::kPnpmLegacy, "10.1.0", "pnpm", "--config.manage-package-manager-versions=false"},
      {ManagerVariant::kYarnBerry, "yarn@4.5.0", "corepack", "--mode=update-lockfile"},
      {ManagerVariant::kYarnBerry, "2.4.3", "yarn", "--skip-builds"},
      {ManagerVariant::kBun, "1.2.0", "bun", "--ignore-scripts"},
      {ManagerVariant::kDeno, "2.7.1", "deno", "--reload=npm:b,npm:left-pad"},
  };
  write(stage_ / ".npmrc", kNpmrc);
  for (const Case& c : cases) {
    p.Variant = c.variant;
    p.ManagerVersion = c.version;
    auto got = syncCommandForRegistry(kRoute, p);
    ASSERT_TRUE(got.ok()) << c.lastArg << ": " << got.error().Message();
    EXPECT_EQ(got->command.Name, c.name);
    EXPECT_EQ(got->command.Args.back(), c.lastArg);
    EXPECT_TRUE(got->cleanup().ok());
  }
  // A 1.x release under the Berry variant gets the error that asks for a version, not the
  // minimum-version refusal that validateManagerCapability gives for the same pair.
  p.Variant = ManagerVariant::kYarnBerry;
  p.ManagerVersion = "1.22.22";
  auto old = syncCommandForRegistry(kRoute, p);
  ASSERT_FALSE(old.ok());
  EXPECT_TRUE(Is(old.error(), errManagerVersionRequired()));
  EXPECT_EQ(old.error().Message(), "package manager version is required for Yarn Berry lockfile synchronization");
}

TEST_F(Apply, YarnClassicModulesFolderIsRemovedByCleanupAndByTheExitHooks) {
  Plan p;
  p.Root = stage_.string();
  p.Variant = ManagerVariant::kYarnClassic;
  p.ManagerVersion = "1.22.22";
  // The flag must be present and followed by its value, since the iterator is used without a
  // check.
  auto modulesOf = [](const Command& c) {
    auto it = std::find(c.Args.begin(), c.Args.end(), "--modules-folder");
    return *(it + 1);
  };
  auto first = syncCommandForRegistry(kRoute, p);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  const std::string modules = modulesOf(first->command);
  EXPECT_EQ(fs::path(modules).parent_path(), runs_);
  EXPECT_TRUE(fs::is_directory(stage_ / ".yarn-offline-cache"));
  ASSERT_TRUE(fs::is_directory(modules));
  // The folder for the first command goes away through its own cleanup. The second command below
  // never has its cleanup called, so only the exit hook can have removed that folder.
  ASSERT_TRUE(first->cleanup().ok());
  EXPECT_FALSE(fs::exists(modules));

  auto second = syncCommandForRegistry(kRoute, p);
  ASSERT_TRUE(second.ok());
  const std::string forced = modulesOf(second->command);
  ASSERT_TRUE(fs::is_directory(forced));
  exithook::Run();  // what a forced exit runs
  EXPECT_FALSE(fs::exists(forced));

  // An isolated directory that cannot be made leaves no modules folder.
  fs::remove_all(stage_ / ".yarn-links");
  write(stage_ / ".yarn-links", "a file in the way");
  auto blocked = syncCommandForRegistry(kRoute, p);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().Message().rfind("create isolated Yarn directory " + (stage_ / ".yarn-links").string(), 0), 0u)
      << blocked.error().Message();
  // The folders of all three attempts must be gone by now, whether by cleanup, by the hook or by
  // the failure path.
  EXPECT_TRUE(tmpEmpty());
}

TEST_F(Apply, StagingHoldsTheSanitisedCredentialAndTheExitHooksRemoveIt) {
  // The scoped registry line is there to be dropped: the staged file is compared with kNpmrc,
  // which lacks it.
  write(project_ / ".npmrc", kNpmrc + "@corp:registry=https://npm.corp.example/\n");
  auto pl = plan();
  ASSERT_TRUE(pl.ok()) << pl.error().Message();
  auto real = projectFS::open(project_.string());
  ASSERT_TRUE(real.ok());
  auto staged = stagePlan(*real, kRoute, *pl);
  ASSERT_TRUE(staged.ok()) << staged.error().Message();
  const fs::path dir = staged->dir;
  EXPECT_EQ(dir.parent_path(), runs_);
  EXPECT_EQ(dir.filename().string().rfind("zolva-jsremediate-sync-", 0), 0u);
  // The folder holds a credential, so it is open to its owner only, and the .npmrc inside is
  // readable and writable by the owner alone. The mask removes the special bits before the
  // comparison.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(read(dir / ".npmrc"), kNpmrc);
  EXPECT_EQ(fs::status(dir / ".npmrc").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The manifest is staged with the planned edit already made and the lockfile still in its old
  // state, so the manager has to derive the new lockfile from the new manifest.
  EXPECT_EQ(read(dir / "package.json"), pl->Changes[0].After);
  EXPECT_EQ(read(dir / "package-lock.json"), beforeLock());
  // The staged plan points at the copy and remembers the project in sourceRoot. The snapshots keep
  // the bytes of the project files under their project paths.
  EXPECT_EQ(staged->plan.Root, dir.string());
  EXPECT_EQ(staged->plan.sourceRoot, project_.string());
  EXPECT_EQ(staged->snapshots[(project_ / "package.json").string()].data, read(project_ / "package.json"));
  exithook::Run();  // a forced exit skips the clean-up
  EXPECT_FALSE(fs::exists(dir));
  // The hook has already removed the folder, and a cleanup that comes after it must still succeed.
  EXPECT_TRUE(staged->cleanup().ok());

  fs::remove(project_ / ".npmrc");
  auto refused = stagePlan(*real, kRoute, *pl);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), errNotRepresentable().Message() +
                                           ": JavaScript synchronization requires a project .npmrc for the Zolvane registry");
  EXPECT_TRUE(tmpEmpty());
}

TEST(EquivalentPlannedFile, AllowsOnlyAReformattedManifest) {
  // Numbers are compared as written, so 1.50 and 1.5 differ although their value is the same.
  // Order and white space may change, but a repeated member is refused even with equal values. Any
  // file other than package.json must match byte for byte, as the YAML case shows.
  const std::string planned = R"({"name":"app","dependencies":{"b":"1","a":"2"},"n":1.50})";
  struct Case {
    const char* path;
    std::string actual;
    bool equivalent;
  } cases[] = {
      {"/p/package.json", "{\n  \"dependencies\": {\n    \"a\": \"2\",\n    \"b\": \"1\"\n  },\n  \"n\": 1.50,\n  \"name\": \"app\"\n}\n", true},
      {"/p/package.json", R"({"name":"app","dependencies":{"b":"1","a":"2"},"n":1.5})", false},
      {"/p/package.json", R"({"name":"app","dependencies":{"b":"1","a":"2","c":"3"},"n":1.50})", false},
      {"/p/package.json", R"({"name":"app","name":"app","dependencies":{"b":"1","a":"2"},"n":1.50})", false},
      {"/p/pnpm-workspace.yaml", R"({"dependencies":{"a":"2","b":"1"},"n":1.50,"name":"app"})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(equivalentPlannedFile(c.path, c.actual, planned), c.equivalent) << c.actual;
  EXPECT_TRUE(equivalentPlannedFile("/p/.npmrc", "", ""));
}

// The address depends on the name alone, so two records of a package differ only in the version or
// integrity a case gives them.
jslockfile::Package lockedPackage(const std::string& name, const std::string& version, const std::string& integrity = "i") {
  jslockfile::Package p;
  p.Name = name;
  p.Version = version;
  p.Integrity = integrity;
  p.Resolved = "https://registry.npmjs.org/" + name;
  return p;
}

TEST(GraphVerification, UnrelatedAndTargetedRecords) {
  Plan p;
  p.Candidates = {leftPad()};
  // "other" is listed twice because copies are counted: a result that keeps only one of them is a
  // change. left-pad 1.0.0 shares the name of the candidate but not its version, so it must
  // survive the sync.
  p.ResolvedBefore = {lockedPackage("left-pad", "1.2.3"), lockedPackage("left-pad", "1.0.0"), lockedPackage("other", "2.0.0"), lockedPackage("other", "2.0.0")};
  const auto target = lockedPackage("left-pad", "1.2.3-zvr.2");
  struct Case {
    const char* name;
    std::vector<jslockfile::Package> after;
    std::string want;  // empty: passes
  } cases[] = {
      {"kept", {target, lockedPackage("left-pad", "1.0.0"), lockedPackage("other", "2.0.0"), lockedPackage("other", "2.0.0")}, ""},
      {"integrity changed", {target, lockedPackage("left-pad", "1.0.0"), lockedPackage("other", "2.0.0"), lockedPackage("other", "2.0.0", "j")},
       "package manager changed unrelated dependency artifacts"},
      {"one of two copies", {target, lockedPackage("left-pad", "1.0.0"), lockedPackage("other", "2.0.0")},
       "package manager changed unrelated dependency artifacts"},
      {"untouched removed, new added", {target, lockedPackage("left-pad", "1.1.0"), lockedPackage("other", "2.0.0"), lockedPackage("other", "2.0.0")},
       "targeted dependency graph has unexpected [left-pad@1.1.0] or missing untouched [left-pad@1.0.0] coordinates"},
  };
  for (const Case& c : cases) {
    // The first failing check decides the message. In the last case the unrelated packages are
    // intact, so the first check passes, and the swap of left-pad 1.0.0 for 1.1.0 is found by the
    // second.
    Status st = verifyUnrelatedGraph(c.after, p);
    if (st.ok()) st = verifyTargetGraph(c.after, p);
    if (c.want.empty()) {
      EXPECT_TRUE(st.ok()) << c.name << ": " << st.error().Message();
      continue;
    }
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_TRUE(Is(st.error(), errSyncUnverified())) << c.name;
    EXPECT_EQ(st.error().Message(), errSyncUnverified().Message() + ": " + c.want) << c.name;
  }
}

TEST_F(Apply, WritesTheVerifiedOutputs) {
  npm("11.19.1", copySynced());
  ::chmod((project_ / "package.json").c_str(), 0600);
  auto pl = plan();
  ASSERT_TRUE(pl.ok()) << pl.error().Message();
  // Only package.json is listed as a planned change. The lockfile is written as well, but its new
  // contents come from the sync and not from the plan.
  ASSERT_EQ(pl->Changes.size(), 1u);
  Status st = applyPlan(ctx_, &runner_, kRoute, *pl);
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(read(project_ / "package.json"), pl->Changes[0].After);
  // The manifest is edited in two places: the direct dependency is pinned to the rebuild, and an
  // entry keyed by name and old version redirects copies that other packages bring in.
  EXPECT_NE(pl->Changes[0].After.find("\"left-pad\": \"1.2.3-zvr.2\""), std::string::npos);
  EXPECT_NE(pl->Changes[0].After.find("\"left-pad@1.2.3\": \"1.2.3-zvr.2\""), std::string::npos);
  EXPECT_EQ(read(project_ / "package-lock.json"), syncedLock());
  // The mode was narrowed to 0600 before planning, and replacing the file must not widen it.
  EXPECT_EQ(fs::status(project_ / "package.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(tmpEmpty());
}

TEST_F(Apply, FaultsLeaveTheProjectAsItWas) {
  // The top-level copy is replaced correctly, but "other" still carries a nested left-pad 1.2.3. A
  // check of the top level alone would pass this lockfile.
  const std::string keepVulnerable =
      "printf '%s' '" +
      lockfile({{"node_modules/left-pad", entry("1.2.3-zvr.2", zvrTarball("1.2.3-zvr.2"), sha512Sri("rebuild"))},
                {"node_modules/other", entry("2.0.0", npmTarball("other", "2.0.0"), sha512Sri("other"))},
                {"node_modules/other/node_modules/left-pad", entry("1.2.3", npmTarball("left-pad", "1.2.3"), sha512Sri("upstream"))}}) +
      "' > package-lock.json";
  const std::string lock = (project_ / "package-lock.json").string();
  struct Case {
    const char* name;
    std::string version, install, want;
  } cases[] = {
      {"edits package.json", "11.19.1", "echo '{\"name\":\"app\",\"dependencies\":{\"x\":\"1\"}}' > package.json",
       "package manager modified staged input "},
      {"keeps the vulnerable copy", "11.19.1", keepVulnerable, "still contains vulnerable left-pad@1.2.3"},
      {"another release", "11.18.0", copySynced(),
       "planned npm@11.19.1 but the isolated sync resolved npm@11.18.0"},
      // The manager's last words say why.
      {"install fails", "11.19.1", "echo 'ERR_X lockfile broken' >&2; exit 3", "exit status 3: ERR_X lockfile broken"},
      {"removes the lockfile", "11.19.1", "rm package-lock.json", "package manager removed staged lockfile "},
  };
  for (const Case& c : cases) {
    // The fake and the plan are made anew for each case, and the project is recorded after
    // planning, so any difference found later comes from applyPlan.
    npm(c.version, c.install);
    auto pl = plan();
    ASSERT_TRUE(pl.ok()) << pl.error().Message();
    const auto before = projectFiles();
    Status st = applyPlan(ctx_, &runner_, kRoute, *pl);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_NE(st.error().Message().find(c.want), std::string::npos) << c.name << ": " << st.error().Message();
    EXPECT_EQ(projectFiles(), before) << c.name;
    EXPECT_TRUE(tmpEmpty()) << c.name;
  }
  // Planning accepts the old release; the refusal comes from applyPlan and again leaves no folder
  // behind.
  auto old = plan("11.17.9");
  ASSERT_TRUE(old.ok());
  Status st = applyPlan(ctx_, &runner_, kRoute, *old);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), errNotRepresentable().Message() +
                                      ": npm 11.17.9 does not meet the lockfile remediation requirement >=11.18.0");
  EXPECT_TRUE(tmpEmpty());
  (void)lock;
}

TEST_F(Apply, DriftAfterPlanningIsRefusedBeforeAnyCopy) {
  npm("11.19.1", copySynced());
  // Each drift runs between planning and applying. The first adds a single newline to the
  // lockfile, which is enough because the bytes are compared and not the meaning of the JSON.
  struct Case {
    const char* name;
    std::function<void()> drift;
    std::string want;
  } cases[] = {
      {"lockfile edited", [&] { write(project_ / "package-lock.json", beforeLock() + "\n"); },
       errPlanStale().Message() + ": " + (project_ / "package-lock.json").string() + " changed after planning"},
      {"new workspace manifest", [&] { write(project_ / "packages/x/package.json", "{}"); },
       errPlanStale().Message() + ": project package manifest set changed after planning: planned [" +
           (project_ / "package.json").string() + "], found [" + (project_ / "package.json").string() + " " +
           (project_ / "packages/x/package.json").string() + "]"},
      {"npmrc with an environment reference", [&] { write(project_ / ".npmrc", kNpmrc + "cache=${HOME}/x\n"); },
       errNotRepresentable().Message() +
           ": Zolvane registry credentials in .npmrc must not depend on inherited environment variables"},
  };
  for (const Case& c : cases) {
    auto pl = plan();
    ASSERT_TRUE(pl.ok()) << pl.error().Message();
    c.drift();
    // The record is taken after the drift, so a refused run has to keep the edit of the user and
    // not put the planned state back.
    const auto before = projectFiles();
    Status st = applyPlan(ctx_, &runner_, kRoute, *pl);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().Message(), c.want) << c.name;
    EXPECT_EQ(projectFiles(), before) << c.name;
    EXPECT_TRUE(tmpEmpty()) << c.name;
    // The next case plans again and needs the project as SetUp made it, so all three drifts are
    // undone here whichever one ran.
    fs::remove_all(project_ / "packages");
    write(project_ / "package-lock.json", beforeLock());
    write(project_ / ".npmrc", kNpmrc);
  }
}

TEST_F(Apply, PlansWithoutCandidatesOrPaths) {
  Plan empty;
  EXPECT_TRUE(applyPlan(ctx_, &runner_, kRoute, empty).ok());
  // The same empty plan succeeds with a runner, so the null check comes before the shortcut for a
  // plan that has nothing to do.
  EXPECT_EQ(applyPlan(ctx_, nullptr, kRoute, empty).error().Message(), "apply javascript remediation: runner is nil");
  empty.Changes.push_back({"/x/package.json", std::nullopt, "{}"});
  EXPECT_EQ(applyPlan(ctx_, &runner_, kRoute, empty).error().Message(),
            "apply javascript remediation: plan changes files without candidates");

  auto pl = plan();
  ASSERT_TRUE(pl.ok());
  Plan lockChange = *pl;
  lockChange.Changes = {{lockChange.Detection.LockfilePath, beforeLock(), "{}"}};
  EXPECT_EQ(validatePlanPaths(lockChange).error().Message(),
            "apply javascript remediation: lockfile " + lockChange.Detection.LockfilePath + " must not also be a planned change");
  Plan twice = *pl;
  // The repeated input appears once in the result, and the paths are sorted: "-" comes before "."
  // in ASCII, so package-lock.json stands ahead of package.json.
  twice.Inputs.push_back(twice.Inputs[0]);
  auto paths = validatePlanPaths(twice);
  ASSERT_TRUE(paths.ok());
  EXPECT_EQ(*paths, (std::vector<std::string>{(project_ / "package-lock.json").string(), (project_ / "package.json").string()}));
  Plan outside = *pl;
  // The path lies in the parent folder of the project, so it exists on the same file system but
  // outside the root of the plan.
  outside.Changes[0].Path = (base_ / "elsewhere/package.json").string();
  EXPECT_EQ(validatePlanPaths(outside).error().Message(), "apply javascript remediation: path " +
                                                              outside.Changes[0].Path + " is outside root " + outside.Root);
}

TEST_F(Apply, ADenoConfigurationCreatedDuringTheSyncIsRefused) {
  // The npm lockfile has to go, so that deno.lock is the only lockfile left to detect.
  fs::remove(project_ / "package-lock.json");
  fs::copy_file(fs::path(LOCKFILE_TESTDATA) / "deno/deno.lock", project_ / "deno.lock");
  write(project_ / "package.json", "{\n  \"name\": \"app\",\n  \"dependencies\": {\n    \"connect\": \"3.7.0\"\n  }\n}\n");
  auto graph = jslockfile::ReadAllResolvedPackages("deno", (project_ / "deno.lock").string());
  ASSERT_TRUE(graph.ok()) << graph.error().Message();
  Candidate c{"connect", "", "3.7.0", "", "3.7.0", "3.7.0-zvr.1", sha512Sri("connect"),
              kRoute + "/connect/-/connect-3.7.0-zvr.1.tgz", true};
  // The evidence for the installed artifact is taken from the lockfile just copied in, so the
  // candidate always describes the record that is really there.
  for (const auto& p : *graph)
    if (p.Name == "connect" && p.Version == "3.7.0") c.CurrentArtifact = implicitArtifactEvidence(p);
  PlanOptions options;
  options.ManagerVersion = "2.7.1";
  auto pl = buildPlanForRegistry(project_.string(), {c}, kRoute, options);
  ASSERT_TRUE(pl.ok()) << pl.error().Message();
  // The fake writes deno.json and then copies the project's own lockfile over the staged one. The
  // new configuration file has to be reported, although the lockfile alone would show no change.
  script(bin_ / "deno", "case \"$1\" in --version) echo 'deno 2.7.1';; install) echo '{}' > deno.json; cp '" +
                            (project_ / "deno.lock").string() + "' deno.lock;; esac");
  const auto before = projectFiles();
  Status st = applyPlan(ctx_, &runner_, kRoute, *pl);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(Is(st.error(), errSyncUnverified()));
  EXPECT_NE(st.error().Message().find("package manager created implicit configuration "), std::string::npos)
      << st.error().Message();
  EXPECT_NE(st.error().Message().find("/deno.json"), std::string::npos);
  EXPECT_EQ(projectFiles(), before);
  EXPECT_TRUE(tmpEmpty());
}

// The final phase on its own: a plan with a changed package.json and a
// new lockfile, written through writers that fail or race.
class FinalWrites : public Apply {
 protected:
  // The base SetUp must run first, because it creates the project that is planned, opened and
  // recorded here. The snapshots hold the state at this moment, so a test that changes a file or
  // its mode afterwards has to take them again.
  void SetUp() override {
    Apply::SetUp();
    auto pl = plan();
    ASSERT_TRUE(pl.ok()) << pl.error().Message();
    plan_ = *pl;
    auto real = projectFS::open(project_.string());
    ASSERT_TRUE(real.ok());
    real_.emplace(std::move(*real));
    for (const std::string& p : {(project_ / "package-lock.json").string(), (project_ / "package.json").string()})
      inputs_[p] = *real_->snapshot(p);
  }
  // The synced lockfile is passed in directly, so no manager runs. The writer argument stands in
  // for the real write, which lets a test record, fail or disturb each call.
  Status apply(const fileWriter& writer) {
    return applyVerifiedOutputsWithProjectAndWriter(*real_, inputs_, {}, syncedLock(), writer, plan_);
  }
  Plan plan_;
  std::optional<projectFS> real_;
  snapshotMap inputs_;
};

TEST_F(FinalWrites, InPathOrderEachAfterABoundaryCheck) {
  std::vector<std::string> order;
  // The writer records the name and then really writes, since the check before the next file reads
  // the project and has to find the bytes of the previous write.
  Status st = apply([&](const std::string& path, std::string_view data, mode_t mode) {
    order.push_back(fs::path(path).filename().string());
    return real_->writeFileAtomic(path, data, mode);
  });
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(order, (std::vector<std::string>{"package-lock.json", "package.json"}));
  // A lockfile the synchronisation left as it was is not written again.
  order.clear();
  // The project now holds the outputs, so snapshots, inputs and the earlier lockfile are all moved
  // to that state. Nothing differs any more, and the writer must not be called.
  inputs_[(project_ / "package-lock.json").string()] = *real_->snapshot((project_ / "package-lock.json").string());
  inputs_[(project_ / "package.json").string()] = *real_->snapshot((project_ / "package.json").string());
  plan_.Changes.clear();
  plan_.Inputs[0].Content = read(project_ / "package.json");
  plan_.LockfileBefore = syncedLock();
  ASSERT_TRUE(apply([&](const std::string& path, std::string_view, mode_t) {
                order.push_back(path);
                return OkStatus();
              }).ok());
  EXPECT_TRUE(order.empty());
}

TEST_F(FinalWrites, AFailingSecondWriteRestoresTheFirst) {
  ::chmod((project_ / "package-lock.json").c_str(), 0640);
  // The mode was changed after SetUp took its snapshot. Taking it again makes 0640 part of the
  // state that the rollback has to restore.
  inputs_[(project_ / "package-lock.json").string()] = *real_->snapshot((project_ / "package-lock.json").string());
  int calls = 0;
  Status st = apply([&](const std::string& path, std::string_view data, mode_t mode) -> Status {
    // Only the second call fails, and by path order that is package.json, so the lockfile has
    // already been replaced. Later calls go through, so a restore that uses this writer can still
    // work.
    if (++calls == 2) return NewError("disk full");
    return real_->writeFileAtomic(path, data, mode);
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "apply verified output " + (project_ / "package.json").string() + ": disk full");
  EXPECT_EQ(read(project_ / "package-lock.json"), beforeLock());
  EXPECT_EQ(fs::status(project_ / "package-lock.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(FinalWrites, AnEditBetweenWritesIsLeftAloneByTheRollback) {
  const std::string lock = (project_ / "package-lock.json").string();
  int calls = 0;
  Status st = apply([&](const std::string& path, std::string_view data, mode_t mode) -> Status {
    ZOLVA_RETURN_IF_ERROR(real_->writeFileAtomic(path, data, mode));
    // The edit lands just after the lockfile was written and before package.json is, which is
    // where the check between two writes has to notice it.
    if (++calls == 1) write(lock, "edited by someone else");
    return OkStatus();
  });
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(Is(st.error(), errPlanStale()));
  // Two errors are joined by a newline: the stale file that stopped the run, and the refusal of
  // the rollback to overwrite bytes that it did not write.
  EXPECT_EQ(st.error().Message(), errPlanStale().Message() + ": " + lock +
                                      " changed during final output application\nrefuse to overwrite concurrent change "
                                      "to " + lock + " during rollback");
  EXPECT_EQ(read(lock), "edited by someone else");
  // The run stopped before its second write, so the manifest still has the contents that were
  // planned from.
  EXPECT_EQ(read(project_ / "package.json"), *plan_.Inputs[0].Content);
}

}  // namespace
}  // namespace zolva::jsremediate
