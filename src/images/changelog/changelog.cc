/*
 * Compares image snapshots and presents the differences as terminal text or JSON.
 * PackagesFromDocument and ParseConfig prepare the two halves of a snapshot, AnalyzeChanges
 * compares two snapshots into a ChangeSet, and WriteDefault, ChangeSetJSON and LogJSON put the
 * result out. AnalyzeChanges does not fill in Summary: the caller stores GenerateSummary's text
 * there, and the text form prints it when nothing changed. Packages are matched by an
 * "ecosystem:name" key, configurations member by member after both are reduced to the known
 * members.
 */
#include "images/changelog/changelog.h"

#include <ostream>

#include "base/govalue.h"
#include "base/json.h"
#include "base/semver.h"
#include "base/json_bounded.h"
#include "frame/json_value_nlohmann.h"
#include "base/sanitize.h"
#include "frame/style.h"

namespace zolva::changelog {
namespace {

using json = nlohmann::json;

// The members of a container configuration, as the image tools write them;
// each is left out when empty, false or absent.
constexpr const char* kContainerConfigMembers[] = {
    "AttachStderr", "AttachStdin", "AttachStdout", "Cmd",        "Healthcheck", "Domainname",
    "Entrypoint",   "Env",         "Hostname",     "Image",      "Labels",      "OnBuild",
    "OpenStdin",    "StdinOnce",   "Tty",          "User",       "Volumes",     "WorkingDir",
    "ExposedPorts", "ArgsEscaped", "NetworkDisabled", "MacAddress", "StopSignal", "Shell"};

// Folds case byte by byte, which is enough for the ASCII member names compared here.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A number is not empty, not even 0; only null, false and empty strings, lists and objects are.
bool isEmptyValue(const json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return v.empty();
  return false;
}

// The container configuration as a map of its known members.
json structToMap(const json* configFile) {
  json out = json::object();
  if (!configFile || !configFile->is_object()) return out;
  const json* config = nullptr;
  // The loop does not stop at a match, so the last one wins. Keys are sorted by byte, so "config"
  // is taken over "Config" when both are present.
  for (auto it = configFile->begin(); it != configFile->end(); ++it)
    if (equalFold(it.key(), "config")) config = &it.value();
  if (!config || !config->is_object()) return out;
  for (const char* member : kContainerConfigMembers) {
    for (auto it = config->begin(); it != config->end(); ++it) {
      // Stored under the table's spelling, so two configurations that differ only in the case of a
      // member name compare as equal. An empty value is skipped and does not displace one found
      // earlier.
      if (equalFold(it.key(), member) && !isEmptyValue(it.value())) out[member] = it.value();
    }
  }
  return out;
}

// Deep equality with numbers compared by value.
bool deepEqual(const json& a, const json& b) {
  // Has to come before the type test: 1 and 1.0 have different JSON types and would otherwise
  // count as a change.
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !deepEqual(it.value(), *other)) return false;
    }
    return true;
  }
  // Lists are compared by position, so the same items in another order are a change.
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!deepEqual(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// Appends the differences in two passes: removed and changed members in the key order of the old
// side, then added ones in the key order of the new side. Labels going from {a: 1, b: 2} to {a: 3,
// c: 4} gives "Labels[a]" changed, "Labels[b]" removed and "Labels[c]" added.
void diffMaps(const std::string& prefix, const json& from, const json& to, std::vector<ConfigChange>& out) {
  // The outermost name stands bare and deeper ones are bracketed, as in "Healthcheck[Test]".
  auto path = [&](const std::string& k) { return prefix.empty() ? k : prefix + "[" + k + "]"; };
  for (auto it = from.begin(); it != from.end(); ++it) {
    auto other = to.find(it.key());
    if (other == to.end()) {
      out.push_back({path(it.key()), std::make_shared<const json>(it.value()), nullptr, "removed"});
    } else if (deepEqual(it.value(), *other)) {
      continue;
    } else if (it.value().is_object() && other->is_object()) {
      // Descends only when both sides are objects, so the report names the inner member that
      // differs. An object replaced by another kind of value is one change of the whole.
      diffMaps(path(it.key()), it.value(), *other, out);
    } else {
      out.push_back({path(it.key()), std::make_shared<const json>(it.value()), std::make_shared<const json>(*other),
                     "changed"});
    }
  }
  for (auto it = to.begin(); it != to.end(); ++it) {
    if (!from.contains(it.key())) {
      out.push_back({path(it.key()), nullptr, std::make_shared<const json>(it.value()), "added"});
    }
  }
}

// A missing configuration on either side gives no changes, so an unknown configuration is not
// reported as everything added or removed.
std::vector<ConfigChange> diffConfigs(const JSONDoc& from, const JSONDoc& to) {
  std::vector<ConfigChange> out;
  if (!from || !to) return out;
  diffMaps("", structToMap(from.get()), structToMap(to.get()), out);
  return out;
}

// Unlike diffConfigs, a missing package list counts as an empty one: if only the new side has a
// list, all its packages are reported as added. The results follow the maps' key order.
PackageChanges analyzePackageChanges(const std::optional<PackageMap>& fromMap, const std::optional<PackageMap>& toMap) {
  static const PackageMap empty;
  const PackageMap& from = fromMap ? *fromMap : empty;
  const PackageMap& to = toMap ? *toMap : empty;
  PackageChanges c;
  for (const auto& [key, pkg] : to) {
    auto old = from.find(key);
    if (old == from.end()) {
      c.Added.push_back(pkg);
    } else if (old->second.Version != pkg.Version) {
      c.Updated.push_back({pkg.Name, old->second.Version, pkg.Version, pkg.Ecosystem, pkg.PURL});
    }
  }
  for (const auto& [key, pkg] : from)
    if (!to.count(key)) c.Removed.push_back(pkg);
  return c;
}

// The fixed styles of the text form.
struct Styles {
  style::Style title = style::New({style::Bold()});
  style::Style image = style::New({style::FG("86")});
  style::Style rule = style::New({style::FG("240")});
  style::Style timestamp = style::New({style::FG("220")});
  style::Style digest = style::New({style::FG("39")});
  style::Style heading = style::New({style::Bold()});
  style::Style added = style::New({style::FG("76")});
  style::Style updated = style::New({style::FG("220")});
  style::Style removed = style::New({style::FG("196")});
};

// Built on the first call and shared by all later ones.
const Styles& styles() {
  static const Styles s;
  return s;
}

// Text from an image or its SBOM, fit for one terminal line.
std::string clean(std::string_view text) { return style::SanitizeStripNewlines(text); }
// A null pointer means that the side has no value at all, which is different from a JSON null.
std::string cleanValue(const JSONDoc& v) { return v ? clean(FormatValue(*v)) : std::string("<nil>"); }

std::string ecosystemSuffix(const std::string& ecosystem) {
  return ecosystem.empty() ? "" : " (" + clean(ecosystem) + ")";
}

// "  + name version (ecosystem)" or "  - ..." in the given style.
void writePackageLine(const printable::Writer& out, const style::Style& st, const char* sign, const PackageInfo& p) {
  out << st.Paint(fmt::format("  {} {} {}{}", sign, clean(p.Name), clean(p.Version), ecosystemSuffix(p.Ecosystem))) << "\n";
}

// The caller passes the same flag to each section, so a blank line separates sections but none
// precedes the first.
void writeSection(const printable::Writer& out, bool& first, const std::string& heading) {
  if (!first) out << "\n";
  first = false;
  out << styles().heading.Paint(heading) << "\n";
}

void writeChangeSet(const printable::Writer& out, const ChangeSet& c) {
  const Styles& s = styles();
  // An unchanged set prints its Summary alone, so an unfilled Summary gives a blank line here.
  if (!c.HasChanges()) {
    out << c.Summary << "\n";
    return;
  }
  bool first = true;
  const PackageChanges& p = c.Packages;
  if (!p.Added.empty()) {
    writeSection(out, first, fmt::format("Added {} package(s):", p.Added.size()));
    for (const PackageInfo& a : p.Added) writePackageLine(out, s.added, "+", a);
  }
  if (!p.Updated.empty()) {
    writeSection(out, first, fmt::format("Updated {} package(s):", p.Updated.size()));
    for (const PackageUpdate& u : p.Updated) {
      // The line is painted in three pieces so that the arrow has its own colour: down in the
      // removed style for a downgrade, up in the added style otherwise, also when the versions
      // cannot be compared.
      bool down = IsDowngrade(u.FromVersion, u.ToVersion);
      out << s.updated.Paint(fmt::format("  ~ {}: {} ", clean(u.Name), clean(u.FromVersion)))
          << (down ? s.removed.Paint("↘") : s.added.Paint("↗"))
          << s.updated.Paint(fmt::format(" {}{}", clean(u.ToVersion), ecosystemSuffix(u.Ecosystem))) << "\n";
    }
  }
  if (!p.Removed.empty()) {
    writeSection(out, first, fmt::format("Removed {} package(s):", p.Removed.size()));
    for (const PackageInfo& r : p.Removed) writePackageLine(out, s.removed, "-", r);
  }
  if (!c.Config.empty()) {
    writeSection(out, first, fmt::format("Configuration changes ({}):", c.Config.size()));
    for (const ConfigChange& ch : c.Config) {
      // These strings have to match the ones diffMaps writes; a change of another type prints
      // nothing, though the heading still counts it.
      if (ch.Type == "added") {
        out << s.added.Paint(fmt::format("  + {}: {}", clean(ch.Field), cleanValue(ch.To))) << "\n";
      } else if (ch.Type == "changed") {
        out << s.updated.Paint(fmt::format("  ~ {}: {} → {}", clean(ch.Field), cleanValue(ch.From), cleanValue(ch.To)))
            << "\n";
      } else if (ch.Type == "removed") {
        out << s.removed.Paint(fmt::format("  - {}: {}", clean(ch.Field), cleanValue(ch.From))) << "\n";
      }
    }
  }
}

nlohmann::ordered_json packageJSON(const PackageInfo& p) {
  nlohmann::ordered_json j = {{"name", p.Name}, {"version", p.Version}};
  if (!p.Ecosystem.empty()) j["ecosystem"] = p.Ecosystem;
  if (!p.PURL.empty()) j["purl"] = p.PURL;
  return j;
}

nlohmann::ordered_json updateJSON(const PackageUpdate& u) {
  nlohmann::ordered_json j = {{"name", u.Name}, {"from", u.FromVersion}, {"to", u.ToVersion}};
  if (!u.Ecosystem.empty()) j["ecosystem"] = u.Ecosystem;
  if (!u.PURL.empty()) j["purl"] = u.PURL;
  return j;
}

// Adds the key only when there are items, so a reader of the JSON finds no empty lists but absent
// members.
template <class T, class F>
void putList(nlohmann::ordered_json& j, const char* key, const std::vector<T>& items, F toJSON) {
  if (items.empty()) return;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const T& item : items) list.push_back(toJSON(item));
  j[key] = std::move(list);
}

}  // namespace

