// Only entries whose stored source is the registry take the registry's
// checksums: a git, file, link, other-host or other-index entry may be
// another package under a registry name. For every codec a lockfile holds
// such entries beside registry ones; after a run only the registry entries
// changed (an alias of a registry package among them, asked under the name
// it stands for), every other entry is byte for byte as it was, is listed
// as skipped with its reason, and was never looked up. The codecs
// themselves refuse to edit those entries when asked directly.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/files.h"
#include "base/sha256.h"
#include "libraries/lockfile/detect.h"
#include "libraries/pylockfile/model.h"
#include "libraries/updatehashes/updatehashes.h"
#include "map_clients.h"
#include "run_folder.h"

namespace zolva::updatehashes::sourcestest {
namespace {

namespace fs = std::filesystem;

std::string sri(const std::string& seed) { return "sha512-" + base64::Encode(Sha256(seed) + Sha256(seed + "2")); }
std::string hex(const std::string& seed) { return Sha256Hex(seed); }

// One lockfile entry: its exact text, and whether it comes from the registry.
struct Block {
  Block(std::string t, bool fromRegistry = false) : text(std::move(t)), registry(fromRegistry) {}
  std::string text;
  bool registry;
};

struct Case {
  std::string label, file, head, separator, tail;
  std::vector<Block> blocks;
  std::vector<std::string> asked;    // lookups, sorted
  std::vector<std::string> skipped;  // "name version: reason", in lockfile order
  // A package the codec must refuse when asked directly: name, version.
  std::vector<std::pair<std::string, std::string>> refused;
};

Case newCase(std::string label, std::string file, std::string head, std::string separator, std::string tail) {
  Case c;
  c.label = std::move(label);
  c.file = std::move(file);
  c.head = std::move(head);
  c.separator = std::move(separator);
  c.tail = std::move(tail);
  return c;
}

std::string joined(const Case& c) {
  std::string out = c.head;
  for (size_t i = 0; i < c.blocks.size(); ++i) out += (i ? c.separator : "") + c.blocks[i].text;
  return out + c.tail;
}

class Sources : public testing::RunFolder {
 protected:
  Sources() : RunFolder("sources-") {}
  std::string write(const Case& c) { return RunFolder::write(c.file, joined(c)); }
  // What the run wrote, and every check that does not depend on the format.
  void expectOnlyRegistryEntriesChanged(const Case& c, const Outcome& got, std::vector<std::string> asked) {
    ASSERT_TRUE(got.result) << got.err.Message();
    ASSERT_FALSE(got.err) << got.err.Message();
    const std::string now = *files::ReadFile(opts_.lockfilePath, files::Confinement::OwnTemporary());
    EXPECT_NE(now, joined(c));
    EXPECT_EQ(now.rfind(c.head, 0), 0u) << now;
    for (const Block& b : c.blocks) {
      if (b.registry) {
        EXPECT_EQ(now.find(b.text), std::string::npos) << "unchanged registry entry:\n" << b.text;
      } else {
        EXPECT_NE(now.find(b.text), std::string::npos) << "changed:\n" << b.text << "\nin:\n" << now;
      }
    }
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, c.asked);
    std::vector<std::string> skipped;
    for (const SkippedSource& s : got.result->SkippedSources) skipped.push_back(s.Name + " " + s.Version + ": " + s.Reason);
    EXPECT_EQ(skipped, c.skipped);
  }
  // The Python run of `c` against a registry serving every name: only its
  // one registry entry changes.
  void runPython(const Case& c);

