/*
 * Reads a Yarn Berry lockfile into a YAML tree plus classified entries, and writes changes back as
 * small edits to the original bytes instead of serialising the tree again. Parse must succeed
 * first: it fills the name index and the list of patch entries that the update methods work from.
 * Those methods change the tree and log old and new values in updates and archiveUrlUpdates.
 * Marshal replays the logs against originalData and fails if the bytes it finds differ from the
 * logged old values. Descriptor and locator parsing feed the classification, which refuses
 * inconsistent npm and workspace entries.
 */
#include "libraries/lockfile/yarn_berry.h"


#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "base/gopath.h"
#include "base/gorune.h"
#include "base/gotext.h"
#include "base/semver.h"
#include "base/yaml_write.h"
#include "libraries/lockfile/helpers.h"

namespace zolva::jslockfile {
namespace {

using yaml::Node;
using yaml::NodeKind;

// Separates a locator from its percent-encoded archive URL, as in "a@npm:1.0.0::__archiveUrl="
// followed by the encoded URL.
constexpr std::string_view kArchiveUrl = "::__archiveUrl=";
// Compared as exact text with the metadata version. The error message in Parse spells out the same
// list, so the two have to change together.
constexpr std::string_view kAcceptedVersions[] = {"2", "4", "5", "6", "8", "9", "10"};

const Node* findValue(const Node* map, std::string_view key) { return yaml::FindMapValue(map, key); }
Node* findValue(Node* map, std::string_view key) { return const_cast<Node*>(yaml::FindMapValue(map, key)); }
bool isMapping(const Node* n) { return n != nullptr && n->Kind == NodeKind::kMapping; }
bool isScalar(const Node* n) { return n != nullptr && n->Kind == NodeKind::kScalar; }
// A missing node, a node that is not a scalar and an empty scalar all give "", so callers cannot
// tell them apart.
std::string scalarText(const Node* n) { return isScalar(n) ? n->Value : ""; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict decoding: a "%" without two hex digits after it fails the whole text, and *out then holds
// just the part decoded so far. "a%2Fb" gives "a/b", while "a%2" fails because the second digit
// would lie past the end.
bool percentDecode(std::string_view s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
    *out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
    i += 2;
  }
  return true;
}

std::string protocolOf(std::string_view text) {
  yarnBerryDescriptor d;
  return parseYarnBerryDescriptor(text, &d) ? d.protocol : "";
}

// The first descriptor decides whether the key is looked at further. A key that starts with a
// workspace descriptor still counts when a later one is npm, as in "a@workspace:x, a@npm:^1".
bool yarnBerryKeyHasNpmDescriptor(std::string_view key) {
  std::string protocol = protocolOf(key);
  if (protocol != "npm" && protocol != "workspace") return false;
  for (const std::string& d : yarnBerryDescriptors(key, "")) 
    if (protocolOf(d) == "npm") return true;
  return false;
}

bool yarnBerryWorkspaceReferenceMatches(std::string_view descriptorRef, std::string_view resolutionRef) {
  constexpr std::string_view kWs = "workspace:";
  if (!gotext::HasPrefix(descriptorRef, kWs) || !gotext::HasPrefix(resolutionRef, kWs)) return false;
  std::string_view d = descriptorRef.substr(kWs.size()), r = resolutionRef.substr(kWs.size());
  if (d.empty() || r.empty()) return false;
  // A wildcard or a version range names no path, so it matches whichever path the resolution has.
  // Anything else is compared as a cleaned path, so "./x" equals "x".
  if (d == "*" || d == "^" || d == "~" || semver::Constraint::Parse(d).ok()) return true;
  return gopath::Clean(d) == gopath::Clean(r);
}

// Yarn 3 writes, beside a workspace's "ident@workspace:path", the
// descriptors that other workspaces used to reach it with no protocol at all:
// "ident@^1.0.0" or "ident@1.2.3". The reference is a range or a version.
bool parseYarnBerryBareRange(std::string_view text, IdentReference* out) {
  IdentReference split = yarnBerryIdentReference(text);
  // A colon means that a protocol is present, which makes this an ordinary descriptor and not a
  // bare range.
  if (!split.ok || split.reference.find(':') != std::string::npos) return false;
  if (!semver::Constraint::Parse(split.reference).ok()) return false;
  *out = std::move(split);
  return true;
}

// The end of a workspace descriptor at the start of `rest` whose path equals
// the resolution's, trying each ", " from `start` and then the end.
size_t yarnBerryWorkspaceDescriptorEnd(std::string_view rest, size_t start, const yarnBerryDescriptor& resolution) {
  // 10 is the length of "workspace:", so the resolution passed in must have that protocol.
  std::string want = gopath::Clean(std::string_view(resolution.reference).substr(10));
  auto qualifies = [&](size_t end) {
    yarnBerryDescriptor d;
    if (!parseYarnBerryDescriptor(rest.substr(0, end), &d) || d.protocol != "workspace" || d.name != resolution.name)
      return false;
    std::string_view path = std::string_view(d.reference).substr(10);
    return !path.empty() && gopath::Clean(path) == want;
  };
  // A workspace path may itself contain ", ", so the first separator need not be the right one.
  // For the resolution path "x, y" and the text "a@workspace:x, y, a@workspace:^", the first cut
  // gives "x" and fails; the second gives "x, y" and is returned.
  for (size_t at = rest.find(", ", start); at != std::string_view::npos; at = rest.find(", ", at + 1))
    if (qualifies(at)) return at;
  return qualifies(rest.size()) ? rest.size() : std::string_view::npos;
}

// Where the descriptor at the start of `rest` ends (the ", " after it), or
// npos when it runs to the end. `workspaceResolution` is the entry's
// resolution when that is a workspace, else null.
size_t yarnBerryDescriptorEnd(std::string_view rest, const yarnBerryDescriptor* workspaceResolution) {
  IdentReference split = yarnBerryIdentReference(rest);
  if (!split.ok) return std::string_view::npos;
  // The search starts after the "@" that follows the ident, so the ident is never cut.
  const size_t afterAt = split.ident.size() + 1;
  const size_t groupEnd = rest.find(", ", afterAt);
  IdentReference bare;
  // A bare range cannot hold ", ", so the first one after the ident ends it.
  if (workspaceResolution != nullptr && parseYarnBerryBareRange(rest.substr(0, groupEnd), &bare)) return groupEnd;
  std::string protocol = protocolOf(rest);
  // For any other protocol the rest of the key is kept as a single descriptor, since its reference
  // may contain ", " in places this code does not parse.
  if (protocol != "npm" && protocol != "workspace") return std::string_view::npos;
  if (protocol == "workspace" && workspaceResolution != nullptr) {
    size_t end = yarnBerryWorkspaceDescriptorEnd(rest, afterAt, *workspaceResolution);
    // The helper reports a match that reaches the end as rest.size() and no match as npos. This
    // function uses npos for "runs to the end", so the first has to be translated; without a match
    // the plain separator is used.
    if (end == rest.size()) return std::string_view::npos;
    if (end != std::string_view::npos) return end;
  }
  return groupEnd;
}

std::string entryQuote(std::string_view key) { return gotext::Quote(key); }

Result<yarnBerryEntry> classifyYarnBerryNpmEntry(const Node& key, const Node& value, const Node& resolution) {
  const std::string& k = key.Value;
  // Marshal locates an entry by its double-quoted key and rewrites a double-quoted resolution.
  // Refusing other styles here makes such a file fail at parsing instead of at writing.
  if (key.Style != yaml::Style::kDoubleQuoted)
    return Errorf("npm entry {} must use Yarn's double-quoted key format", entryQuote(k));
  if (resolution.Style != yaml::Style::kDoubleQuoted)
    return Errorf("npm entry {} must use Yarn's double-quoted resolution format", entryQuote(k));
  const Node* versionNode = findValue(&value, "version");
  std::string version = scalarText(versionNode);
  if (version.empty()) return Errorf("npm entry {} has no scalar version", entryQuote(k));
  if (!semver::IsStrict(version))
    return Errorf("npm entry {} has invalid semantic version {}", entryQuote(k), gotext::Quote(version));
  yarnBerryEntry entry;
  std::string common;
  for (const std::string& text : yarnBerryDescriptors(k, "")) {
    yarnBerryDescriptor d;
    bool ok = parseYarnBerryDescriptor(text, &d) && d.protocol == "npm" && validYarnBerryIdent(d.name) &&
              ValidNpmPackageName(d.registryName) && !(d.name == d.registryName && !ValidNpmPackageName(d.name));
    if (!ok) return Errorf("entry {} has an invalid npm descriptor", entryQuote(k));
    // An entry has one version and one resolution, so its descriptors must lead to the same
    // registry package. "a@npm:^1, b@npm:a@^1" passes, because the alias b also targets a.
    if (!common.empty() && common != d.registryName)
      return Errorf("entry {} combines descriptors for different npm registry packages", entryQuote(k));
    common = d.registryName;
    entry.descriptors.push_back(std::move(d));
  }
  const std::string& res = resolution.Value;
  yarnBerryLocator loc = parseYarnBerryNpmLocator(res);
  // The locator may carry the registry name or the name of any descriptor in the key, which covers
  // aliased entries.
  bool nameOk = loc.name == common;
  for (const auto& d : entry.descriptors) nameOk |= d.name == loc.name;
  yarnBerryDescriptor asDescriptor;
  // The resolution is parsed a second time as a descriptor, and both readings must give the same
  // registry package before the entry is accepted.
  bool resOk = parseYarnBerryDescriptor(res, &asDescriptor) && asDescriptor.registryName == common;
  if (!loc.ok || !nameOk || loc.registryName != common || loc.version != version || !resOk)
    return Errorf("npm entry {} has resolution {} inconsistent with {}@{}", entryQuote(k), gotext::Quote(res), common,
                  version);
  entry.kind = yarnBerryEntryKind::kNpm;
  entry.registryName = common;
  entry.version = version;
  entry.resolution = res;
  return entry;
}

Status validateYarnBerryWorkspaceDescriptors(const std::string& key, const yarnBerryDescriptor& resolution) {
  if (!validYarnBerryIdent(resolution.name))
    return Errorf("workspace entry {} has an invalid resolved identity", entryQuote(key));
  // The raw resolution is passed so that the splitter recognises bare ranges and workspace paths
  // containing ", "; with an empty resolution it would do neither.
  for (const std::string& text : yarnBerryDescriptors(key, resolution.raw)) {
    IdentReference bare;
    if (parseYarnBerryBareRange(text, &bare)) {
      if (bare.ident != resolution.name)
        return Errorf("workspace entry {} combines inconsistent dependency identities", entryQuote(key));
      continue;
    }
    yarnBerryDescriptor d;
    if (!parseYarnBerryDescriptor(text, &d)) return Errorf("workspace entry {} has an invalid descriptor", entryQuote(key));
    bool ok = false;
    // An npm descriptor is acceptable here when it leads to the workspace's own name. Its own name
    // may be an alias, so only registryName is compared with the resolution.
    if (d.protocol == "npm")
      ok = validYarnBerryIdent(d.name) && d.registryName == resolution.name && validYarnBerryIdent(d.registryName);
    else if (d.protocol == "workspace")
      ok = d.name == resolution.name && yarnBerryWorkspaceReferenceMatches(d.reference, resolution.reference);
    if (!ok) return Errorf("workspace entry {} combines inconsistent dependency identities", entryQuote(key));
  }
  return OkStatus();
}

// The protocol of the resolution picks the checks, not that of the key. Entries of other kinds are
// returned with the default kind and skipped by the npm methods. A key with an npm descriptor may
// not end up there unless it resolves to a workspace; otherwise it is an error, so a broken npm
// entry is not silently ignored.
Result<yarnBerryEntry> classifyYarnBerryEntry(const Node& key, const Node& value) {
  const bool npmKeyed = yarnBerryKeyHasNpmDescriptor(key.Value);
  const Node* resolution = findValue(&value, "resolution");
  yarnBerryEntry other;
  if (!isScalar(resolution) || resolution->Value.empty()) {
    if (npmKeyed) return Errorf("npm entry {} has no scalar resolution", entryQuote(key.Value));
    return other;
  }
  yarnBerryDescriptor parsed;
  if (!parseYarnBerryDescriptor(resolution->Value, &parsed)) {
    if (npmKeyed)
      return Errorf("npm entry {} has resolution {} with no dependency identity", entryQuote(key.Value),
                    gotext::Quote(resolution->Value));
    return other;
  }
  if (parsed.protocol == "npm") return classifyYarnBerryNpmEntry(key, value, *resolution);
  if (parsed.protocol == "workspace") {
    ZOLVA_RETURN_IF_ERROR(validateYarnBerryWorkspaceDescriptors(key.Value, parsed));
    return other;
  }
  if (npmKeyed)
    return Errorf("npm entry {} has non-npm resolution {}", entryQuote(key.Value), gotext::Quote(resolution->Value));
  return other;
}

// Without the qualifier, find returns npos and substr keeps the whole text.
std::string stripArchiveUrlQualifier(std::string_view text) { return std::string(text.substr(0, text.find(kArchiveUrl))); }

// Produces the form in which a locator is embedded in a patch source: "a@npm:1.0.0" becomes
// "a@npm%3A1.0.0". Encoding "#" matters because patchSource ends the source at the first one. A
// single pass keeps the "%" of an inserted escape from being encoded again.
std::string encodeUnsafeCharacters(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += "%25";
    else if (c == ':') out += "%3A";
    else if (c == '#') out += "%23";
    else out += c;
  }
  return out;
}

// The source of a "patch:" resolution: the text after "patch:" up to "#".
bool patchSource(std::string_view resolution, std::string* source) {
  IdentReference split = yarnBerryIdentReference(resolution);
  if (!split.ok || !gotext::HasPrefix(split.reference, "patch:")) return false;
  std::string_view rest = std::string_view(split.reference).substr(6);
  size_t hash = rest.find('#');
  if (hash == std::string_view::npos) return false;
  *source = std::string(rest.substr(0, hash));
  return true;
}

bool decodeYarnBerryQuotedScalar(std::string_view bytes, std::string* out) {
  // The length check refuses a lone quote, which would otherwise count as both the opening and the
  // closing one. The YAML parser then handles the escapes, so the result can be compared with
  // values from the tree.
  if (bytes.size() < 2 || bytes.front() != '"' || bytes.back() != '"') return false;
  auto doc = yaml::ParseDocument(bytes);
  if (!doc.ok() || doc->Content.size() != 1 || !doc->Content[0].IsScalar()) return false;
  *out = doc->Content[0].Value;
  return true;
}

Result<std::string> encodeYarnBerryQuotedScalar(std::string_view text) {
  // A value is written as it is or not at all: no YAML text holds a byte
  // that is not UTF-8.
  if (!gorune::ValidString(text)) return NewError("the value is not UTF-8 text");
  return yaml::DoubleQuotedText(text);
}

std::string_view trimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Half-open: start is the first byte and end is one past the last. ByteEdit uses the same
// convention.
struct ByteRange {
  size_t start = 0, end = 0;
};
struct ByteEdit {
  size_t start = 0, end = 0;
  std::string replacement;
};

// Maps each double-quoted top-level key to its bytes, from the key line to the next top-level
// line. It works on the raw text because the edits need byte offsets into the original file.
Result<std::map<std::string, ByteRange>> indexYarnBerryEntries(std::string_view text) {
  std::map<std::string, ByteRange> ranges;
  std::string open;
  bool isOpen = false;
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = trimLineEnd(text.substr(start, end - start));
    // Only a line with text in its first column can begin or end an entry. Indented lines, blank
    // lines and comments stay within the entry that is open.
    if (!line.empty() && line[0] != ' ' && line[0] != '\t' && line[0] != '#') {
      // A top-level line closes the open entry even when it opens none itself, as with the
      // unquoted "__metadata:".
      if (isOpen) ranges[open].end = start;
      isOpen = false;
      std::string key;
      if (line.size() > 2 && line.back() == ':' && decodeYarnBerryQuotedScalar(line.substr(0, line.size() - 1), &key)) {
        if (ranges.count(key)) return Errorf("entry {} has multiple byte anchors", gotext::Quote(key));
        // The end is provisional: the next top-level line moves it back, and the last entry keeps
        // the end of the text.
        ranges[key] = ByteRange{start, text.size()};
        open = key;
        isOpen = true;
      }
    }
    start = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return ranges;
}

Result<ByteRange> findYarnBerryFieldLine(std::string_view text, ByteRange range, std::string_view field) {
  // The two-space indent is part of the match, so a more deeply nested field of the same name has
  // a third space where the name should start and is not found.
  const std::string prefix = "  " + std::string(field) + ":";
  bool found = false;
  ByteRange line;
  for (size_t start = range.start; start < range.end;) {
    size_t nl = text.find('\n', start);
    size_t end = (nl == std::string_view::npos || nl > range.end) ? range.end : nl;
    if (gotext::HasPrefix(text.substr(start, end - start), prefix)) {
      // With two matching lines it would be unclear which one to edit, so the search goes through
      // the whole range and fails on a second match.
      if (found) return Errorf("field {} has multiple byte anchors", gotext::Quote(field));
      found = true;
      line = {start, end};
    }
    start = end + 1;
  }
  if (!found) return Errorf("field {} has no byte anchor", gotext::Quote(field));
  return line;
}

}  // namespace

