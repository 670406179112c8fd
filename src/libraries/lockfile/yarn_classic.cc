#include "libraries/lockfile/yarn_classic.h"

#include <algorithm>
#include <charconv>

#include <re2/re2.h>

#include "base/gotext.h"
#include "base/semver.h"
#include "libraries/lockfile/helpers.h"

namespace zolva::jslockfile {
namespace {

constexpr std::string_view kYarnV1Marker = "# yarn lockfile v1";

bool isBlank(std::string_view line) { return gotext::TrimSpace(line).empty(); }
bool isIndented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

std::string_view stripCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string entryError(const yarnEntry& entry, std::string_view what) {
  return fmt::format("failed to parse yarn.lock entry {}: {}", gotext::Quote(entry.specifiers), what);
}

// The reference after a descriptor's name.
std::string yarnDescriptorReference(std::string_view descriptor) {
  std::string trimmed = gotext::TrimSpace(descriptor);
  std::string_view d = trimmed;
  if (!d.empty() && d[0] == '@') d.remove_prefix(1);
  size_t at = d.find('@');
  return at == std::string_view::npos ? "" : std::string(d.substr(at + 1));
}

std::string yarnAliasTarget(std::string_view descriptor) {
  size_t at = descriptor.find("@npm:");
  if (at == std::string_view::npos) return "";
  return aliasTargetName(descriptor.substr(at + 5));
}

struct Identity {
  std::string name;
  std::string registryName;
};

Result<Identity> yarnDescriptorIdentity(const yarnEntry& entry, const std::vector<std::string>& descriptors) {
  if (descriptors.empty()) return NewError(entryError(entry, "invalid descriptor"));
  std::vector<std::string> ownNames;
  bool firstRegistry = yarnDescriptorIsRegistryEntry(descriptors.front());
  for (const std::string& d : descriptors) {
    std::string own;
    if (!RE2::PartialMatch(d, YarnEntryNamePattern(), &own)) return NewError(entryError(entry, "invalid descriptor"));
    if (yarnDescriptorIsRegistryEntry(d) != firstRegistry)
      return NewError(entryError(entry, "descriptors mix registry and non-registry sources"));
    ownNames.push_back(std::move(own));
  }
  Identity id;
  for (size_t i = 0; i < descriptors.size(); ++i) {
    std::string target = yarnAliasTarget(descriptors[i]);
    if (target.empty()) continue;
    if (!id.registryName.empty() && id.registryName != target)
      return NewError(entryError(entry, "descriptors resolve different registry packages"));
    if (!id.name.empty() && id.name != ownNames[i])
      return NewError(entryError(entry, "descriptors name different packages"));
    id.registryName = target;
    id.name = ownNames[i];
  }
  if (id.registryName.empty()) id.name = ownNames.front();
  for (const std::string& own : ownNames)
    if (own != id.name && own != id.registryName)
      return NewError(entryError(entry, "descriptors name different packages"));
  return id;
}

bool matchesRegistry(const yarnEntry& e, std::string_view name, std::string_view version) {
  return e.registry && e.name == name && e.version == version;
}

// Yarn writes a value in double quotes, JSON-escaped, when it could not be
// read back bare: a blank (several hashes), a ":", a quote, a bracket, a
// comma, a leading digit or non-letter, or a leading "true"/"false".
bool yarnNeedsQuotes(std::string_view value) {
  if (value.empty() || gotext::HasPrefix(value, "true") || gotext::HasPrefix(value, "false")) return true;
  const char first = value.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return true;
  for (char c : value)
    if (c == ':' || c == '\\' || c == '"' || c == ',' || c == '[' || c == ']' || c == ' ' || c == '\t' ||
        c == '\n' || c == '\r' || c == '\v' || c == '\f')
      return true;
  return false;
}

std::string yarnQuote(std::string_view value) {
  std::string out = "\"";
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string yarnValueText(std::string_view value) {
  return yarnNeedsQuotes(value) ? yarnQuote(value) : std::string(value);
}

// The value after a field's key, as Yarn reads it: a double-quoted string
// with its escapes undone, else the first bare token.
std::string yarnFieldValue(std::string_view line, std::string_view key) {
  std::string_view rest = stripCR(line);
  rest.remove_prefix(std::min(rest.size(), rest.find(key) + key.size()));
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (rest.empty() || rest.front() != '"') return std::string(rest.substr(0, rest.find_first_of(" \t")));
  std::string out;
  for (size_t i = 1; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '"') return out;
    if (c != '\\' || i + 1 == rest.size()) {
      out += c;
      continue;
    }
    const char next = rest[++i];
    switch (next) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'u':
        if (i + 4 < rest.size()) {
          unsigned code = 0;
          auto [end, ec] = std::from_chars(rest.data() + i + 1, rest.data() + i + 5, code, 16);
          if (ec == std::errc() && end == rest.data() + i + 5 && code < 0x80) {
            out += static_cast<char>(code);
            i += 4;
            break;
          }
        }
        out += "\\u";
        break;
      default: out += next;
    }
  }
  return out;  // an unterminated string reads to the end of its line
}

}  // namespace