// Reduces an SBOM to packages that can be matched between two images. An entry without a
// package-manager purl is left out, since it has nothing to build the key from.
PackageMap PackagesFromDocument(const spdx::Document& doc) {
  PackageMap out;
  for (const spdx::Package& p : doc.packages) {
    // rfind from position 0 is a prefix test: only names that begin with the digest marker are
    // skipped.
    if (p.name.rfind("sha256:", 0) == 0) continue;
    std::vector<const std::string*> purls;
    for (const spdx::ExternalRef& r : p.externalRefs)
      if (spdx::IsPackageManagerCategory(r.category) && r.locator.rfind("pkg:", 0) == 0) purls.push_back(&r.locator);
    if (purls.empty()) continue;
    // One matching purl among several is enough to leave the package out.
    bool ours = false;
    for (const std::string* l : purls)
      ours = ours || l->rfind("pkg:github/zolvane-dev/", 0) == 0 || l->rfind("pkg:github/vorlen-dev/", 0) == 0;
    if (ours) continue;
    const std::string& locator = *purls.front();
    std::string bare = locator.substr(4);
    if (size_t at = bare.find('@'); at != std::string::npos && at > 0) bare.resize(at);
    // Needed for a purl without a version, where the qualifiers follow the name directly.
    if (size_t q = bare.find('?'); q != std::string::npos && q > 0) bare.resize(q);
    // Split at the first slash, so "deb/base/curl" gives ecosystem "deb" and name "base/curl". If
    // either part would be empty, the entry is skipped.
    size_t slash = bare.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 >= bare.size()) continue;
    std::string ecosystem = bare.substr(0, slash), name = bare.substr(slash + 1);
    std::string version = p.version;
    // The SBOM's own version has priority. Otherwise the purl supplies it: the example above gives
    // "8.1?arch=arm64" after the "@" and then "8.1".
    if (version.empty()) {
      if (size_t at = locator.find('@'); at != std::string::npos) {
        version = locator.substr(at + 1);
        version = version.substr(0, version.find('@'));
        version = version.substr(0, version.find('?'));
      }
    }
    // try_emplace keeps the first package for a key; a later one with the same ecosystem and name
    // is ignored, whatever its version.
    out.try_emplace(ecosystem + ":" + name, PackageInfo{name, version, ecosystem, locator});
  }
  return out;
}

