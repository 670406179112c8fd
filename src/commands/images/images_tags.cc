// zolva images tags: the tags of the platform's repositories, listed by
// flags or resolved from one image reference, sorted by name.
#include <algorithm>

#include "base/gotext.h"
#include "commands/images/images.h"
#include "commands/images/repo_tags.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/endpoints.h"
#include "frame/output.h"
#include "cmdkit/group_picker.h"
#include "frame/spinnerctx.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "images/grouppath.h"
#include "images/records_json.h"
#include "oci/reference.h"
#include "platform/facade/facade.h"

namespace zolva::commands::images {

namespace facade = platform::facade;

namespace {

constexpr char kAllHelp[] = "Return all tags that match the digest of the specified image reference.";
// The public organization's repositories are read with the public puller.
constexpr char kPublicOrganization[] = "zolvane/";

struct ListTagsOptions {
  options::ListImagesOptions Images;
  bool All = false;
};

// Owns the client session and offers two ways to gather tags, by flags or by image reference,
// which both end in `print`. An empty `groupID_` means that no group was fixed: the flag listing
// then sends no group filter, and the reference listing finds the group from the organization.
class imagesTagsImpl {
 public:
  explicit imagesTagsImpl(std::unique_ptr<Interactive> impl, std::string groupID = {})
      : impl_(std::move(impl)), groupID_(std::move(groupID)) {}

