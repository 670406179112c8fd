// After `zolva libraries update-hashes`, in append and in replace, each
// manager's own frozen install of the project still works. The project
// (testdata/install) locks four real packages, as npm 11, pnpm 10 and 11,
// Yarn 1.22 and Bun 1.4.5 wrote it, npm's with an entry of neither tarball
// URL nor hash and one of a sha1 alone, Yarn's with one whose only hash is
// the sha1 of its URL; and a project (testdata/install-alias) that depends
// on is-number under its own name and under two aliases, one of another
// version, each alias written with what the libraries registry serves for
// is-number, never asked under its own name. One loopback registry serves
// the packages' real
// tarballs as the upstream registry (below /npm) and, re-packed so that
// every hash differs, as the libraries registry (below /javascript).
//
// Every entry of the rewritten lockfile is checked with its manager's own
// rule against the tarball the URL it names serves; where the report says
// the upstream hashes are kept, again with the URLs pointed back upstream.
// Where the manager is installed (scripts/test-managers.sh; npm is the
// system's), its frozen install with an empty cache then installs every
// package the original did, from the URLs the file names, and from
// upstream once pointed back; without it those installs are skipped.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/files.h"
#include "base/json.h"
#include "fake/librariesregistry/fake_registry.h"
#include "support/managers.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr char kClosedPort[] = "http://127.0.0.1:1";

struct PackedTarball {
  std::string name, version, file;
  std::string base() const { return name.substr(name.find('/') + 1) + "-" + version + ".tgz"; }
};
// A project of testdata: its folder and the tarballs it installs.
struct InstallProject {
  const char* folder;
  std::vector<PackedTarball> packed;
};
const InstallProject kProjects[] = {
    {"install",
     {{"@isaacs/string-locale-compare", "1.1.0", "isaacs-string-locale-compare-1.1.0.tgz"},
      {"ms", "2.1.3", "ms-2.1.3.tgz"},
      {"once", "1.4.0", "once-1.4.0.tgz"},
      {"wrappy", "1.0.2", "wrappy-1.0.2.tgz"}}},
    {"install-alias", {{"is-number", "7.0.0", "is-number-7.0.0.tgz"}, {"is-number", "6.0.0", "is-number-6.0.0.tgz"}}},
};
void PrintTo(const InstallProject& p, std::ostream* os) { *os << p.folder; }

std::string installFixture(const InstallProject& project, const std::string& name) {
  return std::string(ZOLVA_SOURCE_DIR) + "/tests/libraries/updatehashes/testdata/" + project.folder + "/" + name;
}
std::string readText(const std::string& path) { return *files::ReadFile(path, files::Confinement::OwnTemporary()); }
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string substituted(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// One entry of a lockfile as its manager reads it.
struct LockEntry {
  std::string name, version, integrity, url;
};

std::string unquotedValue(std::string s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'')) s = s.substr(1, s.size() - 2);
  return s;
}

