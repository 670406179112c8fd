/*
 * Matches image references against the published catalog and the organization's own repositories,
 * and reports what each could be replaced with. ResolveEach checks its input, then drives a
 * preparedResolver: prepare builds the catalog index and, from it, the entitled index; resolve
 * fetches tags in bulk and hands out one Finding per reference in input order. Matches from both
 * indexes are merged, ranked and turned into candidates, and the first blocked match explains a
 * result that has none. The indexes, name maps and tag cache are shared by these steps, so prepare
 * has to succeed before resolve runs.
 */
#include "images/discover/resolve.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "base/gotext.h"
#include "base/json.h"
#include "base/rpc_status.h"
#include "base/taskgroup.h"
#include "frame/json_value_nlohmann.h"
#include "images/grouppath.h"
#include "platform/facade/facade.h"
#include "primitives/uidp/uidp.h"

namespace zolva::discover {

namespace facade = platform::facade;

namespace {

constexpr int kCatalogPageSize = 1000;
// Bounds the catalog walk: a page token that never runs out ends in an error after 1000 requests
// instead of looping for good.
constexpr int kCatalogPageLimit = 1000;
constexpr int kWorkers = 8;
constexpr auto kDefaultListTimeout = std::chrono::seconds(5);
// Words in the names of repackaged catalog images, which rank after the rest.
constexpr std::string_view kRepackagedWords[] = {"tessorin"};


// Either sign is enough. Both comparisons are case-sensitive, and the spellings differ: upper case
// in the tier, lower case in the bundles.
bool isFIPS(const facade::Repo& r) {
  return r.CatalogTier == "FIPS" || std::find(r.Bundles.begin(), r.Bundles.end(), "fips") != r.Bundles.end();
}

// entitledIndex drops repositories that fail this test, so they are never offered as entitled.
bool published(const facade::Repo& r) { return !r.CatalogTier.empty() && r.CatalogTier != "UNKNOWN"; }

// Fields are filled by position. The preference is a specializationRank: 0 for an ordinary image,
// 1 for a repackaged one or one below a charts folder.
suggest::Image imageFromRepo(const facade::Repo& r, int preference) {
  return {r.Name, r.Aliases, r.ActiveTags, isFIPS(r) ? "fips" : "standard", preference};
}

// Only the name is lowered before the substring search, so the words in the table must be lower
// case themselves.
bool repackaged(const std::string& name) {
  std::string n = gotext::ToLower(name);
  return std::any_of(std::begin(kRepackagedWords), std::end(kRepackagedWords),
                     [&](std::string_view w) { return n.find(w) != std::string::npos; });
}

// Looks for "charts" inside each path segment, ignoring case: "acme/Helm-Charts/x" matches at its
// second segment. An empty path is one empty segment and gives false, which is why catalogIndex
// can pass "".
bool isChartGroup(const std::string& groupPath) {
  size_t start = 0;
  for (;;) {
    size_t p = groupPath.find('/', start);
    std::string seg = gotext::ToLower(groupPath.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (seg.find("charts") != std::string::npos) return true;
    if (p == std::string::npos) return false;
    start = p + 1;
  }
}

int specializationRank(const facade::Repo& r, const std::string& groupPath) {
  return repackaged(r.Name) || isChartGroup(groupPath) ? 1 : 0;
}

// "org/a/repo" gives "org/a". An id without a slash has "/" as its parent.
std::string parentOf(const std::string& uidp) {
  size_t slash = uidp.rfind('/');
  return slash == std::string::npos ? "/" : uidp.substr(0, slash);
}

// Trailing slashes are dropped first, so "a/b//" gives "b". An empty string or one made of slashes
// gives "/".
std::string lastSegment(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.empty()) return "/";
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

// Skips empty parts and puts one slash between the others. {"R", "/team//a", "img"} first becomes
// "R/team//a/img", and the second pass squeezes it to "R/team/a/img". A leading slash on the first
// part is kept.
std::string joinPath(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty() && out.back() != '/') out += "/";
    out += p.front() == '/' && !out.empty() ? p.substr(1) : p;
  }
  std::string clean;
  for (char c : out)
    if (!(c == '/' && !clean.empty() && clean.back() == '/')) clean.push_back(c);
  return clean;
}

using NameTable = std::map<std::string, std::string>;

// The same tag can exist in several repositories, so the repository id is part of the key. The
// ordering lets it serve in both the set and the map of prefetchTags.
struct tagKey {
  std::string repoUID, tag;
  bool operator<(const tagKey& o) const { return std::tie(repoUID, tag) < std::tie(o.repoUID, o.tag); }
};
// Has three outcomes: found with its digest, not found with no error, and a failed call with err
// set. resolveReference gives the last two different notes.
struct tagResult {
  bool found = false;
  std::string digest;
  Error err;
};

// A higher number is a stronger match. An unlisted MatchedBy value ranks 0, below a plain name
// match.
int matchRank(const Match& m) {
  if (m.Status == suggest::kStatusAlreadyZolvane) return 4;
  if (m.MatchedBy == "exact") return 3;
  if (m.MatchedBy == "repository-suffix") return 2;
  if (m.MatchedBy == "name") return 1;
  return 0;
}

// Counts path components: "library/nginx" gives 2, "nginx" gives 1 and an empty string 0.
int repositoryComponentCount(const std::string& r) {
  return r.empty() ? 0 : static_cast<int>(std::count(r.begin(), r.end(), '/')) + 1;
}

// A negative result puts a first. Match rank decides, then the longer matched repository, and only
// then entitlement: at equal rank, a match on "library/nginx" beats an entitled one on "nginx".
int compareMatches(const Match& a, const Match& b, bool preferFIPS) {
  if (int d = matchRank(a) - matchRank(b)) return d > 0 ? -1 : 1;
  int ca = repositoryComponentCount(a.MatchedRepository), cb = repositoryComponentCount(b.MatchedRepository);
  if (ca != cb) return ca > cb ? -1 : 1;
  bool ea = a.Status == suggest::kStatusEntitled, eb = b.Status == suggest::kStatusEntitled;
  if (ea != eb) return ea ? -1 : 1;
  return suggest::CompareCandidates(a, b, preferFIPS);
}

// Keeps one match per image name, the better one by compareMatches. byName holds positions in kept
// rather than pointers, because push_back may move the elements.
std::vector<Match> mergeMatches(const std::vector<Match>& entitled, const std::vector<Match>& catalog,
                                bool preferFIPS) {
  std::vector<Match> kept;
  std::map<std::string, size_t> byName;
  for (const std::vector<Match>* list : {&entitled, &catalog}) {
    for (const Match& m : *list) {
      if (m.Status == suggest::kStatusNoMatch) continue;
      auto it = byName.find(m.Image);
      if (it == byName.end()) {
        byName[m.Image] = kept.size();
        kept.push_back(m);
      } else if (compareMatches(m, kept[it->second], preferFIPS) < 0) {
        kept[it->second] = m;
      }
    }
  }
  int best = 0;
  bool exactLeaf = false;
  for (const Match& m : kept) {
    best = std::max(best, m.Relevance);
    exactLeaf = exactLeaf || m.ExactLeaf;
  }
  // Once some match has positive relevance, those with 0 go. Without an exact leaf only the top
  // score stays: 0, 2, 3 leaves 3, while with an exact leaf 2 and 3 both stay. If no score is
  // positive, nothing is removed.
  if (best > 0) {
    std::erase_if(kept, [&](const Match& m) { return m.Relevance == 0 || (!exactLeaf && m.Relevance < best); });
  }
  // A stable sort keeps equal matches in the order they were gathered, entitled ones first.
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const Match& a, const Match& b) { return compareMatches(a, b, preferFIPS) < 0; });
  return kept;
}