  // The repositories and tags the flags select.
  Status ListTagsByFlags(const Context& ctx, const ListTagsOptions& opts) {
    const options::ListImagesOptions& o = opts.Images;
    facade::RepoListOptions ro;
    ro.Name = o.Repos.Repo;
    // With a group, the filter takes in either its direct children or, when recursive, everything
    // below it. Without one, `UIDP` stays unset and only the name is passed.
    if (!groupID_.empty()) {
      ro.UIDP = o.Repos.Recursive ? facade::UIDPFilter{.DescendantsOf = groupID_}
                                  : facade::UIDPFilter{.ChildrenOf = groupID_};
    }
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Repo> repos, listRepos(ctx, ro));
    if (repos.empty()) return NewError("no repositories found");
    // Stays at its default value when no window was given. Otherwise it is the cutoff: a window of
    // 24 hours at noon on Tuesday gives noon on Monday. It is computed once, ahead of the loop, so
    // all repositories are measured against the same moment.
    Time since;
    if (o.UpdatedWithin.count() != 0) {
      since = TimeFromSys(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) -
                          o.UpdatedWithin);
    }
    std::vector<facade::Tag> all;
    // One request per repository, in sequence. The first failure ends the listing, and tags
    // already gathered are not printed.
    for (const facade::Repo& repo : repos) {
      facade::TagListOptions to;
      to.UIDP = facade::UIDPFilter{.ChildrenOf = repo.ID};
      // The flags say what to show and the request says what to leave out, hence the negations:
      // with no flag set, all four kinds are excluded.
      to.ExcludeReferrers = !o.ShowReferrers;
      to.ExcludeEpochs = !o.ShowEpochs;
      to.ExcludeDates = !o.ShowDates;
      to.ExcludeVCSSnapshots = !o.ShowVCSSnapshots;
      to.UpdatedSince = since;
      ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Tag> tags, listTags(ctx, to));
      for (facade::Tag& t : tags) {
        // Activity is decided here, by looking the tag's name up in its repository's `ActiveTags`.
        // With `ActiveTags` {"latest"} and tags "latest" and "1.2", `ActiveOnly` keeps just
        // "latest". The name must be read before the tag is moved into `all`.
        bool active = std::find(repo.ActiveTags.begin(), repo.ActiveTags.end(), t.Name) != repo.ActiveTags.end();
        if (!o.ActiveOnly || active) all.push_back(std::move(t));
      }
    }
    // An empty result is an error in all formats, so the JSON and id outputs do not print an empty
    // list.
    if (all.empty()) return NewError("no tags found");
    return print(std::move(all), &repos);
  }

  // The tags that carry `text`'s tag or digest (with all, every tag on
  // that digest) in the repositories of its organization and name.
  Status ListTags(const Context& ctx, const std::string& text, bool all) {
    ZOLVA_ASSIGN_OR_RETURN(oci::Reference ref, parse(text));
    const std::string& path = ref.Context().path;
    // Splits at the first slash only: "acme/tools/curl" gives organization "acme" and repository
    // "tools/curl". Without a slash, `substr(0, npos)` takes the whole path as the organization
    // and the repository name is empty.
    size_t slash = path.find('/');
    std::string org = path.substr(0, slash);
    std::string repoName = slash == std::string::npos ? "" : path.substr(slash + 1);
    std::string groupID = groupID_;
    // A group given at construction wins; otherwise the organization part of the reference is
    // resolved to a group, whose ID then limits the search to its direct children.
    if (groupID.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(facade::Group g, impl_->Group().ValidateOrSelect(
                                                  ctx, fmt::format("Which group for organization {}?", gotext::Quote(org)), org));
      groupID = g.ID;
    }
    facade::RepoListOptions ro;
    ro.Name = repoName;
    ro.UIDP = facade::UIDPFilter{.ChildrenOf = groupID};
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Repo> repos, listRepos(ctx, ro));
    if (repos.empty()) return Errorf("no repositories found matching: {}", repoName);

    // Asks one repository for tags by name and digest, leaving out the four special kinds. The
    // captures are references, so the lambda must not outlive this call.
    auto query = [&](const facade::Repo& repo, const std::string& name, const std::string& digest) {
      facade::TagListOptions to;
      to.UIDP = facade::UIDPFilter{.ChildrenOf = repo.ID};
      to.Name = name;
      to.Digest = digest;
      to.ExcludeReferrers = to.ExcludeDates = to.ExcludeEpochs = to.ExcludeVCSSnapshots = true;
      return listTags(ctx, to);
    };
    std::vector<facade::Tag> found;
    std::string digest = ref.Digest();
    if (all) {
      // With `all`, a digest is needed first. A reference that already has one skips this loop;
      // otherwise the repositories are tried in order until one knows the tag. If the first lacks
      // "1.2" and the second has it at digest D, D is used for both in the next loop.
      for (size_t i = 0; digest.empty() && i < repos.size(); ++i) {
        ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Tag> tags, query(repos[i], ref.Tag(), ""));
        if (!tags.empty()) digest = tags.front().Digest;
      }
      if (digest.empty()) return Errorf("could not find digest for image reference: {}", text);
    }
    for (const facade::Repo& repo : repos) {
      // With `all`, the name is dropped so that the digest alone selects, which brings in the
      // other tags on it. Otherwise the tag and digest are passed just as the reference gave them.
      ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Tag> tags, query(repo, all ? "" : ref.Tag(), digest));
      found.insert(found.end(), std::make_move_iterator(tags.begin()), std::make_move_iterator(tags.end()));
    }
    // Reached when the repositories exist but none returned a tag, which is reported separately
    // from a missing repository above.
    if (found.empty()) return Errorf("no tags found matching image reference: {}", text);
    // No repository list is passed, so the table has no Repo column.
    return print(std::move(found), nullptr);
  }

  Interactive& impl() { return *impl_; }

 private:
  // Wraps the parser's error instead of replacing it, and adds the text that the user typed.
  static Result<oci::Reference> parse(const std::string& text) {
    Result<oci::Reference> ref = oci::ParseReference(text);
    if (!ref.ok()) return WrapText(ref.error(), fmt::format("invalid image reference: {} ({})", text, ref.error().Message()));
    return ref;
  }

  // Like `listTags` below, converts a client error in one place, so callers can simply propagate
  // what they get.
  Result<std::vector<facade::Repo>> listRepos(const Context& ctx, const facade::RepoListOptions& o) {
    Result<std::vector<facade::Repo>> repos = impl_->Clients->ListRepos(ctx, &o);
    if (!repos.ok()) return zolverr::Proto(repos.error());
    return repos;
  }

  Result<std::vector<facade::Tag>> listTags(const Context& ctx, const facade::TagListOptions& o) {
    Result<std::vector<facade::Tag>> tags = impl_->Clients->ListTags(ctx, &o);
    if (!tags.ok()) return zolverr::Proto(tags.error());
    return tags;
  }

  // Sorted by name; `repos` (when given) adds the Repo column.
  Status print(std::vector<facade::Tag> tags, const std::vector<facade::Repo>* repos) {
    // Names compare as plain strings, so "1.10" sorts before "1.9". The sort is stable: tags of
    // the same name from several repositories stay in the order in which the repositories were
    // read.
    std::stable_sort(tags.begin(), tags.end(), [](const facade::Tag& a, const facade::Tag& b) { return a.Name < b.Name; });
    const std::string& format = impl_->OutputFormat;
    if (format == "id") {
      std::string text;
      for (const facade::Tag& t : tags) text += clean(t.ID) + "\n";
      // Each ID was stripped of line breaks, so the newlines added above are the only separators.
      // The text is passed as an argument, not as the format string, so braces in it are not
      // interpreted.
      impl_->Printf("{}", style::KeepLines(text));
      return OkStatus();
    }
    if (format == "json") return impl_->PrintJSON(::zolva::images::TagsJSON(tags));
    // An unset format means the table. "wide" is not supported here and ends in this error.
    if (!format.empty() && format != "table") return Errorf("format option {} is not implemented", gotext::Quote(format));
    std::vector<std::string> header = {"Tag", "Digest", "Last Updated"};
    // Goes in at the second position, giving Tag, Repo, Digest, Last Updated. The rows below
    // insert at the same position; the two must change together.
    if (repos) header.insert(header.begin() + 1, "Repo");
    auto table = table::CreateStandardTable(header, impl_->Out);
    for (const facade::Tag& t : tags) {
      table::Row row = {clean(t.Name), clean(t.Digest), table::HumanTimeSince(t.LastUpdated)};
      if (repos) row.insert(row.begin() + 1, repoName(*repos, t));
      table->Append(std::move(row));
    }
    table->Render();
    return OkStatus();
  }

  // Finds a tag's repository by comparing the parent part of the tag's ID with the repository IDs.
  // No match, or a match with an empty name, gives "unknown".
  static std::string repoName(const std::vector<facade::Repo>& repos, const facade::Tag& tag) {
    std::string parent = ::zolva::images::ParentID(tag.ID);
    for (const facade::Repo& r : repos) {
      if (r.ID == parent && !r.Name.empty()) return clean(r.Name);
    }
    return "unknown";
  }

  std::unique_ptr<Interactive> impl_;
  std::string groupID_;
};