// Counts only the kinds that occur: three packages added and one configuration change give "+3
// pkgs, 1 config".
std::string GenerateSummary(const ChangeSet& c) {
  std::vector<std::string> parts;
  if (!c.Packages.Added.empty()) parts.push_back(fmt::format("+{} pkgs", c.Packages.Added.size()));
  if (!c.Packages.Updated.empty()) parts.push_back(fmt::format("~{} pkgs", c.Packages.Updated.size()));
  if (!c.Packages.Removed.empty()) parts.push_back(fmt::format("-{} pkgs", c.Packages.Removed.size()));
  if (!c.Config.empty()) parts.push_back(fmt::format("{} config", c.Config.size()));
  if (parts.empty()) return "No changes";
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

bool ChangeSet::HasChanges() const {
  return !Packages.Added.empty() || !Packages.Removed.empty() || !Packages.Updated.empty() || !Config.empty();
}

ChangeSet AnalyzeChanges(const ImageSnapshot& from, const ImageSnapshot& to) {
  ChangeSet c;
  // Both snapshots are kept whole because ChangeSetJSON writes them out beside the differences.
  c.From = from;
  c.To = to;
  c.Packages = analyzePackageChanges(from.Packages, to.Packages);
  c.Config = diffConfigs(from.Config, to.Config);
  return c;
}

// Ranks by semantic version and not by text, so 1.10.0 to 1.9.0 is a downgrade. Equal versions, or
// one that does not parse, give false.
bool IsDowngrade(const std::string& from, const std::string& to) {
  Result<semver::Version> a = semver::ParseLenient(from);
  Result<semver::Version> b = semver::ParseLenient(to);
  if (!a.ok() || !b.ok()) return false;
  return semver::Compare(*a, *b) > 0;
}

std::string FormatValue(const json& v) { return GoValue(v); }

void WriteDefault(printable::Writer out, const std::string& image, const std::vector<Entry>& entries) {
  const Styles& s = styles();
  out << s.title.Paint("Image Changelog: ") << s.image.Paint(clean(image))
      << " (showing " << entries.size() << " versions)\n\n";
  std::string rule;
  // The rule character takes several bytes in UTF-8, so it is appended as a string 63 times; a
  // fill with a single char could not hold it.
  for (int i = 0; i < 63; ++i) rule += "━";
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // Parts the entries with a blank line without leaving one at the end.
    if (i) out << "\n";
    out << s.rule.Paint(rule) << "\n";
    out << s.timestamp.Paint(e.Timestamp) << "\n";
    out << s.digest.Paint(clean(e.Digest)) << "\n\n";
    writeChangeSet(out, e.Changes);
  }
  out.flush();
}

