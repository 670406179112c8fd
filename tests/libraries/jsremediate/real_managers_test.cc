// remediate-probe apply with the real package managers (scripts/test-managers.sh
// installs them; npm is the system's): a project that resolves zv-pad@1.2.3
// from a loopback registry over TLS, which also serves the rebuild
// 1.2.3-zvr.2, is remediated by each variant's own manager. Afterwards the
// dependency is pinned and overridden, the lockfile resolves the rebuild with
// its integrity, every other record is as it was, the project holds nothing
// else and no temporary folder of the engine is left. A variant whose manager
// is missing skips, saying so. One registry serves the whole program.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/encoding.h"
#include "base/file_hash.h"
#include "base/files.h"
#include "base/json.h"
#include "fake/librariesregistry/fake_registry.h"
#include "fake/registry/fake_registry.h"
#include "libraries/jsremediate/versions.h"
#include "libraries/lockfile/detect.h"
#include "libraries/lockfile/resolved.h"
#include "support/managers.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using zolva::testing::ManagersDir;
using zolva::testing::Sri512OfFile;
using json = nlohmann::json;

constexpr const char* kToken = "zvr-test-token";
const std::string kManifest =
    "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\",\n  \"dependencies\": {\n    \"zv-other\": \"2.0.0\",\n"
    "    \"zv-pad\": \"^1.2.0\"\n  }\n}\n";

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome shell(const std::string& cmd, const fs::path& errFile) {
  Outcome run;
  FILE* p = ::popen((cmd + " 2>'" + errFile.string() + "'").c_str(), "r");
  char buf[8192];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) run.out.append(buf, n);
  const int st = ::pclose(p);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  run.err = zolva::files::ReadFile(errFile.string(), zolva::files::Confinement::OwnTemporary()).value_or("");
  return run;
}

std::string shellQuoted(const fs::path& p) { return "'" + p.string() + "'"; }

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

fs::path onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const fs::path dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (!dir.empty() && ::access((dir / name).c_str(), X_OK) == 0) return dir / name;
  }
  return {};
}

// The registry of the whole program: packuments (with publication times, as
// managers with a release-age gate want them) and tarballs of zv-pad 1.2.3
// and its rebuild 1.2.3-zvr.2, and of zv-other 2.0.0, below /javascript, to
// the project's bearer token only.
struct Registry {
  fs::path dir;
  zolva::fake::TestCA ca;
  zolva::fake::LibrariesRegistry fake;
  std::string url, route, error;

