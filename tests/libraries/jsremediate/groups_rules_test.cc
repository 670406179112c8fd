// Candidate groups, source checks and the override-rule tests, and the
// project manifest inputs with their Yarn refusals and patch files.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "libraries/jsremediate/errors.h"
#include "libraries/jsremediate/groups.h"
#include "libraries/jsremediate/manifest_inputs.h"
#include "libraries/jsremediate/provenance.h"
#include "libraries/jsremediate/rules.h"

namespace zolva::jsremediate {
namespace {

namespace fs = std::filesystem;

// Checks grouping, source and override-rule functions on hand-built values, then the collection of
// manifests and patch files from a real temporary folder. The early tests need no files. The
// ManifestInputs tests write a project under root_ and read it back through collect(), or call the
// workspace and patch-path functions directly. cand() uses the package name as the registry name
// too, so an alias case has to overwrite RegistryName afterwards. Most refusals are compared by
// their full message, so the wording is part of what these tests hold fixed.
Candidate cand(const std::string& name, const std::string& current, const std::string& base, const std::string& target) {
  Candidate c;
  c.PackageName = name;
  c.RegistryName = name;
  c.CurrentVersion = current;
  c.BaseVersion = base;
  c.RemediatedVersion = target;
  return c;
}

// integrity and resolved may be empty, which stands for a lockfile entry without that field.
jslockfile::Package rulePackage(const std::string& name, const std::string& version, const std::string& integrity,
                        const std::string& resolved) {
  jslockfile::Package p;
  p.Name = name;
  p.Version = version;
  p.Integrity = integrity;
  p.Resolved = resolved;
  return p;
}

TEST(CandidateGroups, OrderAndRefusals) {
  // Five candidates give two groups ordered by name, lodash before react. The repeated lodash
  // 1.10.0 collapses, leaving three.
  auto groups = candidateGroups({cand("react", "18.0.0", "18.0.0", "18.0.0-zvr.1"),
                                 cand("lodash", "4.17.21", "4.17.21", "4.17.21-zvr.1"),
                                 cand("lodash", "1.9.0", "1.9.0", "1.9.0-zvr.1"),
                                 cand("lodash", "1.10.0", "1.10.0", "1.10.0-zvr.1"),
                                 cand("lodash", "1.10.0", "1.10.0", "1.10.0-zvr.1")},
                                std::nullopt);
  ASSERT_TRUE(groups.ok()) << groups.error().Message();
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0][0].PackageName, "lodash");
  ASSERT_EQ((*groups)[0].size(), 3u);
  // Versions within a group are in text order, not semantic order: "1.10.0" comes before "1.9.0"
  // because '1' sorts before '9'.
  EXPECT_EQ((*groups)[0][0].BaseVersion, "1.10.0");
  EXPECT_EQ((*groups)[0][1].BaseVersion, "1.9.0");

