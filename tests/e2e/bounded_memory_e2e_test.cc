// Large but legal inputs that a repository or a server chooses, run through
// the built program under a CI runner's address-space limit (ulimit -v
// 3000000): each run ends with its result or its named error, never an
// abort, and its peak stays within its bound per input byte. The inputs are
// made here, at run time.
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "fake/librariesregistry/fake_registry.h"
#include "support/run_program.h"
#include "support/test_org.h"
#include "support/test_paths.h"
#include "tests/e2e/fake_api_program.h"
#include "tests/e2e/peak_memory.h"
#include "tests/e2e/platform_names.h"
#include "tests/fake/agent/tarpen_fake.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/registry/registry_api.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace v2 = ::zolvane::platform::iam::v2;
namespace rv2 = ::zolvane::platform::registry::v2;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr long kRunnerAddressSpaceKiB = 3'000'000;
constexpr char kNowhere[] = "http://127.0.0.1:1";
// What resolving a checks configuration may take beyond the rule: the
// records its checks make however short their text, up to this much.
constexpr size_t kResolutionAllowance = size_t{32} << 20;

// A run that ended by itself: an exit status, not a signal, and no
// uncaught exception on the way out.
void expectNoAbort(const ProgramResult& r, const std::string& name) {
  EXPECT_FALSE(r.timedOut) << name;
  EXPECT_LT(r.status, 128) << name << ": " << r.err.substr(0, 2000);
  EXPECT_THAT(r.err, Not(HasSubstr("terminate called"))) << name;
  EXPECT_THAT(r.err, Not(HasSubstr("std::bad_alloc"))) << name;
}

// The peak over the input, printed so a run shows its figures.
double bytesPerInputByte(const ProgramResult& r, size_t inputBytes, const std::string& name) {
  double perByte = static_cast<double>(r.maxRSSKiB) * 1024.0 / static_cast<double>(inputBytes);
  std::cerr << "[peak] " << name << ": " << r.maxRSSKiB << " KiB for " << inputBytes << " input bytes, "
            << perByte << " bytes per input byte\n";
  return perByte;
}

// Whether a run's peak stays within 64 MiB and 40 bytes a byte of its input,
// and `allowance` beyond them.
void expectWithinTheRule(const ProgramResult& r, size_t inputBytes, const std::string& name, size_t allowance = 0) {
  (void)bytesPerInputByte(r, inputBytes, name);
  EXPECT_LT(r.maxRSSKiB * 1024.0,
            64.0 * 1024 * 1024 + 40.0 * static_cast<double>(inputBytes) + static_cast<double>(allowance))
      << name;
}

// A program run on one file it reads, and what it must end with.
struct FileRun {
  const char* name;
  std::string file;  // under work/
  std::string text;
  ProgramOptions program;
  int status;
  std::string says;
  size_t allowance = 0;  // beyond the rule: what resolving a configuration's checks is allowed
};

class BoundedMemoryE2E : public ::testing::Test {
 protected:
  // The platform images discover asks: the organization acme and the
  // registry's catalog, behind a bearer seeded in the run's token cache.
  struct DiscoverPlatform {
    explicit DiscoverPlatform(const std::string& dir) {
      registry.state.RequireBearer(token);
      groups.RequireBearer(token);
      std::vector<grpc::Service*> services = registry.Services();
      services.push_back(&groups);
      api = fake::StartFakePlatform(services);
      issuer = fake::StartFakePlatform();
      if (api) api->AcceptBearer(token);
      SeedAccessToken(dir, kAudience, token);
      groups.AddOrganization("acme");
    }
    const std::string token = UnsignedTestJWT(kAudience);
    fake::iam::GroupsService groups;
    fake::registry::RegistryAPI registry;
    std::unique_ptr<fake::ScriptedServer> api, issuer;
  };

  void SetUp() override {
    // AddressSanitizer reserves its shadow memory past any address-space
    // limit, and its redzones and quarantine change every peak measured here.
    if (kAddressSanitized) GTEST_SKIP() << "measured on the ordinary build";
    dir_ = MakeTempDir("zolva-bounded-e2e");
    for (const char* d : {"/home/.config", "/work", "/tmp", "/bin"}) fs::create_directories(dir_ + d);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string write(const std::string& rel, const std::string& text) {
    fs::path p = fs::path(dir_) / "work" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  // Through the peak launcher: this process holds the inputs, the fakes and
  // the earlier runs' output, and a program forked from it would count the
  // copy it starts with in its peak.
  ProgramResult run(ProgramOptions o) {
    o.addressSpaceKiB = kRunnerAddressSpaceKiB;
    o.ownPeak = true;
    if (!o.cwd) o.cwd = dir_ + "/work";
    return RunProgram(o);
  }
  // update-hashes with every platform endpoint on a closed loopback port.
  ProgramOptions updateHashes(const std::vector<std::string>& args) { return UpdateHashesProgram(dir_, args, kNowhere); }
  // Runs `c` on its file in a fresh work/ holding `others` too (path, text),
  // holds it to its status, its words and the rule, and gives the result.
  ProgramResult expectRun(const FileRun& c, const std::vector<std::pair<std::string, std::string>>& others = {}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ + "/work");
    fs::create_directories(dir_ + "/work/repo/.zolvane/ci");
    for (const auto& [path, text] : others) write(path, text);
    write(c.file, c.text);
    ProgramResult r = run(c.program);
    expectNoAbort(r, c.name);
    EXPECT_EQ(r.status, c.status) << r.err.substr(0, 2000);
    EXPECT_THAT(r.out + r.err, HasSubstr(c.says)) << r.err.substr(0, 2000);
    expectWithinTheRule(r, c.text.size(), c.name, c.allowance);
    return r;
  }

  std::string dir_;
};

// One line of flow YAML (as minified JSON is) of about 6 MB, plain or behind
// a byte order mark, a comment or a directive: each takes the streaming
// read, and the tree of its six million nodes passes the read's memory
// budget, which ends every one of them by name within the rule.
TEST_F(BoundedMemoryE2E, LongFlowLinesInEveryShapeStayWithinTheirBound) {
  std::string flow = "[";
  flow.reserve(6'000'010);
  while (flow.size() < 6'000'000) flow += "1,";
  flow += "1]\n";
  struct Shape {
    const char* name;
    std::string head;
  };
  const Shape shapes[] = {
      {"plain", ""},
      {"byte order mark", "\xEF\xBB\xBF"},
      {"comment", "# written by a tool\n\n"},
      {"directive", "%YAML 1.2\n--- "},
  };
  for (const Shape& s : shapes) {
    std::string text = s.head + flow;
    write("pnpm-lock.yaml", text);
    ProgramResult r = run(updateHashes({"pnpm-lock.yaml", "--dry-run", "--ecosystems-url", kNowhere, "--no-auth"}));
    expectNoAbort(r, s.name);
    EXPECT_EQ(r.status, 1) << s.name << ": " << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("not valid YAML"))) << s.name;
    EXPECT_THAT(r.err, HasSubstr("pnpm-lock.yaml")) << s.name;
    EXPECT_THAT(r.err, HasSubstr("needs more memory than")) << s.name;
    expectWithinTheRule(r, text.size(), s.name);
  }
}

