/*
 * Fetches a repository's mirroring state with one first-generation call and copies the status and
 * creation time into the facade's record.
 */
#include "platform/facade/repo_sync.h"

#include "platform/facade/internal/registry_v1call.h"

namespace zolva::platform::facade {

Result<SyncStatus> GetSyncStatus(const Context& ctx, Clients& clients, const std::string& repoID) {
  regv1::GetSyncStatusRequest req;
  req.set_repo_id(repoID);
  auto reply = std::make_shared<regv1::SyncStatus>();
  ZOLVA_ASSIGN_OR_RETURN(*reply, callRegistry<regv1::SyncStatus>(ctx, clients, "GetSyncStatus",
                                                                 &regv1::Registry::StubInterface::GetSyncStatus, req));
  SyncStatus out;
  const std::string& name = regv1::SyncStatus::Status_Name(reply->status());
  // Protobuf gives an empty name for an enum number it does not know, so a newer server's state
  // still shows as its number.
  out.Status = name.empty() ? std::to_string(static_cast<int>(reply->status())) : name;
  if (reply->has_create_time()) out.CreateSeconds = reply->create_time().seconds();
  // Moved last, because the lines above still read through reply.
  out.Reply = std::move(reply);
  return out;
}

}  // namespace zolva::platform::facade
