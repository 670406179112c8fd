/*
 * Reads a pnpm lockfile that may hold several YAML documents and rewrites the integrity and
 * tarball values of its package entries. Parse splits the text, keeps a tree for each document
 * that matters and indexes package keys by name and version. The update methods find entries
 * through that index or through a copy key, then change the tree and record an edit holding the
 * key's position in the text as read. Marshal replays the edits on the original bytes, checks the
 * result by parsing it again, and re-encodes the edited trees when that fails. Lookups, package
 * lists and copy edits find nothing until a Parse has succeeded.
 */
#include "libraries/lockfile/pnpm.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <map>
#include <utility>

#include "base/gotext.h"
#include "base/parse_budget.h"
#include "libraries/lockfile/helpers.h"

namespace zolva::jslockfile {
namespace {

using yaml::Node;
using yaml::NodeKind;

constexpr std::string_view kPnpmFile = "pnpm-lock.yaml";

// The node belongs to the caller's mutable tree, so a write through the result edits that tree;
// setIntegrity and setTarball depend on this.
Node* findValue(Node* map, std::string_view key) { return const_cast<Node*>(yaml::FindMapValue(map, key)); }
const Node* findValue(const Node* map, std::string_view key) { return yaml::FindMapValue(map, key); }

bool isMapping(const Node* n) { return n != nullptr && n->Kind == NodeKind::kMapping; }
// Absent, non-scalar and empty values all come back as "", so a caller that must tell them apart
// has to look at the node itself.
std::string scalarText(const Node* n) { return n != nullptr && n->Kind == NodeKind::kScalar ? n->Value : ""; }

// Null for a document with no content, such as the empty range in front of a leading "---"; Parse
// skips those.
const Node* documentRoot(const Node& doc) { return doc.Content.empty() ? nullptr : &doc.Content.front(); }

// Accepts "---" alone, with trailing blanks or with a comment after it. A line such as "--- text"
// carries content and is not taken as a separator, so the split leaves it inside its document.
bool isYAMLDocumentSeparator(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, 3) != "---") return false;
  std::string rest = gotext::TrimSpace(line.substr(3));
  return rest.empty() || rest[0] == '#';
}

// True only when every importer is a mapping whose keys are all among the two package-manager ones
// and at least one such key exists. One ordinary "dependencies" key, or importers that are all
// empty, make the document count as the project.
bool isPnpmEnvDocument(const Node& doc) {
  const Node* importers = findValue(&doc, "importers");
  if (!isMapping(importers) || importers->Content.empty()) return false;
  bool any = false;
  // A mapping's Content alternates key and value, so odd positions are the importer values; the
  // inner loop starts at 0 because it needs the keys.
  for (size_t i = 1; i < importers->Content.size(); i += 2) {
    const Node& importer = importers->Content[i];
    if (!isMapping(&importer)) return false;
    for (size_t k = 0; k < importer.Content.size(); k += 2) {
      const std::string& key = importer.Content[k].Value;
      if (key != "configDependencies" && key != "packageManagerDependencies") return false;
      any = true;
    }
  }
  return any;
}

bool pnpmDocumentHasConfigDependencies(const Node& doc) {
  const Node* importers = findValue(&doc, "importers");
  if (!isMapping(importers)) return false;
  for (size_t i = 1; i < importers->Content.size(); i += 2) {
    const Node* config = findValue(&importers->Content[i], "configDependencies");
    // An empty mapping counts as no config dependencies, while a value of an unexpected kind
    // counts as having some.
    if (config != nullptr && (!isMapping(config) || !config->Content.empty())) return true;
  }
  return false;
}

// The shapes of the sections the codec reads, in any document that has them.
Status validatePnpmPackageSections(const Node& doc) {
  for (std::string_view key : {"packages", "snapshots"}) {
    const Node* section = findValue(&doc, key);
    // A missing section is fine, but one written without a value ("packages:") is not a mapping
    // and is refused below. The edit methods take the shapes checked here for granted.
    if (section == nullptr) continue;
    if (!isMapping(section)) return Errorf("pnpm-lock.yaml {} must be a mapping", key);
    for (size_t i = 0; i + 1 < section->Content.size(); i += 2) {
      const Node& entry = section->Content[i + 1];
      const std::string& name = section->Content[i].Value;
      if (!isMapping(&entry)) return Errorf("pnpm-lock.yaml {} entry {} must be a mapping", key, gotext::Quote(name));
      const Node* resolution = findValue(&entry, "resolution");
      if (resolution != nullptr && !isMapping(resolution))
        return Errorf("pnpm-lock.yaml {} entry {} resolution must be a mapping", key, gotext::Quote(name));
    }
  }
  return OkStatus();
}

Status validatePnpmProjectDocument(const Node& doc) {
  const Node* version = findValue(&doc, "lockfileVersion");
  if (version == nullptr) return NewError("pnpm-lock.yaml has no lockfileVersion key");
  std::string value = scalarText(version);
  // The major version is the text before the first dot: "5.4" gives "5" and "9.0" gives "9".
  // Without a dot, find returns npos and the whole text is kept.
  std::string major = value.substr(0, value.find('.'));
  if (major != "5" && major != "6" && major != "9")
    return Errorf("unsupported pnpm lockfileVersion {} (supported major versions: 5, 6, 9)", gotext::Quote(value));
  // One of the four sections must be present, so a document that has a valid version and nothing
  // else to describe a project is an error rather than an empty lockfile.
  bool anySection = false;
  for (std::string_view key : {"packages", "importers", "dependencies", "specifiers"}) {
    const Node* section = findValue(&doc, key);
    if (section == nullptr) continue;
    if (!isMapping(section)) return Errorf("pnpm-lock.yaml {} must be a mapping", key);
    anySection = true;
  }
  if (!anySection)
    return Errorf("pnpm-lock.yaml (lockfileVersion {}) has none of packages, importers, dependencies, specifiers",
                  value);
  return validatePnpmPackageSections(doc);
}

