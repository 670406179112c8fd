// A repository's or an overlay's image customisation as the facade holds
// it, whatever API generation carried it. Its three enumerated settings are
// texts ("default", "prepend", "override"; "fail", "continue"; "closed",
// "open"; empty when not set); a number this client does not know is kept
// as its decimal text so that it travels back unchanged. Light on purpose:
// no protobuf types (the conversions are in overlays_convert.h).
//
// Also the reusable overlays of an organization and their bindings to
// repositories, on the v2beta1 overlay services over the facade's API
// connection (overlay_services.cc). Remote errors come back unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"

namespace zolva::platform::facade {

class Clients;

struct RuntimeKeyringEntry {
  std::string Name;     // the key's file name
  std::string Content;  // PEM public key
};

struct ImageContents {
  std::vector<std::string> Packages{};
  std::vector<std::string> RuntimeRepositories{};
  std::vector<RuntimeKeyringEntry> RuntimeKeyring{};
};

struct AccountUser {
  std::optional<std::int32_t> UID;
  std::string UserName;
  std::optional<std::int32_t> GID{};
  std::string GroupName{}, Shell{}, HomeDir{};
};

struct AccountGroup {
  std::optional<std::int32_t> GID;
  std::string GroupName;
  std::vector<std::string> Members;
};

struct Accounts {
  std::vector<AccountGroup> Groups;
  std::vector<AccountUser> Users;
  std::string RunAs;
};

struct CertificateEntry {
  std::string Name;
  std::string Content;  // PEM certificate
};

struct Certificates {
  std::vector<CertificateEntry> Additional{};
  std::vector<std::string> Providers;
};

struct CommandOverride {
  std::vector<std::string> Command;
  std::string Mode;
};

struct Preflight {
  std::string TCP{}, Path{}, Timeout{}, Interval{}, OnFailure{};
};

struct CustomOverlay {
  std::optional<facade::ImageContents> Contents;
  std::map<std::string, std::string> Environment;
  std::map<std::string, std::string> Annotations;
  std::optional<facade::Accounts> Accounts;
  std::optional<facade::Certificates> Certificates;
  bool GuardedEntrypoint = false;
  std::optional<facade::CommandOverride> CommandOverride;
  std::vector<facade::Preflight> Preflight;
  std::string FailMode;
};

// True for an absent customisation and for one that sets nothing.
bool customOverlayIsEmpty(const CustomOverlay* overlay);

// The JSON forms: the record's own (snake-case members) and the camel-case
// view of the image listing. Each member is left out when empty; a present
// UID or GID is written, 0 included; runtime repository addresses show
// their passwords as "xxxxx".
enum class JSONStyle { Snake, Camel };
nlohmann::ordered_json customOverlayToJSON(const CustomOverlay& overlay, JSONStyle style);
void to_json(nlohmann::ordered_json& j, const CustomOverlay& overlay);

// ---- Reusable overlays and their bindings.

struct Overlay {
  std::string UID;
  std::string Name;
  std::optional<CustomOverlay> Config;  // absent when the server sent none
};

// The tags of a repository a binding applies to. Kind and VariantType are
// the service's names ("KIND_EXACT", "KIND_ALL", "KIND_VARIANT";
// "VARIANT_TYPE_DEV"), or the decimal number of one without a name.
struct TagSelector {
  std::string Kind;
  std::vector<std::string> Tags;  // KIND_EXACT's
  std::string VariantType;        // KIND_VARIANT's
};

struct OverlayBinding {
  std::string UID;         // its scope's UIDP, then "/" and its own part
  std::string Repo;        // the repository's UIDP; empty for an all-repos binding
  std::string OverlayUID;  // the overlay it binds
  std::optional<TagSelector> Selector;
  bool AllRepos = false;
};

Result<Overlay> GetOverlay(const Context& ctx, Clients& clients, const std::string& uid);
// The overlays named exactly `name`: one call, its first page.
Result<std::vector<Overlay>> FindOverlaysNamed(const Context& ctx, Clients& clients, const std::string& name);
// Every overlay under the group `parent` (all pages, in the server's order).
Result<std::vector<Overlay>> ListOverlays(const Context& ctx, Clients& clients, const std::string& parent);

struct CreateOverlayRequest {
  std::string Parent;  // the organization
  std::string Name;
  std::optional<CustomOverlay> Config;
};
Result<Overlay> CreateOverlay(const Context& ctx, Clients& clients, const CreateOverlayRequest& request);

// Name and Config replace the stored ones when set (non-empty, present).
struct OverlayUpdate {
  std::string UID;
  std::string Name;
  std::optional<CustomOverlay> Config;
};
Result<Overlay> UpdateOverlay(const Context& ctx, Clients& clients, const OverlayUpdate& update);
Status DeleteOverlay(const Context& ctx, Clients& clients, const std::string& uid);

struct CreateOverlayBindingRequest {
  std::string Parent;   // the repository, or with AllRepos the organization or folder
  std::string Overlay;  // UIDP
  TagSelector Selector;
  bool AllRepos = false;
};
Result<OverlayBinding> CreateOverlayBinding(const Context& ctx, Clients& clients,
                                            const CreateOverlayBindingRequest& request);
// Replaces the binding's tag selector, its only field that can change.
Result<OverlayBinding> UpdateOverlayBindingSelector(const Context& ctx, Clients& clients, const std::string& uid,
                                                    const TagSelector& selector);
Status DeleteOverlayBinding(const Context& ctx, Clients& clients, const std::string& uid);
// Every binding under the group `parent` (all pages, in the server's order).
Result<std::vector<OverlayBinding>> ListOverlayBindings(const Context& ctx, Clients& clients,
                                                        const std::string& parent);

}  // namespace zolva::platform::facade
