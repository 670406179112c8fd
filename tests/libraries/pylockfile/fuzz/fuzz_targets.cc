/*
 * Runs untrusted bytes through one lockfile reader and checks that what it writes stays consistent
 * with what it read. FuzzReader drives one handler through parse, unedited write, edits and a
 * second write, and handlerFor supplies a fresh handler wherever a check must not see earlier
 * edits. Input the reader refuses ends the run with 0, while a broken invariant goes to broken,
 * whose abort the fuzzer or test process sees as a crash.
 */
#include "fuzz/fuzz_targets.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "libraries/pylockfile/pip_tools.h"
#include "libraries/pylockfile/pipenv.h"
#include "libraries/pylockfile/poetry.h"
#include "libraries/pylockfile/pylock.h"
#include "libraries/pylockfile/uv.h"

namespace zolva::pylockfile::fuzz {

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "pylockfile fuzz: %s\n", what);
  std::abort();
}

std::unique_ptr<Handler> handlerFor(Reader reader) {
  switch (reader) {
    case Reader::PipTools: return std::make_unique<PipToolsHandler>();
    case Reader::Pipenv: return std::make_unique<PipenvHandler>();
    case Reader::Poetry: return std::make_unique<PoetryHandler>();
    case Reader::Pdm: return std::make_unique<PdmHandler>();
    case Reader::Uv: return std::make_unique<UvHandler>();
    case Reader::Pylock: return std::make_unique<PylockHandler>();
  }
  // Every enumerator returns above, so only a value cast from outside the enum gets here.
  return nullptr;
}

// Formats whose rewritten text must still decode (requirements files always do).
bool reparsed(Reader r) { return r != Reader::PipTools; }

// Registry files derived from what the package lists: new hashes, new URLs,
// an unknown size, plus one new wheel and one new sdist.
std::vector<PyFile> registryFiles(const PyPackage& p, size_t seed) {
  std::vector<PyFile> out;
  // One hex digit repeated to the 64 characters of a SHA-256: seed 18 gives 18 % 16 = 2, so the
  // digest is all '2'.
  std::string digest(64, "0123456789abcdef"[seed % 16]);
  for (const PyFile& f : p.Files) {
    out.push_back(PyFile{f.Filename, "sha256:" + digest, "https://r.example/" + f.Filename,
                         static_cast<int64_t>(seed % 3), "https://r.example/simple"});
  }
  // A second hash of the first file: some writers list one entry per hash.
  if (!p.Files.empty()) {
    // When seed % 16 is 15 this digest equals the one above, so the file then comes twice with one
    // hash and two URLs.
    out.push_back(PyFile{p.Files[0].Filename, "sha256:" + std::string(64, 'f'), "https://r.example/2/" + p.Files[0].Filename, 0, ""});
  }
  // The wheel has a size but no URL and the sdist a URL but no size, so writers meet both gaps.
  out.push_back(PyFile{p.Name + "-" + p.Version + "-py3-none-any.whl", "sha256:" + digest, "", 7, ""});
  out.push_back(PyFile{p.Name + "-" + p.Version + ".tar.gz", "sha256:" + digest, "https://r.example/s.tar.gz", 0, ""});
  return out;
}

// Given back exactly the files it lists, a pylock.toml package needs no edit
// (packages listed twice, and files without a name, match otherwise).
void checkListedFilesChangeNothing(Reader reader, std::string_view text, const std::vector<PyPackage>& packages) {
  if (reader != Reader::Pylock) return;
  for (size_t i = 0; i < packages.size() && i < 4; ++i) {
    const PyPackage& p = packages[i];
    size_t same = 0;
    // The count includes p itself, so 1 means that no other entry shares its normalized name and
    // version.
    for (const PyPackage& q : packages) same += NormalizePyPIName(q.Name) == NormalizePyPIName(p.Name) && q.Version == p.Version;
    bool named = true;
    for (const PyFile& f : p.Files) named &= !f.Filename.empty();
    if (same != 1 || !named) continue;
    // A new handler for each package keeps the edits of the previous one out of the compared text.
    std::unique_ptr<Handler> h = handlerFor(reader);
    if (!h->Parse(text).ok()) broken("a second parse failed");
    h->UpdateHashes(p.Name, p.Version, p.Files, true);
    auto out = h->Marshal();
    if (!out.ok() || *out != text) broken("giving back the listed files changed the bytes");
  }
}

}  // namespace

Reader ReaderByName(std::string_view name) {
  if (name == "pip_tools") return Reader::PipTools;
  if (name == "pipenv") return Reader::Pipenv;
  if (name == "poetry") return Reader::Poetry;
  if (name == "pdm") return Reader::Pdm;
  if (name == "uv") return Reader::Uv;
  return Reader::Pylock;
}

int FuzzReader(Reader reader, const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<Handler> h = handlerFor(reader);
  if (!h->Parse(text).ok()) return 0;
  std::vector<PyPackage> packages = h->Packages();
  auto same = h->Marshal();
  if (!same.ok() || *same != text) broken("a write without edits changed the bytes");
  checkListedFilesChangeNothing(reader, text, packages);
  for (size_t i = 0; i < packages.size() && i < 4; ++i) {
    // Neighbouring packages get different digests, and even positions replace while odd ones
    // append. With size 100, package 0 has seed 100 (digit '4', file size 1) and package 1 has
    // seed 101 (digit '5', file size 2).
    h->UpdateHashes(packages[i].Name, packages[i].Version, registryFiles(packages[i], i + size), i % 2 == 0);
  }
  auto out = h->Marshal();
  if (!out.ok()) broken("Marshal failed");
  const MarshalReport& report = h->Report();
  // Each recorded edit must end up either applied or skipped: 3 recorded and 2 applied leave
  // exactly 1 skipped.
  if (report.Applied > report.Recorded || report.Applied + report.Skipped.size() != report.Recorded) {
    broken("edit report does not add up");
  }
  if (reparsed(reader)) {
    std::unique_ptr<Handler> again = handlerFor(reader);
    if (!again->Parse(*out).ok()) broken("the rewritten file no longer parses");
  }
  return 0;
}

}  // namespace zolva::pylockfile::fuzz