bool parseYarnBerryDescriptor(std::string_view text, yarnBerryDescriptor* out) {
  IdentReference split = yarnBerryIdentReference(text);
  if (!split.ok) return false;
  // The first colon ends the protocol. Text without one, or with nothing before it, is refused
  // before *out is touched.
  size_t colon = split.reference.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  out->raw = std::string(text);
  out->name = split.ident;
  out->reference = split.reference;
  out->protocol = split.reference.substr(0, colon);
  // Both names are equal unless an npm alias says otherwise: "b@npm:a@^1.0.0" has the name b, the
  // protocol npm and the registry name a.
  out->registryName = split.ident;
  if (out->protocol == "npm") {
    // The range after "npm:", without the "::" parameters. Cut the protocol
    // first: in "npm::x" the parameters' "::" overlaps its colon.
    std::string_view ref = out->reference;
    ref.remove_prefix(4);
    ref = ref.substr(0, ref.find("::"));
    auto [target, ok] = yarnBerryAliasTarget(ref);
    if (ok) out->registryName = target;
  }
  return true;
}

yarnBerryLocator parseYarnBerryNpmLocator(std::string_view text) {
  size_t q = text.find(kArchiveUrl);
  if (q != std::string_view::npos) {
    std::string_view url = text.substr(q + kArchiveUrl.size());
    std::string decoded;
    // The archive URL is decoded just to check it. An empty, repeated or wrongly encoded URL makes
    // the whole locator invalid.
    if (url.empty() || url.find(kArchiveUrl) != std::string_view::npos || !percentDecode(url, &decoded) ||
        decoded.empty())
      return {};
    text = text.substr(0, q);
  }
  // The archive qualifier has been cut off by now, so a remaining "::" belongs to some other
  // parameter, which is not accepted here.
  if (text.find("::") != std::string_view::npos) return {};
  size_t at = text.find("@npm:");
  if (at == std::string_view::npos) return {};
  yarnBerryLocator loc;
  loc.name = std::string(text.substr(0, at));
  if (!ValidNpmPackageName(loc.name)) return {};
  std::string_view rest = text.substr(at + 5);
  std::string target = aliasTargetName(rest);
  if (!target.empty()) {
    loc.registryName = target;
    if (gotext::HasPrefix(rest, "npm:")) rest.remove_prefix(4);
    if (gotext::HasPrefix(rest, target + "@")) rest.remove_prefix(target.size() + 1);
  } else {
    loc.registryName = loc.name;
  }
  // Requiring a strict version refuses ranges and any text left after the alias was removed.
  if (!ValidNpmPackageName(loc.registryName) || !semver::IsStrict(rest)) return {};
  loc.version = std::string(rest);
  loc.ok = true;
  return loc;
}