// A line of unclosed '[' or '{' costs the YAML library some hundreds of
// bytes a byte unless the read stops at the nesting bound first. Through
// every reader of a YAML file a checkout or a user names, at 1 MB and at
// 8 MiB (the authored-file limit): refused by name at that bound (the
// working folder's overlay passed over with a warning), each run's peak
// within 64 MiB and 40 bytes a byte.
TEST_F(BoundedMemoryE2E, UnclosedFlowLinesAreRefusedAtTheNestingBound) {
  DiscoverPlatform platform(dir_);
  ASSERT_TRUE(platform.api && platform.issuer);
  auto& api = platform.api;
  auto& issuer = platform.issuer;
  ProgramOptions discover;
  discover.path = ZOLVA_BIN;
  discover.args = {"--api",      api->url(), "--issuer", issuer->url(), "--console", "http://127.0.0.1",
                   "--registry", std::string("https://") + kImagesHost, "--audience", kAudience,
                   "images",     "discover", ".",        "--parent",    "acme"};
  discover.env = IsolatedEnv(dir_);
  discover.cwd = dir_ + "/work/chart";
  const std::string config = dir_ + "/work/config.yaml";
  constexpr size_t kConfigLimit = size_t{4} << 20;  // a larger one is not parsed
  struct Reader {
    const char* name;
    std::string file;  // under work/
    std::string head;  // the file's lines before the unclosed one
    ProgramOptions program;
    int status;
    std::string says;  // in what it prints
    size_t parsedUpTo = 0;  // the reader's size limit, if any
    // A chart's file holding "{{" that does not parse is template text,
    // passed over without a word.
    bool braceTemplates = false;
  };
  const Reader readers[] = {
      {"checks file", "draft.yaml", "", IsolatedProgram(dir_, {"checks", "validate", "draft.yaml"}), 1,
       "draft.yaml: "},
      {"--config", "config.yaml", "", IsolatedProgram(dir_, {"--config", config, "version"}), 1, config,
       kConfigLimit},
      {"overlay", "zolva/config.yaml", "", IsolatedProgram(dir_, {"version"}), 0,
       "ignoring untrusted current-directory config", kConfigLimit},
      {"pnpm lock", "pnpm-lock.yaml", "lockfileVersion: '6.0'\n",
       updateHashes({"pnpm-lock.yaml", "--dry-run", "--ecosystems-url", kNowhere, "--no-auth"}), 1, "pnpm-lock.yaml"},
      {"Berry lock", "yarn.lock", "__metadata:\n  version: 6\n\n",
       updateHashes({"yarn.lock", "--dry-run", "--ecosystems-url", kNowhere, "--no-auth"}), 1, "yarn.lock"},
      // A chart file that does not parse is passed over with a warning.
      {"Chart.yaml", "chart/Chart.yaml", "apiVersion: v2\nname: c\n", discover, 0, "skipped parsing Chart.yaml", 0,
       true},
      {"values.yaml", "chart/values.yaml", "image: nginx:1.25\n", discover, 0, "skipped parsing values.yaml", 0,
       true},
  };
  for (char open : {'[', '{'}) {
    for (size_t size : {size_t{1'000'000}, size_t{8} << 20}) {
      for (const Reader& reader : readers) {
        const std::string name = fmt::format("{} of {} bytes of '{}'", reader.name, size, open);
        fs::remove_all(dir_ + "/work");
        fs::create_directories(dir_ + "/work/chart");
        if (reader.file.rfind("chart/", 0) == 0) write("chart/Chart.yaml", "apiVersion: v2\nname: c\n");
        std::string text = reader.head + "a: ";
        text.append(size - text.size(), open);
        write(reader.file, text);
        ProgramResult r = run(reader.program);
        const std::string printed = r.out.substr(0, 2000) + r.err.substr(0, 2000);
        expectNoAbort(r, name);
        EXPECT_EQ(r.status, reader.status) << name << ": " << printed;
        if (reader.braceTemplates && open == '{') {
          EXPECT_THAT(r.err, Not(HasSubstr("skipped"))) << name << ": " << printed;
        } else if (reader.parsedUpTo == 0 || size <= reader.parsedUpTo) {
          EXPECT_THAT(r.out + r.err, HasSubstr(reader.says)) << name << ": " << printed;
          EXPECT_THAT(r.out + r.err, HasSubstr("nesting exceeds 512 levels")) << name << ": " << printed;
        } else if (reader.status != 0) {
          EXPECT_THAT(r.err, HasSubstr("larger than")) << name << ": " << printed;
        }
        expectWithinTheRule(r, size, name);
      }
    }
  }
}