// What print writes: the default table, and these.
const std::vector<std::string> kTagFormats = {"", "table", "json", "id"};

std::unique_ptr<cli::Command> ImagesTagsList() {
  // Holds the flag values and the session. The flags are bound to addresses inside it, and the
  // callbacks' shared pointers keep it alive as long as the command needs them.
  struct State {
    ListTagsOptions opts;
    std::unique_ptr<Impl> impl;
  };
  auto s = std::make_shared<State>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({"[--repo=REPO_NAME]", "[--public | --parent=PARENT_NAME|PARENT_ID]",
                          "[--updated-within=DURATION]", "[--show-dates]", "[--show-epochs]", "[--show-referrers]",
                          "[--show-vcs-snapshots]", "[--active-only]", output::OutputOptions::Use(kTagFormats)}),
      "List tags from repositories using --parent, --public, or --repo flags.");
  output::RefuseOtherFormats(*cmd, kTagFormats);
  cmd->aliases = reserved::List.Aliases();
  cmd->args = argrules::NoArgs;
  cmd->disable_flags_in_use_line = true;
  cmd->pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    s->impl = std::make_unique<Impl>(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    return OkStatus();
  };
  cmd->run = [s](cli::Command& c, const cli::Args&) -> Status {
    // The target is settled before the spinner starts, and a failure here returns with no spinner
    // to stop. Its `parentID` becomes the fixed group of the listing.
    ZOLVA_ASSIGN_OR_RETURN(ListTarget target, resolveListTarget(c, *s->impl, s->opts.Images.Repos));
    spinnerctx::StopFunc stop = spinnerctx::StartWithDelay(c.GetContext(), spinnerctx::kDefaultDelay);
    imagesTagsImpl tags(std::move(target.impl), target.parentID);
    // The result is held rather than returned at once, so that `stop` runs after failure as well
    // as success.
    Status listed = tags.ListTagsByFlags(c.GetContext(), s->opts);
    stop();
    return listed;
  };
  s->opts.Images.AddFlags(*cmd);
  cmd->LocalFlags().BoolVar(&s->opts.All, "all", "", false, kAllHelp);
  return cmd;
}