  std::string tarball(const std::string& name, const std::string& version) const {
    return std::string(JSREMEDIATE_TESTDATA) + "/registry/" + name + "-" + version + ".tgz";
  }
  std::string tarballURL(const std::string& name, const std::string& version) const {
    return route + "/" + name + "/-/" + name + "-" + version + ".tgz";
  }
  void publish(const std::string& name, const std::vector<std::string>& versions) {
    json doc = {{"name", name}, {"dist-tags", {{"latest", versions.front()}}}, {"versions", json::object()}};
    doc["time"] = {{"created", "2024-01-02T03:04:05.000Z"}, {"modified", "2024-01-02T03:04:05.000Z"}};
    for (const std::string& v : versions) {
      const std::string file = tarball(name, v);
      doc["versions"][v] = {{"name", name},
                            {"version", v},
                            {"dist",
                             {{"tarball", tarballURL(name, v)},
                              {"integrity", Sri512OfFile(file)},
                              {"shasum", *zolva::files::HashFileHex(file, "sha1", zolva::files::Confinement::OwnTemporary())}}}};
      doc["time"][v] = "2024-01-02T03:04:05.000Z";
      fake.SetBody("/javascript/" + name + "/-/" + name + "-" + v + ".tgz", *zolva::files::ReadFile(file, zolva::files::Confinement::OwnTemporary()),
                   "application/octet-stream");
    }
    fake.SetBody("/javascript/" + name, doc.dump());
  }
  bool start() {
    dir = fs::temp_directory_path() / ("zolva-real-managers-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "ca");
    if (!zolva::fake::MakeTestCA((dir / "ca").string(), ca, error)) return false;
    url = fake.StartTLS(ca.server_cert, ca.server_key);
    if (url.empty()) {
      error = "the registry did not start";
      return false;
    }
    route = url + "/javascript";
    fake.RequireBearer(kToken);
    publish("zv-pad", {"1.2.3", "1.2.3-zvr.2"});
    publish("zv-other", {"2.0.0"});
    return true;
  }
};

Registry* registry = nullptr;

struct Variant {
  const char* label;     // folder in the managers cache; "npm": the system's npm
  const char* manager;   // the executable
  const char* variant;   // as plans name it
  const char* lockfile;
  const char* init;      // writes the first lockfile in a folder of package.json and .npmrc
  const char* override;  // JSON pointer into package.json, or the file holding the rule
};

// Test names and messages show the label, not the bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.label; }

const Variant kVariants[] = {
    {"npm", "npm", "npm", "package-lock.json", "npm install --package-lock-only --ignore-scripts --no-audit --no-fund",
     "/overrides"},
    {"pnpm10", "pnpm", "pnpm-legacy", "pnpm-lock.yaml", "pnpm install --lockfile-only --ignore-scripts", "/pnpm/overrides"},
    {"pnpm11", "pnpm", "pnpm-11", "pnpm-lock.yaml", "pnpm install --lockfile-only --ignore-scripts", "pnpm-workspace.yaml"},
    {"yarn1", "yarn", "yarn-classic", "yarn.lock",
     "npm_config_always_auth=true yarn install --ignore-scripts --non-interactive --registry \"$ZVR_ROUTE/\"",
     "/resolutions"},
    {"yarn4", "yarn", "yarn-berry", "yarn.lock",
     ": > yarn.lock && YARN_NPM_REGISTRY_SERVER=\"$ZVR_ROUTE\" YARN_NPM_AUTH_TOKEN=\"$ZVR_TOKEN\" "
     "YARN_NPM_ALWAYS_AUTH=true YARN_ENABLE_SCRIPTS=false YARN_ENABLE_TELEMETRY=0 yarn install --mode=update-lockfile",
     "/resolutions"},
    {"bun", "bun", "bun", "bun.lock", "bun --no-config install --lockfile-only --ignore-scripts", "/overrides"},
    {"deno", "deno", "deno", "deno.lock", "deno install --node-modules-dir=auto", "/overrides"},
};

std::vector<zolva::jslockfile::Package> readGraph(const fs::path& dir) {
  auto detection = zolva::jslockfile::DetectPackageManager(dir.string());
  EXPECT_TRUE(detection.ok()) << detection.error().Message();
  if (!detection.ok()) return {};
  auto packages = zolva::jslockfile::ReadAllResolvedPackages(detection->PackageManager, detection->LockfilePath);
  EXPECT_TRUE(packages.ok()) << packages.error().Message();
  return packages.ok() ? *packages : std::vector<zolva::jslockfile::Package>{};
}

// The records of every package but `name`, in a fixed order.
std::vector<std::tuple<std::string, std::string, std::string, std::string>> othersThan(
    const std::vector<zolva::jslockfile::Package>& graph, const std::string& name) {
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> out;
  for (const auto& p : graph)
    if (p.Name != name) out.emplace_back(p.Name, p.Version, p.Resolved, p.Integrity);
  std::sort(out.begin(), out.end());
  return out;
}

std::set<std::string> filesBelow(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory()) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

class RealManagers : public ::testing::TestWithParam<Variant> {
 protected:
  static void SetUpTestSuite() {
    registry = new Registry;
    if (!registry->start()) ADD_FAILURE() << "start the TLS registry: " << registry->error;
  }
  static void TearDownTestSuite() {
    fs::remove_all(registry->dir);
    delete registry;
    registry = nullptr;
  }

