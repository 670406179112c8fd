// zolva images list: the tagged images the caller can pull, as a tree of
// registry, groups, repositories, digests and tags, as pull references, CSV,
// terse references, tag identifiers or JSON.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "base/gotext.h"
#include "base/taskgroup.h"
#include "commands/images/images.h"
#include "commands/images/repo_tags.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/csv.h"
#include "frame/logger.h"
#include "frame/output.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "frame/spinnerctx.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "images/grouppath.h"
#include "platform/facade/facade.h"
#include "primitives/auth/token.h"
#include "primitives/pathtree/pathtree.h"
#include "signin/tokens/narrowed.h"

namespace zolva::commands::images {

namespace facade = platform::facade;

namespace {

// Tag listings of different repositories that may run at once.
constexpr int kTagListLimit = 10;

// Runs one listing: List finds the repositories, listTags fetches their tags in parallel, listing_
// groups the result and print renders it. The session and options are held by reference, so both
// must outlive the object.
class imagesListImpl {
 public:
  imagesListImpl(Interactive& impl, const options::ListImagesOptions& opts) : impl_(impl), opts_(opts) {}

  Status List(const Context& ctx, const std::string& parentID) {
    facade::Clients& clients = *impl_.Clients;
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Repo> repos, listRepos(ctx, clients, parentID, opts_.Repos));
    // Having no repositories is an error, not an empty listing, so the command fails in this case
    // whatever the format.
    if (repos.empty()) return NewError("no images found");
    ZOLVA_ASSIGN_OR_RETURN(std::vector<std::vector<facade::Tag>> tagLists, listTags(ctx, clients, repos));
    std::shared_ptr<facade::GroupsClient> groups = facade::FacadeGroups(impl_.Clients);
    // Without ActiveOnly each tag passes. With it, a tag passes only if its name is in the
    // repository's activeTags set.
    auto active = [&](const RepoTags& r, const facade::Tag& t) { return !opts_.ActiveOnly || r.activeTags.count(t.Name); };
    ZOLVA_RETURN_IF_ERROR(listing_.Collect(ctx, *groups, repos, std::move(tagLists), active, opts_.ActiveOnly));
    // Printed here, while `repos` is still in scope, since the listing's entries refer to their
    // repository by pointer.
    return print();
  }

 private:
  // Returns one list per repository in the order the requests finish, so list i does not belong to
  // repos[i].
  Result<std::vector<std::vector<facade::Tag>>> listTags(const Context& ctx, facade::Clients& clients,
                                                           const std::vector<facade::Repo>& repos) {
    // Keeps its default value when no duration was given. With 24 hours it becomes the present
    // time minus 24 hours.
    Time since;
    if (opts_.UpdatedWithin.count() != 0) {
      since = TimeFromSys(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) -
                          opts_.UpdatedWithin);
    }
    std::mutex mu;
    std::vector<std::vector<facade::Tag>> lists;
    TaskGroup group(ctx, kTagListLimit);
    for (const facade::Repo& repo : repos) {
      // The ID is copied into the task because `repo` ends with each loop pass. The other captures
      // are references to locals that live until Wait returns.
      group.Go([&, id = repo.ID](const Context& c) -> Error {
        facade::TagListOptions o;
        o.UIDP = facade::UIDPFilter{.ChildrenOf = id};
        o.UpdatedSince = since;
        // The options say what to show and the request what to leave out, so each flag is
        // inverted: with no flags set, all four kinds are excluded.
        o.ExcludeReferrers = !opts_.ShowReferrers;
        o.ExcludeDates = !opts_.ShowDates;
        o.ExcludeEpochs = !opts_.ShowEpochs;
        o.ExcludeVCSSnapshots = !opts_.ShowVCSSnapshots;
        Result<std::vector<facade::Tag>> tags = clients.ListTags(c, &o);
        if (!tags.ok()) {
          // Logged with the repository ID here, as the error handed back does not have it added.
          logging::DebugContext(c, "ListTags failed", "repoID", id, "error", tags.error());
          return zolverr::Proto(tags.error());
        }
        // Only the append is locked; the requests themselves run side by side.
        std::lock_guard<std::mutex> held(mu);
        lists.push_back(std::move(*tags));
        return Error();
      });
    }
    // Must come before `lists` is read, as tasks may still be appending. One failed repository
    // fails the whole listing and drops the lists already fetched.
    if (Error err = group.Wait()) return err;
    return lists;
  }

