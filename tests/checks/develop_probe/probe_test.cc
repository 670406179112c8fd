// develop-probe over a checkout: the session client's three calls, the
// document an independent YAML reader loads, and the refusals it prints.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

// The status stays -1 when the command could not be started or was ended by a signal, so it cannot
// be mistaken for an exit code.
struct ProbeRun {
  int status = -1;
  std::string out, err;
};

// Returns an empty string when the file cannot be opened.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test its own temporary directory. The checkout under test lives in its "repo"
// subfolder, so that captured output and helper files beside it are not part of what the probe
// reads.
class DevelopProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array, not a pointer to a
    // literal.
    char tmpl[] = "/tmp/zolva-develop-probe-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((dir_ / rel).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // command runs.
    std::ofstream(dir_ / rel, std::ios::binary) << text;
  }

  // Runs `cmd` with its standard error kept apart.
  ProbeRun shell(const std::string& cmd) {
    fs::path errFile = dir_ / "stderr";
    // popen captures only standard output; the appended redirection sends standard error to a file
    // that the next call overwrites.
    FILE* p = ::popen((cmd + " 2>" + errFile.string()).c_str(), "r");
    ProbeRun r;
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // Read only after pclose has waited for the command, when its standard error is complete.
    r.err = slurp(errFile);
    return r;
  }
  ProbeRun probe() { return shell(std::string(DEVELOP_PROBE_BIN) + " " + (dir_ / "repo").string()); }

  fs::path dir_;
};

// Uses up the probe's limit of three calls: the first asks for lint.yaml, the second for the
// environment it names, and the third returns the document.
TEST_F(DevelopProbeTest, ThreeCallsGiveADocumentThatYAMLReadersLoad) {
  write("repo/.zolvane/develop.yaml",
        "version: 1\nfrom: .zolvane/ci/lint.yaml\nenvironment:\n  packages: [jq]\n  vars: {GOFLAGS: -mod=mod, N: "
        "\"007\", \xc3\x89: \"\xe2\x82\xac\"}\nresources: {cpus: 4, memory: 16Gi, disk: 40Gi}\nshell: zsh\n");
  write("repo/.zolvane/ci/lint.yaml", "version: 1\nenvironment: tools\nchecks:\n  lint: {cmd: make lint}\n");
  write("repo/.zolvane/ci/env/tools.yaml",
        "version: 1\nenvironment:\n  packages: [go, nodejs]\n  vars: {GOFLAGS: -mod=readonly, ON: \"true\"}\n"
        "  arch: [amd64]\n  services:\n    - postgres\n    - {uses: redis, name: cache}\n"
        "  caches: {gobuild: {}, node: {}, directory: [{path: ~/.cache/tool}]}\n");
  auto r = probe();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "needs .zolvane/ci/lint.yaml\nneeds .zolvane/ci/env/tools.yaml\n");
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "# Resolved from .zolvane/develop.yaml (from: .zolvane/ci/lint.yaml); services not started in a session: "
            "\"postgres\", cache; caches not mounted: node, directory");

  // Stored outside repo, for the independent reader below.
  write("doc.yaml", r.out);
  if (shell("python3 -c 'import yaml'").status != 0) GTEST_SKIP() << "python3 with PyYAML is not installed";
  // Sorted keys make the output comparable as one string, and ensure_ascii=False keeps the
  // non-ASCII variable as UTF-8.
  auto loaded = shell("python3 -c 'import yaml, json, sys; print(json.dumps(yaml.safe_load(open(sys.argv[1], "
                      "encoding=\"utf-8\")), sort_keys=True, ensure_ascii=False))' " +
                      (dir_ / "doc.yaml").string());
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  // The develop file's GOFLAGS wins over the environment's and its jq follows the borrowed
  // packages. N and ON show that quoting survives: unquoted, PyYAML would load 007 as a number and
  // ON as a boolean.
  EXPECT_EQ(loaded.out,
            "{\"checks\": {\"develop\": {\"attach-shell\": \"zsh\", \"resources\": {\"cpus\": 4, \"disk\": \"40Gi\", "
            "\"memory\": \"16Gi\"}}}, \"environment\": {\"arch\": [\"amd64\"], \"caches\": {\"gobuild\": {}}, "
            "\"packages\": [\"go\", \"nodejs\", \"jq\"], \"vars\": {\"GOFLAGS\": \"-mod=mod\", \"N\": \"007\", \"ON\": "
            "\"true\", \"\xc3\x89\": \"\xe2\x82\xac\"}}, \"version\": 1}\n");
}

TEST_F(DevelopProbeTest, RefusalsArePrintedAndFail) {
  // The list a is 3 nodes, and each later level is one list of four aliases, 4n + 1: 13, 53, 213
  // and so on up to 218453 for i. The text itself stays short.
  std::string bomb = "    a: &a [\"" + std::string(64, 'x') + "\", \"" + std::string(64, 'x') + "\"]\n";
  // 290,000 nodes expanded: past the reader's budget, within the read's.
  for (char c = 'b'; c <= 'i'; ++c) {
    std::string prev(1, static_cast<char>(c - 1)), name(1, c);
    bomb += "    " + name + ": &" + name + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  }
  // One 1000-byte scalar and 3000 aliases to it make few nodes but about 3,001,000 bytes when
  // copied out, so this meets the document's byte limit instead of the node budget. The closing
  // bracket is added in the table.
  std::string arches = "[&s " + std::string(1000, 'a');
  for (int i = 0; i < 3000; ++i) arches += ", *s";
  struct {
    const char* name;
    std::map<std::string, std::string> files;
    std::string want;
  } cases[] = {
      {"no develop document", {{"repo/.zolvane/ci/lint.yaml", "version: 1\n"}}, "no .zolvane/develop.yaml under "},
      {"a borrowed file missing", {{"repo/.zolvane/develop.yaml", "version: 1\nfrom: .zolvane/ci/gone.yaml\n"}},
       "needs .zolvane/ci/gone.yaml\n.zolvane/ci/gone.yaml does not exist\n"},
      {"an alias bomb in environment.vars",
       {{"repo/.zolvane/develop.yaml", "version: 1\nenvironment:\n  vars:\n" + bomb}},
       ".zolvane/develop.yaml:4:"},
      {"an alias bomb in a copied value",
       {{"repo/.zolvane/develop.yaml", "version: 1\nfrom: .zolvane/ci/env/x.yaml\n"},
        {"repo/.zolvane/ci/env/x.yaml", "version: 1\nenvironment:\n  arch: " + arches + "]\n"}},
       "needs .zolvane/ci/env/x.yaml\n.zolvane/develop.yaml: the resolved session document is over the 262144-byte "
       "limit\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, files of the previous case would remain and could satisfy a path that should
    // be missing.
    fs::remove_all(dir_ / "repo");
    for (const auto& [rel, text] : c.files) write(rel, text);
    auto r = probe();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Compares only the start, because some messages go on with the temporary path or the parser's
    // own detail.
    EXPECT_EQ(r.err.rfind(c.want, 0), 0u) << r.err;
  }
}

}  // namespace
