/*
 * Turns the text of block, allow and removal flags into policy entries and combines them with the
 * lists already stored. The parse functions split an entry into key=value pairs, check its keys
 * and pass the purl through validatePolicyPurl, which rejects forms that literal matching would
 * ignore or never match. The merge functions then join stored and added entries and apply removals
 * last, so a removal wins over an addition of the same package. Entries are compared by canonical
 * purl but kept in the spelling they were given in. Nothing here keeps state between calls.
 */
#include "commands/libraries/policy_purl.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/error.h"
#include "base/gotext.h"
#include "base/purl.h"

namespace zolva::commands::libraries {

namespace {

// Strips every quote at either end, paired or not: "\"\"a\"" becomes "a". Quotes inside the value
// stay.
std::string stripQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold for non-ASCII bytes.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Looks only at the four parts that matching reads. A "*" in a qualifier or subpath is left to the
// checks that reject those parts outright.
bool hasGlob(const purl::PackageURL& p) {
  for (const std::string* part : {&p.type, &p.namespace_, &p.name, &p.version})
    if (part->find('*') != std::string::npos) return true;
  return false;
}

// The flag is passed without its dashes, and the whole entry is quoted so the user can tell which
// of several repeated flags was wrong.
Error entryError(std::string_view flag, std::string_view text, std::string_view what) {
  return Errorf("invalid --{} {}: {}", flag, gotext::Quote(text), what);
}

// Keeps the entries whose canonical purl no removal names.
template <class Entry>
std::vector<Entry> withoutRemoved(std::vector<Entry> entries, const std::vector<std::string>& removals) {
  if (removals.empty()) return entries;
  std::set<std::string> gone;
  for (const std::string& r : removals) gone.insert(purl::canonicalPurl(r));
  std::erase_if(entries, [&](const Entry& e) { return gone.count(purl::canonicalPurl(e.Purl)) > 0; });
  return entries;
}

}  // namespace

// Empty pieces are skipped, so "a=1,,b=2," gives two pairs and empty text gives an empty map;
// callers must check for required keys themselves. A repeated key keeps its last value.
Result<std::map<std::string, std::string>> parseKVPairs(std::string_view text) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string piece = gotext::TrimSpace(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    // Moving one past the end stops the loop after the last piece. The condition is <= because a
    // trailing comma leaves start equal to the size, which yields one more, empty piece.
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (piece.empty()) continue;
    // Splits at the first "=", so a value may contain more of them: "purl=pkg:npm/a?x=1" gives the
    // key "purl" and the value "pkg:npm/a?x=1".
    size_t eq = piece.find('=');
    if (eq == std::string::npos) return Errorf("{} is not a key=value pair", gotext::Quote(piece));
    std::string key = gotext::TrimSpace(std::string_view(piece).substr(0, eq));
    if (key.empty()) return Errorf("{} has an empty key", gotext::Quote(piece));
    out[key] = stripQuotes(gotext::TrimSpace(std::string_view(piece).substr(eq + 1)));
  }
  return out;
}

Result<BlockEntry> parseBlockEntry(std::string_view text) {
  Result<std::map<std::string, std::string>> kv = parseKVPairs(text);
  if (!kv.ok()) return Wrap(kv.error(), "invalid --block " + gotext::Quote(text));
  // Unknown keys are reported before a missing purl, so a misspelt "prul=..." is named as such.
  for (const auto& [key, value] : *kv)
    if (key != "purl") return entryError("block", text, "unknown key " + gotext::Quote(key));
  auto purl = kv->find("purl");
  if (purl == kv->end() || purl->second.empty()) return entryError("block", text, "purl is required");
  ZOLVA_RETURN_IF_ERROR(validatePolicyPurl(purl->second, "block", "block"));
  BlockEntry entry;
  entry.Purl = purl->second;
  return entry;
}

