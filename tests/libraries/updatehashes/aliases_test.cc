// An entry kept under an alias is its registry package's: the project of
// testdata/install-alias (is-number 7.0.0 under its own name, as "isnum"
// and, at 6.0.0, as "isnum6"), as npm, pnpm, Yarn 1 and 4 and Bun wrote
// it, is looked up under is-number alone, and every entry, the aliases
// too, is written with what the registry serves for is-number at its
// version; the aliases are named as the lockfile names them. And what a
// rewrite inserts ends its lines as the file does: the CR LF copies of the
// real lockfiles gain no bare LF.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/files.h"
#include "base/sha256.h"
#include "libraries/lockfile/detect.h"
#include "libraries/lockfile/helpers.h"
#include "libraries/updatehashes/updatehashes.h"
#include "map_clients.h"
#include "run_folder.h"
#include "support/file_text.h"

namespace zolva::updatehashes::aliastest {
namespace {

namespace fs = std::filesystem;
using testing::MapJSClient;

const std::string kTestdata = std::string(ZOLVA_SOURCE_DIR) + "/tests/libraries/updatehashes/testdata/";

std::string readFixture(const std::string& rel) {
  return *files::ReadFile(kTestdata + rel, files::Confinement::OwnTemporary());
}
std::string zvrSRI(const std::string& seed) {
  return "sha512-" + base64::Encode(Sha256(seed + "-zvr") + Sha256(seed + "-zvr2"));
}
std::string zvrURL(const std::string& name, const std::string& version) {
  return "https://libraries.zolvane.dev/javascript/" + name + "/-/" + name + "-" + version + ".tgz";
}

// Line feeds not preceded by a carriage return.
size_t bareLineFeeds(const std::string& text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) n += text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
  return n;
}

struct Lock {
  std::string label, fixture, file;
};
const Lock kAliasLocks[] = {{"npm", "install-alias/package-lock.json", "package-lock.json"},
                            {"pnpm", "install-alias/pnpm-lock.yaml", "pnpm-lock.yaml"},
                            {"yarn", "install-alias/yarn.lock", "yarn.lock"},
                            {"yarn-berry", "install-alias/berry/yarn.lock", "yarn.lock"},
                            {"bun", "install-alias/bun.lock", "bun.lock"}};

class Aliases : public testing::RunFolder {
 protected:
  Aliases() : RunFolder("aliases-") {}
  void serve(MapJSClient& client, const std::string& name, const std::string& version) {
    client.infos[name + "@" + version] = {zvrSRI(name + "@" + version), zvrURL(name, version), ""};
  }

