// The block and allow entries of library policies as typed on the command
// line, the purl checks that refuse entries which cannot match what the user
// means, and how an update merges new entries into the stored lists. Purls
// are compared by their canonical form and kept as the user wrote them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/facade/library_policies.h"

namespace zolva::commands::libraries {

using BlockEntry = ::zolva::platform::facade::LibraryBlockEntry;
using AllowEntry = ::zolva::platform::facade::LibraryAllowEntry;

struct PolicyLists {
  std::vector<BlockEntry> block;
  std::vector<AllowEntry> allow;
};

// "k=v,k=v": pieces trimmed, empty ones skipped, values unquoted; a later key wins.
Result<std::map<std::string, std::string>> parseKVPairs(std::string_view text);
Result<BlockEntry> parseBlockEntry(std::string_view text);
Result<AllowEntry> parseAllowEntry(std::string_view text);
// Every --block value, then every --allow value; the first refusal ends it.
Result<PolicyLists> parsePolicyLists(const std::vector<std::string>& block, const std::vector<std::string>& allow);
// A bare purl or "purl=<purl>" each; `flag` without dashes names the flag in refusals.
Result<std::vector<std::string>> parseRemovePurls(const std::vector<std::string>& values, std::string_view flag);

// Refuses a purl that cannot match what is meant: one that does not parse,
// a glob, qualifiers or a subpath. `flag` (without dashes) and `verb`
// (block, allow, waive ...) word the refusal.
Status validatePolicyPurl(std::string_view purl, std::string_view flag, std::string_view verb);
// The canonical text of a purl of these four parts.
std::string purlWithoutExtras(std::string_view type, std::string_view ns, std::string_view name,
                              std::string_view version);

std::vector<BlockEntry> mergeBlockList(const std::vector<BlockEntry>& stored, const std::vector<BlockEntry>& added,
                                       const std::vector<std::string>& removals, bool replace);
std::vector<AllowEntry> mergeAllowList(const std::vector<AllowEntry>& stored, const std::vector<AllowEntry>& added,
                                       const std::vector<std::string>& removals, bool replace);
std::vector<BlockEntry> filterBlockList(std::vector<BlockEntry> entries, const std::vector<std::string>& removals);
std::vector<AllowEntry> filterAllowList(std::vector<AllowEntry> entries, const std::vector<std::string>& removals);
// Licence identifiers trimmed, compared without regard to case, first spelling kept.
std::vector<std::string> mergeBlockedLicenses(const std::vector<std::string>& stored,
                                              const std::vector<std::string>& added,
                                              const std::vector<std::string>& removals, bool replace);
// The allow purls, as written, whose package the block list also names.
std::vector<std::string> blockAllowOverlap(const std::vector<BlockEntry>& block, const std::vector<AllowEntry>& allow);

}  // namespace zolva::commands::libraries
