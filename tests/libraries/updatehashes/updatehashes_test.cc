#include "libraries/updatehashes/updatehashes.h"
#include "libraries/updatehashes/internal.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/idle_deadline.h"

#include "base/base64.h"
#include "base/files.h"
#include "base/sha256.h"
#include "map_clients.h"
#include "run_folder.h"
#include "support/test_paths.h"

namespace zolva::updatehashes {
namespace {

namespace fs = std::filesystem;

std::string sri(const std::string& seed) { return "sha256-" + base64::Encode(Sha256(seed)); }

using testing::MapJSClient;
using testing::MapPyClient;

std::string entry(const std::string& key, const std::string& version, const std::string& resolved,
                  const std::string& integrity) {
  std::string e = "    \"" + key + "\": {\n      \"version\": \"" + version + "\"";
  if (!resolved.empty()) e += ",\n      \"resolved\": \"" + resolved + "\"";
  if (!integrity.empty()) e += ",\n      \"integrity\": \"" + integrity + "\"";
  return e + "\n    }";
}

std::string packageLock(const std::vector<std::string>& entries) {
  std::string out =
      "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\",\n  \"lockfileVersion\": 3,\n  \"requires\": true,\n"
      "  \"packages\": {\n    \"\": {\n      \"name\": \"app\",\n      \"version\": \"1.0.0\"\n    }";
  for (const std::string& e : entries) out += ",\n" + e;
  return out + "\n  }\n}\n";
}

std::string npmURL(const std::string& name, const std::string& version) {
  return "https://registry.npmjs.org/" + name + "/-/" + name + "-" + version + ".tgz";
}

class UpdateHashes : public testing::RunFolder {
 protected:
  UpdateHashes() : RunFolder("") {}
  std::vector<std::string> tempFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind(kTempPrefix, 0) == 0) out.push_back(e.path().string());
    return out;
  }

  Context ctx_ = Context::Background();
};

