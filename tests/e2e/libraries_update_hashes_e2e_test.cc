// `zolva libraries update-hashes` as a user meets it: the built program in
// an isolated home, rewriting lockfiles with what the loopback libraries
// registry serves, and what reached that registry.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/base64.h"
#include "base/encoding.h"
#include "base/file_hash.h"
#include "base/files.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "base/sha256.h"
#include "fake/librariesregistry/fake_registry.h"
#include "fake/rawhttp/flaky_front.h"
#include "fake/rawhttp/loopback_listener.h"
#include "fake/rawhttp/tunnel_proxy.h"
#include "support/managers.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

std::string sha256SRI(const std::string& seed) { return "sha256-" + base64::Encode(Sha256(seed)); }
std::string hex(const std::string& seed) { return Sha256Hex(seed); }

std::string packageLock(const std::vector<std::pair<std::string, std::string>>& pkgs) {
  std::string out = "{\n  \"name\": \"app\",\n  \"lockfileVersion\": 3,\n  \"packages\": {\n    \"\": {\n      \"name\": \"app\"\n    }";
  for (const auto& [name, version] : pkgs) {
    out += ",\n    \"node_modules/" + name + "\": {\n      \"version\": \"" + version +
           "\",\n      \"resolved\": \"https://registry.npmjs.org/" + name + "/-/" + name + "-" + version +
           ".tgz\",\n      \"integrity\": \"" + sha256SRI(name + "-upstream") + "\"\n    }";
  }
  return out + "\n  }\n}\n";
}

