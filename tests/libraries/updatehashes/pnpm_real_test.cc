// A pnpm-lock.yaml rewritten with the registry's hash and tarball URL, in
// replace and in append alike (pnpm 10 and 11 refuse a resolution whose
// integrity holds two hashes when they fetch its tarball): pnpm 10's
// own `install --frozen-lockfile --lockfile-only` accepts the result and
// leaves it byte for byte (it writes a resolution's integrity before its
// tarball, and a URL plain). pnpm comes from scripts/test-managers.sh;
// without it the test skips, saying so.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "libraries/updatehashes/updatehashes.h"
#include "map_clients.h"
#include "support/managers.h"

namespace zolva::updatehashes::pnpmtest {
namespace {

namespace fs = std::filesystem;
using zolva::testing::ManagersDir;

std::string shq(const fs::path& p) { return "'" + p.string() + "'"; }

int shell(const std::string& cmd, std::string* out) {
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out->append(buf, n);
  const int st = ::pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

constexpr char kUpstream[] =
    "sha512-AB4XjQDVQWgmeZzz2OPvyL66Jh400LBfpKdO8x5d5emSKpt0gWdobJAvSWx+kH955gox8Qr0xGEtaienIPZxHA==";
constexpr char kZvr[] =
    "sha512-FzmWAJ5PcxH5t07u5CeoMqOJ3ByV+2hQPWYockyo3Rap3x4A814sSVKd77IhRy74dMufaKaOiaPOe71NCqJlWw==";

const std::string kLock = std::string(
                              "lockfileVersion: '9.0'\n\nsettings:\n  autoInstallPeers: true\n  "
                              "excludeLinksFromLockfile: false\n\nimporters:\n\n  .:\n    dependencies:\n      zv-pad:\n"
                              "        specifier: 1.2.3\n        version: 1.2.3\n\npackages:\n\n  zv-pad@1.2.3:\n"
                              "    resolution: {integrity: ") +
                          kUpstream + "}\n\nsnapshots:\n\n  zv-pad@1.2.3: {}\n";

TEST(PnpmReal, PnpmLeavesTheRewriteAsItIs) {
  const fs::path pnpm = ManagersDir() / "pnpm10/bin/pnpm";
  if (::access(pnpm.c_str(), X_OK) != 0) GTEST_SKIP() << "pnpm 10 is missing: run scripts/test-managers.sh";
  const fs::path dir = fs::temp_directory_path() / ("zolva-pnpm-real-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "app");
  std::ofstream(dir / "app/package.json")
      << "{\"name\":\"app\",\"version\":\"1.0.0\",\"private\":true,\"dependencies\":{\"zv-pad\":\"1.2.3\"}}\n";
  testing::MapJSClient client;
  client.infos["zv-pad@1.2.3"] = {kZvr, "https://libraries.zolvane.dev/javascript/zv-pad/-/zv-pad-1.2.3.tgz", ""};
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "append");
    std::ofstream(dir / "app/pnpm-lock.yaml", std::ios::binary) << kLock;
    std::ostringstream out, log;
    Options opts;
    opts.lockfilePath = (dir / "app/pnpm-lock.yaml").string();
    opts.out = printable::Writer(out);
    opts.log = printable::Writer(log);
    opts.registryHost = "libraries.zolvane.dev";
    opts.replace = replace;
    Outcome got = RunJS(Context::Background(), client, opts);
    ASSERT_TRUE(got.result) << got.err.Message();
    // pnpm takes a single hash: an append replaces, and says so.
    ASSERT_EQ(got.result->UpdatedPackages, 1) << log.str();
    EXPECT_TRUE(got.result->Replace);
    EXPECT_EQ(log.str().find("Note: pnpm checks a package against a single hash; switching to replace mode.\n") !=
                  std::string::npos,
              !replace)
        << log.str();
    const std::string written = *files::ReadFile(opts.lockfilePath, files::Confinement::OwnTemporary());
    ASSERT_NE(written.find(std::string("    resolution: {integrity: ") + kZvr +
                           ", tarball: https://libraries.zolvane.dev/javascript/zv-pad/-/zv-pad-1.2.3.tgz}\n"),
              std::string::npos)
        << written;
    // No registry is reachable: the check needs none.
    std::string said;
    const int status = shell("cd " + shq(dir / "app") + " && env -i HOME=" + shq(dir / "home") +
                                 " PATH=/usr/bin:/bin npm_config_registry=http://127.0.0.1:1/ "
                                 "HTTP_PROXY=http://127.0.0.1:1 HTTPS_PROXY=http://127.0.0.1:1 " +
                                 shq(pnpm) + " install --frozen-lockfile --lockfile-only --store-dir " +
                                 shq(dir / "store"),
                             &said);
    ASSERT_EQ(status, 0) << said;
    EXPECT_EQ(*files::ReadFile(opts.lockfilePath, files::Confinement::OwnTemporary()), written) << said;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zolva::updatehashes::pnpmtest
