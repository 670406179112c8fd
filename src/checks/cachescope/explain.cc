// What every job with caches would mount from every pool of the trust
// policy, for `checks explain`.
#include <functional>

#include "base/gotext.h"
#include "checks/cachescope/cachescope.h"

namespace zolva::cachescope {
namespace {

struct subject {
  std::string label;
  const workflowpb::Caches* caches = nullptr;
  std::string user;
  // Called only once the policy is known to have pools. The closure keeps its own copy of the job
  // name but only a pointer to the workflow.
  std::function<zolva::Result<Credentials>()> creds;
};

std::string joinRings(const trustpolicy::CachePool& pool) {
  std::vector<std::string> rings;
  for (const auto& r : pool.Rings) rings.push_back(r.String());
  return "[" + gotext::Join(rings, ", ") + "]";
}

// Relies on Select giving a Reason whenever it gives no mounts.
std::string describe(const Selection& sel) {
  if (sel.Mounts.empty()) return "no cache (" + sel.Reason + ")";
  std::vector<std::string> parts;
  for (const Mount& m : sel.Mounts) parts.push_back(m.Path + " " + m.Access());
  return gotext::Join(parts, "; ");
}

// A record of the pool's first ring, as a run in that pool would carry.
workflowrunpb::TrustRecord firstRingRecord(const trustpolicy::CachePool& pool) {
  workflowrunpb::TrustRecord rec;
  // Ring 2 stands unless the pool's first ring is 0 or 1. Only ring 1 gets a subring, because
  // Select refuses a record of ring 0 or 2 that carries one.
  rec.set_ring(2);
  if (pool.Rings.empty()) return rec;
  const trustpolicy::RingRef& r = pool.Rings.front();
  if (r.Ring == 0) {
    rec.set_ring(0);
  } else if (r.Ring == 1) {
    rec.set_ring(1);
    rec.add_subrings(r.Subring);
  }
  return rec;
}

}  // namespace

std::string Explain(const workflowpb::Workflow* workflow, const trustpolicy::Policy* policy) {
  if (workflow == nullptr) return "";
  // Protobuf maps have no fixed order; sorting by name keeps the text the same from call to call.
  std::map<std::string, const workflowpb::Job*> jobs;
  for (const auto& [name, j] : workflow->jobs()) jobs[name] = &j;
  std::vector<subject> subjects;
  for (const auto& [name, j] : jobs) {
    if (!j->has_caches()) continue;
    std::string jobName = name;
    subjects.push_back({"check " + name, &j->caches(), j->user(),
                        [workflow, jobName] { return JobCredentials(*workflow, jobName); }});
  }
  if (subjects.empty()) return "";
  if (policy == nullptr || !policy->Cache || policy->Cache->empty()) {
    return "\ncache selection\n  the trust policy names no cache pool: no job mounts a cache\n";
  }
  std::string out = "\ncache selection\n";
  for (const auto& [name, pool] : *policy->Cache) {
    out += fmt::format("  pool {}: rings {}", name, joinRings(pool));
    if (!pool.Seed.empty()) out += fmt::format(", seed {}", pool.Seed);
    out += fmt::format(", generation {}\n", pool.Generation);
  }
  for (const subject& s : subjects) {
    zolva::Result<Credentials> creds = s.creds();
    // After a failure this is empty, which alone would look like a job without credentials and
    // earn write access. Passing credsErr along makes Select refuse instead.
    Credentials held = creds ? *creds : Credentials{};
    Error credsErr = creds ? Error() : creds.error();
    out += fmt::format("  {}\n", s.label);
    if (creds && !held.Empty()) out += fmt::format("    effective credentials: {}\n", held.String());
    for (const auto& [name, pool] : *policy->Cache) {
      workflowrunpb::TrustRecord rec = firstRingRecord(pool);
      // Select refuses an empty owner or repository ID, and a ring-0 pool without a pull request
      // of at least 1. None of the three values is printed; a ring-0 pool shows only "per pull
      // request".
      Selection sel = Select(&rec, policy, "owner", "repository", 1, s.caches, s.user, held.Identities,
                             held.GitHubToken, credsErr, false, false);
      out += fmt::format("    in pool {}: {}\n", name, describe(sel));
    }
  }
  return out;
}

}  // namespace zolva::cachescope