// What an append writes, by format, checked against each manager's rule:
// beside an entry's own hash the registry's goes only where the manager
// then takes both tarballs. npm and Yarn 1 check the hashes of the
// strongest algorithm, so an entry with no hash or only weaker ones is left
// whole, and so is one whose own hash is stronger than the registry's; a
// Yarn 1 entry keeps no sha1 in its re-pointed URL, and one whose only hash
// is that sha1 is left whole. pnpm (a single hash) and Bun (the first)
// take no second hash: their runs replace, saying so.
TEST_F(UpdateHashes, AppendWritesOnlyWhatTheManagerTakesFromBothRegistries) {
  const std::string zvr = "sha512-" + base64::Encode(Sha256("zvr") + Sha256("zvr2"));
  const std::string up512 = "sha512-" + base64::Encode(Sha256("up") + Sha256("up2"));
  const std::string sha1 = "sha1-yj/8a1svP0Fw9KTEblX7nv1IGog=";
  const std::string upURL = npmURL("zv-pad", "1.2.3"), zvrURL = "https://libraries.zolvane.dev/javascript/zv-pad/-/zv-pad-1.2.3.tgz";
  const std::string upSha1 = std::string(40, 'a'), zvrSha1 = std::string(40, 'b');
  // The lockfile of `format` with one entry of that integrity (none: no
  // member, or line) and tarball URL.
  auto lockfile = [](const std::string& format, const std::string& integrity, const std::string& url) -> std::pair<std::string, std::string> {
    if (format == "npm")
      return {"package-lock.json", packageLock({entry("node_modules/zv-pad", "1.2.3", url, integrity)})};
    if (format == "yarn")
      return {"yarn.lock", "# yarn lockfile v1\n\n\nzv-pad@1.2.3:\n  version \"1.2.3\"\n  resolved \"" + url + "\"\n" +
                               (integrity.empty() ? "" : "  integrity \"" + integrity + "\"\n")};
    if (format == "pnpm")
      return {"pnpm-lock.yaml", "lockfileVersion: '9.0'\n\nimporters:\n\n  .:\n    dependencies:\n      zv-pad:\n"
                                "        specifier: 1.2.3\n        version: 1.2.3\n\npackages:\n\n  zv-pad@1.2.3:\n"
                                "    resolution: {integrity: '" + integrity + "'" + (url.empty() ? "" : ", tarball: " + url) +
                                "}\n\nsnapshots:\n\n  zv-pad@1.2.3: {}\n"};
    return {"bun.lock", "{\n  \"lockfileVersion\": 1,\n  \"packages\": {\n    \"zv-pad\": [\"zv-pad@1.2.3\", \"" + url +
                            "\", {}, \"" + integrity + "\"],\n  }\n}\n"};
  };
  const std::string remedy = "; --replace rewrites it";
  const std::string weak = "only a sha1 hash; an added sha512 would make installs from its own registry fail" + remedy;
  struct Case {
    std::string format, own, ownURL;
    std::string registry;  // the registry's integrity; zvr when empty
    std::string refusal;   // empty when written
    std::string integrity, url;  // what the entry then holds
  } cases[] = {
      {"npm", sha1, upURL, "", weak, "", ""},
      {"npm", "", upURL, "", "no hash of its own; an added sha512 would make installs from its own registry fail" + remedy, "", ""},
      {"npm", sha1 + " " + sri("x"), upURL, "",
       "no hash stronger than sha256; an added sha512 would make installs from its own registry fail" + remedy, "", ""},
      {"npm", up512, upURL, sri("zvr"), "Zolvane's sha256 is weaker than its own sha512, so installs from Zolvane would fail" + remedy, "", ""},
      {"npm", up512, upURL, "", "", up512 + " " + zvr, zvrURL},
      {"yarn", sha1, upURL + "#" + upSha1, "", weak, "", ""},
      {"yarn", "", upURL + "#" + upSha1, "",
       "only the sha1 in its resolved URL; an added sha512 would make installs from its own registry fail" + remedy,
       "", ""},
      {"yarn", up512, upURL + "#" + upSha1, "", "", up512 + " " + zvr, zvrURL},
      {"bun", up512, "", "", "", zvr, zvrURL},
      {"pnpm", up512, "", "", "", zvr, zvrURL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + c.own + " " + c.registry);
    MapJSClient client;
    client.infos["zv-pad@1.2.3"] = {c.registry.empty() ? zvr : c.registry, zvrURL, zvrSha1};
    auto [name, text] = lockfile(c.format, c.own, c.ownURL);
    opts_.lockfilePath = write(name, text);
    log_.str("");
    Outcome got = RunJS(Context::Background(), client, opts_);
    ASSERT_TRUE(got.result) << got.err.Message();
    ASSERT_FALSE(got.err) << got.err.Message();
    const Result& r = *got.result;
    EXPECT_EQ(r.TotalPackages, 1);
    if (!c.refusal.empty()) {
      ASSERT_EQ(r.SkippedAppends.size(), 1u);
      EXPECT_EQ(r.SkippedAppends[0].Reason, c.refusal);
      EXPECT_EQ(r.UpdatedPackages + r.AlreadyCurrent, 0);
      EXPECT_EQ(read(opts_.lockfilePath), text);
      continue;
    }
    EXPECT_TRUE(r.SkippedAppends.empty());
    EXPECT_EQ(r.UpdatedPackages, 1);
    EXPECT_EQ(read(opts_.lockfilePath), lockfile(c.format, c.integrity, c.url).second);
    const bool replaces = c.format == "pnpm" || c.format == "bun";
    EXPECT_EQ(r.Replace, replaces);
    EXPECT_EQ(log_.str().find("; switching to replace mode.\n") != std::string::npos, replaces) << log_.str();
  }
}