// State for a single run. It keeps a reference to the client, which must outlive it.
class preparedResolver {
 public:
  preparedResolver(Client& c, Scope scope, Options options) : c_(c), scope_(std::move(scope)), options_(options) {}

  // The catalog has to come first: entitledIndex takes aliases, active tags and the names for its
  // fallback listing from catalog_.
  Status prepare(const Context& ctx, const RefList& refs) {
    Result<suggest::Index> cat = catalogIndex(ctx);
    if (!cat.ok()) return Wrap(cat.error(), "listing image catalog");
    catalog_ = std::move(*cat);
    Status ent = entitledIndex(ctx, refs);
    if (!ent.ok()) return Wrap(ent.error(), "listing image entitlements");
    return OkStatus();
  }

  Status resolve(const Context& ctx, const RefList& refs, const std::function<Status(Finding)>& each) {
    ZOLVA_RETURN_IF_ERROR(prefetchTags(ctx, refs));
    for (const Ref& r : refs) {
      // Cancellation is checked between references, so findings already passed to each stay
      // delivered when a run is cut short.
      if (ctx.Done()) return ctx.Err();
      ZOLVA_ASSIGN_OR_RETURN(Finding f, resolveReference(ctx, r));
      ZOLVA_RETURN_IF_ERROR(each(std::move(f)));
    }
    return OkStatus();
  }