  Context ctx_ = Context::Background();
};

const std::string kNpmRegistry = "https://registry.npmjs.org/";
std::string npmEntry(const std::string& key, const std::string& members) {
  return "    \"node_modules/" + key + "\": {\n" + members + "\n    }";
}

std::vector<Case> jsCases() {
  std::vector<Case> out;
  {
    Case c = newCase("npm", "package-lock.json",
           "{\n  \"name\": \"app\",\n  \"lockfileVersion\": 3,\n  \"requires\": true,\n  \"packages\": {\n"
           "    \"\": {\n      \"name\": \"app\"\n    },\n",
           ",\n", "\n  }\n}\n");
    c.blocks = {
        {npmEntry("reg", "      \"version\": \"1.0.0\",\n      \"resolved\": \"" + kNpmRegistry +
                             "reg/-/reg-1.0.0.tgz\",\n      \"integrity\": \"" + sri("reg") + "\""),
         true},
        // A fork pinned by git, with a version its registry namesake has.
        {npmEntry("forked", "      \"version\": \"0.3.0\",\n      \"resolved\": "
                            "\"git+ssh://git@github.com/jackkav/forked.git#e78663aa\",\n      \"license\": \"MIT\"")},
        {npmEntry("local", "      \"version\": \"1.0.0\",\n      \"resolved\": \"file:vendor/local-1.0.0.tgz\",\n"
                           "      \"integrity\": \"" + sri("local") + "\"")},
        {npmEntry("linked", "      \"resolved\": \"packages/linked\",\n      \"link\": true")},
        {npmEntry("mirror", "      \"version\": \"1.0.0\",\n      \"resolved\": "
                            "\"https://npm.corp.example/mirror/-/mirror-1.0.0.tgz\",\n      \"integrity\": \"" +
                                sri("mirror") + "\"")},
        // An entry kept under an alias is the registry's package it names,
        // asked under that name: the registry may give the alias's own
        // name to another package.
        {npmEntry("alias", "      \"name\": \"real\",\n      \"version\": \"1.0.0\",\n      \"resolved\": \"" +
                               kNpmRegistry + "real/-/real-1.0.0.tgz\",\n      \"integrity\": \"" + sri("real") + "\""),
         true},
    };
    c.asked = {"real@1.0.0", "reg@1.0.0"};
    c.skipped = {"forked 0.3.0: git dependency", "local 1.0.0: local file",
                 "mirror 1.0.0: another host (npm.corp.example)"};
    c.refused = {{"forked", "0.3.0"}, {"local", "1.0.0"}, {"mirror", "1.0.0"}};
    out.push_back(c);
  }
  {
    Case c = newCase("pnpm", "pnpm-lock.yaml",
           "lockfileVersion: '9.0'\n\nimporters:\n\n  .:\n    dependencies:\n      alias:\n        specifier: "
           "npm:real@1.0.0\n        version: real@1.0.0\n      reg:\n        specifier: ^1.0.0\n        version: "
           "1.0.0\n\npackages:\n\n",
           "\n\n", "\n");
    c.blocks = {
        {"  forked@https://codeload.github.com/x/forked/tar.gz/abc:\n    resolution: {tarball: "
         "https://codeload.github.com/x/forked/tar.gz/abc}\n    version: 0.3.0"},
        {"  local@file:vendor/local-1.0.0.tgz:\n    resolution: {integrity: " + sri("local") +
         ", tarball: file:vendor/local-1.0.0.tgz}\n    version: 1.0.0"},
        {"  mirror@1.0.0:\n    resolution: {integrity: " + sri("mirror") +
         ", tarball: https://npm.corp.example/mirror/-/mirror-1.0.0.tgz}"},
        // The importer reaches it only through the alias.
        {"  real@1.0.0:\n    resolution: {integrity: " + sri("real") + "}", true},
        {"  reg@1.0.0:\n    resolution: {integrity: " + sri("reg") + "}", true},
    };
    c.asked = {"real@1.0.0", "reg@1.0.0"};
    // The git tarball is no registry package to the reader at all.
    c.skipped = {"mirror 1.0.0: another host (npm.corp.example)"};
    c.refused = {{"mirror", "1.0.0"}, {"forked", "https://codeload.github.com/x/forked/tar.gz/abc"}};
    out.push_back(c);
  }
  {
    const std::string y = "https://registry.yarnpkg.com/";
    Case c = newCase("yarn", "yarn.lock", "# THIS IS AN AUTOGENERATED FILE. DO NOT EDIT THIS FILE DIRECTLY.\n# yarn lockfile v1\n\n\n",
           "\n\n", "\n");
    c.blocks = {
        {"\"alias@npm:real@^1.0.0\":\n  version \"1.0.0\"\n  resolved \"" + y + "real/-/real-1.0.0.tgz#" +
             hex("real").substr(0, 40) + "\"\n  integrity " + sri("real"),
         true},
        {"\"forked@git+ssh://git@github.com/x/forked.git#abc\":\n  version \"0.3.0\"\n  resolved "
         "\"git+ssh://git@github.com/x/forked.git#abc\""},
        // A registry range that a resolution pins to a git fork.
        {"forkgit@^0.3.0:\n  version \"0.3.0\"\n  resolved \"git+https://github.com/x/forkgit.git#abc\""},
        {"\"linked@link:../linked\":\n  version \"0.0.0\""},
        {"\"local@file:vendor/local-1.0.0.tgz\":\n  version \"1.0.0\"\n  resolved \"file:vendor/local-1.0.0.tgz#" +
         hex("local").substr(0, 40) + "\"\n  integrity " + sri("local")},
        {"mirror@^1.0.0:\n  version \"1.0.0\"\n  resolved \"https://npm.corp.example/mirror/-/mirror-1.0.0.tgz#" +
         hex("mirror").substr(0, 40) + "\"\n  integrity " + sri("mirror")},
        {"pinned@^0.3.0:\n  version \"0.3.0\"\n  resolved \"https://codeload.github.com/x/pinned/tar.gz/abc\""},
        {"reg@^1.0.0:\n  version \"1.0.0\"\n  resolved \"" + y + "reg/-/reg-1.0.0.tgz#" + hex("reg").substr(0, 40) +
             "\"\n  integrity " + sri("reg"),
         true},
    };
    c.asked = {"real@1.0.0", "reg@1.0.0"};
    // Entries whose descriptor names no registry are listed too.
    c.skipped = {"forked 0.3.0: git dependency", "forkgit 0.3.0: git dependency",
                 "linked 0.0.0: linked folder", "local 1.0.0: local file",
                 "mirror 1.0.0: another host (npm.corp.example)", "pinned 0.3.0: another host (codeload.github.com)"};
    c.refused = {{"forkgit", "0.3.0"}, {"mirror", "1.0.0"}, {"pinned", "0.3.0"}};
    out.push_back(c);
  }
  {
    Case c = newCase("yarn-berry", "yarn.lock",
           "# This file is generated by running \"yarn install\" inside your project.\n\n__metadata:\n  version: 8\n"
           "  cacheKey: 10c0\n\n",
           "\n\n", "\n");
    auto entry = [](const std::string& key, const std::string& version, const std::string& resolution,
                    const std::string& checksum) {
      std::string e = "\"" + key + "\":\n  version: " + version + "\n  resolution: \"" + resolution + "\"\n";
      if (!checksum.empty()) e += "  checksum: 10c0/" + checksum + "\n";
      return e + "  languageName: node\n  linkType: hard";
    };
    c.blocks = {
        {entry("alias@npm:real@^1.0.0", "1.0.0", "real@npm:1.0.0", hex("real")), true},
        {"\"app@workspace:.\":\n  version: 0.0.0-use.local\n  resolution: \"app@workspace:.\"\n  languageName: "
         "unknown\n  linkType: soft"},
        {entry("forked@https://github.com/x/forked.git#commit=abc", "0.3.0",
               "forked@https://github.com/x/forked.git#commit=abc", hex("forked"))},
        {entry("linked@link:../linked::locator=app%40workspace%3A.", "0.0.0-use.local",
               "linked@link:../linked::locator=app%40workspace%3A.", "")},
        {entry("local@file:./vendor/local-1.0.0.tgz::locator=app%40workspace%3A.", "1.0.0",
               "local@file:./vendor/local-1.0.0.tgz#./vendor/local-1.0.0.tgz::hash=abc&locator=app%40workspace%3A.",
               hex("local"))},
        {entry("mirror@npm:^1.0.0", "1.0.0",
               "mirror@npm:1.0.0::__archiveUrl=https%3A%2F%2Fnpm.corp.example%2Fmirror%2F-%2Fmirror-1.0.0.tgz",
               hex("mirror"))},
        {entry("reg@npm:^1.0.0", "1.0.0", "reg@npm:1.0.0", hex("reg")), true},
    };
    c.asked = {"real@1.0.0", "reg@1.0.0"};
    c.skipped = {"mirror 1.0.0: another host (npm.corp.example)"};
    c.refused = {{"mirror@npm:^1.0.0", "1.0.0"}};
    out.push_back(c);
  }
  {
    Case c = newCase("bun", "bun.lock",
           "{\n  \"lockfileVersion\": 1,\n  \"workspaces\": {\n    \"\": {\n      \"name\": \"app\",\n    },\n  },\n"
           "  \"packages\": {\n",
           ",\n", ",\n  }\n}\n");
    c.blocks = {
        {"    \"alias\": [\"real@1.0.0\", \"\", {}, \"" + sri("real") + "\"]", true},
        {"    \"forked\": [\"forked@github:x/forked#abc\", {}, \"x-forked-abc\"]"},
        {"    \"linked\": [\"linked@link:linked\", {}]"},
        {"    \"local\": [\"local@file:vendor/local-1.0.0.tgz\", {}]"},
        {"    \"mirror\": [\"mirror@1.0.0\", \"https://npm.corp.example/mirror/-/mirror-1.0.0.tgz\", {}, \"" +
         sri("mirror") + "\"]"},
        {"    \"reg\": [\"reg@1.0.0\", \"\", {}, \"" + sri("reg") + "\"]", true},
    };
    c.asked = {"real@1.0.0", "reg@1.0.0"};
    c.skipped = {"mirror 1.0.0: another host (npm.corp.example)"};
    c.refused = {{"mirror", "1.0.0"}};
    out.push_back(c);
  }
  return out;
}

TEST_F(Sources, OnlyRegistryEntriesTakeTheRegistrysChecksumsInEveryJavaScriptCodec) {
  for (const Case& c : jsCases()) {
    SCOPED_TRACE(c.label);
    updatehashes::testing::MapJSClient client;
    for (const char* name : {"reg", "real", "forked", "forkgit", "local", "linked", "mirror", "pinned"}) {
      const std::string n = name;
      for (const char* v : {"1.0.0", "0.3.0", "0.0.0", "https://codeload.github.com/x/forked/tar.gz/abc"}) {
        client.infos[n + "@" + v] = {sri(n + "-zvr"), "https://libraries.zolvane.dev/javascript/" + n + "/-/" + n + "-" + v + ".tgz",
                                     hex(n + "-zvr").substr(0, 40)};
      }
    }
    opts_.lockfilePath = write(c);
    opts_.replace = c.label == "pnpm";  // pnpm takes no second hash beside its own
    Outcome got = RunJS(ctx_, client, opts_);
    expectOnlyRegistryEntriesChanged(c, got, client.asked);

    // Asked directly, the codec leaves those entries alone too.
    auto codec = jslockfile::DetectFormat(c.file, joined(c));
    ASSERT_TRUE(codec.ok());
    ASSERT_TRUE((*codec)->Parse(joined(c)).ok());
    for (const auto& [name, version] : c.refused) {
      SCOPED_TRACE(name);
      EXPECT_FALSE((*codec)->UpdateIntegrity(name, version, sri("other")));
      EXPECT_FALSE((*codec)->UpdateResolved(name, version, "https://libraries.zolvane.dev/javascript/x/-/x-1.tgz"));
      EXPECT_FALSE((*codec)->SetFallbackTarball(name, version, "https://mirror.example/x/-/x-1.tgz"));
    }
    EXPECT_EQ(*(*codec)->Marshal(), joined(c));
  }
}

// ---- Python

pylockfile::PyFile wheel(const std::string& name, const std::string& version) {
  const std::string file = name + "-" + version + "-py3-none-any.whl";
  return {file, "sha256:" + hex(name + "-zvr"), "https://libraries.zolvane.dev/python/files/" + file, 10,
          "https://libraries.zolvane.dev/python/simple"};
}

void Sources::runPython(const Case& c) {
  updatehashes::testing::MapPyClient client;
  for (const char* name : {"reg", "forked", "local", "direct", "private"})
    for (const char* v : {"1.0.0", "0.3.0", ""}) client.files[std::string(name) + "==" + v] = {wheel(name, v)};
  opts_.lockfilePath = write(c);
  opts_.registryURLs = {"https://libraries.zolvane.dev/python/simple"};
  Outcome got = RunPython(ctx_, client, opts_);
  expectOnlyRegistryEntriesChanged(c, got, client.asked);
  ASSERT_TRUE(got.result);
  EXPECT_EQ(got.result->UpdatedPackages, 1);
}

std::vector<Case> pyCases() {
  const std::string a = hex("reg-up"), d = hex("direct"), p = hex("private");
  std::vector<Case> out;
  {
    Case c = newCase("poetry", "poetry.lock", "", "\n\n",
           "\n\n[metadata]\nlock-version = \"2.0\"\npython-versions = \"*\"\ncontent-hash = \"x\"\n");
    c.blocks = {
        {"[[package]]\nname = \"reg\"\nversion = \"1.0.0\"\ndescription = \"\"\noptional = false\npython-versions = "
         "\"*\"\nfiles = [\n    {file = \"reg-1.0.0-py3-none-any.whl\", hash = \"sha256:" + a + "\"},\n]",
         true},
        {"[[package]]\nname = \"forked\"\nversion = \"0.3.0\"\nfiles = []\n\n[package.source]\ntype = \"git\"\nurl = "
         "\"https://github.com/x/forked.git\"\nreference = \"main\"\nresolved_reference = \"abc\""},
        {"[[package]]\nname = \"local\"\nversion = \"1.0.0\"\nfiles = []\n\n[package.source]\ntype = "
         "\"directory\"\nurl = \"../local\""},
        {"[[package]]\nname = \"direct\"\nversion = \"1.0.0\"\nfiles = [\n    {file = \"direct-1.0.0.tar.gz\", hash = "
         "\"sha256:" + d + "\"},\n]\n\n[package.source]\ntype = \"url\"\nurl = \"https://example.com/direct-1.0.0.tar.gz\""},
        {"[[package]]\nname = \"private\"\nversion = \"1.0.0\"\nfiles = [\n    {file = "
         "\"private-1.0.0-py3-none-any.whl\", hash = \"sha256:" + p + "\"},\n]\n\n[package.source]\ntype = "
         "\"legacy\"\nurl = \"https://pypi.corp.example/simple\"\nreference = \"corp\""},
    };
    c.asked = {"reg==1.0.0"};
    c.skipped = {"forked 0.3.0: VCS requirement", "local 1.0.0: local path requirement",
                 "direct 1.0.0: direct URL requirement", "private 1.0.0: another index (pypi.corp.example)"};
    c.refused = {{"forked", "0.3.0"}, {"local", "1.0.0"}, {"direct", "1.0.0"}, {"private", "1.0.0"}};
    out.push_back(c);
  }
  {
    Case c = newCase("pdm", "pdm.lock",
           "[metadata]\ngroups = [\"default\"]\nstrategy = [\"cross_platform\"]\nlock_version = \"4.4\"\ncontent_hash = "
           "\"sha256:x\"\n\n",
           "\n\n", "\n");
    c.blocks = {
        {"[[package]]\nname = \"reg\"\nversion = \"1.0.0\"\nsummary = \"\"\nfiles = [\n    {file = "
         "\"reg-1.0.0-py3-none-any.whl\", hash = \"sha256:" + a + "\"},\n]",
         true},
        {"[[package]]\nname = \"forked\"\nversion = \"0.3.0\"\ngit = \"https://github.com/x/forked.git\"\nrevision = "
         "\"abc\"\nsummary = \"\""},
        {"[[package]]\nname = \"local\"\nversion = \"1.0.0\"\npath = \"../local\"\nsummary = \"\""},
        {"[[package]]\nname = \"direct\"\nversion = \"1.0.0\"\nurl = \"https://example.com/direct-1.0.0.tar.gz\"\n"
         "summary = \"\"\nfiles = [\n    {url = \"https://example.com/direct-1.0.0.tar.gz\", hash = \"sha256:" + d +
         "\"},\n]"},
    };
    c.asked = {"reg==1.0.0"};
    c.skipped = {"forked 0.3.0: VCS requirement", "local 1.0.0: local path requirement",
                 "direct 1.0.0: direct URL requirement"};
    c.refused = {{"forked", "0.3.0"}, {"local", "1.0.0"}, {"direct", "1.0.0"}};
    out.push_back(c);
  }
  {
    const std::string files = "https://files.pythonhosted.org/packages/";
    Case c = newCase("uv", "uv.lock", "version = 1\nrequires-python = \">=3.8\"\n\n", "\n\n", "\n");
    c.blocks = {
        {"[[package]]\nname = \"reg\"\nversion = \"1.0.0\"\nsource = { registry = \"https://pypi.org/simple\" }\n"
         "wheels = [\n    { url = \"" + files + "reg-1.0.0-py3-none-any.whl\", hash = \"sha256:" + a + "\", size = 9 },\n]",
         true},
        {"[[package]]\nname = \"forked\"\nversion = \"0.3.0\"\nsource = { git = "
         "\"https://github.com/x/forked?rev=abc#abc\" }"},
        {"[[package]]\nname = \"local\"\nversion = \"1.0.0\"\nsource = { directory = \"../local\" }"},
        {"[[package]]\nname = \"direct\"\nversion = \"1.0.0\"\nsource = { url = "
         "\"https://example.com/direct-1.0.0.tar.gz\" }\nsdist = { hash = \"sha256:" + d + "\" }"},
        {"[[package]]\nname = \"private\"\nversion = \"1.0.0\"\nsource = { registry = "
         "\"https://pypi.corp.example/simple\" }\nwheels = [\n    { url = "
         "\"https://pypi.corp.example/files/private-1.0.0-py3-none-any.whl\", hash = \"sha256:" + p + "\", size = 9 },\n]"},
    };
    c.asked = {"reg==1.0.0"};
    c.skipped = {"forked 0.3.0: VCS requirement", "local 1.0.0: local path requirement",
                 "direct 1.0.0: direct URL requirement", "private 1.0.0: another index (pypi.corp.example)"};
    c.refused = {{"forked", "0.3.0"}, {"local", "1.0.0"}, {"direct", "1.0.0"}, {"private", "1.0.0"}};
    out.push_back(c);
  }
  {
    Case c = newCase("pylock", "pylock.toml", "lock-version = \"1.0\"\nrequires-python = \">=3.8\"\ncreated-by = \"uv\"\n\n",
           "\n\n", "\n");
    c.blocks = {
        {"[[packages]]\nname = \"reg\"\nversion = \"1.0.0\"\nindex = \"https://pypi.org/simple\"\n\n"
         "[[packages.wheels]]\nfilename = \"reg-1.0.0-py3-none-any.whl\"\nurl = "
         "\"https://files.pythonhosted.org/packages/reg-1.0.0-py3-none-any.whl\"\nhashes.sha256 = \"" + a + "\"",
         true},
        {"[[packages]]\nname = \"forked\"\nversion = \"0.3.0\"\n\n[packages.vcs]\ntype = \"git\"\nurl = "
         "\"https://github.com/x/forked.git\"\ncommit-id = \"abc\""},
        {"[[packages]]\nname = \"local\"\nversion = \"1.0.0\"\n\n[packages.directory]\npath = \"../local\""},
        {"[[packages]]\nname = \"direct\"\nversion = \"1.0.0\"\n\n[packages.archive]\nurl = "
         "\"https://example.com/direct-1.0.0.tar.gz\"\nhashes = {sha256 = \"" + d + "\"}"},
        {"[[packages]]\nname = \"private\"\nversion = \"1.0.0\"\nindex = \"https://pypi.corp.example/simple\"\n\n"
         "[[packages.wheels]]\nfilename = \"private-1.0.0-py3-none-any.whl\"\nurl = "
         "\"https://pypi.corp.example/files/private-1.0.0-py3-none-any.whl\"\nhashes.sha256 = \"" + p + "\""},
    };
    c.asked = {"reg==1.0.0"};
    c.skipped = {"forked 0.3.0: VCS requirement", "local 1.0.0: local path requirement",
                 "direct 1.0.0: direct URL requirement", "private 1.0.0: another index (pypi.corp.example)"};
    c.refused = {{"forked", "0.3.0"}, {"local", "1.0.0"}, {"direct", "1.0.0"}, {"private", "1.0.0"}};
    out.push_back(c);
  }
  {
    Case c = newCase("pipenv", "Pipfile.lock",
           "{\n    \"_meta\": {\n        \"hash\": {\n            \"sha256\": \"x\"\n        },\n        "
           "\"pipfile-spec\": 6,\n        \"requires\": {},\n        \"sources\": [\n            {\n                "
           "\"name\": \"pypi\",\n                \"url\": \"https://pypi.org/simple\",\n                "
           "\"verify_ssl\": true\n            },\n            {\n                \"name\": \"corp\",\n                "
           "\"url\": \"https://pypi.corp.example/simple\",\n                \"verify_ssl\": true\n            }\n"
           "        ]\n    },\n    \"default\": {\n",
           ",\n", "\n    },\n    \"develop\": {}\n}\n");
    c.blocks = {
        {"        \"reg\": {\n            \"hashes\": [\n                \"sha256:" + a +
             "\"\n            ],\n            \"index\": \"pypi\",\n            \"version\": \"==1.0.0\"\n        }",
         true},
        {"        \"forked\": {\n            \"git\": \"https://github.com/x/forked.git\",\n            \"ref\": "
         "\"abc\"\n        }"},
        {"        \"local\": {\n            \"editable\": true,\n            \"path\": \"../local\"\n        }"},
        {"        \"direct\": {\n            \"file\": \"https://example.com/direct-1.0.0.tar.gz\",\n            "
         "\"hashes\": [\n                \"sha256:" + d + "\"\n            ],\n            \"version\": \"==1.0.0\"\n        }"},
        {"        \"private\": {\n            \"hashes\": [\n                \"sha256:" + p +
         "\"\n            ],\n            \"index\": \"corp\",\n            \"version\": \"==1.0.0\"\n        }"},
    };
    c.asked = {"reg==1.0.0"};
    c.skipped = {"forked : VCS requirement", "local : local path requirement", "direct 1.0.0: direct URL requirement",
                 "private 1.0.0: another index (pypi.corp.example)"};
    c.refused = {{"forked", ""}, {"local", ""}, {"direct", "1.0.0"}, {"private", "1.0.0"}};
    out.push_back(c);
  }
  return out;
}

TEST_F(Sources, OnlyIndexRequirementsTakeTheIndexsHashesInEveryPythonCodec) {
  for (const Case& c : pyCases()) {
    SCOPED_TRACE(c.label);
    runPython(c);

    auto codec = pylockfile::DetectFormat(c.file, joined(c));
    ASSERT_TRUE(codec.ok());
    ASSERT_TRUE((*codec)->Parse(joined(c)).ok());
    for (const auto& [name, version] : c.refused) {
      SCOPED_TRACE(name);
      for (bool replace : {false, true}) EXPECT_FALSE((*codec)->UpdateHashes(name, version, {wheel(name, version)}, replace));
    }
    EXPECT_EQ(*(*codec)->Marshal(), joined(c));
  }
}

// PyPI is PyPI under every address the tools wrote for it: a lockfile
// whose entries name its older address, in any case, with or without
// "/simple" or a trailing slash, runs as the same file naming pypi.org.
TEST_F(Sources, EveryAddressOfPyPIIsPyPIInEveryPythonCodec) {
  for (const std::string_view address :
       {"https://pypi.python.org/simple", "https://pypi.python.org/simple/", "HTTPS://PyPI.Python.ORG/simple",
        "http://pypi.python.org/simple", "https://pypi.python.org", "https://pypi.org/", "https://PYPI.org:443/simple"}) {
    for (Case c : pyCases()) {
      SCOPED_TRACE(c.label + " " + std::string(address));
      bool named = false;
      for (Block& b : c.blocks) {
        if (!b.registry) continue;
        const size_t at = b.text.find("https://pypi.org/simple");
        if (at != std::string::npos) b.text.replace(at, 23, address), named = true;
      }
      if (c.label == "pipenv") {
        // Its entries name the source; the source gives the address.
        const size_t at = c.head.find("https://pypi.org/simple");
        c.head.replace(at, 23, address);
        named = true;
      }
      if (!named) continue;  // the codec names no index of its entries
      runPython(c);
    }
  }
}

TEST(IndexSources, PyPIIsEachOfItsHostsAndNothingElse) {
  using pylockfile::PySource;
  pylockfile::IndexSources sources;
  for (const char* pypi : {"https://pypi.org/simple", "https://pypi.python.org/simple/", "HTTP://PYPI.PYTHON.ORG",
                           "https://files.pythonhosted.org/packages/"})
    EXPECT_EQ(sources.Refusal({PySource::Kind::kIndex, pypi}), "") << pypi;
  for (const auto& [other, why] : std::vector<std::pair<std::string, std::string>>{
           {"https://test.pypi.org/simple", "another index (test.pypi.org)"},
           {"https://pypi.python.org.evil.example/simple", "another index (pypi.python.org.evil.example)"},
           {"https://pypi.org:8443/simple", "another index (pypi.org:8443)"},
           {"pypi", "another index (pypi)"}})
    EXPECT_EQ(sources.Refusal({PySource::Kind::kIndex, other}), why) << other;
  // Entries from PyPI count as one index whichever address they name, so
  // a private index named by fewer entries leads none of them.
  auto from = [](const std::string& index) {
    pylockfile::PyPackage p;
    p.Source = {PySource::Kind::kIndex, index};
    return p;
  };
  const std::string corp = "https://pypi.corp.example/simple";
  sources.AllowLeadingIndex({from(corp), from(corp), from("https://pypi.org/simple"),
                             from("https://pypi.python.org/simple"), from("https://pypi.python.org/simple/")});
  EXPECT_EQ(sources.Refusal({PySource::Kind::kIndex, corp}), "another index (pypi.corp.example)");
}

// A Pipfile.lock entry whose "index" names the first source comes from the
// default index, as one without the key: a lock half of whose entries name
// it is not split in two.
TEST(IndexSources, APipenvEntryNamingTheDefaultSourceIsFromTheDefaultIndex) {
  const std::string lock = R"({
    "_meta": {"sources": [{"name": "corp", "url": "https://pypi.corp.example/simple", "verify_ssl": true},
                          {"name": "pypi", "url": "https://pypi.python.org/simple", "verify_ssl": true},
                          {"name": "other", "url": "https://other.example/simple", "verify_ssl": true}]},
    "default": {
        "unnamed": {"hashes": [], "version": "==1.0"},
        "named": {"hashes": [], "index": "corp", "version": "==1.0"},
        "public": {"hashes": [], "index": "pypi", "version": "==1.0"},
        "elsewhere": {"hashes": [], "index": "other", "version": "==1.0"}
    },
    "develop": {}
})";
  auto codec = pylockfile::NewHandler("pipenv");
  ASSERT_TRUE(codec.ok());
  ASSERT_TRUE((*codec)->Parse(lock).ok());
  std::vector<std::string> got;
  for (const pylockfile::PyPackage& p : (*codec)->Packages())
    got.push_back(p.Name + ": " + ((*codec)->Sources().Refusal(p.Source).empty() ? "taken" : (*codec)->Sources().Refusal(p.Source)));
  EXPECT_EQ(got, (std::vector<std::string>{"unnamed: taken", "named: taken", "public: taken",
                                           "elsewhere: another index (other.example)"}));
  EXPECT_EQ((*codec)->Packages()[1].Source.kind, pylockfile::PySource::Kind::kDefaultIndex);
}