// The entries of each lockfile format, read on their own (not by the
// program's codecs), for the forms these managers write.
std::vector<LockEntry> entriesOf(const std::string& format, const std::string& text) {
  std::vector<LockEntry> out;
  if (format == "npm") {
    const json doc = json::parse(text);
    for (const auto& [path, e] : doc["packages"].items()) {
      if (path.empty()) continue;
      out.push_back({path.substr(path.rfind("node_modules/") + 13), e.value("version", ""), e.value("integrity", ""),
                     e.value("resolved", "")});
    }
  } else if (format == "yarn") {
    LockEntry e;
    for (const std::string& line : Lines(text)) {
      std::string value;
      if (!line.empty() && line[0] != ' ' && line[0] != '#' && line.back() == ':') {
        if (!e.name.empty()) out.push_back(e);
        const std::string key = unquotedValue(line.substr(0, line.size() - 1));
        e = LockEntry{key.substr(0, key.find('@', 1)), "", "", ""};
      } else if (RE2::FullMatch(line, "  version \"(.*)\"", &value)) {
        e.version = value;
      } else if (RE2::FullMatch(line, "  resolved (.*)", &value)) {
        e.url = unquotedValue(value);
      } else if (RE2::FullMatch(line, "  integrity (.*)", &value)) {
        e.integrity = unquotedValue(value);
      }
    }
    if (!e.name.empty()) out.push_back(e);
  } else if (format == "pnpm") {
    const std::string packages = text.substr(text.find("\npackages:\n"), text.find("\nsnapshots:\n") - text.find("\npackages:\n"));
    re2::StringPiece in(packages);
    std::string name, version, resolution;
    while (RE2::FindAndConsume(&in, R"(\n  '?(@?[^@'\n]+)@([^':\n]+)'?:\n    resolution: \{([^}]*)\})", &name, &version,
                               &resolution)) {
      LockEntry e{name, version, "", ""};
      std::string value;
      if (RE2::PartialMatch(resolution, "integrity: ('[^']*'|[^,]*)", &value)) e.integrity = unquotedValue(value);
      if (RE2::PartialMatch(resolution, "tarball: ('[^']*'|[^,]*)", &value)) e.url = unquotedValue(value);
      out.push_back(e);
    }
  } else {
    re2::StringPiece in(text);
    std::string name, version, url, integrity;
    while (RE2::FindAndConsume(&in, R"re(\["(@?[^"@]+)@([^"]+)", "([^"]*)", \{.*\}, "([^"]*)"\])re", &name, &version, &url,
                               &integrity))
      out.push_back({name, version, integrity, url});
  }
  return out;
}

// What `dir`'s node_modules holds: name@version of every package in it.
std::set<std::string> installedPackages(const std::string& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir + "/node_modules")) return out;
  for (const auto& f : fs::recursive_directory_iterator(dir + "/node_modules")) {
    if (f.path().filename() != "package.json" || !f.is_regular_file()) continue;
    json doc = json::parse(readText(f.path().string()), nullptr, false);
    if (doc.is_object() && doc.contains("name")) out.insert(doc.value("name", "") + "@" + doc.value("version", ""));
  }
  return out;
}

struct InstallManager {
  const char* label;     // folder in the managers cache; "npm": the system's
  const char* format;    // the lockfile format its manager reads
  const char* lockfile;  // the committed file and the name it is installed as
};
void PrintTo(const InstallManager& m, std::ostream* os) { *os << m.label; }

const InstallManager kInstallManagers[] = {
    {"npm", "npm", "package-lock.json"}, {"pnpm10", "pnpm", "pnpm-lock.yaml"}, {"pnpm11", "pnpm", "pnpm-lock.yaml"},
    {"yarn1", "yarn", "yarn.lock"},      {"bun", "bun", "bun.lock"},
};

class UpdateHashesInstall : public ::testing::TestWithParam<std::tuple<InstallProject, InstallManager>> {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-update-hashes-install");
    fs::create_directories(dir_ + "/zvr");
    ASSERT_FALSE(reg_.Start().empty());
    for (const PackedTarball& p : project_.packed) serve(p);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string upstreamURL(const PackedTarball& p) const { return reg_.url() + "/npm/" + p.name + "/-/" + p.base(); }
  std::string zolvaneURL(const PackedTarball& p) const { return reg_.url() + "/javascript/" + p.name + "/-/" + p.base(); }

