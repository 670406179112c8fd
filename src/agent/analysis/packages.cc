// Readers of the package databases found in image layers. Each takes one
// file's bytes as stored in the image (outside input) and never fails:
// what it cannot read it leaves out.
#include <algorithm>

#include "agent/analysis/sbom.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/purl.h"
#include "base/json_bounded.h"

namespace zolva::agent::analysis {
namespace {

// Callers may pass qualifiers they have no value for: the empty ones are dropped and the rest
// sorted by key, so the URL does not depend on the order of the arguments. With arch "" and distro
// "debian-12" only distro is left.
std::string purlOf(std::string type, std::string ns, std::string name, std::string version,
                   std::vector<std::pair<std::string, std::string>> qualifiers) {
  purl::PackageURL p;
  p.type = std::move(type);
  p.namespace_ = std::move(ns);
  p.name = std::move(name);
  p.version = std::move(version);
  qualifiers.erase(std::remove_if(qualifiers.begin(), qualifiers.end(), [](auto& q) { return q.second.empty(); }),
                   qualifiers.end());
  std::sort(qualifiers.begin(), qualifiers.end());
  p.qualifiers = std::move(qualifiers);
  return p.String();
}

// {"debian", "12"} gives "debian-12" and {"debian", ""} gives "debian". Without an id the result
// is empty, even if a version is known, and purlOf then drops the qualifier.
std::string distroQualifier(const Distro& d) {
  if (d.id.empty()) return "";
  return d.version.empty() ? d.id : d.id + "-" + d.version;
}

// Paragraphs of "Key: value" lines separated by blank lines; a line that
// starts with a blank continues the previous value (and is not kept).
template <class Fn>
void eachParagraph(const std::string& text, char sep, Fn&& fn) {
  std::map<std::string, std::string> fields;
  // Runs of blank lines do not reach fn, because an empty field map is not handed on.
  auto flush = [&] {
    if (!fields.empty()) fn(fields);
    fields.clear();
  };
  for (const std::string& raw : gotext::Split(text, "\n")) {
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // This test has to precede the look at line.front(), which is undefined on an empty view. It
    // also makes a line of only blanks end the paragraph instead of continuing a value.
    if (gotext::TrimSpace(line).empty()) {
      flush();
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') continue;
    size_t colon = line.find(sep);
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string key(line.substr(0, colon));
    if (fields.count(key)) continue;  // the first value of a key counts
    // Only the first separator splits, so "Version: 1:2.3-4" keeps "1:2.3-4" as its value.
    fields[key] = gotext::TrimSpace(line.substr(colon + 1));
  }
  // The last paragraph may end with the text, without a blank line after it.
  flush();
}

// A missing key and an empty value look the same to callers, so one empty() test covers both.
std::string field(const std::map<std::string, std::string>& f, const char* key) {
  auto it = f.find(key);
  return it == f.end() ? "" : it->second;
}

}  // namespace

// If a key is repeated the last line wins, the reverse of eachParagraph. A text without ID or
// VERSION_ID leaves that part of the Distro empty, which the package parsers accept.
Distro ParseOSRelease(const std::string& text) {
  Distro d;
  for (const std::string& line : gotext::Split(text, "\n")) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = gotext::TrimSpace(line.substr(0, eq));
    std::string value = gotext::TrimSpace(line.substr(eq + 1));
    // The size test keeps a lone quote character from counting as both the opening and the closing
    // one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (key == "ID") d.id = gotext::ToLower(value);
    if (key == "VERSION_ID") d.version = value;
  }
  return d;
}

std::vector<Package> ParseApkInstalled(const std::string& text, const Distro& d) {
  std::vector<Package> out;
  eachParagraph(text, ':', [&](const auto& f) {
    std::string name = field(f, "P"), version = field(f, "V");
    if (name.empty() || version.empty()) return;
    // The fallback fills only the URL's namespace. The distro qualifier is built from d itself, so
    // with an unknown distro it is left out.
    std::string ns = d.id.empty() ? "alpine" : d.id;
    out.push_back({name, version, "apk",
                   purlOf("apk", ns, name, version, {{"arch", field(f, "A")}, {"distro", distroQualifier(d)}})});
  });
  return out;
}

std::vector<Package> ParseDpkgStatus(const std::string& text, const Distro& d) {
  std::vector<Package> out;
  eachParagraph(text, ':', [&](const auto& f) {
    std::string name = field(f, "Package"), version = field(f, "Version");
    if (name.empty() || version.empty()) return;
    // status.d files carry no Status; in the status file only installed
    // packages count (removed ones keep their paragraph).
    std::string status = field(f, "Status");
    // The leading space matters: "install ok installed" passes, while "unknown ok not-installed"
    // and "deinstall ok config-files" do not.
    if (!status.empty() && !gotext::HasSuffix(status, " installed")) return;
    std::string ns = d.id.empty() ? "debian" : d.id;
    out.push_back({name, version, "deb",
                   purlOf("deb", ns, name, version, {{"arch", field(f, "Architecture")}, {"distro", distroQualifier(d)}})});
  });
  return out;
}

std::optional<Package> ParsePythonMetadata(const std::string& text) {
  std::optional<Package> found;
  bool first = true;
  eachParagraph(text, ':', [&](const auto& f) {
    if (!first) return;  // the headers end at the first blank line
    // Set before the name check, so a first paragraph without a name or version ends the search
    // too, and a "Name:" line in the description below is not taken for a header.
    first = false;
    std::string name = field(f, "Name"), version = field(f, "Version");
    if (name.empty() || version.empty()) return;
    // Only the URL gets the normalised name: "Foo.Bar_baz" becomes "foo-bar-baz" there, while the
    // Package keeps the spelling of the file.
    std::string normal = gotext::ToLower(name);
    std::replace(normal.begin(), normal.end(), '_', '-');
    std::replace(normal.begin(), normal.end(), '.', '-');
    found = Package{name, version, "python", purlOf("pypi", "", normal, version, {})};
  });
  return found;
}

std::optional<Package> ParsePackageJSON(const std::string& text) {
  auto doc = boundedjson::ParseOrDiscarded(text);
  // This also catches text that did not parse, as a discarded value is not an object.
  if (!doc.is_object()) return std::nullopt;
  auto name = doc.find("name"), version = doc.find("version");
  // The two end() tests come first because the iterators may not be dereferenced before them.
  if (name == doc.end() || version == doc.end() || !name->is_string() || !version->is_string()) return std::nullopt;
  std::string full = name->get<std::string>(), v = version->get<std::string>();
  if (full.empty() || v.empty()) return std::nullopt;
  std::string ns, base = full;
  // "@scope/pkg" splits into namespace "@scope" and name "pkg", but the Package keeps the full
  // name. A name with "@" and no slash stays whole.
  if (full[0] == '@' && full.find('/') != std::string::npos) {
    ns = full.substr(0, full.find('/'));
    base = full.substr(full.find('/') + 1);
  }
  if (base.empty()) return std::nullopt;  // "@scope/" names no package
  return Package{full, v, "npm", purlOf("npm", ns, base, v, {})};
}

}  // namespace zolva::agent::analysis
