// `zolva libraries update-hashes` against the faults of one request, not of
// the registry: a proxy that fails a tunnel now and then, a balancer that
// forgets kept connections, one scope refused while another is reset, a
// broken answer, a name@version answered only the second time.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/files.h"
#include "base/json_bounded.h"
#include "base/sha256.h"
#include "fake/librariesregistry/fake_registry.h"
#include "fake/rawhttp/flaky_front.h"
#include "fake/rawhttp/tunnel_proxy.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

std::string sri(const std::string& seed) { return "sha256-" + base64::Encode(Sha256(seed)); }

struct Entry {
  std::string key, name, version;  // key: the path under node_modules
};

std::string packageLock(const std::vector<Entry>& entries) {
  std::string out = "{\"name\":\"app\",\"lockfileVersion\":3,\"packages\":{\"\":{\"name\":\"app\"}";
  for (const Entry& e : entries) {
    out += ",\"node_modules/" + e.key + "\":{\"version\":\"" + e.version + "\",\"resolved\":\"https://registry.npmjs.org/" +
           e.name + "/-/" + e.name.substr(e.name.find('/') + 1) + "-" + e.version + ".tgz\",\"integrity\":\"" +
           sri(e.name + "-upstream") + "\"}";
  }
  return out + "}}\n";
}

std::vector<Entry> plainEntries(int n) {
  std::vector<Entry> out;
  for (int i = 0; i < n; ++i) out.push_back({"pkg" + std::to_string(i), "pkg" + std::to_string(i), "1.0.0"});
  return out;
}

class RequestFaultsE2E : public ::testing::Test {
 protected:
  static constexpr char kNowhere[] = "http://127.0.0.1:1";
  void SetUp() override {
    dir_ = MakeTempDir("zolva-request-faults-e2e");
    fs::create_directories(dir_ + "/work");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/work/" + name) << text; }
  std::string read(const std::string& name) {
    return *files::ReadFile(dir_ + "/work/" + name, files::Confinement::OwnTemporary());
  }
  // The registry's answers for `entries`: each its own hash.
  static void serve(fake::LibrariesRegistry& reg, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) reg.AddNpmVersion(e.name, e.version, sri(e.name + "-zvr"), "");
  }
  ProgramResult run(const std::string& url, std::vector<std::string> extra = {},
                    std::map<std::string, std::string> env = {}) {
    std::vector<std::string> args = {"package-lock.json", "--ecosystems-url", url, "--no-auth"};
    args.insert(args.end(), extra.begin(), extra.end());
    ProgramOptions o = UpdateHashesProgram(dir_, args, kNowhere);
    for (auto& [k, v] : env) o.env[k] = v;
    o.cwd = dir_ + "/work";
    o.deadline = std::chrono::seconds(60);
    return RunProgram(o);
  }
  // Entries of `entries` whose registry hash the lockfile holds now.
  size_t written(const std::vector<Entry>& entries) {
    const std::string now = read("package-lock.json");
    size_t n = 0;
    for (const Entry& e : entries) n += now.find(sri(e.name + "-zvr")) != std::string::npos;
    return n;
  }
  std::string dir_;
};

