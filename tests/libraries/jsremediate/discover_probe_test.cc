// remediate-probe discover and assess on a small npm v3 project against
// the loopback registry: what came out and what reached the registry.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "base/sha256.h"
#include "fake/librariesregistry/fake_registry.h"
#include "libraries/ecosystem_table/libraries_host.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Runs the probe binary as a child process over a temporary project and checks its JSON output
// lines, its stderr, its exit status and the requests that reached a registry served from the test
// itself. A test writes the lockfile, loads the registry with version lists and published
// metadata, and then calls probe(), because the child reads both while it runs. Integrity strings
// are derived from a seed, so an expectation can recompute what publish() stored: name followed by
// version.
std::string sha256Sri(const std::string& seed) { return "sha256-" + zolva::base64::Encode(zolva::Sha256(seed)); }

// What one child run left behind. The status stays -1 until probe() has reaped the child, lines
// holds one parsed JSON value per stdout line, and err holds the whole of stderr.
struct ProbeRun {
  int status = -1;
  std::vector<json> lines;
  std::string err;
};

class DiscoverProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a registry
    // that did not start.
    ASSERT_FALSE(reg_.Start().empty());
    // The password has to equal the ZOLVA_AUTH_TOKEN that probe() gives the child, as the first
    // test compares the full Basic header.
    reg_.RequireBasicAuth("token-user", "t0ken");
    dir_ = fs::temp_directory_path() / ("zolva-discover-" + std::to_string(::getpid()));
    // The process id keeps parallel test processes apart, but tests in one process share this
    // path, so leftovers are removed before the folder is made.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "package.json") << "{\"name\":\"app\"}";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a version 3 lockfile. The root entry comes first so that each later one can be prefixed
  // with a comma, and an empty list still gives valid JSON. Paths and bodies are spliced in
  // unescaped. The temporary stream closes at the end of its statement, so the file is complete
  // before a child reads it.
  void lockfile(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string packages = R"("": {"name": "app"})";
    for (const auto& [path, body] : entries) packages += ",\n\"" + path + "\": " + body;
    std::ofstream(dir_ / "package-lock.json")
        << R"({"name":"app","lockfileVersion":3,"requires":true,"packages":{)" << packages << "}}";
  }
  // Builds one package body, leaving out the fields whose argument is empty: entry("1.0.0", "",
  // "") gives only the version. A name is passed for an alias, where the folder name differs from
  // the registry name.
  static std::string entry(const std::string& version, const std::string& resolved, const std::string& integrity,
                           const std::string& name = "") {
    std::string e = "{\"version\":\"" + version + "\"";
    if (!name.empty()) e += ",\"name\":\"" + name + "\"";
    if (!resolved.empty()) e += ",\"resolved\":\"" + resolved + "\"";
    if (!integrity.empty()) e += ",\"integrity\":\"" + integrity + "\"";
    return e + "}";
  }
  // The tarball the libraries registry serves for a rebuild.
  static std::string zvrTarball(const std::string& name, const std::string& version, const std::string& path = "javascript") {
    // For an unscoped name rfind returns npos, and npos + 1 wraps to 0, so the whole name is kept;
    // "@scope/rebuilt" gives "rebuilt".
    std::string base = name.substr(name.rfind('/') + 1);
    return "https://" + zolva::libraries::ProductionLibrariesRegistryHost() + "/" + path + "/" + name + "/-/" + base +
           "-" + version + ".tgz";
  }
  // Stores the metadata of one version. The version list is set separately through
  // AddNpmPackument, so a rebuild that should become a candidate needs both calls.
  void publish(const std::string& name, const std::string& version, const std::string& tarball = "") {
    reg_.AddNpmVersion(name, version, sha256Sri(name + version), tarball.empty() ? zvrTarball(name, version) : tarball);
  }

  ProbeRun probe(const std::vector<std::string>& args) {
    // The command goes through a shell, which sets the token for the child alone. Arguments are
    // single-quoted, so they must not contain a single quote.
    std::string cmd = "ZOLVA_AUTH_TOKEN=t0ken '" + std::string(REMEDIATE_PROBE_BIN) + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    // popen pipes stdout only, so stderr goes to a file and the two streams stay apart.
    cmd += " --registry " + reg_.url() + " 2>" + (dir_ / "stderr").string();
    ProbeRun run;
    FILE* out = ::popen(cmd.c_str(), "r");
    char buf[8192];
    std::string text;
    while (size_t n = std::fread(buf, 1, sizeof(buf), out)) text.append(buf, n);
    // pclose waits for the child, so the stderr file is finished by the time it is opened below.
    run.status = WEXITSTATUS(::pclose(out));
    std::ifstream errFile(dir_ / "stderr");
    run.err.assign(std::istreambuf_iterator<char>(errFile), {});
    size_t start = 0;
    // Only text ended by a newline is parsed; an unfinished last line is dropped. Output that is
    // not JSON makes json::parse throw, which fails the test.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      run.lines.push_back(json::parse(text.substr(start, nl - start)));
    return run;
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : reg_.Requests()) out.push_back(r.target);
    return out;
  }

  zolva::fake::LibrariesRegistry reg_;
  fs::path dir_;
};

