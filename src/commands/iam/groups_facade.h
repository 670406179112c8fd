// The facade's group operations as the group families see them. Until the
// facade's groups land in this tree, a stand-in with the same names keeps
// the families building; it answers every call with an error.
#pragma once

#if __has_include("platform/facade/groups.h")
#include "platform/facade/groups.h"
#else
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"

namespace zolva::platform::facade {

// Supplies group records, request types, JSON conversion and the abstract GroupsClient, compiled
// when the include check above takes its #else branch. FacadeGroups hands out a client whose
// methods all return one shared error, so callers build and link, and each group call ends on its
// failure path. The JSON helpers and ParseOrgKind need no client and do real work. Names and
// signatures here must match what the group families use.
class Clients;

struct Group {
  std::string ID;
  std::string Name;
  std::string Description;
  // A std::map, so the limits come out in key order when to_json writes them.
  std::map<std::string, std::int32_t> ResourceLimits;
  bool Verified = false;
  std::string Kind;
  std::string Status;
};

struct UIDPFilter {
  std::string AncestorsOf;
  std::string DescendantsOf;
  std::string ChildrenOf;
  bool InRoot = false;
  std::vector<std::string> IDs;
};

struct GroupListOptions {
  std::string ID;
  // Optional, so that no UIDP filter at all differs from a filter whose fields are all at their
  // defaults.
  std::optional<UIDPFilter> UIDP;
  std::string Name;
};

struct CreateGroupRequest {
  std::string Parent;
  std::string Name;
  std::string Description;
  bool Verified = false;
  std::string Kind;
};

struct Eligibility {
  bool Eligible = false;
  bool UnverifiedStarter = false;
};

// The JSON library finds this overload by argument-dependent lookup, so it must stay in the
// namespace of Group. The id and name are written even when empty; the other fields are left out
// when empty or false. A group with ID "a" and Name "b" alone gives {"id":"a","name":"b"}.
inline void to_json(nlohmann::ordered_json& j, const Group& g) {
  // Drops whatever j held before. An ordered_json keeps insertion order, so the order of the
  // statements below is the key order of the output.
  j = nlohmann::ordered_json::object();
  j["id"] = g.ID;
  j["name"] = g.Name;
  if (!g.Description.empty()) j["description"] = g.Description;
  if (!g.ResourceLimits.empty()) j["resource_limits"] = g.ResourceLimits;
  if (g.Verified) j["verified"] = true;
  if (!g.Kind.empty()) j["kind"] = g.Kind;
  if (!g.Status.empty()) j["status"] = g.Status;
}

// An empty vector gives JSON null, not an empty array, so a reader must accept both null and a
// list.
inline nlohmann::ordered_json GroupsJSON(const std::vector<Group>& groups) {
  if (groups.empty()) return nullptr;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& g : groups) list.push_back(g);
  return list;
}

// Maps a word to its index in the table: "" gives 0, "starter" 1 and "infra" 4. The match is exact
// and case-sensitive, so "Dev" is an error.
inline Result<int> ParseOrgKind(std::string_view word) {
  // Position is the returned value, so inserting or reordering a word renumbers the ones after it.
  // The loop bound below must equal the number of entries.
  static const char* const words[] = {"", "starter", "customer", "dev", "infra"};
  for (int i = 0; i < 5; ++i)
    if (word == words[i]) return i;
  return NewError("\"" + std::string(word) + "\" is not a valid org kind (one of: starter, customer, dev, infra)");
}

class GroupsClient {
 public:
  // Needed because FacadeGroups returns the client as a unique_ptr to this base, which is also how
  // it gets destroyed.
  virtual ~GroupsClient() = default;
  virtual Result<Eligibility> CheckEligibility(const Context& ctx) = 0;
  virtual Result<Group> CreateGroup(const Context& ctx, const CreateGroupRequest& request) = 0;
  virtual Status DeleteGroup(const Context& ctx, const std::string& uidp) = 0;
  virtual Result<Group> GetGroup(const Context& ctx, const std::string& uidp) = 0;
  virtual Result<std::vector<Group>> ListGroups(const Context& ctx, const GroupListOptions* options) = 0;
  virtual Result<Group> LookupGroup(const Context& ctx) = 0;
  virtual Status RequestGroupAccess(const Context& ctx, const std::string& uidp) = 0;
  virtual Result<Group> UpdateGroup(const Context& ctx, const Group& group, const std::vector<std::string>& paths) = 0;
};

namespace standin {
// One Error converts to both Status and each Result type, which lets every override below share
// it.
inline Error unavailable() { return NewError("the facade's group operations are not in this build"); }
class Groups final : public GroupsClient {
 public:
  Result<Eligibility> CheckEligibility(const Context&) override { return unavailable(); }
  Result<Group> CreateGroup(const Context&, const CreateGroupRequest&) override { return unavailable(); }
  Status DeleteGroup(const Context&, const std::string&) override { return unavailable(); }
  Result<Group> GetGroup(const Context&, const std::string&) override { return unavailable(); }
  Result<std::vector<Group>> ListGroups(const Context&, const GroupListOptions*) override { return unavailable(); }
  Result<Group> LookupGroup(const Context&) override { return unavailable(); }
  Status RequestGroupAccess(const Context&, const std::string&) override { return unavailable(); }
  Result<Group> UpdateGroup(const Context&, const Group&, const std::vector<std::string>&) override {
    return unavailable();
  }
};
}  // namespace standin

// Makes a new client on each call, owned by the caller. The Clients argument is unused, so the
// forward declaration above is enough.
inline std::unique_ptr<GroupsClient> FacadeGroups(Clients&) { return std::make_unique<standin::Groups>(); }

}  // namespace zolva::platform::facade
#endif