  std::vector<Error> warnings;

 private:
  Result<suggest::Index> catalogIndex(const Context& ctx) {
    std::vector<suggest::Image> images;
    std::string token;
    for (int page = 0; page < kCatalogPageLimit; page++) {
      facade::CatalogListOptions o{.Name = "", .PageSize = kCatalogPageSize, .PageToken = token};
      ZOLVA_ASSIGN_OR_RETURN(facade::CatalogPage p, c_.ListCatalogImages(ctx, o));
      // The group path is empty here, so catalog images are ranked by name alone.
      for (const facade::Repo& r : p.Images) images.push_back(imageFromRepo(r, specializationRank(r, "")));
      if (p.NextPageToken.empty()) return suggest::NewCatalogIndex(std::move(images), options_.Registry);
      token = p.NextPageToken;
    }
    return Errorf("catalog pagination exceeded {} pages", kCatalogPageLimit);
  }

  Result<std::vector<facade::Repo>> listRelevantRepos(const Context& ctx, const RefList& refs) {
    // A zero or negative timeout falls back to the default of 5 seconds.
    Duration timeout = options_.EntitlementListTimeout >= Duration(1) ? options_.EntitlementListTimeout
                                                                        : Duration(kDefaultListTimeout);
    {
      auto [bounded, cancel] = WithTimeout(ctx, timeout);
      facade::RepoListOptions o;
      o.UIDP = facade::UIDPFilter{.DescendantsOf = scope_.UIDP};
      Result<std::vector<facade::Repo>> all = c_.ListRepos(bounded, o);
      // The call's own deadline may fire a moment before the context marks
      // itself done: its DeadlineExceeded answer is the same timeout.
      bool deadline = bounded.Err() == DeadlineExceeded() || (!all.ok() && !ctx.Done() && [&] {
                        std::optional<RpcStatus> st = FindRpcStatus(all.error());
                        return st && st->code == rpccode::kDeadlineExceeded;
                      }());
      cancel();
      // A complete listing is used even if the deadline fired meanwhile. After that the caller's
      // own cancellation is checked before the deadline, so only the time limit set here leads to
      // the slower fallback; other errors are returned.
      if (all.ok()) return all;
      if (ctx.Done()) return ctx.Err();
      if (!deadline) return all.error();
    }
    warnings.push_back(Errorf(
        "recursive repository listing exceeded {}; entitlement results may be incomplete because exact-name "
        "fallback cannot find repositories matched only by aliases",
        FormatDuration(timeout)));
    // A set, so that an image matched by many references is listed only once.
    std::set<std::string> nameSet;
    for (const Ref& r : refs)
      for (const Match& m : catalog_.Candidates(0, false, r))
        if (m.Status == suggest::kStatusAvailable && !m.Image.empty()) nameSet.insert(m.Image);
    std::vector<std::string> names(nameSet.begin(), nameSet.end());
    // Sized in advance so that each task writes only its own slot and needs no lock. Joining the
    // slots in index order makes the result independent of which task finishes first.
    std::vector<std::vector<facade::Repo>> lists(names.size());
    TaskGroup group(ctx, kWorkers);
    for (size_t i = 0; i < names.size(); i++) {
      group.Go([&, i](const Context& c) -> Error {
        facade::RepoListOptions o;
        o.UIDP = facade::UIDPFilter{.DescendantsOf = scope_.UIDP};
        o.Name = names[i];
        Result<std::vector<facade::Repo>> got = c_.ListRepos(c, o);
        if (!got.ok()) return Wrapf(got.error(), "listing repository {}", gotext::Quote(names[i]));
        lists[i] = std::move(*got);
        return Error();
      });
    }
    // A single failed listing fails the whole fallback, unlike the tag lookups in prefetchTags.
    if (Error err = group.Wait()) return err;
    if (ctx.Done()) return ctx.Err();
    std::vector<facade::Repo> joined;
    for (auto& l : lists) joined.insert(joined.end(), l.begin(), l.end());
    return joined;
  }