std::vector<std::string> yarnDescriptors(std::string_view specifiers) {
  std::string trimmed = gotext::TrimSpace(specifiers);
  std::string_view s = trimmed;
  if (!s.empty() && s.back() == ':') s.remove_suffix(1);
  std::vector<std::string> out;
  for (std::string& piece : gotext::Split(s, ", ")) {
    std::string_view p = piece;
    while (!p.empty() && p.front() == '"') p.remove_prefix(1);
    while (!p.empty() && p.back() == '"') p.remove_suffix(1);
    out.emplace_back(p);
  }
  return out;
}

bool yarnDescriptorIsRegistryEntry(std::string_view descriptor) {
  if (!descriptor.empty() && descriptor[0] == '@') descriptor.remove_prefix(1);
  size_t at = descriptor.find('@');
  if (at == std::string_view::npos) return false;
  std::string_view range = descriptor.substr(at + 1);
  if (range.empty()) return false;
  if (gotext::HasPrefix(range, "npm:")) {
    std::string_view target = range.substr(4);
    return !target.empty() && target.find(':') == std::string_view::npos;
  }
  // Yarn takes a range ending in a tarball's extension for a tarball path
  // (beside the lockfile, or in the offline mirror).
  if (gotext::HasSuffix(range, ".tgz") || gotext::HasSuffix(range, ".tar.gz")) return false;
  return range.find_first_of(":/\\#@") == std::string_view::npos;
}