  // The manager behind a wrapper that names the test CA in npm's own
  // setting: Debian's global npmrc pins `cafile` to the system bundle,
  // which takes the place of Node's trust store (NODE_EXTRA_CA_CERTS
  // included) for npm, pnpm 10 and Yarn 1.
  fs::path wrap(const fs::path& real, const fs::path& bin, const std::string& name) {
    const fs::path wrapper = bin / name;
    write(wrapper, "#!/bin/sh\nnpm_config_cafile=" + shellQuoted(registry->ca.ca_cert) + " exec " + shellQuoted(real) + " \"$@\"\n");
    ::chmod(wrapper.c_str(), 0755);
    return wrapper;
  }
  // The manager's executable; empty when it is not installed.
  static fs::path installed(const Variant& v) {
    const fs::path real = std::string(v.label) == "npm" ? onPath("npm") : ManagersDir() / v.label / "bin" / v.manager;
    return !real.empty() && ::access(real.c_str(), X_OK) == 0 ? real : fs::path();
  }
  // `base`/app as the manager behind `bin` locked it, from a folder of its
  // own (`base`/init), and `base`/candidates.json remediating its zv-pad
  // 1.2.3 to the rebuild.
  void lockProject(const Variant& v, const fs::path& base, const fs::path& bin) {
    const fs::path init = base / "init", app = base / "app";
    for (const fs::path& d : {init, app}) fs::create_directories(d);
    const std::string npmrc = "registry=" + registry->route + "/\n" + registry->route.substr(6) + "/:_authToken=" + kToken + "\n";
    write(init / "package.json", kManifest);
    write(init / ".npmrc", npmrc);
    write(base / "init.sh", "cd " + shellQuoted(init) + " && " + v.init + "\n");
    Outcome locked = shell(environment(init, bin) + " sh " + shellQuoted(base / "init.sh"), base / "init.err");
    ASSERT_EQ(locked.status, 0) << locked.out << locked.err;
    ASSERT_TRUE(fs::exists(init / v.lockfile)) << locked.out << locked.err;
    write(app / "package.json", kManifest);
    write(app / ".npmrc", npmrc);
    fs::copy_file(init / v.lockfile, app / v.lockfile);
    const auto before = readGraph(app);
    const auto current = std::find_if(before.begin(), before.end(), [](const auto& p) { return p.Name == "zv-pad"; });
    ASSERT_NE(current, before.end());
    ASSERT_EQ(current->Version, "1.2.3");
    const std::string rebuild = registry->tarball("zv-pad", "1.2.3-zvr.2");
    const std::string artifact = current->Resolved.empty() ? zolva::jsremediate::implicitArtifactEvidence(*current) : "";
    const json candidates = json::array({{{"packageName", "zv-pad"},
                                          {"registryName", "zv-pad"},
                                          {"currentVersion", "1.2.3"},
                                          {"currentArtifact", artifact},
                                          {"baseVersion", "1.2.3"},
                                          {"remediatedVersion", "1.2.3-zvr.2"},
                                          {"targetIntegrity", Sri512OfFile(rebuild)},
                                          {"targetTarballURL", registry->tarballURL("zv-pad", "1.2.3-zvr.2")},
                                          {"provenanceVerified", !artifact.empty()}}});
    write(base / "candidates.json", candidates.dump());
  }
  // The environment of a manager or probe run: only these names.
  std::string environment(const fs::path& home, const fs::path& bin) const {
    return "env -i HOME=" + shellQuoted(home) + " PATH=" + shellQuoted(bin.string() + ":/usr/bin:/bin") +
           " NODE_EXTRA_CA_CERTS=" + shellQuoted(registry->ca.ca_cert) + " XDG_CACHE_HOME=" + shellQuoted(home / ".cache") +
           " XDG_CONFIG_HOME=" + shellQuoted(home / ".config") + " DENO_DIR=" + shellQuoted(home / ".deno") +
           " BUN_INSTALL_CACHE_DIR=" + shellQuoted(home / ".bun") + " DENO_NO_UPDATE_CHECK=1 ZVR_ROUTE='" +
           registry->route + "' ZVR_TOKEN=" + kToken;
  }
};

TEST_P(RealManagers, RemediateToTheRebuild) {
  const Variant& v = GetParam();
  ASSERT_NE(registry, nullptr);
  ASSERT_FALSE(registry->url.empty()) << registry->error;
  const fs::path real = installed(v);
  if (real.empty()) GTEST_SKIP() << v.label << " is missing: run scripts/test-managers.sh";

  const fs::path base = registry->dir / v.label, app = base / "app", tmp = base / "tmp", bin = base / "bin";
  fs::remove_all(base);
  for (const fs::path& d : {tmp, bin}) fs::create_directories(d);
  wrap(real, bin, v.manager);
  lockProject(v, base, bin);
  if (HasFatalFailure()) return;
  const auto before = readGraph(app);
  const std::set<std::string> filesBefore = filesBelow(app);
  const std::string rebuild = registry->tarball("zv-pad", "1.2.3-zvr.2");
  const size_t seen = registry->fake.Requests().size();

  // With SSL_CERT_FILE unset the managers keep their own roots, which the
  // wrapper and NODE_EXTRA_CA_CERTS extend with the test CA.
  Outcome applied = shell("env -u SSL_CERT_FILE TMPDIR=" + shellQuoted(tmp) + " PATH=" + shellQuoted(bin.string() + ":/usr/bin:/bin") +
                          " NODE_EXTRA_CA_CERTS=" + shellQuoted(registry->ca.ca_cert) + " " + shellQuoted(REMEDIATE_PROBE_BIN) +
                          " apply " + shellQuoted(app) + " " + shellQuoted(base / "candidates.json") + " " + registry->url,
                      base / "apply.err");
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, "{\"applied\":true}\n");
  // Yarn 1 keeps its compile cache in the temporary folder on every run;
  // anything else there is a leftover.
  for (const auto& e : fs::directory_iterator(tmp))
    if (!e.path().filename().string().starts_with("v8-compile-cache")) ADD_FAILURE() << "left behind: " << e.path();