// Shapes whose cost no scan of the text predicts, one run per family of
// readers at a size that showed it (each peaked at 0.6 to 1.7 GB): every
// one ends by name, within the rule.
TEST_F(BoundedMemoryE2E, ShapesNoScanPredictsEndByNameWithinTheRule) {
  DiscoverPlatform platform(dir_);
  ASSERT_TRUE(platform.api && platform.issuer);
  ProgramOptions discover;
  discover.path = ZOLVA_BIN;
  discover.args = {"--api",      platform.api->url(), "--issuer", platform.issuer->url(), "--console",
                   "http://127.0.0.1", "--registry", std::string("https://") + kImagesHost, "--audience", kAudience,
                   "images",     "discover", ".", "--parent", "acme"};
  discover.env = IsolatedEnv(dir_);
  discover.cwd = dir_ + "/work/chart";
  ProgramOptions checkout = IsolatedProgram(dir_, {"checks", "validate"});
  checkout.cwd = dir_ + "/work/repo";
  constexpr size_t kMiB = size_t{1} << 20;
  auto repeated = [](std::string text, std::string_view unit, size_t bytes) {
    while (text.size() + unit.size() <= bytes) text += unit;
    return text;
  };
  const std::string nel = "\xC2\x85";
  const FileRun runs[] = {
      {"a checkout's checks file, brackets against an anchor", "repo/.zolvane/ci/a.yaml",
       "checks: &x" + std::string(4 * kMiB - 10, '['), checkout, 1,
       ".zolvane/ci/a.yaml: yaml: line 1, column 521: nesting exceeds 512 levels"},
      {"a checks file, brackets after a YAML 1.1 comment", "draft.yaml",
       "%YAML 1.1\n--- # c" + nel + std::string(4 * kMiB - 20, '['),
       IsolatedProgram(dir_, {"checks", "validate", "draft.yaml"}), 1,
       "draft.yaml: yaml: the document needs more memory than 188 MiB to read"},
      {"a checks file of %TAG lines", "draft.yaml", [] {
         std::string text;
         for (int i = 0; text.size() < kMiB; ++i) text += "%TAG !t" + std::to_string(i) + "! tag:example.com,2000:\n";
         return text + "---\nchecks: {}\n";
       }(),
       IsolatedProgram(dir_, {"checks", "validate", "draft.yaml"}), 1,
       "draft.yaml: yaml: line 65, column 1: more than 64 directives before one document"},
      // The tree passes its read's budget; the checks made of it would
      // take some 400 MB.
      {"a checks file of sixty thousand checks, each needing the first", "draft.yaml",
       [] {
         std::string text = "version: 1\nenvironment: {}\nchecks:\n";
         for (int i = 0; text.size() < 2 * kMiB; ++i) text += "  c" + std::to_string(i) + ":\n    cmd: go\n    needs: c0\n";
         return text;
       }(),
       IsolatedProgram(dir_, {"checks", "validate", "draft.yaml"}), 1,
       "draft.yaml: the checks configuration needs more memory than"},
      {"the working folder's configuration, brackets against an anchor", "zolva/config.yaml",
       "default: &x" + std::string(4 * kMiB - 11, '['), IsolatedProgram(dir_, {"version"}), 0,
       "nesting exceeds 512 levels"},
      {"a Berry lock of a million tiny documents", "yarn.lock",
       repeated("__metadata:\n  version: 6\n\n", "--- {a: b, c: d}\n", 16 * kMiB),
       updateHashes({"yarn.lock", "--dry-run", "--ecosystems-url", kNowhere, "--no-auth"}), 1,
       "yaml: expected a single document in the stream"},
      {"a uv.lock of closed arrays 250 deep", "uv.lock",
       repeated("version = 1\n", "a = " + std::string(250, '[') + std::string(250, ']') + "\n", 16 * kMiB),
       updateHashes({"uv.lock", "--dry-run", "--ecosystems-url", kNowhere, "--no-auth"}), 1,
       "parsing uv.lock: line 2, column 133: nesting exceeds 128 levels"},
      {"a Chart.yaml of a million tiny documents", "chart/Chart.yaml",
       repeated("apiVersion: v2\nname: c\nappVersion: 1.0.0\n", "--- {a: b, c: d}\n", 16 * kMiB), discover, 0,
       ""},
  };
  for (const FileRun& c : runs) expectRun(c, {{"chart/values.yaml", "image: nginx:1.25\n"}});
}

// Eight manifests of 64 KiB, each a line of '[' the YAML library spends
// hundreds of bytes a byte on, read by discovery's workers at once: their
// reads hold one base between them, so the run stays within the rule for
// the bytes of all eight, not eight times the base.
TEST_F(BoundedMemoryE2E, ManifestsReadAtOnceHoldOneBase) {
  DiscoverPlatform platform(dir_);
  ASSERT_TRUE(platform.api && platform.issuer);
  ProgramOptions o;
  o.path = ZOLVA_BIN;
  o.args = {"--api",      platform.api->url(), "--issuer", platform.issuer->url(), "--console", "http://127.0.0.1",
            "--registry", std::string("https://") + kImagesHost, "--audience", kAudience,
            "images",     "discover", "./proj", "-o", "json", "--parent", "acme"};
  o.env = IsolatedEnv(dir_);
  constexpr size_t kFile = size_t{64} << 10;
  std::string manifest = "%YAML 1.1\n--- # c\xC2\x85";
  manifest.append(kFile - manifest.size(), '[');
  for (int i = 0; i < 8; ++i) write(fmt::format("proj/m{}.yaml", i), manifest);
  write("proj/values.yaml", "image: nginx:1.25\n");
  ProgramResult r = run(o);
  expectNoAbort(r, "discover");
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_THAT(r.out, HasSubstr("nginx:1.25"));
  expectWithinTheRule(r, 8 * kFile, "eight manifests");
}