Status YarnHandler::Parse(std::string_view data) {
  entries.clear();
  headerLines_.clear();
  trailer_.clear();
  seenDescriptors_.clear();
  byName_.clear();
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t nl = data.find('\n', start);
    lines.push_back(data.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  bool marker = false;
  for (std::string_view line : lines)
    if (gotext::TrimSpace(line) == kYarnV1Marker) {
      marker = true;
      break;
    }
  if (!marker) return NewError("failed to parse yarn.lock: missing # yarn lockfile v1 header");
  crlf_ = !lines.empty() && !lines.front().empty() && lines.front().back() == '\r';

  size_t i = 0;
  for (; i < lines.size() && (isBlank(lines[i]) || lines[i][0] == '#'); ++i) headerLines_.emplace_back(lines[i]);

  // The blank lines between entries are kept as they stand, so that Marshal
  // writes none the file did not have.
  std::vector<std::string> gap;
  yarnEntry current;
  bool open = false;
  for (; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (isBlank(line)) {
      if (open) ZOLVA_RETURN_IF_ERROR(closeEntry(&current));
      open = false;
      gap.emplace_back(line);
      continue;
    }
    if (!isIndented(line)) {
      if (open) ZOLVA_RETURN_IF_ERROR(closeEntry(&current));
      if (gotext::HasPrefix(gotext::TrimSpace(line), "#"))
        return NewError("failed to parse yarn.lock: comments after the lockfile header are not supported");
      current = yarnEntry{};
      current.before = std::move(gap);
      gap.clear();
      std::string_view key = stripCR(line);
      if (!key.empty() && key.back() == ':') key.remove_suffix(1);
      current.specifiers = std::string(key);
      current.lines.emplace_back(line);
      open = true;
      continue;
    }
    if (!open) return Errorf("failed to parse yarn.lock: orphaned indented line {}", gotext::Quote(line));
    current.lines.emplace_back(line);
    const int idx = static_cast<int>(current.lines.size()) - 1;
    std::string value;
    if (RE2::PartialMatch(line, YarnVersionLinePattern(), &value)) {
      if (!current.version.empty()) return NewError(entryError(current, "duplicate version field"));
      current.version = value;
    } else if (RE2::PartialMatch(line, YarnIntegrityLinePattern(), &value)) {
      if (current.integrityLineIdx >= 0) return NewError(entryError(current, "duplicate integrity field"));
      current.integrity = yarnFieldValue(line, "integrity");
      current.integrityLineIdx = idx;
    } else if (RE2::PartialMatch(line, YarnResolvedLinePattern())) {
      if (current.resolvedLineIdx >= 0) return NewError(entryError(current, "duplicate resolved field"));
      current.resolved = yarnFieldValue(line, "resolved");
      current.resolvedLineIdx = idx;
    }
  }
  if (open) ZOLVA_RETURN_IF_ERROR(closeEntry(&current));
  trailer_ = std::move(gap);
  resetSources();
  return OkStatus();
}

Status YarnHandler::closeEntry(yarnEntry* entry) {
  if (entry->version.empty()) return NewError(entryError(*entry, "missing version"));
  std::vector<std::string> descriptors = yarnDescriptors(entry->specifiers);
  ZOLVA_ASSIGN_OR_RETURN(Identity id, yarnDescriptorIdentity(*entry, descriptors));
  entry->name = std::move(id.name);
  entry->registryName = std::move(id.registryName);
  entry->registry = yarnDescriptorIsRegistryEntry(descriptors.front());
  if (entry->registry && !semver::IsStrict(entry->version))
    return NewError(entryError(*entry, fmt::format("invalid semantic version {}", gotext::Quote(entry->version))));
  for (std::string& d : descriptors)
    if (!seenDescriptors_.insert(d).second)
      return Errorf("failed to parse yarn.lock: duplicate descriptor {}", gotext::Quote(d));
  if (entry->registry) byName_[entry->name].push_back(entries.size());
  entries.push_back(std::move(*entry));
  return OkStatus();
}

Package YarnHandler::package(const yarnEntry& e) const {
  Package p;
  p.Name = e.name;
  p.RegistryName = e.registryName;
  p.Version = e.version;
  p.Integrity = e.integrity;
  p.Resolved = e.resolved;
  if (!e.registry) {
    std::vector<std::string> descriptors = yarnDescriptors(e.specifiers);
    std::string why = descriptors.empty() ? "" : LocalReferenceReason(yarnDescriptorReference(descriptors.front()));
    p.setLocalSource(why.empty() ? "not a registry package" : why);
  }
  return p;
}

std::vector<Package> YarnHandler::Packages() const {
  std::vector<Package> out;
  for (const yarnEntry& e : entries)
    if (e.registry) out.push_back(package(e));
  return out;
}

std::vector<Package> YarnHandler::EveryEntry() const {
  std::vector<Package> out;
  out.reserve(entries.size());
  for (const yarnEntry& e : entries) out.push_back(package(e));
  return out;
}

std::string YarnHandler::lineText(std::string text) const {
  if (crlf_) text += '\r';
  return text;
}

namespace {

// A rewritten line ends as the line it replaces did: in "\r" where that
// one did, and so not where it was the last line, without a line feed.
void replaceLine(std::string& line, std::string text) {
  if (!line.empty() && line.back() == '\r') text += '\r';
  line = std::move(text);
}

}  // namespace

template <class Fn>
void YarnHandler::forMatching(std::string_view name, std::string_view version, Fn fn) {
  auto it = byName_.find(std::string(name));
  if (it == byName_.end()) return;
  for (size_t i : it->second)
    if (matchesRegistry(entries[i], name, version) && fromRegistry(entries[i])) fn(entries[i]);
}

bool YarnHandler::fromRegistry(const yarnEntry& e) const {
  return Sources().Allows(e.resolved);
}

bool YarnHandler::UpdateIntegrity(std::string_view name, std::string_view version, std::string_view integrity) {
  bool matched = false;
  forMatching(name, version, [&](yarnEntry& e) {
    matched = true;
    e.integrity = std::string(integrity);
    if (e.integrityLineIdx >= 0) {
      replaceLine(e.lines[e.integrityLineIdx], "  integrity " + yarnValueText(integrity));
      return;
    }
    // Where Yarn writes it: after `resolved`, else after `version`.
    std::string text = lineText("  integrity " + yarnValueText(integrity));
    size_t at = e.lines.size();
    if (e.resolvedLineIdx >= 0) {
      at = static_cast<size_t>(e.resolvedLineIdx) + 1;
    } else {
      for (size_t i = 0; i < e.lines.size(); ++i)
        if (RE2::PartialMatch(e.lines[i], YarnVersionLinePattern())) {
          at = i + 1;
          break;
        }
    }
    // After the last line of a file that ends without a line feed, the new
    // line is the one without it, and the line before it gains the "\r" of
    // a CRLF file.
    if (at == e.lines.size() && &e == &entries.back() && trailer_.empty() && crlf_) {
      if (e.lines[at - 1].empty() || e.lines[at - 1].back() != '\r') e.lines[at - 1] += '\r';
      text.pop_back();
    }
    e.lines.insert(e.lines.begin() + at, std::move(text));
    e.integrityLineIdx = static_cast<int>(at);
    if (e.resolvedLineIdx >= static_cast<int>(at)) ++e.resolvedLineIdx;
  });
  return matched;
}

bool YarnHandler::rewriteResolved(std::string_view name, std::string_view version, std::string_view url,
                                  bool fallbackOnly) {
  bool changed = false;
  forMatching(name, version, [&](yarnEntry& e) {
    if (e.resolved.empty() || e.resolved == url) return;
    if (fallbackOnly && !IsZvrTarballURL(e.resolved)) return;
    e.resolved = std::string(url);
    replaceLine(e.lines[e.resolvedLineIdx], "  resolved " + yarnValueText(url));
    changed = true;
  });
  return changed;
}

bool YarnHandler::UpdateResolved(std::string_view name, std::string_view version, std::string_view resolved) {
  return rewriteResolved(name, version, resolved, false);
}

bool YarnHandler::SetFallbackTarball(std::string_view name, std::string_view version, std::string_view tarballURL) {
  return rewriteResolved(name, version, tarballURL, true);
}

bool YarnHandler::NeedsFallbackTarball(std::string_view name, std::string_view version) const {
  for (const yarnEntry& e : entries)
    if (matchesRegistry(e, name, version) && fromRegistry(e) && IsZvrTarballURL(e.resolved)) return true;
  return false;
}

std::string YarnHandler::AppendShasumFragment(std::string_view resolved, std::string_view shasum) const {
  if (!ValidShasum(shasum)) return std::string(resolved);
  return std::string(resolved.substr(0, resolved.find('#'))) + "#" + std::string(shasum);
}

// The lines as read, joined as they were: an unchanged file comes back byte
// for byte, and a rewritten line (which ends in "\r" in a CRLF file) takes
// the place of the old one.
Result<std::string> YarnHandler::Marshal() const {
  std::string out;
  bool first = true;
  auto add = [&](const std::string& line) {
    if (!first) out += '\n';
    out += line;
    first = false;
  };
  for (const std::string& line : headerLines_) add(line);
  for (const yarnEntry& e : entries) {
    for (const std::string& line : e.before) add(line);
    for (const std::string& line : e.lines) add(line);
  }
  for (const std::string& line : trailer_) add(line);
  return out;
}

FetchProtocol YarnHandler::ExecutableFetchProtocol() const {
  for (const yarnEntry& e : entries) {
    for (const std::string& d : yarnDescriptors(e.specifiers)) {
      std::string reference = yarnDescriptorReference(d);
      if (reference.empty()) continue;
      FetchProtocol found = YarnExecutableFetchProtocol(reference);
      if (found.found) return found;
    }
    FetchProtocol found = YarnExecutableFetchProtocol(e.resolved);
    if (found.found) return found;
  }
  return {};
}

}  // namespace zolva::jslockfile