// A proxy whose own connect upstream fails one tunnel in many answers
// that CONNECT 502, 503 or 504: that lookup is asked again, as after a
// reset, and every entry is written; the registry, which answered every
// other request, is no failed one.
TEST_F(RequestFaultsE2E, AProxyFailingSomeTunnelsFailsNoEntry) {
  const std::vector<Entry> entries = plainEntries(300);
  struct Case {
    const char* name;
    fake::TunnelProxy::Failures failures;
  } cases[] = {
      {"one CONNECT in 50 answered 503", {50, 0, false, 503}},
      {"the 100th CONNECT answered 502", {0, 100, false, 502}},
      {"the 100th CONNECT answered 504", {0, 100, false, 504}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::LibrariesRegistry reg;
    serve(reg, entries);
    reg.KeepAlive(1, 1);  // a tunnel for each lookup
    ASSERT_FALSE(reg.Start().empty());
    fake::TunnelProxy proxy(c.failures);
    write("package-lock.json", packageLock(entries));
    auto r = run(reg.url(), {"-o", "json"}, {{"http_proxy", "http://" + proxy.host()}});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_GE(proxy.failed(), 1) << proxy.connects() << " CONNECTs";
    EXPECT_EQ(written(entries), entries.size()) << r.out.substr(0, 2000);
    Result<nlohmann::json> doc = boundedjson::Parse(r.out);
    ASSERT_TRUE(doc.ok()) << r.out.substr(0, 2000);
    EXPECT_FALSE(doc->contains("errors")) << (*doc)["errors"];
    EXPECT_FALSE(doc->contains("lookupsStopped")) << (*doc)["lookupsStopped"];
  }
}

// A proxy that fails every tunnel ends the run soon, naming the proxy once
// and writing nothing.
TEST_F(RequestFaultsE2E, AProxyFailingEveryTunnelEndsTheRunNamingItOnce) {
  const std::vector<Entry> entries = plainEntries(300);
  fake::LibrariesRegistry reg;
  serve(reg, entries);
  ASSERT_FALSE(reg.Start().empty());
  fake::TunnelProxy proxy({0, 0, true, 503});
  const std::string lock = packageLock(entries);
  write("package-lock.json", lock);
  const auto started = std::chrono::steady_clock::now();
  auto r = run(reg.url(), {}, {{"http_proxy", "http://" + proxy.host()}});
  ASSERT_FALSE(r.timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Count(r.out + r.err, proxy.host()), 1u) << r.err.substr(0, 3000);
  EXPECT_TRUE(has(r.err, "could not reach")) << r.err.substr(0, 3000);
  EXPECT_EQ(read("package-lock.json"), lock);
  EXPECT_TRUE(reg.Requests().empty());
}

// A balancer that forgets each kept connection soon after its answer (here
// within 2 ms, so that the lookups of one run meet it often) closes a
// request written to it unread: that request is sent once more on a fresh
// connection, as curl does, and every entry is written.
TEST_F(RequestFaultsE2E, ARequestAKeptConnectionLostUnreadIsSentAgain) {
  const std::vector<Entry> entries = plainEntries(600);
  fake::LibrariesRegistry reg;
  serve(reg, entries);
  reg.KeepAlive(1000, 30);
  ASSERT_FALSE(reg.Start().empty());
  fake::FlakyFront::Options options{std::stoi(reg.url().substr(reg.url().rfind(':') + 1))};
  options.keptMax = std::chrono::milliseconds(2);
  fake::FlakyFront front(options);
  write("package-lock.json", packageLock(entries));
  auto r = run(front.url(), {"-o", "json"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(written(entries), entries.size()) << r.out.substr(0, 2000);
  Result<nlohmann::json> doc = boundedjson::Parse(r.out);
  ASSERT_TRUE(doc.ok()) << r.out.substr(0, 2000);
  EXPECT_FALSE(doc->contains("errors")) << (*doc)["errors"];
  EXPECT_GT(front.unread(), 0) << "no kept connection was lost";

  // A healthy run keeps its connections: a resend's fresh connection is
  // asked for that resend alone.
  fake::FlakyFront healthy({std::stoi(reg.url().substr(reg.url().rfind(':') + 1))});
  write("package-lock.json", packageLock(entries));
  auto again = run(healthy.url(), {"-o", "json"});
  EXPECT_EQ(again.status, 0) << again.err.substr(0, 2000);
  EXPECT_EQ(written(entries), entries.size());
  EXPECT_LE(healthy.accepted(), 200) << "connections were not kept";
}

// 121 lookups of one scope refused (403) and every path of another reset:
// the reset ones are named beside the refusals, in text and JSON, and the
// count of the rest says of which causes.
TEST_F(RequestFaultsE2E, EveryCauseOfFailureIsNamed) {
  std::vector<Entry> entries = plainEntries(40);
  for (int i = 0; i < 121; ++i) entries.push_back({"@babel/b" + std::to_string(i), "@babel/b" + std::to_string(i), "1.0.0"});
  for (int i = 0; i < 19; ++i) entries.push_back({"@types/t" + std::to_string(i), "@types/t" + std::to_string(i), "1.0.0"});
  fake::LibrariesRegistry reg;
  serve(reg, entries);
  for (int i = 0; i < 121; ++i) reg.SetStatus("/javascript/@babel/b" + std::to_string(i) + "/1.0.0", 403);
  ASSERT_FALSE(reg.Start().empty());
  fake::FlakyFront::Options options{std::stoi(reg.url().substr(reg.url().rfind(':') + 1))};
  options.faultyPaths = {"/@types/"};
  fake::FlakyFront front(options);
  write("package-lock.json", packageLock(entries));
  auto text = run(front.url());
  EXPECT_EQ(text.status, 1);
  EXPECT_TRUE(has(text.err, "Authentication failed: 121 package(s) rejected with HTTP 403")) << text.err.substr(0, 3000);
  EXPECT_TRUE(has(text.err, "\nErrors: 19\n  @types/t")) << text.err.substr(0, 3000);
  EXPECT_TRUE(has(text.err, "140 package lookup errors")) << text.err.substr(0, 3000);

  write("package-lock.json", packageLock(entries));
  auto json = run(front.url(), {"-o", "json"});
  EXPECT_EQ(json.status, 0);
  Result<nlohmann::json> doc = boundedjson::Parse(json.out);
  ASSERT_TRUE(doc.ok()) << json.out.substr(0, 2000);
  size_t types = 0, babel = 0;
  for (const auto& e : (*doc)["errors"]) {
    types += has(e.get<std::string>(), "@types/t");
    babel += has(e.get<std::string>(), "@babel/b");
  }
  EXPECT_EQ(types + babel, 100u);
  EXPECT_GE(types, 1u) << (*doc)["errors"];
  EXPECT_EQ((*doc)["unlistedErrors"], 40);
  const auto& causes = (*doc)["unlistedErrorCauses"];
  size_t counted = 0;
  for (const auto& [cause, n] : causes.items()) counted += n.get<size_t>();
  EXPECT_EQ(counted, 40u) << causes;
  EXPECT_TRUE(causes.contains("forbidden")) << causes;
  EXPECT_EQ(written(entries), 40u);
}

// Two copies of one name@version, far apart in the file: the first lookup
// is refused once, the later one answered; that answer serves both.
TEST_F(RequestFaultsE2E, OneAnswerForANameAndVersionServesEveryCopy) {
  std::vector<Entry> entries = {{"dup", "dup", "1.0.0"}};
  for (const Entry& e : plainEntries(1000)) entries.push_back(e);
  entries.push_back({"pkg999/node_modules/dup", "dup", "1.0.0"});
  fake::LibrariesRegistry reg;
  serve(reg, entries);
  reg.SetStatus("/javascript/dup/1.0.0", 403, 1);
  reg.SetDelayMillis(5);
  ASSERT_FALSE(reg.Start().empty());
  write("package-lock.json", packageLock(entries));
  auto r = run(reg.url(), {"-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(reg.RequestCount("/javascript/dup/1.0.0"), 2) << "the copies shared one lookup";
  Result<nlohmann::json> doc = boundedjson::Parse(r.out);
  ASSERT_TRUE(doc.ok()) << r.out.substr(0, 2000);
  EXPECT_FALSE(doc->contains("errors")) << (*doc)["errors"];
  EXPECT_EQ(Count(read("package-lock.json"), sri("dup-zvr")), 2u);
}

// A 200 whose body does not parse is that lookup's named failure, never a
// package the registry lacks: the npm version document, and a Python
// index's page that is JSON; no other index is suggested for it.
TEST_F(RequestFaultsE2E, AMalformedAnswerIsANamedFailure) {
  fake::LibrariesRegistry reg;
  reg.AddNpmVersion("good", "1.0.0", sri("good-zvr"), "");
  reg.SetBody("/javascript/broken/1.0.0", "{\"dist\": {\"integrity\": ");
  reg.SetSimplePage("/python/simple", "good",
                    "<a href=\"/files/good-1.0-py3-none-any.whl#sha256=" + Sha256Hex("good-zvr") +
                        "\">good-1.0-py3-none-any.whl</a>");
  reg.SetBody("/python/simple/broken/", "{\"meta\": {\"api-version\": \"1.0\"}, \"files\": [", "application/vnd.pypi.simple.v1+json");
  ASSERT_FALSE(reg.Start().empty());
  write("package-lock.json", packageLock({{"good", "good", "1.0.0"}, {"broken", "broken", "1.0.0"}}));
  auto npm = run(reg.url());
  EXPECT_EQ(npm.status, 1);
  EXPECT_TRUE(has(npm.err, "broken@1.0.0: failed to fetch") || has(npm.err, "broken@1.0.0: failed to decode"))
      << npm.err;
  EXPECT_FALSE(has(npm.out + npm.err, "not yet in Zolvane")) << npm.out;

  write("requirements.txt", "good==1.0 \\\n    --hash=sha256:" + Sha256Hex("g") + "\nbroken==1.0 \\\n    --hash=sha256:" +
                                Sha256Hex("b") + "\n");
  ProgramOptions o = UpdateHashesProgram(dir_, {"requirements.txt", "--ecosystems-url", reg.url(), "--no-auth"}, kNowhere);
  o.cwd = dir_ + "/work";
  auto py = RunProgram(o);
  EXPECT_EQ(py.status, 1);
  EXPECT_TRUE(has(py.err, "broken==1.0: failed to parse simple page for broken")) << py.err;
  EXPECT_TRUE(has(py.err, "not an HTML simple page")) << py.err;
  EXPECT_FALSE(has(py.out + py.err, "--extra-index-url")) << py.out;
  EXPECT_FALSE(has(py.out + py.err, "not yet in Zolvane")) << py.out;
  EXPECT_TRUE(has(read("requirements.txt"), Sha256Hex("good-zvr")));
}

}  // namespace
}  // namespace zolva::testing