// The densest valid YAML a file holds, at the sizes the reader before the
// budget read within the rule: each is read (its own problems named, none
// of memory), its peak within 64 MiB and 40 bytes a byte.
TEST_F(BoundedMemoryE2E, DenseValidFilesAreReadWithinTheRule) {
  ProgramOptions checkout = IsolatedProgram(dir_, {"checks", "validate"});
  checkout.cwd = dir_ + "/work/repo";
  const ProgramOptions draft = IsolatedProgram(dir_, {"checks", "validate", "draft.yaml"});
  constexpr size_t kMiB = size_t{1} << 20;
  auto lines = [](std::string text, const char* line, size_t bytes) {
    for (size_t i = 0; text.size() < bytes; ++i) text += fmt::format(fmt::runtime(line), i);
    return text;
  };
  auto digits = [](std::string text, size_t bytes) {
    text += "[0";
    for (size_t i = 1; text.size() + 3 < bytes; ++i) text += "," + std::to_string(i % 10);
    return text + "]\n";
  };
  const FileRun runs[] = {
      {"a checkout's checks file of 8 MB of tiny entries under one key", "repo/.zolvane/ci/big.yaml",
       lines("x:\n", "  a{}: b\n", 8'000'000), checkout, 1, "the checks configuration is refused: 3 problems"},
      {"a checks file of 2 MiB of the tiniest keys under one key", "draft.yaml", lines("x:\n", "  {}: 1\n", 2 * kMiB),
       draft, 1, "the checks configuration is refused: 2 problems"},
      {"a JSON array of 1 MiB of zeros as a checks file", "draft.yaml", [] {
         std::string text = "[0";
         while (text.size() + 3 < kMiB) text += ",0";
         return text + "]\n";
       }(),
       draft, 1, "draft.yaml:1:1: the file body must be a mapping"},
      {"a pnpm-lock.yaml whose dependencies are 1 MiB of single digits", "pnpm-lock.yaml",
       digits("lockfileVersion: '9.0'\nimporters:\n  .:\n    dependencies: ", kMiB),
       updateHashes({"pnpm-lock.yaml", "--dry-run", "--ecosystems-url", kNowhere, "--no-auth"}), 0,
       "Packages: 0 total"},
      // Resolving a check makes some kilobytes of records however short
      // its text, which are allowed beyond the rule.
      {"a checks file of ten thousand one-word checks", "draft.yaml",
       lines("version: 1\nenvironment: {}\nchecks:\n", "  c{}:\n    cmd: go\n", 208'000), draft, 0,
       "ok: the document lowers", kResolutionAllowance},
      {"a hashed requirements.txt padded with 4 MB of blank lines", "requirements.txt",
       "requests==2.31.0 \\\n    --hash=sha256:" + std::string(64, 'a') + "\n" + std::string(4'000'000, '\n'),
       updateHashes({"requirements.txt", "--dry-run", "--ecosystems-url", kNowhere, "--no-auth"}), 1,
       "failed to fetch simple page for requests"},
  };
  for (const FileRun& c : runs) {
    ProgramResult r = expectRun(c);
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("needs more memory"))) << c.name << r.err.substr(0, 2000);
  }
}

// A monorepo's generated checks configuration: check i builds service i
// on three systems after checks i-1 and i/2 (counted within its file), in
// the environment `{packages: [go-1.23]}`, written one check a line or in
// block style as a YAML dumper writes either.
std::string generatedChecks(int first, int count, bool oneALine, bool environment = true) {
  std::string out = "version: 1\n";
  if (environment)
    out += oneALine ? "environment: {packages: [go-1.23]}\n" : "environment:\n  packages:\n  - go-1.23\n";
  out += "checks:\n";
  const std::string repo = "https://github.com/acme/mono", ref = "0123456789abcdef0123456789abcdef01234567";
  for (int i = 0; i < count; ++i) {
    const std::string name = fmt::format("build-{:05}", first + i), svc = fmt::format("services/svc-{:05}", first + i);
    std::vector<std::string> needs;
    for (int n : {i - 1, i / 2})
      if (n >= 0 && n < i && (needs.empty() || needs.back() != fmt::format("build-{:05}", first + n)))
        needs.push_back(fmt::format("build-{:05}", first + n));
    if (oneALine) {
      out += fmt::format("  {}: {{inputs: [{{git: {{repo: '{}', ref: {}}}, path: src}}], ", name, repo, ref);
      if (!needs.empty()) out += fmt::format("needs: [{}], ", fmt::join(needs, ", "));
      out += fmt::format("foreach: [{{vars: {{os: linux}}}}, {{vars: {{os: darwin}}}}, {{vars: {{os: windows}}}}], "
                         "vars: {{GOFLAGS: -mod=readonly, SVC: {0}}}, steps: [{{cmd: [sh, -e, -c, make -C {0} deps]}}, "
                         "{{cmd: [sh, -e, -c, make -C {0} build]}}, {{cmd: [sh, -e, -c, make -C {0} test]}}]}}\n",
                         svc);
      continue;
    }
    out += fmt::format("  {}:\n    inputs:\n    - git:\n        repo: {}\n        ref: {}\n      path: src\n",
                       name, repo, ref);
    if (!needs.empty()) out += "    needs:\n";
    for (const std::string& n : needs) out += "    - " + n + "\n";
    out += "    foreach:\n";
    for (const char* os : {"linux", "darwin", "windows"}) out += fmt::format("    - vars:\n        os: {}\n", os);
    out += fmt::format("    vars:\n      GOFLAGS: -mod=readonly\n      SVC: {}\n    steps:\n", svc);
    for (const char* target : {"deps", "build", "test"})
      out += fmt::format("    - cmd:\n      - sh\n      - -e\n      - -c\n      - make -C {} {}\n", svc, target);
  }
  return out;
}

