/*
 * Turns lock file text into records in two passes over the same bytes: the bounded parser builds a
 * toml++ tree, and a Decoder built on the text maps the tree's line and column positions back to
 * byte offsets. Each public function fetches its package array, runs one decode function per table
 * and stops at the first error, labelled with the package it arose in. An absent key leaves a
 * record's defaults, while a key of the wrong kind is an error, except in the source functions,
 * which read leniently. The records copy their strings, so they outlive the tree.
 */
#include "libraries/pylockfile/toml_decode.h"

#include <cstdint>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/toml_bounded.h"

namespace zolva::pylockfile::tomldoc {

namespace {

std::string typeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    default: return "a value";
  }
}

// Maps toml++ source positions (1-based line, column in code points) to
// byte offsets, checking the byte found there. A line keeps the offset of
// every kStride-th code point, so a position is found by a walk of fewer
// than kStride code points, however long its line: a lockfile written on
// one line costs time linear in its size, not in the square of it.
class Positions {
 public:
  // For a text too large for 32-bit offsets, lines_ stays empty. Offset then answers kNoPos for
  // every position, and decoding still works without locations.
  explicit Positions(std::string_view text) : text_(text) {
    // Offsets of 32 bits, half the memory a file of short lines would take
    // otherwise; no lockfile read comes near 4 GiB.
    if (text.size() > UINT32_MAX) return;
    lines_.push_back(0);
    size_t column = 0;  // code points of the line before `i`
    for (size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      // Continuation bytes of UTF-8 (10xxxxxx) do not start a code point, so they do not advance
      // the column.
      if ((c & 0xC0) == 0x80) continue;
      if (column % kStride == 0) marks_.push_back(static_cast<uint32_t>(i));
      ++column;
      if (c == '\n') {
        lines_.push_back(static_cast<uint32_t>(marks_.size()));
        column = 0;
      }
    }
    // This closing entry gives the last line an end too, so lines_[line] is valid for every line
    // Offset accepts. A text with one line feed gets three entries for its two lines.
    lines_.push_back(static_cast<uint32_t>(marks_.size()));
  }

  size_t Offset(const toml::source_region& r, std::string_view expect) const {
    const size_t line = r.begin.line;
    const size_t column = r.begin.column;
    if (line == 0 || column == 0 || line >= lines_.size()) return kNoPos;
    // Column 130 is 129 code points into the line: 129 / 64 = 2 picks the line's third mark, and
    // 129 % 64 = 1 leaves one code point to walk.
    const size_t mark = lines_[line - 1] + (column - 1) / kStride;
    // The marks of the next line begin here, so a column too far right, or an empty last line, is
    // refused instead of being read from another line.
    if (mark >= lines_[line]) return kNoPos;
    size_t at = marks_[mark];
    for (size_t step = (column - 1) % kStride; step > 0 && at < text_.size(); --step) {
      ++at;
      while (at < text_.size() && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80) ++at;
    }
    // The byte must be one that can open the expected token. If the position and the text
    // disagree, the value counts as not located, so that a writer does not edit at a wrong place.
    if (at >= text_.size() || expect.find(text_[at]) == std::string_view::npos) return kNoPos;
    return at;
  }

 private:
  static constexpr size_t kStride = 64;
  std::string_view text_;
  std::vector<uint32_t> marks_;  // every kStride-th code point of each line, in text order
  std::vector<uint32_t> lines_;  // the index in marks_ of each line's first, and one past the last line
};

std::string lineOf(const toml::node& n) { return fmt::format("line {}", n.source().begin.line); }

// Reads typed members from toml++ tables. It keeps a view of the text through Positions, so the
// text must outlive it, and the pointers it returns point into the parsed document, which must
// stay alive while they are used.
class Decoder {
 public:
  explicit Decoder(std::string_view text) : pos_(text) {}