// Splits an entry key into its descriptors: "a@npm:^1, a@npm:^2" gives two. The resolution is used
// only if it is a workspace, where it helps to find the end of paths that contain the separator.
// An empty key gives one empty text, so the result is never empty.
std::vector<std::string> yarnBerryDescriptors(std::string_view key, std::string_view resolution) {
  if (key.empty()) return {""};
  yarnBerryDescriptor res;
  const bool workspaceResolution = parseYarnBerryDescriptor(resolution, &res) && res.protocol == "workspace";
  std::vector<std::string> out;
  std::string_view rest = key;
  for (;;) {
    size_t end = yarnBerryDescriptorEnd(rest, workspaceResolution ? &res : nullptr);
    if (end == std::string_view::npos) {
      out.emplace_back(rest);
      return out;
    }
    out.emplace_back(rest.substr(0, end));
    // Skips the two characters of ", ". A key that ends in the separator adds an empty descriptor,
    // which the validation then refuses instead of it being dropped unnoticed.
    rest = rest.substr(end + 2);
    if (rest.empty()) {
      out.emplace_back("");
      return out;
    }
  }
}

// Returns the first qualifier that decodes; a part with a broken escape is passed over. An empty
// result means that no usable archive URL is present.
std::string extractYarnBerryArchiveURL(std::string_view resolution) {
  for (const std::string& part : gotext::Split(resolution, ", ")) {
    size_t q = part.find(kArchiveUrl);
    if (q == std::string::npos) continue;
    std::string decoded;
    if (percentDecode(std::string_view(part).substr(q + kArchiveUrl.size()), &decoded)) return decoded;
  }
  return "";
}