// Generated configurations of that shape, a file of up to ten thousand
// checks (6.4 MB in block style) or a checkout's ten thousand over four
// files, are read and lower, within the rule and what resolving their
// checks is allowed; sixty thousand checks each needing the first, over
// sixty files, are refused by name, at a file, within that bound too.
TEST_F(BoundedMemoryE2E, GeneratedChecksConfigurationsReadWithinTheirBound) {
  const ProgramOptions draft = IsolatedProgram(dir_, {"checks", "validate", "draft.yaml"});
  ProgramOptions checkout = IsolatedProgram(dir_, {"checks", "validate"});
  checkout.cwd = dir_ + "/work/repo";
  std::vector<FileRun> runs;
  for (bool oneALine : {true, false})
    for (int checks : {1'000, 4'000, 10'000})
      runs.push_back({oneALine ? "one check a line" : "block style", "draft.yaml",
                      generatedChecks(0, checks, oneALine), draft, 0, "ok: the document lowers", kResolutionAllowance});
  for (const FileRun& c : runs) {
    SCOPED_TRACE(c.text.size());
    ProgramResult r = expectRun(c);
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("needs more memory"))) << r.err.substr(0, 2000);
  }

  std::vector<std::pair<std::string, std::string>> files = {{"repo/.zolvane/ci/env/default.yaml",
                                                             "version: 1\nenvironment:\n  packages:\n  - go-1.23\n"}};
  size_t bytes = 0;
  for (int f = 1; f < 4; ++f) {
    files.push_back({fmt::format("repo/.zolvane/ci/part{}.yaml", f), generatedChecks(f * 2'500, 2'500, false, false)});
    bytes += files.back().second.size();
  }
  // The rule of the other files' bytes goes in the allowance.
  auto allowing = [](size_t others) { return static_cast<size_t>(40 * others) + kResolutionAllowance; };
  expectRun({"four files", "repo/.zolvane/ci/part0.yaml", generatedChecks(0, 2'500, false, false), checkout, 0,
             "ok: the document lowers", allowing(bytes)},
            files);

  std::string needingTheFirst = "checks:\n";
  for (int i = 0; i < 1'000; ++i) needingTheFirst += fmt::format("  c{}:\n    cmd: go\n    needs: c0\n", i);
  files = {{"repo/.zolvane/ci/env/default.yaml", "version: 1\nenvironment: {}\n"}};
  for (int f = 1; f < 60; ++f) files.push_back({fmt::format("repo/.zolvane/ci/w{:02}.yaml", f), needingTheFirst});
  ProgramResult r =
      expectRun({"sixty files", "repo/.zolvane/ci/w00.yaml", needingTheFirst, checkout, 1,
                 "the checks configuration needs more memory than", allowing(59 * needingTheFirst.size())},
                files);
  EXPECT_THAT(r.out, ::testing::ContainsRegex(R"(^\.zolvane/ci/w[0-9]+\.yaml: the checks configuration needs more)"));
}

// A checks file of 130,000 unknown keys (1.8 MB) is refused with its first
// hundred problems and a count of the others, in text and in JSON: each
// run within the rule, printing some kilobytes.
TEST_F(BoundedMemoryE2E, AChecksFileOfManyUnknownKeysIsRefusedWithinTheRule) {
  std::string text = "version: 1\nenvironment: {}\nchecks:\n  c0:\n    cmd: go\n";
  for (int i = 0; i < 130'000; ++i) text += "    k" + std::to_string(i) + ": 1\n";
  ProgramResult r = expectRun({"text", "draft.yaml", text, IsolatedProgram(dir_, {"checks", "validate", "draft.yaml"}),
                               1, "and 129900 more problems in draft.yaml\n"});
  EXPECT_THAT(r.err, HasSubstr("the checks configuration is refused: 130000 problems"));
  EXPECT_LT(r.out.size(), size_t{64} << 10);
  r = expectRun({"JSON", "draft.yaml", text, IsolatedProgram(dir_, {"-o", "json", "checks", "validate", "draft.yaml"}),
                 1, "\"unlisted_diagnostics\":[{\"file\":\"draft.yaml\",\"count\":129900}]"});
  EXPECT_EQ(nlohmann::json::parse(r.out)["diagnostics"].size(), 100u);
  EXPECT_LT(r.out.size(), size_t{64} << 10);
}

// A check of twenty git inputs, each drawing four findings of the lint
// (subdir, paths, a repository off GitHub, a branch for a ref).
std::string denseLintCheck(int n) {
  std::string out = fmt::format("  c{:06}:\n    cmd: go test ./...\n    inputs:\n", n);
  for (int i = 0; i < 20; ++i)
    out += fmt::format("    - {{git: {{repo: 'https://git.example.test/acme/lib{0}', ref: main, subdir: s{0}, "
                       "paths: [p{0}]}}, path: in/{0:02}}}\n",
                       i);
  return out;
}

// Such checks over four files of 512 KiB, in text and in JSON: each run
// within the rule and what resolving the checks is allowed, or refused by
// name, printing some kilobytes however many findings there are.
TEST_F(BoundedMemoryE2E, DenseLintFindingsOverSeveralFilesStayWithinTheBound) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"repo/.zolvane/ci/env/default.yaml", "version: 1\nenvironment: {packages: [go]}\n"}};
  size_t bytes = 0;
  for (int f = 0, n = 0; f < 4; ++f) {
    std::string text = "version: 1\nchecks:\n";
    while (text.size() < 512 * 1024) text += denseLintCheck(n++);
    files.push_back({fmt::format("repo/.zolvane/ci/w{}.yaml", f), std::move(text)});
    bytes += files.back().second.size();
  }
  const auto [last, lastText] = files.back();
  files.pop_back();
  for (bool json : {false, true}) {
    ProgramOptions checkout = IsolatedProgram(dir_, json ? std::vector<std::string>{"-o", "json", "checks", "validate"}
                                                         : std::vector<std::string>{"checks", "validate"});
    checkout.cwd = dir_ + "/work/repo";
    ProgramResult r = expectRun({json ? "JSON" : "text", last, lastText, checkout, 1, "workflow w3",
                                 static_cast<size_t>(40 * (bytes - lastText.size())) + kResolutionAllowance},
                                files);
    EXPECT_LT(r.out.size(), size_t{64} << 10) << r.out.substr(0, 2000);
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("needs more memory"))) << r.err.substr(0, 2000);
    if (!json) {
      EXPECT_THAT(r.out, HasSubstr(" more refusals in .zolvane/ci/w3.yaml\n"));
    }
  }
}

