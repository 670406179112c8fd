// zolva images entitlements: the registry entitlements of an organization,
// their catalog images and the effective summary. One family object serves
// the seven sub-commands; the parsing, cells and the image-group denial are
// here so the sub-command files share one copy.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cli/command.h"
#include "cmdkit/stub_ref.h"
#include "frame/interactive.h"
#include "platform/connection/connection.h"
#include "platform/facade/groups.h"

namespace google::protobuf {
class Timestamp;
}  // namespace google::protobuf
namespace google::rpc {
class ErrorInfo;
}  // namespace google::rpc
namespace zolvane::platform::registry {
enum CatalogTier : int;
class Entitlement;
class EntitlementImage;
class Entitlements;
class ImageQuota;
}  // namespace zolvane::platform::registry

namespace zolva::commands::images {

namespace regv1 = ::zolvane::platform::registry;

// The full method name of an Entitlements RPC.
std::string entitlementsMethod(std::string_view name);

// The family object: the command context (filled by the group's pre-run),
// the accepted formats of each sub-command, and the resolved organization.
struct registryEntitlementsImpl {
  std::unique_ptr<Interactive> in;
  std::map<std::string, std::vector<std::string>> formats;  // by sub-command name
  platform::facade::Group group;

  // The organization or folder named by `parent`, or picked under `prompt`.
  Status resolveGroup(const Context& ctx, std::string_view prompt, const std::string& parent);
  // The entitlements of the resolved group, and the catalog images of one
  // entitlement; a failure as the remote-call error.
  Result<std::vector<regv1::Entitlement>> listEntitlements(const Context& ctx);
  Result<std::vector<regv1::EntitlementImage>> catalogImages(const Context& ctx, const std::string& entitlement);
  stubs::Ref<regv1::Entitlements> stub();
  const platform::connection::Connection& conn();

  // One Entitlements RPC through the connection; a failure as it came back.
  template <class Fn, class Req, class Resp>
  Status call(const Context& ctx, std::string_view method, Fn fn, const Req& req, Resp* resp) {
    return platform::connection::Call(ctx, conn(), entitlementsMethod(method),
                                      stub().template as<typename stubs::StubOf<Fn>::type>(), fn, req, resp);
  }
};

std::unique_ptr<cli::Command> RegistryEntitlements();
std::unique_ptr<cli::Command> entitlementsAddImage(const std::shared_ptr<registryEntitlementsImpl>& impl);
std::unique_ptr<cli::Command> entitlementsRemoveImage(const std::shared_ptr<registryEntitlementsImpl>& impl);
std::unique_ptr<cli::Command> entitlementsSwapImage(const std::shared_ptr<registryEntitlementsImpl>& impl);
std::unique_ptr<cli::Command> entitlementsSummary(const std::shared_ptr<registryEntitlementsImpl>& impl);

// --tiers values, upper-cased, as catalog tiers in the given order.
Result<std::vector<regv1::CatalogTier>> parseTiers(const std::vector<std::string>& values);
// --quotas values (TIER:MAX), by normalised tier name; a later value wins.
Result<std::map<std::string, regv1::ImageQuota>> parseQuotas(const std::vector<std::string>& values);

// "Never" for an unset time, else "2026-03-01 07:05:09" in UTC.
std::string timeCell(const google::protobuf::Timestamp* t);
// Whether an entitlement has not expired at `nowSeconds` (expiring exactly
// then counts as active).
bool entitlementActive(const regv1::Entitlement& e, int64_t nowSeconds);

// The plain words for a removal the registry refuses because the image
// belongs to an image group.
std::string imageGroupDenialMessage(const google::rpc::ErrorInfo& info);
// That denial when the refusal carries it (FAILED_PRECONDITION, an
// IMAGE_IN_IMAGE_GROUP violation, an ErrorInfo of the registry's domain);
// otherwise the remote-call error.
Error imageGroupOrProto(const Error& err);

}  // namespace zolva::commands::images