  // The names of the groups above a repository, and why those that cannot
  // be read could not: each keeps its segment, and only an interrupt ends
  // the walk.
  Status fetchAncestorNames(const Context& ctx, const std::string& uidp, NameTable& names) {
    images::GroupReader read = [this](const Context& c, const std::string& id) { return c_.GetGroup(c, id); };
    return images::fetchAncestorNames(ctx, read, uidp, names, &unreadGroups_);
  }

  // The group nearest to `uidp` on its path whose name could not be read.
  std::optional<UnreadGroup> unreadOnPath(const std::string& uidp) const {
    for (const std::string& id : uidp::Ancestry(uidp))
      if (auto it = unreadGroups_.find(id); it != unreadGroups_.end()) return UnreadGroup{id, it->second};
    return std::nullopt;
  }

  // Sorting puts a parent before its children, since a prefix sorts before the longer string:
  // "org" before "org/a". A group with no known name contributes its last segment, here "a".
  static std::string resolveGroupPath(const std::string& uidp, const NameTable& names) {
    std::vector<std::string> ancestry = uidp::Ancestry(uidp);
    std::sort(ancestry.begin(), ancestry.end());
    std::vector<std::string> parts;
    for (const std::string& id : ancestry) {
      auto it = names.find(id);
      parts.push_back(it != names.end() && !it->second.empty() ? it->second : lastSegment(id));
    }
    return joinPath(parts);
  }