// Ten thousand checks whose names the lint refuses print their first
// hundred refusals and the count of the others.
TEST_F(BoundedMemoryE2E, TenThousandRefusedNamesPrintTheFirstHundred) {
  std::string text = "version: 1\nchecks:\n";
  for (int i = 0; i < 10'000; ++i) text += fmt::format("  _bad-name-{:05}: {{cmd: go}}\n", i);
  ProgramOptions checkout = IsolatedProgram(dir_, {"checks", "validate"});
  checkout.cwd = dir_ + "/work/repo";
  ProgramResult r = expectRun({"text", "repo/.zolvane/ci/names.yaml", text, checkout, 1,
                               "and 9900 more refusals in .zolvane/ci/names.yaml\n", kResolutionAllowance},
                              {{"repo/.zolvane/ci/env/default.yaml", "version: 1\nenvironment: {}\n"}});
  EXPECT_THAT(r.err, HasSubstr("workflow names: 10000 refusals"));
  EXPECT_LT(r.out.size(), size_t{64} << 10);
}

// A GitHub Actions workflow of 1 MiB of jobs with an 8-value matrix and 20
// steps each, and two such files: the migrator's draft and its printout
// stay within the rule and what the draft's checks are allowed, or the
// draft is refused by name within it.
TEST_F(BoundedMemoryE2E, AFanOfMatrixJobsIsDraftedWithinTheBound) {
  auto fan = [](int file) {
    std::string out = fmt::format("name: fan{}\non: [pull_request]\njobs:\n", file);
    for (int n = 0;; ++n) {
      std::string job = fmt::format("  job{:05}:\n    runs-on: ubuntu-latest\n    strategy:\n      matrix:\n"
                                    "        shard: [1, 2, 3, 4, 5, 6, 7, 8]\n    steps:\n"
                                    "      - uses: actions/checkout@v4\n",
                                    n);
      for (int s = 0; s < 19; ++s) job += fmt::format("      - run: make -C svc{} step{} SHARD=${{{{ matrix.shard }}}}\n", n, s);
      if (out.size() + job.size() > size_t{1} << 20) return out;
      out += job;
    }
  };
  for (int files : {1, 2}) {
    SCOPED_TRACE(files);
    fs::remove_all(dir_ + "/work");
    size_t bytes = 0;
    for (int f = 0; f < files; ++f) bytes += fs::file_size(write(fmt::format("repo/.github/workflows/fan{}.yml", f), fan(f)));
    ProgramOptions git = IsolatedProgram(dir_, {});
    git.path = "/usr/bin/git";
    git.cwd = dir_ + "/work/repo";
    git.env["GIT_CONFIG_NOSYSTEM"] = "1";
    git.env["GIT_AUTHOR_NAME"] = git.env["GIT_COMMITTER_NAME"] = "t";
    git.env["GIT_AUTHOR_EMAIL"] = git.env["GIT_COMMITTER_EMAIL"] = "t@example.test";
    for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q"},
                                          {"remote", "add", "origin", "https://github.com/acme/fan"},
                                          {"add", "-A"},
                                          {"commit", "-qm", "fan"}}) {
      git.args = args;
      ASSERT_EQ(RunProgram(git).status, 0) << args[0];
    }
    ProgramOptions migrate = IsolatedProgram(dir_, {"checks", "migrate", ".", "--dry"});
    migrate.cwd = dir_ + "/work/repo";
    ProgramResult r = run(migrate);
    expectNoAbort(r, "migrate");
    if (r.status != 0) {
      EXPECT_THAT(r.err, HasSubstr("the draft of the GitHub Actions workflows needs more memory than"))
          << r.err.substr(0, 2000);
    }
    expectWithinTheRule(r, bytes, "migrate", kResolutionAllowance);
  }
}

// A dotted key or a table header of 131,000 parts (about 260 KB) ended the
// program by a signal in every TOML lockfile: now each is refused by name.
TEST_F(BoundedMemoryE2E, TOMLKeysOfManyPartsAreRefusedByName) {
  std::string key;
  for (int i = 0; i < 131'000; ++i) key += i ? ".a" : "a";
  struct Lock {
    const char* file;
    const char* head;
    const char* says;
  } locks[] = {
      {"uv.lock", "version = 1\n", "parsing uv.lock: line 2, column 1: nesting exceeds 128 levels"},
      {"pylock.toml", "lock-version = \"1.0\"\n", "parsing pylock.toml: line 2, column 1: nesting exceeds 128 levels"},
      {"poetry.lock", "[metadata]\nlock-version = \"2.0\"\n",
       "failed to parse poetry.lock: line 3, column 1: nesting exceeds 128 levels"},
      {"pdm.lock", "[metadata]\nlock_version = \"4.4\"\n",
       "failed to parse pdm.lock: line 3, column 1: nesting exceeds 128 levels"},
  };
  for (const Lock& lock : locks) {
    for (const std::string& line : {key + " = 1\n", "[" + key + "]\n"}) {
      const std::string name = std::string(lock.file) + (line[0] == '[' ? ", a table header" : ", a dotted key");
      fs::remove_all(dir_ + "/work");
      write(lock.file, lock.head + line);
      ProgramResult r = run(updateHashes({lock.file, "--dry-run", "--ecosystems-url", kNowhere, "--no-auth"}));
      expectNoAbort(r, name);
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_THAT(r.err, HasSubstr(lock.says)) << name << ": " << r.err.substr(0, 2000);
    }
  }
}

// What update-hashes keeps of each entry after the read, at 8 MiB of the
// densest entries: empty ones, refused by name, and ones whose lookup each
// fails at once (an invalid name), read, the first hundred failures listed
// and the rest counted, in the text and in JSON; each run within the rule.
TEST_F(BoundedMemoryE2E, WhatALockfileKeepsOfEachEntryStaysWithinTheRule) {
  constexpr size_t kSize = size_t{8} << 20;
  auto repeated = [](std::string text, std::string_view unit) {
    while (text.size() + unit.size() <= kSize) text += unit;
    return text;
  };
  const std::string empty = repeated("version = 1\n", "[[package]]\n");
  write("uv.lock", empty);
  ProgramResult r = run(updateHashes({"uv.lock", "--dry-run", "--ecosystems-url", kNowhere, "--no-auth"}));
  expectNoAbort(r, "empty packages");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("the lockfile uv.lock needs more memory than")) << r.err.substr(0, 2000);
  expectWithinTheRule(r, empty.size(), "empty packages");

  // Each entry an invalid name of its own: entries failing alike would
  // take one listed line between them.
  const std::string head = "version = 1\n";
  const size_t entrySize = fmt::format("[[package]]\nname = \"-{:07}\"\nversion = \"1\"\n", 0).size();
  std::string failing = head;
  size_t entries = 0;
  while (failing.size() + entrySize <= kSize)
    failing += fmt::format("[[package]]\nname = \"-{:07}\"\nversion = \"1\"\n", entries++);
  write("uv.lock", failing);
  r = run(updateHashes({"uv.lock", "--dry-run", "--ecosystems-url", kNowhere, "--no-auth"}));
  expectNoAbort(r, "failing lookups");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(fmt::format("\nErrors: {}\n", entries)));
  EXPECT_EQ(Count(r.err, "invalid Python package name"), 100u);
  EXPECT_THAT(r.err, HasSubstr(fmt::format("  and {0} more: {0} other\n", entries - 100)));
  EXPECT_THAT(r.err, HasSubstr(fmt::format("Error: {} package lookup errors", entries)));
  expectWithinTheRule(r, failing.size(), "failing lookups");
  r = run(updateHashes({"uv.lock", "--dry-run", "--ecosystems-url", kNowhere, "--no-auth", "-o", "json"}));
  expectNoAbort(r, "failing lookups, JSON");
  EXPECT_EQ(r.status, 1) << r.err.substr(0, 2000);  // nothing could be looked up
  nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["errors"].size(), 100u);
  EXPECT_EQ(doc["unlistedErrors"], entries - 100);
  expectWithinTheRule(r, failing.size(), "failing lookups, JSON");

  // The same entry over and over: one listed line stands for them all.
  const std::string copy = "[[package]]\nname = \"-\"\nversion = \"1\"\n";
  const std::string same = repeated(head, copy);
  const size_t copies = (same.size() - head.size()) / copy.size();
  write("uv.lock", same);
  r = run(updateHashes({"uv.lock", "--dry-run", "--ecosystems-url", kNowhere, "--no-auth"}));
  expectNoAbort(r, "one failing entry repeated");
  EXPECT_EQ(Count(r.err, "invalid Python package name"), 1u);
  EXPECT_THAT(r.err, HasSubstr(fmt::format("({} lockfile entries)\n", copies)));
  EXPECT_THAT(r.err, HasSubstr(fmt::format("Error: {} package lookup errors", copies)));
  expectWithinTheRule(r, same.size(), "one failing entry repeated");
}