  // The real tarball upstream, with its packument; the re-packed one (its
  // gzip header's time changed: the same files, other bytes) as the
  // libraries registry's.
  void serve(const PackedTarball& p) {
    const std::string upstream = installFixture(project_, "tarballs/" + p.file), zolvane = dir_ + "/zvr/" + p.file;
    std::string bytes = readText(upstream);
    const std::string upBytes = bytes;
    bytes.replace(4, 4, "ZVR1");
    writeText(zolvane, bytes);
    reg_.SetBody(upstreamURL(p).substr(reg_.url().size()), upBytes, "application/octet-stream");
    reg_.SetBody(zolvaneURL(p).substr(reg_.url().size()), bytes, "application/octet-stream");
    json& doc = packuments_[p.name];
    doc["name"] = p.name;
    doc["dist-tags"] = {{"latest", p.version}};
    doc["versions"][p.version] = {{"name", p.name},
                                  {"version", p.version},
                                  {"dist",
                                   {{"tarball", upstreamURL(p)},
                                    {"shasum", *files::HashFileHex(upstream, "sha1", files::Confinement::OwnTemporary())},
                                    {"integrity", Sri512OfFile(upstream)}}}};
    if (p.name == "once") doc["versions"][p.version]["dependencies"] = {{"wrappy", "1"}};
    for (const std::string& name : {p.name, substituted(p.name, "/", "%2f"), substituted(p.name, "/", "%2F")})
      reg_.SetBody("/npm/" + name, doc.dump());
    reg_.AddNpmVersion(p.name, p.version, Sri512OfFile(zolvane), zolvaneURL(p),
                       *files::HashFileHex(zolvane, "sha1", files::Confinement::OwnTemporary()));
    tarballs_[upstreamURL(p)] = upstream;
    tarballs_[zolvaneURL(p)] = zolvane;
    defaults_[p.name + "@" + p.version] = upstreamURL(p);
  }

  // The project as the manager locked it, its registry the upstream one.
  std::string project(const InstallManager& m, const std::string& name) {
    const std::string dir = dir_ + "/" + name;
    fs::create_directories(dir);
    writeText(dir + "/package.json", readText(installFixture(project_, "package.json")));
    writeText(dir + "/.npmrc", "registry=" + reg_.url() + "/npm/\n");
    std::string lock = readText(installFixture(project_, m.lockfile));
    for (const char* host : {"https://registry.npmjs.org/", "https://registry.yarnpkg.com/"})
      lock = substituted(lock, host, reg_.url() + "/npm/");
    writeText(dir + "/" + m.lockfile, lock);
    return dir;
  }

  ProgramResult updateHashes(const std::string& dir, const InstallManager& m, bool replace) {
    std::vector<std::string> args = {m.lockfile, "--ecosystems-url", reg_.url(), "--no-auth"};
    if (replace) args.push_back("--replace");
    ProgramOptions o = UpdateHashesProgram(dir_, args, kClosedPort);
    o.cwd = dir;
    return RunProgram(o);
  }

  // Every entry taken by its manager from the URL it names (none: the
  // upstream registry the project is set to).
  void checkEveryEntry(const InstallManager& m, const std::string& lock) {
    const std::vector<LockEntry> entries = entriesOf(m.format, lock);
    ASSERT_FALSE(entries.empty());
    ASSERT_EQ(entries.size(), entriesOf(m.format, readText(installFixture(project_, m.lockfile))).size()) << lock;
    for (const LockEntry& e : entries) {
      const std::string url = e.url.empty() ? defaults_[e.name + "@" + e.version] : e.url;
      const size_t hash = url.find('#');
      const auto served = tarballs_.find(url.substr(0, hash));
      ASSERT_NE(served, tarballs_.end()) << e.name << " names " << url;
      EXPECT_TRUE(ManagerTakes(m.format, e.integrity, hash == std::string::npos ? "" : url.substr(hash + 1),
                               served->second))
          << m.label << " refuses " << e.name << "@" << e.version << " from " << url << " for " << e.integrity;
    }
  }

