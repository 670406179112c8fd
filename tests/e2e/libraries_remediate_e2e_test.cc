// `zolva libraries remediate` as a user meets it: the built program against
// the loopback libraries registry and OpenVEX feed, with fake npm scripts
// on the search path standing in for the project's package manager (the
// lockfile synchronisation runs against the default registry, which the
// scripts never contact). Asserts what reached the fake and that a failed
// apply leaves the project byte for byte as it was.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/files.h"
#include "base/json.h"
#include "base/sha256.h"
#include "fake/librariesregistry/fake_registry.h"
#include "fake/rawhttp/flaky_front.h"
#include "support/file_text.h"
#include "support/managers.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

// The tests run the built program as a child process and judge it by its exit status, its two
// output streams, the project's files and the requests an in-process fake server recorded. That
// server answers both the package lookups and the vulnerability feed, while a shell script named
// npm, first on PATH, answers for the package manager. SetUp locks left-pad at 1.2.3, publishes
// 1.2.3-zvr.2 as its fix, and stores the finished lockfile as synced.json, which the script copies
// into place when asked to install. Each test then changes files, script or server answers before
// it starts the program.
std::string sri(const std::string& seed) { return "sha512-" + base64::Encode(Sha256(seed) + Sha256(seed + "2")); }

// Appears in the tarball URLs and the .npmrc, while the lookups go to the loopback address passed
// by flag. The JSON test expects a tarball URL built from this value.
const std::string kRoute = "https://libraries.zolvane.dev/javascript";
// The token value doubles as a marker: the apply test searches both output streams for it, so the
// two must change together.
const std::string kNpmrc =
    "registry=https://libraries.zolvane.dev/javascript/\n//libraries.zolvane.dev/javascript/:_authToken=s3cret\n";
// By npm's range rules ^1.2.0 admits 1.2.3 but not the prerelease 1.2.3-zvr.2, so adopting the
// rebuild needs an edit here as well as in the lockfile.
const std::string kManifest = "{\n  \"name\": \"app\",\n  \"dependencies\": {\n    \"left-pad\": \"^1.2.0\"\n  }\n}\n";

// The JSON is pasted together without escaping, so no argument may hold a quote or a backslash.
std::string entry(const std::string& version, const std::string& resolved, const std::string& integrity) {
  return "{\"version\": \"" + version + "\", \"resolved\": \"" + resolved + "\", \"integrity\": \"" + integrity + "\"}";
}

// left-pad at `leftPad`, an unrelated package and one from a private
// registry.
std::string lockfile(const std::string& leftPad) {
  // The argument goes in as raw JSON and must be a whole object, as entry returns. The four spaces
  // before each key matter too: the faulty-manager test searches for them to insert another entry.
  return "{\n  \"name\": \"app\",\n  \"lockfileVersion\": 3,\n  \"requires\": true,\n  \"packages\": {\n"
         "    \"\": {\"name\": \"app\", \"dependencies\": {\"left-pad\": \"^1.2.0\"}},\n"
         "    \"node_modules/left-pad\": " + leftPad + ",\n"
         "    \"node_modules/other\": " + entry("2.0.0", "https://registry.npmjs.org/other/-/other-2.0.0.tgz", sri("other")) + ",\n"
         "    \"node_modules/evil\": " + entry("1.0.0", "https://npm.corp.example/evil/-/evil-1.0.0.tgz", sri("evil")) + "\n"
         "  }\n}\n";
}
std::string vulnerableEntry() { return entry("1.2.3", "https://registry.npmjs.org/left-pad/-/left-pad-1.2.3.tgz", sri("upstream")); }
// Version, URL and hash seed repeat what SetUp publishes for this rebuild, so the lockfile the
// fake install produces agrees with the registry.
std::string rebuiltEntry() { return entry("1.2.3-zvr.2", kRoute + "/left-pad/-/left-pad-1.2.3-zvr.2.tgz", sri("rebuild")); }

// The product named is the fixed rebuild, not the vulnerable version: the findings reported
// against 1.2.3 come from "fixed" statements about 1.2.3-zvr.2.
std::string statement(const std::string& id) {
  return "{\"vulnerability\":{\"name\":\"" + id + "\",\"aliases\":[]},\"products\":[{\"identifiers\":{\"purl\":"
         "\"pkg:npm/left-pad@1.2.3-zvr.2\"}}],\"status\":\"fixed\"}";
}