  // When the key is absent, out is left as it was and the status is still OK, so callers tell
  // absence by out->present. A present value can still have at == kNoPos when its token was not
  // located.
  Status Str(const toml::table& t, std::string_view key, String* out) const {
    const toml::node* n = t.get(key);
    if (!n) return OkStatus();
    const auto* s = n->as_string();
    if (!s) return typeError(*n, key, "a string");
    out->value = s->get();
    out->at = pos_.Offset(n->source(), "\"'");
    out->present = true;
    return OkStatus();
  }

  Status Int(const toml::table& t, std::string_view key, Integer* out) const {
    const toml::node* n = t.get(key);
    if (!n) return OkStatus();
    const auto* i = n->as_integer();
    if (!i) return typeError(*n, key, "an integer");
    out->value = i->get();
    // These are the bytes a TOML integer can start with: a sign or a digit.
    out->at = pos_.Offset(n->source(), "+-0123456789");
    out->present = true;
    return OkStatus();
  }

  Result<const toml::array*> Array(const toml::table& t, std::string_view key) const {
    const toml::node* n = t.get(key);
    // A null pointer inside an OK result means the key is absent; callers must test it before use.
    // The cast gives the null the pointer type that the Result holds.
    if (!n) return static_cast<const toml::array*>(nullptr);
    const auto* a = n->as_array();
    if (!a) return typeError(*n, key, "an array").error();
    return a;
  }

  Result<const toml::table*> Table(const toml::table& t, std::string_view key) const {
    const toml::node* n = t.get(key);
    if (!n) return static_cast<const toml::table*>(nullptr);
    const auto* tb = n->as_table();
    if (!tb) return typeError(*n, key, "a table").error();
    return tb;
  }

  // Elements of an array of tables.
  Result<std::vector<const toml::table*>> Tables(const toml::array& a, std::string_view key) const {
    std::vector<const toml::table*> out;
    for (const toml::node& el : a) {
      const auto* tb = el.as_table();
      // One element that is not a table fails the whole array, and the line reported is that of
      // the element, not of the array.
      if (!tb) return Errorf("{}: {} holds {}, want tables", lineOf(el), gotext::Quote(key), typeName(el));
      out.push_back(tb);
    }
    return out;
  }

  size_t At(const toml::node& n, std::string_view expect) const { return pos_.Offset(n.source(), expect); }

  static Status typeError(const toml::node& n, std::string_view key, std::string_view want) {
    return Errorf("{}: {} is {}, want {}", lineOf(n), gotext::Quote(key), typeName(n), want);
  }

 private:
  Positions pos_;
};

// Works on a partly decoded package: name and version are read first, so a later failure can be
// labelled with them. Without a name the index is used, counted from 1, so index 0 gives "package
// #1".
std::string packageLabel(size_t index, const String& name, const String& version) {
  if (!name.present) return fmt::format("package #{}", index + 1);
  return fmt::format("package {} {}", gotext::Quote(name.value), version.value);
}

std::string dateTimeText(const toml::date_time& dt) {
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", dt.date.year, dt.date.month, dt.date.day,
                                dt.time.hour, dt.time.minute, dt.time.second);
  if (dt.time.nanosecond) {
    // Padding to nine digits keeps leading zeros before the trailing ones are dropped: 120000000
    // ns gives ".12" and 5000000 ns gives ".005".
    std::string frac = fmt::format("{:09}", dt.time.nanosecond);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  // A local date-time has no offset and gets no suffix.
  if (dt.offset) {
    int minutes = dt.offset->minutes;
    if (minutes == 0) {
      out += "Z";
    } else {
      char sign = minutes < 0 ? '-' : '+';
      // The sign is taken off before dividing, because both quotient and remainder of a negative
      // number would carry it. An offset of -330 minutes gives "-05:30".
      minutes = minutes < 0 ? -minutes : minutes;
      out += fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
    }
  }
  return out;
}

// ---- where a package comes from (only string values are read; other
// kinds still say which source it is)

std::string stringAt(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  const auto* s = n ? n->as_string() : nullptr;
  return s ? s->get() : "";
}

