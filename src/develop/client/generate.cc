/*
 * Asks the sessions API to generate an environment document from a packed working tree and follows
 * its event stream to one outcome. Progress events go to the caller's callback, while a result, a
 * blocked report, a failed call or an early end of the stream finishes the request. Call failures
 * pass through one mapping that picks the wording and keeps the original error as a cause.
 */
#include "develop/client/generate.h"

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "develop/client/client.h"
#include "develop/workspace/generate.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {

// With phase "build", reason "no lockfile" and two ledger entries, the second line reads "  tried:
// first; second". An empty ledger leaves just the first line.
std::string ErrGenerationBlocked::Message() const {
  std::string text = fmt::format("environment generation did not converge ({}): {}", Phase, Reason);
  if (!Ledger.empty()) text += "\n  tried: " + gotext::Join(Ledger, "; ");
  return text;
}

// For these codes the status message stands alone, without the usual prefix. Errors with another
// code, or with no RPC status at all, are wrapped as they are.
Error generationError(const Error& err) {
  auto status = FindRpcStatus(err);
  if (status) {
    switch (status->code) {
      case rpccode::kInvalidArgument:
      case rpccode::kResourceExhausted:
      case rpccode::kFailedPrecondition:
        return Error(std::make_shared<generationRPCError>(status->message, err));
      case rpccode::kUnimplemented:
        return Error(std::make_shared<generationRPCError>(
            "this sessions API does not offer environment generation yet; use --env default or --env FILE", err));
      default: break;
    }
  }
  return Wrap(err, "environment generation");
}

Result<GeneratedEnvironment> Client::GenerateEnvironment(const Context& ctx, const Ref& ref, const Git& git,
                                                         const GenerateProgressFunc& progress) const {
  auto packed = tarTreeWithoutGit(ctx, git, ref);
  if (!packed) return Wrapf(packed.error(), "packing {} for generation", ref.Label);
  sv1::GenerateEnvironmentRequest req;
  req.set_parent(parent_);
  req.set_workspace_tar(std::move(*packed));
  if (!ref.Repository.empty()) req.set_repo(ref.Repository);
  auto stream = sessions_->GenerateEnvironment(ctx, req);
  if (!stream) return generationError(stream.error());
  for (;;) {
    auto next = (*stream)->Recv();
    if (!next) return generationError(next.error());
    // An empty value marks the end of the stream. Result and blocked events return from the loop,
    // so getting here means neither arrived.
    if (!next->has_value()) return NewError("environment generation ended without a result");
    const sv1::GenerateEnvironmentResponse& ev = **next;
    switch (ev.event_case()) {
      case sv1::GenerateEnvironmentResponse::kProgress:
        // The callback may be empty. It runs between two receives, so a slow one delays reading
        // the next event.
        if (progress) progress({ev.progress().kind(), ev.progress().message()});
        break;
      case sv1::GenerateEnvironmentResponse::kResult:
        return GeneratedEnvironment{ev.result().document(), ev.result().locked_package_count(), ev.result().job()};
      case sv1::GenerateEnvironmentResponse::kBlocked: {
        const auto& b = ev.blocked();
        return Error(std::make_shared<ErrGenerationBlocked>(
            b.phase(), b.reason(), std::vector<std::string>(b.ledger().begin(), b.ledger().end())));
      }
      // Events of a kind not handled here are skipped and the loop keeps waiting for an outcome.
      default: break;
    }
  }
}

}  // namespace zolva::develop
