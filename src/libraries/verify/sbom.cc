#include "libraries/verify/sbom.h"

#include <filesystem>

#include "base/gotext.h"
#include "base/json_bounded.h"
#include "frame/endpoints.h"
#include "libraries/verify/js_cache.h"
#include "libraries/verify/lenient_json.h"

namespace zolva::analyzer {

namespace {

using json = nlohmann::json;

// Must stay last in indicators(). Longer entries contain this word, so if it came earlier it would
// be reported in their place and Unsigned() would be true for them.
constexpr std::string_view kBareIndicator = "zolvane";

// In the order that decides which one a detail reports.
const std::vector<std::string>& indicators() {
  static const std::vector<std::string> list = [] {
    std::string host(endpoints::kDefaultRegistry);
    if (gotext::HasPrefix(host, "https://")) host.erase(0, 8);
    return std::vector<std::string>{"zolvane-rebuilder", "wheel-rebuilder", "java-rebuilder", "zolvane, inc",
                                    gotext::ToLower(host), std::string(kBareIndicator)};
  }();
  return list;
}

// Only the text is folded to lower case here, so the entries of indicators() must be lower case
// already. The result is the matching entry, not the text it was found in.
std::optional<std::string> indicatorIn(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string lower = gotext::ToLower(text);
  for (const std::string& i : indicators()) {
    if (lower.find(i) != std::string::npos) return i;
  }
  return std::nullopt;
}

// A missing member or one that is not an array gives an empty list, and elements that are not
// strings are dropped.
std::vector<std::string> strings(const json& obj, std::string_view name) {
  std::vector<std::string> out;
  const json* v = lenientMember(obj, name);
  if (v && v->is_array()) {
    for (const json& e : *v) {
      if (e.is_string()) out.push_back(e.get<std::string>());
    }
  }
  return out;
}

// A supplier or originator: a string, or an object's string "name".
std::string partyText(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object()) {
    if (auto it = v.find("name"); it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

// The words must be given in lower case, since only the text is folded.
bool containsAny(const std::string& text, std::initializer_list<std::string_view> words) {
  const std::string lower = gotext::ToLower(text);
  for (std::string_view w : words) {
    if (lower.find(w) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool VerificationDetail::Unsigned() const { return Indicator == kBareIndicator; }

// Strict about the document and tolerant inside it: text that is not a JSON object is an error,
// while a "packages" member of another type just leaves the list empty.
zolva::Result<SBOM> parseSBOMText(std::string_view data) {
  json doc = boundedjson::ParseOrDiscarded(data);
  if (doc.is_discarded()) return NewError("failed to parse SBOM JSON: invalid JSON");
  if (!doc.is_object()) return NewError("failed to parse SBOM JSON: not an object");
  SBOM out;
  // CreationInfo stays unset unless the member is an object, and sbomCreatorMatch tests for that
  // first.
  if (const json* ci = lenientMember(doc, "creationInfo"); ci && ci->is_object()) {
    out.CreationInfo = CreationInfo{lenientString(ci, "created"), strings(*ci, "creators"), lenientString(ci, "comment")};
  }
  if (const json* pkgs = lenientMember(doc, "packages"); pkgs && pkgs->is_array()) {
    for (const json& p : *pkgs) {
      if (!p.is_object()) continue;
      SBOMPackage pkg;
      pkg.Name = lenientString(&p, "name");
      pkg.Version = lenientString(&p, "version");
      // Kept as raw JSON because the value may be a string or an object; partyText sorts that out
      // when the field is searched.
      if (const json* s = lenientMember(p, "supplier")) pkg.Supplier = *s;
      if (const json* o = lenientMember(p, "originator")) pkg.Originator = *o;
      // Needs a real boolean; the string "true" leaves the flag false.
      if (const json* r = lenientMember(p, "rebuiltByZolvane"); r && r->is_boolean()) pkg.RebuiltByZolvane = r->get<bool>();
      pkg.Comment = lenientString(&p, "comment");
      pkg.Attribution = strings(p, "attribution");
      out.Packages.push_back(std::move(pkg));
    }
  }
  return out;
}

zolva::Result<SBOM> parseSBOM(const std::string& path) {
  auto data = readFileLimited(path, kSBOMLimit, Errorf("SBOM exceeds maximum size of {} bytes", kSBOMLimit));
  if (!data.ok()) return Wrap(data.error(), "failed to read SBOM file");
  return parseSBOMText(*data);
}

std::optional<VerificationDetail> sbomCreatorMatch(const SBOM& doc) {
  if (!doc.CreationInfo) return std::nullopt;
  for (const std::string& c : doc.CreationInfo->Creators) {
    if (auto i = indicatorIn(c)) return VerificationDetail{"creators", c, *i};
  }
  if (auto i = indicatorIn(doc.CreationInfo->Comment)) return VerificationDetail{"comment", doc.CreationInfo->Comment, *i};
  return std::nullopt;
}

bool isSBOMCreatedByZolvane(const SBOM& doc) { return sbomCreatorMatch(doc).has_value(); }

// The first hit decides the detail: the explicit flag, then supplier, originator, comment and
// attribution. A package that matches in several fields reports just the earliest of them.
std::optional<VerificationDetail> isPackageRebuiltByZolvane(const SBOMPackage& pkg) {
  if (pkg.RebuiltByZolvane) return VerificationDetail{"rebuiltByZolvane", "true", "explicit custom field"};
  const std::string supplier = partyText(pkg.Supplier);
  if (auto i = indicatorIn(supplier)) return VerificationDetail{"supplier", supplier, *i};
  const std::string originator = partyText(pkg.Originator);
  if (auto i = indicatorIn(originator)) return VerificationDetail{"originator", originator, *i};
  if (auto i = indicatorIn(pkg.Comment)) return VerificationDetail{"comment", pkg.Comment, *i};
  for (const std::string& a : pkg.Attribution) {
    if (auto i = indicatorIn(a)) return VerificationDetail{"attribution", a, *i};
  }
  return std::nullopt;
}

// Compares whole names, so "Vendor" matches but "vendor2" does not.
bool isVendorDirName(std::string_view name) {
  const std::string lower = gotext::ToLower(name);
  for (std::string_view v : {"_vendor", "_vendored", "vendor", "vendored", "third_party", "3rdparty", "thirdparty", "deps",
                             "dependencies", "lib", "libs", "packages", "pkg", "external", "extern"}) {
    if (lower == v) return true;
  }
  return false;
}

// Collects the folders between site-packages and the last component, outermost first. For
// "/x/site-packages/pip/_vendor/rich/a.py" the loop visits pip, _vendor and rich and returns pip
// and rich. A path without site-packages gives an empty list.
std::vector<std::string> getPotentialParentPackages(const std::string& path) {
  const std::vector<std::string> parts = gotext::Split(path, "/");
  size_t i = 0;
  while (i < parts.size() && parts[i].find("site-packages") == std::string::npos) ++i;
  std::vector<std::string> out;
  if (i >= parts.size()) return out;
  // The bound j + 1 leaves out the last component, which is the path's own name and not a parent.
  for (size_t j = i + 1; j + 1 < parts.size(); ++j) {
    const std::string& p = parts[j];
    if (p.empty() || isVendorDirName(p) || gotext::HasSuffix(p, ".dist-info") || gotext::HasSuffix(p, ".egg-info")) {
      continue;
    }
    out.push_back(p);
  }
  return out;
}

// Names with a Python prefix come first, newest version first, then the plain ones. "foo_bar"
// gives "py3.13-foo_bar" and "py3.13-foo-bar", and so on for the other versions. The plain forms
// are added without comparing them, so the list can hold repeats.
std::vector<std::string> generateAPKPackageNames(const std::string& name) {
  auto replaced = [](std::string s, char from, char to) {
    std::replace(s.begin(), s.end(), from, to);
    return s;
  };
  const std::string dashed = replaced(name, '_', '-'), underscored = replaced(name, '-', '_');
  std::vector<std::string> out;
  for (std::string_view py : {"3.13", "3.12", "3.11", "3.10", "3.9"}) {
    out.push_back(fmt::format("py{}-{}", py, name));
    if (dashed != name) out.push_back(fmt::format("py{}-{}", py, dashed));
    if (underscored != name) out.push_back(fmt::format("py{}-{}", py, underscored));
  }
  out.push_back(name);
  out.push_back(dashed);
  out.push_back(underscored);
  return out;
}

std::string getBaseVersion(const std::string& version) {
  if (version.empty()) return version;
  // Dotted markers stand before their bare forms so that the dot is cut too: "1.2.post1" becomes
  // "1.2", not "1.2.". The list's order decides which marker is used, not the position in the
  // version.
  for (std::string_view m : {".post", "post", ".dev", "dev", ".alpha", "alpha", ".a", ".beta", "beta", ".b", ".rc", "rc"}) {
    if (const size_t at = version.find(m); at != std::string::npos) return version.substr(0, at);
  }
  // Handles short forms such as "2.0b3", where the b at index 3 is followed by a digit and "2.0"
  // is returned. Starting at 1 keeps the result from being empty, and the bound keeps i + 1 inside
  // the text.
  for (size_t i = 1; i + 1 < version.size(); ++i) {
    if ((version[i] == 'a' || version[i] == 'b') && std::isdigit(static_cast<unsigned char>(version[i + 1]))) {
      return version.substr(0, i);
    }
  }
  return version;
}

bool matchesSBOMFilename(std::string_view base, std::string_view apk, std::string_view version) {
  std::string_view stem = base;
  if (gotext::HasSuffix(stem, ".spdx.json")) stem.remove_suffix(10);
  if (!gotext::HasPrefix(stem, apk)) return false;
  if (version.empty()) return true;
  // Ensures that rest has a first character to read below.
  if (stem.size() == apk.size()) return false;
  std::string_view rest = stem.substr(apk.size());
  if (rest[0] != '-') return false;
  rest.remove_prefix(1);
  if (!gotext::HasPrefix(rest, version)) return false;
  rest.remove_prefix(version.size());
  return rest.empty() || (rest.size() >= 2 && gotext::HasPrefix(rest, "-r"));
}

// The database's documents are not signed either: every match names what
// it matched, so a claim reads as one.
std::optional<std::string> sbomTextFromZolvaneVorlen(std::string_view data, const std::string& file_name) {
  // Unparsable text gives no answer rather than an error, unlike parseSBOMText. Creators are
  // searched before packages, and the first match ends the search.
  json doc = boundedjson::ParseOrDiscarded(data);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  if (auto ci = doc.find("creationInfo"); ci != doc.end() && ci->is_object()) {
    if (auto creators = ci->find("creators"); creators != ci->end() && creators->is_array()) {
      for (const json& c : *creators) {
        if (c.is_string() && containsAny(c.get<std::string>(), {"zolvane"})) {
          return fmt::format("SBOM created by Zolvane ({}; unsigned SBOM claim: creators {})", file_name,
                             gotext::Quote(c.get<std::string>()));
        }
      }
    }
  }
  if (auto pkgs = doc.find("packages"); pkgs != doc.end() && pkgs->is_array()) {
    for (const json& p : *pkgs) {
      if (!p.is_object()) continue;
      // Within one package originator is tried before supplier. Only string values count here,
      // whereas partyText also accepts an object with a name.
      for (auto [field, text] : {std::pair<std::string_view, std::string_view>{"originator", "originated from"},
                                 {"supplier", "supplied by"}}) {
        auto v = p.find(std::string(field));
        if (v != p.end() && v->is_string() && containsAny(v->get<std::string>(), {"vorlen", "zolvane"})) {
          return fmt::format("package {} Vorlen/Zolvane ({}; unsigned SBOM claim: {} {})", text, file_name, field,
                             gotext::Quote(v->get<std::string>()));
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace zolva::analyzer
