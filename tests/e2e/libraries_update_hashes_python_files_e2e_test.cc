// `zolva libraries update-hashes` on Python lockfiles whose files the index
// names otherwise or serves only in part: a source archive written as older
// tools wrote it ("markdown-it-py-3.0.0.tar.gz") is the index's file of that
// version, and a package some of whose files the index lacks is said to be
// so and never left with files of two indexes.
#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/files.h"
#include "base/json.h"
#include "base/sha256.h"
#include "fake/librariesregistry/fake_registry.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
// (a namespace of its own: the e2e sources are built as one unit)
namespace python_files {

namespace fs = std::filesystem;

constexpr char kPyPI[] = "https://files.pythonhosted.org/packages/";

std::string hex(const std::string& seed) { return Sha256Hex(seed); }

// A uv.lock package from PyPI with its source archive and wheels, each
// file's hash made from its name and `mark`.
std::string uvPackage(const std::string& name, const std::string& version, const std::string& sdist,
                      const std::vector<std::string>& wheels) {
  std::string out = "[[package]]\nname = \"" + name + "\"\nversion = \"" + version +
                    "\"\nsource = { registry = \"https://pypi.org/simple\" }\n";
  if (!sdist.empty()) {
    out += "sdist = { url = \"" + std::string(kPyPI) + sdist + "\", hash = \"sha256:" + hex(sdist + "pypi") +
           "\", size = 10 }\n";
  }
  if (!wheels.empty()) {
    out += "wheels = [\n";
    for (const std::string& w : wheels) {
      out += "    { url = \"" + std::string(kPyPI) + w + "\", hash = \"sha256:" + hex(w + "pypi") + "\", size = 20 },\n";
    }
    out += "]\n";
  }
  return out + "\n";
}

std::string uvLock(const std::string& packages) {
  return "version = 1\nrevision = 2\nrequires-python = \">=3.11\"\n\n" + packages;
}

class UpdateHashesPythonFilesE2E : public ::testing::Test {
 protected:
  static constexpr char kNowhere[] = "http://127.0.0.1:1";
  void SetUp() override {
    dir_ = MakeTempDir("zolva-update-hashes-python-files");
    fs::create_directories(dir_ + "/work");
    ASSERT_FALSE(reg_.Start().empty());
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/work/" + name) << text; }
  std::string read(const std::string& name) {
    return *files::ReadFile(dir_ + "/work/" + name, files::Confinement::OwnTemporary());
  }
  ProgramResult zolva(std::vector<std::string> args) {
    args.insert(args.end(), {"--ecosystems-url", reg_.url(), "--no-auth"});
    ProgramOptions o = UpdateHashesProgram(dir_, args, kNowhere);
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }
  // The index serves these files of one package, each with the hash made
  // from its name and "zvr".
  // `samePyPIBytes` names a file served with PyPI's bytes.
  void serve(const std::string& page, const std::vector<std::string>& files, const std::string& samePyPIBytes = "") {
    std::string html;
    for (const std::string& f : files) {
      const std::string digest = hex(f + (f == samePyPIBytes ? "pypi" : "zvr"));
      html += "<a href=\"/files/" + f + "#sha256=" + digest + "\">" + f + "</a>\n";
    }
    reg_.SetSimplePage("/python/simple", page, html);
  }
  std::string index() const { return reg_.url() + "/python/simple"; }
  std::string dir_;
  fake::LibrariesRegistry reg_;
};

// Source archives whose name part holds "-", served as PyPI names them or
// in the normalised spelling, are the index's files of their version: none
// stays on PyPI (nor does a wheel of PyPI's own bytes beside them), and a
// project that ships only such an archive is in the index. The rewrite
// reads back: a second run finds every package current.
TEST_F(UpdateHashesPythonFilesE2E, OldStyleSourceArchivesAreTheIndexsFiles) {
  const std::string mdSdist = "markdown-it-py-3.0.0.tar.gz", mdWheel = "markdown_it_py-3.0.0-py3-none-any.whl";
  const std::string duSdist = "python-dateutil-2.9.0.post0.tar.gz",
                    duWheel = "python_dateutil-2.9.0.post0-py2.py3-none-any.whl";
  const std::string cpu = "py-cpuinfo-9.0.0.tar.gz";
  serve("markdown-it-py", {mdWheel, mdSdist}, mdWheel);
  serve("python-dateutil", {duWheel, "python_dateutil-2.9.0.post0.tar.gz"});  // the normalised spelling
  serve("py-cpuinfo", {cpu});
  write("uv.lock", uvLock(uvPackage("markdown-it-py", "3.0.0", mdSdist, {mdWheel}) +
                          uvPackage("python-dateutil", "2.9.0.post0", duSdist, {duWheel}) +
                          uvPackage("py-cpuinfo", "9.0.0", cpu, {})));
  auto r = zolva({"uv.lock"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Packages: 3 total, 3 updated, 0 already current, 0 not in Zolvane\n")) << r.out;
  const std::string now = read("uv.lock");
  EXPECT_FALSE(has(now, kPyPI)) << now;
  EXPECT_FALSE(has(now, "pypi.org")) << now;
  for (const std::string& f : {mdSdist, duWheel, cpu}) {
    EXPECT_TRUE(has(now, "{ url = \"" + reg_.url() + "/files/" + f + "\", hash = \"sha256:" + hex(f + "zvr") + "\""))
        << f << "\n" << now;
  }
  EXPECT_TRUE(has(now, "{ url = \"" + reg_.url() + "/files/" + mdWheel + "\", hash = \"sha256:" + hex(mdWheel + "pypi")))
      << now;
  EXPECT_TRUE(has(now, reg_.url() + "/files/python_dateutil-2.9.0.post0.tar.gz\", hash = \"sha256:" +
                           hex("python_dateutil-2.9.0.post0.tar.gzzvr")))
      << now;
  auto again = zolva({"uv.lock"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(has(again.out, "Packages: 3 total, 0 updated, 3 already current, 0 not in Zolvane\n")) << again.out;
  EXPECT_EQ(read("uv.lock"), now);
}

// Real lockfiles (Poetry's own, one of PDM's, whose archives include
// "pytest-github-actions-annotate-failures-0.1.8.tar.gz" and
// "charset-normalizer-2.0.12.tar.gz"), with every file they name served by
// the index under that name: a replace leaves none of their old hashes.
TEST_F(UpdateHashesPythonFilesE2E, RealLockfilesKeepNoFileOfTheirOldIndex) {
  const std::string testdata = std::string(ZOLVA_SOURCE_DIR) + "/tests/libraries/pylockfile/testdata/";
  const RE2 package(R"re(\[\[package\]\]\nname = "([^"]+)"\nversion = "[^"]+"\n)re");
  const RE2 file(R"re(\{(?:file|url) = "(?:[^"]*/)?([^"/]+)", hash = "sha256:([0-9a-f]{64})"\})re");
  for (const char* name : {"poetry.lock", "pdm.lock"}) {
    SCOPED_TRACE(name);
    const std::string text = *files::ReadFile(testdata + name, files::Confinement::OwnTemporary());
    std::vector<std::string> old;
    int packages = 0, oldStyle = 0;
    // Each package's block runs to the next one.
    re2::StringPiece rest(text);
    std::string project;
    std::map<std::string, std::vector<std::string>> pages;
    while (RE2::FindAndConsume(&rest, package, &project)) {
      ++packages;
      const size_t end = std::string_view(rest.data(), rest.size()).find("[[package]]");
      re2::StringPiece block(rest.data(), end == std::string_view::npos ? rest.size() : end);
      std::string filename, digest;
      std::string normalized = project;
      std::replace(normalized.begin(), normalized.end(), '_', '-');
      std::replace(normalized.begin(), normalized.end(), '.', '-');
      std::transform(normalized.begin(), normalized.end(), normalized.begin(), ::tolower);
      while (RE2::FindAndConsume(&block, file, &filename, &digest)) {
        pages[normalized].push_back(filename);
        old.push_back(digest);
        if (filename.find(normalized + "-") == 0 && normalized.find('-') != std::string::npos &&
            filename.find(".whl") == std::string::npos) {
          ++oldStyle;
        }
      }
    }
    ASSERT_GT(packages, 5);
    EXPECT_GT(oldStyle, 0);
    for (const auto& [page, names] : pages) serve(page, names);
    write(name, text);
    auto r = zolva({name, "--replace"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, " 0 not in Zolvane")) << r.out;
    EXPECT_FALSE(has(r.out, "serves only some files")) << r.out;
    const std::string now = read(name);
    for (const std::string& d : old) EXPECT_FALSE(has(now, d)) << d;
    fs::remove(dir_ + "/work/" + name);
  }
}

// Every codec asks the same question of the index: a project whose only
// file is an old-style source archive is in it, whatever the lockfile.
TEST_F(UpdateHashesPythonFilesE2E, EveryFormatFindsAnOldStyleOnlyArchive) {
  const std::string cpu = "py-cpuinfo-9.0.0.tar.gz", old = hex(cpu + "pypi"), zvr = hex(cpu + "zvr");
  serve("py-cpuinfo", {cpu});
  const std::string url = std::string(kPyPI) + cpu;
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"uv.lock", uvLock(uvPackage("py-cpuinfo", "9.0.0", cpu, {}))},
      {"requirements.txt", "py-cpuinfo==9.0.0 \\\n    --hash=sha256:" + old + "\n"},
      {"Pipfile.lock",
       "{\n    \"_meta\": {\"sources\": [{\"name\": \"pypi\", \"url\": \"https://pypi.org/simple\"}]},\n"
       "    \"default\": {\n        \"py-cpuinfo\": {\n            \"hashes\": [\n                \"sha256:" +
           old + "\"\n            ],\n            \"version\": \"==9.0.0\"\n        }\n    },\n    \"develop\": {}\n}\n"},
      {"poetry.lock", "[[package]]\nname = \"py-cpuinfo\"\nversion = \"9.0.0\"\nfiles = [\n    {file = \"" + cpu +
                          "\", hash = \"sha256:" + old + "\"},\n]\n\n[metadata]\nlock-version = \"2.0\"\n"
                          "python-versions = \"*\"\ncontent-hash = \"x\"\n"},
      {"pylock.toml", "lock-version = \"1.0\"\ncreated-by = \"test\"\n\n[[packages]]\nname = \"py-cpuinfo\"\n"
                      "version = \"9.0.0\"\nindex = \"https://pypi.org/simple\"\nsdist = {name = \"" + cpu +
                          "\", url = \"" + url + "\", hashes = {sha256 = \"" + old + "\"}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.name, c.text);
    auto r = zolva({c.name, "--replace"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Packages: 1 total, 1 updated, 0 already current, 0 not in Zolvane\n")) << r.out;
    const std::string now = read(c.name);
    EXPECT_TRUE(has(now, zvr)) << now;
    EXPECT_FALSE(has(now, old)) << now;
    EXPECT_FALSE(has(now, kPyPI)) << now;
    fs::remove(dir_ + "/work/" + c.name);
  }
}

// An index that lacks some of a package's files (yarl without its Linux
// wheels): a replacing run leaves that package as it was and says so, in
// the text and in the JSON, while the fully served one is switched; no
// entry ends with files of two indexes. An append gives the served files'
// hashes and counts the package as partly updated.
TEST_F(UpdateHashesPythonFilesE2E, APackageTheIndexServesInPartIsSaidAndNeverSplit) {
  const std::string sdist = "yarl-1.9.4.tar.gz", mac = "yarl-1.9.4-cp312-cp312-macosx_11_0_arm64.whl",
                    win = "yarl-1.9.4-cp312-cp312-win_amd64.whl",
                    linux = "yarl-1.9.4-cp312-cp312-manylinux_2_17_x86_64.manylinux2014_x86_64.whl",
                    arm = "yarl-1.9.4-cp312-cp312-manylinux_2_17_aarch64.manylinux2014_aarch64.whl";
  const std::string idna = "idna-3.7-py3-none-any.whl", idnaSdist = "idna-3.7.tar.gz";
  serve("yarl", {sdist, mac, win});
  serve("idna", {idna, idnaSdist});
  const std::string yarl = uvPackage("yarl", "1.9.4", sdist, {linux, arm, mac, win});
  write("uv.lock", uvLock(uvPackage("idna", "3.7", idnaSdist, {idna}) + yarl));
  auto r = zolva({"uv.lock"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Packages: 2 total, 1 updated, 0 already current, 0 not in Zolvane, 1 left as they were\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "Left as they were: 1 package(s) of which the registry serves only some files\n"
                         "  yarl==1.9.4: the registry lacks 2 of its 5 files (" + linux + ", " + arm + ")\n"))
      << r.out;
  const std::string now = read("uv.lock");
  EXPECT_TRUE(has(now, yarl)) << now;  // byte for byte
  EXPECT_TRUE(has(now, "[[package]]\nname = \"idna\"\nversion = \"3.7\"\nsource = { registry = \"" + index() + "\" }\n"))
      << now;
  EXPECT_TRUE(has(now, reg_.url() + "/files/" + idnaSdist)) << now;

  write("uv.lock", uvLock(yarl));
  auto json = zolva({"uv.lock", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  nlohmann::json doc = nlohmann::json::parse(json.out);  // one document, nothing else
  EXPECT_EQ(doc["updatedPackages"], 0) << json.out;
  ASSERT_TRUE(doc.contains("skippedPartlyServed")) << json.out;
  const nlohmann::json& left = doc["skippedPartlyServed"];
  ASSERT_EQ(left.size(), 1u) << json.out;
  EXPECT_EQ(left[0]["name"], "yarl");
  EXPECT_EQ(left[0]["version"], "1.9.4");
  EXPECT_EQ(left[0]["files"], 5);
  EXPECT_EQ(left[0]["missingFiles"], (std::vector<std::string>{linux, arm}));
  EXPECT_EQ(read("uv.lock"), uvLock(yarl));

  // Poetry's append keeps every file of its own index beside the served ones.
  const std::string poetry = "[[package]]\nname = \"yarl\"\nversion = \"1.9.4\"\nfiles = [\n    {file = \"" + linux +
                             "\", hash = \"sha256:" + hex(linux + "pypi") + "\"},\n    {file = \"" + mac +
                             "\", hash = \"sha256:" + hex(mac + "pypi") + "\"},\n]\n\n[metadata]\nlock-version = "
                             "\"2.0\"\npython-versions = \"*\"\ncontent-hash = \"x\"\n";
  write("poetry.lock", poetry);
  auto appended = zolva({"poetry.lock"});
  ASSERT_EQ(appended.status, 0) << appended.err;
  EXPECT_TRUE(has(appended.out, "Packages: 1 total, 0 updated, 0 already current, 0 not in Zolvane, 1 partly updated\n"))
      << appended.out;
  EXPECT_TRUE(has(appended.out, "Partly updated: 1 package(s) of which the registry serves only some files\n"
                                "  yarl==1.9.4: the registry lacks 1 of its 2 files (" + linux + ")\n"))
      << appended.out;
  const std::string after = read("poetry.lock");
  EXPECT_TRUE(has(after, hex(linux + "pypi")) && has(after, hex(mac + "pypi")) && has(after, hex(mac + "zvr")))
      << after;
  write("poetry.lock", poetry);
  auto replaced = zolva({"poetry.lock", "--replace", "-o", "json"});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_TRUE(has(replaced.out, "\"skippedPartlyServed\"")) << replaced.out;
  EXPECT_EQ(read("poetry.lock"), poetry);
}

// Each file a pdm.lock or pylock.toml names, as Python's own TOML reader
// reads it: file name, URL and sha256 digest; empty when python3 or tomllib
// is missing.
std::vector<std::vector<std::string>> filesAsTomllibReadsThem(const std::string& path) {
  ProgramOptions o;
  o.path = "/usr/bin/python3";
  o.args = {"-c",
            "import json, sys, tomllib\n"
            "doc = tomllib.load(open(sys.argv[1], 'rb'))\n"
            "out = []\n"
            "for p in doc.get('package', []):\n"
            "    for f in p['files']:\n"
            "        out.append([f['url'].rsplit('/', 1)[1], f['url'], f['hash'].removeprefix('sha256:')])\n"
            "for p in doc.get('packages', []):\n"
            "    for f in p.get('wheels', []) + ([p['sdist']] if 'sdist' in p else []):\n"
            "        out.append([f.get('name') or f['url'].rsplit('/', 1)[1], f['url'], f['hashes']['sha256']])\n"
            "print(json.dumps(out))\n",
            path};
  if (!fs::exists(o.path)) return {};
  ProgramResult r = RunProgram(o);
  if (r.status != 0 && has(r.err, "No module named 'tomllib'")) return {};
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0 ? nlohmann::json::parse(r.out).get<std::vector<std::vector<std::string>>>()
                       : std::vector<std::vector<std::string>>();
}

// A package that takes a file of other bytes moves to the index whole: in
// a pdm.lock, whose entries are installed from their URL and held to their
// hash, and in a pylock.toml, the URL moves with the hash, and a file of
// PyPI's own bytes follows at the index's URL. A package none of whose files
// has other bytes stays on PyPI whole. The rewrite reads back with the
// program's reader (a second run finds every package current) and with
// Python's TOML reader, every URL and hash of one index.
TEST_F(UpdateHashesPythonFilesE2E, APackageThatMovesTakesEveryFileToTheIndex) {
  const std::string sdist = "attrs-23.2.0.tar.gz", wheel = "attrs-23.2.0-py3-none-any.whl",
                    idna = "idna-3.7-py3-none-any.whl";
  serve("attrs", {wheel, sdist}, wheel);
  serve("idna", {idna}, idna);
  auto pypi = [](const std::string& f) { return std::string(kPyPI) + "ab/cd/" + f; };
  auto old = [](const std::string& f) { return hex(f + "pypi"); };
  auto pdmFile = [&](const std::string& f) {
    return "    {url = \"" + pypi(f) + "\", hash = \"sha256:" + old(f) + "\"},\n";
  };
  auto pdmPackage = [](const std::string& name, const std::string& version, const std::string& files) {
    return "[[package]]\nname = \"" + name + "\"\nversion = \"" + version +
           "\"\nrequires_python = \">=3.8\"\nsummary = \"\"\ngroups = [\"default\"]\nfiles = [\n" + files + "]\n\n";
  };
  const std::string pdm =
      "# This file is @generated by PDM.\n# It is not intended for manual editing.\n\n[metadata]\n"
      "groups = [\"default\"]\nstrategy = [\"inherit_metadata\", \"static_urls\"]\nlock_version = \"4.5.0\"\n"
      "content_hash = \"sha256:" + hex("content") + "\"\n\n[[metadata.targets]]\nrequires_python = \">=3.8\"\n\n" +
      pdmPackage("attrs", "23.2.0", pdmFile(wheel) + pdmFile(sdist)) + pdmPackage("idna", "3.7", pdmFile(idna));
  auto pylockFile = [&](const std::string& f) {
    return "{name = \"" + f + "\", url = \"" + pypi(f) + "\", hashes = {sha256 = \"" + old(f) + "\"}}";
  };
  const std::string pylock =
      "lock-version = \"1.0\"\ncreated-by = \"pdm\"\nrequires-python = \">=3.8\"\n\n"
      "[[packages]]\nname = \"attrs\"\nversion = \"23.2.0\"\nindex = \"https://pypi.org/simple\"\nsdist = " +
      pylockFile(sdist) + "\nwheels = [\n    " + pylockFile(wheel) +
      ",\n]\n\n[[packages]]\nname = \"idna\"\nversion = \"3.7\"\nindex = \"https://pypi.org/simple\"\nwheels = [\n    " +
      pylockFile(idna) + ",\n]\n";
  const std::string idnaLines[] = {pdmFile(idna), pylockFile(idna)};
  int n = 0;
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"pdm.lock", pdm}, {"pylock.toml", pylock}}) {
    SCOPED_TRACE(name);
    write(name, text);
    auto r = zolva({name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Packages: 2 total, 1 updated, 1 already current, 0 not in Zolvane\n")) << r.out;
    const std::string now = read(name);
    EXPECT_TRUE(has(now, idnaLines[n++])) << now;  // byte for byte
    auto again = zolva({name});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(has(again.out, "Packages: 2 total, 0 updated, 2 already current, 0 not in Zolvane\n")) << again.out;
    EXPECT_EQ(read(name), now);
    const std::string served = reg_.url() + "/files/";
    for (const std::string& f : {sdist, wheel}) {
      EXPECT_TRUE(has(now, served + f)) << now;
      EXPECT_FALSE(has(now, pypi(f))) << now;
    }
    for (const auto& file : filesAsTomllibReadsThem(dir_ + "/work/" + name)) {
      ASSERT_EQ(file.size(), 3u);
      const std::string& f = file[0];
      if (f == idna) {
        EXPECT_EQ(file[1], pypi(f));
        EXPECT_EQ(file[2], old(f));
        continue;
      }
      EXPECT_EQ(file[1], served + f);
      EXPECT_EQ(file[2], hex(f + (f == wheel ? "pypi" : "zvr"))) << f;
    }
    fs::remove(dir_ + "/work/" + name);
  }
}

}  // namespace python_files
}  // namespace zolva::testing