const toml::table* tableAt(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  return n ? n->as_table() : nullptr;
}


// Poetry's [package.source] table, else PDM's VCS, path and URL keys.
PySource poetrySource(const toml::table& pkg) {
  // A source table decides alone, and the keys further down are not looked at. A type that matches
  // none of the cases, or is missing, counts as an index, named by its url or else by its
  // reference.
  if (const toml::table* src = tableAt(pkg, "source")) {
    const std::string type = gotext::ToLower(stringAt(*src, "type"));
    const std::string url = stringAt(*src, "url");
    for (std::string_view vcs : PySource::kVCSKeys)
      if (type == vcs) return {PySource::Kind::kVCS, url};
    if (type == "directory" || type == "file") return {PySource::Kind::kPath, url};
    if (type == "url") return {PySource::Kind::kURL, url};
    return {PySource::Kind::kIndex, url.empty() ? stringAt(*src, "reference") : url};
  }
  // The key's presence settles the kind. If its value is not a string, the location is just empty.
  for (std::string_view vcs : PySource::kVCSKeys)
    if (pkg.contains(vcs)) return {PySource::Kind::kVCS, stringAt(pkg, vcs)};
  if (pkg.contains("path")) return {PySource::Kind::kPath, stringAt(pkg, "path")};
  if (pkg.contains("url")) return {PySource::Kind::kURL, stringAt(pkg, "url")};
  return {};
}

// uv's inline "source" table.
PySource uvSource(const toml::table* source) {
  if (!source) return {};
  // The keys are tried in a fixed order and the first one present wins. A registry that is not a
  // web URL, such as a local directory, is reported as a path.
  if (source->contains("registry")) {
    const std::string registry = stringAt(*source, "registry");
    return {PySource::IsWebURL(registry) ? PySource::Kind::kIndex : PySource::Kind::kPath, registry};
  }
  if (source->contains("git")) return {PySource::Kind::kVCS, stringAt(*source, "git")};
  if (source->contains("url")) return {PySource::Kind::kURL, stringAt(*source, "url")};
  for (std::string_view key : {"path", "directory", "editable", "virtual"})
    if (source->contains(key)) return {PySource::Kind::kPath, stringAt(*source, key)};
  return {};
}

// PEP 751: an "index" URL, or a "vcs", "directory" or "archive" table.
PySource pylockSource(const toml::table& pkg) {
  if (const toml::table* vcs = tableAt(pkg, "vcs")) return {PySource::Kind::kVCS, stringAt(*vcs, "url")};
  // Reached when "vcs" is there but is not a table: the kind is still known, only the URL is not.
  if (pkg.contains("vcs")) return {PySource::Kind::kVCS, ""};
  if (pkg.contains("directory")) return {PySource::Kind::kPath, ""};
  if (const toml::table* archive = tableAt(pkg, "archive")) {
    const std::string url = stringAt(*archive, "url");
    // An archive without a URL is taken as a local file, located by its "path".
    return url.empty() ? PySource{PySource::Kind::kPath, stringAt(*archive, "path")} : PySource{PySource::Kind::kURL, url};
  }
  if (pkg.contains("archive")) return {PySource::Kind::kURL, ""};
  // The index comes last, so a package that also has a vcs, directory or archive key is classed by
  // that key.
  if (pkg.contains("index")) return {PySource::Kind::kIndex, stringAt(pkg, "index")};
  return {};
}

// ---- poetry.lock / pdm.lock

