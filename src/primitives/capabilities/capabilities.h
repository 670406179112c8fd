// Capability names and sets: the platform's permissions, their dotted names
// and bits (read from the enum value options of capabilities.proto), the
// capability list `Set` with its two JSON forms, and the built-in role sets
// that token requests ask for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

// The generated enum, declared here so that this header stays light; include
// "zolvane/capabilities/capabilities.pb.h" for its values.
namespace zolvane::capabilities {
enum Capability : int;
}  // namespace zolvane::capabilities

namespace zolva::capabilities {

using Capability = ::zolvane::capabilities::Capability;

// A capability's name ("groups.list"); UNKNOWN gives the empty name. Fails
// for a number outside the enumeration.
Result<std::string> Stringify(Capability cap);

// The names of every value but UNKNOWN, in no particular order.
std::vector<std::string> Names();

// The value with exactly this name (case matters), or UNKNOWN.
Capability Parse(std::string_view name);

// The deprecated mark; false for UNKNOWN and numbers outside the enumeration.
bool Deprecated(Capability cap);

// The bit of the capability in the bitset form (UNKNOWN gives 0).
Result<uint32_t> Bitify(Capability cap);

// The identifier ("CAP_IAM_GROUPS_LIST"), or the number in decimal for a
// number outside the enumeration.
std::string ToString(Capability cap);

// Names in the list's order; numbers outside the enumeration are skipped
// with a warning (once per number, see SetWarningSink).
Result<std::vector<std::string>> StringifyAllContext(const Context& ctx,
                                                     const std::vector<Capability>& caps);

// The union of the lists, each value once, ascending by number.
std::vector<Capability> SortCaps(const std::vector<std::vector<Capability>>& lists);

// Warnings go through this sink (the logger installs itself here); the
// default writes one line to standard error.
using WarningSink = void (*)(const Context& ctx, std::string_view message);
void SetWarningSink(WarningSink sink);

// A list of capabilities. It keeps order and duplicates as given; only its
// text and JSON forms order it.
struct Set {
  std::vector<Capability> values;

  // Names sorted by byte order, joined by ",".
  std::string String() const;
  // Always the bitset form: a JSON string of URL-safe base64.
  Result<std::string> MarshalJSON() const;
  // Either form: a JSON array of numbers (appended) or the bitset string
  // (replacing). On failure the set is unchanged.
  Status UnmarshalJSON(std::string_view json);
};

// The built-in role sets, each sorted by number.
const std::vector<Capability>& RegistryPullCaps();
const std::vector<Capability>& RegistryPushCaps();
const std::vector<Capability>& APKPullCaps();
const std::vector<Capability>& LibrariesJavaPullCaps();
const std::vector<Capability>& LibrariesPythonPullCaps();
const std::vector<Capability>& LibrariesJavaScriptPullCaps();

}  // namespace zolva::capabilities