// Lockfile version 5 keys its packages "/name/version"; a document without
// a version of its own is read in the form of `fallback`.
bool pnpmSlashForm(const Node& doc, bool fallback) {
  const Node* version = findValue(&doc, "lockfileVersion");
  if (version == nullptr) return fallback;
  std::string value = scalarText(version);
  std::string major = value.substr(0, value.find('.'));
  // A version that does not start with a plain number is read in the slash form.
  if (major.empty() || major.find_first_not_of("0123456789") != std::string::npos) return true;
  // Nine digits at most go to stoll, so an overlong number cannot overflow it and throw. "5.4"
  // gives 5 and the slash form; "6.0" gives 6 and the "name@version" form.
  return std::stoll(major.substr(0, 9)) < 6;
}

// Splits a key into name and version without judging either; parsePnpmPackageKey does that. The
// leading slash is dropped in both forms, and a key containing "://" names a URL, so it yields two
// empty parts. A key with no version to be found comes back whole as the name.
pnpmKeyParts parsePnpmPackageKeyParts(std::string_view key, bool slashForm) {
  if (!key.empty() && key[0] == '/') key.remove_prefix(1);
  if (key.find("://") != std::string_view::npos) return {};
  if (slashForm) {
    // Searches from the right for a slash followed by a digit: "@babel/core/7.12.3" splits into
    // "@babel/core" and "7.12.3", passing over the scope's own slash. The index is unsigned, so
    // the break at 0 is what ends the scan before --i would wrap around. Keys shorter than two
    // characters never enter the loop.
    for (size_t i = key.size() >= 2 ? key.size() - 2 : 0; key.size() >= 2; --i) {
      if (key[i] == '/' && key[i + 1] >= '0' && key[i + 1] <= '9') {
        std::string_view version = key.substr(i + 1);
        size_t underscore = version.find('_');
        if (underscore != std::string_view::npos && underscore > 0) version = version.substr(0, underscore);
        return {std::string(key.substr(0, i)), std::string(version)};
      }
      if (i == 0) break;
    }
    return {std::string(key), ""};
  }
  size_t paren = key.find('(');
  if (paren != std::string_view::npos && paren > 0) key = key.substr(0, paren);
  size_t at = key.rfind('@');
  if (at == std::string_view::npos || at == 0) return {std::string(key), ""};
  return {std::string(key.substr(0, at)), std::string(key.substr(at + 1))};
}

// Judges the shape of the entry alone: no git or directory fields, and a tarball that is either
// absent or an http(s) URL. Which host serves it is left to fromRegistry, so documentPackages can
// list entries before the allowed hosts are known.
bool isPnpmRegistryResolution(const Node& entry) {
  const Node* resolution = findValue(&entry, "resolution");
  if (!isMapping(resolution)) return false;
  for (std::string_view key : {"type", "repo", "commit", "directory"})
    if (findValue(resolution, key) != nullptr) return false;
  const Node* tarball = findValue(resolution, "tarball");
  if (tarball == nullptr) return true;
  const std::string t = scalarText(tarball);
  return gotext::HasPrefix(t, "http://") || gotext::HasPrefix(t, "https://");
}

std::string parseNpmAliasSpecifier(std::string_view specifier) {
  if (!gotext::HasPrefix(specifier, "npm:")) return "";
  std::string_view rest = specifier.substr(4);
  size_t at = rest.rfind('@');
  if (at != std::string_view::npos && at > 0) rest = rest.substr(0, at);
  return ValidNpmPackageName(rest) ? std::string(rest) : "";
}

std::string pnpmDependencyVersion(std::string_view text) {
  if (!text.empty() && text[0] == '/') text.remove_prefix(1);
  text = text.substr(0, text.find('('));
  size_t underscore = text.find('_');
  if (underscore != std::string_view::npos && underscore > 0) text = text.substr(0, underscore);
  return text.find_first_of("/:@") == std::string_view::npos ? std::string(text) : "";
}

using NameTable = std::map<std::pair<std::string, std::string>, std::vector<std::string>>;

void addPnpmDependencyName(NameTable* table, const std::string& depName, std::string_view specifier,
                           std::string_view versionText, bool slashForm) {
  std::string aliasTarget = parseNpmAliasSpecifier(specifier);
  pnpmKeyParts parsed = parsePnpmPackageKey(versionText, slashForm);
  std::string version = !parsed.version.empty() ? parsed.version : pnpmDependencyVersion(versionText);
  if (!ValidNpmPackageName(depName)) return;
  // The name inside the version text is what was really resolved, so it wins over the alias target
  // of the specifier; the dependency's own name is the last resort.
  std::string registry = !parsed.name.empty() ? parsed.name : !aliasTarget.empty() ? aliasTarget : depName;
  if (ValidNpmPackageName(registry) && !version.empty()) (*table)[{registry, version}].push_back(depName);
}

// The direct dependencies of one importer: a workspace importer, or the
// document itself, which holds them at its top level when it has no
// `importers` (single-project lockfiles of versions 5 and 6).
void addImporterDependencyNames(NameTable* table, const Node& importer, bool slashForm) {
  const Node* specifiers = findValue(&importer, "specifiers");
  for (std::string_view section : {"dependencies", "devDependencies", "optionalDependencies"}) {
    const Node* deps = findValue(&importer, section);
    if (!isMapping(deps)) continue;
    for (size_t d = 0; d + 1 < deps->Content.size(); d += 2) {
      const std::string& name = deps->Content[d].Value;
      const Node& value = deps->Content[d + 1];
      std::string specifier, version;
      // A dependency is either a mapping that carries its own specifier and version, or a bare
      // version whose specifier sits in the importer's separate "specifiers" mapping.
      if (isMapping(&value)) {
        specifier = scalarText(findValue(&value, "specifier"));
        version = scalarText(findValue(&value, "version"));
      } else {
        if (isMapping(specifiers)) specifier = scalarText(findValue(specifiers, name));
        version = scalarText(&value);
      }
      addPnpmDependencyName(table, name, specifier, version, slashForm);
    }
  }
}