  // The manager's frozen install with an empty cache; the set it installed.
  std::optional<std::set<std::string>> install(const InstallManager& m, const std::string& dir) {
    const std::string cache = dir_ + "/cache-" + std::to_string(++installs_);
    fs::remove_all(dir + "/node_modules");
    ProgramOptions o;
    o.env = IsolatedEnv(dir_ + "/home-" + std::to_string(installs_));
    o.env["PATH"] = "/usr/bin:/bin";
    for (const char* key : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) o.env[key] = kClosedPort;
    o.env["NO_PROXY"] = o.env["no_proxy"] = "127.0.0.1";
    o.cwd = dir;
    const std::string label = m.label;
    if (label == "npm") {
      o.path = "/usr/bin/npm";
      o.args = {"ci", "--ignore-scripts", "--no-audit", "--no-fund", "--fetch-retries=0", "--cache", cache};
    } else if (label.rfind("pnpm", 0) == 0) {
      o.path = (ManagersDir() / label / "bin/pnpm").string();
      o.args = {"install", "--frozen-lockfile", "--ignore-scripts", "--store-dir", cache, "--reporter=append-only"};
      o.env["XDG_CACHE_HOME"] = cache + "-metadata";
      o.env["npm_config_manage_package_manager_versions"] = "false";
    } else if (label == "yarn1") {
      o.path = (ManagersDir() / "yarn1/bin/yarn").string();
      o.args = {"install", "--frozen-lockfile", "--ignore-scripts", "--non-interactive", "--no-progress",
                "--cache-folder", cache};
    } else {
      o.path = (ManagersDir() / "bun/bin/bun").string();
      o.args = {"install", "--frozen-lockfile", "--ignore-scripts"};
      o.env["BUN_INSTALL_CACHE_DIR"] = cache;
    }
    if (::access(o.path.c_str(), X_OK) != 0) return std::nullopt;
    ProgramResult r = RunProgram(o);
    EXPECT_EQ(r.status, 0) << m.label << " install in " << dir << "\n" << r.out << r.err;
    return installedPackages(dir);
  }

  // The tarball routes a run of `fn` fetched.
  template <class Fn>
  std::set<std::string> fetched(Fn fn) {
    std::map<std::string, int> before;
    for (const auto& [url, file] : tarballs_) before[url] = reg_.RequestCount(url.substr(reg_.url().size()));
    fn();
    std::set<std::string> out;
    for (const auto& [url, file] : tarballs_)
      if (reg_.RequestCount(url.substr(reg_.url().size())) > before[url]) out.insert(url);
    return out;
  }

  bool aliased() const { return std::string(project_.folder) == "install-alias"; }
  // Every entry, each alias among them, holds the digest the libraries
  // registry serves for its registry name and version, and nothing was
  // asked under an alias's own name.
  void expectServedDigests(const InstallManager& m, const std::string& lock) {
    for (const LockEntry& e : entriesOf(m.format, lock)) {
      const std::string served = Sri512OfFile(dir_ + "/zvr/is-number-" + e.version + ".tgz");
      EXPECT_TRUE(has(e.integrity, served)) << m.label << " " << e.name << "@" << e.version << ": " << e.integrity;
    }
    for (const fake::RegistryRequest& req : reg_.Requests()) EXPECT_FALSE(has(req.target, "isnum")) << req.target;
  }

  // What the project installs: name@version of each package.
  std::set<std::string> expectedInstall() const {
    std::set<std::string> out;
    for (const PackedTarball& p : project_.packed) out.insert(p.name + "@" + p.version);
    return out;
  }

  const InstallProject& project_ = std::get<0>(GetParam());
  const InstallManager& manager_ = std::get<1>(GetParam());
  std::string dir_;
  fake::LibrariesRegistry reg_;
  std::map<std::string, json> packuments_;       // name -> its packument
  std::map<std::string, std::string> tarballs_;  // URL -> the file served there
  std::map<std::string, std::string> defaults_;  // name@version -> the upstream URL
  int installs_ = 0;
};

// The parts of "Packages: N total, ..." add up to N.
void expectPartsAddUp(const std::string& out) {
  std::string line;
  for (const std::string& l : Lines(out))
    if (l.rfind("Packages: ", 0) == 0) line = l;
  ASSERT_FALSE(line.empty()) << out;
  re2::StringPiece in(line);
  int total = 0, part = 0, sum = 0;
  ASSERT_TRUE(RE2::Consume(&in, R"(Packages: (\d+) total)", &total)) << line;
  while (RE2::Consume(&in, R"(, (\d+) [^,]+)", &part)) sum += part;
  EXPECT_EQ(sum, total) << line;
}