  // Picks one repository for each image name and records its group path, id and any unreadable
  // group under that name. These maps must agree, because resolveReference combines them into one
  // suggestion.
  Status entitledIndex(const Context& ctx, const RefList& refs) {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Repo> repos, listRelevantRepos(ctx, refs));
    // The pointers refer into repos, which must not be changed while byName is in use.
    std::map<std::string, std::vector<const facade::Repo*>> byName;
    for (const facade::Repo& r : repos)
      if (published(r)) byName[r.Name].push_back(&r);
    NameTable names = {{scope_.UIDP, scope_.Name}};
    std::vector<suggest::Image> images;
    for (const auto& [name, entries] : byName) {
      const facade::Repo* best = nullptr;
      int bestRank = 0;
      std::string bestPath;
      for (const facade::Repo* r : entries) {
        std::string parent = parentOf(r->ID);
        ZOLVA_RETURN_IF_ERROR(fetchAncestorNames(ctx, parent, names));
        // A group whose name cannot be read stands as its segment, which
        // reads as no charts folder: the copy below it ranks as well as it
        // can, so a guess never rules it out. When it wins, its pull path is
        // unknown and the finding says so (resolveReference).
        std::string path = resolveGroupPath(parent, names);
        int rank = specializationRank(*r, path);
        auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
        // The lower rank wins, then the shallower path, then the larger number of active tags; a
        // full tie keeps the earlier copy. A rank 0 copy at "acme/team/x" therefore beats a rank 1
        // copy at "acme".
        bool better = best == nullptr || rank < bestRank ||
                      (rank == bestRank && depth(path) < depth(bestPath)) ||
                      (rank == bestRank && depth(path) == depth(bestPath) &&
                       r->ActiveTags.size() > best->ActiveTags.size());
        if (better) {
          best = r;
          bestRank = rank;
          bestPath = path;
        }
      }
      suggest::Image im = imageFromRepo(*best, bestRank);
      // Catalog aliases are added to the repository's own, so a reference that names an alias can
      // match the entitled copy as well. Catalog tags are used only when the copy lists none.
      for (const std::string& a : catalog_.AliasesFor(name)) im.Aliases.push_back(a);
      if (best->ActiveTags.empty()) im.ActiveTags = catalog_.ActiveTagsFor(name);
      images.push_back(std::move(im));
      groups_[name] = bestPath;
      repoIDs_[name] = best->ID;
      // Recorded for the winning copy only; an unreadable group above a losing copy has no effect
      // on the suggestion.
      if (std::optional<UnreadGroup> unread = unreadOnPath(parentOf(best->ID))) unreadPaths_.emplace(name, *unread);
    }
    entitled_ = suggest::NewEntitledIndex(std::move(images), options_.Registry);
    return OkStatus();
  }

  // Both prefetchTags and resolveReference use this, so the tags fetched ahead are those of the
  // matches examined later.
  std::vector<Match> matches(const Ref& r) const {
    return mergeMatches(entitled_.Candidates(0, options_.PreferFIPS, r), catalog_.Candidates(0, options_.PreferFIPS, r),
                        options_.PreferFIPS);
  }

  // Empty for an image without an entitled repository; prefetchTags skips such an id and lookupTag
  // answers "not found" without a call.
  std::string repoIDOf(const std::string& image) const {
    auto it = repoIDs_.find(image);
    return it == repoIDs_.end() ? "" : it->second;
  }

  // ChildrenOf limits the listing to this one repository. An empty answer means "not found" and is
  // no error; otherwise the first tag returned supplies the digest.
  tagResult fetchTag(const Context& ctx, const tagKey& key) {
    facade::TagListOptions o;
    o.UIDP = facade::UIDPFilter{.ChildrenOf = key.repoUID};
    o.Name = key.tag;
    o.ExcludeReferrers = true;
    Result<std::vector<facade::Tag>> tags = c_.ListTags(ctx, o);
    if (!tags.ok()) return {false, "", tags.error()};
    if (tags->empty()) return {};
    return {true, tags->front().Digest, Error()};
  }

  Status prefetchTags(const Context& ctx, const RefList& refs) {
    std::set<tagKey> keys;
    for (const Ref& r : refs)
      for (const Match& m : matches(r)) {
        // Leaves out the matches for which resolveReference never asks for a tag: those not
        // entitled, without a maintained tag, or with an unreadable group path.
        if (m.Status != suggest::kStatusEntitled || !m.TagMaintained || unreadPaths_.count(m.Image)) continue;
        tagKey k{repoIDOf(m.Image), m.Tag};
        if (!k.repoUID.empty() && !tagCache_.count(k)) keys.insert(k);
      }
    // Guards tagCache_ while the tasks fill it. The keys are gathered beforehand, so nothing reads
    // the cache during that time.
    std::mutex mu;
    TaskGroup group(ctx, kWorkers);
    for (const tagKey& k : keys) {
      group.Go([&, k](const Context& c) -> Error {
        tagResult res = fetchTag(c, k);
        std::lock_guard<std::mutex> held(mu);
        tagCache_[k] = std::move(res);
        // A failed lookup is stored in its tagResult instead of being returned, so it blocks only
        // the matches that need that tag and not the whole run.
        return Error();
      });
    }
    (void)group.Wait();
    // Checked after the wait because the tasks never report an error themselves; without it,
    // lookups cut off by cancellation would pass for ordinary failures.
    if (ctx.Done()) return ctx.Err();
    return OkStatus();
  }

  tagResult lookupTag(const Context& ctx, const std::string& repoUID, const std::string& tag) {
    tagKey k{repoUID, tag};
    // Cached failures are returned too, so a failed tag is not tried again for later references in
    // the run.
    if (auto it = tagCache_.find(k); it != tagCache_.end()) return it->second;
    if (repoUID.empty()) return {};
    tagResult res = fetchTag(ctx, k);
    tagCache_[k] = res;
    return res;
  }

  // Joins the tags of both indexes, trimmed of surrounding whitespace, without duplicates and in
  // string order. Tags that are blank after trimming are dropped.
  std::vector<std::string> availableTags(const std::string& image) const {
    std::set<std::string> out;
    for (const suggest::Index* idx : {&catalog_, &entitled_})
      for (const std::string& t : idx->ActiveTagsFor(image)) {
        std::string s = t;
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
        size_t i = 0;
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) i++;
        s = s.substr(i);
        if (!s.empty()) out.insert(s);
      }
    return {out.begin(), out.end()};
  }

  Result<Finding> resolveReference(const Context& ctx, const Ref& ref) {
    Finding f;
    f.From = ref;
    std::vector<Match> ms = matches(ref);
    // Applies only when this is the sole match. Beside other matches, an already-Zolvane one is
    // passed over in the loop below.
    if (ms.size() == 1 && ms[0].Status == suggest::kStatusAlreadyZolvane) {
      f.Outcome = kOutcomeAlreadyZolvane;
      return f;
    }
    std::optional<Match> blocking;
    std::string blockingNote;
    std::optional<UnreadGroup> blockingGroup;
    // Only the first block is kept. Matches come best first, so the note explains the strongest
    // match that could not be offered.
    auto block = [&](const Match& m, const char* note, std::optional<UnreadGroup> unread = std::nullopt) {
      if (blocking) return;
      blocking = m;
      blockingNote = note;
      blockingGroup = std::move(unread);
    };
    // Tells "something matched but nothing can be offered" from "nothing matched", which lead to
    // different outcomes at the end.
    bool seen = false;
    for (const Match& m : ms) {
      if (m.Status == suggest::kStatusNoMatch || m.Status == suggest::kStatusAlreadyZolvane) continue;
      seen = true;
      if (!m.TagMaintained) {
        block(m, "no maintained tag matches the requested version");
        continue;
      }
      Candidate c;
      c.match = m;
      if (options_.AllCandidates) c.AvailableTags = availableTags(m.Image);
      if (m.Status == suggest::kStatusEntitled) {
        auto g = groups_.find(m.Image);
        if (g == groups_.end())
          return Errorf("resolving registry group for entitled image {}", gotext::Quote(m.Image));
        // A pull path built of a group's segment is no address: the copy
        // is entitled but cannot be offered.
        if (auto unread = unreadPaths_.find(m.Image); unread != unreadPaths_.end()) {
          block(m, "could not read the group path of your repository", unread->second);
          continue;
        }
        c.State = "entitled";
        // With registry "R", group path "acme/web", image "nginx" and tag "1.27" this gives
        // "R/acme/web/nginx:1.27".
        c.Suggestion = joinPath({options_.Registry, g->second, m.Image}) + ":" + m.Tag;
        tagResult t = lookupTag(ctx, repoIDOf(m.Image), m.Tag);
        if (t.err) {
          if (ctx.Done()) return ctx.Err();
          block(m, "could not verify this tag in your repository");
          continue;
        }
        // A reference pinned to a digest must get a pinned suggestion, so a missing digest blocks
        // it. The test stands before the plain "not found" one so that pinned references get the
        // note about the digest.
        if (m.DigestPinned && (!t.found || t.digest.empty())) {
          block(m, "could not resolve a digest for this tag");
          continue;
        }
        if (!t.found) {
          block(m, "tag is not synced to your repository yet");
          continue;
        }
        // The digest follows the tag, as in "nginx:1.27@sha256:...", so the suggestion carries
        // both.
        if (m.DigestPinned) c.Suggestion += "@" + t.digest;
        c.Ready = true;
        c.Note = "already entitled and ready in your organization";
      } else if (m.Status == suggest::kStatusAvailable) {
        c.State = "available-to-add";
        // No repository exists in the organization yet, so the path is built from the
        // organization's name instead of a group path, and no tag is looked up.
        c.Suggestion = joinPath({options_.Registry, scope_.Name, m.Image});
        if (!m.Tag.empty()) c.Suggestion += ":" + m.Tag;
        c.Note = "published by Zolvane; available to add to your organization";
      } else {
        continue;
      }
      f.Candidates.push_back(std::move(c));
      // Blocked matches do not count towards the limit: with a limit of 3, the loop goes on past
      // them until three candidates are found or the matches run out.
      if (!options_.AllCandidates && static_cast<int>(f.Candidates.size()) == options_.Limit) break;
    }
    // One candidate is enough for this outcome; any block met on the way is then left out of the
    // finding.
    if (!f.Candidates.empty()) {
      f.Outcome = kOutcomeCandidates;
    } else if (seen) {
      f.Outcome = kOutcomeTagNotReady;
      f.Blocking = blocking;
      f.Note = blockingNote;
      f.UnreadPath = std::move(blockingGroup);
    } else {
      f.Outcome = kOutcomeNoMatch;
    }
    return f;
  }

  Client& c_;
  Scope scope_;
  Options options_;
  suggest::Index catalog_, entitled_;
  std::map<std::string, std::string> groups_, repoIDs_;
  images::UnreadGroups unreadGroups_;
  std::map<std::string, UnreadGroup> unreadPaths_;  // by image name: the chosen copy's unreadable group
  // Written under a lock in prefetchTags. Later access comes from the single-threaded loop in
  // resolve and needs none.
  std::map<tagKey, tagResult> tagCache_;
};

