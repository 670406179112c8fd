// The `libraries packages` group's malware block list and the helpers its
// listing is made of.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/timefmt.h"
#include "cli/command.h"
#include "commands/libraries/libraries_policy_impl.h"
#include "platform/facade/libraries.h"

namespace zolva::commands::libraries {

std::unique_ptr<cli::Command> LibraryPackagesMalware(const std::shared_ptr<libraryPolicyImpl>& impl);

Status validateMalwareLimit(int limit);
// The block list's name of the ecosystem (npm, PyPI ...); empty for none.
Result<std::string> malwareEcosystem(std::string_view value);
// An RFC 3339 date-time with seconds and a zone; none for the empty value.
Result<std::optional<Time>> parseRFC3339Flag(std::string_view flag, std::string_view value);
Result<std::vector<std::string>> parseMalwareSort(std::string_view value);
// Lenient semantic versions by precedence, then by their canonical text;
// versions that do not parse sort after those that do.
int compareMalwareVersion(std::string_view a, std::string_view b);
// Package-wide entries and those whose version equals `version`.
std::vector<facade::MalwareBlockListEntry> filterMalwareByVersion(std::vector<facade::MalwareBlockListEntry> entries,
                                                                  std::string_view version);
void sortMalwareEntries(std::vector<facade::MalwareBlockListEntry>& entries, const std::vector<std::string>& keys);
std::string malwareMalID(const facade::MalwareBlockListEntry& e);
std::string malwareReasons(const facade::MalwareBlockListEntry& e);

}  // namespace zolva::commands::libraries