std::string encodeURIComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a signed byte above 127 would be negative, and c >> 4 would index
  // outside kHex. The byte 0x2F gives the digits 2 and F, so "/" becomes "%2F".
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

const Node* YarnBerryHandler::top() const {
  // The tree may be a document wrapping the mapping or the mapping itself. An empty document gives
  // null, so Parse checks the result before using it; keyText and value rely on that check.
  if (root.Kind == NodeKind::kDocument) return root.Content.empty() ? nullptr : &root.Content.front();
  return &root;
}
Node* YarnBerryHandler::top() { return const_cast<Node*>(static_cast<const YarnBerryHandler*>(this)->top()); }

const std::string& YarnBerryHandler::keyText(const yarnBerryEntry& e) const { return top()->Content[e.pairIndex].Value; }
// Keys and values alternate in Content, so the value stands one place after the key at pairIndex.
Node* YarnBerryHandler::value(const yarnBerryEntry& e) { return &top()->Content[e.pairIndex + 1]; }

Status YarnBerryHandler::Parse(std::string_view data) {
  *this = YarnBerryHandler();
  // The input is kept byte for byte because Marshal edits this copy and returns it unchanged when
  // nothing was updated.
  originalData = std::string(data);
  auto wrap = [](const Error& e) { return Wrapf(e, "failed to parse yarn.lock (berry)"); };
  auto doc = yaml::ParseDocument(data);
  if (!doc.ok()) return wrap(doc.error());
  root = std::move(*doc);
  // Runs before any lookup, since the methods here find nodes by key and need one clear answer for
  // each.
  Status st = yaml::ValidateUnambiguous(&root);
  if (!st.ok()) return wrap(st.error());
  const Node* map = top();
  if (!isMapping(map)) return wrap(NewError("root must be a mapping"));
  const Node* metadata = findValue(map, "__metadata");
  if (!isMapping(metadata)) return wrap(NewError("__metadata must be a mapping"));
  const Node* version = findValue(metadata, "version");
  std::string v = scalarText(version);
  if (std::find(std::begin(kAcceptedVersions), std::end(kAcceptedVersions), v) == std::end(kAcceptedVersions))
    return wrap(Errorf("unsupported Yarn Berry lockfile version {} (supported versions: 2, 4, 5, 6, 8, 9, 10)",
                       gotext::Quote(v)));
  for (size_t i = 0; i + 1 < map->Content.size(); i += 2) {
    const Node& key = map->Content[i];
    const Node& val = map->Content[i + 1];
    if (!isMapping(&val)) return wrap(Errorf("entry {} must be a mapping", gotext::Quote(key.Value)));
    if (key.Value == "__metadata") continue;
    auto entry = classifyYarnBerryEntry(key, val);
    if (!entry.ok()) return wrap(entry.error());
    entry->pairIndex = i;
    if (entry->kind == yarnBerryEntryKind::kNpm) {
      // entries.size() is the index this entry gets when it is appended below, so the indexing has
      // to come before the push_back.
      byName_[key.Value].push_back(entries.size());
      // The entry is also listed under its first descriptor's name, so a caller may use the short
      // name or the full key. The comparison prevents listing it twice when the two are the same.
      if (!entry->descriptors.empty() && entry->descriptors.front().name != key.Value)
        byName_[entry->descriptors.front().name].push_back(entries.size());
    }
    std::string source;
    const Node* res = findValue(&val, "resolution");
    // Holds positions in the mapping, not indexes into entries, because syncPatchEntries edits the
    // tree directly.
    if (isScalar(res) && patchSource(res->Value, &source)) patchPairs_.push_back(i);
    entries.push_back(std::move(*entry));
  }
  // Set only after all entries have been accepted; the early error returns above never reach it.
  parsed_ = true;
  resetSources();
  return OkStatus();
}