  Status print() {
    const std::string& format = impl_.OutputFormat;
    std::string host = registryHost();
    if (format == "id") {
      // Pointers are sorted instead of strings to avoid copying each ID. They stay valid because
      // listing_ does not change during printing.
      std::vector<const std::string*> ids;
      for (const RepoTags* r : listing_.Ordered())
        for (const facade::Tag& t : r->tags) ids.push_back(&t.ID);
      std::sort(ids.begin(), ids.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
      // One write for the whole listing: it can run to many thousands of lines.
      std::string text;
      for (const std::string* id : ids) text.append(clean(*id)).append("\n");
      impl_.Printf("{}", style::KeepLines(text));
      return OkStatus();
    }
    if (format == "csv") {
      listing_.PrintCSV(impl_);
      return OkStatus();
    }
    if (format == "json") return listing_.PrintJSON(impl_);
    // The tree is also the default when no format is given.
    if (format == "tree" || format.empty()) return printTree(host);
    if (format == "table" || format == "wide") {
      // `wide` is the same table with two more switches turned on, one of them for deprecated
      // entries.
      listing_.PrintTable(impl_, host, format == "wide", /*showDeprecated=*/format == "wide");
      return OkStatus();
    }
    if (format == "terse") {
      listing_.PrintTerse(impl_, host);
      return OkStatus();
    }
    return Errorf("format option {} is not implemented", gotext::Quote(format));
  }

  Status printTree(const std::string& host) {
    std::unique_ptr<pathtree::Tree> tree = pathtree::New();
    tree->Mode = pathtree::kModeValue;
    for (const RepoTags* r : listing_.Ordered()) {
      const facade::Repo& repo = *r->repo;
      // The repository's nodes go in before its tags, whose keys start with the repository ID and
      // so sit below them.
      ZOLVA_RETURN_IF_ERROR(listing_.AddRepoNodes(*tree, repo, host));
      // Uses digest order so that tags sharing a digest are added one after another.
      std::vector<const facade::Tag*> tags = ByDigest(*r);
      for (const facade::Tag* t : tags) {
        // The digest and name become key segments: a "/" in either would
        // split them, so they are cleaned like any other shown text.
        std::string key = repo.ID + "/" + clean(t->Digest) + "/" + clean(t->Name);
        ZOLVA_RETURN_IF_ERROR(tree->Add(key, clean(t->Name), ""));
      }
    }
    impl_.Print(tree->String());
    return OkStatus();
  }

  Interactive& impl_;
  const options::ListImagesOptions& opts_;
  RepoTagListing listing_;
};

}  // namespace

std::string registryHost() { return ::zolva::images::RegistryHost(config::Values().Platform.Registry); }

// Works on a copy of `base` to obtain the public puller token, and returns before creating clients
// if that fails. The new session is built from the streams alone, so OutputFormat has to be
// carried over by hand.
Result<std::unique_ptr<Interactive>> publicPullerImpl(const Context& ctx, const Impl& base) {
  Impl puller = base;
  Result<std::string> token = tokens::getPublicPullerToken(ctx, puller);
  if (!token.ok()) return token.error();
  auto impl = std::make_unique<Interactive>(
      NewImplWithClientsOrDie(ctx, *base.In, base.Out, base.Err, {WithTokenKind(::zolva::token::kPublicPuller)}));
  impl->OutputFormat = base.OutputFormat;
  return impl;
}

