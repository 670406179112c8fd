// zolva images entitlements: the registry entitlements of an organization,
// their catalog images and the effective summary. One family object serves
// the seven sub-commands; the parsing, cells and the image-group denial are
// here so the sub-command files share one copy.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cli/command.h"
#include "cmdkit/reference_shown.h"
#include "frame/interactive.h"
#include "platform/facade/groups.h"
#include "platform/facade/registry_entitlements.h"

namespace zolva::commands::images {

struct registryEntitlementsImpl {
  std::unique_ptr<Interactive> in;
  std::map<std::string, std::vector<std::string>> formats;  // by sub-command name
  platform::facade::Group group;

  // The organization or folder named by `parent`, or picked under `prompt`.
  Status resolveGroup(const Context& ctx, std::string_view prompt, const std::string& parent);
  // The entitlements of the resolved group; a failure as the remote-call
  // error.
  Result<std::vector<platform::facade::RegistryEntitlement>> listEntitlements(const Context& ctx);
  // The catalog images of one entitlement, or why they could not be listed:
  // the entitlement is shown all the same, and only an interrupt fails.
  Result<Looked<std::vector<platform::facade::EntitlementImage>>> catalogImages(const Context& ctx,
                                                                                const std::string& entitlement);
};

std::unique_ptr<cli::Command> RegistryEntitlements();
std::unique_ptr<cli::Command> entitlementsAddImage(const std::shared_ptr<registryEntitlementsImpl>& impl);
std::unique_ptr<cli::Command> entitlementsRemoveImage(const std::shared_ptr<registryEntitlementsImpl>& impl);
std::unique_ptr<cli::Command> entitlementsSwapImage(const std::shared_ptr<registryEntitlementsImpl>& impl);
std::unique_ptr<cli::Command> entitlementsSummary(const std::shared_ptr<registryEntitlementsImpl>& impl);

// --tiers values, upper-cased, as catalog tier names in the given order.
Result<std::vector<std::string>> parseTiers(const std::vector<std::string>& values);
// --quotas values (TIER:MAX), the maximum by normalised tier name; a later
// value wins.
Result<std::map<std::string, std::int32_t>> parseQuotas(const std::vector<std::string>& values);

// "Never" for an unset time, else "2026-03-01 07:05:09" in UTC.
std::string timeCell(const std::optional<std::int64_t>& seconds);
// Whether an entitlement has not expired at `nowSeconds` (expiring exactly
// then counts as active).
bool entitlementActive(const platform::facade::RegistryEntitlement& e, int64_t nowSeconds);

// The plain words for a removal the registry refuses because the image
// belongs to an image group (the refusal's metadata).
std::string imageGroupDenialMessage(const std::map<std::string, std::string>& metadata);
// That denial when the refusal carries it (FAILED_PRECONDITION, an
// IMAGE_IN_IMAGE_GROUP violation, an ErrorInfo of the registry's domain);
// otherwise the remote-call error.
Error imageGroupOrProto(const Error& err);

}  // namespace zolva::commands::images
