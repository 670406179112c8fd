// The library ecosystems the platform rebuilds, in one table: every
// `--ecosystem` flag, its help text, the PURL help table and the policy
// resource types of library packages come from it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zolva::libraries {

// The libraries API's Ecosystem number (libraries_enums.h names the ones
// the commands use).
using Ecosystem = int;

struct LibraryEcosystem {
  std::string name;  // upper case, the canonical flag value
  Ecosystem enumValue;
  std::vector<std::string> aliases;  // further flag values, upper case
  std::string label;                 // "JavaScript"
  std::string registry;              // "JavaScript (npm)"
  std::string purl;
  std::string extraPurl;  // empty for most
  std::string blockList;  // the name in the malware block-list API
  std::string policyShorthand;
  std::string policyType;  // the policy resource type id
  std::function<bool()> enabled;  // absent: always visible

  bool Visible() const { return !enabled || enabled(); }
};

struct PolicyResourceType {
  std::string Shorthand;
  std::string Type;
};

// Every row in declared order (PYTHON, JAVASCRIPT, JAVA, DOTNET, GO),
// visible or not.
const std::vector<LibraryEcosystem>& LibraryEcosystems();
// The visible rows sorted by name.
std::vector<LibraryEcosystem> VisibleLibraryEcosystems();

// The row's API value for a flag value (name or alias, any case).
bool LookupLibraryEcosystem(std::string_view value, Ecosystem* out);
bool LookupMalwareBlockListEcosystem(std::string_view value, std::string* out);
bool LibraryEcosystemVisible(Ecosystem e);
std::vector<std::string> LibraryEcosystemNames();
// The names joined by ", ", for help texts.
std::string LibraryEcosystemsText();
std::string BlockPurlNamespaces();
// ".NET, Go, Java, JavaScript, and Python".
std::string LibraryEcosystemLabels();
std::vector<PolicyResourceType> LibraryPolicyResourceTypes();
std::string LibraryEcosystemPurlTable();

}  // namespace zolva::libraries