  // Pinned and overridden; nothing else written into the project.
  std::set<std::string> wantFiles = filesBefore;
  if (std::string(v.override).find('/') == std::string::npos) wantFiles.insert(v.override);
  EXPECT_EQ(filesBelow(app), wantFiles);
  const json manifest = json::parse(*zolva::files::ReadFile((app / "package.json").string(), zolva::files::Confinement::OwnTemporary()));
  EXPECT_EQ(manifest["dependencies"]["zv-pad"], "1.2.3-zvr.2") << manifest.dump();
  EXPECT_EQ(manifest["dependencies"]["zv-other"], "2.0.0");
  if (v.override[0] == '/') {
    const json::json_pointer at(v.override);
    ASSERT_TRUE(manifest.contains(at)) << manifest.dump();
    bool found = false;
    for (const auto& [key, value] : manifest[at].items())
      found |= key.starts_with("zv-pad") && value.is_string() && value.get<std::string>().ends_with("1.2.3-zvr.2");
    EXPECT_TRUE(found) << manifest.dump();
  } else {
    const std::string rules = zolva::files::ReadFile((app / v.override).string(), zolva::files::Confinement::OwnTemporary()).value_or("");
    EXPECT_NE(rules.find("zv-pad@1.2.3: 1.2.3-zvr.2"), std::string::npos) << rules;
  }

  // The rebuild with its integrity; every other record untouched.
  const auto after = readGraph(app);
  int rebuilt = 0;
  for (const auto& p : after) {
    if (p.Name != "zv-pad") continue;
    ++rebuilt;
    EXPECT_EQ(p.Version, "1.2.3-zvr.2");
    if (!p.Resolved.empty()) {
      EXPECT_EQ(p.Resolved.substr(0, p.Resolved.find('#')), registry->tarballURL("zv-pad", "1.2.3-zvr.2"));
    }
    // Yarn Berry records its own checksum of the archive in place of one.
    if (std::string(v.variant) != "yarn-berry") {
      EXPECT_NE(p.Integrity.find(Sri512OfFile(rebuild)), std::string::npos) << p.Integrity;
    }
  }
  EXPECT_EQ(rebuilt, 1);
  EXPECT_EQ(othersThan(after, "zv-pad"), othersThan(before, "zv-pad"));