Package YarnBerryHandler::package(const yarnBerryEntry& e, const yarnBerryDescriptor& d) const {
  Package p;
  p.Name = d.name;
  // RegistryName is filled in only when it differs from the name, that is for an alias.
  if (e.registryName != d.name) p.RegistryName = e.registryName;
  p.Version = e.version;
  p.Integrity = scalarText(findValue(&top()->Content[e.pairIndex + 1], "checksum"));
  p.Resolved = extractYarnBerryArchiveURL(e.resolution);
  return p;
}

// Gives one package per npm entry, named after its first descriptor, with the full key as lockfile
// name. matches accepts either of the two later.
std::vector<Package> YarnBerryHandler::Packages() const {
  std::vector<Package> out;
  for (const yarnBerryEntry& e : entries) {
    if (e.kind != yarnBerryEntryKind::kNpm || e.descriptors.empty()) continue;
    Package p = package(e, e.descriptors.front());
    p.setLockfileName(keyText(e));
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<Package> YarnBerryHandler::completePackages() const {
  std::vector<Package> out;
  for (const yarnBerryEntry& e : entries) {
    if (e.kind != yarnBerryEntryKind::kNpm) continue;
    // One entry may serve several names, and each distinct name yields a package. "a@npm:^1,
    // a@npm:^2, b@npm:a@^1" gives a and b, both with the entry's version.
    std::set<std::string> seen;
    for (const auto& d : e.descriptors)
      if (seen.insert(d.name).second) out.push_back(package(e, d));
  }
  return out;
}

FetchProtocol YarnBerryHandler::ExecutableFetchProtocol() const {
  const Node* map = top();
  if (!isMapping(map)) return {};
  // Walks the tree rather than entries, so resolutions of any kind are examined, not just npm
  // ones. The first protocol found in file order is returned.
  for (size_t i = 0; i + 1 < map->Content.size(); i += 2) {
    for (const std::string& d : yarnBerryDescriptors(map->Content[i].Value, "")) {
      IdentReference split = yarnBerryIdentReference(d);
      if (!split.ok) continue;
      FetchProtocol found = YarnExecutableFetchProtocol(split.reference);
      if (found.found) return found;
    }
    const Node* resolution = findValue(&map->Content[i + 1], "resolution");
    if (resolution == nullptr) continue;
    FetchProtocol found = YarnExecutableFetchProtocol(resolution->Value);
    if (found.found) return found;
    // The resolution is tested as a whole first and then by its reference alone, since a protocol
    // may come after the "ident@" part.
    IdentReference split = yarnBerryIdentReference(resolution->Value);
    if (split.ok && (found = YarnExecutableFetchProtocol(split.reference)).found) return found;
  }
  return {};
}

std::vector<std::string> YarnBerryHandler::ResolutionDescriptors(std::string_view name, std::string_view version) const {
  std::vector<std::string> out;
  for (const yarnBerryEntry& e : entries)
    if (e.kind == yarnBerryEntryKind::kNpm && e.version == version)
      for (const auto& d : e.descriptors)
        if (d.name == name) out.push_back(d.raw);
  // std::unique removes only neighbouring duplicates, hence the sort; it also makes the order
  // independent of the file.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<size_t> YarnBerryHandler::candidates(std::string_view name) const {
  auto it = byName_.find(std::string(name));
  return it == byName_.end() ? std::vector<size_t>{} : it->second;
}

bool YarnBerryHandler::matches(const yarnBerryEntry& e, std::string_view name, std::string_view version) const {
  if (e.kind != yarnBerryEntryKind::kNpm || e.version != version) return false;
  // The archive URL recorded in the entry is checked against Sources() too, so an entry with the
  // right name and version can still be left out.
  if (!Sources().Allows(extractYarnBerryArchiveURL(e.resolution))) return false;
  return keyText(e) == name || (!e.descriptors.empty() && e.descriptors.front().name == name);
}

void YarnBerryHandler::clearChecksum(const std::string& key, Node* entryValue) {
  Node* checksum = findValue(entryValue, "checksum");
  // An empty checksum is not logged, so clearing the same entry twice leaves one record. A second
  // one would make Marshal delete the same line twice and fail on overlapping edits.
  if (!isScalar(checksum) || checksum->Value.empty()) return;
  updates.push_back({key, checksum->Value});
  checksum->Value.clear();
}

// The new integrity value is not used: the stored checksum is removed, not replaced. The result is
// true when at least one checksum was cleared, and false when the matching entries had none.
bool YarnBerryHandler::UpdateIntegrity(std::string_view name, std::string_view version, std::string_view) {
  size_t before = updates.size();
  for (size_t idx : candidates(name)) {
    const yarnBerryEntry& e = entries[idx];
    if (matches(e, name, version)) clearChecksum(keyText(e), value(e));
  }
  return updates.size() > before;
}

bool YarnBerryHandler::setArchiveURL(std::string_view name, std::string_view version, std::string_view url,
                                     bool fallbackOnly) {
  std::map<std::string, std::string> locators;
  bool changed = false;
  for (size_t idx : candidates(name)) {
    yarnBerryEntry& e = entries[idx];
    if (!matches(e, name, version)) continue;
    Node* resolution = findValue(value(e), "resolution");
    if (resolution == nullptr) continue;
    const std::string oldText = resolution->Value;
    const std::string archive = extractYarnBerryArchiveURL(oldText);
    // In fallback mode an archive URL that is already present is kept, unless IsZvrTarballURL
    // recognises it.
    if (fallbackOnly && !archive.empty() && !IsZvrTarballURL(archive)) continue;
    const std::string newText = stripArchiveUrlQualifier(oldText) + std::string(kArchiveUrl) + encodeURIComponent(url);
    // Recorded even if this entry needs no change, because a patch entry may still embed the
    // locator without its archive URL and has to be brought in line.
    locators[stripArchiveUrlQualifier(newText)] = newText;
    if (newText == oldText) continue;
    locators[oldText] = newText;
    archiveUrlUpdates.push_back({keyText(e), oldText, newText});
    resolution->Value = newText;
    // The entry holds its own copy of the resolution, which matches and package read, so it has to
    // follow the tree.
    e.resolution = newText;
    changed = true;
  }
  // A patch entry's resolution is a locator as well, and another patch may be built on it. Each
  // rewritten patch is therefore queued in turn until no entry embeds an old locator from the
  // queue.
  std::deque<std::pair<std::string, std::string>> queue(locators.begin(), locators.end());
  std::set<std::pair<std::string, std::string>> handled;
  while (!queue.empty()) {
    auto pair = queue.front();
    queue.pop_front();
    // A pair is processed once; this ends the loop even if replacements lead back to an earlier
    // pair.
    if (!handled.insert(pair).second) continue;
    auto more = syncPatchEntries(pair.first, pair.second);
    if (!more.empty()) changed = true;
    queue.insert(queue.end(), more.begin(), more.end());
  }
  return changed;
}

std::vector<std::pair<std::string, std::string>> YarnBerryHandler::syncPatchEntries(const std::string& oldLocator,
                                                                                  const std::string& newLocator) {
  // Patch sources hold the locator in encoded form, so both sides are encoded before comparing and
  // inserting.
  const std::string oldEnc = encodeUnsafeCharacters(oldLocator), newEnc = encodeUnsafeCharacters(newLocator);
  std::vector<std::pair<std::string, std::string>> out;
  Node* map = top();
  for (size_t i : patchPairs_) {
    const std::string& key = map->Content[i].Value;
    Node* resolution = findValue(&map->Content[i + 1], "resolution");
    std::string source;
    if (!isScalar(resolution) || !patchSource(resolution->Value, &source) || source != oldEnc || source == newEnc)
      continue;
    std::string updated = resolution->Value;
    // Matching from "patch:" up to "#" replaces just the source; the text after "#", which
    // describes the patch itself, stays as it was.
    const std::string from = "patch:" + source + "#";
    updated.replace(updated.find(from), from.size(), "patch:" + newEnc + "#");
    // The log entry and the returned pair need the old resolution, so both are made before the
    // node is overwritten.
    archiveUrlUpdates.push_back({key, resolution->Value, updated});
    out.emplace_back(resolution->Value, updated);
    resolution->Value = updated;
    // The recorded checksum goes with the old locator, so it is dropped along with it.
    clearChecksum(key, &map->Content[i + 1]);
  }
  return out;
}

bool YarnBerryHandler::UpdateResolved(std::string_view name, std::string_view version, std::string_view resolved) {
  return setArchiveURL(name, version, resolved, false);
}

bool YarnBerryHandler::SetFallbackTarball(std::string_view name, std::string_view version,
                                          std::string_view tarballURL) {
  return setArchiveURL(name, version, tarballURL, true);
}

bool YarnBerryHandler::NeedsFallbackTarball(std::string_view name, std::string_view version) const {
  for (size_t idx : candidates(name)) {
    const yarnBerryEntry& e = entries[idx];
    if (!matches(e, name, version)) continue;
    const Node* resolution = findValue(&top()->Content[e.pairIndex + 1], "resolution");
    if (resolution == nullptr) return true;
    std::string archive = extractYarnBerryArchiveURL(resolution->Value);
    // The same test as the fallback mode of setArchiveURL, so an entry reported here is one that
    // SetFallbackTarball does not skip for having a URL of its own.
    if (archive.empty() || IsZvrTarballURL(archive)) return true;
  }
  return false;
}

Result<std::string> YarnBerryHandler::Marshal() const {
  if (updates.empty() && archiveUrlUpdates.empty()) return originalData;
  const std::string_view text = originalData;
  ZOLVA_ASSIGN_OR_RETURN(auto ranges, indexYarnBerryEntries(text));

  // One entry can be updated several times, but the file still holds the first old value.
  // Successive updates are merged, so A to B and B to C become A to C. If an update does not start
  // where the last one ended, the log is inconsistent and nothing is written.
  std::vector<ResolutionUpdate> composed;
  std::map<std::string, size_t> byKey;
  for (const ResolutionUpdate& u : archiveUrlUpdates) {
    auto it = byKey.find(u.entryKey);
    if (it == byKey.end()) {
      byKey[u.entryKey] = composed.size();
      composed.push_back(u);
      continue;
    }
    ResolutionUpdate& standing = composed[it->second];
    if (standing.newResolution != u.oldResolution)
      return Errorf("entry {}: resolution updates do not compose", gotext::Quote(u.entryKey));
    standing.newResolution = u.newResolution;
  }

  std::vector<ByteEdit> edits;
  auto rangeOf = [&](const std::string& key) -> Result<ByteRange> {
    auto it = ranges.find(key);
    if (it == ranges.end()) return Errorf("entry {} has no canonical byte anchor", gotext::Quote(key));
    return it->second;
  };
  constexpr std::string_view kResolutionPrefix = "  resolution: ";
  for (const ResolutionUpdate& u : composed) {
    ZOLVA_ASSIGN_OR_RETURN(ByteRange range, rangeOf(u.entryKey));
    auto line = findYarnBerryFieldLine(text, range, "resolution");
    if (!line.ok()) return Wrapf(line.error(), "entry {}", gotext::Quote(u.entryKey));
    std::string_view trimmed = trimLineEnd(text.substr(line->start, line->end - line->start));
    // The old value is decoded from the file and compared with the logged one before the edit is
    // accepted, so a wrongly located line gives an error instead of a damaged file.
    std::string decoded;
    if (!gotext::HasPrefix(trimmed, kResolutionPrefix) ||
        !decodeYarnBerryQuotedScalar(trimmed.substr(kResolutionPrefix.size()), &decoded) || decoded != u.oldResolution)
      return Errorf("entry {}: resolution bytes no longer match parsed value", gotext::Quote(u.entryKey));
    auto encoded = encodeYarnBerryQuotedScalar(u.newResolution);
    if (!encoded.ok()) return Wrapf(encoded.error(), "entry {}: encode resolution", gotext::Quote(u.entryKey));
    // Replaces only the quoted value; the indent, the field name and any trailing blanks or "\r"
    // stay as they are.
    edits.push_back({line->start + kResolutionPrefix.size(), line->start + trimmed.size(), *encoded});
  }
  for (const ChecksumUpdate& u : updates) {
    ZOLVA_ASSIGN_OR_RETURN(ByteRange range, rangeOf(u.entryKey));
    auto line = findYarnBerryFieldLine(text, range, "checksum");
    if (!line.ok()) return Wrapf(line.error(), "entry {}", gotext::Quote(u.entryKey));
    // Compared as plain text without decoding, so a checksum written in quotes does not match and
    // is reported as an error.
    if (trimLineEnd(text.substr(line->start, line->end - line->start)) != "  checksum: " + u.oldChecksum)
      return Errorf("entry {}: checksum bytes no longer match parsed value", gotext::Quote(u.entryKey));
    // Takes the newline along so that no blank line remains; on a last line without one there is
    // nothing more to remove.
    size_t end = line->end < text.size() ? line->end + 1 : line->end;
    edits.push_back({line->start, end, ""});
  }
  // Resolution and checksum edits were collected in separate passes, while the copy loop below
  // needs them in file order.
  std::sort(edits.begin(), edits.end(), [](const ByteEdit& a, const ByteEdit& b) { return a.start < b.start; });
  size_t length = text.size();
  for (size_t i = 0; i < edits.size(); ++i) {
    if (i > 0 && edits[i].start < edits[i - 1].end) return NewError("overlapping Yarn Berry field edits");
    // The replacement is added before the old span is subtracted, which keeps the unsigned sum
    // from dropping below zero.
    length = length + edits[i].replacement.size() - (edits[i].end - edits[i].start);
  }
  std::string out;
  out.reserve(length);
  // Marks how much of the original has been copied or replaced. Each edit copies the text before
  // it and moves the mark past the replaced bytes; the rest of the file follows after the loop.
  size_t at = 0;
  for (const ByteEdit& e : edits) {
    out.append(text.substr(at, e.start - at));
    out.append(e.replacement);
    at = e.end;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace zolva::jslockfile
