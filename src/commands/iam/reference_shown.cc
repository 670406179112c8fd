/*
 * Passes a resolved name through, and turns a failed lookup into text holding the id, the kind and
 * one of three reasons.
 */
#include "commands/iam/reference_shown.h"

#include <optional>

#include <fmt/format.h>

#include "base/rpc_status.h"
#include "frame/zolverr.h"

namespace zolva::commands::iam {

Result<std::string> ReferenceShown(const Context& ctx, const Result<std::string>& name, std::string_view id,
                                   std::string_view kind) {
  if (name.ok()) return *name;
  // Tested before the error is classified, so a cancelled or expired context ends the call instead
  // of reading as "lookup failed".
  if (ctx.Done()) return ctx.Err();
  const Error& why = name.error();
  std::optional<RpcStatus> status = FindRpcStatus(why);
  const char* note = zolverr::IsNotFound(why)                                   ? "not found"
                     : status && status->code == rpccode::kPermissionDenied ? "not readable"
                                                                                : "lookup failed";
  return fmt::format("{} ({} {})", id, kind, note);
}

}  // namespace zolva::commands::iam
