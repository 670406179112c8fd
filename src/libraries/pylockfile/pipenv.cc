#include "libraries/pylockfile/pipenv.h"

#include <map>

#include "base/gotext.h"
#include "libraries/pylockfile/hash_list.h"
#include "libraries/pylockfile/strict_json.h"

namespace zolva::pylockfile {

namespace {

using Json = nlohmann::ordered_json;
constexpr size_t npos = std::string_view::npos;

Result<std::string> optionalString(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Errorf("member \"{}\" is not a string", key);
  return it->get<std::string>();
}

Result<std::vector<std::string>> hashList(const Json& entry) {
  std::vector<std::string> out;
  auto it = entry.find("hashes");
  if (it == entry.end() || it->is_null()) return out;
  if (!it->is_array()) return NewError("member \"hashes\" is not an array");
  for (const Json& h : *it) {
    if (!h.is_string()) return NewError("member \"hashes\" holds a value that is not a string");
    out.push_back(h.get<std::string>());
  }
  return out;
}

Status decodeSection(const Json& value, std::vector<std::pair<std::string, Json>>* out) {
  if (!value.is_object()) return NewError("section is not an object");
  for (auto it = value.begin(); it != value.end(); ++it) out->emplace_back(it.key(), it.value());
  return OkStatus();
}

// The sources of "_meta": each one's URL by name, and the first one's name,
// the default index that an entry without "index" comes from.
struct MetaSources {
  std::map<std::string, std::string> urls;
  std::string first;
};

MetaSources metaSources(const Json& doc) {
  MetaSources out;
  auto meta = doc.find("_meta");
  if (meta == doc.end() || !meta->is_object()) return out;
  auto sources = meta->find("sources");
  if (sources == meta->end() || !sources->is_array()) return out;
  for (const Json& s : *sources) {
    if (!s.is_object()) continue;
    auto name = s.find("name");
    auto url = s.find("url");
    if (name != s.end() && name->is_string() && url != s.end() && url->is_string()) {
      if (out.urls.empty()) out.first = name->get<std::string>();
      out.urls[name->get<std::string>()] = url->get<std::string>();
    }
  }
  return out;
}

std::string stringMember(const Json& entry, const std::string& key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : "";
}

// A VCS, path or file requirement, else the index its "index" names; one
// that names the default source is the default index, as one without it.
PySource entrySource(const Json& entry, const std::string& index, const MetaSources& sources) {
  for (std::string_view vcs : PySource::kVCSKeys)
    if (entry.contains(vcs)) return {PySource::Kind::kVCS, stringMember(entry, std::string(vcs))};
  if (entry.contains("path")) return {PySource::Kind::kPath, stringMember(entry, "path")};
  if (entry.contains("file")) {
    const std::string file = stringMember(entry, "file");
    return {PySource::IsWebURL(file) ? PySource::Kind::kURL : PySource::Kind::kPath, file};
  }
  if (index.empty() || index == sources.first) return {};
  auto url = sources.urls.find(index);
  return {PySource::Kind::kIndex, url == sources.urls.end() ? index : url->second};
}

// A string as Python's json module writes it (ensure_ascii). Every hash
// here is UTF-8 (the strict reader's or an index's checked form), so the
// replacing handler only keeps the encoder from throwing.
std::string jsonQuoted(const std::string& text) {
  return Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string indentAfter(std::string_view text, size_t from, size_t limit) {
  size_t end = from;
  while (end < limit && (text[end] == ' ' || text[end] == '\t')) ++end;
  return std::string(text.substr(from, end - from));
}

std::string renderArray(const std::vector<std::string>& hashes, std::string_view item_indent,
                        std::string_view close_indent) {
  // Python's json module writes an empty list as "[]" at any indentation.
  if (hashes.empty()) return "[]";
  std::string out = "[\n";
  for (size_t i = 0; i < hashes.size(); ++i) {
    out += item_indent;
    out += jsonQuoted(hashes[i]);
    if (i + 1 < hashes.size()) out += ',';
    out += '\n';
  }
  out += close_indent;
  out += ']';
  return out;
}

// The array rendered with the indentation of `written`, the array as the
// file has it (Python's json module: one hash a line); an array on one line
// takes the module's indentation of an entry's members.
std::string renderLike(const std::vector<std::string>& hashes, std::string_view written) {
  size_t first = written.find('\n'), last = written.rfind('\n');
  std::string item = first == npos ? std::string(16, ' ') : indentAfter(written, first + 1, written.size());
  std::string close = last == npos ? std::string(12, ' ') : indentAfter(written, last + 1, written.size());
  return renderArray(hashes, item, close);
}

// Where the "hashes" array of an entry stands in the file: its first byte
// and the one past it, both zero when unknown.
std::pair<size_t, size_t> hashesSpan(const strictjson::Value& entry) {
  const strictjson::Value* hashes = entry.IsObject() ? entry.Find("hashes") : nullptr;
  if (hashes == nullptr || !hashes->IsArray() || hashes->end <= hashes->start) return {};
  return {hashes->start, hashes->end};
}

}  // namespace

Status PipenvHandler::Parse(std::string_view data) {
  data_.assign(data);
  sections_.clear();
  updates_.clear();
  report_ = {};
  // The strict tree keeps where each value stands, the document the rest.
  auto tree = strictjson::Parse(data_);
  if (!tree.ok()) return WrapText(tree.error(), "failed to parse Pipfile.lock: " + tree.error().Message());
  const Json doc = ToOrderedJSON(*tree);
  if (!doc.is_object()) return NewError("failed to parse Pipfile.lock: top-level value is not an object");
  const MetaSources sources = metaSources(doc);
  for (const char* section_name : {"default", "develop"}) {
    auto it = doc.find(section_name);
    if (it == doc.end() || it->is_null()) continue;
    const strictjson::Value* placed = tree->Find(section_name);
    auto sectionError = [&](const Error& cause) {
      return WrapText(cause, fmt::format("failed to parse Pipfile.lock {} section: {}",
                                         gotext::Quote(section_name), cause.Message()));
    };
    std::vector<std::pair<std::string, Json>> members;
    if (auto st = decodeSection(*it, &members); !st.ok()) return sectionError(st.error());
    Section section{section_name, {}};
    for (size_t i = 0; i < members.size(); ++i) {
      auto& [name, value] = members[i];
      Entry entry{name, {}, {}, {}, {}, {}, {}};
      // Objects keep their members in order, duplicates refused.
      if (placed != nullptr && i < placed->members.size()) {
        auto [at, end] = hashesSpan(placed->members[i].value);
        entry.HashesAt = Span{at, end};
      }
      if (!value.is_null()) {
        if (!value.is_object()) return sectionError(Errorf("entry {} is not an object", gotext::Quote(name)));
        auto hashes = hashList(value);
        auto index = optionalString(value, "index");
        auto markers = optionalString(value, "markers");
        auto version = optionalString(value, "version");
        for (const Error* e : {hashes.ok() ? nullptr : &hashes.error(), index.ok() ? nullptr : &index.error(),
                               markers.ok() ? nullptr : &markers.error(),
                               version.ok() ? nullptr : &version.error()}) {
          if (e) return sectionError(Wrapf(*e, "entry {}", gotext::Quote(name)));
        }
        entry.Hashes = std::move(*hashes);
        entry.Index = std::move(*index);
        entry.Markers = std::move(*markers);
        entry.Version = std::move(*version);
        entry.Source = entrySource(value, entry.Index, sources);
      }
      section.Entries.push_back(std::move(entry));
    }
    sections_.push_back(std::move(section));
  }
  resetSources();
  return OkStatus();
}

static std::string_view withoutPin(std::string_view version) {
  if (version.substr(0, 2) == "==") version.remove_prefix(2);
  return version;
}

std::vector<PyPackage> PipenvHandler::Packages() const {
  std::vector<PyPackage> out;
  for (const Section& s : sections_) {
    for (const Entry& e : s.Entries) {
      PyPackage p{e.Name, std::string(withoutPin(e.Version)), {}, e.Source};
      for (const std::string& h : e.Hashes) p.Files.push_back(PyFile{"", h, "", 0, ""});
      out.push_back(std::move(p));
    }
  }
  return out;
}

bool PipenvHandler::UpdateHashes(std::string_view name, std::string_view version,
                                 const std::vector<PyFile>& files, bool replace) {
  std::string want = NormalizePyPIName(name);
  bool recorded = false;
  for (Section& s : sections_) {
    for (Entry& e : s.Entries) {
      if (NormalizePyPIName(e.Name) != want || withoutPin(e.Version) != version || !Sources().Allows(e.Source))
        continue;
      std::vector<std::string> old = e.Hashes;
      if (!ApplyHashList(e.Hashes, files, replace)) continue;
      updates_.push_back(
          Update{e.Name, std::string(withoutPin(e.Version)), s.Name, std::move(old), e.Hashes, e.HashesAt});
      recorded = true;
    }
  }
  return recorded;
}

// Each array is rewritten where the parse found it, once, with the hashes
// last asked for; an array not in Python's layout (on one line with hashes,
// indented unevenly) is left as it is, and the report says so.
Result<std::string> PipenvHandler::Marshal() {
  report_ = {};
  report_.Recorded = updates_.size();
  struct Rewrite {
    std::vector<const Update*> updates;  // in the order asked
  };
  std::map<size_t, Rewrite, std::greater<>> rewrites;  // by place, the last first
  for (const Update& u : updates_) {
    std::string_view written = std::string_view(data_).substr(u.HashesAt.At, u.HashesAt.End - u.HashesAt.At);
    Rewrite& r = rewrites[u.HashesAt.At];
    bool laidOut = u.HashesAt.End > u.HashesAt.At &&
                   (!r.updates.empty() || renderLike(u.OldHashes, written) == written);
    if (!laidOut) {
      report_.Skipped.push_back({u.Name, u.Version, "\"hashes\" array not found in the expected layout"});
      continue;
    }
    r.updates.push_back(&u);
  }
  std::string text = data_;
  for (const auto& [at, r] : rewrites) {
    if (r.updates.empty()) continue;
    const Span& place = r.updates.front()->HashesAt;
    std::string_view written = std::string_view(data_).substr(place.At, place.End - place.At);
    text.replace(place.At, written.size(), renderLike(r.updates.back()->NewHashes, written));
    for (const Update* u : r.updates) {
      ++report_.Applied;
      report_.AppliedTo.insert({u->Name, u->Version});
    }
  }
  return text;
}

}  // namespace zolva::pylockfile
