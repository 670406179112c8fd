// `zolva libraries update-hashes` before a registry whose front resets
// every request of one scope (a firewall's or proxy's rule), or of a block
// of names, and answers the rest, however early the block comes and however
// many entries it holds; beside the same locks before a registry that
// resets every request.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/files.h"
#include "base/idle_deadline.h"
#include "base/json_bounded.h"
#include "base/sha256.h"
#include "fake/librariesregistry/fake_registry.h"
#include "fake/rawhttp/flaky_front.h"
#include "libraries/updatehashes/updatehashes.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing::scoperesets {
namespace {

namespace fs = std::filesystem;

std::string sri(const std::string& seed) { return "sha256-" + base64::Encode(Sha256(seed)); }

struct Entry {
  std::string name, version;
};

std::string packageLock(const std::vector<Entry>& entries) {
  std::string out = "{\"name\":\"app\",\"lockfileVersion\":3,\"packages\":{\"\":{\"name\":\"app\"}";
  for (const Entry& e : entries) {
    // Each further version of a name sits under the one before.
    std::string key = "node_modules/" + e.name;
    for (int v = std::stoi(e.version); v > 1; --v) key += "/node_modules/" + e.name;
    out += ",\"" + key + "\":{\"version\":\"" + e.version + "\",\"resolved\":\"https://registry.npmjs.org/" + e.name +
           "/-/" + e.name.substr(e.name.find('/') + 1) + "-" + e.version + ".tgz\",\"integrity\":\"" +
           sri(e.name + e.version + "-upstream") + "\"}";
  }
  return out + "}}\n";
}

void add(std::vector<Entry>& to, const std::string& prefix, int n, int versionsEvery = 0) {
  for (int i = 0; i < n; ++i) {
    const std::string name = prefix + std::to_string(versionsEvery ? i / versionsEvery : i);
    to.push_back({name, versionsEvery ? std::to_string(i % versionsEvery + 1) + ".0.0" : "1.0.0"});
  }
}

// The lockfiles: a scope's block first, 100 names first, a scope's block
// in the middle, and where a web front end's yarn.lock holds @babel (2,042
// entries: 33 of other scopes, then 231 of @babel, names at one to three
// versions, then the rest, @types among them).
struct Lock {
  const char* what;
  std::string scope;  // the reset entries' names begin so
  std::vector<Entry> entries;
  std::vector<std::string> resetPaths;
};
std::vector<Lock> locks() {
  Lock first{"the first 100 entries", "@first/", {}, {"/@first/"}};
  add(first.entries, "@first/p", 100);
  add(first.entries, "pkg", 900);
  // A front refusing each of the first 100 names, each a scope of its own.
  Lock names{"the first 100 names", "first", {}, {}};
  add(names.entries, "first", 100);
  add(names.entries, "pkg", 900);
  for (int i = 0; i < 100; ++i) names.resetPaths.push_back("/first" + std::to_string(i) + "/");
  Lock middle{"600 in the middle", "@mid/", {}, {"/@mid/"}};
  add(middle.entries, "pkg", 300);
  add(middle.entries, "@mid/p", 600, 2);
  add(middle.entries, "after", 300);
  Lock web{"a web front end's @babel block", "@babel/", {}, {"/@babel/"}};
  add(web.entries, "@angular-devkit/a", 20);
  add(web.entries, "@ampproject/r", 13);
  add(web.entries, "@babel/plugin-", 150);
  add(web.entries, "@babel/helper-", 81, 3);
  add(web.entries, "@types/t", 60);
  add(web.entries, "dep", 1500, 2);
  add(web.entries, "zone", 218);
  return {first, names, middle, web};
}

class ScopeResetsE2E : public ::testing::Test {
 protected:
  static constexpr char kNowhere[] = "http://127.0.0.1:1";
  void SetUp() override {
    dir_ = MakeTempDir("zolva-scope-resets-e2e");
    fs::create_directories(dir_ + "/work");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string read() {
    return *files::ReadFile(dir_ + "/work/package-lock.json", files::Confinement::OwnTemporary());
  }
  ProgramResult run(const std::string& url, const std::vector<Entry>& entries) {
    std::ofstream(dir_ + "/work/package-lock.json") << packageLock(entries);
    ProgramOptions o =
        UpdateHashesProgram(dir_, {"package-lock.json", "--ecosystems-url", url, "--no-auth", "-o", "json"}, kNowhere);
    o.cwd = dir_ + "/work";
    o.deadline = std::chrono::seconds(120);
    return RunProgram(o);
  }
  std::string dir_;
};

// Every entry outside the scope is written; each of the scope's is its
// own failure, named, and no entry is left "not looked up".
TEST_F(ScopeResetsE2E, AScopeResetAtTheFrontFailsOnlyThatScopesEntries) {
  for (const Lock& lock : locks()) {
    SCOPED_TRACE(lock.what);
    fake::LibrariesRegistry reg;
    for (const Entry& e : lock.entries) reg.AddNpmVersion(e.name, e.version, sri(e.name + e.version + "-zvr"), "");
    reg.KeepAlive(1, 1);
    ASSERT_FALSE(reg.Start().empty());
    fake::FlakyFront::Options options{std::stoi(reg.url().substr(reg.url().rfind(':') + 1))};
    options.faultyPaths = lock.resetPaths;
    fake::FlakyFront front(options);

    ProgramResult r = run(front.url(), lock.entries);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_FALSE(has(r.out + r.err, "stopped looking up packages")) << r.out.substr(0, 3000);
    const std::string now = read();
    size_t scoped = 0, written = 0, others = 0;
    for (const Entry& e : lock.entries) {
      const bool in = e.name.starts_with(lock.scope);
      scoped += in;
      others += !in;
      const bool got = now.find(sri(e.name + e.version + "-zvr")) != std::string::npos;
      written += got && !in;
      EXPECT_FALSE(got && in) << e.name << "@" << e.version << " written through a reset";
    }
    EXPECT_EQ(written, others);
    Result<nlohmann::json> doc = boundedjson::Parse(r.out);
    ASSERT_TRUE(doc.ok()) << r.out.substr(0, 2000);
    ASSERT_TRUE(doc->contains("errors")) << r.out.substr(0, 2000);
    EXPECT_FALSE(doc->contains("lookupsStopped")) << (*doc)["lookupsStopped"];
    size_t listed = 0;
    for (const auto& e : (*doc)["errors"]) {
      ++listed;
      EXPECT_TRUE(e.get<std::string>().starts_with(lock.scope)) << e;
    }
    const size_t unlisted = doc->contains("unlistedErrors") ? (*doc)["unlistedErrors"].get<size_t>() : 0;
    EXPECT_EQ(listed + unlisted, scoped);
    if (unlisted > 0) {
      EXPECT_EQ((*doc)["unlistedErrorCauses"].size(), 1u) << (*doc)["unlistedErrorCauses"];
      EXPECT_TRUE((*doc)["unlistedErrorCauses"].contains("reset or closed")) << (*doc)["unlistedErrorCauses"];
    }
    EXPECT_GE(front.faulted(), static_cast<int>(scoped)) << "an entry of the scope was not asked";
  }
}

// The same locks before a registry that resets every request: the run ends
// naming the host once and writing nothing, after the lookups under way
// when it was judged, each tried at most three times, and none after.
TEST_F(ScopeResetsE2E, ARegistryResettingEveryRequestIsStillJudgedOnce) {
  // And a lock whose every entry is of one scope, where nothing of another
  // is there to ask.
  std::vector<Lock> all = locks();
  Lock one{"a lock of one scope", "@only/", {}, {}};
  add(one.entries, "@only/p", 1000);
  all.push_back(one);
  for (const Lock& lock : all) {
    SCOPED_TRACE(lock.what);
    fake::LibrariesRegistry reg;
    ASSERT_FALSE(reg.Start().empty());
    fake::FlakyFront::Options options{std::stoi(reg.url().substr(reg.url().rfind(':') + 1))};
    options.faultyPaths = {"/javascript/"};
    fake::FlakyFront front(options);
    const std::string host = front.url().substr(front.url().find("://") + 3);

    const std::string before = packageLock(lock.entries);
    ProgramResult r = run(front.url(), lock.entries);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Count(r.out + r.err, host), 1u) << r.err.substr(0, 3000);
    EXPECT_EQ(read(), before);
    EXPECT_LE(front.faulted(), static_cast<int>(3 * (updatehashes::kLookups + netidle::kSilentRequestsThatJudge)))
        << "lookups went on after the verdict";
    EXPECT_EQ(front.passed(), 0);
  }
}

}  // namespace
}  // namespace zolva::testing::scoperesets
