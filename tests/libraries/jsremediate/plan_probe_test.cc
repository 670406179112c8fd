// remediate-probe plan: pins, override rules, candidate checks and the
// Yarn Berry key on small projects, each plan planned twice from its own
// record; then one project of every manager variant from the codecs' test
// lockfiles.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "libraries/jsremediate/versions.h"
#include "libraries/lockfile/detect.h"
#include "libraries/lockfile/resolved.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kNpm = "https://registry.npmjs.org/";

// The result of one probe run. The plan is filled only when the status is 0 and stays a JSON null
// otherwise, so a test must check the status before it looks inside.
struct PlanRun {
  int status = -1;
  json plan;
  std::string err;
};

// Builds one candidate record. An empty registry name falls back to the package name, and
// provenanceVerified is true exactly when artifact evidence is given, so the two cannot disagree
// in a test.
json candidate(const std::string& name, const std::string& current, const std::string& base, const std::string& target,
               const std::string& artifact = "", const std::string& registryName = "") {
  return {{"packageName", name},
          {"registryName", registryName.empty() ? name : registryName},
          {"currentVersion", current},
          {"currentArtifact", artifact},
          {"baseVersion", base},
          {"remediatedVersion", target},
          {"provenanceVerified", !artifact.empty()}};
}

// Gives each test a fresh folder. The project sits in app, while the candidates and the captured
// stderr lie beside it, so the harness adds no files of its own to the project being planned.
class PlanProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests in one process share
    // the path, which is why it is emptied before each one.
    dir_ = fs::temp_directory_path() / ("zolva-plan-probe-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "app");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path app() const { return dir_ / "app"; }
  void write(const std::string& name, const std::string& text) {
    // Creates the parent folders first, so nested names such as packages/a/package.json can be
    // written directly.
    fs::create_directories((app() / name).parent_path());
    std::ofstream(app() / name, std::ios::binary) << text;
  }
  // A package-lock.json v3 of (install path, version, resolved) entries.
  void npmLock(const std::vector<std::tuple<std::string, std::string, std::string>>& entries) {
    // The root entry is always there, so each package added below can start with a comma, and an
    // empty list still gives valid JSON.
    std::string packages = R"("": {"name": "app"})";
    for (const auto& [path, version, resolved] : entries)
      packages += ",\"" + path + "\":{\"version\":\"" + version + "\",\"resolved\":\"" + resolved + "\"}";
    write("package-lock.json", R"({"name":"app","lockfileVersion":3,"requires":true,"packages":{)" + packages + "}}");
  }
  // Runs the probe binary through the shell and collects its exit status, stdout and stderr. The
  // paths and the version are put in single quotes, so they may hold blanks but no single quote.
  PlanRun plan(const json& candidates, const std::string& managerVersion) {
    std::ofstream(dir_ / "candidates.json") << candidates.dump();
    std::string cmd = "'" + std::string(REMEDIATE_PROBE_BIN) + "' plan '" + app().string() + "' '" +
                      (dir_ / "candidates.json").string() + "' --registry https://libraries.example";
    // An empty version leaves the option off the command line instead of passing an empty value.
    if (!managerVersion.empty()) cmd += " --manager-version '" + managerVersion + "'";
    // popen with "r" hands over only stdout. Sending stderr to a file keeps messages out of the
    // JSON and lets them be compared separately.
    cmd += " 2>'" + (dir_ / "stderr").string() + "'";
    PlanRun run;
    FILE* out = ::popen(cmd.c_str(), "r");
    std::string text;
    char buf[8192];
    while (size_t n = std::fread(buf, 1, sizeof buf, out)) text.append(buf, n);
    // All output has been read up to its end before this call, which waits for the probe to exit.
    // The stderr file is therefore complete when it is opened next.
    run.status = WEXITSTATUS(::pclose(out));
    std::ifstream e(dir_ / "stderr");
    run.err.assign(std::istreambuf_iterator<char>(e), {});
    // A failed run need not print JSON, and parsing it would throw and hide the status and message
    // the test wants to check.
    if (run.status == 0) run.plan = json::parse(text);
    return run;
  }
  // The package.json a plan writes; empty when it changes none.
  static std::string manifestAfter(const PlanRun& run) {
    // Returns the new text of the first change whose path ends in /package.json. The manifest of a
    // nested package would match too, so this suits plans that change only the root one.
    for (const auto& c : run.plan["changes"])
      if (c["path"].get<std::string>().ends_with("/package.json")) return c["after"];
    return "";
  }

  fs::path dir_;
};