// Builds the map from registry name and version to the install names in use, which
// documentPackages needs because the keys under "packages" show only the registry name of an
// alias.
NameTable registryDependencyNames(const Node& doc, bool slashForm) {
  NameTable table;
  const Node* importers = findValue(&doc, "importers");
  if (isMapping(importers)) {
    for (size_t i = 1; i < importers->Content.size(); i += 2)
      if (isMapping(&importers->Content[i])) addImporterDependencyNames(&table, importers->Content[i], slashForm);
  } else if (importers == nullptr) {
    // The caller passes the document node, whose mapping is its first child, so the top level has
    // to be unwrapped before it can stand in for an importer.
    const Node* root = doc.Kind == yaml::NodeKind::kDocument && !doc.Content.empty() ? &doc.Content.front() : &doc;
    if (isMapping(root)) addImporterDependencyNames(&table, *root, slashForm);
  }
  // Dependencies of packages and snapshots have no specifier, so an alias among them is recognised
  // only by the package name in its version text.
  for (std::string_view sectionName : {"packages", "snapshots"}) {
    const Node* section = findValue(&doc, sectionName);
    if (!isMapping(section)) continue;
    for (size_t i = 1; i < section->Content.size(); i += 2) {
      const Node& entry = section->Content[i];
      if (!isMapping(&entry)) continue;
      for (std::string_view depsName : {"dependencies", "optionalDependencies"}) {
        const Node* deps = findValue(&entry, depsName);
        if (!isMapping(deps)) continue;
        for (size_t d = 0; d + 1 < deps->Content.size(); d += 2)
          addPnpmDependencyName(&table, deps->Content[d].Value, "", scalarText(&deps->Content[d + 1]), slashForm);
      }
    }
  }
  // Many importers and packages depend on the same thing. Without removing repeats,
  // documentPackages would return one package for each mention instead of one for each install
  // name.
  for (auto& [key, names] : table) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
  }
  return table;
}

// Builds a node for insertion into the tree; the "!!str" tag marks it as text, and the style
// decides the quoting if the document is re-encoded.
Node scalarNode(std::string value, yaml::Style style) {
  Node n;
  n.Kind = NodeKind::kScalar;
  n.Tag = "!!str";
  n.Value = std::move(value);
  n.Style = style;
  return n;
}

// `at` when the buffer holds `key` there (bare or quoted, then ":"); npos
// otherwise.
size_t findPnpmKeyAt(std::string_view buffer, std::string_view key, size_t at) {
  // Confirms a position instead of searching for one. A key written in some other way, for
  // instance with escapes, gives npos, which fails the byte rewrite and leads Marshal to
  // re-encode.
  if (at >= buffer.size()) return std::string_view::npos;
  std::string_view rest = buffer.substr(at);
  std::string k(key);
  for (const std::string& form : {k + ":", "'" + k + "':", "\"" + k + "\":"})
    if (gotext::HasPrefix(rest, form)) return at;
  return std::string_view::npos;
}

// Returns the text from the key up to the next line indented no deeper than the key. This bounds
// the pattern search: a field missing from this entry must not be found in the following one.
std::string_view scopeToPackageBlock(std::string_view buffer, size_t keyOffset) {
  size_t lineStart = buffer.rfind('\n', keyOffset == 0 ? 0 : keyOffset - 1);
  lineStart = (lineStart == std::string_view::npos || keyOffset == 0) ? 0 : lineStart + 1;
  size_t indent = keyOffset - lineStart;
  size_t pos = buffer.find('\n', keyOffset);
  while (pos != std::string_view::npos) {
    size_t next = pos + 1;
    size_t spaces = 0;
    while (next + spaces < buffer.size() && buffer[next + spaces] == ' ') ++spaces;
    // Empty lines do not end the block, whatever their indentation; at the end of the buffer the
    // loop simply runs out of newlines.
    bool onlySpaces = next + spaces >= buffer.size() || buffer[next + spaces] == '\n';
    if (!onlySpaces && spaces <= indent) return buffer.substr(keyOffset, next - keyOffset);
    pos = buffer.find('\n', next);
  }
  return buffer.substr(keyOffset);
}

// Accepts a match only where a field can start: first on its line, or right after "{" or ",". The
// same characters in the middle of a value or of a longer field name are passed over and the
// search goes on one byte later.
size_t findPnpmFieldPattern(std::string_view block, std::string_view pattern) {
  for (size_t at = block.find(pattern); at != std::string_view::npos; at = block.find(pattern, at + 1)) {
    size_t lineStart = block.rfind('\n', at == 0 ? 0 : at - 1);
    lineStart = (lineStart == std::string_view::npos || at == 0) ? 0 : lineStart + 1;
    std::string before = gotext::TrimSpace(block.substr(lineStart, at - lineStart));
    if (before.empty() || before.back() == '{' || before.back() == ',') return at;
  }
  return std::string_view::npos;
}

// One spelling of a field as it may stand in the text, and what replaces exactly those bytes.
// applyChange uses the first spelling it finds, so the order in a list matters.
struct Candidate {
  std::string pattern, replacement;
};

std::vector<Candidate> integrityCandidates(const pnpmUpdate& u) {
  // From the most specific to the least: "resolution: {" also matches the start of "resolution:
  // {}" and would leave a stray comma before the closing brace. A resolution in block style
  // matches none of these, and the document is re-encoded.
  if (u.insert)
    return {{"resolution: {}", "resolution: {integrity: " + u.newValue + "}"},
            {"resolution: { ", "resolution: { integrity: " + u.newValue + ", "},
            {"resolution: {", "resolution: {integrity: " + u.newValue + ", "}};
  // The quotes around the stored value are kept, so only the value itself differs in the file.
  return {{"integrity: " + u.oldValue, "integrity: " + u.newValue},
          {"integrity: '" + u.oldValue + "'", "integrity: '" + u.newValue + "'"},
          {"integrity: \"" + u.oldValue + "\"", "integrity: \"" + u.newValue + "\""}};
}