// Forwards each Client call to the platform clients, which take their options by pointer, and
// shares ownership of them.
class facadeClient : public Client {
 public:
  explicit facadeClient(std::shared_ptr<facade::Clients> c) : c_(std::move(c)) {}
  Result<facade::Group> GetGroup(const Context& ctx, const std::string& uidp) override {
    return c_->GetGroup(ctx, uidp);
  }
  Result<facade::CatalogPage> ListCatalogImages(const Context& ctx, const facade::CatalogListOptions& o) override {
    return c_->ListCatalogImages(ctx, &o);
  }
  Result<std::vector<facade::Repo>> ListRepos(const Context& ctx, const facade::RepoListOptions& o) override {
    return c_->ListRepos(ctx, &o);
  }
  Result<std::vector<facade::Tag>> ListTags(const Context& ctx, const facade::TagListOptions& o) override {
    return c_->ListTags(ctx, &o);
  }

 private:
  std::shared_ptr<facade::Clients> c_;
};

}  // namespace

// The match's own fields are added first and the candidate's after them; ordered_json keeps that
// order in the output. An empty note or tag list is left out altogether.
void to_json(nlohmann::ordered_json& j, const Candidate& c) {
  j = nlohmann::ordered_json::object();
  suggest::AppendMatchJSON(j, c.match);
  j["suggestion"] = c.Suggestion;
  j["entitlement"] = c.State;
  j["ready"] = c.Ready;
  if (!c.Note.empty()) j["note"] = c.Note;
  if (!c.AvailableTags.empty()) j["available_tags"] = c.AvailableTags;
}