// gtest builds a new object for each test, so request counts start at zero and edits do not carry
// over. The project is in work; bin and tmp lie beside it, so neither the script nor temporary
// files show up in a snapshot of the project.
class RemediateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeUnsharedTempDir("zolva-remediate-e2e");
    for (const char* d : {"/work", "/bin", "/tmp"}) fs::create_directories(dir_ + d);
    // A fatal failure here makes gtest skip the test body, so no test runs against a server that
    // did not start.
    ASSERT_FALSE(reg_.Start().empty());
    // Two rebuilds are listed, and the tests expect the plan to name the second, the one the feed
    // calls fixed.
    reg_.AddNpmPackument("left-pad", {"1.2.3", "1.2.3-zvr.1", "1.2.3-zvr.2"});
    reg_.AddNpmVersion("left-pad", "1.2.3-zvr.2", sri("rebuild"), kRoute + "/left-pad/-/left-pad-1.2.3-zvr.2.tgz");
    reg_.AddNpmPackument("other", {"2.0.0"});
    // The location has to equal the name given to SetFeedDocument below; the tests count requests
    // for it under /openvex/v1/.
    reg_.SetFeedIndex(R"({"version":1,"packages":[{"id":"pkg:npm/left-pad","location":"npm/left-pad.openvex.json"}]})");
    std::string statements;
    // Twelve is two more than the text report lists, which gives its "... and 2 more" line. The
    // padding makes 3 into CVE-2024-03, so sorting as text keeps the numeric order.
    for (int i = 1; i <= 12; ++i) statements += (i > 1 ? "," : "") + statement(fmt::format("CVE-2024-{:02}", i));
    reg_.SetFeedDocument("npm/left-pad.openvex.json",
                         "{\"@context\":\"https://openvex.dev/ns/v0.2.0\",\"statements\":[" + statements + "]}");
    write("package.json", kManifest);
    write("package-lock.json", lockfile(vulnerableEntry()));
    write(".npmrc", kNpmrc);
    std::ofstream(dir_ + "/synced.json") << lockfile(rebuiltEntry());
    // The copy's source is absolute but its target is relative, so it replaces the lockfile in
    // whichever folder npm is run from.
    npm("echo 11.19.1", "cp '" + dir_ + "/synced.json' package-lock.json");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The name may include folders, which are created as needed; an existing file is overwritten.
  void write(const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(dir_ + "/work/" + name).parent_path());
    std::ofstream(dir_ + "/work/" + name, std::ios::binary) << text;
  }
  // The file must exist, since the result is dereferenced unchecked.
  std::string read(const std::string& name) { return *files::ReadFile(dir_ + "/work/" + name, files::Confinement::OwnTemporary()); }
  // The fake npm: `version` answers --version, `install` the synchronisation.
  void npm(const std::string& version, const std::string& install) {
    // Both arguments are pasted in as shell text, so a test can pass several commands or a nested
    // case. Any other subcommand matches no branch, prints nothing and exits 0. The mode is set
    // afterwards because a newly created file is not executable.
    const std::string path = dir_ + "/bin/npm";
    std::ofstream(path) << "#!/bin/sh\ncase \"$1\" in --version) " << version << ";; install) " << install
                        << ";; esac\n";
    ::chmod(path.c_str(), 0755);
  }
  // Comparing two of these maps shows an edited, added or removed file, but not a changed mode or
  // an empty folder.
  std::map<std::string, std::string> projectFiles() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_ + "/work"))
      if (e.is_regular_file()) out[e.path().string()] = *files::ReadFile(e.path().string(), files::Confinement::OwnTemporary());
    return out;
  }
  // An empty registry means the fixture's own server; a test passes another URL to put something
  // in front of it.
  ProgramResult zolva(std::vector<std::string> args, const std::string& registry = "") {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"libraries", "remediate", dir_ + "/work", "--ecosystems-url", registry.empty() ? reg_.url() : registry,
              "--no-color"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    // Names a file the fixture never creates, so credentials cannot come from a netrc of the
    // machine running the tests.
    o.env["NETRC"] = dir_ + "/no-netrc";
    // The fake npm must come before the system folders, or an installed npm would answer instead.
    o.env["PATH"] = dir_ + "/bin:/usr/bin:/bin";
    o.env["TMPDIR"] = dir_ + "/tmp";
    o.cwd = dir_;
    return RunProgram(o);
  }
  // With --no-auth no request may carry credentials, which the plan test checks. A test about
  // credentials has to call zolva directly.
  std::vector<std::string> feedArgs() { return {"--vex-url", reg_.url(), "--no-auth"}; }
  ProgramResult remediate(std::vector<std::string> extra) {
    std::vector<std::string> args = feedArgs();
    args.insert(args.end(), extra.begin(), extra.end());
    return zolva(args);
  }
  // TMPDIR belongs to this test alone, so anything found there after a run was left by the program
  // or by the script it started.
  bool tmpEmpty() { return fs::is_empty(dir_ + "/tmp"); }

  std::string dir_;
  fake::LibrariesRegistry reg_;
};