// The lockfile's own registry is the one most of its entries come from: a
// project on a private mirror keeps its entries updatable, while an entry
// from a host only a few name is left alone.
TEST(RegistrySources, TheLockfilesLeadingHostIsItsRegistry) {
  auto pkg = [](const std::string& resolved) {
    jslockfile::Package p;
    p.Resolved = resolved;
    return p;
  };
  const std::string corp = "https://npm.corp.example/a/-/a-1.tgz";
  jslockfile::RegistrySources mirrored;
  mirrored.AllowLeadingHost({pkg(corp), pkg(corp), pkg("https://registry.npmjs.org/a/-/a-1.tgz"), pkg("")});
  EXPECT_EQ(mirrored.Refusal(corp), "");
  EXPECT_EQ(mirrored.Refusal("https://npm.corp.example:443/b/-/b-1.tgz"), "");
  EXPECT_EQ(mirrored.Refusal("http://npm.corp.example/b/-/b-1.tgz"), "not an https registry URL (http)");

  jslockfile::RegistrySources usual;
  usual.AllowLeadingHost({pkg(""), pkg(""), pkg(corp), pkg("https://registry.yarnpkg.com/a/-/a-1.tgz")});
  EXPECT_EQ(usual.Refusal(corp), "another host (npm.corp.example)");
  EXPECT_EQ(usual.Refusal(""), "");
  EXPECT_EQ(usual.Refusal("https://REGISTRY.npmjs.org/a/-/a-1.tgz"), "");
  EXPECT_EQ(usual.Refusal("https://libraries.zolvane.dev/javascript/a/-/a-1.tgz"), "");
  usual.AllowOrigin("http://127.0.0.1:8080/javascript");
  EXPECT_EQ(usual.Refusal("http://127.0.0.1:8080/javascript/a/-/a-1.tgz"), "");
  EXPECT_EQ(usual.Refusal("http://127.0.0.1:8081/javascript/a/-/a-1.tgz"), "not an https registry URL (http)");
  for (const auto& [resolved, why] : std::vector<std::pair<std::string, std::string>>{
           {"git+ssh://git@github.com/o/r.git#abc", "git dependency"},
           {"github:o/r#abc", "git dependency"},
           {"file:../x.tgz", "local file"},
           {"link:../x", "linked folder"},
           {"portal:../x", "linked folder"},
           {"workspace:packages/x", "workspace package"},
           {"packages/x", "local folder"},
           {"ftp://host/x.tgz", "not an https registry URL (ftp)"},
       }) {
    EXPECT_EQ(usual.Refusal(resolved), why) << resolved;
  }
  // A tie names no registry of its own.
  jslockfile::RegistrySources tie;
  tie.AllowLeadingHost({pkg(""), pkg(corp)});
  EXPECT_EQ(tie.Refusal(corp), "another host (npm.corp.example)");
}

}  // namespace
}  // namespace zolva::updatehashes::sourcestest
