// `zolva libraries update-hashes` against an index as a careless mirror
// runs it: digests of another kind than a lockfile pins (md5, sha1, sha512
// beside a sha256 pin), one wheel listed under both spellings of its
// project's name, a rebuild's wheel under a local version. Every lockfile
// takes only what is its own, and a second run changes nothing.
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "base/sha256.h"
#include "update_hashes_fixture.h"

namespace zolva::testing {
// (a namespace of its own: the e2e sources are built as one unit)
namespace mirror {

namespace fs = std::filesystem;

constexpr char kPyPI[] = "https://files.pythonhosted.org/packages/ab/cd/";

std::string hex(const std::string& seed) { return Sha256Hex(seed); }
// The PyPI digest a lockfile pins for a file.
std::string pypi(const std::string& file) { return hex(file + "pypi"); }

// One package's lockfile in each Python format, pinning the sha256 PyPI
// gives each of `files` (a wheel, then a source archive).
struct Lockfile {
  std::string name, text;
};

std::vector<Lockfile> lockfiles(const std::string& project, const std::string& version,
                                const std::vector<std::string>& files) {
  const std::string head = "name = \"" + project + "\"\nversion = \"" + version + "\"\n";
  std::string uvWheels, poetryFiles, pdmFiles, pylockWheels, uvSdist, pylockSdist, hashes, pipfileHashes;
  for (const std::string& f : files) {
    const std::string url = kPyPI + f, sha = "sha256:" + pypi(f);
    const bool wheel = f.ends_with(".whl");
    if (wheel) {
      uvWheels += "    { url = \"" + url + "\", hash = \"" + sha + "\", size = 20 },\n";
      pylockWheels += "\n[[packages.wheels]]\nfilename = \"" + f + "\"\nurl = \"" + url + "\"\nhashes.sha256 = \"" +
                      pypi(f) + "\"\n";
    } else {
      uvSdist = "sdist = { url = \"" + url + "\", hash = \"" + sha + "\", size = 10 }\n";
      pylockSdist = "\n[[packages.sdists]]\nfilename = \"" + f + "\"\nurl = \"" + url + "\"\nhashes.sha256 = \"" +
                    pypi(f) + "\"\n";
    }
    poetryFiles += "    {file = \"" + f + "\", hash = \"" + sha + "\"},\n";
    pdmFiles += "    {url = \"" + url + "\", hash = \"" + sha + "\"},\n";
    hashes += " \\\n    --hash=" + sha;
    pipfileHashes += std::string(pipfileHashes.empty() ? "" : ",\n") + "                \"" + sha + "\"";
  }
  return {
      {"uv.lock", "version = 1\nrevision = 2\nrequires-python = \">=3.11\"\n\n[[package]]\n" + head +
                      "source = { registry = \"https://pypi.org/simple\" }\n" + uvSdist + "wheels = [\n" + uvWheels +
                      "]\n"},
      {"poetry.lock", "[[package]]\n" + head + "files = [\n" + poetryFiles +
                          "]\n\n[metadata]\nlock-version = \"2.0\"\npython-versions = \"*\"\ncontent-hash = \"x\"\n"},
      {"pdm.lock", "[metadata]\ngroups = [\"default\"]\nstrategy = [\"static_urls\"]\nlock_version = \"4.5.0\"\n"
                   "content_hash = \"sha256:" + hex("content") + "\"\n\n[[package]]\n" + head + "files = [\n" +
                       pdmFiles + "]\n"},
      {"pylock.toml", "lock-version = \"1.0\"\ncreated-by = \"test\"\n\n[[packages]]\n" + head +
                          "index = \"https://pypi.org/simple\"\n" + pylockSdist + pylockWheels},
      {"requirements.txt", project + "==" + version + hashes + "\n"},
      {"Pipfile.lock", "{\n    \"_meta\": {\"sources\": [{\"name\": \"pypi\", \"url\": \"https://pypi.org/simple\"}]},\n"
                       "    \"default\": {\n        \"" + project + "\": {\n            \"hashes\": [\n" +
                           pipfileHashes + "\n            ],\n            \"version\": \"==" + version +
                           "\"\n        }\n    },\n    \"develop\": {}\n}\n"},
  };
}

// An index link: the file below /files/ with `fragment` ("sha256=…").
std::string link(const std::string& file, const std::string& fragment) {
  return "<a href=\"/files/" + file + "#" + fragment + "\">" + file + "</a>\n";
}

class UpdateHashesMirrorE2E : public UpdateHashesOnIndex {
 protected:
  UpdateHashesMirrorE2E() : UpdateHashesOnIndex("zolva-update-hashes-mirror") {}
  // Rewrites `lock` with --replace, then again: the second run must change
  // nothing. The text after the first.
  std::string replacedTwice(const Lockfile& lock, ProgramResult* first) {
    write(lock.name, lock.text);
    *first = zolva({lock.name, "--replace"});
    EXPECT_EQ(first->status, 0) << first->err;
    const std::string once = read(lock.name);
    ProgramResult again = zolva({lock.name, "--replace"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read(lock.name), once) << "a second run changed the file";
    return once;
  }
};

// An index that publishes an md5 or sha1 (or a sha512 beside a sha256 pin)
// for a file gives no lockfile that digest: the entry keeps its own pin
// for that file, and the run names it. A requirements file takes any of
// pip's three, whatever its own hashes are: the index's sha512 beside its
// sha256, and over its own sha512 pins the index's sha256.
TEST_F(UpdateHashesMirrorE2E, ALockfileTakesOnlyTheDigestItsInstallerTakes) {
  const std::string wheel = "demo-1.0-py3-none-any.whl", sdist = "demo-1.0.tar.gz";
  const std::string md5 = hex("md5").substr(0, 32), sha1 = hex("sha1").substr(0, 40);
  const std::string sha512 = hex("sha512-a") + hex("sha512-b"), zvr = hex("zvr");
  for (const Lockfile& lock : lockfiles("demo", "1.0", {wheel, sdist})) {
    SCOPED_TRACE(lock.name);
    const bool pips = lock.name == "requirements.txt";
    const std::string taken = pips ? "sha256 or sha384 or sha512" : "sha256";
    // Only weaker digests: nothing is written, and the package is left.
    reg_.SetSimplePage("/python/simple", "demo", link(wheel, "md5=" + md5) + link(sdist, "sha1=" + sha1));
    ProgramResult r;
    EXPECT_EQ(replacedTwice(lock, &r), lock.text);
    EXPECT_TRUE(has(r.out, "Packages: 1 total, 0 updated, 0 already current, 0 not in Zolvane, 1 left as they were\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "demo==1.0: the registry publishes no " + taken + " for " + wheel + ", " + sdist +
                               "; left as it was\n")) << r.out;

    // A sha512 for the wheel beside a sha256 for the archive: the archive
    // takes the index's, the wheel keeps PyPI's, but where pip reads it.
    reg_.SetSimplePage("/python/simple", "demo", link(wheel, "sha512=" + sha512) + link(sdist, "sha256=" + zvr));
    const std::string now = replacedTwice(lock, &r);
    EXPECT_TRUE(has(now, zvr)) << now;
    EXPECT_EQ(has(now, pypi(wheel)), !pips) << now;
    EXPECT_EQ(has(now, "sha512:" + sha512), pips) << now;
    EXPECT_TRUE(has(r.out, "Packages: 1 total, 1 updated")) << r.out;
    EXPECT_EQ(has(r.out, "demo==1.0: the registry publishes no sha256 for " + wheel + "\n"), !pips) << r.out;
    fs::remove(dir_ + "/work/" + lock.name);
  }
  // A requirements file pinned in sha512 takes the index's sha256 as well.
  const std::string pins = "demo==1.0 \\\n    --hash=sha512:" + hex("w") + hex("w") + " \\\n    --hash=sha512:" +
                           hex("s") + hex("s") + "\n";
  reg_.SetSimplePage("/python/simple", "demo", link(wheel, "sha512=" + sha512) + link(sdist, "sha256=" + zvr));
  ProgramResult r;
  const std::string now = replacedTwice({"requirements.txt", pins}, &r);
  EXPECT_TRUE(has(now, "--hash=sha512:" + sha512) && has(now, "--hash=sha256:" + zvr)) << now;
  EXPECT_FALSE(has(now, hex("w") + hex("w"))) << now;
  EXPECT_FALSE(has(r.out, "publishes no")) << r.out;
}

// The files a lockfile names and the sha256 digest each carries, as
// Python's own TOML reader reads them (a requirements file or Pipfile.lock
// names none); none when python3 or tomllib is missing.
std::optional<std::vector<std::pair<std::string, std::string>>> namedDigests(const std::string& path) {
  ProgramOptions o;
  o.path = "/usr/bin/python3";
  o.args = {"-c",
            "import json, sys, tomllib\n"
            "doc = tomllib.load(open(sys.argv[1], 'rb'))\n"
            "base = lambda u: u.rsplit('/', 1)[-1]\n"
            "out = []\n"
            "for p in doc.get('package', []) + doc.get('packages', []):\n"
            "    arts = p.get('files', []) + ([p['sdist']] if 'sdist' in p else []) + p.get('sdists', [])\n"
            "    for a in arts + p.get('wheels', []):\n"
            "        name = a.get('file') or a.get('filename') or base(a['url'])\n"
            "        digest = a['hashes']['sha256'] if 'hashes' in a else a['hash'].split(':', 1)[1]\n"
            "        out.append([name, digest])\n"
            "print(json.dumps(out))\n",
            path};
  if (!fs::exists(o.path)) return std::nullopt;
  ProgramResult r = RunProgram(o);
  if (r.status != 0 && has(r.err, "No module named 'tomllib'")) return std::nullopt;
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.status != 0) return std::nullopt;
  return nlohmann::json::parse(r.out).get<std::vector<std::pair<std::string, std::string>>>();
}

// An index listing one wheel under both spellings of its project's name
// (as an index that kept an old upload beside a rebuild does) serves two
// files: in every lockfile, in either order, the line of each name carries
// that file's hash, never the other's.
TEST_F(UpdateHashesMirrorE2E, EachSpellingOfAWheelKeepsItsOwnHash) {
  const std::string underscore = "jaraco_functools-4.4.0-py3-none-any.whl";
  const std::string dotted = "jaraco.functools-4.4.0-py3-none-any.whl";
  const std::string sdist = "jaraco_functools-4.4.0.tar.gz";
  const std::map<std::string, std::string> served = {
      {underscore, hex("underscore-zvr")}, {dotted, hex("dotted-zvr")}, {sdist, hex("sdist-zvr")}};
  const std::string pages[] = {
      link(dotted, "sha256=" + served.at(dotted)) + link(underscore, "sha256=" + served.at(underscore)) +
          link(sdist, "sha256=" + served.at(sdist)),
      link(underscore, "sha256=" + served.at(underscore)) + link(dotted, "sha256=" + served.at(dotted)) +
          link(sdist, "sha256=" + served.at(sdist)),
  };
  for (const std::string& page : pages) {
    reg_.SetSimplePage("/python/simple", "jaraco-functools", page);
    for (const Lockfile& lock : lockfiles("jaraco.functools", "4.4.0", {underscore, sdist})) {
      SCOPED_TRACE(lock.name + (page == pages[0] ? ", dotted first" : ", underscore first"));
      ProgramResult r;
      const std::string now = replacedTwice(lock, &r);
      EXPECT_TRUE(has(now, served.at(underscore))) << now;
      EXPECT_FALSE(has(now, pypi(underscore))) << now;
      // A requirements file and Pipfile.lock hold hashes without names.
      if (lock.name != "requirements.txt" && lock.name != "Pipfile.lock") {
        if (auto named = namedDigests(dir_ + "/work/" + lock.name)) {
          for (const auto& [file, digest] : *named) EXPECT_EQ(digest, served.at(file)) << file;
        }
      }
      fs::remove(dir_ + "/work/" + lock.name);
    }
  }
}

// PDM writes a package once more for each set of its extras: every block
// takes the index's files, and none is said to lack them.
TEST_F(UpdateHashesMirrorE2E, EveryPDMBlockOfAPackageTakesTheIndexsFiles) {
  const std::string wheel = "coverage-7.4.0-cp312-cp312-manylinux_2_17_x86_64.whl", sdist = "coverage-7.4.0.tar.gz";
  reg_.SetSimplePage("/python/simple", "coverage",
                     link(wheel, "sha256=" + hex("wheel-zvr")) + link(sdist, "sha256=" + hex("sdist-zvr")));
  std::string pdm = lockfiles("coverage", "7.4.0", {wheel, sdist})[2].text;
  const size_t block = pdm.find("[[package]]");
  pdm += "\n" + pdm.substr(block);
  pdm.insert(pdm.rfind("files = ["), "extras = [\"toml\"]\n");
  ProgramResult r;
  const std::string now = replacedTwice({"pdm.lock", pdm}, &r);
  EXPECT_TRUE(has(r.out, "Packages: 2 total, 2 updated, 0 already current, 0 not in Zolvane\n")) << r.out;
  EXPECT_FALSE(has(r.out, "lacks")) << r.out;
  EXPECT_FALSE(has(now, kPyPI)) << now;
}

// A rebuild's wheel under a local version ("1.0+zvr.1") takes the place of
// the plain version's wheel through its tags, in the lockfiles that match
// wheels so (and in hash lists, whose "==1.0" pip takes it for); Poetry and
// PDM, which install the files of the version they lock, keep theirs. A
// second run finds each current.
TEST_F(UpdateHashesMirrorE2E, ARebuildsWheelUnderALocalVersionTakesThePlainOnesPlace) {
  const std::string wheel = "demo-1.0-py3-none-any.whl", rebuilt = "demo-1.0+zvr.1-py3-none-any.whl";
  const std::string sdist = "demo-1.0.tar.gz", digest = hex("rebuilt");
  reg_.SetSimplePage("/python/simple", "demo",
                     link(rebuilt, "sha256=" + digest) + link(sdist, "sha256=" + hex("sdist-zvr")));
  for (const Lockfile& lock : lockfiles("demo", "1.0", {wheel, sdist})) {
    SCOPED_TRACE(lock.name);
    ProgramResult r;
    const std::string now = replacedTwice(lock, &r);
    if (lock.name == "poetry.lock" || lock.name == "pdm.lock") {
      EXPECT_TRUE(has(r.out, "Packages: 1 total, 0 updated, 0 already current, 0 not in Zolvane, 1 partly updated\n"))
          << r.out;
      EXPECT_TRUE(has(now, pypi(wheel))) << now;
      EXPECT_FALSE(has(now, digest)) << now;
      fs::remove(dir_ + "/work/" + lock.name);
      continue;
    }
    EXPECT_TRUE(has(r.out, "Packages: 1 total, 1 updated, 0 already current, 0 not in Zolvane\n")) << r.out;
    EXPECT_TRUE(has(now, digest)) << now;
    EXPECT_FALSE(has(now, pypi(wheel))) << now;
    if (lock.name == "uv.lock" || lock.name == "pylock.toml") {
      EXPECT_TRUE(has(now, "/files/" + rebuilt)) << now;
    }
    fs::remove(dir_ + "/work/" + lock.name);
  }
}

// An edit the codec cannot place (a file to add to a poetry.lock that lists
// its files as [[package.files]] tables) fails the run in every format:
// JSON lists it and exits as text does.
TEST_F(UpdateHashesMirrorE2E, AnEditThatCannotBePlacedFailsInEveryFormat) {
  const std::string sdist = "certifi-2020.6.20.tar.gz", wheel = "certifi-2020.6.20-py3-none-any.whl";
  const std::string text = "[[package]]\nname = \"certifi\"\nversion = \"2020.6.20\"\n\n[[package.files]]\nfile = \"" +
                           sdist + "\"\nhash = \"sha256:" + pypi(sdist) +
                           "\"\n\n[metadata]\nlock-version = \"2.0\"\npython-versions = \"*\"\ncontent-hash = \"x\"\n";
  reg_.SetSimplePage("/python/simple", "certifi", link(wheel, "sha256=" + hex("wheel-zvr")));
  for (const std::string format : {"text", "json"}) {
    SCOPED_TRACE(format);
    write("poetry.lock", text);
    auto r = zolva({"poetry.lock", "-o", format});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "1 lockfile entries could not be edited")) << r.err;
    if (format == "json") {
      nlohmann::json doc = nlohmann::json::parse(r.out);
      ASSERT_EQ(doc["errors"].size(), 1u);
      EXPECT_EQ(doc["errors"][0], "certifi==2020.6.20: not updated: files listed as [[package.files]] tables");
    }
    EXPECT_EQ(read("poetry.lock"), text);
  }
}

}  // namespace mirror
}  // namespace zolva::testing