TEST_F(RemediateE2E, PlanReportListsTenFindingsAndWhatWouldChange) {
  auto r = remediate({});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string want = "Package manager: npm 11.19.1\nVulnerabilities: 12 vulnerabilities cited by the OpenVEX feed\n";
  // Ten of the twelve findings are spelt out, in numeric order.
  for (int i = 1; i <= 10; ++i) want += fmt::format("  left-pad 1.2.3  CVE-2024-{:02}  fixed in 1.2.3-zvr.2 (backport)\n", i);
  // The expected text stops in the middle of a line, and only that many characters are compared,
  // so the order of the ids after "fixes" is left open.
  want += "  ... and 2 more\nRemediations: 1 available\n  left-pad  1.2.3 -> 1.2.3-zvr.2  (fixes CVE-2024-";
  EXPECT_EQ(r.out.substr(0, want.size()), want) << r.out;
  EXPECT_TRUE(has(r.out, "Not checked: 1 package (1 non-public registry)\n  evil  1.0.0  non-public registry\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Changes to write: package.json, package-lock.json\n\n"
                         "(plan only - no changes written) Re-run with --apply to write them.\n"))
      << r.out;
  EXPECT_EQ(read("package.json"), kManifest);
  // Twelve findings on one package still cost one version lookup and one feed document.
  EXPECT_EQ(reg_.RequestCount("/javascript/left-pad/1.2.3-zvr.2"), 1);
  EXPECT_EQ(reg_.RequestCount("/openvex/v1/npm/left-pad.openvex.json"), 1);
  // The project's .npmrc holds a token for the production host; these requests go to another host
  // and must not carry it.
  for (const auto& req : reg_.Requests()) EXPECT_EQ(req.authorization, "") << req.target;
  EXPECT_TRUE(tmpEmpty());
}

// A registry back 0.3 s after the program starts (a restart) is asked
// again as the registry client's schedule says: the plan is made from
// every answer, as with the registry up from the start.
TEST_F(RemediateE2E, ARegistryBackAfterAMomentIsAskedAgain) {
  const int upstream = std::stoi(reg_.url().substr(reg_.url().rfind(':') + 1));
  fake::FlakyFront restarting({upstream, std::chrono::milliseconds(300)});
  // The feed and the registry both go through the front, so neither can be reached before it
  // listens.
  auto r = zolva({"--vex-url", restarting.url(), "--no-auth"}, restarting.url());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Remediations: 1 available\n  left-pad  1.2.3 -> 1.2.3-zvr.2")) << r.out;
  // Attempts made before the front listened never got this far, so a count of one still holds
  // after retries.
  EXPECT_EQ(reg_.RequestCount("/javascript/left-pad/1.2.3-zvr.2"), 1);
  EXPECT_EQ(reg_.RequestCount("/openvex/v1/npm/left-pad.openvex.json"), 1);
}