Status decodePoetryPackage(const Decoder& d, const toml::table& t, PoetryPackage* p) {
  ZOLVA_RETURN_IF_ERROR(d.Str(t, "name", &p->Name));
  ZOLVA_RETURN_IF_ERROR(d.Str(t, "version", &p->Version));
  p->Source = poetrySource(t);
  ZOLVA_ASSIGN_OR_RETURN(const toml::array* files, d.Array(t, "files"));
  if (!files) return OkStatus();
  // Set for an empty array too, which keeps "files = []" distinct from a package without the key.
  p->HasFiles = true;
  ZOLVA_ASSIGN_OR_RETURN(auto tables, d.Tables(*files, "files"));
  // A "files = [" array has a bracket to write into; [[package.files]]
  // tables have none.
  if (tables.empty() || tables.front()->is_inline()) p->FilesAt = d.At(*files, "[");
  for (const toml::table* ft : tables) {
    PoetryFile f;
    ZOLVA_RETURN_IF_ERROR(d.Str(*ft, "file", &f.File));
    ZOLVA_RETURN_IF_ERROR(d.Str(*ft, "url", &f.URL));
    ZOLVA_RETURN_IF_ERROR(d.Str(*ft, "hash", &f.Hash));
    p->Files.push_back(std::move(f));
  }
  return OkStatus();
}

// ---- uv.lock

Status decodeUvArtifact(const Decoder& d, const toml::table& t, UvArtifact* a) {
  ZOLVA_RETURN_IF_ERROR(d.Str(t, "url", &a->URL));
  ZOLVA_RETURN_IF_ERROR(d.Str(t, "hash", &a->Hash));
  ZOLVA_RETURN_IF_ERROR(d.Int(t, "size", &a->Size));
  ZOLVA_RETURN_IF_ERROR(d.Str(t, "upload-time", &a->UploadTime));
  a->Inline = t.is_inline();
  // A table under a header of its own has no brace, so At stays kNoPos.
  if (a->Inline) a->At = d.At(t, "{");
  return OkStatus();
}

Status decodeUvPackage(const Decoder& d, const toml::table& t, UvPackage* p) {
  ZOLVA_RETURN_IF_ERROR(d.Str(t, "name", &p->Name));
  ZOLVA_RETURN_IF_ERROR(d.Str(t, "version", &p->Version));
  ZOLVA_ASSIGN_OR_RETURN(const toml::table* source, d.Table(t, "source"));
  // A registry that is not a string fails here, before uvSource would read it as empty. The other
  // source keys are not checked in this way.
  if (source) ZOLVA_RETURN_IF_ERROR(d.Str(*source, "registry", &p->Registry));
  p->Source = uvSource(source);
  ZOLVA_ASSIGN_OR_RETURN(const toml::table* sdist, d.Table(t, "sdist"));
  if (sdist) {
    p->HasSdist = true;
    ZOLVA_RETURN_IF_ERROR(decodeUvArtifact(d, *sdist, &p->Sdist));
  }
  // An absent "wheels" key and an empty array both end in an empty Wheels list.
  ZOLVA_ASSIGN_OR_RETURN(const toml::array* wheels, d.Array(t, "wheels"));
  if (!wheels) return OkStatus();
  ZOLVA_ASSIGN_OR_RETURN(auto tables, d.Tables(*wheels, "wheels"));
  for (const toml::table* wt : tables) {
    UvArtifact a;
    ZOLVA_RETURN_IF_ERROR(decodeUvArtifact(d, *wt, &a));
    p->Wheels.push_back(std::move(a));
  }
  return OkStatus();
}

// ---- pylock.toml