// Picks the session and the starting group for a listing. With --public the session uses the
// public puller token and parentID stays empty; otherwise the normal clients are loaded and a
// given parent is resolved to its ID.
Result<ListTarget> resolveListTarget(cli::Command& cmd, const Impl& base, options::ListReposOptions& opts) {
  const Context& ctx = cmd.GetContext();
  ListTarget target;
  if (opts.Public) {
    // Checked first, so the conflicting options are reported before a token is requested.
    if (!opts.Group.Parent.empty()) {
      return zolverr::InvalidArgument("cannot specify a parent when listing public repos", cmd.UseLine());
    }
    ZOLVA_ASSIGN_OR_RETURN(target.impl, publicPullerImpl(ctx, base));
    return target;
  }
  target.impl = std::make_unique<Interactive>(base);
  target.impl->LoadZolvaneClientsOrDie(ctx);
  opts.Group.Complete(cmd);
  // Without a parent, parentID stays empty, which listRepos takes as a request to cover each root
  // group.
  if (!opts.Group.Parent.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(facade::Group group, target.impl->Group().Validate(ctx, opts.Group.Parent));
    target.parentID = group.ID;
  }
  return target;
}

Result<std::vector<facade::Repo>> listRepos(const Context& ctx, facade::Clients& clients, const std::string& parentID,
                                            const options::ListReposOptions& opts) {
  // Builds the filter for one group: direct children, or the whole subtree when Recursive is set.
  // Shared by both paths below so that they apply the same name filter.
  auto under = [&](const std::string& id) {
    facade::RepoListOptions o;
    o.Name = opts.Repo;
    o.UIDP = opts.Recursive ? facade::UIDPFilter{.DescendantsOf = id} : facade::UIDPFilter{.ChildrenOf = id};
    return o;
  };
  if (!parentID.empty()) {
    facade::RepoListOptions o = under(parentID);
    Result<std::vector<facade::Repo>> repos = clients.ListRepos(ctx, &o);
    if (!repos.ok()) return zolverr::Proto(repos.error());
    return repos;
  }
  facade::GroupListOptions roots;
  roots.UIDP = facade::UIDPFilter{.InRoot = true};
  // With no parent, the root groups are listed first and then queried one by one. An error from
  // any of them ends the call and discards what was gathered.
  Result<std::vector<facade::Group>> orgs = clients.ListGroups(ctx, &roots);
  if (!orgs.ok()) return zolverr::Proto(orgs.error());
  std::vector<facade::Repo> all;
  for (const facade::Group& org : *orgs) {
    facade::RepoListOptions o = under(org.ID);
    Result<std::vector<facade::Repo>> repos = clients.ListRepos(ctx, &o);
    if (!repos.ok()) return zolverr::Proto(repos.error());
    all.insert(all.end(), std::make_move_iterator(repos->begin()), std::make_move_iterator(repos->end()));
  }
  return all;
}

std::unique_ptr<cli::Command> ImagesList() {
  struct State {
    options::ListImagesOptions opts;
    std::unique_ptr<Impl> impl;
  };
  auto s = std::make_shared<State>();
  // One list feeds both the usage text and the format check, so they cannot drift apart. The empty
  // entry stands for no format given.
  const std::vector<std::string> formats = {"", "table", "tree", "wide", "id", "json", "csv", "terse"};
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({"[--repo=REPO_NAME]", "[--public | --parent=PARENT_NAME|PARENT_ID]",
                          "[--updated-within=DURATION]", "[--show-dates]", "[--show-epochs]", "[--show-referrers]",
                          "[--show-vcs-snapshots]", "[--active-only]", output::OutputOptions::Use(formats)}),
      "List tagged images from Zolvane registries.");
  output::RefuseOtherFormats(*cmd, formats);
  cmd->aliases = reserved::List.Aliases();
  cmd->args = argrules::NoArgs;
  cmd->pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    // Created without clients, because run decides between the public and the normal ones only
    // after reading the options.
    s->impl = std::make_unique<Impl>(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    return OkStatus();
  };
  cmd->run = [s](cli::Command& c, const cli::Args&) -> Status {
    ZOLVA_ASSIGN_OR_RETURN(ListTarget target, resolveListTarget(c, *s->impl, s->opts.Repos));
    spinnerctx::StopFunc stop = spinnerctx::StartWithDelay(c.GetContext(), spinnerctx::kDefaultDelay);
    // Borrows the session and the options; `target` and the shared state both outlive it.
    imagesListImpl list(*target.impl, s->opts);
    Status listed = list.List(c.GetContext(), target.parentID);
    stop();
    return listed;
  };
  s->opts.AddFlags(*cmd);
  return cmd;
}

}  // namespace zolva::commands::images
