// `zolva libraries update-hashes` on Python lockfiles whose files the index
// names otherwise: a source archive written as older tools wrote it
// ("markdown-it-py-3.0.0.tar.gz") is the index's file of that version.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files.h"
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

}  // namespace python_files
}  // namespace zolva::testing