std::unique_ptr<cli::Command> ImagesTagsResolve() {
  struct State {
    bool all = false;
    std::unique_ptr<Impl> impl;
  };
  auto s = std::make_shared<State>();
  auto cmd = std::make_unique<cli::Command>("resolve IMAGE_REF", "Resolve tags for a specific image reference.");
  output::RefuseOtherFormats(*cmd, kTagFormats);
  cmd->args = argrules::ExactArgs(1);
  cmd->disable_flags_in_use_line = true;
  cmd->pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    s->impl = std::make_unique<Impl>(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    return OkStatus();
  };
  cmd->run = [s](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    // Parsed here to choose the credentials before any request; `ListTags` parses the same text
    // again for its own use.
    Result<oci::Reference> ref = oci::ParseReference(args[0]);
    if (!ref.ok()) {
      return WrapText(ref.error(), fmt::format("invalid image reference: {} ({})", args[0], ref.error().Message()));
    }
    std::unique_ptr<Interactive> impl;
    std::string publicHost = ::zolva::images::RegistryHost(endpoints::kDefaultRegistry);
    // Both the host and the organization must match. The prefix ends in a slash, so "zolvane/curl"
    // qualifies but "zolvane-dev/curl" does not.
    if (ref->RegistryStr() == publicHost && ref->Context().path.starts_with(kPublicOrganization)) {
      ZOLVA_ASSIGN_OR_RETURN(impl, publicPullerImpl(ctx, *s->impl));
    } else {
      // Other references use a session built from the command's own settings, with its clients
      // loaded before the listing needs them.
      impl = std::make_unique<Interactive>(*s->impl);
      impl->LoadZolvaneClientsOrDie(ctx);
    }
    spinnerctx::StopFunc stop = spinnerctx::StartWithDelay(ctx, spinnerctx::kDefaultDelay);
    // No group ID is given, so `ListTags` works it out from the organization in the reference.
    imagesTagsImpl tags(std::move(impl));
    Status listed = tags.ListTags(ctx, args[0], s->all);
    stop();
    return listed;
  };
  cmd->LocalFlags().BoolVar(&s->all, "all", "", false, kAllHelp);
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> ImagesTags() {
  auto cmd = std::make_unique<cli::Command>("tags", "Tags related commands for images.");
  cmd->aliases = {"tag"};
  cmd->long_help = "Commands for listing and resolving image tags.";
  // The parent command sets no `run` of its own. Each subcommand creates its own state, so the two
  // `--all` flags do not share a value.
  cmd->AddCommand(ImagesTagsList());
  cmd->AddCommand(ImagesTagsResolve());
  return cmd;
}

}  // namespace zolva::commands::images