TEST_F(PlanProbe, PinsAndRules) {
  struct Case {
    const char* name;
    std::string manifest;
    std::vector<std::tuple<std::string, std::string, std::string>> lock;
    // The current and base versions differ once a package has been remediated. In the advanced row
    // they are 4.17.20-zvr.1 and 4.17.20, and the plan sets a rule for each, both leading to
    // 4.17.20-zvr.2.
    json candidates;
    std::string version;
    std::string want;  // the package.json after, or "error: " and the message
  } cases[] = {
      {"range pinned", R"({"dependencies":{"lodash":"^4.17.0"}})",
       {{"node_modules/lodash", "4.17.20", kNpm + "lodash/-/lodash-4.17.20.tgz"}},
       json::array({candidate("lodash", "4.17.20", "4.17.20", "4.17.20-zvr.2")}), "11.0.0",
       R"({"dependencies":{"lodash":"4.17.20-zvr.2"},"overrides":{"lodash@4.17.20":"4.17.20-zvr.2"}})"},
      {"range reaches no base", R"({"dependencies":{"lodash":"~4.17.21"}})",
       {{"node_modules/lodash", "4.17.20", kNpm + "lodash/-/lodash-4.17.20.tgz"}},
       json::array({candidate("lodash", "4.17.20", "4.17.20", "4.17.20-zvr.2")}), "11.0.0",
       R"({"dependencies":{"lodash":"~4.17.21"},"overrides":{"lodash@4.17.20":"4.17.20-zvr.2"}})"},
      {"two bases", R"({"dependencies":{"lodash":"^4.17.0"}})",
       {{"node_modules/lodash", "4.17.20", kNpm + "lodash/-/lodash-4.17.20.tgz"},
        {"node_modules/a/node_modules/lodash", "4.17.21", kNpm + "lodash/-/lodash-4.17.21.tgz"}},
       json::array({candidate("lodash", "4.17.20", "4.17.20", "4.17.20-zvr.2"),
                    candidate("lodash", "4.17.21", "4.17.21", "4.17.21-zvr.1")}),
       "11.0.0",
       "error: javascript remediation is not safely representable: direct dependency lodash range \"^4.17.0\" matches 2 "
       "resolved bases"},
      {"newer than target", R"({"dependencies":{"lodash":"^4.17.0"}})",
       {{"node_modules/lodash", "4.17.20-zvr.3", "https://libraries.example/javascript/lodash/-/lodash-4.17.20-zvr.3.tgz"},
        {"node_modules/a/node_modules/lodash", "4.17.20", kNpm + "lodash/-/lodash-4.17.20.tgz"}},
       json::array({candidate("lodash", "4.17.20", "4.17.20", "4.17.20-zvr.2")}), "11.0.0",
       "error: javascript remediation is not safely representable: direct dependency lodash range \"^4.17.0\" may "
       "resolve to 4.17.20-zvr.3, which is newer than target 4.17.20-zvr.2"},
      {"alias npm 10", R"({"dependencies":{"my-lodash":"npm:lodash@^4.17.0"}})",
       {{"node_modules/lodash", "4.17.20", kNpm + "lodash/-/lodash-4.17.20.tgz"}},
       json::array({candidate("lodash", "4.17.20", "4.17.20", "4.17.20-zvr.2")}), "10.9.0",
       "error: javascript remediation is not safely representable: npm cannot safely force npm alias my-lodash to "
       "registry package lodash transitively"},
      {"alias npm 11", R"({"dependencies":{"my-lodash":"npm:lodash@^4.17.0"}})",
       {{"node_modules/lodash", "4.17.20", kNpm + "lodash/-/lodash-4.17.20.tgz"}},
       json::array({candidate("lodash", "4.17.20", "4.17.20", "4.17.20-zvr.2")}), "11.0.0",
       R"({"dependencies":{"my-lodash":"npm:lodash@4.17.20-zvr.2"},"overrides":{"lodash@4.17.20":"4.17.20-zvr.2"}})"},
      {"advanced", R"({"overrides":{"lodash@4.17.20":"4.17.20-zvr.1"}})",
       {{"node_modules/lodash", "4.17.20-zvr.1", "https://libraries.example/javascript/lodash/-/lodash-4.17.20-zvr.1.tgz"}},
       json::array({candidate("lodash", "4.17.20-zvr.1", "4.17.20", "4.17.20-zvr.2")}), "11.0.0",
       R"({"overrides":{"lodash@4.17.20":"4.17.20-zvr.2","lodash@4.17.20-zvr.1":"4.17.20-zvr.2"}})"},
      {"already set", R"({"overrides":{"lodash@4.17.20":"4.17.21-zvr.1"}})",
       {{"node_modules/lodash", "4.17.20", kNpm + "lodash/-/lodash-4.17.20.tgz"}},
       json::array({candidate("lodash", "4.17.20", "4.17.20", "4.17.20-zvr.2")}), "11.0.0",
       "error: javascript remediation conflicts with an existing manifest rule: overrides.lodash@4.17.20 is already set"},
      {"overlaps", R"({"overrides":{"lodash":"^4.17.0"}})",
       {{"node_modules/lodash", "4.17.20", kNpm + "lodash/-/lodash-4.17.20.tgz"}},
       json::array({candidate("lodash", "4.17.20", "4.17.20", "4.17.20-zvr.2")}), "11.0.0",
       "error: javascript remediation conflicts with an existing manifest rule: overrides.lodash@4.17.20 overlaps "
       "existing rule lodash"},
      {"private source", R"({})",
       {{"node_modules/lodash", "4.17.20", "https://npm.private.example/lodash/-/lodash-4.17.20.tgz"}},
       json::array({candidate("lodash", "4.17.20", "4.17.20", "4.17.20-zvr.2")}), "11.0.0",
       "error: javascript remediation is not safely representable: remediation would replace a non-public source for "
       "lodash@4.17.20"},
      {"target does not advance", R"({})",
       {{"node_modules/lodash", "4.17.20-zvr.2", kNpm + "lodash/-/lodash-4.17.20-zvr.2.tgz"}},
       json::array({candidate("lodash", "4.17.20-zvr.2", "4.17.20", "4.17.20-zvr.2")}), "11.0.0",
       "error: javascript remediation is not safely representable: candidate for lodash has target \"4.17.20-zvr.2\" "
       "that does not advance current version \"4.17.20-zvr.2\""},
      {"declared twice", R"({"dependencies":{"lodash":"^4"},"devDependencies":{"lodash":"^4"}})",
       {{"node_modules/lodash", "4.17.20", kNpm + "lodash/-/lodash-4.17.20.tgz"}},
       json::array({candidate("lodash", "4.17.20", "4.17.20", "4.17.20-zvr.2")}), "11.0.0",
       "error: javascript remediation is not safely representable: lodash is declared in multiple dependency sections"},
  };
  // The rows share one project folder. Each round overwrites both the manifest and the lockfile,
  // so nothing from the row before is left.
  for (const Case& c : cases) {
    write("package.json", c.manifest);
    npmLock(c.lock);
    PlanRun run = plan(c.candidates, c.version);
    if (c.want.starts_with("error: ")) {
      EXPECT_NE(run.status, 0) << c.name;
      // The whole of stderr is compared, so an additional warning would fail the row. The seven
      // characters cut off are the "error: " marker of the table.
      EXPECT_EQ(run.err, "remediate-probe: " + c.want.substr(7) + "\n") << c.name;
      continue;
    }
    // Must stop the test on failure, because the plan is null then and the lookups below would not
    // work.
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(manifestAfter(run), c.want) << c.name;
    EXPECT_TRUE(run.plan["stable"].get<bool>()) << c.name;
    EXPECT_EQ(run.plan["variant"], "npm") << c.name;
  }
}

