// The facade's records of library policies, their bindings and block
// events, converted from and to the libraries v1 API (always that API; the
// generation table is not consulted), and the operations on them over a
// facade. Each operation is one call unless it says otherwise; listings
// return one page and its next token; errors come back unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "platform/facade/libraries.h"
#include "platform/facade/reply.h"

// The enumerations by their own names.
namespace zolvane::platform::libraries {
enum Ecosystem : int;
enum LibraryPolicyBindingMode : int;
enum LibraryPolicyType : int;
}  // namespace zolvane::platform::libraries

namespace zolva::platform::facade {

namespace libv1 = ::zolvane::platform::libraries;

class Clients;

struct LibraryBlockEntry {
  std::string Purl;
};

struct LibraryAllowEntry {
  std::string Purl;
  bool BypassCooldown = false, BypassMalware = false;
  std::string Justification;
};

struct LibraryPolicy {
  std::string ID, Name, Description;
  libv1::LibraryPolicyType PolicyType{};  // LIBRARY_POLICY_TYPE_UNSPECIFIED
  std::vector<LibraryBlockEntry> BlockList;
  std::vector<LibraryAllowEntry> AllowList;
  std::string Expression;
  std::vector<std::string> BlockedLicenses;
  std::optional<int32_t> CooldownDays;  // absent is not 0: absent inherits the default
  Time CreatedAt, UpdatedAt;            // unset when the service gave none
  ReplyMessage Reply;                   // as received, for the JSON form; never sent
};

struct LibraryPolicyBinding {
  std::string ID, Policy;
  libv1::Ecosystem Ecosystem{};  // UNKNOWN
  libv1::LibraryPolicyBindingMode Mode{};  // LIBRARY_POLICY_BINDING_MODE_UNSPECIFIED
  Time CreatedAt, UpdatedAt;
  ReplyMessage Reply;  // as received, for the JSON form; never sent
};

struct LibraryPolicyBlockEvent {
  std::string ID, Purl;
  std::string Ecosystem;  // as the service sends it
  libv1::LibraryPolicyBindingMode Mode{};  // LIBRARY_POLICY_BINDING_MODE_UNSPECIFIED
  std::string Reason, Policy;
  Time PublishDate;
  int32_t CooldownDays = 0;
  Time UnblocksAt, FirstBlockedAt, LastBlockedAt;
  int32_t AttemptCount = 0;
};

struct CreateLibraryPolicyRequest {
  std::string ParentID;
  std::shared_ptr<LibraryPolicy> Policy;
};

struct CreateLibraryPolicyBindingRequest {
  std::string ParentID;
  std::shared_ptr<LibraryPolicyBinding> Binding;
};

struct LibraryPolicyListOptions {
  std::string ParentID, Name;
  libv1::LibraryPolicyType PolicyType{};  // LIBRARY_POLICY_TYPE_UNSPECIFIED
  int32_t PageSize = 0;  // 0: the service's
  std::string PageToken;
};

struct LibraryPolicyBindingListOptions {
  std::string ParentID;
  libv1::Ecosystem Ecosystem{};  // UNKNOWN
  libv1::LibraryPolicyBindingMode Mode{};  // LIBRARY_POLICY_BINDING_MODE_UNSPECIFIED
  int32_t PageSize = 0;
  std::string PageToken{};
};

struct LibraryPolicyBlockEventListOptions {
  std::string ParentID;
  libv1::Ecosystem Ecosystem{};  // UNKNOWN
  std::string PackageName{};
  libv1::LibraryPolicyBindingMode Mode{};  // LIBRARY_POLICY_BINDING_MODE_UNSPECIFIED
  Time Since{};  // sent only when set
  int32_t PageSize = 0;
  std::string PageToken{};
};

// One page of a listing: its records in the service's order and the token
// of the next page (empty on the last).
template <class T>
struct LibraryPage {
  std::vector<std::shared_ptr<T>> Items;
  std::string NextPageToken;
};

// The members as named; those marked left out when empty are omitted then,
// the times always written (the zero time when unset).
void to_json(nlohmann::ordered_json& j, const LibraryPolicy& p);
void to_json(nlohmann::ordered_json& j, const LibraryPolicyBinding& b);
void to_json(nlohmann::ordered_json& j, const LibraryPolicyBlockEvent& e);

Result<std::shared_ptr<LibraryPolicy>> CreateLibraryPolicy(Clients& c, const Context& ctx,
                                                           const CreateLibraryPolicyRequest& request);
Result<std::shared_ptr<LibraryPolicy>> UpdateLibraryPolicy(Clients& c, const Context& ctx, const LibraryPolicy* policy);
Result<LibraryPage<LibraryPolicy>> ListLibraryPolicies(Clients& c, const Context& ctx,
                                                       const LibraryPolicyListOptions* options = nullptr);
Status DeleteLibraryPolicy(Clients& c, const Context& ctx, const std::string& id);
Result<std::shared_ptr<LibraryPolicyBinding>> CreateLibraryPolicyBinding(
    Clients& c, const Context& ctx, const CreateLibraryPolicyBindingRequest& request);
Result<std::shared_ptr<LibraryPolicyBinding>> UpdateLibraryPolicyBinding(Clients& c, const Context& ctx,
                                                                         const LibraryPolicyBinding* binding);
Result<LibraryPage<LibraryPolicyBinding>> ListLibraryPolicyBindings(
    Clients& c, const Context& ctx, const LibraryPolicyBindingListOptions* options = nullptr);
Status DeleteLibraryPolicyBinding(Clients& c, const Context& ctx, const std::string& id);
Result<LibraryPage<LibraryPolicyBlockEvent>> ListLibraryPolicyBlockEvents(
    Clients& c, const Context& ctx, const LibraryPolicyBlockEventListOptions* options = nullptr);

// What the library-policy commands list, over every page (the shared page
// cap, a repeated token refused); each answer's Reply is the list as kept.

// The SYSTEM policies and those of `parentID`'s organization; another
// organization's are dropped, and TotalCount counts what is kept.
Result<CountedLibraryPage<LibraryPolicy>> ListOrganizationLibraryPolicies(Clients& c, const Context& ctx,
                                                                          std::string_view parentID);
// The bindings of `orgID`'s organization; another organization's are
// skipped (noted in the debug log) and not counted.
Result<CountedLibraryPage<LibraryPolicyBinding>> ListOrganizationLibraryPolicyBindings(Clients& c, const Context& ctx,
                                                                                     std::string_view orgID);
// Block events up to `limit`, or all of them (the service's page size);
// the page fields of `options` are not read.
Result<CountedLibraryPage<LibraryPolicyBlockEvent>> ListLibraryPolicyBlockEventsUpTo(
    Clients& c, const Context& ctx, const LibraryPolicyBlockEventListOptions& options, std::optional<int64_t> limit);
// One page of block events with its total (one call; Reply unset).
Result<CountedLibraryPage<LibraryPolicyBlockEvent>> LibraryPolicyBlockEventsPage(
    Clients& c, const Context& ctx, const LibraryPolicyBlockEventListOptions& options);

}  // namespace zolva::platform::facade
