// An environment's `caches:` as `checks validate` refuses it: the grammar
// with positions, the cross-checks against packages, vars and paths, the
// repository-wide pool limits, and lowering onto jobs.
#include <gtest/gtest.h>

#include "checks/authored/authored.h"
#include "checks/authored/parser.h"
#include "diagnostic_lines.h"

namespace zolva::authored {
namespace {

// The check names no environment, so it runs in env/default.yaml, the file parseCaches writes.
constexpr char kCheck[] = "version: 1\nchecks:\n  c:\n    cmd: [go]\n    user: build\n";

// The default environment with packages go, python and nodejs and this
// text under `caches:` (indented by four).
Result parseCaches(const std::string& caches, const std::string& extra = "") {
  std::string env = "version: 1\nenvironment:\n  packages: [go, python, nodejs]\n" + extra + "  caches:\n" + caches;
  return Parse({{".zolvane/ci/env/default.yaml", env}, {".zolvane/ci/go.yaml", kCheck}});
}

// Each case compares the full list of diagnostics, so their number and order count too, and an
// empty list means the text is accepted. Both size bounds are tried from just outside, 0Gi and
// 129Gi, and 32GB shows that the unit is checked as well.
TEST(Caches, GrammarRefusesWithPositions) {
  const std::string sizeMsg = " must be a whole number of Gi from 1Gi to 128Gi, such as 32Gi";
  struct {
    const char* name;
    std::string caches;
    // Positions are line and column, both from 1, and point at the value at fault. In `    python:
    // {key: deps, size: 0Gi}` the key starts at column 5, the brace at 13 and 0Gi at 31. A size
    // without a key is reported at the brace, since the mapping as a whole is wrong. Both bad
    // entries of a directory's key list are reported at column 37, the list's opening bracket, not
    // at the entries themselves.
    std::vector<std::string> want;
  } cases[] = {
      {"plain gomod and gobuild", "    gomod:\n    gobuild: {}\n", {}},
      {"python keyed", "    python: {key: deps}\n", {}},
      {"python keyed at 32Gi", "    python: {key: deps, size: 32Gi}\n", {}},
      {"0Gi", "    python: {key: deps, size: 0Gi}\n", {at(5, 31, "environment.caches.python: cache size \"0Gi\"" + sizeMsg)}},
      {"129Gi", "    python: {key: deps, size: 129Gi}\n",
       {at(5, 31, "environment.caches.python: cache size \"129Gi\"" + sizeMsg)}},
      {"32GB", "    python: {key: deps, size: 32GB}\n",
       {at(5, 31, "environment.caches.python: cache size \"32GB\"" + sizeMsg)}},
      {"size without a key", "    python: {size: 8Gi}\n",
       {at(5, 13,
           "environment.caches.python: size caps a pool of the check's own, so it needs a key: write `python: {key: "
           "<name>, size: <n>Gi}`, or `python: {}` for the run's default pool")}},
      {"bad key", "    node: {key: Deps}\n",
       {at(5, 17, "environment.caches.node: cache key \"Deps\" may hold only lowercase letters, digits and inner dashes")}},
      {"unknown keyed key", "    node: {key: a, ttl: 1}\n",
       {at(5, 20, "unknown key `ttl:` under environment.caches.node (known: key, size)")}},
      {"true is no cache", "    gobuild: true\n", {at(5, 14, "environment.caches.gobuild is `{}` or `{key: <name>, size: <n>Gi}`")}},
      {"unknown type", "    cargo: {}\n",
       {at(5, 5, "unknown cache type `cargo:` under environment.caches (known: gobuild, gomod, node, python, directory)")}},
      {"home and normalised", "    directory:\n      - {path: ~/.cache/tool}\n      - {path: /home/build/.local/x}\n", {}},
      {"whole home", "    directory: [{path: /home/build}, {path: \"~/.\"}, {path: /}]\n",
       {at(5, 24, "environment.caches.directory path \"/home/build\" names a whole filesystem or home directory: name "
                  "the directory the tool caches in"),
        at(5, 45, "environment.caches.directory path \"~/.\" names a whole filesystem or home directory: name the "
                  "directory the tool caches in"),
        at(5, 60, "environment.caches.directory path \"/\" names a whole filesystem or home directory: name the "
                  "directory the tool caches in")}},
      {"relative and dotdot", "    directory: [{path: cache}, {path: /opt/../etc}]\n",
       {at(5, 24, "environment.caches.directory path \"cache\" must be absolute or start with ~/"),
        at(5, 39, "environment.caches.directory path \"/opt/../etc\" must not contain ..")}},
      {"key files", "    directory: [{path: /opt/c, key: [../x, ./go.sum, /etc/passwd]}]\n",
       {at(5, 37, "environment.caches.directory key \"../x\" is outside the tree: name a repository-relative file"),
        at(5, 37, "environment.caches.directory key \"/etc/passwd\" is outside the tree: name a repository-relative "
                  "file")}},
      {"no path", "    directory: [{key: go.sum}]\n", {at(5, 17, "environment.caches.directory entry requires path")}},
      {"empty list", "    directory: []\n",
       {at(5, 16, "environment.caches.directory must be a nonempty list of {path, key}")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(parseCaches(c.caches)), c.want);
  }
}

TEST(Caches, CrossChecksAtTheCachesKey) {
  // ~/.cache nests three built-in mounts, named or not.
  EXPECT_EQ(lines(parseCaches("    directory: [{path: ~/.cache}]\n")),
            (std::vector<std::string>{
                at(4, 3, "environment.caches.directory path ~/.cache overlaps the built-in cache path ~/.cache/go-build"),
                at(4, 3, "environment.caches.directory path ~/.cache overlaps the built-in cache path ~/.cache/pip"),
                at(4, 3, "environment.caches.directory path ~/.cache overlaps the built-in cache path ~/.cache/uv")}));
  EXPECT_EQ(lines(parseCaches("    directory: [{path: ~/a}, {path: ~/a/b}]\n")),
            (std::vector<std::string>{
                at(4, 3, "environment.caches.directory path ~/a/b overlaps ~/a: cache paths must not nest")}));
  EXPECT_EQ(lines(parseCaches("    gobuild: {}\n", "  vars: {GOCACHE: /tmp/x}\n")),
            (std::vector<std::string>{at(
                5, 3, "environment sets GOCACHE, which a cache it names owns: drop it from vars, the platform sets it")}));
  // Only a named cache claims its variable: GOCACHE belongs to gobuild, so with gomod alone the
  // same vars pass.
  EXPECT_TRUE(lines(parseCaches("    gomod: {}\n", "  vars: {GOCACHE: /tmp/x}\n")).empty());

  // The package name begins with the letters "go" but is another package, so a plain prefix match
  // would let this through.
  auto toolchain = Parse({{kDefaultEnvPath, "version: 1\nenvironment:\n  packages: [google-cloud-sdk]\n  caches: {gobuild: {}}\n"},
                          {".zolvane/ci/go.yaml", kCheck}});
  EXPECT_EQ(lines(toolchain), (std::vector<std::string>{at(
                                  4, 3, "environment.caches.gobuild needs go in the environment's packages (as go or "
                                        "go-<version>)")}));
  // With an image there is no package list to hold the toolchain against, and gobuild is accepted
  // without one.
  auto image = Parse({{kDefaultEnvPath, "version: 1\nenvironment:\n  image: cgr.dev/x/go\n  caches: {gobuild: {}}\n"},
                      {".zolvane/ci/go.yaml", kCheck}});
  EXPECT_TRUE(lines(image).empty());
}

// A package provides a toolchain when its name is the toolchain's, alone or followed by a version
// constraint, or by a dash and a version. A dash with nothing after it or with a word, as in
// go-tools, does not count, and neither does a digit straight after the name, as in python3.
TEST(Caches, ProvidesToolchain) {
  for (const char* yes : {"go", "go=1.22.3", "go>1.21", "go~1.22", "go-1.23", "go-1.23=1.23.4-r0"})
    EXPECT_TRUE(providesToolchain(yes, "go")) << yes;
  for (const char* no : {"google-cloud-sdk", "go-", "go-tools"}) EXPECT_FALSE(providesToolchain(no, "go")) << no;
  EXPECT_FALSE(providesToolchain("python3", "python"));
}

// One environment file per check, each with its own keyed python pool.
Result parsePools(const std::vector<std::pair<std::string, std::string>>& pools) {
  std::map<std::string, std::string> files = {{kDefaultEnvPath, "version: 1\nenvironment: {}\n"}};
  std::string checks = "version: 1\nchecks:\n";
  for (const auto& [check, spec] : pools) {
    // Each check is tied to the environment file of its own name, so the names in pools have to
    // differ: a repeated one would overwrite the earlier file and repeat a key in the checks
    // mapping.
    files[".zolvane/ci/env/" + check + ".yaml"] =
        "version: 1\nenvironment:\n  packages: [python]\n  caches: {python: " + spec + "}\n";
    checks += "  " + check + ": {cmd: [t], user: build, environment: " + check + "}\n";
  }
  files[".zolvane/ci/go.yaml"] = checks;
  return Parse(files);
}

TEST(Caches, RepositoryPoolLimits) {
  std::vector<std::pair<std::string, std::string>> nine;
  // Makes checks a to i with keys ka to ki. None gives a size, so each counts 16Gi, and nine make
  // 144Gi, well under the sum limit. Only the count limit can fire, and it names i, the ninth.
  for (char c = 'a'; c <= 'i'; ++c) nine.push_back({std::string(1, c), std::string("{key: k") + c + "}"});
  EXPECT_EQ(lines(parsePools(nine)),
            (std::vector<std::string>{".zolvane/ci/go.yaml: check i names python key ki, past the 8 keyed cache pools a "
                                      "repository may name: share a key between checks with like working sets"}));
  // A tenth pool adds no second diagnostic: the count limit is reported once.
  nine.push_back({"j", "{key: kj}"});
  EXPECT_EQ(lines(parsePools(nine)).size(), 1u);

  // The sum limit is inclusive: 128 + 128 is exactly 256Gi and passes, and one more Gi makes the
  // 257Gi refused below.
  EXPECT_TRUE(lines(parsePools({{"a", "{key: a, size: 128Gi}"}, {"b", "{key: b, size: 128Gi}"}})).empty());
  EXPECT_EQ(lines(parsePools({{"a", "{key: a, size: 128Gi}"}, {"b", "{key: b, size: 128Gi}"}, {"c", "{key: c, size: 1Gi}"}})),
            (std::vector<std::string>{"the repository's keyed cache pools sum to 257Gi, past the 256Gi a repository may "
                                      "name: shrink or share them"}));
  // Two checks may share a key, but a missing size counts as the default 16Gi and not as "whatever
  // the other says", so it conflicts with 8Gi.
  EXPECT_EQ(lines(parsePools({{"a", "{key: same}"}, {"b", "{key: same, size: 8Gi}"}})),
            (std::vector<std::string>{".zolvane/ci/go.yaml: check b sizes python key same at 8Gi, but check a sizes it "
                                      "at 16Gi: one pool has one size, so name the same size everywhere"}));
}

TEST(Caches, LoweredOntoJobsAgainstUserAndVars) {
  auto ok = parseCaches("    python: {key: deps, size: 32Gi}\n    directory: [{path: /opt/c, key: [./go.sum]}]\n");
  // The streamed message is evaluated only when the assertion fails, so front() is not reached on
  // an empty list.
  ASSERT_TRUE(ok.Diagnostics.empty()) << lines(ok).front();
  const auto& caches = ok.Workflow->jobs().at("c").caches();
  // A keyed cache still counts as a built-in one: python is in both builtins and keyed, while the
  // directory is in neither.
  EXPECT_EQ(caches.builtins_size(), 1);
  // 32Gi is 34359738368 bytes. The LL suffix matters, as 32 << 30 does not fit a 32-bit int.
  EXPECT_EQ(caches.keyed().at("python").size_bytes(), 32LL << 30);
  // The key file keeps its leading ./ as written.
  EXPECT_EQ(caches.directories(0).keys(0), "./go.sum");
  ASSERT_TRUE(ok.Checks.at("c").Caches.has_value());
  EXPECT_EQ(ok.Checks.at("c").Caches->Keyed.at("python").Key, "deps");

  // The variable is set twice, on the check and on its foreach instance, and each gets its own
  // diagnostic. Both point at the check's key in the checks file, 3:3, and not at the environment
  // that names the cache.
  auto vars = Parse({{kDefaultEnvPath, "version: 1\nenvironment: {packages: [go], caches: {gobuild: {}}}\n"},
                     {".zolvane/ci/go.yaml",
                      "version: 1\nchecks:\n  c:\n    cmd: [go]\n    vars: {GOCACHE: /x}\n"
                      "    foreach: [{name: one, vars: {GOCACHE: /y}}]\n"}});
  EXPECT_EQ(lines(vars),
            (std::vector<std::string>{
                ".zolvane/ci/go.yaml:3:3: check c sets GOCACHE, which a cache its environment names owns: drop it from "
                "vars, the platform sets it",
                ".zolvane/ci/go.yaml:3:3: check c instance one sets GOCACHE, which a cache its environment names owns: "
                "drop it from vars, the platform sets it"}));
}

}  // namespace
}  // namespace zolva::authored
