/*
 * Checks arbitrary bytes against properties the JSON readers and lockfile codecs must keep, and
 * aborts the process at the first one broken. An input that a parser refuses ends its check
 * quietly, so only accepted input can fail. The JSON entry first compares two readers with each
 * other, then compares the parsed tree with the in-place locators. The lockfile entries hand a
 * pair of handlers to one shared routine: the first parses, rewrites and marshals, the second
 * reads the result back.
 */
#include "fuzz_entries.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "base/json_edit.h"
#include "base/strict_json.h"
#include "libraries/lockfile/bun.h"
#include "libraries/lockfile/npm.h"

namespace zolva::lockfileprobe {

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

const char kNewIntegrity[] = "sha512-fuzzfuzzfuzz==";

// Every package rewritten, one copy at a time where the codec edits copies:
// the result reads back with the same packages, and an entry from no
// registry (a bundled one among them) keeps its hash.
void checkCodec(jslockfile::Handler& h, std::string_view input, jslockfile::Handler& again) {
  if (!h.Parse(input).ok()) return;
  auto same = h.Marshal();
  require(same.ok() && *same == input, "a write without edits gives the input");
  auto pkgs = h.Packages();
  // A null result means the handler edits by name and version, which may cover several entries at
  // once. The copy checks at the end are then skipped.
  auto* copies = dynamic_cast<jslockfile::CopyEditor*>(&h);
  // The list was taken before the first edit, so each Integrity in it is still the original hash,
  // which the final comparison relies on.
  for (const auto& p : pkgs) {
    if (copies) copies->UpdateCopyIntegrity(p, kNewIntegrity);
    else h.UpdateIntegrity(p.LockfileName(), p.Version, kNewIntegrity);
  }
  auto out = h.Marshal();
  if (!out.ok()) return;  // a refusal (a null integrity, a needless escape) is an answer
  require(again.Parse(*out).ok(), "the rewritten document reads back");
  auto back = again.Packages();
  require(back.size() == pkgs.size(), "the rewritten document lists the same packages");
  if (copies == nullptr) return;
  // Keyed by CopyKey, since one name and version may occur as several copies with different
  // sources.
  std::map<std::string, std::string> kept;
  for (const auto& p : pkgs)
    if (!p.LocalSource().empty()) kept[p.CopyKey()] = p.Integrity;
  for (const auto& p : back)
    if (auto it = kept.find(p.CopyKey()); it != kept.end())
      require(p.Integrity == it->second, "an entry from no registry keeps its hash");
}

// Compares kinds, scalars and children in order, so reordered members count as a difference. The
// start and end offsets are not compared.
bool sameTree(const strictjson::Value& a, const strictjson::Value& b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text || a.elements.size() != b.elements.size() ||
      a.members.size() != b.members.size())
    return false;
  for (size_t i = 0; i < a.elements.size(); ++i)
    if (!sameTree(a.elements[i], b.elements[i])) return false;
  for (size_t i = 0; i < a.members.size(); ++i)
    if (a.members[i].name != b.members[i].name || !sameTree(a.members[i].value, b.members[i].value)) return false;
  return true;
}

// The direct reader accepts only what the library reader accepts, and reads
// it alike, whole or through a shape.
void checkReadersAgree(std::string_view input) {
  // Built once, on the first call. The nodes are static because the shape links them by raw
  // pointer and is used on every later call.
  static const strictjson::Shape* shape = [] {
    static strictjson::Shape entry, map, root;
    entry.members = {{"version", nullptr}, {"integrity", nullptr}};
    map.keepOthers = true;
    map.others = &entry;
    root.members = {{"packages", &map}, {"lockfileVersion", nullptr}};
    return &root;
  }();
  // The null shape stands for reading the whole document.
  for (const strictjson::Shape* s : {static_cast<const strictjson::Shape*>(nullptr), shape}) {
    auto direct = strictjson::internal::ParseDirect(input, s);
    // A refusal by the direct reader proves nothing, as the agreement is required in one direction
    // only.
    if (!direct) continue;
    auto library = strictjson::internal::ParseWithLibrary(input, s);
    require(library.ok(), "the direct reader accepts only what the library reader accepts");
    require(sameTree(*direct, *library), "both readers build the same tree");
  }
}

}  // namespace

int FuzzStrictJSON(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkReadersAgree(input);
  auto doc = strictjson::Parse(input);
  if (!doc.ok() || !doc->IsObject()) return 0;
  auto root = jsonedit::jsonRootObject(input);
  require(root.ok(), "an accepted object has a root range");
  jsonedit::ObjectIndex index(input, *root);
  for (const auto& m : doc->members) {
    auto found = index.Find(m.name);
    require(found.ok() && found->has_value(), "every member is located");
    // A value inside an object cannot end at offset 0, so 0 marks a range that was not recorded.
    if (m.value.end != 0)
      require((*found)->start == m.value.start && (*found)->end == m.value.end, "recorded ranges are where values lie");
    if (m.value.IsString()) {
      auto s = jsonedit::readJSONString(input, (*found)->start);
      require(s.ok() && s->text == m.value.text && s->end == (*found)->end, "string values read alike");
    }
  }
  return 0;
}

int FuzzNpmLockfile(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The second handler is separate, so the read-back cannot lean on state left by the first parse.
  jslockfile::NpmHandler h, again;
  checkCodec(h, input, again);
  jslockfile::NpmV1Handler v1, againV1;
  checkCodec(v1, input, againV1);
  return 0;
}

int FuzzBunLockfile(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  jslockfile::BunHandler h, again;
  checkCodec(h, input, again);
  return 0;
}

}  // namespace zolva::lockfileprobe