nlohmann::ordered_json SnapshotJSON(const ImageSnapshot& s) {
  nlohmann::ordered_json j;
  // A time that was not set is written as year 1, so the member is present in either case.
  j["Timestamp"] = s.Timestamp.set ? FormatRFC3339Nano(s.Timestamp) : "0001-01-01T00:00:00Z";
  j["Digest"] = s.Digest;
  // A default ordered_json is null, so a missing configuration shows as null and is not left out.
  j["Config"] = s.Config ? boundedjson::OrderedCopy(*s.Config) : nlohmann::ordered_json();
  // Keeps two cases apart: null when the packages are unknown, {} when the list is known and
  // empty.
  if (s.Packages) {
    nlohmann::ordered_json pkgs = nlohmann::ordered_json::object();
    // std::map: ascending keys, each new where it goes.
    for (const auto& [key, p] : *s.Packages) boundedjson::AppendNewMember(pkgs, key, packageJSON(p));
    j["Packages"] = std::move(pkgs);
  } else {
    j["Packages"] = nullptr;
  }
  return j;
}

nlohmann::ordered_json ChangeSetJSON(const ChangeSet& c) {
  nlohmann::ordered_json j;
  j["from"] = SnapshotJSON(c.From);
  j["to"] = SnapshotJSON(c.To);
  // The object is written even when none of its three lists has items, so "packages" is {} for a
  // pure configuration change.
  nlohmann::ordered_json packages = nlohmann::ordered_json::object();
  putList(packages, "added", c.Packages.Added, packageJSON);
  putList(packages, "removed", c.Packages.Removed, packageJSON);
  putList(packages, "updated", c.Packages.Updated, updateJSON);
  j["packages"] = std::move(packages);
  putList(j, "config", c.Config, [](const ConfigChange& ch) {
    nlohmann::ordered_json o = {{"field", ch.Field}};
    // Presence follows the pointers that diffMaps set: an added member has only "to", a removed
    // one only "from", a changed one both. A value that is itself JSON null is still written.
    if (ch.From) o["from"] = boundedjson::OrderedCopy(*ch.From);
    if (ch.To) o["to"] = boundedjson::OrderedCopy(*ch.To);
    o["type"] = ch.Type;
    return o;
  });
  if (!c.Summary.empty()) j["summary"] = c.Summary;
  return j;
}