// The real pnpm 10 and 11 (scripts/test-managers.sh) asked for their
// release with a pnpm-workspace.yaml and its .pnpmfile.cjs (and a .yarnrc
// and .npmrc) in the temporary folder and in the folder above it, which
// holds the user's own folders too: the planted script never runs, and
// the check plans with the release itself.
TEST_F(RemediateE2E, ThePnpmProbeRunsNoPnpmfilePlantedAroundIt) {
  // Without node the planted script could not run at all, and its absence would prove nothing.
  if (!fs::exists("/usr/bin/node")) GTEST_SKIP() << "node is missing";
  const std::string planted = dir_ + "/planted.js";
  // The script leaves its working directory in a file named ran; that file's existence is the
  // evidence checked after each run.
  std::ofstream(planted) << "require('fs').appendFileSync('" << dir_ << "/ran', process.cwd() + '\\n');\n";
  for (const std::string& d : {dir_, dir_ + "/tmp"}) {
    // The pattern '**' claims the folders below as workspace members, including one the program
    // makes under tmp.
    std::ofstream(d + "/pnpm-workspace.yaml") << "packages: ['**']\n";
    std::ofstream(d + "/.pnpmfile.cjs") << "require('" << planted << "');\nmodule.exports = {hooks: {}};\n";
    std::ofstream(d + "/.yarnrc") << "yarn-path \"" << planted << "\"\n";
    std::ofstream(d + "/.npmrc") << "registry=http://127.0.0.1:1/\n";
  }
  // Leaves pnpm-lock.yaml as the project's one lockfile, so pnpm is the manager that gets probed.
  fs::remove(dir_ + "/work/package-lock.json");
  write("pnpm-lock.yaml", "lockfileVersion: '9.0'\n\nimporters:\n\n  .:\n    dependencies:\n      left-pad:\n"
                          "        specifier: ^1.2.0\n        version: 1.2.3\n\npackages:\n\n  left-pad@1.2.3:\n"
                          "    resolution: {integrity: " + sri("upstream") + "}\n\nsnapshots:\n\n  left-pad@1.2.3: {}\n");
  int ran = 0;
  // The first value is a folder under ManagersDir, the second the start of the manager name and
  // release the report must show.
  for (const auto& [label, release] : std::vector<std::pair<std::string, std::string>>{
           {"pnpm10", "pnpm (pnpm-legacy) 10."}, {"pnpm11", "pnpm (pnpm-11) 11."}}) {
    const std::string bin = (ManagersDir() / label / "bin").string();
    if (!fs::exists(bin + "/pnpm")) continue;
    SCOPED_TRACE(label);
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    // The zolva helper is not used because it puts the fake bin folder on PATH, where this test
    // needs a real pnpm.
    o.args = {"libraries", "remediate", dir_ + "/work", "--ecosystems-url", reg_.url(), "--no-color", "--check"};
    for (const std::string& a : feedArgs()) o.args.push_back(a);
    o.env = IsolatedEnv(dir_);
    o.env["NETRC"] = dir_ + "/no-netrc";
    o.env["PATH"] = bin + ":/usr/bin:/bin";
    o.env["TMPDIR"] = dir_ + "/tmp";
    o.cwd = dir_;
    auto r = RunProgram(o);
    EXPECT_FALSE(fs::exists(dir_ + "/ran")) << ReadText(dir_ + "/ran");
    // Cleared so that the next release is judged on its own; removing a file that is not there is
    // no error.
    fs::remove(dir_ + "/ran");
    EXPECT_TRUE(has(r.out, "Package manager: " + release)) << r.out << r.err;
    ++ran;
  }
  // A missing release is passed over in the loop, so the test counts as skipped only when neither
  // was found.
  if (ran == 0) GTEST_SKIP() << "pnpm is missing: run scripts/test-managers.sh";
}

