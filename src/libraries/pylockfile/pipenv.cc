#include "libraries/pylockfile/pipenv.h"

#include <map>

#include "base/gotext.h"
#include "libraries/pylockfile/hash_list.h"
#include "base/json.h"
#include "base/strict_json.h"

namespace zolva::pylockfile {

namespace {

using Value = strictjson::Value;
constexpr size_t npos = std::string_view::npos;

Result<std::string> optionalString(const Value& entry, const char* key) {
  const Value* v = entry.Find(key);
  if (v == nullptr || v->IsNull()) return std::string();
  if (!v->IsString()) return Errorf("member \"{}\" is not a string", key);
  return v->text;
}

Result<std::vector<std::string>> hashList(const Value& entry) {
  std::vector<std::string> out;
  const Value* v = entry.Find("hashes");
  if (v == nullptr || v->IsNull()) return out;
  if (!v->IsArray()) return NewError("member \"hashes\" is not an array");
  for (const Value& h : v->elements) {
    if (!h.IsString()) return NewError("member \"hashes\" holds a value that is not a string");
    out.push_back(h.text);
  }
  return out;
}

// The sources of "_meta": each one's URL by name, and the first one's name,
// the default index that an entry without "index" comes from.
struct MetaSources {
  std::map<std::string, std::string> urls;
  std::string first;
};

MetaSources metaSources(const Value& doc) {
  MetaSources out;
  const Value* meta = doc.Find("_meta");
  if (meta == nullptr || !meta->IsObject()) return out;
  const Value* sources = meta->Find("sources");
  if (sources == nullptr || !sources->IsArray()) return out;
  for (const Value& s : sources->elements) {
    if (!s.IsObject()) continue;
    const Value* name = s.Find("name");
    const Value* url = s.Find("url");
    if (name != nullptr && name->IsString() && url != nullptr && url->IsString()) {
      if (out.urls.empty()) out.first = name->text;
      out.urls[name->text] = url->text;
    }
  }
  return out;
}

std::string stringMember(const Value& entry, std::string_view key) {
  const Value* v = entry.Find(key);
  return v != nullptr && v->IsString() ? v->text : "";
}

// A VCS, path or file requirement, else the index its "index" names; one
// that names the default source is the default index, as one without it.
PySource entrySource(const Value& entry, const std::string& index, const MetaSources& sources) {
  for (std::string_view vcs : PySource::kVCSKeys)
    if (entry.Find(vcs) != nullptr) return {PySource::Kind::kVCS, stringMember(entry, vcs)};
  if (entry.Find("path") != nullptr) return {PySource::Kind::kPath, stringMember(entry, "path")};
  if (entry.Find("file") != nullptr) {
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
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string indentAfter(std::string_view text, size_t from, size_t limit) {
  size_t end = from;
  while (end < limit && (text[end] == ' ' || text[end] == '\t')) ++end;
  return std::string(text.substr(from, end - from));
}

std::string renderArray(const std::vector<std::string>& hashes, std::string_view item_indent,
                        std::string_view close_indent, std::string_view line_end) {
  // Python's json module writes an empty list as "[]" at any indentation.
  if (hashes.empty()) return "[]";
  std::string out = "[";
  out += line_end;
  for (size_t i = 0; i < hashes.size(); ++i) {
    out += item_indent;
    out += jsonQuoted(hashes[i]);
    if (i + 1 < hashes.size()) out += ',';
    out += line_end;
  }
  out += close_indent;
  out += ']';
  return out;
}

// How the lines of `text` end: in CR LF when its first does (a file written
// on Windows), else in LF.
std::string_view lineEndOf(std::string_view text) {
  const size_t lf = text.find('\n');
  return lf != npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

// The array rendered with the indentation and line ends of `written`, the
// array as the file has it (Python's json module: one hash a line); an
// array on one line takes the module's indentation of an entry's members
// and the line ends of the file.
std::string renderLike(const std::vector<std::string>& hashes, std::string_view written, std::string_view file) {
  size_t first = written.find('\n'), last = written.rfind('\n');
  std::string item = first == npos ? std::string(16, ' ') : indentAfter(written, first + 1, written.size());
  std::string close = last == npos ? std::string(12, ' ') : indentAfter(written, last + 1, written.size());
  return renderArray(hashes, item, close, lineEndOf(first == npos ? file : written));
}

// Where the "hashes" array of an entry stands in the file: its first byte
// and the one past it, both zero when unknown.
std::pair<size_t, size_t> hashesSpan(const Value& entry) {
  const Value* hashes = entry.IsObject() ? entry.Find("hashes") : nullptr;
  if (hashes == nullptr || !hashes->IsArray() || hashes->end <= hashes->start) return {};
  return {hashes->start, hashes->end};
}

}  // namespace

Status PipenvHandler::Parse(std::string_view data) {
  data_.assign(data);
  sections_.clear();
  byName_.Clear();
  updates_.clear();
  report_ = {};
  ZOLVA_RETURN_IF_ERROR(readSections());
  resetSources();
  return OkStatus();
}

// The sections' entries from one tree, read strictly, that keeps where each
// value stands; the tree goes before the sources are settled.
Status PipenvHandler::readSections() {
  auto tree = strictjson::Parse(data_);
  if (!tree.ok()) return WrapText(tree.error(), "failed to parse Pipfile.lock: " + tree.error().Message());
  const Value& doc = *tree;
  if (!doc.IsObject()) return NewError("failed to parse Pipfile.lock: top-level value is not an object");
  const MetaSources sources = metaSources(doc);
  for (const char* section_name : {"default", "develop"}) {
    const Value* section_value = doc.Find(section_name);
    if (section_value == nullptr || section_value->IsNull()) continue;
    auto sectionError = [&](const Error& cause) {
      return WrapText(cause, fmt::format("failed to parse Pipfile.lock {} section: {}",
                                         gotext::Quote(section_name), cause.Message()));
    };
    if (!section_value->IsObject()) return sectionError(NewError("section is not an object"));
    Section section{section_name, {}};
    section.Entries.reserve(section_value->members.size());
    for (const strictjson::Member& member : section_value->members) {
      const std::string& name = member.name;
      const Value& value = member.value;
      Entry entry{name, {}, {}, {}, {}};
      auto [at, end] = hashesSpan(value);
      entry.HashesAt = Span{at, end};
      if (!value.IsNull()) {
        if (!value.IsObject()) return sectionError(Errorf("entry {} is not an object", gotext::Quote(name)));
        // "markers" is checked for its form but not kept: no edit reads it.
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
        entry.Version = std::move(*version);
        entry.Source = entrySource(value, *index, sources);
      }
      section.Entries.push_back(std::move(entry));
    }
    sections_.push_back(std::move(section));
  }
  return OkStatus();
}

size_t PipenvHandler::entryCount() const {
  size_t count = 0;
  for (const Section& s : sections_) count += s.Entries.size();
  return count;
}

std::pair<PipenvHandler::Section*, PipenvHandler::Entry*> PipenvHandler::entryAt(size_t position) {
  for (Section& s : sections_) {
    if (position < s.Entries.size()) return {&s, &s.Entries[position]};
    position -= s.Entries.size();
  }
  return {nullptr, nullptr};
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
  const std::string want = NormalizePyPIName(name);
  bool recorded = false;
  auto nameOf = [&](size_t i) -> std::string_view { return entryAt(i).second->Name; };
  for (uint32_t position : byName_.Find(want, entryCount(), nameOf)) {
    auto [section, entry] = entryAt(position);
    Entry& e = *entry;
    if (withoutPin(e.Version) != version || !Sources().Allows(e.Source)) continue;
    std::vector<std::string> old = e.Hashes;
    if (!ApplyHashList(e.Hashes, files, replace)) continue;
    updates_.push_back(Update{e.Name, std::string(withoutPin(e.Version)), section->Name,
                              std::move(old), e.Hashes, e.HashesAt});
    recorded = true;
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
  std::map<size_t, Rewrite> rewrites;  // by place
  for (const Update& u : updates_) {
    std::string_view written = std::string_view(data_).substr(u.HashesAt.At, u.HashesAt.End - u.HashesAt.At);
    Rewrite& r = rewrites[u.HashesAt.At];
    bool laidOut = u.HashesAt.End > u.HashesAt.At &&
                   (!r.updates.empty() || renderLike(u.OldHashes, written, data_) == written);
    if (!laidOut) {
      report_.Skipped.push_back({u.Name, u.Version, "\"hashes\" array not found in the expected layout"});
      continue;
    }
    r.updates.push_back(&u);
  }
  // The arrays stand apart, so one pass in their order writes the text.
  std::string text;
  text.reserve(data_.size());
  size_t copied = 0;
  for (const auto& [at, r] : rewrites) {
    if (r.updates.empty()) continue;
    const Span& place = r.updates.front()->HashesAt;
    std::string_view written = std::string_view(data_).substr(place.At, place.End - place.At);
    text.append(data_, copied, place.At - copied);
    text += renderLike(r.updates.back()->NewHashes, written, data_);
    copied = place.End;
    for (const Update* u : r.updates) {
      ++report_.Applied;
      report_.AppliedTo.insert({u->Name, u->Version});
    }
  }
  text.append(data_, copied);
  return text;
}

}  // namespace zolva::pylockfile