// A tarball URL as pnpm writes it in a flow mapping: plain where YAML reads
// it back as the same text, else in single quotes.
bool plainInFlow(std::string_view v) {
  // A leading indicator character or a trailing colon would make YAML read something other than
  // this text. An ordinary https URL passes, because its colons are followed by "/" or a port.
  if (v.empty() || v.back() == ':' || std::string_view("-?:,[]{}#&*!|>'\"%@` ").find(v.front()) != std::string_view::npos)
    return false;
  for (size_t i = 0; i < v.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(v[i]);
    // Blanks and control bytes are refused as well as the comma, brackets and braces, any of which
    // would end or split the value inside "{...}".
    if (c < 0x21 || c == 0x7f || c == ',' || c == '[' || c == ']' || c == '{' || c == '}') return false;
    if (c == ':' && i + 1 < v.size() && v[i + 1] == ' ') return false;
  }
  return true;
}

// YAML's single quotes, a quote within doubled.
std::string singleQuoted(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string tarballText(std::string_view url) { return plainInFlow(url) ? std::string(url) : singleQuoted(url); }

// An inserted tarball follows the integrity, and each is written as pnpm
// writes it, so that pnpm's next install leaves the entry as it is.
std::vector<Candidate> tarballCandidates(const pnpmUpdate& u) {
  const std::string replacement = "tarball: " + tarballText(u.newValue);
  // With neither a tarball nor an integrity to hold on to, the empty resolution is the one text
  // that can be extended; other layouts are left to the re-encoding.
  if (u.oldValue.empty() && u.integrityBefore.empty()) return {{"resolution: {}", "resolution: {" + replacement + "}"}};
  // The insertion is anchored on the integrity value, in whichever quoting it has. That value must
  // already be in the text, so byteRewrite applies integrity edits before tarball edits.
  if (u.oldValue.empty()) {
    const std::string& i = u.integrityBefore;
    return {{"integrity: " + i, "integrity: " + i + ", " + replacement},
            {"integrity: '" + i + "'", "integrity: '" + i + "', " + replacement},
            {"integrity: \"" + i + "\"", "integrity: \"" + i + "\", " + replacement}};
  }
  // The old quotes are part of each pattern, so the new URL brings its own quoting instead of
  // ending up inside the old pair.
  return {{"tarball: " + singleQuoted(u.oldValue), replacement},
          {"tarball: \"" + u.oldValue + "\"", replacement},
          {"tarball: " + u.oldValue, replacement}};
}

// Edits one field of one entry in place. It returns false, with the buffer untouched, when the key
// is not at its recorded position or no candidate fits.
bool applyChange(std::string* buffer, size_t lineStart, const pnpmUpdate& u, const std::vector<Candidate>& candidates) {
  size_t key = findPnpmKeyAt(*buffer, u.packageKey, lineStart + u.packageByteColumn);
  if (key == std::string::npos) return false;
  std::string_view block = scopeToPackageBlock(*buffer, key);
  for (const Candidate& c : candidates) {
    size_t at = findPnpmFieldPattern(block, c.pattern);
    if (at == std::string_view::npos) continue;
    // `at` counts from the start of the block, which is the key. The block is a view into the
    // buffer, so it must not be used after this replace; the function returns at once.
    buffer->replace(key + at, c.pattern.size(), c.replacement);
    return true;
  }
  return false;
}

// Writes a tree through yaml-cpp, keeping the flow or block style of collections and the quoting
// of scalars.
void emitNode(YAML::Emitter& out, const Node& n) {
  switch (n.Kind) {
    case NodeKind::kMapping:
      out << (n.Style == yaml::Style::kFlow ? YAML::Flow : YAML::Block) << YAML::BeginMap;
      for (size_t i = 0; i + 1 < n.Content.size(); i += 2) {
        out << YAML::Key;
        emitNode(out, n.Content[i]);
        out << YAML::Value;
        emitNode(out, n.Content[i + 1]);
      }
      out << YAML::EndMap;
      return;
    case NodeKind::kSequence:
      out << (n.Style == yaml::Style::kFlow ? YAML::Flow : YAML::Block) << YAML::BeginSeq;
      for (const Node& c : n.Content) emitNode(out, c);
      out << YAML::EndSeq;
      return;
    case NodeKind::kScalar:
      if (n.Style == yaml::Style::kSingleQuoted) out << YAML::SingleQuoted;
      else if (n.Style == yaml::Style::kDoubleQuoted) out << YAML::DoubleQuoted;
      else if (n.Style == yaml::Style::kLiteral) out << YAML::Literal;
      // A value left blank in the source is an empty plain scalar tagged as null; written as
      // ordinary text it would turn into an empty string.
      if (n.Style == yaml::Style::kPlain && n.Tag == "!!null" && n.Value.empty()) out << YAML::Null;
      else out << n.Value;
      return;
    default:
      out << YAML::Null;
  }
}

}  // namespace

// The ranges leave out the separator lines, which Marshal copies from the gaps between them.
// "---\na: 1\n---\nb: 2\n" gives [0,0), [4,9) and [13,18). There is always at least one range,
// even for empty input.
std::vector<pnpmDocument> splitPnpmDocuments(std::string_view data) {
  std::vector<pnpmDocument> docs;
  size_t docStart = 0;
  for (size_t lineStart = 0; lineStart < data.size();) {
    size_t nl = data.find('\n', lineStart);
    size_t lineEnd = nl == std::string_view::npos ? data.size() : nl;
    size_t next = nl == std::string_view::npos ? data.size() : nl + 1;
    if (isYAMLDocumentSeparator(data.substr(lineStart, lineEnd - lineStart))) {
      docs.push_back({docStart, lineStart});
      docStart = next;
    }
    lineStart = next;
  }
  docs.push_back({docStart, data.size()});
  return docs;
}

