/*
 * Translates between full resource type identifiers, their version-free keys and the short names
 * that users see or type. Typed names are looked up in the table of policyResourceTypes, while
 * labels are drawn from all library ecosystems, so a type can have a label without its shorthand
 * being accepted as input. Labels are matched by key, so the version does not affect them.
 */
#include "policy/resource_types.h"

#include <algorithm>

#include "base/gotext.h"
#include "frame/endpoints.h"
#include "libraries/ecosystem_table/libraries_ecosystems.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

// The older fields (the digest, the list of resource types) are deprecated
// but still served, so reading them is deliberate.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zolva::policy {

std::string RepoResourceType() { return std::string(endpoints::kRegistryResourceNamespace) + "/Repo@v1"; }

// Without an "@", find returns npos and substr keeps the whole text, so a key passed in again
// comes back unchanged.
std::string ResourceTypeKey(std::string_view identifier) {
  return std::string(identifier.substr(0, identifier.find('@')));
}

std::vector<PolicyResourceType> policyResourceTypes() {
  std::vector<PolicyResourceType> table{{"Repo", RepoResourceType()}};
  for (PolicyResourceType& t : libraries::LibraryPolicyResourceTypes()) table.push_back(std::move(t));
  return table;
}

std::string resourceTypeShorthand(std::string_view identifier) {
  std::string key = ResourceTypeKey(identifier);
  if (key == ResourceTypeKey(RepoResourceType())) return "Repo";
  // Every ecosystem labels its type, shown or not.
  for (const libraries::LibraryEcosystem& row : libraries::LibraryEcosystems())
    if (key == ResourceTypeKey(row.policyType)) return row.policyShorthand;
  // An unlisted type is labelled by its last path segment: key "ns/FooPackage" gives "FooPackage",
  // and dropping the 7 characters of "Package" leaves "Foo". A key without "/" is used whole.
  std::string kind = key.substr(key.rfind('/') == std::string::npos ? 0 : key.rfind('/') + 1);
  if (gotext::HasSuffix(kind, "Package")) kind.resize(kind.size() - 7);
  return kind;
}

std::string policyResourceType(const pv1::Policy& p) {
  if (!p.supported_resource_type().empty()) return p.supported_resource_type();
  if (p.supported_resource_types_size() > 0) return p.supported_resource_types(0);
  return "";
}

std::string policyResourceTypeLabel(const pv1::Policy& p) { return resourceTypeShorthand(policyResourceType(p)); }

bool lookupPolicyResourceTypeShorthand(std::string_view shorthand, std::string* identifier) {
  for (const PolicyResourceType& t : policyResourceTypes()) {
    if (t.Shorthand == shorthand) {
      *identifier = t.Type;
      return true;
    }
  }
  // A miss empties the output, so text left from an earlier lookup cannot be taken for a result.
  identifier->clear();
  return false;
}

std::vector<std::string> policyResourceTypeShorthands() {
  std::vector<std::string> out;
  for (const PolicyResourceType& t : policyResourceTypes()) out.push_back(t.Shorthand);
  return out;
}

std::string policyResourceTypeHelpTable() {
  std::vector<PolicyResourceType> table = policyResourceTypes();
  size_t width = 0;
  // Shorthands are padded to the longest one so that the arrows line up: beside a 10-character
  // name, "Repo" gets 6 extra spaces.
  for (const PolicyResourceType& t : table) width = std::max(width, t.Shorthand.size());
  std::vector<std::string> lines;
  for (const PolicyResourceType& t : table)
    lines.push_back("  - " + t.Shorthand + std::string(width - t.Shorthand.size(), ' ') + " -> " + t.Type);
  return gotext::Join(lines, "\n");
}

// Reduces either spelling to a key and rejects nothing: an unknown word comes back as typed, up to
// any "@". Callers that need an error for such a word get it from expandResourceTypeShorthand, as
// filterByResourceType does first.
std::string normalizePolicyResourceType(std::string_view value) {
  if (value.empty()) return "";
  std::string identifier;
  if (lookupPolicyResourceTypeShorthand(value, &identifier)) return ResourceTypeKey(identifier);
  return ResourceTypeKey(value);
}

Result<std::string> expandResourceTypeShorthand(std::string_view value) {
  if (value.empty()) return std::string();
  std::string identifier;
  if (lookupPolicyResourceTypeShorthand(value, &identifier)) return identifier;
  // A slash is the only test for a full type, so an unlisted one passes through unchanged, version
  // included.
  if (value.find('/') != std::string_view::npos) return std::string(value);
  std::vector<std::string> shorthands = policyResourceTypeShorthands();
  std::sort(shorthands.begin(), shorthands.end());
  return NewError("--resource-type " + gotext::Quote(value) + " is not a recognized shorthand; expected one of: " +
                  gotext::Join(shorthands, ", ") + " — or a fully-qualified type such as " + RepoResourceType());
}

}  // namespace zolva::policy