// The override already holds the exact target, so it is no conflict, unlike the "already set" row
// above, where the same key has another value.
TEST_F(PlanProbe, AReproducedManifestIsAnInputButNoChange) {
  const std::string manifest = "{\n  \"overrides\": {\"lodash@4.17.20\": \"4.17.20-zvr.2\"}\n}\n";
  write("package.json", manifest);
  // The root manifest has no workspaces field, yet this nested manifest is expected among the
  // inputs, while the one under node_modules is not.
  write("packages/a/package.json", "{\"name\":\"a\"}");
  write("node_modules/x/package.json", "{}");
  npmLock({{"node_modules/lodash", "4.17.20", kNpm + "lodash/-/lodash-4.17.20.tgz"}});
  PlanRun run = plan(json::array({candidate("lodash", "4.17.20", "4.17.20", "4.17.20-zvr.2")}), "11.0.0");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.plan["changes"].empty());
  // Stops before the entries are indexed. Exactly two inputs also proves that
  // node_modules/x/package.json was left out.
  ASSERT_EQ(run.plan["inputs"].size(), 2u);
  EXPECT_EQ(run.plan["inputs"][0]["path"], (app() / "package.json").string());
  // An input records the file's exact text, including its line breaks and blanks, even when the
  // plan changes nothing in it.
  EXPECT_EQ(run.plan["inputs"][0]["content"], manifest);
  EXPECT_EQ(run.plan["inputs"][1]["path"], (app() / "packages/a/package.json").string());
}

