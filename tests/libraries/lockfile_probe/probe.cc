/*
 * Runs the list, roundtrip and update operations over whichever registered codec accepts a file.
 * Codecs add themselves to one process-wide list, and opening a file asks them in priority order.
 * Each operation takes the contents as a string and returns its output or an error, so it touches
 * no files itself. Packages are sorted before printing, and edits are applied in the order given.
 */
#include "probe.h"

#include <algorithm>
#include <tuple>

#include "base/gotext.h"
#include "base/json.h"
#include "base/strict_json.h"

namespace zolva::lockfileprobe {

namespace {

// The vector is a function-local static, so a codec registering during static initialization of
// another source file finds it already constructed.
std::vector<Codec>& registry() {
  static std::vector<Codec> codecs;
  return codecs;
}

std::string jsonLine(const PackageLine& p) {
  nlohmann::ordered_json j;
  j["name"] = p.name;
  j["version"] = p.version;
  j["integrity"] = p.integrity;
  j["resolved"] = p.resolved;
  j["key"] = p.key;
  if (!p.registryName.empty()) j["registryName"] = p.registryName;
  // The indent of -1 keeps the object on one line, and invalid UTF-8 is replaced where the default
  // handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Tells an absent member (an empty optional) from one of the wrong type (an error). A JSON null is
// an error too, as it is not a string.
Result<std::optional<std::string>> optionalString(const strictjson::Value& obj, std::string_view name) {
  const strictjson::Value* v = obj.Find(name);
  if (!v) return std::optional<std::string>();
  if (!v->IsString()) return Errorf("edit member {} must be a string", gotext::Quote(name));
  return std::optional<std::string>(v->text);
}

}  // namespace

void RegisterCodec(const Codec& codec) { registry().push_back(codec); }

std::vector<Codec> Codecs() {
  std::vector<Codec> out = registry();
  // Codecs of equal priority keep their registration order.
  std::stable_sort(out.begin(), out.end(), [](const Codec& a, const Codec& b) { return a.priority < b.priority; });
  return out;
}

Result<std::unique_ptr<Document>> Open(std::string_view path, std::string_view data) {
  // The first codec to accept decides: if its open fails, that error is returned and no later
  // codec is tried.
  for (const Codec& c : Codecs())
    if (c.accepts(path, data)) return c.open(path, data);
  return Errorf("no lockfile codec reads {}", gotext::Quote(path));
}

Result<std::vector<EditRequest>> ParseEdits(std::string_view json) {
  auto doc = strictjson::Parse(json);
  if (!doc.ok()) return Wrap(doc.error(), "read edits");
  if (!doc->IsArray()) return NewError("read edits: want a JSON list of edits");
  std::vector<EditRequest> edits;
  for (const auto& e : doc->elements) {
    if (!e.IsObject()) return NewError("read edits: every edit is an object");
    // Unknown names are refused so that a misspelt "integrty" fails instead of being dropped
    // silently.
    for (const auto& m : e.members)
      if (m.name != "name" && m.name != "version" && m.name != "integrity" && m.name != "resolved" &&
          m.name != "fallbackTarball")
        return Errorf("read edits: unknown member {}", gotext::Quote(m.name));
    EditRequest r;
    ZOLVA_ASSIGN_OR_RETURN(auto name, optionalString(e, "name"));
    ZOLVA_ASSIGN_OR_RETURN(auto version, optionalString(e, "version"));
    if (!name || !version) return NewError("read edits: every edit names a package and a version");
    r.name = *name;
    r.version = *version;
    ZOLVA_ASSIGN_OR_RETURN(r.integrity, optionalString(e, "integrity"));
    ZOLVA_ASSIGN_OR_RETURN(r.resolved, optionalString(e, "resolved"));
    ZOLVA_ASSIGN_OR_RETURN(r.fallbackTarball, optionalString(e, "fallbackTarball"));
    edits.push_back(std::move(r));
  }
  return edits;
}

Result<std::string> RunList(std::string_view path, std::string_view data, std::vector<std::string>* notes) {
  ZOLVA_ASSIGN_OR_RETURN(auto doc, Open(path, data));
  if (notes != nullptr) *notes = doc->Notes();
  std::vector<PackageLine> pkgs = doc->List();
  // Comparing all five fields makes the output independent of the order in which the codec lists
  // its packages.
  std::sort(pkgs.begin(), pkgs.end(), [](const PackageLine& a, const PackageLine& b) {
    return std::tie(a.key, a.name, a.version, a.resolved, a.integrity) <
           std::tie(b.key, b.name, b.version, b.resolved, b.integrity);
  });
  std::string out;
  for (const auto& p : pkgs) out += jsonLine(p) + "\n";
  return out;
}

Result<std::string> RunRoundtrip(std::string_view path, std::string_view data) {
  ZOLVA_ASSIGN_OR_RETURN(auto doc, Open(path, data));
  return doc->Marshal();
}

Result<UpdateResult> RunUpdate(std::string_view path, std::string_view data, std::string_view editsJSON) {
  // Edits are parsed first, so a malformed list fails before the lockfile is opened.
  ZOLVA_ASSIGN_OR_RETURN(auto edits, ParseEdits(editsJSON));
  ZOLVA_ASSIGN_OR_RETURN(auto doc, Open(path, data));
  UpdateResult result;
  for (const auto& e : edits) {
    // An error from one edit ends the run without output, while an edit that matches nothing only
    // adds a note. Later edits work on the document as earlier ones left it.
    ZOLVA_ASSIGN_OR_RETURN(bool matched, doc->Apply(e));
    if (!matched) result.notes.push_back(fmt::format("edit of {}@{} changed nothing", e.name, e.version));
  }
  ZOLVA_ASSIGN_OR_RETURN(result.output, doc->Marshal());
  return result;
}

}  // namespace zolva::lockfileprobe
