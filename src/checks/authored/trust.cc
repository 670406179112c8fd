// The `trust` section of the identities file: author groups, subrings, the
// GitHub token's ring and the cache pools rings share.
#include <algorithm>
#include <charconv>

#include "base/gotext.h"
#include "checks/authored/parser.h"

namespace zolva::authored {

using gotext::Quote;
using trustpolicy::RingRef;

namespace {

// Turns the `trust` mapping into a trustpolicy::Policy, reporting faults through errf and reading
// on where it can. Its parts refer to each other by name, so parseTrust settles them in order:
// groups, then subrings checked against the groups, then the token's ring and the cache pools
// checked against the subrings. The policy is returned even after refusals, so the caller must
// consult the diagnostics before relying on it.
constexpr std::string_view kNameRule = "lowercase letters, digits, and '-', starting with a letter";

// A base-10 integer of at least `min` that fits 64 bits.
bool intAtLeast(const Node* v, int64_t min) {
  // The tag is not checked here, so a quoted "123" passes; a caller that wants a real YAML integer
  // has to test the tag itself.
  if (v == nullptr || !v->IsScalar()) return false;
  std::string_view t = v->Value;
  // Demanding a digit first rules out both signs, since from_chars would otherwise accept a '-'.
  if (t.empty() || t[0] < '0' || t[0] > '9') return false;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The whole text must be consumed, so "12ab" fails, and 9223372036854775808 fails because it
  // overflows int64_t.
  return ec == std::errc() && end == t.data() + t.size() && n >= min;
}

}  // namespace

trustpolicy::Policy fileParser::parseTrust(const Node* node) {
  trustpolicy::Policy policy;
  auto [pairs, ok] = mapping(node, "trust");
  if (!ok) return policy;
  // YAML keys may come in any order, so these three wait until the loop has ended. Groups depend
  // on nothing else and are parsed on sight.
  const Node *subrings = nullptr, *githubToken = nullptr, *cache = nullptr;
  for (const pair& kv : pairs) {
    if (kv.key == "groups") {
      auto [groups, good] = mapping(kv.val, "trust groups");
      for (const pair& g : groups) {
        if (!trustpolicy::ValidName(g.key)) {
          errf(g.keyNode, "invalid trust group name {}: {}", Quote(g.key), kNameRule);
          continue;
        }
        // Stored even if its contents were refused, so a subring that names this group is not also
        // told that the group is unknown.
        policy.Groups[g.key] = parseTrustGroup(g.val, g.key);
      }
    } else if (kv.key == "subrings") {
      subrings = kv.val;
    } else if (kv.key == "github_token") {
      githubToken = kv.val;
    } else if (kv.key == "cache") {
      cache = kv.val;
    } else {
      errf(kv.keyNode, "unknown trust key {}", Quote(kv.key));
    }
  }
  if (subrings != nullptr) {
    auto [entries, good] = mapping(subrings, "trust subrings");
    for (const pair& s : entries) {
      if (!trustpolicy::ValidName(s.key)) {
        errf(s.keyNode, "invalid subring name {}: {}", Quote(s.key), kNameRule);
        continue;
      }
      policy.Subrings[s.key] = parseSubring(s.val, s.key, policy.Groups);
    }
  }
  // Name order, so the refusals come out the same on every run.
  for (const auto& entry : policy.Groups) {
    const std::string& name = entry.first;  // a plain reference, so the lambda may capture it
    // A group that no subring lists would have no effect on any ring, so it is refused. With
    // groups `staff` and `bots` and the single subring `core: {authors: [staff]}`, `bots` is
    // reported.
    bool named = std::any_of(policy.Subrings.begin(), policy.Subrings.end(),
                             [&](const auto& s) { return std::count(s.second.begin(), s.second.end(), name) > 0; });
    if (!named) errf(node, "trust group {} is not named by any subring's authors", Quote(name));
  }
  // A section whose names were all invalid also ends up empty and draws this message. For the
  // token only presence is checked here; its value is judged next.
  if (policy.Groups.empty() || policy.Subrings.empty() || githubToken == nullptr)
    errf(node, "trust requires groups, subrings, and github_token");
  // Has to follow the subrings, because a ring such as `1.core` is looked up in policy.Subrings.
  // If it is refused, GitHubToken keeps its default value.
  if (githubToken != nullptr)
    if (auto [ring, valid] = trustRing(policy, githubToken, "trust github_token"); valid) policy.GitHubToken = ring;
  if (cache != nullptr) policy.Cache = parseTrustCache(policy, cache);
  return policy;
}

trustpolicy::Group fileParser::parseTrustGroup(const Node* node, const std::string& name) {
  trustpolicy::Group g;
  auto [pairs, ok] = mapping(node, "trust group " + name);
  if (!ok) return g;
  for (const pair& kv : pairs) {
    if (kv.key != "github") {
      errf(kv.keyNode, "unknown trust group key {}: a group's source is github", Quote(kv.key));
      continue;
    }
    auto [sources, isMap] = mapping(kv.val, "trust group " + name + " github");
    // A wrong number of sources is reported once, and each source is still read so that its own
    // faults show too.
    if (isMap && sources.size() != 1)
      errf(kv.val, "trust group {} github needs exactly one of org, team, user, or app", Quote(name));
    for (const pair& s : sources) {
      if (s.key == "org") {
        g.Org = identityString(s.val, "trust group org");
        // An empty value skips the form check. If the group has no other source, the check at the
        // end reports it.
        if (!g.Org.empty() && !trustpolicy::ValidLogin(g.Org))
          errf(s.val, "trust group {}: invalid org {}", Quote(name), Quote(g.Org));
      } else if (s.key == "team") {
        g.Team = identityString(s.val, "trust group team");
        if (!g.Team.empty() && !trustpolicy::ValidTeam(g.Team))
          errf(s.val, "trust group {}: team {} must be <org>/<slug>", Quote(name), Quote(g.Team));
      } else if (s.key == "user") {
        g.Users = trustAccounts(s.val, name, "user");
      } else if (s.key == "app") {
        g.Apps = trustAccounts(s.val, name, "app");
      } else {
        errf(s.keyNode, "unknown trust group source {}: want org, team, user, or app", Quote(s.key));
      }
    }
  }
  // Judged by what was actually filled in, so a group whose only source key is misspelled gets
  // this message besides the one for the unknown key.
  if (g.Org.empty() && g.Team.empty() && g.Users.empty() && g.Apps.empty())
    errf(node, "trust group {} needs a github source", Quote(name));
  return g;
}

// Accepts two forms: a mapping such as `{some-bot: 1234}`, which ties each login to its account
// ID, or the strings stringList reads, which leave the ID at 0. As a written ID must be at least
// 1, 0 can only mean that no valid ID was given.
std::vector<trustpolicy::Account> fileParser::trustAccounts(const Node* node, const std::string& group,
                                                            std::string_view kind) {
  std::vector<trustpolicy::Account> out;
  std::string label = "trust group " + std::string(kind);
  const Node* v = follow(node);
  if (v != nullptr && v->IsMapping()) {
    auto [pairs, ok] = mapping(node, label);
    for (const pair& kv : pairs) {
      trustpolicy::Account a{kv.key, 0};
      const Node* id = follow(kv.val);
      // intAtLeast has already proved that the text parses and fits, so the result of this second
      // from_chars needs no check.
      if (intAtLeast(id, 1)) std::from_chars(id->Value.data(), id->Value.data() + id->Value.size(), a.ID);
      else errf(kv.val, "trust group {}: {} {} must map to its numeric GitHub account ID", Quote(group), kind, Quote(kv.key));
      // Added even when the ID was refused, so the login is still checked below and the list is
      // not also called empty.
      out.push_back(std::move(a));
    }
  } else {
    for (std::string& login : stringList(node, label)) out.push_back(trustpolicy::Account{std::move(login), 0});
  }
  if (out.empty()) errf(node, "trust group {}: {} must name at least one account", Quote(group), kind);
  // Runs over both forms alike, and reports at the whole value because an account does not keep
  // its own node.
  for (const auto& a : out)
    if (!trustpolicy::ValidLogin(a.Login))
      errf(node, "trust group {}: invalid {} {} (an app is named by its slug, without [bot])", Quote(group), kind,
           Quote(a.Login));
  return out;
}

std::vector<std::string> fileParser::parseSubring(const Node* node, const std::string& name,
                                                  const std::map<std::string, trustpolicy::Group>& groups) {
  std::vector<std::string> authors;
  auto [pairs, ok] = mapping(node, "subring " + name);
  if (!ok) return authors;
  for (const pair& kv : pairs) {
    if (kv.key == "authors") {
      for (std::string& g : stringList(kv.val, "subring authors")) {
        if (groups.count(g) == 0) errf(kv.val, "subring {}: authors names unknown group {}", Quote(name), Quote(g));
        // An unknown group is kept after its report, so the subring is not also refused as having
        // no authors.
        authors.push_back(std::move(g));
      }
    } else {
      errf(kv.keyNode,
           "unknown subring key {}: a change meets a subring by its opener alone, so authors is its only key",
           Quote(kv.key));
    }
  }
  if (authors.empty()) errf(node, "subring {}: authors must name at least one group", Quote(name));
  // Sorting and dropping repeats makes the result independent of the writing: `[staff, core,
  // staff]` becomes `[core, staff]`.
  std::sort(authors.begin(), authors.end());
  authors.erase(std::unique(authors.begin(), authors.end()), authors.end());
  return authors;
}

// The flag decides whether the ring may be used; on failure the ring is only a default value.
// policy.Subrings must be complete before the call.
std::pair<RingRef, bool> fileParser::trustRing(const trustpolicy::Policy& policy, const Node* node,
                                               std::string_view what) {
  const Node* v = follow(node);
  if (v == nullptr || !v->IsScalar()) {
    errf(node, "{} must be 0, 1.<subring>, or 2", what);
    return {{}, false};
  }
  auto ring = trustpolicy::ParseRingRef(v->Value);
  if (!ring.ok()) {
    errf(node, "{}: {}", what, ring.error().Message());
    return {{}, false};
  }
  // Only ring 1 is looked up by subring: `1.core` needs an entry `core`, while `0` and `2` name
  // none.
  if (ring->Ring == 1 && policy.Subrings.count(ring->Subring) == 0) {
    errf(node, "{} names unknown subring {}", what, Quote(ring->Subring));
    return {{}, false};
  }
  return {*ring, true};
}

std::map<std::string, trustpolicy::CachePool> fileParser::parseTrustCache(const trustpolicy::Policy& policy,
                                                                          const Node* node) {
  std::map<std::string, trustpolicy::CachePool> pools;
  // Remembers where each seed was written, because seeds are checked after the loop, when the
  // pool's own nodes are out of reach.
  std::map<std::string, const Node*> seedNodes;
  // Shared by all pools, with each ring mapped to the first pool that took it. It therefore also
  // catches a ring listed twice in one pool.
  std::map<RingRef, std::string> placedIn;
  auto [pairs, ok] = mapping(node, "trust cache");
  for (const pair& kv : pairs) {
    const std::string& name = kv.key;
    if (!trustpolicy::ValidName(name)) {
      errf(kv.keyNode, "invalid cache pool name {}: {}", Quote(name), kNameRule);
      // The pool is dropped, so a seed that names it is later reported as unknown too.
      continue;
    }
    auto [fields, isMap] = mapping(kv.val, "cache pool " + name);
    if (!isMap) continue;
    trustpolicy::CachePool pool;
    for (const pair& f : fields) {
      if (f.key == "rings") {
        const Node* list = follow(f.val);
        if (list == nullptr || !list->IsSequence() || list->Content.empty()) {
          errf(f.val, "cache pool {}: rings must be a nonempty list", Quote(name));
          continue;
        }
        for (const Node& item : list->Content) {
          auto [ring, valid] = trustRing(policy, &item, "cache pool " + name + " ring");
          if (!valid) continue;
          if (auto it = placedIn.find(ring); it != placedIn.end()) {
            errf(&item, "cache pool {}: ring {} is already in pool {}: a ring is in at most one pool", Quote(name),
                 ring.String(), Quote(it->second));
            // The ring stays with its first pool. If this pool is left with none, it is also told
            // that it needs rings.
            continue;
          }
          placedIn[ring] = name;
          pool.Rings.push_back(ring);
        }
      } else if (f.key == "seed") {
        pool.Seed = identityString(f.val, "cache pool " + name + " seed");
        seedNodes[name] = f.val;
      } else if (f.key == "generation") {
        const Node* g = follow(f.val);
        // The tag test adds what intAtLeast leaves out: a quoted "3" is refused here. Zero is
        // allowed.
        if (g != nullptr && g->IsScalar() && g->Tag == "!!int" && intAtLeast(g, 0))
          std::from_chars(g->Value.data(), g->Value.data() + g->Value.size(), pool.Generation);
        else
          errf(f.val, "cache pool {}: generation must be a nonnegative integer", Quote(name));
      } else {
        errf(f.keyNode, "unknown cache pool key {} (known: rings, seed, generation)", Quote(f.key));
      }
    }
    if (pool.Rings.empty()) errf(kv.val, "cache pool {} needs rings", Quote(name));
    // Kept even after refusals, so that seeds naming this pool can still find it.
    pools[name] = std::move(pool);
  }
  // A second pass, because a pool may name a seed that is written after it.
  for (const auto& [name, pool] : pools) {
    if (pool.Seed.empty()) continue;
    // Present for every pool that gets this far, since Seed and seedNodes are set together.
    const Node* at = seedNodes[name];
    auto seed = pools.find(pool.Seed);
    // The order of the tests picks the message: a pool seeding from itself would otherwise find
    // itself and be called "itself seeded". Seeding goes one level deep, so if `a` seeds from `b`
    // and `b` from `c`, `a` is refused. A seed with rings `[2]` passes, while `[0, 2]` does not,
    // even though it contains ring 2.
    if (pool.Seed == name) errf(at, "cache pool {} seeds from itself", Quote(name));
    else if (seed == pools.end()) errf(at, "cache pool {}: seed names unknown pool {}", Quote(name), Quote(pool.Seed));
    else if (!seed->second.Seed.empty())
      errf(at, "cache pool {}: seed {} is itself seeded", Quote(name), Quote(pool.Seed));
    else if (seed->second.Rings.size() != 1 || !(seed->second.Rings[0] == RingRef{2, ""}))
      errf(at, "cache pool {}: seed {} must have rings exactly [2]: only landed code writes a seed", Quote(name),
           Quote(pool.Seed));
  }
  return pools;
}

}  // namespace zolva::authored