// The evidence of a lockfile entry without a resolved URL, as discovery
// records it.
std::string evidence(const fs::path& dir, const std::string& name, const std::string& version) {
  // Finds the lockfile in the folder, reads all its packages and derives the evidence from the
  // entry with this name and version. The lockfile must therefore be on disk before this is
  // called.
  auto detection = zolva::jslockfile::DetectPackageManager(dir.string());
  EXPECT_TRUE(detection.ok()) << detection.error().Message();
  auto packages = zolva::jslockfile::ReadAllResolvedPackages(detection->PackageManager, detection->LockfilePath);
  EXPECT_TRUE(packages.ok()) << packages.error().Message();
  for (const auto& p : *packages)
    if (p.Name == name && p.Version == version) return zolva::jsremediate::implicitArtifactEvidence(p);
  // A missing entry fails the test without ending it. The empty string returned then makes
  // candidate() mark the provenance as not verified.
  ADD_FAILURE() << name << "@" << version << " is not in " << dir;
  return "";
}

// A small Yarn Berry lockfile with the project itself and one package. The lodash entry is keyed
// by the requested range ^4.17.0 and resolves to 4.17.20; it has a checksum but no download URL,
// which is why the candidate needs evidence.
std::string berryLock() {
  std::string checksum;
  // Repeats two hex digits 64 times, giving a checksum of 128 digits.
  for (int i = 0; i < 64; ++i) checksum += "a1";
  return "__metadata:\n  version: 6\n  cacheKey: 8\n\n"
         "\"app@workspace:.\":\n  version: 0.0.0-use.local\n  resolution: \"app@workspace:.\"\n  dependencies:\n"
         "    lodash: \"npm:^4.17.0\"\n  languageName: unknown\n  linkType: soft\n\n"
         "\"lodash@npm:^4.17.0\":\n  version: 4.17.20\n  resolution: \"lodash@npm:4.17.20\"\n  checksum: " +
         checksum + "\n  languageName: node\n  linkType: hard\n";
}

TEST_F(PlanProbe, YarnBerryResolutionKeyByRelease) {
  write("package.json", R"({"name":"app","dependencies":{"lodash":"^4.17.0"}})");
  write("yarn.lock", berryLock());
  // Built after yarn.lock has been written, because the evidence is read from that file. Both
  // releases below use the same candidates.
  const json candidates =
      json::array({candidate("lodash", "4.17.20", "4.17.20", "4.17.20-zvr.1", evidence(app(), "lodash", "4.17.20"))});
  // Only the manager version changes between the rounds. For 3.6.0 the resolution key is the range
  // without its npm: prefix, for 4.5.0 the prefix is part of the key; the value carries the prefix
  // in both.
  for (auto [version, key] : {std::pair<const char*, const char*>{"3.6.0", "lodash@^4.17.0"}, {"4.5.0", "lodash@npm:^4.17.0"}}) {
    PlanRun run = plan(candidates, version);
    ASSERT_EQ(run.status, 0) << version << ": " << run.err;
    EXPECT_EQ(run.plan["variant"], "yarn-berry");
    // The key names the range that was requested, ^4.17.0, even though the same plan replaces that
    // range in dependencies with the exact target.
    EXPECT_EQ(manifestAfter(run), std::string(R"({"name":"app","dependencies":{"lodash":"4.17.20-zvr.1"},"resolutions":{")") +
                                      key + R"(":"npm:4.17.20-zvr.1"}})")
        << version;
    EXPECT_TRUE(run.plan["stable"].get<bool>());
  }
}