  // The same package and version as a plain candidate but with an integrity, so the pair is not an
  // exact duplicate and cannot be collapsed.
  Candidate conflicting = cand("lodash", "1.10.0", "1.10.0", "1.10.0-zvr.1");
  conflicting.TargetIntegrity = "sha512-x";
  // One base may have one target. In the third case a is installed as both 1.2.3-zvr.2 and 1.2.3,
  // which share base 1.2.3 but ask for zvr.3 and zvr.2. A target must also be a rebuild of its own
  // base, so 1.2.4-zvr.1 fails for 1.2.3.
  struct Case {
    std::vector<Candidate> in;
    const char* message;
  } cases[] = {
      {{cand("lodash", "1.10.0", "1.10.0", "1.10.0-zvr.1"), conflicting},
       "javascript remediation is not safely representable: duplicate candidate lodash@1.10.0 carries conflicting "
       "remediation metadata"},
      {{cand("a", "1.2.3", "1.2.3", "1.2.4-zvr.1")}, "candidate for a has remediation \"1.2.4-zvr.1\" outside base \"1.2.3\""},
      {{cand("a", "1.2.3-zvr.2", "1.2.3", "1.2.3-zvr.3"), cand("a", "1.2.3", "1.2.3", "1.2.3-zvr.2")},
       "javascript remediation is not safely representable: a@1.2.3 has targets 1.2.3-zvr.3 and 1.2.3-zvr.2"},
      {{cand("Bad Name", "1.0.0", "1.0.0", "1.0.0-zvr.1")}, "invalid candidate package name \"Bad Name\""},
      {{cand("a", "v1.0.0", "1.0.0", "1.0.0-zvr.1")},
       "javascript remediation is not safely representable: candidate for a has invalid current semantic version "
       "\"v1.0.0\""},
  };
  for (const Case& c : cases) {
    auto got = candidateGroups(c.in, std::nullopt);
    ASSERT_FALSE(got.ok()) << c.message;
    EXPECT_EQ(got.error().Message(), c.message);
  }
  // A Yarn Berry alias name passes once the alias map vouches for it.
  Candidate alias = cand("my@alias", "1.0.0", "1.0.0", "1.0.0-zvr.1");
  alias.RegistryName = "real";
  // Without an alias map "my@alias" is judged as an ordinary package name and refused; the map has
  // to pair it with the candidate's registry name.
  EXPECT_FALSE(candidateGroups({alias}, std::nullopt).ok());
  EXPECT_TRUE(candidateGroups({alias}, std::map<std::string, std::string>{{"my@alias", "real"}}).ok());
}

TEST(SourceChecks, PublicRegistriesAndTheRoute) {
  EXPECT_TRUE(isPublicJavaScriptSource("https://registry.npmjs.org/a/-/a-1.tgz", ""));
  // Trailing slashes on the configured route are ignored, whereas the next check shows that a
  // doubled slash inside the package URL is not.
  EXPECT_TRUE(isPublicJavaScriptSource("https://libraries.example/javascript/a/-/a-1.tgz", "https://libraries.example/javascript//"));
  EXPECT_FALSE(isPublicJavaScriptSource("https://libraries.example/javascript//a", "https://libraries.example/javascript"));
  EXPECT_FALSE(isPublicJavaScriptSource("https://npm.private.example/a/-/a-1.tgz", "https://libraries.example/javascript"));
  // A path without a host proves no registry, so it is not public.
  EXPECT_FALSE(isPublicJavaScriptSource("/a/-/a-1.tgz", ""));

  // A SHA-512 digest has 64 bytes, which base64 writes as 86 characters and two '=' signs, so this
  // integrity is well formed.
  jslockfile::Package unresolved = rulePackage("a", "1.0.0", "sha512-" + std::string(86, 'A') + "==", "");
  Candidate c = cand("a", "1.0.0", "1.0.0", "1.0.0-zvr.1");
  c.provenanceVerified = true;
  // The candidate's artifact matches the package's integrity and its provenance is marked
  // verified, so the manager is the only thing that differs between the three calls below. npm
  // refuses an entry without a URL, while Deno and pnpm 11 accept it.
  c.CurrentArtifact = "sri:" + unresolved.Integrity;
  EXPECT_FALSE(trustedRegistrySource(ManagerVariant::kNpm, "", unresolved, c));
  EXPECT_TRUE(trustedRegistrySource(ManagerVariant::kDeno, "", unresolved, c));
  EXPECT_TRUE(trustedRegistrySource(ManagerVariant::kPnpm11, "", unresolved, c));

  // Yarn Classic forces one version tree-wide: every installed copy counts.
  std::vector<jslockfile::Package> graph = {rulePackage("a", "2.0.0", "", "https://registry.npmjs.org/a/-/a-2.0.0.tgz")};
  packageGraph g(graph);
  Status st = validateTreeWideRemediation(ManagerVariant::kYarnClassic, {cand("a", "1.0.0", "1.0.0", "1.0.0-zvr.1")}, g, "");
  EXPECT_EQ(st.error().Message(),
            "javascript remediation is not safely representable: yarn-classic would force remediated a over unresolved a@2.0.0");
  // An empty graph does not count as proof that no other copy exists, so it is refused rather than
  // passed.
  std::vector<jslockfile::Package> none;
  packageGraph empty(none);
  st = validateTreeWideRemediation(ManagerVariant::kYarnClassic, {cand("a", "1.0.0", "1.0.0", "1.0.0-zvr.1")}, empty, "");
  EXPECT_EQ(st.error().Message(),
            "javascript remediation is not safely representable: yarn-classic cannot prove the complete installed versions of a");
}