TEST_F(DiscoverProbe, FindsTheHighestRebuildOfEachPublicPackage) {
  const std::string npm = "https://registry.npmjs.org/";
  // Seven installs, one per situation: a plain public package, one already on a rebuild, a
  // prerelease, an alias of lodash, a private host, an entry with integrity but no URL, and one
  // with neither.
  lockfile({
      {"node_modules/plain", entry("1.2.3", npm + "plain/-/plain-1.2.3.tgz", sha256Sri("p"))},
      {"node_modules/@scope/rebuilt", entry("1.2.3-zvr.3", zvrTarball("@scope/rebuilt", "1.2.3-zvr.3"), sha256Sri("r"))},
      {"node_modules/beta", entry("2.0.0-beta.1", npm + "beta/-/beta-2.0.0-beta.1.tgz", sha256Sri("b"))},
      {"node_modules/my-alias", entry("4.17.21", npm + "lodash/-/lodash-4.17.21.tgz", sha256Sri("l"), "lodash")},
      {"node_modules/private", entry("1.0.0", "https://npm.corp.example/private/-/private-1.0.0.tgz", sha256Sri("x"))},
      {"node_modules/nourl", entry("3.0.0", "", sha256Sri("nourl3.0.0"))},
      {"node_modules/unproven", entry("1.0.0", "", "")},
  });
  // The expected pick is 1.2.3-zvr.3. 1.2.4-zvr.5 is higher but sits on another base, and the
  // entries ending in .0 and .x must neither win nor fail the run.
  reg_.AddNpmPackument("plain", {"1.2.3", "1.2.3-zvr.1", "1.2.3-zvr.3", "1.2.4-zvr.5", "1.2.3-zvr.0", "1.2.3-zvr.x"});
  reg_.AddNpmPackument("@scope/rebuilt", {"1.2.3-zvr.3", "1.2.3-zvr.4"});
  reg_.AddNpmPackument("beta", {"2.0.0-beta.1-zvr.2"});
  reg_.AddNpmPackument("lodash", {"4.17.21-zvr.1"});
  // No rebuild is offered here, so nourl counts as public without becoming a candidate.
  reg_.AddNpmPackument("nourl", {"3.0.0"});
  publish("plain", "1.2.3-zvr.3");
  publish("@scope/rebuilt", "1.2.3-zvr.4");
  publish("beta", "2.0.0-beta.1-zvr.2");
  publish("lodash", "4.17.21-zvr.1");
  // This stores sha256Sri("nourl3.0.0"), the same integrity as the lockfile entry, which lets the
  // package's origin be proven without a URL.
  publish("nourl", "3.0.0");

  ProbeRun run = probe({"discover", dir_.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, json> candidates;
  std::map<std::string, std::string> skipped;
  int publicCount = 0;
  for (const json& l : run.lines) {
    // Keyed by the installed name, so the alias is found under "my-alias" and not under "lodash".
    if (l.contains("candidate")) candidates[l["candidate"]["packageName"]] = l["candidate"];
    if (l.contains("skipped")) skipped[l["skipped"]["name"]] = l["reason"];
    publicCount += l.contains("public");
  }
  ASSERT_EQ(candidates.size(), 4u) << run.err;
  EXPECT_EQ(candidates["plain"]["remediatedVersion"], "1.2.3-zvr.3");
  EXPECT_EQ(candidates["plain"]["targetTarballURL"], zvrTarball("plain", "1.2.3-zvr.3"));
  EXPECT_EQ(candidates["plain"]["targetIntegrity"], sha256Sri("plain1.2.3-zvr.3"));
  EXPECT_EQ(candidates["@scope/rebuilt"]["remediatedVersion"], "1.2.3-zvr.4");
  // The installed version is itself a rebuild, 1.2.3-zvr.3; its base drops the suffix, and the
  // target moves on to zvr.4.
  EXPECT_EQ(candidates["@scope/rebuilt"]["baseVersion"], "1.2.3");
  EXPECT_EQ(candidates["beta"]["remediatedVersion"], "2.0.0-beta.1-zvr.2");
  EXPECT_EQ(candidates["my-alias"]["registryName"], "lodash");
  EXPECT_EQ(candidates["my-alias"]["remediatedVersion"], "4.17.21-zvr.1");
  EXPECT_EQ(skipped, (std::map<std::string, std::string>{{"private", "non-public registry"},
                                                         {"unproven", "provenance unproven"}}));
  // Seven entries less the two skipped ones; nourl makes this one more than the candidates.
  EXPECT_EQ(publicCount, 5);
  // The alias is asked for by its registry name, the provenance check
  // fetched the no-URL entry's version, and every request carried the token.
  std::vector<std::string> seen = targets();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "/javascript/lodash"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "/javascript/lodash/4.17.21-zvr.1"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "/javascript/nourl/3.0.0"), seen.end());
  for (const std::string& t : seen) EXPECT_EQ(t.find("my-alias"), std::string::npos) << t;
  for (const auto& r : reg_.Requests()) EXPECT_EQ(r.authorization, "Basic " + zolva::base64::Encode("token-user:t0ken"));
}