  Context ctx_ = Context::Background();
};

// The entries of a lockfile as its codec lists them.
std::vector<jslockfile::Package> entriesOf(const std::string& path, const std::string& text) {
  auto codec = jslockfile::DetectFormat(path, text);
  EXPECT_TRUE(codec.ok());
  if (!codec.ok()) return {};
  EXPECT_TRUE((*codec)->Parse(text).ok());
  return (*codec)->Packages();
}

TEST_F(Aliases, AreLookedUpUnderTheirRegistryNameAndWrittenWithItsDigest) {
  for (const Lock& lock : kAliasLocks) {
    for (bool replace : {false, true}) {
      SCOPED_TRACE(lock.label + (replace ? " replace" : " append"));
      MapJSClient client;
      serve(client, "is-number", "7.0.0");
      serve(client, "is-number", "6.0.0");
      const std::string original = readFixture(lock.fixture);
      opts_.lockfilePath = write(lock.file, original);
      opts_.replace = replace;
      opts_.verbose = true;
      log_.str("");
      Outcome got = RunJS(ctx_, client, opts_);
      ASSERT_TRUE(got.result) << got.err.Message();
      ASSERT_FALSE(got.err) << got.err.Message();
      EXPECT_TRUE(got.result->SkippedSources.empty()) << got.result->SkippedSources[0].Reason;
      EXPECT_TRUE(got.result->Errors.Empty());
      // Asked under the registry name alone, once a name and version.
      EXPECT_EQ(std::set<std::string>(client.asked.begin(), client.asked.end()),
                (std::set<std::string>{"is-number@6.0.0", "is-number@7.0.0"}));

      const std::string now = read(opts_.lockfilePath);
      for (const jslockfile::Package& p : entriesOf(opts_.lockfilePath, now)) {
        const std::string served = zvrSRI(p.RegistryQueryName() + "@" + p.Version);
        if (lock.label == "yarn-berry") {
          // Its checksum holds no SRI: the run clears it, for Yarn to
          // compute from the registry it fetches from.
          EXPECT_EQ(now.find("checksum:"), std::string::npos) << now;
          continue;
        }
        EXPECT_TRUE(jslockfile::ContainsSRIHash(p.Integrity, served)) << p.Name << ": " << p.Integrity;
        if (got.result->Replace) {
          EXPECT_EQ(p.Integrity, served) << p.Name;
        }
      }
      // pnpm and Yarn 4 keep one entry of is-number 7.0.0, which its alias
      // shares: updated for both.
      EXPECT_EQ(got.result->UpdatedPackages, got.result->TotalPackages) << log_.str();
      // The progress names an alias as the lockfile does.
      EXPECT_NE(log_.str().find(" isnum6@6.0.0"), std::string::npos) << log_.str();
      EXPECT_EQ(log_.str().find("SKIP-SOURCE"), std::string::npos) << log_.str();

      // A second run finds every entry current.
      MapJSClient again;
      serve(again, "is-number", "7.0.0");
      serve(again, "is-number", "6.0.0");
      Outcome second = RunJS(ctx_, again, opts_);
      ASSERT_TRUE(second.result);
      EXPECT_EQ(second.result->UpdatedPackages, 0);
      EXPECT_EQ(read(opts_.lockfilePath), now);
    }
  }
}

// An alias whose registry name and version fails is asked under the
// registry name and its failure named by the alias; the other entries are
// written.
TEST_F(Aliases, AFailedLookupOfAnAliasIsNamedByTheAlias) {
  MapJSClient client;
  serve(client, "is-number", "7.0.0");
  opts_.lockfilePath = write("package-lock.json", readFixture("install-alias/package-lock.json"));
  struct FailingSix : MapJSClient {
    ::zolva::Result<jslockregistry::PackageInfo> GetPackageInfo(const Context& c, const std::string& name,
                                                                const std::string& version) override {
      if (version == "6.0.0") {
        std::lock_guard<std::mutex> held(mu);
        asked.push_back(name + "@" + version);
        return NewError("unexpected status 500");
      }
      return MapJSClient::GetPackageInfo(c, name, version);
    }
  } failing;
  failing.infos = client.infos;
  Outcome got = RunJS(ctx_, failing, opts_);
  ASSERT_TRUE(got.result) << got.err.Message();
  ASSERT_EQ(got.result->Errors.Count(), 1u);
  EXPECT_EQ(got.result->Errors.Listed()[0].Message(), "isnum6@6.0.0: unexpected status 500");
  EXPECT_EQ(std::set<std::string>(failing.asked.begin(), failing.asked.end()),
            (std::set<std::string>{"is-number@6.0.0", "is-number@7.0.0"}));
  EXPECT_EQ(got.result->UpdatedPackages, 2);
}

// Every codec that inserts a member or a line (a missing integrity or
// resolved, a tarball URL) inserts it with the file's CR LF.
TEST_F(Aliases, WhatARewriteInsertsEndsItsLinesAsTheFileDoes) {
  const Lock locks[] = {{"npm", "install/package-lock.json", "package-lock.json"},
                        {"pnpm", "install/pnpm-lock.yaml", "pnpm-lock.yaml"},
                        {"yarn", "install/yarn.lock", "yarn.lock"},
                        {"bun", "install/bun.lock", "bun.lock"},
                        {"npm alias", "install-alias/package-lock.json", "package-lock.json"},
                        {"yarn-berry alias", "install-alias/berry/yarn.lock", "yarn.lock"}};
  for (const Lock& lock : locks) {
    for (bool replace : {false, true}) {
      SCOPED_TRACE(lock.label + (replace ? " replace" : " append"));
      MapJSClient client;
      for (const auto& [name, version] : std::vector<std::pair<std::string, std::string>>{
               {"@isaacs/string-locale-compare", "1.1.0"}, {"ms", "2.1.3"}, {"once", "1.4.0"}, {"wrappy", "1.0.2"},
               {"is-number", "7.0.0"}, {"is-number", "6.0.0"}})
        serve(client, name, version);
      const std::string original = ::zolva::testing::WithCRLF(readFixture(lock.fixture));
      opts_.lockfilePath = write(lock.file, original);
      opts_.replace = replace;
      Outcome got = RunJS(ctx_, client, opts_);
      ASSERT_TRUE(got.result) << got.err.Message();
      ASSERT_FALSE(got.err) << got.err.Message();
      const std::string now = read(opts_.lockfilePath);
      EXPECT_NE(now, original);
      EXPECT_EQ(bareLineFeeds(now), 0u) << now;
      // npm's ms holds neither hash nor URL: a replace inserts both.
      if (lock.label == "npm" && replace) {
        EXPECT_NE(now.find("\"integrity\": \"" + zvrSRI("ms@2.1.3") + "\""), std::string::npos) << now;
        EXPECT_NE(now.find("\"resolved\": \"" + zvrURL("ms", "2.1.3") + "\""), std::string::npos) << now;
      }
    }
  }
}

}  // namespace
}  // namespace zolva::updatehashes::aliastest