TEST(OverrideRules, SplitsAndOverlaps) {
  struct Split {
    const char* key;
    const char* name;
    const char* selector;
  } splits[] = {{"lodash@^4", "lodash", "^4"},
                {"@types/node@^18", "@types/node", "^18"},
                {"**/@types/node@^18", "**/@types/node", "^18"},
                {"react>lodash@^4", "lodash", "^4"},
                {"**/lodash", "**/lodash", ""}};
  for (const Split& s : splits) {
    overrideRule r = splitOverrideRule(s.key);
    EXPECT_EQ(r.name, s.name) << s.key;
    EXPECT_EQ(r.selector, s.selector) << s.key;
  }
  // 4.17.20 lies outside <4.17.0 but inside ^4.0.0. The rebuild 4.17.20-zvr.1 is a prerelease,
  // which an npm range admits only when it names a prerelease of the same version, so ^4.0.0 does
  // not cover it. A path such as webpack/lodash still counts as a rule for lodash.
  struct Overlap {
    const char* existing;
    const char* next;
    bool overlap;
  } overlaps[] = {{"lodash", "lodash@4.17.20", true},        {"lodash@<4.17.0", "lodash@4.17.20", false},
                  {"lodash@^4.0.0", "lodash@4.17.20", true}, {"**/lodash", "lodash", true},
                  {"webpack/lodash", "lodash", true},        {"@types/node", "node", false},
                  {"lodash@^4.0.0", "lodash@4.17.20-zvr.1", false}, {"lodash@npm:other@^4", "lodash@4.1.0", true}};
  for (const Overlap& o : overlaps) EXPECT_EQ(overrideRulesOverlap(o.existing, o.next), o.overlap) << o.existing << " " << o.next;
  // A target may advance when both sides are rebuilds of the same base and the number rises. Going
  // back, starting from the plain version and changing the base are all refused, and an npm: alias
  // prefix does not get in the way.
  EXPECT_TRUE(canAdvanceZVRTarget("4.17.20-zvr.1", "4.17.20-zvr.2"));
  EXPECT_FALSE(canAdvanceZVRTarget("4.17.20-zvr.2", "4.17.20-zvr.1"));
  EXPECT_FALSE(canAdvanceZVRTarget("4.17.20", "4.17.20-zvr.1"));
  EXPECT_FALSE(canAdvanceZVRTarget("4.17.21-zvr.1", "4.17.20-zvr.2"));
  EXPECT_TRUE(canAdvanceZVRTarget("npm:l@4.17.20-zvr.1", "npm:l@4.17.20-zvr.2"));
  // An @ inside the name is not supported as a resolution identity, while the one that opens a
  // scope is.
  EXPECT_FALSE(yarnBerryResolutionIdentitySupported("a@b"));
  EXPECT_TRUE(yarnBerryResolutionIdentitySupported("@scope/a"));
}

TEST(OverrideRules, NestedRulesAndPlannedConflicts) {
  existingRules rules;
  rules["react"].kind = strictjson::Kind::kObject;
  rules["react"].members.push_back({"lodash", strictjson::Value{strictjson::Kind::kString, false, "1.0.0", {}, {}}});
  EXPECT_EQ(overlappingJSONRule(rules, "lodash@4.17.20", ""), std::optional<std::string>("react.lodash"));
  plannedRules planned;
  ASSERT_TRUE(addPlannedRule(planned, "a@1.0.0", "1.0.0-zvr.1").ok());
  // Adding the same rule twice succeeds; a conflict arises only when the same key gets a different
  // target, as in the next call.
  ASSERT_TRUE(addPlannedRule(planned, "a@1.0.0", "1.0.0-zvr.1").ok());
  Status st = addPlannedRule(planned, "a@1.0.0", "1.0.0-zvr.2");
  EXPECT_EQ(st.error().Message(),
            "javascript remediation conflicts with an existing manifest rule: a@1.0.0 has targets 1.0.0-zvr.1 and 1.0.0-zvr.2");
}

class ManifestInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zolva-inputs-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // This folder is a sibling of root_, so removing root_ would leave it behind. Removing a
    // folder that was never made is not an error.
    fs::remove_all(outside());
    fs::remove_all(root_);
  }
  fs::path outside() const { return root_.parent_path() / ("zolva-inputs-outside-" + std::to_string(::getpid())); }
  // Writing a path again replaces its content, which lets a test change the root manifest between
  // two collect() calls.
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }
  // Reads package.json afresh on each call and passes on its bytes, so edits made in between are
  // seen. skipped_ is cleared first to keep one call's entries out of the next.
  Result<std::vector<FileInput>> collect(ManagerVariant v) {
    std::ifstream in(root_ / "package.json");
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    skipped_.clear();
    return collectProjectManifestInputs(root_.string(), (root_ / "package.json").string(), bytes, v, skipped_);
  }
  fs::path root_;
  std::vector<SkippedManifest> skipped_;
};

TEST_F(ManifestInputs, WorkspacesFetchersAndPatches) {
  write("package.json", R"({"dependencies":{"tool":"exec:./build.js"}})");
  write("packages/b/package.json", "{}");
  write("packages/a/package.json", R"({"dependencies":{"lodash":"patch:lodash@npm:4.17.20#./lodash.patch"}})");
  write("node_modules/x/package.json", "{}");
  write("vendor/z/package.json", "{}");
  auto got = collect(ManagerVariant::kNpm);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // The root, packages/a and packages/b. The manifests under node_modules and vendor are left out,
  // and npm does not object to the exec: entry.
  ASSERT_EQ(got->size(), 3u);
  // Results are sorted by path, so packages/a comes ahead of packages/b although it was written
  // later.
  EXPECT_EQ((*got)[1].Path, (root_ / "packages/a/package.json").string());

  // The same files are refused for Yarn, where an exec: dependency runs a script during the fetch.
  got = collect(ManagerVariant::kYarnClassic);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), errNotRepresentable()));
  EXPECT_EQ(got.error().Message(), "validate project package manifest " + (root_ / "package.json").string() +
                                       ": javascript remediation is not safely representable: Yarn dependencies entry "
                                       "\"tool\" uses an executable exec: fetch");

  // The new root manifest drops the exec: entry, as the refusal would otherwise come before
  // patches are looked at. "~/" in a patch reference means the project root.
  write("package.json", R"({"resolutions":{"lodash":"patch:lodash@npm:4.17.20#~/.yarn/patches/l.patch"}})");
  got = collect(ManagerVariant::kYarnBerry);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "read Yarn project patch " + (root_ / ".yarn/patches/l.patch").string() + ": file does not exist");
  write(".yarn/patches/l.patch", "diff");
  // "./lodash.patch" is relative to the folder of the manifest that names it, hence packages/a and
  // not the root.
  write("packages/a/lodash.patch", "diff a");
  got = collect(ManagerVariant::kYarnBerry);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // Three manifests and two patch files, all sorted together by path: .yarn first, then
  // package.json, then the patch and the manifest of packages/a, then packages/b.
  ASSERT_EQ(got->size(), 5u);
  EXPECT_EQ((*got)[0].Path, (root_ / ".yarn/patches/l.patch").string());
  EXPECT_EQ((*got)[2].Path, (root_ / "packages/a/lodash.patch").string());
}