class UpdateHashesE2E : public ::testing::Test {
 protected:
  static constexpr char kNowhere[] = "http://127.0.0.1:1";
  void SetUp() override {
    dir_ = MakeTempDir("zolva-update-hashes-e2e");
    fs::create_directories(dir_ + "/work");
    ASSERT_FALSE(reg_.Start().empty());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text, mode_t mode = 0644) {
    std::string path = dir_ + "/work/" + name;
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::string read(const std::string& name) { return *files::ReadFile(dir_ + "/work/" + name, files::Confinement::OwnTemporary()); }
  ProgramResult zolva(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    ProgramOptions o = UpdateHashesProgram(dir_, args, kNowhere);
    for (auto& [k, v] : env) o.env[k] = v;
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }
  std::string dir_;
  fake::LibrariesRegistry reg_;
};

TEST_F(UpdateHashesE2E, RewritesAnNpmLockfile) {
  const std::string lock = packageLock({{"left-pad", "1.3.0"}, {"@scope/util", "2.0.0"}, {"absent", "0.1.0"}});
  write("package-lock.json", lock, 0600);
  reg_.AddNpmVersion("left-pad", "1.3.0", sha256SRI("left-pad-zvr"),
                     "https://libraries.zolvane.dev/javascript/left-pad/-/left-pad-1.3.0.tgz");
  reg_.AddNpmVersion("@scope/util", "2.0.0", sha256SRI("util-zvr"), "");
  auto r = zolva({"package-lock.json", "--ecosystems-url", reg_.url(), "--no-auth"},
                 {{"ZOLVA_AUTH_TOKEN", "platform-token"}, {"ZOLVA_REGISTRY_USERNAME", ""}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "--- a/package-lock.json\n+++ b/package-lock.json\n@@ ")) << r.out;
  EXPECT_TRUE(has(r.out, "Format: npm\n"));
  EXPECT_TRUE(has(r.out, "Packages: 3 total, 2 updated, 0 already current, 1 not in Zolvane\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Next steps:\n  Existing node_modules remain valid"));
  const std::string now = read("package-lock.json");
  EXPECT_TRUE(has(now, "\"integrity\": \"" + sha256SRI("left-pad-upstream") + " " + sha256SRI("left-pad-zvr") + "\""));
  EXPECT_TRUE(has(now, "\"resolved\": \"https://libraries.zolvane.dev/javascript/left-pad/-/left-pad-1.3.0.tgz\""));
  // Only integrity and resolved values changed.
  for (const std::string& line : Lines(r.out)) {
    if (line.rfind("-  ", 0) == 0 || line.rfind("+  ", 0) == 0) {
      EXPECT_TRUE(has(line, "\"integrity\"") || has(line, "\"resolved\"")) << line;
    }
  }
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "/work/package-lock.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& req : reg_.Requests()) EXPECT_EQ(req.authorization, "") << req.target;
  EXPECT_EQ(reg_.RequestCount("/javascript/@scope/util/2.0.0"), 1);
}

TEST_F(UpdateHashesE2E, LookupErrorsByOutputFormat) {
  const std::string lock = packageLock({{"a", "1.0.0"}, {"b", "1.0.0"}, {"c", "1.0.0"}});
  write("package-lock.json", lock);
  reg_.AddNpmVersion("a", "1.0.0", sha256SRI("a-zvr"), "");
  reg_.SetStatus("/javascript/b/1.0.0", 400);
  reg_.SetStatus("/javascript/c/1.0.0", 400);
  auto json = zolva({"--ecosystems-url", reg_.url(), "--no-auth", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  nlohmann::json doc = nlohmann::json::parse(json.out);  // one document, nothing else
  EXPECT_EQ(doc["format"], "npm");
  EXPECT_EQ(doc["updatedPackages"], 1);
  ASSERT_EQ(doc["errors"].size(), 2u);
  EXPECT_EQ(doc["errors"][0], "b@1.0.0: unexpected status 400 for b@1.0.0: {\"error\":\"scripted\"}");
  EXPECT_TRUE(doc["diff"].is_string());

  write("package-lock.json", lock);
  auto none = zolva({"--ecosystems-url", reg_.url(), "--no-auth", "-o", "none"});
  EXPECT_EQ(none.status, 1);
  // The diff is the updater's; the report is left out.
  EXPECT_FALSE(has(none.out, "Format:")) << none.out;
  EXPECT_FALSE(has(none.err, "Errors:")) << none.err;
  EXPECT_TRUE(has(none.err, "2 package lookup errors")) << none.err;
  for (const char* path : {"/javascript/a/1.0.0", "/javascript/b/1.0.0", "/javascript/c/1.0.0"}) {
    EXPECT_GE(reg_.RequestCount(path), 2) << path;  // once for each run
  }
  for (const auto& req : reg_.Requests()) EXPECT_EQ(req.authorization, "") << req.target;
}

// A package held in 150 places (a copy under each of 150 parents) that
// the registry fails takes one line of the failure list, saying for how
// many entries, in the text and as one error in JSON; every parent is
// written.
TEST_F(UpdateHashesE2E, ANameAndVersionThatFailsInManyEntriesIsListedOnce) {
  constexpr int kParents = 150;
  std::string lock = "{\n  \"name\": \"app\",\n  \"lockfileVersion\": 3,\n  \"packages\": {\n    \"\": {\n      \"name\": \"app\"\n    }";
  auto entry = [](const std::string& path, const std::string& name) {
    return ",\n    \"" + path + "\": {\n      \"version\": \"1.0.0\",\n      \"resolved\": \"https://registry.npmjs.org/" +
           name + "/-/" + name + "-1.0.0.tgz\",\n      \"integrity\": \"" + sha256SRI(name + "-upstream") + "\"\n    }";
  };
  for (int i = 0; i < kParents; ++i) {
    const std::string parent = "p" + std::to_string(i);
    lock += entry("node_modules/" + parent, parent) + entry("node_modules/" + parent + "/node_modules/bad", "bad");
    reg_.AddNpmVersion(parent, "1.0.0", sha256SRI(parent + "-zvr"), "");
  }
  lock += "\n  }\n}\n";
  reg_.SetStatus("/javascript/bad/1.0.0", 400);
  for (const std::string format : {"text", "json"}) {
    SCOPED_TRACE(format);
    write("package-lock.json", lock);
    auto r = zolva({"--ecosystems-url", reg_.url(), "--no-auth", "-o", format});
    const std::string shown = r.out + r.err;
    size_t naming = 0;
    for (const std::string& line : Lines(shown)) naming += has(line, "bad@1.0.0");
    if (format == "text") {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(naming, 1u) << shown;
      EXPECT_TRUE(has(r.err, "\nErrors: 150\n  bad@1.0.0: unexpected status 400 for bad@1.0.0: "
                             "{\"error\":\"scripted\"} (150 lockfile entries)\n")) << r.err;
      EXPECT_TRUE(has(r.err, "150 package lookup errors")) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      nlohmann::json doc = nlohmann::json::parse(r.out);
      ASSERT_EQ(doc["errors"].size(), 1u) << r.out;
      EXPECT_TRUE(has(doc["errors"][0].get<std::string>(), "(150 lockfile entries)")) << r.out;
      EXPECT_EQ(doc["updatedPackages"], kParents);
      EXPECT_FALSE(doc.contains("unlistedErrors")) << r.out;
    }
    const std::string now = read("package-lock.json");
    for (int i = 0; i < kParents; ++i) {
      const std::string parent = "p" + std::to_string(i);
      EXPECT_TRUE(has(now, sha256SRI(parent + "-upstream") + " " + sha256SRI(parent + "-zvr"))) << parent;
    }
  }
}

// When the registry answers no lookup at all, JSON fails like text does:
// the document still carries the errors.
TEST_F(UpdateHashesE2E, JSONFailsWhenNothingCouldBeLookedUp) {
  const std::string lock = packageLock({{"a", "1.0.0"}, {"b", "1.0.0"}});
  write("package-lock.json", lock);
  reg_.SetStatus("/javascript/a/1.0.0", 500);
  reg_.SetStatus("/javascript/b/1.0.0", 500);
  for (const std::string format : {"json", "text"}) {
    auto r = zolva({"--ecosystems-url", reg_.url(), "--no-auth", "-o", format});
    EXPECT_EQ(r.status, 1) << format << "\n" << r.out;
    EXPECT_TRUE(has(r.err, "2 package lookup errors")) << r.err;
    if (format == "json") {
      nlohmann::json doc = nlohmann::json::parse(r.out);
      EXPECT_EQ(doc["updatedPackages"], 0);
      EXPECT_EQ(doc["errors"].size(), 2u);
    }
  }
  EXPECT_EQ(read("package-lock.json"), lock);
  for (const char* path : {"/javascript/a/1.0.0", "/javascript/b/1.0.0"}) {
    EXPECT_GE(reg_.RequestCount(path), 2) << path;  // once for each format
  }
  for (const auto& req : reg_.Requests()) EXPECT_EQ(req.authorization, "") << req.target;
}

// An npm and a Python lockfile of `n` entries (pkg0 … at 1.0.0, each with
// a hash of its own), and the registry's answers that update every one.
struct ManyEntries {
  std::vector<std::pair<std::string, std::string>> lockfiles;  // name, text
};
ManyEntries manyEntries(int n, fake::LibrariesRegistry* reg) {
  std::vector<std::pair<std::string, std::string>> pkgs;
  std::string requirements;
  for (int i = 0; i < n; ++i) {
    const std::string name = "pkg" + std::to_string(i);
    pkgs.push_back({name, "1.0.0"});
    requirements += name + "==1.0 \\\n    --hash=sha256:" + hex(std::to_string(i)) + "\n";
    if (!reg) continue;
    reg->AddNpmVersion(name, "1.0.0", sha256SRI(name + "-zvr"), "");
    reg->SetSimplePage("/python/simple", name,
                       "<a href=\"/files/" + name + "-1.0-py3-none-any.whl#sha256=" + hex(name + "-zvr") + "\">" +
                           name + "-1.0-py3-none-any.whl</a>");
  }
  return {{{"package-lock.json", packageLock(pkgs)}, {"requirements.txt", requirements}}};
}

// The lookups of `n` entries `reg` received: each entry's version document
// or simple page, asked at least once.
int entriesAsked(const fake::LibrariesRegistry& reg, const std::string& lockfile, int n) {
  int asked = 0;
  for (int i = 0; i < n; ++i) {
    const std::string name = "pkg" + std::to_string(i);
    const std::string target =
        lockfile == "package-lock.json" ? "/javascript/" + name + "/1.0.0" : "/python/simple/" + name + "/";
    if (reg.RequestCount(target) > 0) ++asked;
  }
  return asked;
}

// A libraries service that refuses connections (a mistyped URL, the
// service down), or accepts each one and closes it, is named once, however
// many entries the lockfile holds: each lookup is tried as the registry
// client's schedule says (3 attempts, 1.5 s of waits), and the first whose
// last attempt fails so stops the run, which asks nothing more and writes
// nothing. The run's limit is the bound of that wait: a few seconds, not one
// wait per entry. An entry the run never asks about (a git dependency) is
// no answer of the service's: the run still ends with that one error. So
// does a lockfile of two entries, whose lookups never meet three failures
// in one silence: the service answered none of them.
TEST_F(UpdateHashesE2E, ARefusingServiceStopsTheRunNamingItOnce) {
  int port = 0;
  ::close(fake::ListenOnLoopback(&port));  // nothing listens there now
  for (const int entries : {4000, 2})
  for (const bool listens : {false, true}) {
    ManyEntries lock = manyEntries(entries, nullptr);
    std::string& npm = lock.lockfiles[0].second;
    npm.insert(npm.rfind("\n  }\n}"), ",\n    \"node_modules/forked\": {\n      \"version\": \"1.0.0\",\n      \"resolved\": "
                                      "\"git+ssh://git@github.com/someone/forked.git#0123456789abcdef0123456789abcdef01234567\"\n    }");
    std::optional<fake::FlakyFront> closing;
    if (listens) closing.emplace(fake::FlakyFront::Options{port, std::chrono::milliseconds(0), 0, true});
    const std::string host = "127.0.0.1:" + std::to_string(listens ? closing->port() : port);
    for (const auto& [name, text] : lock.lockfiles) {
      for (const std::string format : {"text", "json"}) {
        SCOPED_TRACE(std::to_string(entries) + " entries, " + name + " " + format +
                     (listens ? " closing every connection" : " refusing every connection"));
        write(name, text);
        const int before = listens ? closing->accepted() : 0;
        ProgramOptions o = UpdateHashesProgram(dir_, {name, "--ecosystems-url", "http://" + host, "--no-auth", "-o", format},
                                               kNowhere);
        o.cwd = dir_ + "/work";
        o.deadline = std::chrono::seconds(5);
        auto r = RunProgram(o);
        ASSERT_FALSE(r.timedOut) << "still asking at the run's limit";
        EXPECT_GE(r.status, 1) << r.out << r.err;
        EXPECT_LE(r.status, 123) << r.out << r.err;
        const std::string said = r.out + r.err;
        EXPECT_EQ(Count(said, host), 1u) << said.substr(0, 2000);
        EXPECT_TRUE(has(said, "stopped looking up packages")) << said.substr(0, 2000);
        EXPECT_EQ(r.out, "") << "a report of a run nothing answered";
        if (listens) {
          // The attempts of the lookups in flight (100 at a time, three
          // each), not three for each of the 4,000 entries.
          EXPECT_LE(closing->accepted() - before, 300) << said.substr(0, 2000);
        }
        EXPECT_EQ(read(name), text);
        fs::remove(dir_ + "/work/" + name);
      }
    }
  }
}

// A service that heals is healed as npm, pip and curl --retry-connrefused
// heal it: one that starts listening 0.3 s after the program (a restart),
// one that resets one new connection in fifty (each answer on a connection
// of its own, so there are many), and one whose name fails to resolve once
// (a resolver's SERVFAIL). Every entry of an npm and a Python lockfile is
// looked up and updated, and the run ends well.
TEST_F(UpdateHashesE2E, AServiceThatHealsIsAskedAgainAndEveryEntryIsLookedUp) {
  constexpr int kEntries = 935;
  const ManyEntries lock = manyEntries(kEntries, nullptr);
  enum class Heals { kLate, kResets, kResolver };
  for (const Heals heals : {Heals::kLate, Heals::kResets, Heals::kResolver}) {
    for (const auto& [name, text] : lock.lockfiles) {
      const char* what = heals == Heals::kLate ? "listening after 0.3 s" : heals == Heals::kResets ? "resetting 1 in 50"
                                                                                                 : "resolving on the second try";
      SCOPED_TRACE(name + " behind a service " + what);
      fake::LibrariesRegistry reg;
      (void)manyEntries(kEntries, &reg);
      reg.KeepAlive(1, 1);
      ASSERT_FALSE(reg.Start().empty());
      const int port = std::stoi(reg.url().substr(reg.url().rfind(':') + 1));
      std::optional<fake::FlakyFront> front;
      std::string url = "http://registry.zolva-test.invalid:" + std::to_string(port);
      if (heals != Heals::kResolver) {
        front.emplace(fake::FlakyFront::Options{port, std::chrono::milliseconds(heals == Heals::kLate ? 300 : 0),
                                                heals == Heals::kResets ? 50 : 0});
        url = front->url();
      }
      write(name, text);
      ProgramOptions o = UpdateHashesProgram(dir_, {name, "--ecosystems-url", url, "--no-auth", "--dry-run"}, kNowhere);
      o.cwd = dir_ + "/work";
      o.deadline = std::chrono::seconds(60);
      if (heals == Heals::kResolver) {
        o.env["LD_PRELOAD"] = FAKE_RESOLVER_LIB;
        o.env["ZOLVA_FAKE_RESOLVE_NAME"] = "registry.zolva-test.invalid";
        o.env["ZOLVA_FAKE_RESOLVE_FAILURES"] = "1";
        o.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
      }
      auto r = RunProgram(o);
      ASSERT_FALSE(r.timedOut);
      EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
      EXPECT_TRUE(has(r.out, "Packages: " + std::to_string(kEntries) + " total, " + std::to_string(kEntries) +
                                 " updated")) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
      EXPECT_EQ(entriesAsked(reg, name, kEntries), kEntries);
      if (heals == Heals::kResets) {
        EXPECT_GT(front->dropped(), 0) << "no connection was reset";
      }
      EXPECT_EQ(read(name), text);  // a dry run
    }
  }
}

// One path the service cannot serve (a worker that crashes on one name, a
// proxy's rule against one URL) while it answers every other: the request
// of that one entry is reset each time it is asked, or never answered. It
// fails that entry alone: every other entry of an npm and a Python
// lockfile is looked up and written, and the one lookup error is listed,
// as text (exit 1) and in the JSON document (exit 0).
TEST_F(UpdateHashesE2E, OnePathTheServiceCannotServeFailsItsEntryAlone) {
  constexpr int kEntries = 300;
  const ManyEntries lock = manyEntries(kEntries, nullptr);
  fake::LibrariesRegistry reg;
  (void)manyEntries(kEntries, &reg);
  ASSERT_FALSE(reg.Start().empty());
  const int port = std::stoi(reg.url().substr(reg.url().rfind(':') + 1));
  using Fault = fake::FlakyFront::PathFault;
  for (const Fault fault : {Fault::kReset, Fault::kSilent}) {
    fake::FlakyFront::Options options{port};
    options.faultyPaths = {"/pkg7/"};
    options.pathFault = fault;
    fake::FlakyFront front(options);
    for (const auto& [name, text] : lock.lockfiles) {
      for (const std::string format : {"text", "json"}) {
        SCOPED_TRACE(name + " " + format + (fault == Fault::kReset ? ", pkg7 reset" : ", pkg7 never answered"));
        write(name, text);
        const int before = front.faulted();
        ProgramOptions o =
            UpdateHashesProgram(dir_, {name, "--ecosystems-url", front.url(), "--no-auth", "-o", format}, kNowhere);
        o.cwd = dir_ + "/work";
        o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "2s";
        o.deadline = std::chrono::seconds(30);
        auto r = RunProgram(o);
        ASSERT_FALSE(r.timedOut);
        EXPECT_FALSE(has(r.out + r.err, "stopped looking up packages")) << r.err.substr(0, 2000);
        const std::string entry = name == "package-lock.json" ? "pkg7@1.0.0" : "pkg7==1.0";
        if (format == "json") {
          EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
          Result<nlohmann::json> doc = boundedjson::Parse(r.out);
          ASSERT_TRUE(doc.ok()) << r.out.substr(0, 2000);
          EXPECT_EQ((*doc)["updatedPackages"], kEntries - 1);
          ASSERT_EQ((*doc)["errors"].size(), 1u) << r.out.substr(0, 2000);
          EXPECT_TRUE(has((*doc)["errors"][0].get<std::string>(), "pkg7")) << (*doc)["errors"];
        } else {
          EXPECT_EQ(r.status, 1) << r.err.substr(0, 2000);
          EXPECT_TRUE(has(r.err, "1 package lookup errors")) << r.err.substr(0, 2000);
          EXPECT_TRUE(has(r.out + r.err, "pkg7")) << r.err.substr(0, 2000);
        }
        // Every other entry took the registry's hash; pkg7 kept its own.
        const std::string now = read(name);
        for (int i = 0; i < kEntries; ++i) {
          const std::string pkg = "pkg" + std::to_string(i);
          const std::string registrys = name == "package-lock.json" ? sha256SRI(pkg + "-zvr") : hex(pkg + "-zvr");
          EXPECT_EQ(has(now, registrys), i != 7) << pkg;
        }
        // All but pkg7 reached the registry; pkg7 met the front each time:
        // reset, for each of its 3 attempts, and at most once more each
        // where the attempt went on a kept connection (curl's one resend,
        // on a fresh one); never answered, one wait.
        EXPECT_EQ(entriesAsked(reg, name, kEntries), kEntries - 1);
        if (fault == Fault::kReset) {
          EXPECT_GE(front.faulted() - before, 3);
          EXPECT_LE(front.faulted() - before, 6);
        } else {
          EXPECT_EQ(front.faulted() - before, 1);
        }
      }
    }
  }
}

// A package-lock.json of `n` entries pkg0 … at 1.0.0, and semver at three
// versions nested under three of them, as real lockfiles hold a name
// (11 of 12 real npm and pnpm lockfiles hold one at three or more).
std::string lockWithSemverThrice(int n) {
  std::string out = "{\n  \"name\": \"app\",\n  \"lockfileVersion\": 3,\n  \"packages\": {\n    \"\": {\n      \"name\": \"app\"\n    }";
  const auto entry = [&](const std::string& key, const std::string& name, const std::string& version) {
    out += ",\n    \"" + key + "\": {\n      \"version\": \"" + version + "\",\n      \"resolved\": \"https://registry.npmjs.org/" +
           name + "/-/" + name + "-" + version + ".tgz\",\n      \"integrity\": \"" + sha256SRI(name + version + "-upstream") +
           "\"\n    }";
  };
  for (int i = 0; i < n; ++i) entry("node_modules/pkg" + std::to_string(i), "pkg" + std::to_string(i), "1.0.0");
  const char* versions[] = {"5.7.2", "6.3.1", "7.6.3"};
  for (int k = 0; k < 3; ++k) {
    const std::string under = k == 0 ? "node_modules/semver" : "node_modules/pkg" + std::to_string(k * 100) + "/node_modules/semver";
    entry(under, "semver", versions[k]);
  }
  return out + "\n  }\n}\n";
}

// However the lookups end, the run keeps what it has: every entry the
// registry answered is written, and each entry it did not is listed as a
// lookup error (JSON: exit 0, the errors in the document; text: exit 1).
// A name at three versions the registry resets every time, and three names
// spread through the file (the first, a middle and the last), fail their
// own entries while the registry answers the others; a registry that dies
// after 150 answers is judged once it falls silent, and what it answered
// before is written, with one line naming what stopped the lookups.
TEST_F(UpdateHashesE2E, TheRunWritesWhatTheRegistryAnsweredHoweverTheLookupsEnd) {
  constexpr int kEntries = 300;
  const ManyEntries many = manyEntries(kEntries, nullptr);
  const char* versions[] = {"5.7.2", "6.3.1", "7.6.3"};
  struct Fault {
    const char* what;
    std::vector<std::string> paths;
    int diesAfter;
    bool python;  // run on the requirements file too
  };
  const Fault faults[] = {
      {"every semver request reset", {"/javascript/semver/"}, 0, false},
      {"pkg0, pkg150 and pkg299 reset", {"/pkg0/", "/pkg150/", "/pkg299/"}, 0, true},
      {"the registry dying after 150 answers", {}, 150, true},
  };
  for (const Fault& fault : faults) {
    std::vector<std::pair<std::string, std::string>> lockfiles = {{"package-lock.json", lockWithSemverThrice(kEntries)}};
    if (fault.python) lockfiles.push_back(many.lockfiles[1]);
    for (const auto& [name, text] : lockfiles) {
      for (const std::string format : {"json", "text"}) {
        SCOPED_TRACE(std::string(fault.what) + ", " + name + " " + format);
        fake::LibrariesRegistry reg;
        (void)manyEntries(kEntries, &reg);
        for (const char* v : versions) reg.AddNpmVersion("semver", v, sha256SRI(std::string("semver") + v + "-zvr"), "");
        ASSERT_FALSE(reg.Start().empty());
        fake::FlakyFront::Options options{std::stoi(reg.url().substr(reg.url().rfind(':') + 1))};
        options.faultyPaths = fault.paths;
        options.diesAfter = fault.diesAfter;
        fake::FlakyFront front(options);
        write(name, text);
        ProgramOptions o =
            UpdateHashesProgram(dir_, {name, "--ecosystems-url", front.url(), "--no-auth", "-o", format}, kNowhere);
        o.cwd = dir_ + "/work";
        o.deadline = std::chrono::seconds(30);
        const auto started = std::chrono::steady_clock::now();
        auto r = RunProgram(o);
        ASSERT_FALSE(r.timedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
        // Each entry is written when the registry answered it, else listed.
        const std::string now = read(name);
        const bool npm = name == "package-lock.json";
        std::vector<std::string> listed, written;
        const auto judge = [&](const std::string& entry, const std::string& target, const std::string& registrys) {
          const bool answered = reg.RequestCount(target) > 0;
          EXPECT_EQ(has(now, registrys), answered) << entry;
          (answered ? written : listed).push_back(entry);
        };
        for (int i = 0; i < kEntries; ++i) {
          const std::string pkg = "pkg" + std::to_string(i);
          if (npm) {
            judge(pkg + "@1.0.0", "/javascript/" + pkg + "/1.0.0", sha256SRI(pkg + "-zvr"));
          } else {
            judge(pkg + "==1.0", "/python/simple/" + pkg + "/", hex(pkg + "-zvr"));
          }
        }
        if (npm) {
          for (const char* v : versions) {
            judge(std::string("semver@") + v, std::string("/javascript/semver/") + v,
                  sha256SRI(std::string("semver") + v + "-zvr"));
          }
        }
        const bool dies = fault.diesAfter > 0;
        if (dies) {
          EXPECT_GE(written.size(), 100u);
          EXPECT_GE(listed.size(), 100u) << "the registry never died";
        } else {
          EXPECT_EQ(listed.size(), 3u);
        }
        const std::string said = r.out + r.err;
        if (format == "text") {
          EXPECT_EQ(Count(r.err, "stopped looking up packages: "), dies ? 1u : 0u) << r.err.substr(0, 3000);
        }
        if (format == "json") {
          EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
          Result<nlohmann::json> doc = boundedjson::Parse(r.out);
          ASSERT_TRUE(doc.ok()) << r.out.substr(0, 2000);
          EXPECT_EQ((*doc)["updatedPackages"], written.size());
          const size_t errors = (*doc)["errors"].size() + (*doc).value("unlistedErrors", size_t{0});
          EXPECT_EQ(errors, listed.size());
          EXPECT_EQ(doc->contains("lookupsStopped"), dies);
          for (const auto& e : (*doc)["errors"]) {
            const std::string text = e.get<std::string>();
            if (dies) {
              EXPECT_TRUE(has(text, ": not looked up: stopped looking up packages")) << text;
            }
            const bool named = std::any_of(listed.begin(), listed.end(),
                                           [&](const std::string& entry) { return text.rfind(entry + ": ", 0) == 0; });
            EXPECT_TRUE(named) << text;
          }
        } else {
          EXPECT_EQ(r.status, 1) << r.err.substr(0, 2000);
          EXPECT_TRUE(has(r.err, std::to_string(listed.size()) + " package lookup errors")) << r.err.substr(0, 2000);
          EXPECT_TRUE(has(r.out, std::to_string(written.size()) + " updated")) << r.out.substr(0, 2000);
        }
        // The entries the stop left say only that they were not looked up;
        // the front's host is named by the stop's line.
        if (dies) {
          EXPECT_EQ(Count(said, ": not looked up: stopped looking up packages"), std::min<size_t>(listed.size(), 100))
              << said.substr(0, 3000);
          EXPECT_EQ(Count(said, front.url().substr(7)), 1u) << said.substr(0, 3000);
        }
      }
    }
  }
}

// The pinned fork of Kong/insomnia's lockfile and the file: tarballs of
// aws/aws-toolkit-vscode's: neither is looked up, both keep every byte, and
// the report says which were left and why.
TEST_F(UpdateHashesE2E, GitForksAndFileTarballsKeepTheirBytes) {
  const std::string fork =
      "    \"node_modules/grpc-reflection-js\": {\n      \"version\": \"0.3.0\",\n      \"resolved\": "
      "\"git+ssh://git@github.com/jackkav/grpc-reflection-js.git#e786631aa3b2f12b4c0e5d6a1b2c3d4e5f607182\",\n"
      "      \"license\": \"MIT\"\n    }";
  const std::string tarball =
      "    \"node_modules/aws-core-vscode\": {\n      \"version\": \"1.0.0\",\n      \"resolved\": "
      "\"file:src.gen/@amzn/codewhisperer-streaming/aws-core-vscode-1.0.0.tgz\",\n      \"integrity\": \"" +
      sha256SRI("aws-core") + "\"\n    }";
  std::string lock = packageLock({{"left-pad", "1.3.0"}});
  lock.insert(lock.rfind("\n  }\n}"), ",\n" + fork + ",\n" + tarball);
  write("package-lock.json", lock);
  for (const std::string name : {"left-pad", "grpc-reflection-js", "aws-core-vscode"}) {
    reg_.AddNpmVersion(name, name == "left-pad" ? "1.3.0" : name == "aws-core-vscode" ? "1.0.0" : "0.3.0",
                       sha256SRI(name + "-zvr"), "https://libraries.zolvane.dev/javascript/" + name + "/-/" + name + ".tgz");
  }
  auto r = zolva({"package-lock.json", "--ecosystems-url", reg_.url(), "--no-auth"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string now = read("package-lock.json");
  EXPECT_TRUE(has(now, fork)) << now;
  EXPECT_TRUE(has(now, tarball)) << now;
  EXPECT_TRUE(has(now, sha256SRI("left-pad-zvr")));
  EXPECT_TRUE(has(r.out, "Packages: 3 total, 1 updated, 0 already current, 0 not in Zolvane, 2 left as they were\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "Left as they were: 2 package(s) not from the registry\n"
                         "  grpc-reflection-js@0.3.0: git dependency\n"
                         "  aws-core-vscode@1.0.0: local file\n"))
      << r.out;
  EXPECT_EQ(reg_.RequestCount("/javascript/grpc-reflection-js/0.3.0"), 0);
  EXPECT_EQ(reg_.RequestCount("/javascript/aws-core-vscode/1.0.0"), 0);

  write("package-lock.json", lock);
  auto json = zolva({"package-lock.json", "--ecosystems-url", reg_.url(), "--no-auth", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  nlohmann::json doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["skippedSources"].size(), 2u);
  EXPECT_EQ(doc["skippedSources"][0]["name"], "grpc-reflection-js");
  EXPECT_EQ(doc["skippedSources"][0]["version"], "0.3.0");
  EXPECT_EQ(doc["skippedSources"][0]["reason"], "git dependency");
}

// A yarn.lock Yarn 1.22 wrote (testdata/yarn1-local) for a folder
// dependency, a "file:" tarball, a tarball in the offline mirror (which
// Yarn writes bare: `resolved zv-pad-1.2.3.tgz#…`) and one registry
// package. Only the registry entry is looked up and rewritten; the others
// keep every byte, are listed with their reason, and no blank line is
// added. A second run changes nothing, and Yarn 1 installs the result.
TEST_F(UpdateHashesE2E, Yarn1LocalEntriesAreListedNeverAskedForAndKeepEveryByte) {
  const std::string fixture = std::string(ZOLVA_SOURCE_DIR) + "/tests/libraries/updatehashes/testdata/yarn1-local";
  const std::string tarballs = std::string(ZOLVA_SOURCE_DIR) + "/tests/libraries/jsremediate/testdata/registry";
  const std::string lock = *files::ReadFile(fixture + "/yarn.lock", files::Confinement::OwnTemporary());
  for (const char* name : {"package.json", ".yarnrc"}) write(name, *files::ReadFile(fixture + "/" + name, files::Confinement::OwnTemporary()));
  fs::create_directories(dir_ + "/work/folder-dep");
  fs::create_directories(dir_ + "/work/mirror");
  fs::create_directories(dir_ + "/work/vendor");
  write("folder-dep/package.json", *files::ReadFile(fixture + "/folder-dep/package.json", files::Confinement::OwnTemporary()));
  fs::copy_file(tarballs + "/zv-pad-1.2.3.tgz", dir_ + "/work/mirror/zv-pad-1.2.3.tgz");
  fs::copy_file(tarballs + "/zv-other-2.0.0.tgz", dir_ + "/work/vendor/zv-other-2.0.0.tgz");
  // The registry would answer for every name, the local ones included.
  const std::string route = "/javascript/zv-other/-/zv-other-2.0.0.tgz";
  const std::string upstream = tarballs + "/zv-other-2.0.0.tgz";
  reg_.SetBody(route, *files::ReadFile(upstream, files::Confinement::OwnTemporary()), "application/octet-stream");
  const std::string rebuilt = Sri512OfFile(tarballs + "/zv-pad-1.2.3-zvr.2.tgz");
  reg_.AddNpmVersion("zv-other", "2.0.0", rebuilt, reg_.url() + route, *files::HashFileHex(upstream, "sha1", files::Confinement::OwnTemporary()));
  for (auto [name, version] : {std::pair{"zv-pad", "1.2.3"}, {"vendored", "2.0.0"}, {"folder-dep", "0.1.0"}})
    reg_.AddNpmVersion(name, version, rebuilt, reg_.url() + route, "");
  const std::string local = lock.substr(0, lock.find("zv-other@2.0.0:"));
  const std::string mirrored = lock.substr(lock.find("zv-pad@zv-pad-1.2.3.tgz:"));
  ASSERT_NE(mirrored.find("  resolved zv-pad-1.2.3.tgz#"), std::string::npos) << lock;

  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "append");
    write("yarn.lock", lock);
    std::vector<std::string> args = {"yarn.lock", "--ecosystems-url", reg_.url(), "--no-auth"};
    if (replace) args.push_back("--replace");
    auto r = zolva(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Packages: 4 total, 1 updated, 0 already current, 0 not in Zolvane, 3 left as they were\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "Left as they were: 3 package(s) not from the registry\n  folder-dep@0.1.0: local file\n"
                           "  vendored@2.0.0: local file\n  zv-pad@1.2.3: local file\n"))
        << r.out;
    const std::string now = read("yarn.lock");
    EXPECT_EQ(now.rfind(local, 0), 0u) << now;
    EXPECT_TRUE(now.size() >= mirrored.size() && now.substr(now.size() - mirrored.size()) == mirrored) << now;
    // An append's URL names no sha1: it would name one tarball alone.
    const std::string hashes = replace ? rebuilt : "\"" + Sri512OfFile(upstream) + " " + rebuilt + "\"";
    const std::string fragment =
        replace ? "#" + *files::HashFileHex(upstream, "sha1", files::Confinement::OwnTemporary()) : "";
    EXPECT_TRUE(has(now, "zv-other@2.0.0:\n  version \"2.0.0\"\n  resolved \"" + reg_.url() + route + fragment +
                             "\"\n  integrity " + hashes + "\n\nzv-pad@"))
        << now;
    // A second run finds nothing to do.
    auto again = zolva(args);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(has(again.out, "Packages: 4 total, 0 updated, 1 already current")) << again.out;
    EXPECT_TRUE(has(again.out, "No hashes were changed.")) << again.out;
    EXPECT_EQ(read("yarn.lock"), now);
  }
  for (const char* path : {"/javascript/zv-pad/1.2.3", "/javascript/vendored/2.0.0", "/javascript/folder-dep/0.1.0"})
    EXPECT_EQ(reg_.RequestCount(path), 0) << path;
  EXPECT_EQ(reg_.RequestCount("/javascript/zv-other/2.0.0"), 4);
  for (const auto& req : reg_.Requests()) EXPECT_EQ(req.authorization, "") << req.target;  // --no-auth

  const fs::path yarn = ManagersDir() / "yarn1/bin/yarn";
  if (::access(yarn.c_str(), X_OK) != 0) GTEST_SKIP() << "Yarn 1 is missing: run scripts/test-managers.sh";
  write("yarn.lock", lock);
  ASSERT_EQ(zolva({"yarn.lock", "--ecosystems-url", reg_.url(), "--no-auth"}).status, 0);
  const std::string rewritten = read("yarn.lock");
  ProgramOptions o;
  o.path = yarn.string();
  o.args = {"install", "--frozen-lockfile", "--ignore-scripts", "--non-interactive", "--no-progress",
            "--cache-folder", dir_ + "/yarn-cache"};
  o.env = IsolatedEnv(dir_);
  o.env["PATH"] = "/usr/bin:/bin";
  // A proxy nobody listens on, and none for the fake: nothing else is reached.
  for (const char* key : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) o.env[key] = kNowhere;
  o.env["NO_PROXY"] = o.env["no_proxy"] = "127.0.0.1";
  o.cwd = dir_ + "/work";
  auto install = RunProgram(o);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  for (const char* name : {"zv-pad", "zv-other", "vendored", "folder-dep"})
    EXPECT_TRUE(fs::exists(dir_ + "/work/node_modules/" + name + "/package.json")) << name << "\n" << install.out;
  EXPECT_EQ(read("yarn.lock"), rewritten);
}

// A lockfile v1 with one name and version at two places, each with its own
// upstream hash (sha1 at the top, sha256 nested), and a "file:" dependency.
// The sha256 copy keeps its own hash beside the registry's; the sha1 copy,
// which npm would then check against the registry's alone, is left whole
// and listed; the file dependency is never asked for, keeps its bytes and
// is listed; the counts are the copies that changed, and a second run
// changes nothing.
TEST_F(UpdateHashesE2E, NpmV1CopiesKeepTheirOwnHashesAndFileDependenciesAreSkipped) {
  const std::string sha1 = "sha1-p9BVi9icQveV3UIyj3QIMcpTvCU=";
  const std::string sha512 = sha256SRI("color-name-upstream");
  const std::string url = "https://registry.npmjs.org/color-name/-/color-name-1.1.3.tgz";
  const std::string fileDep = "    \"file-dep-a\": {\n      \"version\": \"file:deps/a\"\n    }";
  auto copy = [&](const std::string& indent, const std::string& integrity) {
    return "{\n" + indent + "  \"version\": \"1.1.3\",\n" + indent + "  \"resolved\": \"" + url + "\",\n" + indent +
           "  \"integrity\": \"" + integrity + "\"\n" + indent + "}";
  };
  const std::string lock =
      "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\",\n  \"lockfileVersion\": 1,\n  \"requires\": true,\n"
      "  \"dependencies\": {\n    \"color-convert\": {\n      \"version\": \"1.9.3\",\n      \"resolved\": "
      "\"https://registry.npmjs.org/color-convert/-/color-convert-1.9.3.tgz\",\n      \"integrity\": \"" +
      sha256SRI("cc") + "\",\n      \"dependencies\": {\n        \"color-name\": " + copy("        ", sha512) +
      "\n      }\n    },\n    \"color-name\": " + copy("    ", sha1) + ",\n" + fileDep + "\n  }\n}\n";
  const std::string zvr = sha256SRI("color-name-zvr");
  reg_.AddNpmVersion("color-name", "1.1.3", zvr, "");
  reg_.AddNpmVersion("file-dep-a", "file:deps/a", zvr, "");
  write("package-lock.json", lock);
  auto r = zolva({"package-lock.json", "--ecosystems-url", reg_.url(), "--no-auth"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has(r.err, "error")) << r.err;
  EXPECT_TRUE(has(r.out, "Packages: 4 total, 1 updated, 0 already current, 1 not in Zolvane, 2 left as they were\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "Left as they were: 1 package(s) not from the registry\n  file-dep-a@file:deps/a: local file\n"
                         "Left as they were: 1 package(s) whose installs an added hash would break\n  color-name@1.1.3: "
                         "only a sha1 hash; an added sha256 would make installs from its own registry fail; --replace "
                         "rewrites it\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "Existing node_modules remain valid (upstream hashes preserved)")) << r.out;
  const std::string now = read("package-lock.json");
  EXPECT_TRUE(has(now, copy("        ", sha512 + " " + zvr))) << now;
  EXPECT_TRUE(has(now, copy("    ", sha1))) << now;
  EXPECT_TRUE(has(now, fileDep)) << now;
  EXPECT_EQ(reg_.RequestCount("/javascript/file-dep-a/file:deps/a"), 0);
  auto again = zolva({"package-lock.json", "--ecosystems-url", reg_.url(), "--no-auth"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(has(again.out, "Packages: 4 total, 0 updated, 1 already current")) << again.out;
  EXPECT_EQ(read("package-lock.json"), now);

  // Replacing: each copy holds the registry's hash alone, and the report
  // says the hashes were replaced.
  write("package-lock.json", lock);
  auto replaced = zolva({"package-lock.json", "--ecosystems-url", reg_.url(), "--no-auth", "--replace"});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_TRUE(has(replaced.out, "2 updated")) << replaced.out;
  EXPECT_TRUE(has(replaced.out, "packages with updated hashes will be re-fetched")) << replaced.out;
  EXPECT_FALSE(has(replaced.out, "upstream hashes preserved")) << replaced.out;
  EXPECT_TRUE(has(read("package-lock.json"), copy("        ", zvr))) << read("package-lock.json");
  for (const auto& req : reg_.Requests()) {
    EXPECT_EQ(req.target.find("file-dep-a"), std::string::npos) << req.target;
    EXPECT_EQ(req.method, "GET") << req.target;
    EXPECT_EQ(req.authorization, "") << req.target;  // --no-auth
  }
}

// A lockfile no codec rewrites is named, before any prompt or request.
TEST_F(UpdateHashesE2E, ReadOnlyLockfilesAreNamed) {
  write("deno.lock", "{\n  \"version\": \"5\"\n}\n");
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--ecosystem", "js"}}) {
    std::vector<std::string> args = {"deno.lock", "--ecosystems-url", reg_.url()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "deno.lock: the Deno lockfile format is read-only: it is read but never rewritten")) << r.err;
    EXPECT_FALSE(has(r.err, "organization")) << r.err;
  }
  EXPECT_TRUE(reg_.Requests().empty());
}

TEST_F(UpdateHashesE2E, RefusesBadFlagsBeforeAnyRequest) {
  write("package-lock.json", packageLock({{"a", "1.0.0"}}));
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--cuda", "cu123"}, "invalid --cuda value \"cu123\""},
      {{"--ecosystem", "JS"}, "invalid --ecosystem value \"JS\""},
      {{"--registry-url", reg_.url(), "--ecosystems-url", reg_.url()},
       "--registry-url is mutually exclusive with --ecosystems-url"},
      {{"--ecosystems-url", "http://user:pw@127.0.0.1:1"}, "remove the credentials embedded in the URL"},
  };
  for (const auto& c : cases) {
    auto r = zolva(c.args);
    EXPECT_EQ(r.status, 1) << c.want;
    EXPECT_TRUE(has(r.err, c.want)) << r.err;
    EXPECT_FALSE(has(r.err, "pw")) << r.err;
    EXPECT_FALSE(has(r.err, "organization")) << r.err;  // no prompt
  }
  EXPECT_TRUE(reg_.Requests().empty());
}

// Plain http to the production libraries host, however its name is spelt,
// is refused before anything is sent: nothing reaches the proxy, whose
// tunnel to port 80 would carry the token in clear. Another host's http URL
// does go through the proxy, so the silence is the refusal's.
TEST_F(UpdateHashesE2E, PlainHTTPToTheProductionHostIsRefusedHoweverSpelt) {
  write("requirements.txt", "demo==1.0 \\\n    --hash=sha256:" + hex("demo") + "\n");
  fake::TunnelProxy proxy;
  const std::map<std::string, std::string> env = {{"http_proxy", "http://" + proxy.host()}};
  for (const std::string url : {"http://libraries.zolvane.dev.", "http://LIBRARIES.zolvane.dev.:80/x"}) {
    SCOPED_TRACE(url);
    auto r = zolva({"requirements.txt", "--ecosystems-url", url, "--token", "secret-token"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "libraries.zolvane.dev requires https, and sending credentials to it over http would "
                           "expose them")) << r.err;
  }
  EXPECT_TRUE(proxy.heads().empty());
  auto other = zolva({"requirements.txt", "--ecosystems-url", "http://libraries.zolvane.dev.example.test",
                      "--no-auth"}, env);
  EXPECT_EQ(other.status, 1);
  ASSERT_FALSE(proxy.heads().empty());
  for (const std::string& head : proxy.heads()) {
    EXPECT_TRUE(head.starts_with("CONNECT libraries.zolvane.dev.example.test:80 ")) << head;
    EXPECT_FALSE(has(head, "secret-token")) << head;
  }
}

TEST_F(UpdateHashesE2E, AuthenticationRefusalsAreExplained) {
  write("package-lock.json", packageLock({{"a", "1.0.0"}, {"b", "1.0.0"}, {"c", "1.0.0"}, {"d", "1.0.0"}}));
  reg_.RequireBasicAuth("token-user", "right");
  reg_.SetRedirect("/javascript/d/1.0.0", "http://127.0.0.1:1/javascript/d/1.0.0");
  auto r = zolva({"--registry-url", reg_.url() + "/javascript", "--token", "wrong"},
                 {{"ZOLVA_AUTH_TOKEN", "platform-token"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Authentication failed: 3 package(s) rejected with HTTP 401 (Unauthorized) by 127.0.0.1:"))
      << r.err;
  EXPECT_TRUE(has(r.err, "  Credential used: --token flag\n"));
  EXPECT_TRUE(has(r.err, "\nErrors: 1\n  d@1.0.0: unexpected status 302")) << r.err;
  EXPECT_TRUE(has(r.err, "Error: 4 package lookup errors"));
  EXPECT_EQ(r.err.find("Authentication failed:"), r.err.rfind("Authentication failed:"));
  // The platform's token never reached this host: only the token given.
  for (const auto& req : reg_.Requests()) {
    EXPECT_EQ(req.authorization, "Basic " + base64::Encode("token-user:wrong")) << req.target;
  }
}

TEST_F(UpdateHashesE2E, ALinkedLockfileHasItsTargetRewrittenAndStaysALink) {
  const std::string lock = packageLock({{"a", "1.0.0"}});
  fs::create_directories(dir_ + "/work/real");
  write("real/lock.json", lock, 0640);
  fs::create_symlink("real/lock.json", dir_ + "/work/package-lock.json");
  reg_.AddNpmVersion("a", "1.0.0", sha256SRI("a-zvr"), "");
  auto r = zolva({"package-lock.json", "--ecosystems-url", reg_.url(), "--no-auth"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir_ + "/work/package-lock.json"));
  EXPECT_TRUE(has(read("real/lock.json"), sha256SRI("a-zvr"))) << read("real/lock.json");
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "/work/real/lock.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The temporary file went beside the target, and nothing was left there.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/work/real"), fs::directory_iterator()), 1);
}

TEST_F(UpdateHashesE2E, ALockfileThatIsNoRegularFileFailsAtOnce) {
  ASSERT_EQ(::mkfifo((dir_ + "/work/package-lock.json").c_str(), 0644), 0);
  auto fifo = zolva({"package-lock.json", "--ecosystems-url", reg_.url(), "--no-auth"});
  EXPECT_EQ(fifo.status, 1);
  EXPECT_TRUE(has(fifo.err, "package-lock.json: it is a named pipe, not a regular file")) << fifo.err;
  fs::remove(dir_ + "/work/package-lock.json");
  fs::create_symlink("/dev/zero", dir_ + "/work/package-lock.json");
  auto zero = zolva({"package-lock.json", "--ecosystems-url", reg_.url(), "--no-auth"});
  EXPECT_EQ(zero.status, 1);
  // A link out of the project is refused before it is opened.
  EXPECT_TRUE(has(zero.err, "package-lock.json: it is a link that leaves the project")) << zero.err;
  EXPECT_TRUE(reg_.Requests().empty());
}

TEST_F(UpdateHashesE2E, PythonLockfilesOnTwoIndexes) {
  fake::LibrariesRegistry cdn;
  ASSERT_FALSE(cdn.Start().empty());
  const std::string oldWheel = hex("wheel-up"), oldSdist = hex("sdist-up");
  const std::string newWheel = hex("wheel-zvr"), newSdist = hex("sdist-zvr");
  // The catalog index has no page (404); the CUDA one serves the files, one
  // of them on another host, which gets no HEAD.
  reg_.SetSimplePage("/cu124/simple", "demo",
                     "<a href=\"/files/demo-1.0-py3-none-any.whl#sha256=" + newWheel +
                         "\">demo-1.0-py3-none-any.whl</a>\n<a href=\"" + cdn.url() + "/demo-1.0.tar.gz#sha256=" +
                         newSdist + "\">demo-1.0.tar.gz</a>");
  reg_.SetFileSize("/files/demo-1.0-py3-none-any.whl", 4321);
  cdn.SetFileSize("/demo-1.0.tar.gz", 99);

  const std::string uv =
      "version = 1\nrevision = 2\nrequires-python = \">=3.11\"\n\n[[package]]\nname = \"demo\"\nversion = \"1.0\"\n"
      "source = { registry = \"https://pypi.org/simple\" }\n"
      "sdist = { url = \"https://files.pythonhosted.org/demo-1.0.tar.gz\", hash = \"sha256:" + oldSdist +
      "\", size = 10 }\nwheels = [\n    { url = \"https://files.pythonhosted.org/demo-1.0-py3-none-any.whl\", hash = "
      "\"sha256:" + oldWheel + "\", size = 20 },\n]\n";
  const std::string requirements = "demo==1.0 \\\n    --hash=sha256:" + oldWheel + "\n";
  for (auto [name, text] : {std::pair<std::string, std::string>{"uv.lock", uv}, {"requirements.txt", requirements}}) {
    SCOPED_TRACE(name);
    write(name, text);
    auto r = zolva({name, "--ecosystems-url", reg_.url(), "--cuda", "cu124", "--no-auth"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string now = read(name);
    EXPECT_TRUE(has(now, newWheel)) << now;
    EXPECT_TRUE(has(r.out, "Packages: 1 total, 1 updated")) << r.out;
    fs::remove(dir_ + "/work/" + name);
  }
  EXPECT_EQ(reg_.RequestCount("/python/simple/demo/"), 2);
  EXPECT_EQ(reg_.RequestCount("/cu124/simple/demo/"), 2);
  for (const auto& req : cdn.Requests()) ADD_FAILURE() << "request to an unconfigured host: " << req.method << " " << req.target;
}

// A digest is taken from an index's page only in the form an index writes
// one (a hash name, "=", hexadecimal digits): a fragment holding any other
// byte, one that is not UTF-8 or one that would end a string or a
// requirement's line, never reaches a lockfile, and the run ends as for a
// file the index does not list.
TEST_F(UpdateHashesE2E, ADigestNotInAnIndexsFormIsNotWritten) {
  const std::string wheel = hex("wheel-up");
  const std::string pipfile = "{\n    \"_meta\": {\"sources\": [{\"name\": \"pypi\", \"url\": \"https://pypi.org/simple\"}]},\n"
                              "    \"default\": {\n        \"demo\": {\n            \"hashes\": [\n"
                              "                \"sha256:" + wheel + "\"\n            ],\n"
                              "            \"version\": \"==1.0\"\n        }\n    },\n    \"develop\": {}\n}\n";
  const std::string requirements = "demo==1.0 \\\n    --hash=sha256:" + wheel + "\n";
  const std::string digests[] = {hex("zvr").substr(0, 60) + "\xff\xfe", hex("zvr") + " --index-url=http://x",
                                 hex("zvr") + "%20--index-url=http://x", hex("zvr") + "&quot;]}", "SHA256:" + hex("zvr")};
  for (const std::string& digest : digests) {
    SCOPED_TRACE(digest);
    reg_.SetSimplePage("/python/simple", "demo",
                       "<a href=\"/files/demo-1.0-py3-none-any.whl#sha256=" + digest + "\">demo-1.0-py3-none-any.whl</a>");
    for (auto [name, text] :
         {std::pair<std::string, std::string>{"Pipfile.lock", pipfile}, {"requirements.txt", requirements}}) {
      SCOPED_TRACE(name);
      write(name, text);
      for (const char* mode : {"--replace", "--dry-run"}) {
        auto r = zolva({name, "--ecosystems-url", reg_.url(), "--no-auth", mode});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.out, "Packages: 1 total, 0 updated")) << r.out;
        EXPECT_EQ(read(name), text);
      }
      fs::remove(dir_ + "/work/" + name);
    }
  }
  // Every run asked the index for the page, once.
  EXPECT_EQ(reg_.RequestCount("/python/simple/demo/"), 20);
}

// A replace that only adds hashes, to an entry that had none or beside the
// one it held, says the originals were kept; one that dropped a hash an
// entry held says they were replaced.
TEST_F(UpdateHashesE2E, ReplaceSaysHashesWereReplacedOnlyWhenOneWasDropped) {
  const std::string wheel = hex("wheel-zvr"), sdist = hex("sdist-zvr");
  reg_.SetSimplePage("/python/simple", "demo",
                     "<a href=\"/files/demo-1.0-py3-none-any.whl#sha256=" + wheel +
                         "\">demo-1.0-py3-none-any.whl</a>\n<a href=\"/files/demo-1.0.tar.gz#sha256=" + sdist +
                         "\">demo-1.0.tar.gz</a>");
  reg_.SetFileSize("/files/demo-1.0-py3-none-any.whl", 20);
  reg_.SetFileSize("/files/demo-1.0.tar.gz", 10);
  const std::string replaced = "Original hashes replaced", kept = "Original hashes preserved alongside Zolvane hashes";
  // A requirement of another package, not in the registry, keeps its hash
  // (a file of requirements without any hash is no pip-tools lockfile).
  const std::string other = "other==2.0 \\\n    --hash=sha256:" + hex("other") + "\n";
  struct Case {
    const char* what;
    std::string demo;
    bool dropped;
  } cases[] = {
      {"no hashes before", "demo==1.0\n", false},
      {"the wheel's hash before", "demo==1.0 \\\n    --hash=sha256:" + wheel + "\n", false},
      {"another hash before", "demo==1.0 \\\n    --hash=sha256:" + hex("upstream") + "\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("requirements.txt", c.demo + other);
    auto r = zolva({"requirements.txt", "--ecosystems-url", reg_.url(), "--no-auth", "--replace"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Packages: 2 total, 1 updated")) << r.out;
    EXPECT_EQ(has(r.out, replaced), c.dropped) << r.out;
    EXPECT_EQ(has(r.out, kept), !c.dropped) << r.out;
    EXPECT_EQ(read("requirements.txt"),
              "demo==1.0 \\\n    --hash=sha256:" + wheel + " \\\n    --hash=sha256:" + sdist + "\n" + other);
  }
}

TEST_F(UpdateHashesE2E, AnInterruptMidwayWritesNothing) {
  // More lookups than the program keeps in flight (100), each slow: the
  // first answers are in when the interrupt comes, the rest were never asked.
  std::vector<std::pair<std::string, std::string>> pkgs;
  for (int i = 0; i < 250; ++i) pkgs.push_back({"pkg" + std::to_string(i), "1.0.0"});
  for (const auto& [name, version] : pkgs) reg_.AddNpmVersion(name, version, sha256SRI(name + "-zvr"), "");
  reg_.SetDelayMillis(150);
  for (const std::string format : {"text", "json"}) {
    const std::string lock = packageLock(pkgs);
    const std::string path = write("package-lock.json", lock, 0640);
    const size_t before = reg_.Requests().size();
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"libraries", "update-hashes", "package-lock.json", "--ecosystems-url", reg_.url(), "--no-auth", "-o", format};
    o.env = IsolatedEnv(dir_);
    o.env["NETRC"] = dir_ + "/no-netrc";
    o.env["ZOLVA_AUTH_TOKEN"] = "platform-token";
    o.cwd = dir_ + "/work";
    o.whileRunning = [&](pid_t pid) {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (reg_.Requests().size() < before + 20 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::kill(pid, SIGINT);
    };
    auto r = RunProgram(o);
    EXPECT_NE(r.status, 0) << format << "\n" << r.out;
    EXPECT_TRUE(has(r.err, "interrupted; nothing was written to package-lock.json")) << format << "\n" << r.err;
    EXPECT_FALSE(has(r.out, "updatedPackages")) << "no result is reported for a cut run: " << r.out;
    EXPECT_LT(reg_.Requests().size(), before + pkgs.size()) << "the run was cut short";
    EXPECT_EQ(read("package-lock.json"), lock) << format;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    for (const auto& e : fs::directory_iterator(dir_ + "/work"))
      EXPECT_EQ(e.path().filename(), "package-lock.json") << "left behind: " << e.path();
  }
}

// The integrity member of the install `path` in an npm lockfile.
std::string lockIntegrity(const std::string& lock, const std::string& path) {
  return nlohmann::json::parse(lock)["packages"][path].value("integrity", "");
}

// An upstream npm registry on the loopback interface serving `tarballs`
// (name, version, file): packuments and tarballs, as npm fetches them.
void serveUpstream(fake::LibrariesRegistry& up, const std::vector<std::array<std::string, 3>>& tarballs) {
  for (const auto& [name, version, file] : tarballs) {
    const std::string route = "/" + name + "/-/" + name + "-" + version + ".tgz";
    nlohmann::json doc = {{"name", name}, {"dist-tags", {{"latest", version}}}};
    doc["versions"][version] = {{"name", name},
                                {"version", version},
                                {"dist",
                                 {{"tarball", up.url() + route},
                                  {"shasum", *files::HashFileHex(file, "sha1", files::Confinement::OwnTemporary())},
                                  {"integrity", SriOfFile(file, "sha512")}}}};
    up.SetBody("/" + name, doc.dump());
    up.SetBody(route, *files::ReadFile(file, files::Confinement::OwnTemporary()), "application/octet-stream");
  }
}

// Two entries as npm's lockfile holds them from the upstream registry: one
// written by older npm with only the registry's sha1, one with its sha512.
// The libraries registry serves both with a hash of its own rebuild (and no
// tarball URL, so `resolved` still names the upstream registry, as after a
// fallback). Append leaves the sha1 entry whole and says why, appends to
// the other; npm's own check passes for both upstream tarballs, and `npm ci`
// from the upstream registry with an empty cache installs what it installed
// before. --replace still rewrites both.
TEST_F(UpdateHashesE2E, AppendLeavesWhatAnAddedHashWouldBreakAndUpstreamInstallsStillWork) {
  const std::string tarballs = std::string(ZOLVA_SOURCE_DIR) + "/tests/libraries/jsremediate/testdata/registry";
  const std::string pad = tarballs + "/zv-pad-1.2.3.tgz", other = tarballs + "/zv-other-2.0.0.tgz";
  const std::string rebuilt = SriOfFile(tarballs + "/zv-pad-1.2.3-zvr.2.tgz", "sha512");
  auto node = [](const std::string& name, const std::string& version, const std::string& integrity) {
    return "    \"node_modules/" + name + "\": {\n      \"version\": \"" + version +
           "\",\n      \"resolved\": \"https://registry.npmjs.org/" + name + "/-/" + name + "-" + version +
           ".tgz\",\n      \"integrity\": \"" + integrity + "\"\n    }";
  };
  const std::string lock =
      "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\",\n  \"lockfileVersion\": 3,\n  \"requires\": true,\n"
      "  \"packages\": {\n    \"\": {\n      \"name\": \"app\",\n      \"version\": \"1.0.0\",\n      \"dependencies\": "
      "{\n        \"zv-other\": \"2.0.0\",\n        \"zv-pad\": \"1.2.3\"\n      }\n    },\n" +
      node("zv-other", "2.0.0", SriOfFile(other, "sha512")) + ",\n" + node("zv-pad", "1.2.3", SriOfFile(pad, "sha1")) +
      "\n  }\n}\n";
  write("package.json", "{\"name\":\"app\",\"version\":\"1.0.0\",\"dependencies\":{\"zv-other\":\"2.0.0\",\"zv-pad\":\"1.2.3\"}}\n");
  write("package-lock.json", lock);
  reg_.AddNpmVersion("zv-pad", "1.2.3", rebuilt, "");
  reg_.AddNpmVersion("zv-other", "2.0.0", rebuilt, "");
  fake::LibrariesRegistry upstream;
  ASSERT_FALSE(upstream.Start().empty());
  serveUpstream(upstream, {{"zv-pad", "1.2.3", pad}, {"zv-other", "2.0.0", other}});

  // `npm ci` from the upstream registry with a cache of its own (npm takes
  // registry.npmjs.org URLs from the configured registry).
  int installs = 0;
  auto npmCI = [&]() -> std::optional<ProgramResult> {
    if (::access("/usr/bin/npm", X_OK) != 0) return std::nullopt;
    ProgramOptions o;
    o.path = "/usr/bin/npm";
    o.args = {"ci", "--ignore-scripts", "--no-audit", "--no-fund", "--fetch-retries=0", "--cache",
              dir_ + "/npm-cache-" + std::to_string(++installs)};
    o.env = IsolatedEnv(dir_);
    o.env["PATH"] = "/usr/bin:/bin";
    o.env["npm_config_registry"] = upstream.url() + "/";
    for (const char* key : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) o.env[key] = kNowhere;
    o.env["NO_PROXY"] = o.env["no_proxy"] = "127.0.0.1";
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  };
  auto installed = [&] {
    return fs::exists(dir_ + "/work/node_modules/zv-pad/package.json") &&
           fs::exists(dir_ + "/work/node_modules/zv-other/package.json");
  };
  if (auto before = npmCI()) {
    ASSERT_EQ(before->status, 0) << before->out << before->err;
  }

  auto r = zolva({"package-lock.json", "--ecosystems-url", reg_.url(), "--no-auth"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Packages: 2 total, 1 updated, 0 already current, 0 not in Zolvane, 1 left as they were\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "Left as they were: 1 package(s) whose installs an added hash would break\n"
                         "  zv-pad@1.2.3: only a sha1 hash; an added sha512 would make installs from its own registry "
                         "fail; --replace rewrites it\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "  Existing node_modules remain valid (upstream hashes preserved).\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  Note: 1 package(s) listed above were left as they were and still install from their own "
                         "registry; --replace gives them Zolvane's hashes.\n"))
      << r.out;
  const std::string now = read("package-lock.json");
  EXPECT_TRUE(has(now, node("zv-pad", "1.2.3", SriOfFile(pad, "sha1")))) << now;
  EXPECT_EQ(lockIntegrity(now, "node_modules/zv-other"), SriOfFile(other, "sha512") + " " + rebuilt);
  EXPECT_TRUE(ManagerTakes("npm", lockIntegrity(now, "node_modules/zv-pad"), "", pad));
  EXPECT_TRUE(ManagerTakes("npm", lockIntegrity(now, "node_modules/zv-other"), "", other));
  // What the entry would have held: npm refuses its upstream tarball.
  EXPECT_FALSE(ManagerTakes("npm", SriOfFile(pad, "sha1") + " " + rebuilt, "", pad));
  if (auto after = npmCI()) {
    EXPECT_EQ(after->status, 0) << after->out << after->err;
    EXPECT_TRUE(installed()) << after->out << after->err;
    EXPECT_EQ(read("package-lock.json"), now);
    // Each install fetched both tarballs from the upstream registry.
    for (const char* route : {"/zv-pad/-/zv-pad-1.2.3.tgz", "/zv-other/-/zv-other-2.0.0.tgz"})
      EXPECT_EQ(upstream.RequestCount(route), 2) << route;
  }
  auto json = zolva({"package-lock.json", "--ecosystems-url", reg_.url(), "--no-auth", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["updatedPackages"], 0);
  EXPECT_EQ(doc["alreadyCurrent"], 1);
  ASSERT_EQ(doc["skippedAppends"].size(), 1u) << json.out;
  EXPECT_EQ(doc["skippedAppends"][0]["name"], "zv-pad");

  auto replaced = zolva({"package-lock.json", "--ecosystems-url", reg_.url(), "--no-auth", "--replace"});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_TRUE(has(replaced.out, "Packages: 2 total, 2 updated")) << replaced.out;
  EXPECT_FALSE(has(replaced.out, "Left as they were")) << replaced.out;
  EXPECT_EQ(lockIntegrity(read("package-lock.json"), "node_modules/zv-pad"), rebuilt);
}

// npm's bundles as npm 11 writes them (a dependency that bundles a child,
// which needs a grandchild): in lockfile v2 and v3 the installs marked
// "inBundle" below the bundling dependency, in v1 (and v2's legacy tree) the
// nodes marked "bundled". They come out of their parent's tarball: never
// asked about, never written, listed as bundled. The project's own bundle
// (a top-level "inBundle" with its tarball and hash) is fetched and updated.
TEST_F(UpdateHashesE2E, BundledEntriesAreNeverAskedForNorWritten) {
  const std::string parent =
      "\"node_modules/zv-parent\": {\n      \"version\": \"1.0.0\",\n      \"resolved\": "
      "\"https://registry.npmjs.org/zv-parent/-/zv-parent-1.0.0.tgz\",\n      \"integrity\": \"" + sha256SRI("parent") +
      "\",\n      \"bundleDependencies\": [\n        \"zv-child\"\n      ],\n      \"dependencies\": {\n        "
      "\"zv-child\": \"1.0.0\"\n      }\n    }";
  const std::string packagesBundle =
      "\"node_modules/zv-parent/node_modules/zv-child\": {\n      \"version\": \"1.0.0\",\n      \"inBundle\": true,\n"
      "      \"dependencies\": {\n        \"zv-grand\": \"1.0.0\"\n      }\n    },\n    "
      "\"node_modules/zv-parent/node_modules/zv-grand\": {\n      \"version\": \"1.0.0\",\n      \"inBundle\": true\n    }";
  const std::string own =
      "\"node_modules/zv-own\": {\n      \"version\": \"1.0.0\",\n      \"resolved\": "
      "\"https://registry.npmjs.org/zv-own/-/zv-own-1.0.0.tgz\",\n      \"integrity\": \"" + sha256SRI("own") +
      "\",\n      \"inBundle\": true\n    }";
  const std::string legacyBundle =
      "\"dependencies\": {\n        \"zv-child\": {\n          \"version\": \"1.0.0\",\n          \"bundled\": true,\n"
      "          \"requires\": {\n            \"zv-grand\": \"1.0.0\"\n          }\n        },\n        \"zv-grand\": {\n"
      "          \"version\": \"1.0.0\",\n          \"bundled\": true\n        }\n      }";
  const std::string legacy =
      "  \"dependencies\": {\n    \"zv-parent\": {\n      \"version\": \"1.0.0\",\n      \"resolved\": "
      "\"https://registry.npmjs.org/zv-parent/-/zv-parent-1.0.0.tgz\",\n      \"integrity\": \"" + sha256SRI("parent") +
      "\",\n      \"requires\": {\n        \"zv-child\": \"1.0.0\"\n      },\n      " + legacyBundle + "\n    }\n  }";
  const std::string packages = "  \"packages\": {\n    \"\": {\n      \"name\": \"app\",\n      \"version\": \"1.0.0\",\n"
                               "      \"bundleDependencies\": [\n        \"zv-own\"\n      ]\n    },\n    " +
                               own + ",\n    " + parent + ",\n    " + packagesBundle + "\n  }";
  auto doc = [](int version, const std::string& body) {
    return "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\",\n  \"lockfileVersion\": " + std::to_string(version) +
           ",\n  \"requires\": true,\n" + body + "\n}\n";
  };
  struct Layout {
    std::string label, lock;
    std::vector<std::string> untouched;
    int total, updated;
  } layouts[] = {
      {"v1", doc(1, legacy), {legacyBundle}, 3, 1},
      {"v2", doc(2, packages + ",\n" + legacy), {packagesBundle, legacyBundle}, 4, 2},
      {"v3", doc(3, packages), {packagesBundle}, 4, 2},
  };
  for (const char* name : {"zv-parent", "zv-own", "zv-child", "zv-grand"})
    reg_.AddNpmVersion(name, "1.0.0", sha256SRI(std::string(name) + "-zvr"), "");
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.label);
    for (const char* mode : {"--dry-run", "--replace"}) {
      write("package-lock.json", l.lock);
      auto r = zolva({"package-lock.json", "--ecosystems-url", reg_.url(), "--no-auth", mode});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(has(r.out, fmt::format("Packages: {} total, {} updated, 0 already current, 0 not in Zolvane, 2 left "
                                         "as they were\n",
                                         l.total, l.updated)))
          << r.out;
      EXPECT_TRUE(has(r.out, "Left as they were: 2 package(s) not from the registry\n  zv-child@1.0.0: bundled\n"
                             "  zv-grand@1.0.0: bundled\n"))
          << r.out;
      const std::string now = mode == std::string("--dry-run") ? r.out : read("package-lock.json");
      for (const std::string& keep : l.untouched) EXPECT_TRUE(has(read("package-lock.json"), keep)) << now;
      EXPECT_FALSE(has(now, sha256SRI("zv-child-zvr")) || has(now, sha256SRI("zv-grand-zvr"))) << now;
      EXPECT_TRUE(has(now, sha256SRI("zv-parent-zvr"))) << now;
      EXPECT_EQ(has(now, sha256SRI("zv-own-zvr")), l.label != "v1") << now;
    }
  }
  for (const char* path : {"/javascript/zv-child/1.0.0", "/javascript/zv-grand/1.0.0"})
    EXPECT_EQ(reg_.RequestCount(path), 0) << path;
  EXPECT_EQ(reg_.RequestCount("/javascript/zv-parent/1.0.0"), 6);
}

// The ecosystem follows the name of the lockfile given, wherever the
// command runs: npm-shrinkwrap.json by an absolute path from a folder with
// no lockfile, and from one whose uv.lock would say Python.
TEST_F(UpdateHashesE2E, AShrinkwrapByAnyPathIsRewritten) {
  const std::string lock = packageLock({{"a", "1.0.0"}});
  fs::create_directories(dir_ + "/work/web");
  fs::create_directories(dir_ + "/elsewhere");
  reg_.AddNpmVersion("a", "1.0.0", sha256SRI("a-zvr"), "");
  for (const char* from : {"/elsewhere", "/work"}) {
    SCOPED_TRACE(from);
    if (std::string(from) == "/work") write("uv.lock", "version = 1\nrequires-python = \">=3.12\"\n");
    const std::string path = write("web/npm-shrinkwrap.json", lock);
    ProgramOptions o = UpdateHashesProgram(dir_, {path, "--ecosystems-url", reg_.url(), "--no-auth"}, kNowhere);
    o.cwd = dir_ + from;
    auto r = RunProgram(o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Format: npm\nPackages: 1 total, 1 updated")) << r.out;
    EXPECT_TRUE(has(read("web/npm-shrinkwrap.json"), sha256SRI("a-upstream") + " " + sha256SRI("a-zvr")));
  }
  EXPECT_EQ(reg_.RequestCount("/javascript/a/1.0.0"), 2);
}

// bun.lock keeps an entry per install path, and Bun checks a package
// against its first hash alone: an append replaces, saying so, and each
// copy of one name and version takes the registry's hash in place of its
// own; a second run finds every copy current.
TEST_F(UpdateHashesE2E, EveryBunCopyTakesTheRegistrysHash) {
  const std::string top = sha256SRI("pad-top"), nested = sha256SRI("pad-nested"), zvr = sha256SRI("pad-zvr");
  auto lock = [&](const std::string& a, const std::string& b) {
    return "{\n  \"lockfileVersion\": 1,\n  \"workspaces\": {\n    \"\": {\n      \"name\": \"app\",\n"
           "      \"dependencies\": {\n        \"dep\": \"1.0.0\",\n        \"zv-pad\": \"1.2.3\",\n      },\n    },\n"
           "  },\n  \"packages\": {\n    \"dep\": [\"dep@1.0.0\", \"\", { \"dependencies\": { \"zv-pad\": \"1.2.3\" } }, \"" +
           sha256SRI("dep") + "\"],\n\n    \"zv-pad\": [\"zv-pad@1.2.3\", \"\", {}, \"" + a +
           "\"],\n\n    \"dep/zv-pad\": [\"zv-pad@1.2.3\", \"\", {}, \"" + b + "\"],\n  }\n}\n";
  };
  write("bun.lock", lock(top, nested));
  reg_.AddNpmVersion("zv-pad", "1.2.3", zvr, "");
  reg_.AddNpmVersion("dep", "1.0.0", sha256SRI("dep"), "");
  auto r = zolva({"bun.lock", "--ecosystems-url", reg_.url(), "--no-auth"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Note: bun checks a package against its first hash alone; switching to replace mode.\n"))
      << r.err;
  EXPECT_TRUE(has(r.out, "Packages: 3 total, 2 updated, 1 already current, 0 not in Zolvane\n")) << r.out;
  EXPECT_TRUE(has(r.out, "packages with updated hashes will be re-fetched from Zolvane")) << r.out;
  EXPECT_EQ(read("bun.lock"), lock(zvr, zvr));
  auto again = zolva({"bun.lock", "--ecosystems-url", reg_.url(), "--no-auth"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(has(again.out, "0 updated, 3 already current")) << again.out;
  EXPECT_EQ(read("bun.lock"), lock(zvr, zvr));
}

// pnpm 11 pins itself in a document before the project's (the fixture is
// what pnpm 11.0.1 wrote for a project whose devEngines name it): its 14
// entries are counted and looked up beside the project's one, and an
// append, which pnpm's single hash rules out, replaces in both documents,
// saying so.
TEST_F(UpdateHashesE2E, EveryDocumentOfAPnpmLockfileIsCountedAndEdited) {
  const std::string lock = *files::ReadFile(
      std::string(ZOLVA_SOURCE_DIR) + "/tests/libraries/lockfile/testdata/pnpm-v11-env/pnpm-lock.yaml",
      files::Confinement::OwnTemporary());
  write("pnpm-lock.yaml", lock);
  re2::StringPiece in(lock);
  std::string name, version;
  std::vector<std::pair<std::string, std::string>> entries;
  while (RE2::FindAndConsume(&in, R"(\n  '?(@?[^@'\n]+)@([^':\n]+)'?:\n    resolution:)", &name, &version))
    entries.push_back({name, version});
  ASSERT_EQ(entries.size(), 15u);
  for (const auto& [n, v] : entries) reg_.AddNpmVersion(n, v, sha256SRI(n + "-zvr"), "");
  auto r = zolva({"pnpm-lock.yaml", "--ecosystems-url", reg_.url(), "--no-auth"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Packages: 15 total, 15 updated, 0 already current, 0 not in Zolvane\n")) << r.out;
  EXPECT_TRUE(has(r.err, "Note: pnpm checks a package against a single hash; switching to replace mode.\n")) << r.err;
  const std::string now = read("pnpm-lock.yaml");
  for (const auto& [n, v] : entries) {
    EXPECT_TRUE(has(now, sha256SRI(n + "-zvr"))) << n;
    EXPECT_EQ(reg_.RequestCount("/javascript/" + n + "/" + v), 1) << n;
  }
  EXPECT_EQ(Lines(now).size(), Lines(lock).size());
  EXPECT_EQ(now.substr(now.find("\n---\n")).find("pnpm@11.0.1"), std::string::npos);  // the documents stay apart
}

}  // namespace
}  // namespace zolva::testing