// Returns both parts or neither, so callers need to test only one of them.
// "left-pad@file:../left-pad" splits into a version containing ":", which points to a local
// source, and is dropped here.
pnpmKeyParts parsePnpmPackageKey(std::string_view key, bool slashForm) {
  pnpmKeyParts parts = parsePnpmPackageKeyParts(key, slashForm);
  if (parts.version.empty() || parts.version.find(':') != std::string::npos || !ValidNpmPackageName(parts.name))
    return {};
  return parts;
}

// Reads in two passes: the first parses every document and counts the projects, the second
// validates and indexes the ones kept. parsed_ becomes true only at the end, so after any failure
// the lookups find nothing.
Status PnpmHandler::Parse(std::string_view data) {
  *this = PnpmHandler();
  originalData = std::string(data);
  int projects = 0;
  // The documents are read one by one, the whole stream under one budget.
  Status read = ReadWithinBudget(data.size(), "failed to parse pnpm-lock.yaml: yaml: the stream", [&]() -> Status {
    for (const pnpmDocument& range : splitPnpmDocuments(data)) {
      auto doc = yaml::ParseDocument(data.substr(range.start, range.end - range.start));
      if (!doc.ok()) return Wrapf(doc.error(), "failed to parse pnpm-lock.yaml");
      Status st = yaml::ValidateUnambiguous(&*doc);
      if (!st.ok()) return Wrapf(st.error(), "failed to parse pnpm-lock.yaml");
      // Checked before any document is skipped, so config dependencies are noticed even in a
      // document that is not kept.
      if (pnpmDocumentHasConfigDependencies(*doc)) hasConfigDependencies = true;
      if (documentRoot(*doc) == nullptr || (documentRoot(*doc)->IsScalar() && documentRoot(*doc)->Value.empty()))
        continue;
      const bool project = !isPnpmEnvDocument(*doc);
      // Further project documents are counted but not stored, so that the error below can give
      // their number.
      if (project && ++projects > 1) continue;
      // A package-manager document without packages has nothing to list or edit; its bytes still
      // reach the output, as text between the kept documents.
      if (!project && !isMapping(findValue(&*doc, "packages"))) continue;
      pnpmPackagesDocument d;
      d.range = range;
      d.root = std::move(*doc);
      d.project = project;
      // Taken before the push, so it is the index the project document is about to get.
      if (project) project_ = docs_.size();
      docs_.push_back(std::move(d));
    }
    return OkStatus();
  });
  if (!read.ok()) {
    docs_.clear();
    return read;
  }
  if (projects == 0)
    return NewError(
        "pnpm-lock.yaml contains no project document: every YAML document is empty or describes only the "
        "package-manager environment");
  if (projects > 1) return Errorf("pnpm-lock.yaml contains {} project documents, expected exactly 1", projects);
  for (pnpmPackagesDocument& d : docs_) {
    Status valid = d.project ? validatePnpmProjectDocument(d.root) : validatePnpmPackageSections(d.root);
    if (!valid.ok()) {
      docs_.clear();
      return valid;
    }
  }
  // The project's key form comes first because a document without a lockfileVersion of its own
  // borrows it.
  const bool projectSlash = pnpmSlashForm(docs_[project_].root, true);
  for (pnpmPackagesDocument& d : docs_) {
    d.slashForm = d.project ? projectSlash : pnpmSlashForm(d.root, projectSlash);
    if (const Node* packages = findValue(&d.root, "packages"); isMapping(packages))
      for (size_t i = 0; i + 1 < packages->Content.size(); i += 2) {
        pnpmKeyParts parts = parsePnpmPackageKey(packages->Content[i].Value, d.slashForm);
        if (!parts.version.empty()) d.index[parts.name + '\0' + parts.version].push_back(i);
      }
  }
  // Has to precede resetSources, which calls Packages(); that returns an empty list while parsed_
  // is false, and the lockfile's own registry host would never be allowed.
  parsed_ = true;
  resetSources();
  return OkStatus();
}

// Everything outside the project document as it was read, separator lines included; recorded edits
// do not show here.
std::string PnpmHandler::PreservedSections() const {
  if (!parsed_) return "";
  const pnpmDocument& project = docs_[project_].range;
  return originalData.substr(0, project.start) + originalData.substr(project.end);
}

template <class Fn>
void PnpmHandler::forMatching(std::string_view name, std::string_view version, Fn fn) {
  // Looks in the project document only, by registry name rather than alias. Entries from a source
  // that is not allowed are skipped silently, so callers see them as not found. The callback may
  // rely on the entry having a resolution mapping.
  if (!parsed_) return;
  pnpmPackagesDocument& doc = docs_[project_];
  auto it = doc.index.find(std::string(name) + '\0' + std::string(version));
  if (it == doc.index.end()) return;
  Node* packages = findValue(&doc.root, "packages");
  for (size_t i : it->second)
    if (fromRegistry(packages->Content[i + 1])) fn(i);
}

template <class Fn>
void PnpmHandler::forMatching(std::string_view name, std::string_view version, Fn fn) const {
  if (!parsed_) return;
  const pnpmPackagesDocument& doc = docs_[project_];
  auto it = doc.index.find(std::string(name) + '\0' + std::string(version));
  if (it == doc.index.end()) return;
  const Node* packages = findValue(&doc.root, "packages");
  for (size_t i : it->second)
    if (fromRegistry(packages->Content[i + 1])) fn(i);
}