// The workspace folders a root declares, read as each manager reads its
// declaration; a declaration of another shape declares every folder.
TEST_F(ManifestInputs, DeclaredWorkspaces) {
  // 200 letters without a 'b' cannot match the pattern below that ends in 'b', and a matcher that
  // tried every split between its stars would take far too long. The table keeps a pointer into
  // this string, so it must outlive cases.
  const std::string longName(200, 'a');
  struct Case {
    std::string manifest;  // the root's package.json
    const char* pnpmWorkspace;  // pnpm-workspace.yaml; nullptr: none
    ManagerVariant variant;
    // Folder relative to the root, and whether it should count as declared; the empty string is
    // the root itself.
    std::vector<std::pair<const char*, bool>> folders;
  } cases[] = {
      {R"({"workspaces":["workspaces/*","./docs/","!workspaces/old"]})", nullptr, ManagerVariant::kNpm,
       {{"", true}, {"workspaces/arborist", true}, {"workspaces/arborist/test/fixtures/bad", false},
        {"docs", true}, {"workspaces/old", false}, {"other", false}}},
      {R"({"workspaces":{"packages":["packages/**","pkg-[!x]?"]}})", nullptr, ManagerVariant::kYarnClassic,
       {{"packages", true}, {"packages/a/b", true}, {"pkg-ab", true}, {"pkg-xb", false}, {"pkg-a", false}}},
      {R"({"workspaces":"packages/*"})", nullptr, ManagerVariant::kBun, {{"anything/at/all", true}}},
      {R"({"workspaces":["packages/*"]})", nullptr, ManagerVariant::kPnpm11, {{"packages/a", false}}},
      {"{}", "packages:\n  - 'apps/*'\n  - '!apps/legacy'\n", ManagerVariant::kPnpmLegacy,
       {{"apps/web", true}, {"apps/legacy", false}, {"apps/web/test/fixtures/bad", false}}},
      {"{}", "overrides: {}\n", ManagerVariant::kPnpm11, {{"anything", true}}},
      // Many stars cost no more than the pattern's and the name's lengths.
      {R"({"workspaces":["*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"]})", nullptr, ManagerVariant::kNpm,
       {{longName.c_str(), false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    // Removes the file of the previous case, which a case with a null pnpmWorkspace would
    // otherwise still find.
    fs::remove(root_ / "pnpm-workspace.yaml");
    if (c.pnpmWorkspace) write("pnpm-workspace.yaml", c.pnpmWorkspace);
    // The manifest is handed over parsed and is not written to disk here; just the YAML file is
    // placed in root_.
    auto doc = decodeUniqueJSON(c.manifest);
    ASSERT_TRUE(doc.ok());
    auto declared = declaredWorkspaces(root_.string(), *doc, c.variant);
    ASSERT_TRUE(declared.ok()) << declared.error().Message();
    for (const auto& [folder, want] : c.folders) EXPECT_EQ(declared->declares(folder), want) << folder;
  }
}

TEST_F(ManifestInputs, PatchPathsStayInTheProject) {
  fs::create_directories(outside());
  std::ofstream(outside() / "x.patch") << "diff";
  fs::create_directories(root_ / "p");
  // The link sits inside the project but its target does not. The target file exists, so the link
  // can be followed and the refusal rests on where it leads.
  fs::create_symlink(outside() / "x.patch", root_ / "p/link.patch");
  // The first three paths are refused as written, even "a/./b", which would stay inside the
  // project. The last looks local and fails once resolved.
  struct Case {
    const char* patch;
    const char* message;
  } cases[] = {
      {"../x.patch", "Yarn project patch path \"../x.patch\" is not a local path"},
      {"a/./b", "Yarn project patch path \"a/./b\" is not a local path"},
      {"/etc/passwd", "Yarn project patch path \"/etc/passwd\" is not a local path"},
      {"p/link.patch", "Yarn project patch path \"p/link.patch\" resolves outside the project root"},
  };
  for (const Case& c : cases) {
    auto got = resolveProjectPatchPath(root_.string(), root_.string(), c.patch);
    ASSERT_FALSE(got.ok()) << c.patch;
    EXPECT_EQ(got.error().Message(), std::string("javascript remediation is not safely representable: ") + c.message);
  }
  // A missing file is no error at this stage: the path is still resolved against the manifest's
  // folder, and its absence is reported when the patch is read.
  EXPECT_EQ(*resolveProjectPatchPath(root_.string(), (root_ / "p").string(), "missing.patch"), (root_ / "p/missing.patch").string());
}

}  // namespace
}  // namespace zolva::jsremediate
