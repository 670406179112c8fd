// The trust section of a repository's identities file: author groups,
// subrings (sets of groups a change's opener may belong to), the ring of
// the GitHub token and of each identity, and the cache pools that rings
// share. Ring 0 is untrusted, ring 1.<subring> a known author, ring 2
// landed code.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::trustpolicy {

struct Account {
  std::string Login;
  int64_t ID = 0;  // the numeric GitHub account ID; 0 when only the login is known
};

// One source of authors; a well-formed group has exactly one.
struct Group {
  std::string Org;
  std::string Team;  // "<org>/<slug>"
  std::vector<Account> Users, Apps;
};

struct RingRef {
  int Ring = 0;
  std::string Subring;  // ring 1 only

  std::string String() const;
  friend bool operator==(const RingRef& a, const RingRef& b) = default;
  friend auto operator<=>(const RingRef& a, const RingRef& b) = default;
};

struct CachePool {
  std::vector<RingRef> Rings;
  std::string Seed;  // the pool it is seeded from
  int64_t Generation = 0;
};

struct Policy {
  std::map<std::string, Group> Groups;
  std::map<std::string, std::vector<std::string>> Subrings;  // name -> author groups, sorted
  RingRef GitHubToken;
  std::map<std::string, RingRef> Identities;
  std::optional<std::map<std::string, CachePool>> Cache;

  // The pool a run of the ring (and, for ring 1, its subrings) writes:
  // the first by name holding a matching ring.
  std::optional<std::string> PoolFor(int ring, const std::vector<std::string>& subrings) const;
};

// "0", "1.<subring>" or "2".
Result<RingRef> ParseRingRef(std::string_view text);

// ^[a-z][a-z0-9-]{0,47}$: groups, subrings and cache pools.
bool ValidName(std::string_view name);
// A GitHub organization, user or app login.
bool ValidLogin(std::string_view login);
// "<org>/<slug>".
bool ValidTeam(std::string_view team);

}  // namespace zolva::trustpolicy
