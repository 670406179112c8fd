// Which pool's cache a job mounts in a run: the run's trust ring picks the
// pool, the job's effective credentials decide read and write.
#include <algorithm>
#include <set>

#include "base/gotext.h"
#include "checks/cachescope/cachescope.h"

namespace zolva::cachescope {
namespace {

constexpr std::string_view kCacheUser = "build";

struct cachePath {
  std::string Type, Path, Var;
  std::vector<std::string> Key;
};

// As decision builds it, subrings is non-empty exactly when ring is 1.
struct ringDecision {
  int ring = 0;
  std::vector<std::string> subrings;
};

Selection refuse(std::string reason) { return Selection{"", {}, std::move(reason)}; }

// An unset user counts as root.
bool rootUser(const std::string& user) { return user.empty() || user == "root"; }

// "[\"a\" \"b\"]", as Go's %q prints a list.
std::string quotedList(const google::protobuf::RepeatedPtrField<std::string>& names) {
  std::vector<std::string> quoted;
  for (const auto& n : names) quoted.push_back(gotext::Quote(n));
  return "[" + gotext::Join(quoted, " ") + "]";
}

// Only built-in types named by the job can be keyed, since directories are not in the set. The
// first bad entry in name order decides the error.
Status validKeyed(const workflowpb::Caches& caches) {
  std::set<std::string> named(caches.builtins().begin(), caches.builtins().end());
  // By name, so the reason is stable when several entries are wrong.
  std::map<std::string, const workflowpb::KeyedCache*> keyed;
  for (const auto& [name, k] : caches.keyed()) keyed[name] = &k;
  for (const auto& [name, k] : keyed) {
    if (!named.count(name)) return Errorf("the job keys cache type {}, which it does not name", gotext::Quote(name));
    ZOLVA_RETURN_IF_ERROR(ValidKey(k->key()));
    ZOLVA_RETURN_IF_ERROR(ValidSize(k->size_bytes()));
  }
  return OkStatus();
}

// Accepts ring 0 or 2 without subrings and ring 1 with at least one. Any other pairing gives
// nullopt, which Select turns into a refusal rather than falling back to some ring.
std::optional<ringDecision> decision(const workflowrunpb::TrustRecord* trust) {
  if (trust == nullptr) return std::nullopt;
  std::vector<std::string> subs(trust->subrings().begin(), trust->subrings().end());
  if ((trust->ring() == 0 || trust->ring() == 2) && subs.empty()) return ringDecision{trust->ring(), {}};
  if (trust->ring() == 1 && !subs.empty()) return ringDecision{1, std::move(subs)};
  return std::nullopt;
}

// Subrings a and b give "1.a,1.b".
std::string ringString(const ringDecision& d) {
  if (d.ring == 1) return "1." + gotext::Join(d.subrings, ",1.");
  return std::to_string(d.ring);
}

// Sorted, so the order in which the policy lists a pool's rings does not change the Scope.
std::vector<std::string> ringSet(const trustpolicy::CachePool& pool) {
  std::vector<std::string> rings;
  for (const auto& r : pool.Rings) rings.push_back(r.String());
  std::sort(rings.begin(), rings.end());
  return rings;
}

// Whether one ring of a pool may hold a credential of the given ring. Ring 2 holds any, ring 1
// holds ring 0 and its own subring, and ring 0 holds ring 0 only. A pool ring 1.a therefore does
// not hold a credential of 1.b.
bool holdsRing(const trustpolicy::RingRef& pool, const trustpolicy::RingRef& cred) {
  if (pool.Ring == 2) return true;
  if (pool.Ring == 1) return cred.Ring == 0 || (cred.Ring == 1 && cred.Subring == pool.Subring);
  return cred.Ring == 0;
}

// Each ring of the pool must hold each credential, so the strictest ring decides: a pool of rings
// 0 and 2 fails on a ring-2 credential because of its ring 0.
bool writersHold(const trustpolicy::Policy& policy, const trustpolicy::CachePool& pool,
                 const std::vector<std::string>& identities, bool githubToken) {
  std::vector<trustpolicy::RingRef> creds;
  for (const auto& id : identities) {
    auto it = policy.Identities.find(id);
    // An identity the policy does not list counts as ring 2, which only a ring-2 pool ring holds.
    creds.push_back(it != policy.Identities.end() ? it->second : trustpolicy::RingRef{2, ""});
  }
  if (githubToken) creds.push_back(policy.GitHubToken);
  for (const auto& p : pool.Rings)
    for (const auto& c : creds)
      if (!holdsRing(p, c)) return false;
  return true;
}

// One built-in can give several paths, as python does with its two variables. Equal paths keep the
// order they were added in, built-ins before directories.
std::vector<cachePath> cachePaths(const workflowpb::Caches& caches) {
  std::vector<cachePath> paths;
  const auto& table = BuiltinCaches();
  for (const auto& name : caches.builtins()) {
    auto it = table.find(name);
    // Select has already refused unknown names by the time it calls this.
    if (it == table.end()) continue;
    for (const auto& [var, path] : it->second.Vars) paths.push_back({name, path, var, {}});
  }
  for (const auto& d : caches.directories())
    paths.push_back({"directory", d.path(), "", {d.keys().begin(), d.keys().end()}});
  std::stable_sort(paths.begin(), paths.end(), [](const cachePath& a, const cachePath& b) { return a.Path < b.Path; });
  return paths;
}

std::string describeCaches(const workflowpb::Caches& caches) {
  std::vector<std::string> names(caches.builtins().begin(), caches.builtins().end());
  if (caches.directories_size() > 0) names.push_back("directory");
  return gotext::Join(names, ", ");
}

bool onlyGobuild(const workflowpb::Caches& caches) {
  return caches.builtins_size() == 1 && caches.builtins(0) == "gobuild" && caches.directories_size() == 0;
}

}  // namespace

// Here the token is sorted in among the identities, while String puts it last under a shorter
// name.
std::vector<std::string> Credentials::Keys() const {
  std::vector<std::string> keys = Identities;
  if (GitHubToken) keys.push_back("github-token/read");
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string Credentials::String() const {
  std::vector<std::string> parts = Identities;
  if (GitHubToken) parts.push_back("github-token");
  return gotext::Join(parts, ", ");
}

std::string Mount::Access() const {
  // Select keeps a mount that can neither read nor write only when it has a seed, hence "seed
  // only".
  std::string text = Write ? "read-write" : Read ? "read-only" : "seed only";
  if (!Scope.CacheKey.empty()) text += ", key " + Scope.CacheKey + " up to " + FormatSize(Scope.Size);
  if (Scope.PullRequest != 0) text += ", per pull request";
  // Select sets UnkeyedSeed only together with Seed, so Seed can be dereferenced here.
  if (UnkeyedSeed) {
    text += ", seeded from " + Seed->Pool + "'s key " + Seed->CacheKey + ", or its default pool while that is empty";
  } else if (Seed) {
    text += ", seeded from " + Seed->Pool;
  }
  if (RootView) text += ", viewed as root";
  return text;
}

Selection Select(const workflowrunpb::TrustRecord* trust, const trustpolicy::Policy* policy, const std::string& owner,
                 const std::string& repositoryID, int64_t pullRequest, const workflowpb::Caches* caches,
                 const std::string& user, const std::vector<std::string>& identities, bool githubToken,
                 const Error& credsErr, bool disabled, bool skipCacheLookup) {
  // The first check that fails gives the reason, so reordering these changes what users see. Later
  // steps also lean on earlier ones: trust and policy are dereferenced only after their null
  // checks.
  if (disabled) return refuse("disabled");
  if (caches == nullptr || (caches->builtins_size() == 0 && caches->directories_size() == 0))
    return refuse("the job names no cache");
  // One unknown name refuses the whole job, not just that mount.
  for (const auto& name : caches->builtins())
    if (!BuiltinCaches().count(name))
      return refuse(fmt::format("the job names an unknown cache type in {}", quotedList(caches->builtins())));
  if (!rootUser(user) && user != kCacheUser)
    return refuse(fmt::format("the job's steps run as {}, neither root nor the cache user {}", gotext::Quote(user),
                              gotext::Quote(kCacheUser)));
  if (Status st = validKeyed(*caches); !st.ok())
    return refuse(fmt::format("the job's keyed caches are invalid: {}", st.error().Message()));
  if (rootUser(user) && !onlyGobuild(*caches))
    return refuse(fmt::format("the job's steps run as root, which sees only a {} cache, through an idmapping; it names {}",
                              "gobuild", describeCaches(*caches)));
  if (skipCacheLookup) return refuse("a skip_cache_lookup rerun mounts nothing");
  if (trust == nullptr) return refuse("the run has no trust record");
  if (policy == nullptr || !policy->Cache || policy->Cache->empty()) return refuse("the trust policy names no cache pool");
  if (owner.empty() || repositoryID.empty()) return refuse("the run has no repository ID");
  // Must come before the access decision: with an unresolved graph the credential list may be
  // empty, and an empty list grants write.
  if (credsErr) return refuse(fmt::format("the job graph is unresolved: {}", credsErr.Message()));
  std::optional<ringDecision> ring = decision(trust);
  if (!ring) return refuse(fmt::format("the trust record's ring {} is not 0, 1.<subring>, or 2", trust->ring()));
  std::optional<std::string> poolName = policy->PoolFor(ring->ring, ring->subrings);
  if (!poolName) return refuse(fmt::format("ring {} is in no pool", ringString(*ring)));
  // at throws on a name missing from Cache, so PoolFor has to return one of its keys.
  const trustpolicy::CachePool& pool = policy->Cache->at(*poolName);

  // Stays 0 for a pool without ring 0, even in a pull request's run, so such a pool's cache is
  // shared between pull requests.
  int64_t pr = 0;
  bool holdsZero = std::any_of(pool.Rings.begin(), pool.Rings.end(), [](const auto& r) { return r.Ring == 0; });
  if (holdsZero) {
    if (pullRequest < 1) return refuse(fmt::format("pool {} holds ring 0 and the run has no pull request", *poolName));
    pr = pullRequest;
  }

  const trustpolicy::CachePool* seed = nullptr;
  if (!pool.Seed.empty()) {
    auto it = policy->Cache->find(pool.Seed);
    // The seed pool must exist, hold ring 2 alone and have no seed itself, so seeds never chain. A
    // bad seed refuses the job instead of mounting without one.
    bool ringTwo = it != policy->Cache->end() && it->second.Seed.empty() && it->second.Rings.size() == 1 &&
                   it->second.Rings[0] == trustpolicy::RingRef{2, ""};
    if (!ringTwo) return refuse(fmt::format("pool {}'s seed {} is not a ring-2 pool", *poolName, pool.Seed));
    seed = &it->second;
  }

  // A job that holds or feeds any credential never writes. It still reads when the pool's rings
  // hold all of them: with a credential of ring 1.a, a ring-2 pool is read-only, while a pool of
  // ring 1.b gives neither and leaves just the seed, if there is one.
  bool write = identities.empty() && !githubToken;
  bool read = write || writersHold(*policy, pool, identities, githubToken);

  Selection sel;
  for (const cachePath& cp : cachePaths(*caches)) {
    Mount m;
    m.Type = cp.Type;
    m.Path = cp.Path;
    m.Var = cp.Var;
    m.Key = cp.Key;
    m.Scope = Scope{owner, repositoryID, *poolName, ringSet(pool), pool.Generation, cp.Type, cp.Path, pr, "", 0};
    // Looked up by type, so both python paths get the same key and size.
    auto keyed = caches->keyed().find(cp.Type);
    bool isKeyed = keyed != caches->keyed().end();
    if (isKeyed) {
      m.Scope.CacheKey = keyed->second.key();
      m.Scope.Size = keyed->second.size_bytes();
    }
    m.Read = read;
    m.Write = write;
    m.RootView = rootUser(user);
    if (seed != nullptr) {
      // Uses the seed pool's own rings and generation, and pull request 0, so the scope matches
      // what that pool's own runs mount rather than anything tied to this pull request.
      Scope unkeyed{owner, repositoryID, pool.Seed, ringSet(*seed), seed->Generation, cp.Type, cp.Path, 0, "", 0};
      if (isKeyed) {
        Scope keyedSeed = unkeyed;
        keyedSeed.CacheKey = keyed->second.key();
        keyedSeed.Size = keyed->second.size_bytes();
        m.Seed = keyedSeed;
        m.UnkeyedSeed = unkeyed;
      } else {
        m.Seed = unkeyed;
      }
    }
    // Read, write and the presence of a seed are the same for each path, so either all paths are
    // mounted or none.
    if (m.Read || m.Write || m.Seed) sel.Mounts.push_back(std::move(m));
  }
  if (sel.Mounts.empty())
    return refuse(fmt::format("pool {}'s writers do not hold every credential the job holds or feeds", *poolName));
  sel.Pool = *poolName;
  return sel;
}

// Walks from the job to the jobs that read its outputs, directly or through others, and gathers
// their credentials. If build feeds test and test feeds a job with identity "prod", build holds
// "prod" too and so loses write access.
zolva::Result<Credentials> JobCredentials(const workflowpb::Workflow& workflow, const std::string& job) {
  if (!workflow.jobs().count(job)) return Errorf("job {} is not in the workflow", gotext::Quote(job));
  std::map<std::string, const workflowpb::Job*> jobs;
  for (const auto& [name, j] : workflow.jobs()) jobs[name] = &j;
  // feeds[a] lists the jobs that read a's outputs.
  std::map<std::string, std::vector<std::string>> feeds;
  // Runs over the sorted copy, so the same unknown producer is reported each time.
  for (const auto& [name, j] : jobs) {
    for (const auto& in : j->inputs()) {
      if (in.source_case() != workflowpb::JobInput::kTree) continue;
      // Splits at the last dot, so "a.b.out" names producer "a.b". A tree with no dot, or whose
      // only dot comes first, names no producer and is skipped.
      size_t dot = in.tree().rfind('.');
      if (dot == std::string::npos || dot == 0) continue;
      std::string producer = in.tree().substr(0, dot);
      // Fails for a bad input anywhere in the workflow, even in a job unrelated to the one asked
      // about.
      if (!jobs.count(producer))
        return Errorf("job {} reads unknown job {}", gotext::Quote(name), gotext::Quote(producer));
      feeds[producer].push_back(name);
    }
  }
  // A job is queued only when first seen, so shared consumers are visited once and a cycle ends.
  // The ordered identities set gives the sorted, unique list that Credentials promises.
  std::set<std::string> seen{job}, identities;
  std::vector<std::string> todo{job};
  Credentials creds;
  while (!todo.empty()) {
    std::string cur = todo.back();
    todo.pop_back();
    // at cannot throw: the start job was checked above, and the names in feeds come from jobs.
    const workflowpb::Job& j = *jobs.at(cur);
    if (!j.identity().empty()) identities.insert(j.identity());
    if (j.github_token() != workflowpb::GITHUB_TOKEN_ACCESS_UNSPECIFIED) creds.GitHubToken = true;
    for (const auto& next : feeds[cur])
      if (seen.insert(next).second) todo.push_back(next);
  }
  creds.Identities.assign(identities.begin(), identities.end());
  return creds;
}

}  // namespace zolva::cachescope
