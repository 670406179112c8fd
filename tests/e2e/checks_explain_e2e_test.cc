// `zolva checks explain` on a fixture repository: the text for people, its
// terminal cleaning, the workflow document and a refused tree.
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::string> kFixture = {
    {".zolvane/ci/env/tools.yaml",
     "version: 1\n"
     "environment:\n"
     "  packages: [go, nodejs]\n"
     "  vars: {GOFLAGS: -mod=readonly, MSG: \"a b\"}\n"
     "  caches: {gobuild: {}, node: {key: deps, size: 32Gi}, directory: [{path: ~/.cache/tool, key: [go.sum]}]}\n"},
    {".zolvane/ci/env/tools.lock", "{}\n"},
    {".zolvane/ci/env/default.yaml",
     "version: 1\nenvironment: {}\nresources: {auto: fast, platform: {os: linux, architecture: arm64}}\n"},
    {".zolvane/ci/resources/big.yaml", "version: 1\ncpus: 4\nplatform: {os: linux, architecture: arm64}\n"},
    {".zolvane/ci/identities.yaml",
     "version: 1\n"
     "identities: {}\n"
     "trust:\n"
     "  groups:\n"
     "    core: {github: {org: acme}}\n"
     "  subrings:\n"
     "    core: {authors: core}\n"
     "  github_token: \"2\"\n"
     "  cache:\n"
     "    landed: {rings: [\"2\"]}\n"
     "    prs: {rings: [\"0\"], seed: landed}\n"
     "    core: {rings: [1.core]}\n"},
    {".zolvane/ci/main.yaml",
     "version: 1\n"
     "environment: tools\n"
     "checks:\n"
     "  lint:\n"
     "    description: Lints on request.\n"
     "    user: build\n"
     "    github-token: read\n"
     "    network: {egress: [api.github.com], policy: destroy}\n"
     "    when: {requested: true}\n"
     "    trigger: [presubmit, postsubmit]\n"
     "    cmd: [golangci-lint, run, \"a b\", \"\", \"x,y\", \"\\e7red\"]\n"
     "  test:\n"
     "    user: build\n"
     "    when:\n"
     "      changed: [\"a/**\"]\n"
     "      expr: context.github.pull_request.title != \"wip\"\n"
     "    vars:\n"
     "      REF: ${{ context.github.pull_request.head_ref }}\n"
     "      MODE: fast\n"
     "      LABELS: {context: github.pull_request.labels, match: [\"ci/*\", release]}\n"
     "    foreach:\n"
     "      - {name: unit, vars: {PKG: ./...}, timeout: 90s}\n"
     "      - {name: race, when: {changed: [b/**]}, workdir: b, network: {egress: [proxy.golang.org]}}\n"
     "    network: {egress: [\"*\"]}\n"
     "    timeout: 1h30m\n"
     "    inputs:\n"
     "      - {path: vendor, git: {repo: https://github.com/acme/vendor}}\n"
     "    steps:\n"
     "      - {id: build, cmd: [go, build, ./...]}\n"
     "      - {cmd: [go, test, ./...]}\n"
     "  docs:\n"
     "    advisory: true\n"
     "    when: {expr: context.github.pull_request.draft == false}\n"
     "    resources: big\n"
     "    environment: {packages: [go], caches: {gobuild: {}}}\n"
     "    cmd: make docs\n"},
};

const char kGolden[] =
    R"golden(workflow.v1: 2 environments, 3 checks
default resources: auto (fast, arm64)
resource class big: cpus=4 memory=(backend default) disk=(backend default) platform=linux/arm64

environment default (.zolvane/ci/env/default.yaml)

environment tools (.zolvane/ci/env/tools.yaml)
  packages: go, nodejs (unresolved: lock present; resolution arrives with the lock tooling)
  vars: GOFLAGS=-mod=readonly, MSG="a b"
  caches:
    gobuild: GOCACHE=~/.cache/go-build
    node: npm_config_cache=~/.npm (key deps, up to 32Gi)
    directory: ~/.cache/tool (key: go.sum)

check docs (.zolvane/ci/main.yaml)
  environment: inline
    packages: go (unresolved: no lock; admission-locked)
    caches:
      gobuild: GOCACHE=~/.cache/go-build
  trigger: presubmit
  when: context.github.pull_request.draft == false
  advisory: true
  starts a decision when: the condition's result changes
  starts a new run when:  the check's selection changes
  resources: big
  steps:
    - [make, docs]

check lint (.zolvane/ci/main.yaml)
  environment: tools
  trigger: [presubmit, postsubmit]
  when: {requested: true} (label ci/run:lint)
  user: build
  github-token: read
  network: egress [api.github.com]; off-list connections destroy the guest
  steps:
    - [golangci-lint, run, "a b", "", "x,y", )golden" "\x1b" R"golden(7red]