Status decodePylockArtifact(const Decoder& d, const toml::table& t, PylockArtifact* a, bool* filename_layout) {
  // "filename" wins over "name". Finding it marks the whole document, since the flag is shared by
  // all artifacts and is not cleared again.
  ZOLVA_RETURN_IF_ERROR(d.Str(t, "filename", &a->Filename));
  if (a->Filename.present) {
    *filename_layout = true;
  } else {
    ZOLVA_RETURN_IF_ERROR(d.Str(t, "name", &a->Filename));
    // True only if "name" was actually found, so an artifact with neither key has NameKey false.
    a->NameKey = a->Filename.present;
  }
  ZOLVA_RETURN_IF_ERROR(d.Str(t, "url", &a->URL));
  ZOLVA_RETURN_IF_ERROR(d.Int(t, "size", &a->Size));
  ZOLVA_ASSIGN_OR_RETURN(const toml::table* hashes, d.Table(t, "hashes"));
  if (hashes) {
    // Every digest must be a string, though only sha256 is kept: an integer under sha512 is
    // refused and reported as "hashes.sha512".
    for (auto&& [key, value] : *hashes) {
      if (!value.is_string()) return Decoder::typeError(value, "hashes." + std::string(key.str()), "a string");
    }
    ZOLVA_RETURN_IF_ERROR(d.Str(*hashes, "sha256", &a->Sha256));
  }
  // Both spellings end as text, a string unchanged and a date-time through dateTimeText. A date or
  // a time alone is an error.
  if (const toml::node* up = t.get("upload-time")) {
    if (const auto* s = up->as_string()) {
      a->UploadTime = s->get();
    } else if (const auto* dt = up->as_date_time()) {
      a->UploadTime = dateTimeText(dt->get());
    } else {
      return Decoder::typeError(*up, "upload-time", "a string or date-time");
    }
  }
  a->Inline = t.is_inline();
  if (a->Inline) a->At = d.At(t, "{");
  return OkStatus();
}

Status decodePylockPackage(const Decoder& d, const toml::table& t, PylockPackage* p, bool* filename_layout) {
  ZOLVA_RETURN_IF_ERROR(d.Str(t, "name", &p->Name));
  ZOLVA_RETURN_IF_ERROR(d.Str(t, "version", &p->Version));
  p->Source = pylockSource(t);
  ZOLVA_ASSIGN_OR_RETURN(const toml::array* wheels, d.Array(t, "wheels"));
  if (wheels) {
    ZOLVA_ASSIGN_OR_RETURN(auto tables, d.Tables(*wheels, "wheels"));
    p->WheelsInline = !tables.empty() && tables.front()->is_inline();
    if (tables.empty() || p->WheelsInline) p->WheelsAt = d.At(*wheels, "[");
    for (const toml::table* wt : tables) {
      PylockArtifact a;
      ZOLVA_RETURN_IF_ERROR(decodePylockArtifact(d, *wt, &a, filename_layout));
      p->Wheels.push_back(std::move(a));
    }
    // An empty array has no element to show its style, so it counts as inline once its '[' has
    // been located. Without that position there is no place to insert, and the flag stays false.
    if (tables.empty() && p->WheelsAt != kNoPos) p->WheelsInline = true;
  }
  const toml::node* sdists = t.get("sdists");
  const toml::node* sdist = t.get("sdist");
  // Both forms fill the same Sdists list, so a package with both is refused rather than merged.
  if (sdists && sdist) return Errorf("{}: both \"sdist\" and \"sdists\"", lineOf(*sdist));
  if (sdists) {
    *filename_layout = true;
    ZOLVA_ASSIGN_OR_RETURN(const toml::array* arr, d.Array(t, "sdists"));
    ZOLVA_ASSIGN_OR_RETURN(auto tables, d.Tables(*arr, "sdists"));
    if (tables.empty() || tables.front()->is_inline()) p->SdistsAt = d.At(*arr, "[");
    // The same rule as for wheels: the first element decides, or for an empty array whether its
    // bracket was located.
    p->SdistsInline = tables.empty() ? p->SdistsAt != kNoPos : tables.front()->is_inline();
    for (const toml::table* st : tables) {
      PylockArtifact a;
      ZOLVA_RETURN_IF_ERROR(decodePylockArtifact(d, *st, &a, filename_layout));
      p->Sdists.push_back(std::move(a));
    }
  }
  if (sdist) {
    ZOLVA_ASSIGN_OR_RETURN(const toml::table* st, d.Table(t, "sdist"));
    // Records the form, because a list of one entry could also have come from an "sdists" array.
    p->SingleSdist = true;
    PylockArtifact a;
    ZOLVA_RETURN_IF_ERROR(decodePylockArtifact(d, *st, &a, filename_layout));
    p->Sdists.push_back(std::move(a));
  }
  return OkStatus();
}

}  // namespace