nlohmann::ordered_json LogJSON(const Log& log) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const Entry& e : log.Entries) {
    // Each inner pair starts with a string, which makes the JSON library read the outer braces as
    // an object and not as a list.
    entries.push_back({{"timestamp", e.Timestamp}, {"digest", e.Digest}, {"summary", e.Summary},
                       {"changes", ChangeSetJSON(e.Changes)}});
  }
  return {{"image", log.Image}, {"depth", log.Depth}, {"entries", std::move(entries)}};
}

JSONValue LogJSONValue(const Log& log) { return FromOrderedJSON(LogJSON(log)); }

// Only text that is not JSON is refused. Valid JSON of another kind, such as a list, is accepted
// here, and structToMap and LabelCount then treat it as having no members.
Result<JSONDoc> ParseConfig(std::string_view raw) {
  json config = boundedjson::ParseOrDiscarded(raw);
  if (config.is_discarded()) return NewError("the configuration is not JSON");
  return std::make_shared<const json>(std::move(config));
}

// Any step on the way to config.Labels that is missing or not an object makes the count 0.
size_t LabelCount(const ImageSnapshot& s) {
  if (!s.Config || !s.Config->is_object()) return 0;
  auto config = s.Config->find("config");
  if (config == s.Config->end() || !config->is_object()) return 0;
  auto labels = config->find("Labels");
  return labels != config->end() && labels->is_object() ? labels->size() : 0;
}

// Reads the "history" list strictly: one malformed item fails the whole answer and no partial list
// is returned. Members other than the two read here are ignored.
Result<std::vector<HistoryItem>> DecodeTagHistory(const std::string& body) {
  json doc = boundedjson::ParseOrDiscarded(body);
  if (doc.is_discarded() || !doc.is_object()) return NewError("the answer is not a JSON object");
  std::vector<HistoryItem> items;
  auto history = doc.find("history");
  // An absent or null history means no items and is not an error.
  if (history == doc.end() || history->is_null()) return items;
  if (!history->is_array()) return NewError("\"history\" is not a list");
  for (const json& item : *history) {
    if (!item.is_object()) return NewError("a history item is not an object");
    HistoryItem out;
    // A null timestamp or digest counts as absent and leaves the field at its default, while a
    // value of the wrong type is refused. A string that is no RFC 3339 time also ends the
    // decoding.
    if (auto ts = item.find("updateTimestamp"); ts != item.end() && !ts->is_null()) {
      if (!ts->is_string()) return NewError("\"updateTimestamp\" is not a string");
      ZOLVA_ASSIGN_OR_RETURN(out.UpdateTimestamp, ParseRFC3339(ts->get<std::string>()));
    }
    if (auto d = item.find("digest"); d != item.end() && !d->is_null()) {
      if (!d->is_string()) return NewError("\"digest\" is not a string");
      out.Digest = d->get<std::string>();
    }
    items.push_back(std::move(out));
  }
  return items;
}

}  // namespace zolva::changelog