TEST_F(RemediateE2E, CheckFailsQuietlyAndJsonIsOneDocument) {
  auto check = remediate({"--check"});
  EXPECT_EQ(check.status, 1);
  // Status 1 is the check's verdict here, not a failure of the program, so no error may be
  // printed.
  EXPECT_FALSE(has(check.err, "Error")) << check.err;
  EXPECT_TRUE(has(check.out, "FAIL: Remediations are available but not adopted.")) << check.out;

  auto none = remediate({"--check", "--format", "none"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");

  auto json = remediate({"--check", "-o", "json"});
  EXPECT_EQ(json.status, 1);
  nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["mode"], "check");
  EXPECT_EQ(doc["remediationsAvailable"], 1);
  EXPECT_EQ(doc["vulnerabilitiesFound"], 12);
  EXPECT_EQ(doc["variant"], "npm");
  // Arrays compare in order, so the manifest has to come before the lockfile.
  EXPECT_EQ(doc["changes"], nlohmann::json::parse(R"([{"path":"package.json","action":"update"},
                                                       {"path":"package-lock.json","action":"update"}])"));
  EXPECT_EQ(doc["remediations"][0]["tarballURL"], kRoute + "/left-pad/-/left-pad-1.2.3-zvr.2.tgz");

  // Nothing to remediate.
  write("package-lock.json", "{\"name\":\"app\",\"lockfileVersion\":3,\"requires\":true,\"packages\":{\"\":{},"
                             "\"node_modules/other\":" + entry("2.0.0", "https://registry.npmjs.org/other/-/other-2.0.0.tgz", sri("other")) + "}}");
  auto clean = remediate({"--check", "-o", "json"});
  ASSERT_EQ(clean.status, 0) << clean.err;
  nlohmann::json empty = nlohmann::json::parse(clean.out);
  EXPECT_EQ(empty["changes"], nlohmann::json::array());
  EXPECT_EQ(empty["remediations"], nlohmann::json::array());
  EXPECT_EQ(empty["variant"], "npm");  // as a run with something to plan says
  // The ordered type keeps the keys as the document wrote them; the plain json type sorts them,
  // which would put "changes" ahead of "root".
  EXPECT_EQ(nlohmann::ordered_json::parse(clean.out).begin().key(), "root");
}

TEST_F(RemediateE2E, ApplyWritesWhatTheManagerProduced) {
  auto r = remediate({"--apply"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Changes written: package.json, package-lock.json\n\nOK: Lockfile synchronized. Run your install "
                         "command to materialize the remediated packages.\n"))
      << r.out;
  // The lockfile is taken from the manager byte for byte, not written out again by the program.
  EXPECT_EQ(read("package-lock.json"), lockfile(rebuiltEntry()));
  const std::string manifest = read("package.json");
  // The rebuild is pinned twice: as the direct dependency, in place of the range, and under a key
  // that names the vulnerable version.
  EXPECT_TRUE(has(manifest, "\"left-pad\": \"1.2.3-zvr.2\"")) << manifest;
  EXPECT_TRUE(has(manifest, "\"left-pad@1.2.3\": \"1.2.3-zvr.2\"")) << manifest;
  EXPECT_EQ(read(".npmrc"), kNpmrc);
  EXPECT_FALSE(has(r.out + r.err, "s3cret"));
  EXPECT_TRUE(tmpEmpty());
}

TEST_F(RemediateE2E, FaultyManagersLeaveTheProjectUntouched) {
  const std::string synced = "cp '" + dir_ + "/synced.json' package-lock.json";
  // The lambda runs at once and yields a lockfile whose top-level left-pad is the rebuild while a
  // copy nested under other is still 1.2.3.
  std::ofstream(dir_ + "/both.json") << [&] {
    std::string lock = lockfile(rebuiltEntry());
    lock.insert(lock.find("    \"node_modules/other\""), "    \"node_modules/other/node_modules/left-pad\": " + vulnerableEntry() + ",\n");
    return lock;
  }();
  // Each row breaks one thing. The first still installs the good lockfile, so the manifest edit
  // alone is at fault. The third script looks at its working directory and answers 11.18.0 inside
  // the sync folder and 11.19.1 elsewhere; 11.18.0 meets the minimum, so what fails is the
  // mismatch. In the last, 11.17.9 falls just below that minimum.
  struct Case {
    const char* name;
    std::string version, install, want;
  } cases[] = {
      {"edits package.json", "echo 11.19.1", "echo '{\"name\":\"app\"}' > package.json; " + synced,
       "package manager modified staged input "},
      {"keeps the vulnerable copy", "echo 11.19.1", "cp '" + dir_ + "/both.json' package-lock.json",
       "still contains vulnerable left-pad@1.2.3"},
      {"reports another release", "case \"$PWD\" in *zolva-jsremediate-sync-*) echo 11.18.0;; *) echo 11.19.1;; esac",
       synced, "planned npm@11.19.1 but the isolated sync resolved npm@11.18.0"},
      {"too old", "echo 11.17.9", synced, "npm 11.17.9 does not meet the lockfile remediation requirement >=11.18.0"},
  };
  // The rows share one project without a reset, which works because each run has to leave it as it
  // found it.
  for (const Case& c : cases) {
    npm(c.version, c.install);
    const auto before = projectFiles();
    auto r = remediate({"--apply"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(has(r.err, c.want)) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(projectFiles(), before) << c.name;
    EXPECT_TRUE(tmpEmpty()) << c.name;
  }
}

// A tree shaped like npm/cli's: the root declares its workspaces by
// pattern, and a workspace carries a test fixture that is broken on purpose.
// The fixture is named in a warning and kept, unread, among the inputs, so
// plan and apply go on; a broken declared workspace still fails the run.
TEST_F(RemediateE2E, ABrokenFixtureOutsideTheWorkspacesIsSkippedWithAWarning) {
  // The star covers one level: workspaces/arborist is a member, the fixture deeper inside it is
  // not, and workspaces/old matches but is taken out again by the "!" pattern.
  const std::string manifest =
      "{\n  \"name\": \"app\",\n  \"workspaces\": [\"docs\", \"workspaces/*\", \"!workspaces/old\"],\n"
      "  \"dependencies\": {\n    \"left-pad\": \"^1.2.0\"\n  }\n}\n";
  // Unquoted, 1.0.0 is no JSON number, so the parser rejects the file.
  const std::string broken = "{\n  \"name\": \"bad\",\n  \"version\": 1.0.0\n}\n";
  write("package.json", manifest);
  write("docs/package.json", "{\"name\": \"docs\"}\n");
  write("workspaces/arborist/package.json", "{\"name\": \"@npmcli/arborist\"}\n");
  for (const char* fixture : {"workspaces/arborist/test/fixtures/bad/package.json", "workspaces/old/package.json"})
    write(fixture, broken);
  // The plan has to run first: it writes nothing, so apply starts from the same vulnerable
  // project.
  for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"--apply"}}) {
    SCOPED_TRACE(mode.empty() ? "plan" : "apply");
    auto r = remediate(mode);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* fixture : {"workspaces/arborist/test/fixtures/bad/package.json", "workspaces/old/package.json"})
      EXPECT_TRUE(has(r.err, "Warning: skipped " + dir_ + "/work/" + fixture +
                                 ": no workspace of the project, and it does not parse ("))
          << r.err;
    // The valid member must draw no warning. The fixture's longer path does not contain this text,
    // so its own warning cannot match.
    EXPECT_FALSE(has(r.err, "workspaces/arborist/package.json")) << r.err;
    EXPECT_TRUE(has(r.out, mode.empty() ? "Changes to write: package.json, package-lock.json"
                                        : "Changes written: package.json, package-lock.json"))
        << r.out;
  }
  EXPECT_EQ(read("workspaces/arborist/test/fixtures/bad/package.json"), broken);
  EXPECT_TRUE(has(read("package.json"), "\"left-pad\": \"1.2.3-zvr.2\"")) << read("package.json");

  // A declared workspace that does not parse ends the run, as the root does.
  write("package.json", manifest);
  // The apply above rewrote the manifest and the lockfile, so both are put back before the next
  // fault is tried.
  write("package-lock.json", lockfile(vulnerableEntry()));
  write("workspaces/arborist/package.json", broken);
  auto r = remediate({});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "parse project package manifest " + dir_ + "/work/workspaces/arborist/package.json: ")) << r.err;
}

