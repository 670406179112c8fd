/*
 * Runs the issuer's Validate call under its own deadline and words the failure. The two failure
 * helpers need the caller's own context, not the bounded one, so that an expired deadline can be
 * told from a cancelled command.
 */
#include "commands/auth/auth_validate.h"

#include <fmt/format.h>

#include "base/rpc_status.h"
#include "frame/impl.h"

namespace zolva::commands::authfamily {

using platform::bundles::WhoAmI;

Result<WhoAmI> ValidateToken(const Context& ctx, const Impl& impl, std::chrono::nanoseconds timeout) {
  auto [bounded, cancel] = WithTimeout(ctx, std::chrono::duration_cast<Clock::duration>(timeout));
  Result<WhoAmI> who = platform::bundles::Validate(bounded, *impl.OIDCClients);
  cancel();
  return who;
}

bool ValidationTimedOut(const Context& ctx, const Error& err) {
  std::optional<RpcStatus> status = FindRpcStatus(err);
  // When the call's 30 seconds run out and ctx is still live, this is true; if ctx itself has
  // ended, it is false.
  return status && status->code == rpccode::kDeadlineExceeded && !ctx.Done();
}

std::string StatusValidateFailure(const Impl& impl, const Context& ctx, const Error& err) {
  if (!ValidationTimedOut(ctx, err)) return err.Message();
  return fmt::format(
      "timed out validating the token against {}: the network may be blocking gRPC (HTTP/2) traffic; use --quick "
      "for a local-only check: {}",
      impl.Issuer, err.Message());
}

}  // namespace zolva::commands::authfamily