check test (.zolvane/ci/main.yaml)
  environment: tools
  trigger: presubmit
  when: changed(["a/**"]) && (context.github.pull_request.title != "wip")
  note: selection reads author-controlled context.github.pull_request.title; whoever can set them decides whether this blocking check runs
  foreach: 2 entries
    - test[unit]  vars PKG=./...  timeout 1m30s
    - test[race]  when changed [b/**]  workdir b  network egress [proxy.golang.org]
  vars: MODE=fast, REF="${{ context.github.pull_request.head_ref }}"
    LABELS <- context.github.pull_request.labels matching ci/*, release
  starts a decision when: the condition's result changes, or the value of LABELS or REF changes
  starts a new run when:  the check's selection changes, or the value of LABELS or REF changes
  user: build
  network: egress [*] (all hosts, minus the platform deny floor); off-list connections are refused
  timeout: 1h30m0s
  input vendor <- git https://github.com/acme/vendor @ HEAD
  steps:
    - [build] [go, build, ./...]
    - [go, test, ./...]

cache selection
  pool core: rings [1.core], generation 0
  pool landed: rings [2], generation 0
  pool prs: rings [0], seed landed, generation 0
  check docs
    in pool core: ~/.cache/go-build read-write, viewed as root
    in pool landed: ~/.cache/go-build read-write, viewed as root
    in pool prs: ~/.cache/go-build read-write, per pull request, seeded from landed, viewed as root
  check lint
    effective credentials: github-token
    in pool core: no cache (pool core's writers do not hold every credential the job holds or feeds)
    in pool landed: ~/.cache/go-build read-only; ~/.cache/tool read-only; ~/.npm read-only, key deps up to 32Gi
    in pool prs: ~/.cache/go-build seed only, per pull request, seeded from landed; ~/.cache/tool seed only, per pull request, seeded from landed; ~/.npm seed only, key deps up to 32Gi, per pull request, seeded from landed's key deps, or its default pool while that is empty
  check test
    in pool core: ~/.cache/go-build read-write; ~/.cache/tool read-write; ~/.npm read-write, key deps up to 32Gi
    in pool landed: ~/.cache/go-build read-write; ~/.cache/tool read-write; ~/.npm read-write, key deps up to 32Gi
    in pool prs: ~/.cache/go-build read-write, per pull request, seeded from landed; ~/.cache/tool read-write, per pull request, seeded from landed; ~/.npm read-write, key deps up to 32Gi, per pull request, seeded from landed's key deps, or its default pool while that is empty
)golden";

class ChecksExplainE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-checks-explain");
    repo_ = dir_ + "/repo";
    fs::create_directories(dir_ + "/home");
    for (const auto& [rel, text] : kFixture) write(rel, text);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(repo_ + "/" + rel).parent_path());
    std::ofstream(repo_ + "/" + rel) << text;
  }

  ProgramOptions options(std::vector<std::string> args) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    args.insert(args.begin(), {"checks", "explain"});
    o.args = std::move(args);
    o.env = IsolatedEnv(dir_ + "/home");
    o.env["GIT_CONFIG_NOSYSTEM"] = "1";
    o.cwd = repo_;
    return o;
  }
  ProgramResult zolva(std::vector<std::string> args) { return RunProgram(options(std::move(args))); }

  std::string dir_, repo_;
};

TEST_F(ChecksExplainE2E, PipedTextMatchesTheGoldenByteForByte) {
  auto r = zolva({"."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kGolden);
  // Without DIR, outside a checkout, the current directory is read.
  auto here = zolva({});
  EXPECT_EQ(here.status, 0) << here.err;
  EXPECT_EQ(here.out, r.out);
}

// Explaining connects nowhere: no network setting, however unusable, stops it.
TEST_F(ChecksExplainE2E, RunsUnderAnyProxyOrWaitSetting) {
  const std::map<std::string, std::string> settings[] = {{{"ALL_PROXY", "socks5h://127.0.0.1:1080"}},
                                                          {{"http_proxy", "socks5://me:hunter2@127.0.0.1:1080"}},
                                                          {{"ZOLVA_NETWORK_IDLE_TIMEOUT", "abc"}},
                                                          {{"SSL_CERT_FILE", dir_ + "/missing.pem"}}};
  for (const auto& setting : settings) {
    SCOPED_TRACE(setting.begin()->first);
    ProgramOptions o = options({"."});
    o.env.insert(setting.begin(), setting.end());
    ProgramResult r = RunProgram(o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kGolden);
  }
}

TEST_F(ChecksExplainE2E, ATerminalSeesCleanedTextUnlessRaw) {
  auto cleaned = RunProgramOnPty(options({}), {});
  ASSERT_FALSE(cleaned.timedOut);
  EXPECT_EQ(cleaned.status, 0) << cleaned.screen;
  EXPECT_EQ(cleaned.screen.find('\x1b'), std::string::npos);
  EXPECT_NE(cleaned.screen.find(", red]\r\n"), std::string::npos) << cleaned.screen;  // ESC 7 is one sequence
  EXPECT_NE(cleaned.screen.find("\r\ncheck lint (.zolvane/ci/main.yaml)\r\n"), std::string::npos);

  auto raw = RunProgramOnPty(options({"--raw"}), {});
  EXPECT_EQ(raw.status, 0) << raw.screen;
  EXPECT_NE(raw.screen.find(", \x1b" "7red]"), std::string::npos) << raw.screen;
}

// A control string that never ends, however long, takes nothing of its
// line after it from a terminal: only its ESC goes.
TEST_F(ChecksExplainE2E, ACutControlStringLeavesTheRestOfItsLineOnATerminal) {
  for (size_t length : {4090, 8000}) {
    SCOPED_TRACE(length);
    write(".zolvane/ci/long.yaml", "version: 1\nchecks:\n  long:\n    cmd: [go]\n    workdir: \"\\e]" +
                                      std::string(length, 'x') + " tail\"\n");
    auto r = RunProgramOnPty(options({}), {});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.screen.substr(0, 2000);
    EXPECT_EQ(r.screen.find('\x1b'), std::string::npos);
    EXPECT_NE(r.screen.find("workdir: ]" + std::string(length, 'x') + " tail\r\n"), std::string::npos);
  }
}

// The identities file beside a v1 gate file switches no layout: the
// checks of a subtree are still explained.
TEST_F(ChecksExplainE2E, AV1CheckoutWithAnIdentitiesFileKeepsItsSubtrees) {
  fs::remove_all(repo_ + "/.zolvane");
  write(".zolvane/ci.yaml", "version: 1\nenvironment: {}\nchecks:\n  t: {cmd: [make]}\n");
  write("sub/.zolvane/go.yaml", "version: 1\nenvironment: {}\nchecks:\n  s: {cmd: [go, test]}\n");
  ProgramOptions init = options({});
  init.path = "/usr/bin/git";
  init.args = {"init", "-q"};
  ASSERT_EQ(RunProgram(init).status, 0);
  auto before = zolva({});
  ASSERT_EQ(before.status, 0) << before.err;
  write(".zolvane/ci/identities.yaml", "version: 1\nidentities: {}\n");
  auto r = zolva({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, before.out);
  EXPECT_NE(r.out.find("check t (.zolvane/ci.yaml)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("check s (sub/.zolvane/go.yaml)"), std::string::npos) << r.out;
}

TEST_F(ChecksExplainE2E, JSONPrintsTheWorkflow) {
  auto r = zolva({"-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["resources"], "auto");
  EXPECT_EQ(j["autoResources"]["knob"], "AUTO_KNOB_FAST");
  EXPECT_EQ(j["jobs"]["lint"]["triggers"], (nlohmann::json{"TRIGGER_PRESUBMIT", "TRIGGER_POSTSUBMIT"}));
  EXPECT_EQ(j["jobs"]["test"]["steps"][0]["id"], "build");
  EXPECT_EQ(j["resourceClasses"]["big"]["cpus"], 4);
}

// A check file's values as YAML 1.2 writes them: a quote within a flow
// sequence's word leaves the later block scalar at the file's end without
// a line break its own, and quoted and folded texts keep what they say.
TEST_F(ChecksExplainE2E, ValuesReadAsYAML12WritesThem) {
  write(".zolvane/ci/say.yaml",
        "version: 1\nchecks:\n  say:\n    cmd: [sh, -c, echo it is 'x]\n    vars:\n"
        "      Q: 'it''s ''''quoted'''''\n      F: >\n        a\n\n         b\n      A: |\n        x");
  auto r = zolva({"-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto say = nlohmann::json::parse(r.out)["jobs"]["say"];
  EXPECT_EQ(say["steps"][0]["cmd"], (nlohmann::json{"sh", "-c", "echo it is 'x"}));
  EXPECT_EQ(say["variables"], (nlohmann::json{{"Q", "it's ''quoted''"}, {"F", "a\n\n b\n"}, {"A", "x"}}));
}

TEST_F(ChecksExplainE2E, ARefusedTreePrintsItsProblemsAndFails) {
  write(".zolvane/ci/broken.yaml", "version: 1\nchecks:\n  x: {cmd: [a], colour: red}\n");
  auto text = zolva({});
  EXPECT_EQ(text.status, 1);
  ASSERT_EQ(Lines(text.out).size(), 1u) << text.out;
  EXPECT_EQ(text.out.rfind(".zolvane/ci/broken.yaml:3:", 0), 0u) << text.out;
  EXPECT_NE(text.err.find("the checks configuration is refused: 1 problem"), std::string::npos) << text.err;

  auto json = zolva({"-o", "json"});
  EXPECT_EQ(json.status, 1);
  auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["root"], ".");
  ASSERT_EQ(j["diagnostics"].size(), 1u);
  EXPECT_EQ(j["diagnostics"][0]["file"], ".zolvane/ci/broken.yaml");
  EXPECT_EQ(j["diagnostics"][0]["line"], 3);
  EXPECT_NE(json.err.find("the checks configuration is refused: 1 problem"), std::string::npos) << json.err;
}

}  // namespace
}  // namespace zolva::testing