// Combines the shape of the entry with the allowed hosts. An entry without a tarball passes "" and
// so counts as the default registry. The tree is what is read, so a tarball set by an earlier edit
// decides later matches.
bool PnpmHandler::fromRegistry(const Node& entry) const {
  return isPnpmRegistryResolution(entry) &&
         Sources().Allows(scalarText(findValue(findValue(&entry, "resolution"), "tarball")));
}

namespace {

// A copy's key: its document's place in the file, then its package key.
std::string pnpmCopyKey(size_t doc, std::string_view key) { return std::to_string(doc) + ":" + std::string(key); }

}  // namespace

// Lists one package for each install name of each registry entry. If react 17.0.2 is installed
// both as "react" and as "my-react", two packages result, with the same copy key and the same
// lockfile name.
std::vector<Package> PnpmHandler::documentPackages(size_t at) const {
  std::vector<Package> out;
  const pnpmPackagesDocument& doc = docs_[at];
  const Node* packages = findValue(&doc.root, "packages");
  if (!isMapping(packages)) return out;
  NameTable table = registryDependencyNames(doc.root, doc.slashForm);
  for (size_t i = 0; i + 1 < packages->Content.size(); i += 2) {
    const Node& entry = packages->Content[i + 1];
    pnpmKeyParts parts = parsePnpmPackageKey(packages->Content[i].Value, doc.slashForm);
    if (parts.name.empty() || !isPnpmRegistryResolution(entry)) continue;
    const Node* resolution = findValue(&entry, "resolution");
    std::string integrity = scalarText(findValue(resolution, "integrity"));
    std::string tarball = scalarText(findValue(resolution, "tarball"));
    auto found = table.find({parts.name, parts.version});
    // An entry that no listed dependency refers to is still reported, under its registry name.
    std::vector<std::string> names = found != table.end() ? found->second : std::vector<std::string>{parts.name};
    for (const std::string& name : names) {
      Package p;
      p.Name = name;
      p.Version = parts.version;
      p.Integrity = integrity;
      p.Resolved = tarball;
      if (name != parts.name) p.RegistryName = parts.name;
      p.setLockfileName(parts.name);
      // The untouched package key goes in, peer suffix included, because name and version alone do
      // not tell peer variants apart.
      p.setCopyKey(pnpmCopyKey(at, packages->Content[i].Value));
      out.push_back(std::move(p));
    }
  }
  return out;
}

std::vector<Package> PnpmHandler::Packages() const {
  return parsed_ ? documentPackages(project_) : std::vector<Package>{};
}