// A lockfile of 20,000 packages: the lookups run on the fixed pool of
// workers, so no thread start fails and every package is looked up.
TEST_F(BoundedMemoryE2E, TwentyThousandPackagesAreLookedUpOnAFixedPool) {
  fake::LibrariesRegistry reg;
  ASSERT_FALSE(reg.Start().empty());
  std::string uv = "version = 1\nrevision = 2\nrequires-python = \">=3.11\"\n";
  const std::string hash(64, 'a');
  constexpr int kPackages = 20'000;
  for (int i = 0; i < kPackages; ++i) {
    std::string n = "pkg" + std::to_string(i);
    uv += "\n[[package]]\nname = \"" + n + "\"\nversion = \"1.0\"\nsource = { registry = \"https://pypi.org/simple\" }\n"
          "wheels = [\n    { url = \"https://files.pythonhosted.org/" + n + "-1.0-py3-none-any.whl\", hash = \"sha256:" +
          hash + "\", size = 20 },\n]\n";
  }
  write("uv.lock", uv);
  ProgramResult r = run(updateHashes({"uv.lock", "--dry-run", "--ecosystems-url", reg.url(), "--no-auth"}));
  expectNoAbort(r, "uv.lock");
  EXPECT_THAT(r.out + r.err, HasSubstr("20000 total")) << r.err.substr(0, 2000);
  EXPECT_THAT(r.err, Not(HasSubstr("Resource temporarily unavailable")));
  EXPECT_EQ(reg.RequestCount("/python/simple/pkg0/"), 1);
  EXPECT_EQ(reg.RequestCount("/python/simple/pkg19999/"), 1);
  (void)bytesPerInputByte(r, uv.size(), "uv.lock");
}

// 16 MB of image references in one values file: the run ends with every
// row (or the named cap), each printed as it is resolved, and the file is
// read without its whole tree, so the peak stays within a bound per
// reference.
TEST_F(BoundedMemoryE2E, AnImageDenseProjectIsDiscoveredWithinItsBound) {
  DiscoverPlatform platform(dir_);
  ASSERT_TRUE(platform.api && platform.issuer);
  auto& registry = platform.registry;
  auto& api = platform.api;
  auto& issuer = platform.issuer;
  rv2::Repo& nginx = registry.state.AddCatalogImage("nginx");
  nginx.set_catalog_tier(rv2::CATALOG_TIER_APPLICATION);
  nginx.add_aliases("nginx");
  nginx.add_active_tags("1.25");

  std::string values = "[";
  size_t refs = 0;
  for (; values.size() < 16'000'000; ++refs)
    values += (refs ? ",{\"image\":\"a:" : "{\"image\":\"a:") + std::to_string(refs) + "\"}";
  values += "]\n";
  write("proj/values.yaml", values);
  ProgramOptions o;
  o.path = ZOLVA_BIN;
  o.args = {"--api",      api->url(), "--issuer", issuer->url(), "--console", "http://127.0.0.1",
            "--registry", std::string("https://") + kImagesHost, "--audience", kAudience,
            "images",     "discover", "./proj",   "-o",          "json",      "--parent", "acme"};
  o.env = IsolatedEnv(dir_);
  ProgramResult r = run(o);
  expectNoAbort(r, "discover");
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
  nlohmann::json rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), refs);
  EXPECT_EQ(rows[0]["from"]["image"], "a:0");
  EXPECT_EQ(rows[0]["status"], "no-match");
  EXPECT_FALSE(registry.state.Calls("ListCatalogImages").empty());
  for (const auto& c : registry.state.Calls())
    EXPECT_EQ(c.Metadata("authorization"), "Bearer " + platform.token) << c.method;
  double perByte = bytesPerInputByte(r, values.size(), "discover");
  double perReference = static_cast<double>(r.maxRSSKiB) * 1024.0 / static_cast<double>(refs);
  std::cerr << "[peak] discover: " << refs << " references, " << perReference << " bytes per reference\n";
  EXPECT_LT(perByte, 150);
  EXPECT_LT(perReference, 300);
}