TEST_F(UpdateHashes, AppendsOrReplacesOnlyIntegrityAndResolved) {
  const std::string zvr = "https://libraries.zolvane.dev/javascript/";
  const std::string lock = packageLock({
      entry("node_modules/a", "1.0.0", npmURL("a", "1.0.0"), sri("a-up")),
      entry("node_modules/b", "2.0.0", npmURL("b", "2.0.0"), sri("b-up") + " " + sri("b-zvr")),
      entry("node_modules/c", "3.0.0", npmURL("c", "3.0.0"), ""),
      entry("node_modules/d", "4.0.0", npmURL("d", "4.0.0"), sri("d-up")),
  });
  MapJSClient client;
  client.infos["a@1.0.0"] = {sri("a-zvr"), zvr + "a/-/a-1.0.0.tgz", ""};
  client.infos["b@2.0.0"] = {sri("b-zvr"), "", ""};
  client.infos["c@3.0.0"] = {sri("c-zvr"), "", ""};
  client.errors["d"] = "connection refused";

  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace);
    opts_.lockfilePath = write("package-lock.json", lock, 0600);
    opts_.replace = replace;
    Outcome got = RunJS(ctx_, client, opts_);
    ASSERT_TRUE(got.result);
    ASSERT_FALSE(got.err) << got.err.Message();
    const Result& r = *got.result;
    EXPECT_EQ(r.Format, "npm");
    EXPECT_EQ(r.TotalPackages, 4);
    // Append leaves c, which has no hash of its own, as it was.
    EXPECT_EQ(r.UpdatedPackages, replace ? 3 : 1);
    EXPECT_EQ(r.AlreadyCurrent, replace ? 0 : 1);
    EXPECT_EQ(r.SkippedAppends.size(), replace ? 0u : 1u);
    ASSERT_EQ(r.Errors.Count(), 1u);
    EXPECT_EQ(r.Errors.Listed()[0].Message(), "d@4.0.0: connection refused");
    std::string written = read(opts_.lockfilePath);
    EXPECT_NE(written.find("\"integrity\": \"" + (replace ? sri("a-zvr") : sri("a-up") + " " + sri("a-zvr")) + "\""),
              std::string::npos);
    EXPECT_NE(written.find(zvr + "a/-/a-1.0.0.tgz"), std::string::npos);
    EXPECT_EQ(written.find(sri("b-up")) == std::string::npos, replace);
    EXPECT_EQ(written.find(sri("c-zvr")) != std::string::npos, replace);
    // Only integrity and resolved lines change.
    std::istringstream diff(r.Diff);
    for (std::string line; std::getline(diff, line);) {
      if (line.rfind("---", 0) == 0 || line.rfind("+++", 0) == 0 || (line[0] != '-' && line[0] != '+')) continue;
      EXPECT_TRUE(line.find("\"integrity\"") != std::string::npos || line.find("\"resolved\"") != std::string::npos)
          << line;
    }
    struct stat st;
    ASSERT_EQ(::stat(opts_.lockfilePath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(r.Diff.empty());
    EXPECT_NE(out_.str().find("--- a/" + opts_.lockfilePath + "\n+++ b/" + opts_.lockfilePath), std::string::npos);
    EXPECT_TRUE(tempFiles().empty());
  }
}

TEST_F(UpdateHashes, MissingPackagesNeedAFallbackRegistry) {
  const std::string zvrURL = "https://libraries.zolvane.dev/javascript/gone/-/gone-1.0.0.tgz";
  const std::string lock = packageLock({
      entry("node_modules/gone", "1.0.0", zvrURL, sri("gone")),
      entry("node_modules/@corp/inner", "1.0.0", "https://npm.corp.example/@corp/inner/-/inner-1.0.0.tgz", sri("i")),
  });
  opts_.lockfilePath = write("package-lock.json", lock);
  opts_.scopeRegistries = {{"@corp", "https://npm.corp.example/"}};
  MapJSClient client;
  Outcome refused = RunJS(ctx_, client, opts_);
  ASSERT_TRUE(refused.err);
  EXPECT_NE(refused.err.Message().find("1 package(s) not in Zolvane Libraries require a fallback registry URL"),
            std::string::npos);
  EXPECT_NE(refused.err.Message().find("\n  gone@1.0.0\n"), std::string::npos);
  EXPECT_EQ(read(opts_.lockfilePath), lock);
  // The routed scope is never asked for.
  EXPECT_EQ(client.asked, std::vector<std::string>{"gone@1.0.0"});
  EXPECT_EQ(refused.result->SkippedScopedPackages, 1);

  opts_.fallbackRegistryURL = "https://npm.mirror.example/";
  Outcome fell = RunJS(ctx_, client, opts_);
  ASSERT_FALSE(fell.err) << fell.err.Message();
  EXPECT_EQ(fell.result->FallbackApplied, 1);
  EXPECT_EQ(fell.result->StaleZvrReplaced, 1);
  EXPECT_NE(log_.str().find("  WARN  gone@1.0.0 had a Zolvane URL but is no longer in Zolvane; replaced with "
                            "https://npm.mirror.example/gone/-/gone-1.0.0.tgz\n"),
            std::string::npos);
  EXPECT_EQ(*fell.result->SkippedScopes, std::set<std::string>{"@corp"});
}

