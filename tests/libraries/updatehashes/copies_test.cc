// One name and version installed at several places of an npm lockfile, each
// copy with an upstream hash of its own (one sha1, another sha512): after a
// run the sha512 copy keeps its own hash beside the registry's and the sha1
// copy, which the registry's sha512 beside it would break, is left whole
// (append), or each holds the registry's alone (replace); the counts name
// the copies that changed, and a second run changes nothing. Local sources (a lockfile v1 "file:"
// version, a git dependency) are never looked up, keep every byte and are
// listed with their reason. Shapes of lockfile versions 1, 2 and 3; npm
// itself (when installed) reads the version 3 result.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "libraries/lockfile/detect.h"
#include "libraries/lockfile/npm.h"
#include "libraries/updatehashes/updatehashes.h"
#include "map_clients.h"
#include "run_folder.h"

namespace zolva::updatehashes::copiestest {
namespace {

namespace fs = std::filesystem;

constexpr char kSha1[] = "sha1-p9BVi9icQveV3UIyj3QIMcpTvCU=";
constexpr char kSha512[] = "sha512-72fSenhMw2HZMTVHeCA9KCmpEIbzWiQsjN+BHcBbS9vr1mtt+vJjPdksIBNUmKAW8TFUDPJK5SUU3QhE9NEXDw==";
constexpr char kZvr[] = "sha512-ZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZVRZQ==";
constexpr char kUrl[] = "https://registry.npmjs.org/color-name/-/color-name-1.1.3.tgz";

std::string node(const std::string& indent, const std::string& integrity, const std::string& nested = "") {
  std::string out = "{\n" + indent + "  \"version\": \"1.1.3\",\n" + indent + "  \"resolved\": \"" + kUrl + "\",\n" +
                    indent + "  \"integrity\": \"" + integrity + "\"" + nested + "\n" + indent + "}";
  return out;
}

// The legacy tree: color-name at the top (sha1), and again under
// color-convert (sha512); a folder dependency and a git one.
std::string legacyTree(const std::string& fileDep) {
  return "  \"dependencies\": {\n"
         "    \"color-convert\": {\n      \"version\": \"1.9.3\",\n      \"resolved\": "
         "\"https://registry.npmjs.org/color-convert/-/color-convert-1.9.3.tgz\",\n      \"integrity\": \"sha512-cc\",\n"
         "      \"requires\": {\n        \"color-name\": \"1.1.3\"\n      },\n      \"dependencies\": {\n"
         "        \"color-name\": " + node("        ", kSha512) + "\n      }\n    },\n"
         "    \"color-name\": " + node("    ", kSha1) + ",\n" + fileDep +
         "    \"git-dep\": {\n      \"version\": \"git+https://github.com/o/git-dep.git#abc\",\n"
         "      \"from\": \"git+https://github.com/o/git-dep.git\"\n    }\n  }";
}

std::string packagesMap() {
  return "  \"packages\": {\n    \"\": {\n      \"name\": \"app\",\n      \"version\": \"1.0.0\"\n    },\n"
         "    \"deps/a\": {\n      \"version\": \"1.0.0\"\n    },\n"
         "    \"node_modules/color-convert\": {\n      \"version\": \"1.9.3\",\n      \"resolved\": "
         "\"https://registry.npmjs.org/color-convert/-/color-convert-1.9.3.tgz\",\n      \"integrity\": \"sha512-cc\"\n"
         "    },\n"
         "    \"node_modules/color-convert/node_modules/color-name\": " + node("    ", kSha512) + ",\n"
         "    \"node_modules/color-name\": " + node("    ", kSha1) + ",\n"
         "    \"node_modules/file-dep-a\": {\n      \"resolved\": \"deps/a\",\n      \"link\": true\n    },\n"
         "    \"node_modules/git-dep\": {\n      \"version\": \"1.0.0\",\n      \"resolved\": "
         "\"git+https://github.com/o/git-dep.git#abc\"\n    }\n  }";
}

const std::string kFileDep = "    \"file-dep-a\": {\n      \"version\": \"file:deps/a\"\n    },\n";

struct Layout {
  std::string label, text;
  std::vector<std::string> skipped;  // "name@version: reason", lockfile order
  std::vector<std::string> untouched;  // text that keeps every byte
};

std::vector<Layout> layouts() {
  const std::string head = "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\",\n  \"lockfileVersion\": ";
  return {
      {"v1", head + "1,\n  \"requires\": true,\n" + legacyTree(kFileDep) + "\n}\n",
       {"file-dep-a@file:deps/a: local file", "git-dep@git+https://github.com/o/git-dep.git#abc: git dependency"},
       {kFileDep}},
      {"v2", head + "2,\n  \"requires\": true,\n" + packagesMap() + ",\n" + legacyTree(kFileDep) + "\n}\n",
       {"git-dep@1.0.0: git dependency"},
       {kFileDep}},
      {"v3", head + "3,\n  \"requires\": true,\n" + packagesMap() + "\n}\n", {"git-dep@1.0.0: git dependency"}, {}},
  };
}

// Every color-name entry's integrity in the document, by copy (both views).
std::vector<std::string> colorNameHashes(const std::string& text) {
  auto codec = jslockfile::DetectFormat("package-lock.json", text);
  EXPECT_TRUE(codec.ok());
  EXPECT_TRUE((*codec)->Parse(text).ok());
  std::vector<jslockfile::Package> all = (*codec)->Packages();
  if (auto* complete = dynamic_cast<jslockfile::CompletePackagesProvider*>(codec->get())) all = complete->completePackages();
  std::vector<std::string> out;
  for (const jslockfile::Package& p : all)
    if (p.Name == "color-name") out.push_back(p.CopyKey() + " " + p.Integrity);
  std::sort(out.begin(), out.end());
  return out;
}

// npm's own reading of a lockfile: `npm ci --dry-run` builds the tree the
// file describes, offline, with every registry out of reach. Skipped (true)
// without npm.
bool npmReads(const fs::path& dir, std::string* said) {
  if (::access("/usr/bin/npm", X_OK) != 0) return true;
  fs::create_directories(dir / "deps/a");
  std::ofstream(dir / "deps/a/package.json") << "{\"name\":\"a\",\"version\":\"1.0.0\"}\n";
  std::ofstream(dir / "package.json") << "{\"name\":\"app\",\"version\":\"1.0.0\",\"dependencies\":{\"color-convert\":"
                                         "\"1.9.3\",\"color-name\":\"1.1.3\",\"git-dep\":\"github:o/git-dep\"}}\n";
  const std::string cmd = "cd '" + dir.string() + "' && env -i HOME='" + (dir / "home").string() +
                          "' PATH=/usr/bin:/bin npm_config_registry=http://127.0.0.1:1/ HTTP_PROXY=http://127.0.0.1:1 "
                          "HTTPS_PROXY=http://127.0.0.1:1 npm ci --dry-run --offline --ignore-scripts 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) said->append(buf, n);
  const int st = ::pclose(p);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

class Copies : public testing::RunFolder {
 protected:
  Copies() : RunFolder("copies-") {}
  void SetUp() override {
    RunFolder::SetUp();
    opts_.lockfilePath = (dir_ / "package-lock.json").string();
    client_.infos["color-name@1.1.3"] = {kZvr, "", ""};
  }
  Outcome run() { return RunJS(Context::Background(), client_, opts_); }

  testing::MapJSClient client_;
};

TEST_F(Copies, EachCopyKeepsItsOwnUpstreamHashAndASecondRunChangesNothing) {
  for (const Layout& l : layouts()) {
    for (bool replace : {false, true}) {
      SCOPED_TRACE(l.label + (replace ? " replace" : " append"));
      std::ofstream(opts_.lockfilePath, std::ios::binary) << l.text;
      opts_.replace = replace;
      client_.asked.clear();
      Outcome first = run();
      ASSERT_TRUE(first.result) << first.err.Message();
      ASSERT_FALSE(first.err) << first.err.Message();
      EXPECT_TRUE(first.result->Errors.Empty());
      // The copies that changed, and only they.
      EXPECT_EQ(first.result->UpdatedPackages, replace ? 2 : 1);
      EXPECT_EQ(first.result->HashesReplaced, replace ? 2 : 0);
      std::vector<std::string> kept;
      for (const SkippedSource& s : first.result->SkippedAppends) kept.push_back(s.Name + "@" + s.Version + ": " + s.Reason);
      EXPECT_EQ(kept, replace ? std::vector<std::string>{}
                              : std::vector<std::string>{"color-name@1.1.3: only a sha1 hash; an added sha512 would make "
                                                         "installs from its own registry fail; --replace rewrites it"});
      std::vector<std::string> skipped;
      for (const SkippedSource& s : first.result->SkippedSources) skipped.push_back(s.Name + "@" + s.Version + ": " + s.Reason);
      EXPECT_EQ(skipped, l.skipped);
      for (const std::string& asked : client_.asked)
        EXPECT_TRUE(asked == "color-name@1.1.3" || asked == "color-convert@1.9.3") << asked;
      const std::string now = *files::ReadFile(opts_.lockfilePath, files::Confinement::OwnTemporary());
      for (const std::string& keep : l.untouched) EXPECT_NE(now.find(keep), std::string::npos) << now;
      EXPECT_NE(now.find("git+https://github.com/o/git-dep.git#abc\""), std::string::npos);
      // Each copy from its own value; the legacy view beside each install.
      const std::string sha1 = replace ? kZvr : kSha1;
      const std::string sha512 = replace ? kZvr : std::string(kSha512) + " " + kZvr;
      std::vector<std::string> want;
      if (l.label != "v3") want = {"color-convert>color-name " + sha512, "color-name " + sha1};
      if (l.label != "v1") {
        want.push_back("node_modules/color-convert/node_modules/color-name " + sha512);
        want.push_back("node_modules/color-name " + sha1);
      }
      std::sort(want.begin(), want.end());
      EXPECT_EQ(colorNameHashes(now), want);
      if (l.label == "v3") {
        std::string said;
        EXPECT_TRUE(npmReads(dir_, &said)) << said;
        EXPECT_EQ(*files::ReadFile(opts_.lockfilePath, files::Confinement::OwnTemporary()), now) << said;
      }

      Outcome second = run();
      ASSERT_TRUE(second.result) << second.err.Message();
      EXPECT_EQ(second.result->UpdatedPackages, 0);
      EXPECT_EQ(second.result->AlreadyCurrent, replace ? 2 : 1);
      EXPECT_EQ(second.result->SkippedAppends.size(), replace ? 0u : 1u);
      EXPECT_TRUE(second.result->Diff.empty()) << second.result->Diff;
      EXPECT_EQ(*files::ReadFile(opts_.lockfilePath, files::Confinement::OwnTemporary()), now);
    }
  }
}

}  // namespace
}  // namespace zolva::updatehashes::copiestest