// Remediates the same package, connect 3.7.0, under each manager. The lockfile and the manager
// version together select the variant: the two pnpm rows use the same lockfile name but end in
// pnpm-legacy and pnpm-11.
TEST_F(PlanProbe, EveryVariantPlansTheSameTwice) {
  const fs::path testdata = LOCKFILE_TESTDATA;
  struct Case {
    const char* variant;
    const char* fixture;  // folder of the codecs' test data, or empty for an npm lockfile of our own
    const char* lockfile;
    const char* version;
    const char* changed;  // the file the plan writes besides package.json, or empty
  } cases[] = {
      {"npm", "", "package-lock.json", "11.0.0", ""},
      {"pnpm-legacy", "pnpm-v8", "pnpm-lock.yaml", "8.15.0", ""},
      {"pnpm-11", "pnpm-v9", "pnpm-lock.yaml", "11.0.1", "pnpm-workspace.yaml"},
      {"yarn-classic", "yarn-classic", "yarn.lock", "1.22.22", ""},
      {"yarn-berry", "yarn-berry", "yarn.lock", "4.18.1", ""},
      {"bun", "bun", "bun.lock", "1.4.5", ""},
      {"deno", "deno", "deno.lock", "2.9.6", ""},
  };
  for (const Case& c : cases) {
    // Starts each row from an empty project. A lockfile left by the row before would lie next to
    // the new one and could decide which manager is detected.
    fs::remove_all(app());
    fs::create_directories(app());
    write("package.json", "{\n  \"name\": \"app\",\n  \"dependencies\": {\n    \"connect\": \"3.7.0\"\n  }\n}\n");
    // Tests the first character, so an empty name selects the npm lockfile built here instead of a
    // copied fixture.
    if (*c.fixture) fs::copy_file(testdata / c.fixture / c.lockfile, app() / c.lockfile);
    else npmLock({{"node_modules/connect", "3.7.0", kNpm + "connect/-/connect-3.7.0.tgz"}});
    // The npm entry has a registry URL and goes without evidence. For the others it is taken from
    // the fixture, which has to be copied before this line.
    const json candidates = json::array({candidate("connect", "3.7.0", "3.7.0", "3.7.0-zvr.1",
                                                   *c.fixture ? evidence(app(), "connect", "3.7.0") : "")});
    PlanRun run = plan(candidates, c.version);
    ASSERT_EQ(run.status, 0) << c.variant << ": " << run.err;
    EXPECT_EQ(run.plan["variant"], c.variant);
    EXPECT_TRUE(run.plan["stable"].get<bool>()) << c.variant;
    // Looks for the pin with the blank after the colon, so it also fails if the manifest were
    // written out again in a compact form.
    EXPECT_NE(manifestAfter(run).find("\"connect\": \"3.7.0-zvr.1\""), std::string::npos) << c.variant << manifestAfter(run);
    // Only the pnpm 11 row gets here: its override goes into pnpm-workspace.yaml, while
    // package.json receives the pin.
    if (*c.changed) {
      ASSERT_EQ(run.plan["changes"].size(), 2u) << c.variant;
      EXPECT_EQ(run.plan["changes"][1]["path"], (app() / c.changed).string());
      // A null before means that the file did not exist, so the text checked next is the whole new
      // file and not an edit of an old one.
      EXPECT_TRUE(run.plan["changes"][1]["before"].is_null());
      EXPECT_EQ(run.plan["changes"][1]["after"], "overrides:\n  connect@3.7.0: 3.7.0-zvr.1\n");
    }
  }
}

}  // namespace