// Writes the same match fields as a candidate has, without the suggestion keys.
JSONValue MatchJSON(const Match& m) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  suggest::AppendMatchJSON(j, m);
  return FromOrderedJSON(j);
}

// The vector converts through the to_json above, and an empty one gives [].
JSONValue CandidatesJSON(const std::vector<Candidate>& candidates) {
  nlohmann::ordered_json j = candidates;
  return FromOrderedJSON(j);
}

std::shared_ptr<Client> FacadeClient(std::shared_ptr<facade::Clients> clients) {
  return std::make_shared<facadeClient>(std::move(clients));
}

// Collects what ResolveEach delivers. If that fails part-way, the error is returned and the
// findings gathered so far are dropped.
Result<Resolution> Resolver::Resolve(const Context& ctx, const std::vector<Ref>& refs, const Scope& scope,
                                     const Options& options) const {
  Resolution out;
  ZOLVA_RETURN_IF_ERROR(ResolveEach(
      ctx, RefList(refs), scope, options, [&](const Error& w) { out.Warnings.push_back(w); },
      [&](Finding f) {
        out.Findings.push_back(std::move(f));
        return OkStatus();
      }));
  return out;
}

// Input is checked before the catalog or any repository is listed. Only a scope without a name
// costs a call during these checks.
Status Resolver::ResolveEach(const Context& ctx, const RefList& refs, const Scope& scope, const Options& options,
                             const std::function<void(const Error&)>& warn,
                             const std::function<Status(Finding)>& each) const {
  if (!clients_) return NewError("platform clients are required");
  if (scope.UIDP.empty()) return NewError("customer organization UIDP is required");
  Scope s = scope;
  if (s.Name.empty()) {
    Result<facade::Group> g = clients_->GetGroup(ctx, s.UIDP);
    if (!g.ok()) return Wrap(g.error(), "resolving customer organization name");
    // An empty name has to fail here: joinPath skips empty parts, so suggestions would silently
    // lose the organization and read "R/nginx".
    if (g->Name.empty()) return Errorf("customer organization {} has no name", gotext::Quote(s.UIDP));
    s.Name = g->Name;
  }
  if (options.Registry.empty()) return NewError("registry host is required");
  Options o = options;
  // The loop in resolveReference stops when the count equals the limit, which zero or a negative
  // number would never do. Such values become 3.
  if (o.Limit <= 0) o.Limit = 3;
  preparedResolver p(*clients_, s, o);
  ZOLVA_RETURN_IF_ERROR(p.prepare(ctx, refs));
  // Warnings are passed on after prepare has succeeded and before the first finding. If prepare
  // fails, only its error is returned.
  for (const Error& w : p.warnings) warn(w);
  return p.resolve(ctx, refs, each);
}

}  // namespace zolva::discover
