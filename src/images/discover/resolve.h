// The resolver of discovery: for every found reference, the platform's
// replacements from the public catalog ("available") and from what the
// organization already has ("entitled"), merged and ranked, with every
// entitled tag checked in the organization's repository.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "frame/json_value.h"
#include "images/discover/refs.h"
#include "images/suggest/suggest.h"
#include "platform/facade/groups.h"
#include "platform/facade/repos.h"
#include "platform/facade/tags.h"

namespace zolva::platform::facade {
class Clients;
}

namespace zolva::discover {

using dockerfile::Ref;
using suggest::Match;

// The platform operations the resolver needs.
class Client {
 public:
  virtual ~Client() = default;
  virtual Result<platform::facade::Group> GetGroup(const Context& ctx, const std::string& uidp) = 0;
  virtual Result<platform::facade::CatalogPage> ListCatalogImages(const Context& ctx,
                                                                  const platform::facade::CatalogListOptions& o) = 0;
  virtual Result<std::vector<platform::facade::Repo>> ListRepos(const Context& ctx,
                                                                const platform::facade::RepoListOptions& o) = 0;
  virtual Result<std::vector<platform::facade::Tag>> ListTags(const Context& ctx,
                                                              const platform::facade::TagListOptions& o) = 0;
};

// The client facade as a Client.
std::shared_ptr<Client> FacadeClient(std::shared_ptr<platform::facade::Clients> clients);

struct Scope {
  std::string UIDP;
  std::string Name;  // empty: looked up
};

struct Options {
  int Limit = 0;  // 0 or less: 3
  bool AllCandidates = false;
  bool PreferFIPS = false;
  std::string Registry;
  Duration EntitlementListTimeout{0};  // 0 or less: 5 seconds
};

inline constexpr const char* kOutcomeAlreadyZolvane = "already-zolvane";
inline constexpr const char* kOutcomeCandidates = "candidates";
inline constexpr const char* kOutcomeTagNotReady = "tag-not-ready";
inline constexpr const char* kOutcomeNoMatch = "no-match";

struct Candidate {
  Match match;
  std::string Suggestion;
  std::string State;  // "entitled" or "available-to-add"
  bool Ready = false;
  std::string Note;
  std::vector<std::string> AvailableTags;
};
void to_json(nlohmann::ordered_json& j, const Candidate& c);
// The JSON forms of a match (as suggest::AppendMatchJSON writes it into an
// object) and of candidates (each as to_json writes it), for command output.
JSONValue MatchJSON(const Match& m);
JSONValue CandidatesJSON(const std::vector<Candidate>& candidates);

// A group above the organization's copy of an image whose name could not be
// read, and why: the copy's pull path, built of group names, is unknown.
struct UnreadGroup {
  std::string ID;
  Error Why;
};

struct Finding {
  Ref From;
  std::string Outcome;
  std::vector<Candidate> Candidates;
  std::optional<Match> Blocking;  // "tag-not-ready" only
  std::string Note;
  std::optional<UnreadGroup> UnreadPath;  // what blocks `Blocking`, when a group's name does
};

struct Resolution {
  std::vector<Finding> Findings;  // one per reference, in order
  std::vector<Error> Warnings;
};

class Resolver {
 public:
  explicit Resolver(std::shared_ptr<Client> clients) : clients_(std::move(clients)) {}
  Result<Resolution> Resolve(const Context& ctx, const std::vector<Ref>& refs, const Scope& scope,
                             const Options& options) const;
  // The same one finding at a time, in the order of `refs`: the warnings go
  // to `warn` before the first finding, and each finding to `each` as it is
  // made (an error from `each` ends the run), so a run holds no more than
  // one at a time.
  Status ResolveEach(const Context& ctx, const RefList& refs, const Scope& scope, const Options& options,
                     const std::function<void(const Error&)>& warn,
                     const std::function<Status(Finding)>& each) const;

 private:
  std::shared_ptr<Client> clients_;
};

inline Resolver NewResolver(std::shared_ptr<Client> clients) { return Resolver(std::move(clients)); }

}  // namespace zolva::discover