Result<std::vector<PoetryPackage>> DecodePoetry(std::string_view text) {
  ZOLVA_ASSIGN_OR_RETURN(toml::table doc, boundedtoml::Parse(text));
  // The decoder must get the very text that was parsed, or the offsets would not fit the nodes.
  Decoder d(text);
  std::vector<PoetryPackage> out;
  ZOLVA_ASSIGN_OR_RETURN(const toml::array* packages, d.Array(doc, "package"));
  if (!packages) return out;
  ZOLVA_ASSIGN_OR_RETURN(auto tables, d.Tables(*packages, "package"));
  for (size_t i = 0; i < tables.size(); ++i) {
    PoetryPackage p;
    // On failure p still holds the fields read so far, and packageLabel takes the name and version
    // from it.
    if (auto st = decodePoetryPackage(d, *tables[i], &p); !st.ok()) {
      return Wrap(st.error(), packageLabel(i, p.Name, p.Version));
    }
    out.push_back(std::move(p));
  }
  return out;
}

Result<UvLock> DecodeUv(std::string_view text) {
  ZOLVA_ASSIGN_OR_RETURN(toml::table doc, boundedtoml::Parse(text));
  Decoder d(text);
  UvLock lock;
  Integer version;
  ZOLVA_RETURN_IF_ERROR(d.Int(doc, "version", &version));
  // Without a "version" key this stores 0, the same as the field's default.
  lock.Version = version.value;
  String requires_python;
  ZOLVA_RETURN_IF_ERROR(d.Str(doc, "requires-python", &requires_python));
  lock.RequiresPython = requires_python.value;
  ZOLVA_ASSIGN_OR_RETURN(const toml::array* packages, d.Array(doc, "package"));
  if (!packages) return lock;
  ZOLVA_ASSIGN_OR_RETURN(auto tables, d.Tables(*packages, "package"));
  lock.Packages.reserve(tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    UvPackage p;
    if (auto st = decodeUvPackage(d, *tables[i], &p); !st.ok()) {
      return Wrap(st.error(), packageLabel(i, p.Name, p.Version));
    }
    lock.Packages.push_back(std::move(p));
  }
  return lock;
}

Result<Pylock> DecodePylock(std::string_view text) {
  ZOLVA_ASSIGN_OR_RETURN(toml::table doc, boundedtoml::Parse(text));
  Decoder d(text);
  Pylock lock;
  String lock_version, requires_python, created_by;
  ZOLVA_RETURN_IF_ERROR(d.Str(doc, "lock-version", &lock_version));
  ZOLVA_RETURN_IF_ERROR(d.Str(doc, "requires-python", &requires_python));
  ZOLVA_RETURN_IF_ERROR(d.Str(doc, "created-by", &created_by));
  lock.LockVersion = lock_version.value;
  lock.RequiresPython = requires_python.value;
  lock.CreatedBy = created_by.value;
  ZOLVA_ASSIGN_OR_RETURN(const toml::array* packages, d.Array(doc, "packages"));
  if (!packages) return lock;
  ZOLVA_ASSIGN_OR_RETURN(auto tables, d.Tables(*packages, "packages"));
  for (size_t i = 0; i < tables.size(); ++i) {
    PylockPackage p;
    // The flag's address goes to every package, so a single "filename" or "sdists" key anywhere
    // sets it for the document.
    if (auto st = decodePylockPackage(d, *tables[i], &p, &lock.FilenameLayout); !st.ok()) {
      // The message is built as label, cause, then the layout hint, because a type error here may
      // simply mean that the file follows another layout.
      return WrapText(st.error(),
                      fmt::format("{}: {} (the file is in neither the PEP 751 layout nor the "
                                  "[[packages.sdists]] layout)",
                                  packageLabel(i, p.Name, p.Version), st.error().Message()));
    }
    lock.Packages.push_back(std::move(p));
  }
  return lock;
}

}  // namespace zolva::pylockfile::tomldoc