// Covers the package-manager documents too, in file order, while Packages() stays with the
// project. Their entries can be edited only through copy keys, since the name and version updates
// do not look there.
std::vector<Package> PnpmHandler::EveryEntry() const {
  std::vector<Package> out;
  for (size_t d = 0; parsed_ && d < docs_.size(); ++d) {
    std::vector<Package> some = documentPackages(d);
    out.insert(out.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
  }
  return out;
}

std::optional<std::pair<size_t, size_t>> PnpmHandler::copyEntry(const Package& copy) const {
  if (!parsed_) return std::nullopt;
  const std::string& key = copy.CopyKey();
  const size_t colon = key.find(':');
  // The second test rejects any non-digit before the colon, so that stoul below gets a number.
  if (colon == std::string::npos || colon == 0 || key.find_first_not_of("0123456789") < colon) return std::nullopt;
  // At most nine digits are converted, which keeps stoul from overflowing; a number too large is
  // then refused by the range test.
  const size_t doc = std::stoul(key.substr(0, std::min<size_t>(colon, 9)));
  if (doc >= docs_.size()) return std::nullopt;
  auto it = docs_[doc].index.find(copy.LockfileName() + '\0' + copy.Version);
  if (it == docs_[doc].index.end()) return std::nullopt;
  const Node* packages = findValue(&docs_[doc].root, "packages");
  // The index narrows the search to entries of this name and version, and the full key picks the
  // one copy among them. The source rule holds here as it does in forMatching.
  for (size_t i : it->second)
    if (packages->Content[i].Value == std::string_view(key).substr(colon + 1) && fromRegistry(packages->Content[i + 1]))
      return std::pair{doc, i};
  return std::nullopt;
}

namespace {

// Records where a key stands in the text as read. Offsets and lines count from the start of the
// key's own document, not of the file, which is why the text is cut to the range first. The caller
// fills in the old and new values.
pnpmUpdate positioned(const Node& key, const pnpmPackagesDocument& doc, std::string_view data) {
  std::string_view text = data.substr(doc.range.start, doc.range.end - doc.range.start);
  pnpmUpdate u;
  u.packageKey = key.Value;
  u.packageLine = key.Start.Line;
  size_t lineStart = text.rfind('\n', key.Start.Offset == 0 ? 0 : key.Start.Offset - 1);
  lineStart = (lineStart == std::string::npos || key.Start.Offset == 0) ? 0 : lineStart + 1;
  u.packageByteColumn = key.Start.Offset - lineStart;
  return u;
}

}  // namespace

// Changes the tree and records the matching text edit; the two must stay in step, because Marshal
// may write from either. The entry must already have passed fromRegistry, which guarantees the
// resolution mapping.
bool PnpmHandler::setIntegrity(size_t at, size_t pair, std::string_view integrity) {
  pnpmPackagesDocument& doc = docs_[at];
  Node* packages = findValue(&doc.root, "packages");
  Node& key = packages->Content[pair];
  Node* resolution = findValue(&packages->Content[pair + 1], "resolution");
  Node* current = findValue(resolution, "integrity");
  // An unchanged value records no edit, so a run that changes nothing returns the original bytes.
  if (current != nullptr && current->Value == integrity) return false;
  pnpmUpdate u = positioned(key, doc, originalData);
  u.newValue = std::string(integrity);
  if (current != nullptr) {
    u.oldValue = current->Value;
    current->Value = u.newValue;
  } else {
    u.insert = true;
    // Placed first in the mapping, where the inserting candidates put it in the text.
    resolution->Content.insert(resolution->Content.begin(),
                               {scalarNode("integrity", yaml::Style::kPlain), scalarNode(u.newValue, yaml::Style::kPlain)});
  }
  doc.updates.push_back(std::move(u));
  return true;
}

// Returns whether an entry matched, even if it already held this value; UpdateCopyIntegrity
// returns whether the value changed.
bool PnpmHandler::UpdateIntegrity(std::string_view name, std::string_view version, std::string_view integrity) {
  bool matched = false;
  forMatching(name, version, [&](size_t pair) {
    matched = true;
    setIntegrity(project_, pair, integrity);
  });
  return matched;
}

// Works like setIntegrity for the tarball. With fallbackOnly, an existing URL is replaced only if
// it is empty or one that IsZvrTarballURL accepts, the same condition needsFallback reports.
bool PnpmHandler::setTarball(size_t at, size_t pair, std::string_view url, bool fallbackOnly) {
  pnpmPackagesDocument& doc = docs_[at];
  Node* packages = findValue(&doc.root, "packages");
  Node& key = packages->Content[pair];
  Node* resolution = findValue(&packages->Content[pair + 1], "resolution");
  Node* current = findValue(resolution, "tarball");
  pnpmUpdate u = positioned(key, doc, originalData);
  u.newValue = std::string(url);
  if (current != nullptr) {
    if (fallbackOnly && !current->Value.empty() && !IsZvrTarballURL(current->Value)) return false;
    if (current->Value == url) return false;
    u.oldValue = current->Value;
    current->Value = u.newValue;
    // The style matters only when the tree is re-encoded; the byte edit picks its quoting by the
    // same test.
    current->Style = plainInFlow(u.newValue) ? yaml::Style::kPlain : yaml::Style::kSingleQuoted;
  } else {
    // After the integrity, where pnpm writes it.
    auto place = resolution->Content.begin();
    // Remembers the integrity value as the anchor for the text insertion. If there is none, the
    // tarball goes to the front and integrityBefore stays empty, which tarballCandidates treats as
    // a case of its own.
    for (size_t i = 0; i + 1 < resolution->Content.size(); i += 2) {
      if (resolution->Content[i].Value != "integrity") continue;
      u.integrityBefore = resolution->Content[i + 1].Value;
      place = resolution->Content.begin() + static_cast<long>(i) + 2;
      break;
    }
    resolution->Content.insert(place, {scalarNode("tarball", yaml::Style::kPlain),
                                       scalarNode(u.newValue, plainInFlow(u.newValue) ? yaml::Style::kPlain
                                                                                       : yaml::Style::kSingleQuoted)});
  }
  doc.tarballUpdates.push_back(std::move(u));
  return true;
}

bool PnpmHandler::UpdateResolved(std::string_view name, std::string_view version, std::string_view resolved) {
  bool changed = false;
  // setTarball stands on the left of "||" so that it runs for every matching entry; the other way
  // round, the first change would stop the rest from being edited.
  forMatching(name, version, [&](size_t pair) { changed = setTarball(project_, pair, resolved, false) || changed; });
  return changed;
}

bool PnpmHandler::SetFallbackTarball(std::string_view name, std::string_view version, std::string_view tarballURL) {
  bool changed = false;
  forMatching(name, version, [&](size_t pair) { changed = setTarball(project_, pair, tarballURL, true) || changed; });
  return changed;
}

bool PnpmHandler::needsFallback(size_t at, size_t pair) const {
  const Node* packages = findValue(&docs_[at].root, "packages");
  std::string tarball = scalarText(findValue(findValue(&packages->Content[pair + 1], "resolution"), "tarball"));
  return tarball.empty() || IsZvrTarballURL(tarball);
}

// One matching entry in need is enough. SetFallbackTarball then leaves the matching entries that
// have another tarball as they are.
bool PnpmHandler::NeedsFallbackTarball(std::string_view name, std::string_view version) const {
  bool needs = false;
  forMatching(name, version, [&](size_t pair) { needs = needs || needsFallback(project_, pair); });
  return needs;
}

// A copy that no longer resolves to an entry gives false, the same answer as a value that was
// already there.
bool PnpmHandler::UpdateCopyIntegrity(const Package& copy, std::string_view integrity) {
  auto at = copyEntry(copy);
  return at && setIntegrity(at->first, at->second, integrity);
}

bool PnpmHandler::UpdateCopyResolved(const Package& copy, std::string_view resolved) {
  auto at = copyEntry(copy);
  return at && setTarball(at->first, at->second, resolved, false);
}

bool PnpmHandler::CopyNeedsFallbackTarball(const Package& copy) const {
  auto at = copyEntry(copy);
  return at && needsFallback(at->first, at->second);
}

bool PnpmHandler::SetCopyFallbackTarball(const Package& copy, std::string_view tarballURL) {
  auto at = copyEntry(copy);
  return at && setTarball(at->first, at->second, tarballURL, true);
}

// Applies a document's recorded edits to its original text. A single edit that cannot be placed
// fails the whole document, and Marshal then gives up on the byte rewrite.
Result<std::string> PnpmHandler::byteRewrite(const pnpmPackagesDocument& doc) const {
  // Edits never add or remove lines, and an entry's edits lie at or after
  // its key line: applied from the last key line up, the line starts of the
  // text as read stay valid for every key still to edit.
  struct Change {
    const pnpmUpdate* update;
    bool tarball;
  };
  std::vector<Change> changes;
  for (const pnpmUpdate& u : doc.updates) changes.push_back({&u, false});
  for (const pnpmUpdate& u : doc.tarballUpdates) changes.push_back({&u, true});
  // Bottom up by key line. The sort must be stable: for one key it keeps the integrity edits ahead
  // of the tarball edits, which look for the integrity value already in place.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.update->packageLine > b.update->packageLine; });
  std::string buffer = originalData.substr(doc.range.start, doc.range.end - doc.range.start);
  // Computed once from the unedited text, which is what the recorded line numbers refer to.
  std::vector<size_t> lineStarts{0};
  for (size_t i = 0; i < buffer.size(); ++i)
    if (buffer[i] == '\n') lineStarts.push_back(i + 1);
  for (const Change& c : changes) {
    const pnpmUpdate& u = *c.update;
    if (u.packageLine < 1 || static_cast<size_t>(u.packageLine) > lineStarts.size())
      return NewError("package key not at its position");
    if (!applyChange(&buffer, lineStarts[u.packageLine - 1], u, c.tarball ? tarballCandidates(u) : integrityCandidates(u)))
      return NewError("edit not found");
  }
  return buffer;
}

// Parses the candidate output from scratch and looks up each recorded edit by its package key.
// Output that fails to parse, has a different number of kept documents, or lacks an edited value
// is refused. This is what lets the byte edits work by text patterns without understanding YAML.
bool PnpmHandler::readsBack(const std::string& data) const {
  PnpmHandler fresh;
  if (!fresh.Parse(data).ok() || fresh.docs_.size() != docs_.size()) return false;
  for (size_t d = 0; d < docs_.size(); ++d) {
    const Node* packages = findValue(&fresh.docs_[d].root, "packages");
    // The keys are views into the tree of `fresh`, which outlives the map.
    std::unordered_map<std::string_view, const Node*> entries;
    for (size_t i = 0; isMapping(packages) && i + 1 < packages->Content.size(); i += 2)
      entries.emplace(packages->Content[i].Value, &packages->Content[i + 1]);
    auto valueAt = [&](const std::string& key, std::string_view field) -> const Node* {
      auto it = entries.find(key);
      return it == entries.end() ? nullptr : findValue(findValue(it->second, "resolution"), field);
    };
    for (const pnpmUpdate& u : docs_[d].updates) {
      const Node* v = valueAt(u.packageKey, "integrity");
      if (v == nullptr || v->Value != u.newValue) return false;
    }
    for (const pnpmUpdate& u : docs_[d].tarballUpdates) {
      const Node* v = valueAt(u.packageKey, "tarball");
      if (v == nullptr || v->Value != u.newValue) return false;
    }
  }
  return true;
}

namespace {

// Expects text with bare newlines; one that already had "\r\n" would get a second "\r".
std::string withCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

// Encodes the edited tree anew, which loses comments and layout, so Marshal uses it only as a
// second choice.
Result<std::string> PnpmHandler::marshalYAML(const pnpmPackagesDocument& doc) const {
  YAML::Emitter out;
  out.SetIndent(4);
  const Node* top = documentRoot(doc.root);
  if (top != nullptr) emitNode(out, *top);
  if (!out.good()) return Errorf("failed to marshal pnpm-lock.yaml: {}", out.GetLastError());
  std::string text = out.c_str();
  // The text after the document may be a "---" line, which must start on a line of its own.
  if (!text.empty() && text.back() != '\n') text += '\n';
  // The emitter writes "\n"; a CRLF document stays CRLF, so the file does
  // not mix line endings with the documents kept byte for byte.
  std::string_view original = std::string_view(originalData).substr(doc.range.start);
  // The first line ending from the document's start on decides for the whole document.
  size_t firstNewline = original.find('\n');
  if (firstNewline != std::string_view::npos && firstNewline > 0 && original[firstNewline - 1] == '\r')
    text = withCRLF(text);
  return text;
}

// Tries the byte rewrite first and the re-encoding second, both held to readsBack. fallbackNote_
// is cleared at the start, so after the call it tells whether this result was re-encoded.
Result<std::string> PnpmHandler::Marshal() const {
  fallbackNote_.clear();
  auto edited = [](const pnpmPackagesDocument& d) { return !d.updates.empty() || !d.tarballUpdates.empty(); };
  if (std::none_of(docs_.begin(), docs_.end(), edited)) return originalData;
  // Each document as it stands after the edits, the text around them as read.
  auto assemble = [&](auto&& text) -> Result<std::string> {
    std::string out;
    size_t pos = 0;
    // docs_ is in file order, so copying from the end of one range to the start of the next
    // carries over separators and skipped documents unchanged.
    for (const pnpmPackagesDocument& d : docs_) {
      out.append(originalData, pos, d.range.start - pos);
      if (edited(d)) {
        ZOLVA_ASSIGN_OR_RETURN(std::string t, text(d));
        out += t;
      } else {
        out.append(originalData, d.range.start, d.range.end - d.range.start);
      }
      pos = d.range.end;
    }
    // Whatever follows the last kept document, for example an empty one at the end of the file.
    out.append(originalData, pos, std::string::npos);
    return out;
  };
  auto rewritten = assemble([&](const pnpmPackagesDocument& d) { return byteRewrite(d); });
  if (rewritten.ok() && readsBack(*rewritten)) return rewritten;
  // When one document cannot be rewritten in place, every edited document is re-encoded, so the
  // note names all of them.
  std::vector<std::string> which;
  for (const pnpmPackagesDocument& d : docs_)
    if (edited(d)) which.push_back(d.project ? "the project document" : "a package-manager document");
  fallbackNote_ = fmt::format(
      "pnpm-lock.yaml: {} re-encoded; {} comments, blank lines and layout were not kept (the other documents are "
      "unchanged)",
      gotext::Join(which, " and ") + (which.size() == 1 ? " was" : " were"), which.size() == 1 ? "its" : "their");
  ZOLVA_ASSIGN_OR_RETURN(std::string reencoded, assemble([&](const pnpmPackagesDocument& d) { return marshalYAML(d); }));
  // Re-encoded or not, what is written reads back with every edit.
  if (!readsBack(reencoded)) return NewError("the rewritten pnpm-lock.yaml does not read back with its edits");
  return reencoded;
}

}  // namespace zolva::jslockfile