// A groups service that answers the organizations' listing with one large
// page, whatever page size was asked for (a server may), and refuses a call
// without the seeded bearer.
class OnePageGroups final : public v2::GroupsService::Service {
 public:
  OnePageGroups(std::string bearer, v2::ListGroupsResponse answer)
      : bearer_(std::move(bearer)), answer_(std::move(answer)) {}
  grpc::Status ListGroups(grpc::ServerContext* ctx, const v2::ListGroupsRequest* req,
                          v2::ListGroupsResponse* resp) override {
    auto auth = ctx->client_metadata().find("authorization");
    if (auth == ctx->client_metadata().end() || std::string(auth->second.data(), auth->second.size()) != bearer_)
      return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "missing bearer");
    if (!req->uidp().in_root()) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "organizations only");
    if (!req->page_token().empty()) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "unknown page token");
    ++calls;
    *resp = answer_;
    return grpc::Status::OK;
  }
  std::atomic<int> calls{0};

 private:
  std::string bearer_;
  v2::ListGroupsResponse answer_;
};

// A listing answer of about 93 MB (inside the 100 MiB message limit), as a
// table and as JSON: decoded and printed without holding copies of it.
TEST_F(BoundedMemoryE2E, ALargePlatformAnswerCostsAFewTimesItsSize) {
  std::string token = UnsignedTestJWT(kAudience);
  v2::ListGroupsResponse answer;
  const std::string description(900, 'd');
  for (long i = 0, bytes = 0; bytes < 93'000'000; ++i) {
    v2::Group* g = answer.add_groups();
    g->set_uid(fake::iam::OrganizationUID(i + 1));
    g->set_name("org-" + std::to_string(i));
    g->set_description(description);
    g->set_verified(true);
    bytes += static_cast<long>(g->ByteSizeLong()) + 3;
  }
  const size_t answerBytes = answer.ByteSizeLong();
  const int count = answer.groups_size();
  OnePageGroups groups("Bearer " + token, std::move(answer));
  auto api = fake::StartFakePlatform({&groups});
  auto issuer = fake::StartFakePlatform();
  ASSERT_TRUE(api && issuer);
  api->AcceptBearer(token);
  SeedAccessToken(dir_, kAudience, token);
  for (const char* format : {"json", "table"}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api",      api->url(),        "--issuer",   issuer->url(), "--console",     "http://127.0.0.1",
              "--registry", "http://127.0.0.1", "--audience", kAudience,     "iam",           "organizations",
              "list",       "-o",              format};
    o.env = IsolatedEnv(dir_);
    ProgramResult r = run(o);
    expectNoAbort(r, format);
    ASSERT_EQ(r.status, 0) << format << ": " << r.err.substr(0, 2000);
    if (std::string(format) == "json") {
      nlohmann::json doc = nlohmann::json::parse(r.out);
      ASSERT_EQ(doc["items"].size(), static_cast<size_t>(count));
      EXPECT_EQ(doc["items"][0]["name"], "org-0");
    } else {
      EXPECT_EQ(Count(r.out, "org-"), static_cast<size_t>(count));
    }
    EXPECT_LT(bytesPerInputByte(r, answerBytes, format), 3.0) << format;
  }
  EXPECT_EQ(groups.calls.load(), 2);
}

// A .dockerignore of 100,000 lines: its patterns compile (in several sets),
// the context tools work, and RE2 prints nothing of its own.
TEST_F(BoundedMemoryE2E, AHundredThousandLineDockerignoreLeavesTheContextToolsWorking) {
  std::ofstream(dir_ + "/bin/docker") << "#!/bin/sh\nexit 0\n";
  fs::permissions(dir_ + "/bin/docker", fs::perms::owner_all);
  write("Dockerfile", "FROM alpine:3\nRUN true\n");
  write("keep.txt", "kept\n");
  write("build.log", "dropped\n");
  std::string ignore;
  for (int i = 0; i < 100'000; ++i) {
    switch (i % 4) {
      case 0: ignore += "vendor" + std::to_string(i) + "/**\n"; break;
      case 1: ignore += "**/*.tmp" + std::to_string(i) + "\n"; break;
      case 2: ignore += "cache/" + std::to_string(i) + "/*.o\n"; break;
      default: ignore += "!keep" + std::to_string(i) + ".txt\n"; break;
    }
  }
  ignore += "*.log\n";
  write(".dockerignore", ignore);

  std::string token = UnsignedTestJWT(kAudience);
  fake::agent::TarpenFake agent;
  agent.RequireBearer(token);
  auto api = fake::StartFakePlatform({&agent});
  ASSERT_TRUE(api);
  api->AcceptBearer(token);
  api->ReplyJSON(kGroupsList, R"({"items": [{"id": ")" + kOrg + R"(", "name": "acme"}]})");
  SeedAccessToken(dir_, kAudience, token);
  fake::agent::Script script;
  script.replies = {
      fake::agent::Reply(R"({"sessionInfo": {"sessionId": "s1"}})"),
      // {"pattern":"*"}: every file at the context's top
      fake::agent::Reply(
          R"({"toolRequest": {"requestId": "r1", "toolName": "list_context_files", "parameters": "eyJwYXR0ZXJuIjoiKiJ9"}})"),
      fake::agent::Reply(R"({"result": {"success": true, "migratedInstructions": ["FROM x"]}})"),
  };
  agent.AddScript(script);
  ProgramOptions o = FakeAPIProgram(dir_, api->url(), kAudience, {},
                                    {"agent", "dockerfile", "build", "--skip-preflight", "-o", "-", "--server-addr",
                                     api->url()});
  o.env["TMPDIR"] = dir_ + "/tmp";
  o.env["ZOLVANE_TARPEN_CONTAINER_CLI"] = dir_ + "/bin/docker";
  ProgramResult r = run(o);
  expectNoAbort(r, "dockerignore");
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_THAT(r.err, Not(HasSubstr("re2")));
  EXPECT_THAT(r.err, Not(HasSubstr("DFA out of memory")));
  auto streams = agent.Streams();
  ASSERT_EQ(streams.size(), 1u);
  const auto& got = streams[0].received;
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[1].tool_result().request_id(), "r1");
  EXPECT_EQ(got[1].tool_result().error(), "");
  EXPECT_THAT(got[1].tool_result().result(), HasSubstr("keep.txt"));
  EXPECT_THAT(got[1].tool_result().result(), Not(HasSubstr("build.log")));
  (void)bytesPerInputByte(r, ignore.size(), "dockerignore");
}

}  // namespace
}  // namespace zolva::testing