Result<AllowEntry> parseAllowEntry(std::string_view text) {
  Result<std::map<std::string, std::string>> kv = parseKVPairs(text);
  if (!kv.ok()) return Wrap(kv.error(), "invalid --allow " + gotext::Quote(text));
  AllowEntry entry;
  // The map iterates in key order, so when several keys are wrong the first one alphabetically is
  // reported, not the first one typed.
  for (const auto& [key, value] : *kv) {
    if (key == "purl") {
      entry.Purl = value;
    } else if (key == "justification") {
      entry.Justification = value;
    } else if (key == "override-cooldown" || key == "override-malware") {
      std::optional<bool> on = gotext::ParseBool(value);
      if (!on) return entryError("allow", text, key + " must be true or false");
      if (key == "override-cooldown") entry.BypassCooldown = *on;
      else entry.BypassMalware = *on;
    } else if (key == "bypass-cooldown" || key == "bypass-malware") {
      // substr(7) drops "bypass-", so "bypass-cooldown" is answered with "override-cooldown".
      return entryError("allow", text, key + " was renamed to override-" + key.substr(7));
    } else {
      return entryError("allow", text, "unknown key " + gotext::Quote(key));
    }
  }
  // The checks on the entry as a whole wait until all keys are read, since they compare fields
  // that may come in any order.
  if (entry.Purl.empty()) return entryError("allow", text, "purl is required");
  ZOLVA_RETURN_IF_ERROR(validatePolicyPurl(entry.Purl, "allow", "allow"));
  const std::string context = "invalid --allow " + gotext::Quote(text);
  if (!entry.BypassCooldown && !entry.BypassMalware)
    return Wrap(NewError("allow entry has no effect; it must relax the cooldown gate, the malware gate, or both"),
                context);
  if (entry.BypassMalware && entry.Justification.empty())
    return Wrap(NewError("a justification is required to relax the malware gate"), context);
  return entry;
}

// Stops at the first bad entry and returns only its error, so a caller never receives half-filled
// lists.
Result<PolicyLists> parsePolicyLists(const std::vector<std::string>& block, const std::vector<std::string>& allow) {
  PolicyLists out;
  for (const std::string& text : block) {
    ZOLVA_ASSIGN_OR_RETURN(BlockEntry e, parseBlockEntry(text));
    out.block.push_back(std::move(e));
  }
  for (const std::string& text : allow) {
    ZOLVA_ASSIGN_OR_RETURN(AllowEntry e, parseAllowEntry(text));
    out.allow.push_back(std::move(e));
  }
  return out;
}

// Accepts a bare purl as well as "purl=...". The purl is not validated, so a stored entry that
// validatePolicyPurl would now refuse can still be named for removal.
Result<std::vector<std::string>> parseRemovePurls(const std::vector<std::string>& values, std::string_view flag) {
  std::vector<std::string> out;
  for (const std::string& value : values) {
    std::string text = gotext::TrimSpace(value);
    std::string purl = text;
    // Only a key of exactly "purl" counts as a prefix. In "pkg:npm/a?x=1" the text before "=" is
    // "pkg:npm/a?x", so the value is kept whole.
    if (size_t eq = text.find('='); eq != std::string::npos && gotext::TrimSpace(text.substr(0, eq)) == "purl")
      purl = stripQuotes(gotext::TrimSpace(text.substr(eq + 1)));
    if (purl.empty()) return entryError(flag, value, "purl is required");
    out.push_back(std::move(purl));
  }
  return out;
}

// The flag names the option in the message, and verb completes phrases such as "to block every
// version". Both are separate from the purl and do not affect what is accepted.
Status validatePolicyPurl(std::string_view text, std::string_view flag, std::string_view verb) {
  const std::string quoted = gotext::Quote(text);
  Result<purl::PackageURL> p = purl::Parse(text);
  if (!p.ok())
    return Wrap(p.error(), fmt::format("invalid --{} {}: must be a valid PURL, e.g. pkg:npm/left-pad@1.3.0", flag,
                                       quoted));
  if (hasGlob(*p))
    return Errorf(
        "invalid --{0} {1}: matching is literal and a PURL is not a glob, so \"*\" matches nothing. Omit the "
        "version to {2} every version of a package (e.g. pkg:pypi/requests); no single entry can name a whole "
        "ecosystem",
        flag, quoted, verb);
  // The same package without qualifiers and subpath, offered in the messages below as the form to
  // use instead.
  const std::string bare = purlWithoutExtras(p->type, p->namespace_, p->name, p->version);
  if (!p->qualifiers.empty()) {
    std::string keys;
    for (const auto& [key, value] : p->qualifiers) keys += (keys.empty() ? "" : ", ") + key;
    return Errorf(
        "invalid --{0} {1}: matching reads type, namespace, name and version only, so qualifiers ({3}) are "
        "ignored and this would {2} every variant of the package. Drop them (e.g. {4}) if that is what you mean",
        flag, quoted, verb, keys, bare);
  }
  if (!p->subpath.empty())
    return Errorf(
        "invalid --{0} {1}: matching reads type, namespace, name and version only, so the subpath is ignored and "
        "this would {2} the whole package. Drop it (e.g. {3}) if that is what you mean",
        flag, quoted, verb, bare);
  return OkStatus();
}

