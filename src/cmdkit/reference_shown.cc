/*
 * Turns a failed lookup of a referenced resource into a few words, so that the record holding the
 * reference can still be shown. ReferenceShown passes a resolved name through; otherwise it asks
 * LookupFailure for the reason and sets FailureNote's text behind the id. An ended context comes
 * back as an error instead of words.
 */
#include "cmdkit/reference_shown.h"

#include <optional>

#include <fmt/format.h>

#include "base/rpc_status.h"
#include "frame/zolverr.h"

namespace zolva {

Result<std::string> LookupFailure(const Context& ctx, const Error& why) {
  // Tested before the error is read: a call cut short by the context may carry a status of its
  // own, which would otherwise be shown as a note.
  if (ctx.Done()) return ctx.Err();
  if (zolverr::IsNotFound(why)) return std::string("not found");
  std::optional<RpcStatus> status = FindRpcStatus(why);
  if (status && status->code == rpccode::kPermissionDenied) return std::string("permission denied");
  if (status && status->code == rpccode::kUnavailable) return std::string("unavailable");
  return std::string("lookup failed");
}

std::string FailureNote(std::string_view kind, std::string_view failure) {
  return fmt::format("({} {})", kind, failure);
}

Result<std::string> ReferenceShown(const Context& ctx, const Result<std::string>& name, std::string_view id,
                                   std::string_view kind) {
  if (name.ok()) return *name;
  ZOLVA_ASSIGN_OR_RETURN(std::string failure, LookupFailure(ctx, name.error()));
  return fmt::format("{} {}", id, FailureNote(kind, failure));
}

}  // namespace zolva