TEST_F(UpdateHashes, DryRunLeavesALinkedFileAloneAndARunRewritesItsTarget) {
  const std::string lock = packageLock({entry("node_modules/a", "1.0.0", npmURL("a", "1.0.0"), sri("a"))});
  MapJSClient client;
  client.infos["a@1.0.0"] = {sri("z"), "", ""};
  const std::string target = write("real.json", lock);
  const std::string link = (dir_ / "package-lock.json").string();
  fs::create_symlink(target, link);
  opts_.lockfilePath = link;

  opts_.dryRun = true;
  Outcome dry = RunJS(ctx_, client, opts_);
  ASSERT_FALSE(dry.err);
  EXPECT_FALSE(dry.result->Diff.empty());
  EXPECT_EQ(read(target), lock);
  EXPECT_TRUE(fs::is_symlink(link));

  opts_.dryRun = false;
  Outcome written = RunJS(ctx_, client, opts_);
  ASSERT_FALSE(written.err) << written.err.Message();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(read(target).find(sri("z")), std::string::npos);
}

TEST_F(UpdateHashes, FailedRenameLeavesNoTemporaryFile) {
  // A folder in the lockfile's place makes the rename fail after the
  // temporary file was written.
  fs::create_directories(dir_ / "lock" / "inside");
  Status s = files::WriteFileAtomicPrefixed((dir_ / "lock").string(), "x", kTempPrefix, 0644, files::Confinement::OwnTemporary());
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(UpdateHashes, PythonEntriesTakeTheRegistryFiles) {
  const std::string a(64, 'a'), b(64, 'b');
  const std::string lock = "demo==1.0 \\\n    --hash=sha256:" + a + "\nother==2.0 \\\n    --hash=sha256:" + b + "\n";
  opts_.lockfilePath = write("requirements.txt", lock);
  MapPyClient client;
  client.files["demo==1.0"] = {{"demo-1.0-py3-none-any.whl", "sha256:" + std::string(64, 'c'),
                                "https://idx/demo-1.0-py3-none-any.whl", 10, "https://idx"}};
  client.files["other==2.0"] = {{"other-2.0.tar.gz", "sha256:" + b, "https://idx/other-2.0.tar.gz", 0, "https://idx"}};
  Outcome got = RunPython(ctx_, client, opts_);
  ASSERT_FALSE(got.err) << got.err.Message();
  EXPECT_EQ(got.result->Format, "pip-tools");
  EXPECT_EQ(got.result->UpdatedPackages, 1);
  EXPECT_EQ(got.result->AlreadyCurrent, 1);
  EXPECT_FALSE(got.result->SkippedScopes);
  EXPECT_EQ(read(opts_.lockfilePath), "demo==1.0 \\\n    --hash=sha256:" + a + " \\\n    --hash=sha256:" +
                                          std::string(64, 'c') + "\nother==2.0 \\\n    --hash=sha256:" + b + "\n");
}

// An entry counts as replaced only when it lost a hash it held, as the
// rewrite reads back: one that only gains a hash (beside one it already had,
// or where it had none) does not, whatever the mode.
TEST_F(UpdateHashes, PythonCountsAsReplacedOnlyEntriesThatLostAHash) {
  auto sha = [](char digit) { return "sha256:" + std::string(64, digit); };
  auto pyFile = [&](const std::string& name, char digit) {
    return pylockfile::PyFile{name, sha(digit), "https://idx/" + name, 10, "https://idx"};
  };
  const std::string wheel = "demo-1.0-py3-none-any.whl", sdist = "demo-1.0.tar.gz";
  auto poetry = [&](const std::string& file, char digit) {
    return "[[package]]\nname = \"demo\"\nversion = \"1.0\"\nfiles = [\n    {file = \"" + file + "\", hash = \"" +
           sha(digit) + "\"},\n]\n";
  };
  struct Case {
    const char* what;
    std::string name, text;
    std::vector<pylockfile::PyFile> registry;
    int replaced;
  } cases[] = {
      // (a file of requirements without any hash is no pip-tools lockfile)
      {"requirement without hashes", "requirements.txt", "demo==1.0\nother==2.0 \\\n    --hash=" + sha('9') + "\n",
       {pyFile(wheel, 'a')}, 0},
      {"requirement keeps the hash it held", "requirements.txt", "demo==1.0 \\\n    --hash=" + sha('a') + "\n",
       {pyFile(wheel, 'a'), pyFile(sdist, 'b')}, 0},
      {"requirement loses the hash it held", "requirements.txt", "demo==1.0 \\\n    --hash=" + sha('0') + "\n",
       {pyFile(wheel, 'a')}, 1},
      {"poetry gains another file", "poetry.lock", poetry(sdist, '0'), {pyFile(wheel, 'a'), pyFile(sdist, '0')}, 0},
      {"poetry's file takes another hash", "poetry.lock", poetry(sdist, '0'), {pyFile(sdist, 'b')}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapPyClient client;
    client.files["demo==1.0"] = c.registry;
    opts_.lockfilePath = write(c.name, c.text);
    opts_.replace = true;
    Outcome got = RunPython(ctx_, client, opts_);
    ASSERT_FALSE(got.err) << got.err.Message();
    EXPECT_EQ(got.result->UpdatedPackages, 1);
    EXPECT_EQ(got.result->HashesReplaced, c.replaced);
    EXPECT_NE(read(opts_.lockfilePath), c.text);
    fs::remove(opts_.lockfilePath);
  }
}

// A package whose edits the codec could not place is not counted, however
// many files it was given, and each reason is said once; nothing is written
// then. Poetry's [[package.files]] tables take a changed hash in place and
// the result is still TOML that Python reads.
TEST_F(UpdateHashes, PoetryCountsOnlyPackagesItRewrote) {
  const std::string old = *files::ReadFile(std::string(ZOLVA_SOURCE_DIR) +
                                           "/tests/libraries/pylockfile/testdata/poetry-old-layout.lock", files::Confinement::OwnTemporary());
  const std::string h1 = "sha256:" + std::string(64, '1'), h2 = "sha256:" + std::string(64, '2');
  const std::string tables =
      "[[package]]\nname = \"certifi\"\nversion = \"2020.6.20\"\noptional = false\npython-versions = \"*\"\n\n"
      "[[package.files]]\nfile = \"certifi-2020.6.20.tar.gz\"\nhash = \"" + h1 + "\"\n\n"
      "[metadata]\nlock-version = \"2.0\"\npython-versions = \"*\"\ncontent-hash = \"x\"\n";
  auto pyFile = [](const std::string& name, char digit) {
    return pylockfile::PyFile{name, "sha256:" + std::string(64, digit), "https://idx/" + name, 10, "https://idx"};
  };
  MapPyClient client;
  client.files["sampleproject==1.3.1"] = {pyFile("sampleproject-1.3.1-py2.py3-none-any.whl", 'a'),
                                          pyFile("sampleproject-1.3.1-py3-none-any.whl", 'b'),
                                          pyFile("sampleproject-1.3.1.tar.gz", 'c')};
  client.files["certifi==2020.6.20"] = {pyFile("certifi-2020.6.20.tar.gz", '2')};
  struct Case {
    const char* label;
    std::string text;
    bool replace;
    int updated;
    std::string error;  // the one error, or none
  } cases[] = {
      {"lock-version 1.1", old, false, 0,
       "sampleproject==1.3.1: not updated: no \"files\" array in the package's block"},
      {"tables, append", tables, false, 0,
       "certifi==2020.6.20: not updated: files listed as [[package.files]] tables"},
      {"tables, replace", tables, true, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    opts_.lockfilePath = write("poetry.lock", c.text);
    opts_.replace = c.replace;
    out_.str("");
    Outcome got = RunPython(ctx_, client, opts_);
    ASSERT_FALSE(got.err) << got.err.Message();
    EXPECT_EQ(got.result->UpdatedPackages, c.updated);
    std::vector<std::string> errors;
    for (const Error& e : got.result->Errors.Listed()) errors.push_back(e.Message());
    EXPECT_EQ(errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
    EXPECT_EQ(got.result->EditErrors, c.error.empty() ? 0 : 1) << "an edit not placed is no lookup error";
    const std::string now = read(opts_.lockfilePath);
    if (c.updated == 0) {
      EXPECT_EQ(now, c.text);
      EXPECT_TRUE(got.result->Diff.empty());
      continue;
    }
    const std::string want = std::string(c.text).replace(c.text.find(h1), h1.size(), h2);
    EXPECT_EQ(now, want);
    if (std::system("python3 -c 'import tomllib' 2>/dev/null") != 0) {
      std::cerr << "python3 with tomllib is missing: the rewrite is not read by Python\n";
      continue;
    }
    EXPECT_EQ(std::system(("python3 -c 'import sys, tomllib; tomllib.load(open(sys.argv[1], \"rb\"))' '" +
                           opts_.lockfilePath + "'").c_str()),
              0);
  }
}

// An append leaves an entry with no hash of its own whole and lists it, in
// every Python format: with the registry's hash alone its manager would
// refuse the file of the entry's own index (Poetry: "Retrieved digest ...
// not in poetry.lock metadata"). --replace still rewrites it. A package a
// Pipfile.lock lists in both "default" and "develop" is edited in both, and
// counted updated in both.
TEST_F(UpdateHashes, PythonAppendLeavesEntriesWithoutAHashWhole) {
  auto sha = [](char digit) { return "sha256:" + std::string(64, digit); };
  auto pyFile = [&](const std::string& name, char digit) {
    return pylockfile::PyFile{name, sha(digit), "https://idx/" + name, 10, "https://idx"};
  };
  const std::string reason =
      "no hash of its own; with the registry's hash alone its manager would refuse the file of its own index; "
      "--replace rewrites it";
  auto pipfile = [&](const std::string& demoHashes) {
    auto section = [&](const std::string& hashes) {
      return "{\n        \"demo\": {\n            \"hashes\": " + hashes +
             ",\n            \"version\": \"==1.0\"\n        },\n        \"other\": {\n            \"hashes\": [\n"
             "                \"" + sha('9') + "\"\n            ],\n            \"version\": \"==2.0\"\n        }\n    }";
    };
    return "{\n    \"_meta\": {\n        \"sources\": [\n            {\n                \"name\": \"pypi\",\n"
           "                \"url\": \"https://pypi.org/simple\",\n                \"verify_ssl\": true\n"
           "            }\n        ]\n    },\n    \"default\": " + section(demoHashes) +
           ",\n    \"develop\": " + section(demoHashes) + "\n}\n";
  };
  const std::string poetry =
      "[[package]]\nname = \"demo\"\nversion = \"1.0\"\nfiles = []\n\n"
      "[[package]]\nname = \"other\"\nversion = \"2.0\"\nfiles = [\n    {file = \"other-2.0.tar.gz\", hash = \"" +
      sha('9') + "\"},\n]\n\n[metadata]\nlock-version = \"2.0\"\npython-versions = \"*\"\ncontent-hash = \"x\"\n";
  struct Case {
    const char* what;
    std::string name, text;
    int updated, leftWhole;
  } cases[] = {
      {"poetry files = []", "poetry.lock", poetry, 1, 1},
      {"a requirement without a hash", "requirements.txt", "demo==1.0\nother==2.0 \\\n    --hash=" + sha('9') + "\n",
       1, 1},
      {"a Pipfile.lock entry without a hash, in both sections", "Pipfile.lock", pipfile("[]"), 2, 2},
      {"a Pipfile.lock entry in both sections", "Pipfile.lock",
       pipfile("[\n                \"" + sha('0') + "\"\n            ]"), 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapPyClient client;
    client.files["demo==1.0"] = {pyFile("demo-1.0.tar.gz", 'a')};
    client.files["other==2.0"] = {pyFile("other-2.0.tar.gz", 'b')};
    opts_.lockfilePath = write(c.name, c.text);
    opts_.replace = false;
    Outcome got = RunPython(ctx_, client, opts_);
    ASSERT_FALSE(got.err) << got.err.Message();
    EXPECT_EQ(got.result->UpdatedPackages, c.updated);
    EXPECT_EQ(got.result->AlreadyCurrent, 0);
    ASSERT_EQ(got.result->SkippedAppends.size(), static_cast<size_t>(c.leftWhole));
    for (const SkippedSource& s : got.result->SkippedAppends) {
      EXPECT_EQ(s.Name, "demo");
      EXPECT_EQ(s.Reason, reason);
    }
    EXPECT_EQ(got.result->UpdatedPackages + static_cast<int>(got.result->SkippedAppends.size()),
              got.result->TotalPackages);
    const std::string now = read(opts_.lockfilePath);
    EXPECT_NE(now.find(sha('b')), std::string::npos) << now;
    EXPECT_EQ(now.find(sha('a')) == std::string::npos, c.leftWhole > 0) << now;
    // Replacing gives the entry the registry's hash, in an empty array too.
    if (c.leftWhole == 0) continue;
    opts_.replace = true;
    opts_.lockfilePath = write(c.name, c.text);
    Outcome replaced = RunPython(ctx_, client, opts_);
    ASSERT_FALSE(replaced.err) << replaced.err.Message();
    EXPECT_TRUE(replaced.result->SkippedAppends.empty());
    for (const Error& e : replaced.result->Errors.Listed()) ADD_FAILURE() << e.Message();
    EXPECT_NE(read(opts_.lockfilePath).find(sha('a')), std::string::npos) << read(opts_.lockfilePath);
  }
  opts_.replace = false;
}

// Lookups run on a bounded set of workers: every wanted entry is answered
// at its own position (errors too), unwanted ones are never asked, no more
// than kLookups run at once, and a cancelled run asks nothing and says why.
TEST(PrefetchAll, AnswersEachWantedEntryInPlaceWithinTheBound) {
  std::atomic<int> running{0}, most{0}, asked{0};
  auto lookup = [&](const Context&, size_t i) -> ::zolva::Result<std::string> {
    int now = ++running;
    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
    }
    ++asked;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --running;
    if (i % 7 == 0) return NewError("no " + std::to_string(i));
    return std::to_string(i);
  };
  const size_t n = 1000;
  auto run = internal::prefetchAll<std::string>(Context::Background(), n, [](size_t i) { return i % 3 != 0; },
                                                lookup);
  EXPECT_FALSE(run.stopped);
  const auto& got = run.answers;
  ASSERT_EQ(got.size(), n);
  for (size_t i = 0; i < n; ++i) {
    if (i % 3 == 0) {
      EXPECT_TRUE(got[i].value.empty() && !got[i].err) << i;
    } else if (i % 7 == 0) {
      EXPECT_EQ(got[i].err.Message(), "no " + std::to_string(i));
    } else {
      EXPECT_EQ(got[i].value, std::to_string(i));
      EXPECT_FALSE(got[i].err) << i;
    }
  }
  EXPECT_EQ(asked.load(), 666);
  EXPECT_LE(most.load(), kLookups);

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  asked = 0;
  auto none = internal::prefetchAll<std::string>(ctx, 5, [](size_t) { return true; }, lookup);
  EXPECT_EQ(asked.load(), 0);
  for (const auto& r : none.answers) EXPECT_TRUE(r.err && r.err.Message() == ctx.Err().Message());
}

// A service that cannot be reached stops the run at its first such answer:
// the entries after it are not asked, and the run reports that one error.
// A failure of an entry's own (not found) counts for that entry alone.
TEST(PrefetchAll, StopsWhenTheServiceCannotBeReached) {
  std::atomic<int> asked{0};
  const std::string origin = "http://prefetch-dead.test:9";
  auto lookup = [&](const Context&, size_t i) -> ::zolva::Result<std::string> {
    ++asked;
    if (i == 3) return NewError("not found");
    return netidle::RecordVerdict(origin, "GET " + origin + "/" + std::to_string(i),
                                  WrapText(netidle::ErrNoResponse(), "Failed to connect to 127.0.0.1 port 9"),
                                  netidle::Attempt{true, Clock::now()});
  };
  const size_t n = 20000;
  auto run = internal::prefetchAll<std::string>(Context::Background(), n, [](size_t) { return true; }, lookup);
  ASSERT_TRUE(run.stopped);
  EXPECT_TRUE(Is(run.stopped, netidle::ErrNoResponse()));
  EXPECT_LE(asked.load(), 2 * kLookups) << "the lookups went on past the service's refusal";
  for (const auto& r : run.answers) EXPECT_TRUE(r.err);
}

// One entry the service cannot serve, while it answers the others, is that
// entry's error alone: the run goes on and every other answer is kept.
TEST(PrefetchAll, OneEntrysFailureWithNoResponseIsItsOwn) {
  const std::string origin = "http://prefetch-one.test:9";
  // Asked from the start, while the service answered the others.
  const Clock::time_point began = Clock::now();
  netidle::RecordAnswer(origin);
  auto lookup = [&](const Context&, size_t i) -> ::zolva::Result<std::string> {
    const std::string request = "GET " + origin + "/" + std::to_string(i);
    if (i == 7) {
      return netidle::RecordVerdict(origin, request, WrapText(netidle::ErrNoResponse(), "Connection reset by peer"),
                                    netidle::Attempt{true, began});
    }
    netidle::RecordAnswer(origin);
    return std::to_string(i);
  };
  auto run = internal::prefetchAll<std::string>(Context::Background(), 500, [](size_t) { return true; }, lookup);
  EXPECT_FALSE(run.stopped) << run.stopped.Message();
  for (size_t i = 0; i < 500; ++i) {
    EXPECT_EQ(bool(run.answers[i].err), i == 7) << i;
    if (i != 7) {
      EXPECT_EQ(run.answers[i].value, std::to_string(i));
    }
  }
}

// Entries are asked by rounds of their groups: the first of each group,
// then the second of each, each round dealt evenly through the lockfile
// across the lookups in flight. A group whose every request is reset
// while the rest are answered is its entries' failures alone, even at the
// end, when its entries are all that is left to ask; a service that
// answers none of them, of two groups, is still judged.
TEST(PrefetchAll, AGroupResetBesideAnsweredOnesFailsOnlyItsEntries) {
  {
    std::vector<std::string> names;
    std::vector<size_t> all;
    for (size_t i = 0; i < 1000; ++i) {
      names.push_back("name" + std::to_string(i));
      all.push_back(i);
    }
    const std::vector<size_t> dealt = internal::roundsByGroup(all, names);
    ASSERT_EQ(dealt.size(), all.size());
    for (size_t k = 0; k < static_cast<size_t>(kLookups); ++k) EXPECT_EQ(dealt[k], 10 * k) << "not spread";
    EXPECT_EQ(dealt[kLookups], 1u);
    EXPECT_EQ(std::set<size_t>(dealt.begin(), dealt.end()).size(), all.size());
  }

  std::vector<std::string> groups;
  for (int i = 0; i < 300; ++i) groups.push_back("@babel");
  for (int i = 0; i < 40; ++i) groups.push_back("pkg" + std::to_string(i % 20));
  std::vector<size_t> todo(groups.size());
  for (size_t i = 0; i < todo.size(); ++i) todo[i] = i;
  const std::vector<size_t> order = internal::roundsByGroup(todo, groups);
  ASSERT_EQ(order.size(), todo.size());
  EXPECT_EQ(order[0], 0u);
  for (size_t k = 1; k <= 20; ++k) EXPECT_EQ(order[k], 299 + k) << "the first of each group in lockfile order";
  EXPECT_EQ(order[21], 1u);
  EXPECT_EQ(order[22], 320u);

  for (const bool answering : {true, false}) {
    SCOPED_TRACE(answering ? "answering the rest" : "answering nothing");
    const std::string origin = answering ? "http://prefetch-scope.test:9" : "http://prefetch-scope-dead.test:9";
    std::mutex mu;
    std::vector<size_t> asked;
    auto lookup = [&](const Context& c, size_t i) -> ::zolva::Result<std::string> {
      {
        std::lock_guard<std::mutex> held(mu);
        asked.push_back(i);
      }
      const netidle::Attempt attempt = netidle::Attempt{true}.Started(c);
      if (i < 300 || !answering) {
        return netidle::RecordVerdict(origin, "GET " + origin + "/" + std::to_string(i),
                                      WrapText(netidle::ErrNoResponse(), "Connection reset by peer"), attempt);
      }
      netidle::RecordAnswer(origin);
      return std::to_string(i);
    };
    auto run = internal::prefetchAll<std::string>(
        Context::Background(), groups.size(), [](size_t) { return true; }, lookup, {},
        [&](size_t i) { return groups[i]; });
    if (answering) {
      EXPECT_FALSE(run.stopped) << run.stopped.Message();
      EXPECT_EQ(asked.size(), groups.size());
      for (size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(bool(run.answers[i].err), i < 300) << i;
    } else {
      ASSERT_TRUE(run.stopped);
      EXPECT_TRUE(Is(run.stopped, netidle::ErrOriginFailed()));
      EXPECT_LE(asked.size(), 2u * kLookups) << "the lookups went on past the verdict";
    }
  }
}

// The lookup whose last attempt took the verdict may be cancelled by the
// stop before it comes back with its failure, when a request the verdict
// turned away came in first: the run still reports the failure that judged
// the service, which names it once.
TEST(PrefetchAll, ReportsTheFailureThatJudgedWhenOnlyTurnedAwayRequestsCameBack) {
  const Error judged = WrapText(netidle::ErrNoResponse(), "GET http://127.0.0.1:9/a: Failed to connect");
  auto lookup = [&](const Context& c, size_t i) -> ::zolva::Result<std::string> {
    if (i == 0) {
      c.Wait();
      return c.Err();
    }
    return Wrap(netidle::NotAsked(judged, "GET http://127.0.0.1:9/b"), "failed to fetch b");
  };
  auto run = internal::prefetchAll<std::string>(Context::Background(), 50, [](size_t) { return true; }, lookup);
  ASSERT_TRUE(run.stopped);
  EXPECT_EQ(run.stopped.Message(), judged.Message());
}

}  // namespace
}  // namespace zolva::updatehashes