TEST_F(DiscoverProbe, RefusesBadVersionsAndForeignTarballs) {
  lockfile({{"node_modules/short", entry("1.2", "https://registry.npmjs.org/short/-/short-1.2.tgz", sha256Sri("s"))}});
  ProbeRun bad = probe({"discover", dir_.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("package \"short\" has invalid resolved semantic version \"1.2\""), std::string::npos) << bad.err;
  // "1.2" lacks a third number and has to be refused before anything is sent.
  EXPECT_TRUE(reg_.Requests().empty());

  // The tarball URLs are, in order, on a foreign host, on the right host under the wrong path, and
  // on the loopback registry itself. The last shows that serving the metadata does not make a host
  // acceptable for the artifact.
  struct Case {
    std::string tarball;
    std::string error;
  } cases[] = {
      {"https://evil.example/javascript/pkg/-/pkg-1.0.0-zvr.1.tgz",
       "get remediation metadata for pkg@1.0.0-zvr.1: registry returned incomplete or non-Zolvane artifact metadata"},
      {zvrTarball("pkg", "1.0.0-zvr.1", "javascript-upstream"),
       "get remediation metadata for pkg@1.0.0-zvr.1: registry returned tarball URL for a different artifact"},
      {reg_.url() + "/javascript/pkg/-/pkg-1.0.0-zvr.1.tgz",
       "get remediation metadata for pkg@1.0.0-zvr.1: registry returned incomplete or non-Zolvane artifact metadata"},
  };
  lockfile({{"node_modules/pkg", entry("1.0.0", "https://registry.npmjs.org/pkg/-/pkg-1.0.0.tgz", sha256Sri("s"))}});
  reg_.AddNpmPackument("pkg", {"1.0.0-zvr.1"});
  for (const Case& c : cases) {
    // The same version is published on each turn, so a case relies on the new tarball URL
    // replacing the previous one.
    publish("pkg", "1.0.0-zvr.1", c.tarball);
    ProbeRun run = probe({"discover", dir_.string()});
    EXPECT_EQ(run.status, 1) << c.tarball;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
}

TEST_F(DiscoverProbe, AssessesCandidatesAgainstAFixesFile) {
  lockfile({{"node_modules/plain", entry("1.2.3", "https://registry.npmjs.org/plain/-/plain-1.2.3.tgz", sha256Sri("p"))}});
  reg_.AddNpmPackument("plain", {"1.2.3-zvr.2"});
  publish("plain", "1.2.3-zvr.2");
  // Three fix entries give two findings. The available zvr.2 covers the first, reported under its
  // CVE alias. CVE-2025-2 needs zvr.3, which the registry does not list, so its other entry
  // supplies 1.3.0 as the version to roll forward to.
  std::ofstream(dir_ / "fixes.json") << R"({"plain":[{"fixed":"1.2.3-zvr.2","id":"GHSA-aaaa","aliases":["CVE-2025-1"]},
                                                    {"fixed":"1.2.3-zvr.3","id":"CVE-2025-2"},
                                                    {"fixed":"1.3.0","id":"CVE-2025-2"}]})";
  ProbeRun run = probe({"assess", dir_.string(), (dir_ / "fixes.json").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<json> findings;
  for (const json& l : run.lines)
    if (l.contains("finding")) findings.push_back(l["finding"]);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0]["id"], "CVE-2025-1");
  EXPECT_EQ(findings[0]["recommendation"], "backport");
  EXPECT_EQ(findings[1]["id"], "CVE-2025-2");
  EXPECT_EQ(findings[1]["recommendation"], "backport-unavailable");
  EXPECT_EQ(findings[1]["rollForwardVersion"], "1.3.0");
  // The first output line names just the vulnerability that the available rebuild fixes.
  EXPECT_EQ(run.lines[0]["vulnerabilities"], json::array({"CVE-2025-1"}));
}

}  // namespace
