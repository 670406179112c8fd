// A reference a record holds (its role, identity, location, policy or
// repository), as a listing or a describe shows it when the referenced
// resource cannot be read.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"

namespace zolva {

// The JSON member that carries why a reference could not be read, beside
// the reference's id ("<member>_lookup_error" where the reference is a plain
// member of the record).
inline constexpr char kLookupErrorMember[] = "lookup_error";

// Why a reference could not be read: "not found", "permission denied",
// "unavailable", or "lookup failed" for any other failure. One reference
// that cannot be read never hides the record that holds it; only an
// interrupt or the command's own deadline ends the command, and then the
// context's error is returned.
Result<std::string> LookupFailure(const Context& ctx, const Error& why);

// What a lookup answered, or, when it failed, why (its value then empty).
template <typename T>
struct Looked {
  T value{};
  std::string failure;  // LookupFailure's words, "" when it answered
};
template <typename T>
Result<Looked<T>> LookedUp(const Context& ctx, Result<T> answer) {
  if (answer.ok()) return Looked<T>{std::move(*answer), {}};
  ZOLVA_ASSIGN_OR_RETURN(std::string failure, LookupFailure(ctx, answer.error()));
  return Looked<T>{T{}, std::move(failure)};
}

// The note a cell shows for it: "(role not found)".
std::string FailureNote(std::string_view kind, std::string_view failure);

// The name the reference resolved to, or, when it cannot be read, its id
// and the note: "ID (role not found)". The text is raw: the caller cleans it
// as it cleans the record's other cells.
Result<std::string> ReferenceShown(const Context& ctx, const Result<std::string>& name, std::string_view id,
                                   std::string_view kind);

}  // namespace zolva