std::string purlWithoutExtras(std::string_view type, std::string_view ns, std::string_view name,
                              std::string_view version) {
  purl::PackageURL p;
  p.type = std::string(type);
  p.namespace_ = std::string(ns);
  p.name = std::string(name);
  p.version = std::string(version);
  return p.String();
}

// The first entry of a package wins. Stored entries go in before added ones, so adding a package
// that is already blocked changes neither its position nor its spelling. With replace set, the
// stored list is ignored.
std::vector<BlockEntry> mergeBlockList(const std::vector<BlockEntry>& stored, const std::vector<BlockEntry>& added,
                                       const std::vector<std::string>& removals, bool replace) {
  std::vector<BlockEntry> kept;
  std::set<std::string> seen;
  auto keep = [&](const BlockEntry& e) {
    if (seen.insert(purl::canonicalPurl(e.Purl)).second) kept.push_back(e);
  };
  if (!replace) std::for_each(stored.begin(), stored.end(), keep);
  std::for_each(added.begin(), added.end(), keep);
  return filterBlockList(std::move(kept), removals);
}

// Unlike the block list, an added entry overwrites the existing one in place, because it may carry
// a new justification or other overrides. Order is kept: adding B again to A, B, C replaces the
// middle entry.
std::vector<AllowEntry> mergeAllowList(const std::vector<AllowEntry>& stored, const std::vector<AllowEntry>& added,
                                       const std::vector<std::string>& removals, bool replace) {
  std::vector<AllowEntry> out;
  if (!replace) out = stored;
  std::map<std::string, size_t> at;  // the last entry of each package
  for (size_t i = 0; i < out.size(); ++i) at[purl::canonicalPurl(out[i].Purl)] = i;
  for (const AllowEntry& e : added) {
    std::string key = purl::canonicalPurl(e.Purl);
    if (auto it = at.find(key); it != at.end()) {
      out[it->second] = e;
    } else {
      // The index is recorded before the push, when size() is still the position the new entry
      // will take. A later addition of the same package then replaces this one.
      at[key] = out.size();
      out.push_back(e);
    }
  }
  return filterAllowList(std::move(out), removals);
}

std::vector<BlockEntry> filterBlockList(std::vector<BlockEntry> entries, const std::vector<std::string>& removals) {
  return withoutRemoved(std::move(entries), removals);
}

std::vector<AllowEntry> filterAllowList(std::vector<AllowEntry> entries, const std::vector<std::string>& removals) {
  return withoutRemoved(std::move(entries), removals);
}

std::vector<std::string> mergeBlockedLicenses(const std::vector<std::string>& stored,
                                              const std::vector<std::string>& added,
                                              const std::vector<std::string>& removals, bool replace) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  // Identifiers are compared without regard to case, and the first spelling is kept: "MIT" in the
  // stored list followed by an added "mit" leaves "MIT". Blank identifiers are dropped.
  auto keep = [&](const std::string& raw) {
    std::string id = gotext::TrimSpace(raw);
    if (!id.empty() && seen.insert(lower(id)).second) kept.push_back(std::move(id));
  };
  if (!replace) std::for_each(stored.begin(), stored.end(), keep);
  std::for_each(added.begin(), added.end(), keep);
  if (removals.empty()) return kept;
  std::set<std::string> gone;
  for (const std::string& r : removals) gone.insert(lower(gotext::TrimSpace(r)));
  std::erase_if(kept, [&](const std::string& id) { return gone.count(lower(id)) > 0; });
  return kept;
}

// Lists the packages named on both sides, each once, in allow-list order and in the spelling of
// the first matching allow entry.
std::vector<std::string> blockAllowOverlap(const std::vector<BlockEntry>& block, const std::vector<AllowEntry>& allow) {
  std::vector<std::string> out;
  if (block.empty() || allow.empty()) return out;
  std::set<std::string> blocked, reported;
  for (const BlockEntry& b : block) blocked.insert(purl::canonicalPurl(b.Purl));
  for (const AllowEntry& a : allow) {
    std::string key = purl::canonicalPurl(a.Purl);
    if (blocked.count(key) && reported.insert(key).second) out.push_back(a.Purl);
  }
  return out;
}

}  // namespace zolva::commands::libraries
