// The one parser of JSON a user, a repository or a server can choose:
// nlohmann's, with the nesting depth and the text's size capped, so a
// document of a few hundred kilobytes nested a hundred thousand deep is
// refused at once instead of growing a tree (and later a recursion) that
// takes gigabytes and the stack. The tree is built under the read's memory
// budget (base/parse_budget.h). Errors are values; nothing is thrown.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace zolva::boundedjson {

// Deeper than any document of the formats read here (lockfiles, SBOMs,
// attestations, API answers nest a few dozen levels at most).
inline constexpr int kMaxDepth = 1000;
inline constexpr size_t kMaxBytes = size_t{256} << 20;

struct Limits {
  int maxDepth = kMaxDepth;
  size_t maxBytes = kMaxBytes;
};

// Parses one JSON text (trailing data refused, as nlohmann's parse does).
// `source` names the document in the error ("config.json", a URL); empty
// when the caller wraps the error with the name itself. A syntax error keeps
// nlohmann's positioned message.
Result<nlohmann::json> Parse(std::string_view text, std::string_view source = {}, Limits limits = {});
Result<nlohmann::ordered_json> ParseOrdered(std::string_view text, std::string_view source = {}, Limits limits = {});

// An ordered document is built in time n log n in its members, not the n²
// of nlohmann's own builder, which walks an object's members to place each
// one (the map of an ordered_json is a vector); a name written twice keeps
// its first place and its last value, as nlohmann leaves it.

// Adds a member whose name `object` does not hold yet (a null becomes an
// object first), without that walk: a caller filling an object from names
// known to be apart (a map's keys, a document's members) takes time linear
// in them. A name it holds already would then stand twice.
void AppendNewMember(nlohmann::ordered_json& object, std::string name, nlohmann::ordered_json value);
// The ordered document of the same value, members in nlohmann::json's
// order (sorted by name).
nlohmann::ordered_json OrderedCopy(const nlohmann::json& value);

// For callers that test is_discarded(): the document, or a discarded value
// when the text is refused (not JSON, too deep, too large).
nlohmann::json ParseOrDiscarded(std::string_view text, Limits limits = {});
nlohmann::ordered_json ParseOrderedOrDiscarded(std::string_view text, Limits limits = {});

// Whether `text` is one JSON value within the limits.
bool Accept(std::string_view text, Limits limits = {});

}  // namespace zolva::boundedjson