  // The manager asked the registry, with the project's credential.
  const auto requests = registry->fake.Requests();
  int packuments = 0;
  for (size_t i = seen; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].authorization, std::string("Bearer ") + kToken) << requests[i].target;
    packuments += requests[i].target.starts_with("/javascript/zv-pad");
  }
  EXPECT_GT(packuments, 0);
}

// Each manager syncs trusting the run's roots alone: with SSL_CERT_FILE
// naming the registry's CA (relative to where the program runs, while the
// manager runs in a folder of its own) the sync reaches the registry; with
// it naming a bundle without the CA, no request passes the handshake,
// though NODE_EXTRA_CA_CERTS and the managers' own defaults would trust
// it; with it naming no file, the manager never starts and the file is
// named. The managers run from a recording wrapper that names no roots.
TEST_P(RealManagers, SyncTrustsTheRunsRootsAlone) {
  const Variant& v = GetParam();
  ASSERT_NE(registry, nullptr);
  ASSERT_FALSE(registry->url.empty()) << registry->error;
  const fs::path real = installed(v);
  if (real.empty()) GTEST_SKIP() << v.label << " is missing: run scripts/test-managers.sh";

  const fs::path base = registry->dir / (std::string("roots-") + v.label), app = base / "app", tmp = base / "tmp",
                 bin = base / "bin", recording = base / "recording", started = base / "started";
  fs::remove_all(base);
  for (const fs::path& d : {tmp, bin, recording}) fs::create_directories(d);
  wrap(real, bin, v.manager);
  // No retries: a refused handshake ends the sync at once.
  write(recording / v.manager, "#!/bin/sh\necho run >> " + shellQuoted(started) +
                                   "\nnpm_config_fetch_retries=0 pnpm_config_fetch_retries=0 YARN_HTTP_RETRY=0 exec " +
                                   shellQuoted(real) + " \"$@\"\n");
  ::chmod((recording / v.manager).c_str(), 0755);
  zolva::fake::TestCA other;
  fs::create_directories(base / "other");
  ASSERT_TRUE(zolva::fake::MakeTestCA((base / "other").string(), other, registry->error)) << registry->error;

  lockProject(v, base, bin);
  if (HasFatalFailure()) return;

  struct Sync {
    Outcome run;
    size_t requests;  // that reached the registry
    bool started;     // the manager
  };
  const auto sync = [&](const std::string& roots) {
    fs::remove(started);
    const size_t seen = registry->fake.Requests().size();
    Outcome run = shell("cd " + shellQuoted(registry->dir) + " && TMPDIR=" + shellQuoted(tmp) +
                            " PATH=" + shellQuoted(recording.string() + ":/usr/bin:/bin") +
                            " NODE_EXTRA_CA_CERTS=" + shellQuoted(registry->ca.ca_cert) + " SSL_CERT_FILE=" +
                            shellQuoted(roots) + " " + shellQuoted(REMEDIATE_PROBE_BIN) + " apply " + shellQuoted(app) +
                            " " + shellQuoted(base / "candidates.json") + " " + registry->url,
                        base / "apply.err");
    return Sync{run, registry->fake.Requests().size() - seen, fs::exists(started)};
  };

  const std::string missing = (base / "missing.pem").string();
  Sync refused = sync(missing);
  EXPECT_EQ(refused.run.status, 1) << refused.run.err;
  EXPECT_NE(refused.run.err.find("reading the trust roots SSL_CERT_FILE names: open " + missing), std::string::npos)
      << refused.run.err;
  EXPECT_FALSE(refused.started) << refused.run.err;
  EXPECT_EQ(refused.requests, 0u);

  Sync untrusted = sync(other.ca_cert);
  EXPECT_EQ(untrusted.run.status, 1) << untrusted.run.err;
  EXPECT_TRUE(untrusted.started) << untrusted.run.err;
  EXPECT_EQ(untrusted.requests, 0u) << "trusted beside SSL_CERT_FILE: " << untrusted.run.err;

  Sync trusted = sync(fs::relative(registry->ca.ca_cert, registry->dir).string());
  EXPECT_EQ(trusted.run.status, 0) << trusted.run.err;
  EXPECT_GT(trusted.requests, 0u) << trusted.run.err;
  EXPECT_EQ(json::parse(*zolva::files::ReadFile((app / "package.json").string(), zolva::files::Confinement::OwnTemporary()))
                ["dependencies"]["zv-pad"],
            "1.2.3-zvr.2");
}

