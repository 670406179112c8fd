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

// The URL of each source of "_meta", by name.
std::map<std::string, std::string> metaSources(const Json& doc) {
  std::map<std::string, std::string> out;
  auto meta = doc.find("_meta");
  if (meta == doc.end() || !meta->is_object()) return out;
  auto sources = meta->find("sources");
  if (sources == meta->end() || !sources->is_array()) return out;
  for (const Json& s : *sources) {
    if (!s.is_object()) continue;
    auto name = s.find("name");
    auto url = s.find("url");
    if (name != s.end() && name->is_string() && url != s.end() && url->is_string()) out[name->get<std::string>()] = url->get<std::string>();
  }
  return out;
}

std::string stringMember(const Json& entry, const std::string& key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : "";
}

// A VCS, path or file requirement, else the index its "index" names.
PySource entrySource(const Json& entry, const std::string& index, const std::map<std::string, std::string>& sources) {
  for (std::string_view vcs : PySource::kVCSKeys)
    if (entry.contains(vcs)) return {PySource::Kind::kVCS, stringMember(entry, std::string(vcs))};
  if (entry.contains("path")) return {PySource::Kind::kPath, stringMember(entry, "path")};
  if (entry.contains("file")) {
    const std::string file = stringMember(entry, "file");
    return {PySource::IsWebURL(file) ? PySource::Kind::kURL : PySource::Kind::kPath, file};
  }
  if (index.empty()) return {};
  auto url = sources.find(index);
  return {PySource::Kind::kIndex, url == sources.end() ? index : url->second};
}

std::string jsonQuoted(std::string_view name) {
  std::string q = "\"";
  q += name;
  q += '"';
  return q;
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

// The array rendered with the indentation of the package's existing
// "hashes" array; false when that array cannot be found.
bool renderLikeFile(const std::vector<std::string>& hashes, std::string_view text, std::string_view name,
                    std::string* out) {
  size_t at = text.find(jsonQuoted(name));
  if (at == npos) return false;
  at = text.find("\"hashes\"", at);
  if (at == npos) return false;
  size_t open = text.find('[', at);
  if (open == npos) return false;
  size_t close = npos;
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == '[') {
      ++depth;
    } else if (text[i] == ']') {
      if (depth == 1) {
        close = i;
        break;
      }
      --depth;
    }
  }
  if (close == npos) return false;
  std::string_view array = text.substr(open, close - open + 1);
  size_t first_nl = array.find('\n');
  std::string item_indent =
      first_nl == npos ? std::string(16, ' ') : indentAfter(text, open + first_nl + 1, close);
  std::string close_indent(12, ' ');
  size_t last_nl = text.rfind('\n', close - 1);
  if (last_nl != npos && last_nl >= open) close_indent = indentAfter(text, last_nl + 1, close);
  *out = renderArray(hashes, item_indent, close_indent);
  return true;
}

}  // namespace

Status PipenvHandler::Parse(std::string_view data) {
  data_.assign(data);
  sections_.clear();
  updates_.clear();
  report_ = {};
  auto doc = ParseStrictJSON(data_);
  if (!doc.ok()) return WrapText(doc.error(), "failed to parse Pipfile.lock: " + doc.error().Message());
  if (!doc->is_object()) return NewError("failed to parse Pipfile.lock: top-level value is not an object");
  const std::map<std::string, std::string> sources = metaSources(*doc);
  for (const char* section_name : {"default", "develop"}) {
    auto it = doc->find(section_name);
    if (it == doc->end() || it->is_null()) continue;
    auto sectionError = [&](const Error& cause) {
      return WrapText(cause, fmt::format("failed to parse Pipfile.lock {} section: {}",
                                         gotext::Quote(section_name), cause.Message()));
    };
    std::vector<std::pair<std::string, Json>> members;
    if (auto st = decodeSection(*it, &members); !st.ok()) return sectionError(st.error());
    Section section{section_name, {}};
    for (auto& [name, value] : members) {
      Entry entry{name, {}, {}, {}, {}, {}};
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
      updates_.push_back(Update{e.Name, std::string(withoutPin(e.Version)), s.Name, std::move(old), e.Hashes});
      recorded = true;
    }
  }
  return recorded;
}

Result<std::string> PipenvHandler::Marshal() {
  report_ = {};
  report_.Recorded = updates_.size();
  std::string text = data_;
  for (const Update& u : updates_) {
    std::string old_array, new_array;
    if (renderLikeFile(u.OldHashes, text, u.Name, &old_array)) {
      renderLikeFile(u.NewHashes, text, u.Name, &new_array);
    } else {
      old_array = renderArray(u.OldHashes, std::string(16, ' '), std::string(12, ' '));
      new_array = renderArray(u.NewHashes, std::string(16, ' '), std::string(12, ' '));
    }
    size_t at = text.find(jsonQuoted(u.Name));
    if (at != npos) at = text.find(old_array, at);
    if (at == npos) {
      // An array on one line, or indented unevenly, is not in the layout the
      // rewrite keeps: leave it and say so.
      report_.Skipped.push_back({u.Name, u.Version, "\"hashes\" array not found in the expected layout"});
      continue;
    }
    text.replace(at, old_array.size(), new_array);
    ++report_.Applied;
    report_.AppliedTo.insert({u.Name, u.Version});
  }
  return text;
}

}  // namespace zolva::pylockfile