TEST_P(UpdateHashesInstall, FrozenInstallsWorkFromTheURLsTheFileNames) {
  const InstallManager& m = manager_;
  const std::string original = project(m, "original");
  const std::optional<std::set<std::string>> before = install(m, original);
  if (before) {
    ASSERT_EQ(*before, expectedInstall()) << m.label;
  }

  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "append");
    const std::string dir = project(m, replace ? "replaced" : "appended");
    ProgramResult r = updateHashes(dir, m, replace);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expectPartsAddUp(r.out);
    const std::string lock = readText(dir + "/" + m.lockfile);
    EXPECT_NE(lock, readText(original + "/" + m.lockfile)) << r.out;
    checkEveryEntry(m, lock);
    if (aliased()) expectServedDigests(m, lock);
    std::set<std::string> named;
    for (const LockEntry& e : entriesOf(m.format, lock))
      named.insert(e.url.empty() ? defaults_[e.name + "@" + e.version] : e.url.substr(0, e.url.find('#')));
    if (before) {
      std::optional<std::set<std::string>> after;
      EXPECT_EQ(fetched([&] { after = install(m, dir); }), named) << r.out;
      EXPECT_EQ(after, before);
    }
    // Kept upstream hashes: the URLs pointed back at the upstream registry
    // install too.
    if (!has(r.out, "upstream hashes preserved")) continue;
    EXPECT_FALSE(replace) << r.out;
    const std::string back = substituted(lock, reg_.url() + "/javascript/", reg_.url() + "/npm/");
    writeText(dir + "/" + m.lockfile, back);
    checkEveryEntry(m, back);
    if (before) {
      std::optional<std::set<std::string>> after;
      for (const std::string& url : fetched([&] { after = install(m, dir); }))
        EXPECT_EQ(url.find("/javascript/"), std::string::npos) << url;
      EXPECT_EQ(after, before);
    }
  }
  if (!before) GTEST_SKIP() << m.label << " is missing (scripts/test-managers.sh): the rule checks ran, the installs did not";
}

std::string paramName(const ::testing::TestParamInfo<std::tuple<InstallProject, InstallManager>>& info) {
  const std::string label = std::get<1>(info.param).label;
  return std::string(std::get<0>(info.param).folder) == "install" ? label : "alias_" + label;
}

INSTANTIATE_TEST_SUITE_P(Managers, UpdateHashesInstall,
                         ::testing::Combine(::testing::ValuesIn(kProjects), ::testing::ValuesIn(kInstallManagers)),
                         paramName);

// An alias whose registry name and version the libraries registry fails is
// asked under that name, and its failure named by the alias; the append
// writes the others, and npm's install from the URLs the file names, and
// from upstream once they are pointed back, still passes.
class UpdateHashesAliasFailure : public UpdateHashesInstall {};

TEST_P(UpdateHashesAliasFailure, IsNamedByTheAliasAndTheInstallsStillPass) {
  const InstallManager& m = manager_;
  reg_.SetStatus("/javascript/is-number/6.0.0", 400);
  const std::string dir = project(m, "appended");
  ProgramResult r = updateHashes(dir, m, false);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "\n  isnum6@6.0.0: unexpected status 400 for is-number@6.0.0")) << r.err;
  EXPECT_TRUE(has(r.out, "Packages: 3 total, 2 updated, 0 already current, 0 not in Zolvane, 1 lookup errors\n")) << r.out;
  EXPECT_EQ(reg_.RequestCount("/javascript/is-number/6.0.0"), 1);
  for (const fake::RegistryRequest& req : reg_.Requests()) EXPECT_FALSE(has(req.target, "isnum")) << req.target;
  const std::string lock = readText(dir + "/" + m.lockfile);
  checkEveryEntry(m, lock);
  const std::optional<std::set<std::string>> installed = install(m, dir);
  ASSERT_TRUE(installed) << "npm is the system's";
  EXPECT_EQ(*installed, expectedInstall());
  writeText(dir + "/" + m.lockfile, substituted(lock, reg_.url() + "/javascript/", reg_.url() + "/npm/"));
  for (const std::string& url : fetched([&] { EXPECT_EQ(install(m, dir), expectedInstall()); }))
    EXPECT_EQ(url.find("/javascript/"), std::string::npos) << url;
}

INSTANTIATE_TEST_SUITE_P(Npm, UpdateHashesAliasFailure,
                         ::testing::Values(std::make_tuple(kProjects[1], kInstallManagers[0])), paramName);

}  // namespace
}  // namespace zolva::testing