INSTANTIATE_TEST_SUITE_P(Variants, RealManagers, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.label); });

// The probe's apply verb fails with the engine's error, before any manager
// re-resolves anything, when the project has no .npmrc; the project stays as
// it was and no temporary folder is left.
TEST(RemediateProbeApply, RefusesAProjectWithoutNpmrc) {
  const fs::path base = fs::temp_directory_path() / ("zolva-probe-apply-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const fs::path app = base / "app", tmp = base / "tmp", bin = base / "bin";
  for (const fs::path& d : {app, tmp, bin}) fs::create_directories(d);
  const std::string lock = "{\"name\":\"app\",\"lockfileVersion\":3,\"requires\":true,\"packages\":{\"\":{\"name\":\"app\"},"
                           "\"node_modules/zv-pad\":{\"version\":\"1.2.3\",\"resolved\":"
                           "\"https://registry.npmjs.org/zv-pad/-/zv-pad-1.2.3.tgz\",\"integrity\":\"sha512-" +
                           zolva::base64::Encode(std::string(64, 'a')) + "\"}}}";
  write(app / "package.json", kManifest);
  write(app / "package-lock.json", lock);
  // A fake npm that answers its release and records any other call.
  write(bin / "npm", "#!/bin/sh\n[ \"$1\" = --version ] && { echo 11.19.1; exit 0; }\ntouch " + shellQuoted(base / "ran") + "\n");
  ::chmod((bin / "npm").c_str(), 0755);
  const json candidates = json::array({{{"packageName", "zv-pad"},
                                        {"registryName", "zv-pad"},
                                        {"currentVersion", "1.2.3"},
                                        {"baseVersion", "1.2.3"},
                                        {"remediatedVersion", "1.2.3-zvr.2"},
                                        {"targetIntegrity", "sha512-" + zolva::base64::Encode(std::string(64, 'b'))},
                                        {"targetTarballURL", "https://127.0.0.1:9/javascript/zv-pad/-/zv-pad-1.2.3-zvr.2.tgz"},
                                        {"provenanceVerified", false}}});
  write(base / "candidates.json", candidates.dump());
  const std::set<std::string> before = filesBelow(app);
  Outcome run = shell("TMPDIR=" + shellQuoted(tmp) + " PATH=" + shellQuoted(bin.string() + ":/usr/bin:/bin") + " " +
                      shellQuoted(REMEDIATE_PROBE_BIN) + " apply " + shellQuoted(app) + " " + shellQuoted(base / "candidates.json") +
                      " https://127.0.0.1:9",
                  base / "err");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "remediate-probe: javascript remediation is not safely representable: JavaScript synchronization requires a "
            "project .npmrc for the Zolvane registry\n");
  EXPECT_FALSE(fs::exists(base / "ran"));
  EXPECT_EQ(filesBelow(app), before);
  EXPECT_EQ(*zolva::files::ReadFile((app / "package-lock.json").string(), zolva::files::Confinement::OwnTemporary()), lock);
  EXPECT_TRUE(fs::is_empty(tmp));
  fs::remove_all(base);
}

}  // namespace