TEST_F(RemediateE2E, ApplyNeedsAProjectNpmrc) {
  fs::remove(dir_ + "/work/.npmrc");
  auto r = remediate({"--apply"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "--apply needs a project .npmrc pointing at the Zolvane registry, and " + dir_ +
                             "/work has none: run 'zolva auth configure-npm' first"))
      << r.err;
  // The refusal comes before the manifest is touched.
  EXPECT_EQ(read("package.json"), kManifest);
}

TEST_F(RemediateE2E, FeedFailuresEndWithTheFlagsHint) {
  reg_.SetStatus("/openvex/v1/index.json", 401);
  // Called directly because remediate would add --no-auth, and this run needs a token to show that
  // it stays away from the feed.
  auto r = zolva({"--vex-url", reg_.url(), "--ignore-netrc", "--token", "registry-token"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "scan the resolved tree against the OpenVEX feed: ")) << r.err;
  EXPECT_TRUE(has(r.err, "(the mirror wants credentials; --ignore-netrc suppressed the ~/.netrc lookup)")) << r.err;
  EXPECT_EQ(r.out, "");
  // Only feed requests are checked, since the token is meant for the registry; rfind at position 0
  // tests for the prefix.
  for (const auto& req : reg_.Requests())
    if (req.target.rfind("/openvex/", 0) == 0) { EXPECT_EQ(req.authorization, "") << req.target; }

  // The two modes exclude each other, and the message has to name the conflicting flag.
  auto both = zolva({"--vex-url", reg_.url(), "--check", "--apply", "--no-auth"});
  EXPECT_EQ(both.status, 1);
  EXPECT_TRUE(has(both.err, "check")) << both.err;
}

}  // namespace
}  // namespace zolva::testing
