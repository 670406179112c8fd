// zolva vms list: the VM repositories and tags of a group, as a tree that
// reads each tag's platforms and artifacts from the registry, or as the
// tag listings' other forms.
#include <algorithm>
#include <map>
#include <mutex>

#include "base/gotext.h"
#include "base/taskgroup.h"
#include "commands/images/images.h"
#include "commands/images/repo_tags.h"
#include "commands/options/vms.h"
#include "commands/reserved/reserved.h"
#include "commands/vms/vms.h"
#include "frame/argrules.h"
#include "frame/output.h"
#include "cmdkit/group_picker.h"
#include "frame/spinnerctx.h"
#include "frame/zolverr.h"
#include "oci/types.h"
#include "platform/facade/facade.h"

namespace zolva::commands::vms {

namespace facade = platform::facade;
using images::clean;
using images::RepoTags;

namespace {

// Registry fetches of one level (tags of a repository, platform indexes of
// a tag) that may run at once.
constexpr int kFetchLimit = 10;

struct vmArtifact {
  std::string Digest, ArtifactType;
};
// One platform of a tag: the digest of its index and the artifacts that index lists.
struct vmArchIndex {
  std::string Digest, Architecture;
  std::vector<vmArtifact> Artifacts;  // ordered by ArtifactType
};

// Gathers repositories, then tags, then group names into `listing_`, and prints that in the
// requested format. The platform API supplies all of this; the registry is read for the tree
// format alone, to find what each tag contains.
class vmsListImpl {
 public:
  // `impl` is kept by reference and must outlive this object, and its Clients must be loaded
  // before List is called.
  vmsListImpl(Interactive& impl, std::shared_ptr<Fetcher> fetcher) : impl_(impl), fetcher_(std::move(fetcher)) {}

  Status List(const Context& ctx, const std::string& scope, const options::ListVMsOptions& opts) {
    facade::Clients& clients = *impl_.Clients;
    facade::RepoListOptions ro;
    ro.Name = opts.Ref.Repo;
    if (!scope.empty()) {
      // ChildrenOf matches repositories directly in the group, DescendantsOf those in its
      // subgroups too. With an empty scope no filter is set, and the listing is not tied to a
      // group.
      ro.UIDP = opts.Recursive ? facade::UIDPFilter{.DescendantsOf = scope} : facade::UIDPFilter{.ChildrenOf = scope};
    }
    Result<std::vector<facade::Repo>> repos = clients.ListRepos(ctx, &ro);
    if (!repos.ok()) return zolverr::Proto(repos.error());
    // An empty result is reported as an error, worded by whether a repository name was asked for.
    if (repos->empty()) {
      if (!opts.Ref.Repo.empty()) return Errorf("no VMs found matching repo {}", gotext::Quote(opts.Ref.Repo));
      return NewError("no VMs found");
    }
    ZOLVA_ASSIGN_OR_RETURN(std::vector<std::vector<facade::Tag>> tags, listTags(ctx, clients, *repos, scope, opts));
    std::shared_ptr<facade::GroupsClient> groups = facade::FacadeGroups(impl_.Clients);
    // Without a tag in the reference every tag is kept; otherwise the name must match exactly.
    auto named = [&](const RepoTags&, const facade::Tag& t) { return opts.Ref.Tag.empty() || t.Name == opts.Ref.Tag; };
    ZOLVA_RETURN_IF_ERROR(listing_.Collect(ctx, *groups, *repos, std::move(tags), named));
    // Checked only when a tag was asked for, so a plain listing of repositories that have no tags
    // is not an error.
    if (!opts.Ref.Tag.empty() && !listing_.AnyTags()) {
      return Errorf("no VMs found matching tag {}", gotext::Quote(opts.Ref.Tag));
    }
    return print(ctx);
  }

 private:
  // Returns one list per repository, in the order of `repos`, when a repository name was given,
  // and otherwise a single list holding the tags of the whole scope. The second form costs one
  // request however many repositories there are.
  Result<std::vector<std::vector<facade::Tag>>> listTags(const Context& ctx, facade::Clients& clients,
                                                           const std::vector<facade::Repo>& repos,
                                                           const std::string& scope,
                                                           const options::ListVMsOptions& opts) {
    auto query = [&](std::optional<facade::UIDPFilter> uidp) -> Result<std::vector<facade::Tag>> {
      facade::TagListOptions o;
      o.UIDP = std::move(uidp);
      o.ExcludeReferrers = o.ExcludeDates = o.ExcludeEpochs = o.ExcludeVCSSnapshots = true;
      Result<std::vector<facade::Tag>> tags = clients.ListTags(ctx, &o);
      if (!tags.ok()) return zolverr::Proto(tags.error());
      return tags;
    };
    std::vector<std::vector<facade::Tag>> lists;
    if (!opts.Ref.Repo.empty()) {
      for (const facade::Repo& repo : repos) {
        // Tags are direct children of their repository, so ChildrenOf is enough here. The first
        // failing query ends the listing.
        ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Tag> t, query(facade::UIDPFilter{.ChildrenOf = repo.ID}));
        lists.push_back(std::move(t));
      }
      return lists;
    }
    std::optional<facade::UIDPFilter> under;
    // Tags sit below repositories, not directly below the group, so DescendantsOf is needed even
    // when --recursive is off.
    if (!scope.empty()) under = facade::UIDPFilter{.DescendantsOf = scope};
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Tag> all, query(under));
    lists.push_back(std::move(all));
    return lists;
  }

  // Reads `listing_`, so Collect must have succeeded first. An empty format means the tree.
  Status print(const Context& ctx) {
    const std::string& format = impl_.OutputFormat;
    std::string host = images::registryHost();
    if (format == "id") {
      for (const RepoTags* r : listing_.Ordered())
        for (const facade::Tag& t : r->tags) impl_.Println(t.ID);
      return OkStatus();
    }
    if (format == "csv") {
      listing_.PrintCSV(impl_);
      return OkStatus();
    }
    if (format == "json") return listing_.PrintJSON(impl_);
    if (format == "tree" || format.empty()) return printTree(ctx, host);
    if (format == "table" || format == "wide") {
      listing_.PrintTable(impl_, host, format == "wide", /*showDeprecated=*/false);
      return OkStatus();
    }
    if (format == "terse") {
      listing_.PrintTerse(impl_, host);
      return OkStatus();
    }
    return Errorf("format option {} is not implemented", gotext::Quote(format));
  }

  // Fetches a repository's tag structures in parallel, then adds the nodes one after another in
  // ByDigest order, so the tree's order does not depend on which fetch finishes first. The tree is
  // printed once, after all repositories are in it; an error from AddRepoNodes means none of it is
  // printed.
  Status printTree(const Context& ctx, const std::string& host) {
    std::unique_ptr<pathtree::Tree> tree = pathtree::New();
    tree->Mode = pathtree::kModeValue;
    for (const RepoTags* r : listing_.Ordered()) {
      const facade::Repo& repo = *r->repo;
      ZOLVA_RETURN_IF_ERROR(listing_.AddRepoNodes(*tree, repo, host));
      std::vector<const facade::Tag*> tags = ByDigest(*r);
      std::map<std::string, std::vector<vmArchIndex>> structures = fetchStructures(ctx, host, repo, tags);
      // operator[] yields an empty list for a tag whose fetch failed, so the tag still appears,
      // without platforms below it.
      for (const facade::Tag* t : tags) addTagNodes(*tree, repo, *t, structures[t->ID]);
    }
    impl_.Print(tree->String());
    return OkStatus();
  }

  // The platforms of every tag, at most kFetchLimit tags at once; a tag
  // that cannot be read gets one warning line and no platforms.
  std::map<std::string, std::vector<vmArchIndex>> fetchStructures(const Context& ctx, const std::string& host,
                                                                   const facade::Repo& repo,
                                                                   const std::vector<const facade::Tag*>& tags) {
    // Guards both `byTag` and the warnings, which the tasks would otherwise write at the same
    // time.
    std::mutex mu;
    std::map<std::string, std::vector<vmArchIndex>> byTag;
    std::string groupPath = listing_.GroupPath(repo);
    TaskGroup group(ctx, kFetchLimit);
    for (const facade::Tag* t : tags) {
      // `t` is captured by value because the loop variable is gone by the time the task may run.
      // The other captures are references to locals and parameters, valid because Wait() returns
      // before this function does.
      group.Go([&, t](const Context& c) -> Error {
        Result<std::vector<vmArchIndex>> s = fetchVMManifestStructure(c, host, groupPath, repo.Name, t->Name);
        // Taken after the fetch, so that the slow part runs in parallel and only the recording of
        // its result is serialised.
        std::lock_guard<std::mutex> held(mu);
        if (!s.ok()) {
          impl_.Warnf("Warning: failed to fetch manifest for {}:{}: {}\n", clean(repo.Name), clean(t->Name),
                      clean(s.error().Message()));
        } else {
          byTag[t->ID] = std::move(*s);
        }
        // Failures are dealt with above, so the task reports none to the group and one unreadable
        // tag does not fail the listing.
        return Error();
      });
    }
    (void)group.Wait();
    return byTag;
  }

  // Reads a tag's top index and then each nested platform index. A failure at the top is returned
  // to the caller, while entries of other media types are skipped. Each call has its own task
  // group, so with 10 tags in progress and 10 platforms each, up to 100 platform fetches can
  // overlap.
  Result<std::vector<vmArchIndex>> fetchVMManifestStructure(const Context& ctx, const std::string& host,
                                                            const std::string& groupPath, const std::string& repo,
                                                            const std::string& tag) {
    std::string ref = fmt::format("{}/{}/{}:{}", host, groupPath, repo, tag);
    Result<std::string> raw = fetcher_->FetchManifest(ctx, ref);
    if (!raw.ok()) return Wrapf(raw.error(), "failed to fetch manifest for {}", ref);
    Result<oci::IndexManifest> top = oci::ParseIndexManifest(*raw);
    if (!top.ok()) return Wrap(top.error(), "failed to parse top-level index");
    std::vector<vmArchIndex> out;
    if (top->media_type != kIndexMediaType) return out;  // not a VM image

    std::mutex mu;
    TaskGroup group(ctx, kFetchLimit);
    for (const oci::Descriptor& entry : top->manifests) {
      if (entry.media_type != kIndexMediaType) continue;
      group.Go([&, entry](const Context& c) -> Error {
        Result<vmArchIndex> arch = fetchArchIndex(c, fmt::format("{}/{}/{}", host, groupPath, repo), entry);
        // An unreadable platform index is left out without a word.
        if (arch.ok()) {
          std::lock_guard<std::mutex> held(mu);
          out.push_back(std::move(*arch));
        }
        return Error();
      });
    }
    (void)group.Wait();
    // Tasks append in the order they finish, so sorting by architecture is what gives the output
    // its order. It must follow Wait(), when no task is still writing to `out`.
    std::sort(out.begin(), out.end(),
              [](const vmArchIndex& a, const vmArchIndex& b) { return a.Architecture < b.Architecture; });
    return out;
  }

  Result<vmArchIndex> fetchArchIndex(const Context& ctx, const std::string& repository, const oci::Descriptor& entry) {
    vmArchIndex arch;
    // The entry may have no platform, or one with an empty architecture; both are shown as
    // "unknown".
    arch.Architecture = entry.platform && !entry.platform->architecture.empty() ? entry.platform->architecture : "unknown";
    arch.Digest = entry.digest.String();
    ZOLVA_ASSIGN_OR_RETURN(std::string raw, fetcher_->FetchManifest(ctx, repository + "@" + arch.Digest));
    ZOLVA_ASSIGN_OR_RETURN(oci::IndexManifest index, oci::ParseIndexManifest(raw));
    for (const oci::Descriptor& m : index.manifests) {
      if (m.media_type != kManifestMediaType) continue;
      auto type = m.annotations.find(kArtifactTypeAnnotation);
      // A missing annotation is also shown as "unknown". That is a display label: `vms get`
      // matches the annotation itself and skips manifests that lack one.
      arch.Artifacts.push_back({m.digest.String(), type == m.annotations.end() ? "unknown" : type->second});
    }
    // The stable sort keeps artifacts of the same type in the order the index lists them.
    std::stable_sort(arch.Artifacts.begin(), arch.Artifacts.end(),
                     [](const vmArtifact& a, const vmArtifact& b) { return a.ArtifactType < b.ArtifactType; });
    return arch;
  }

  // digest / tag / platform index / platform / artifact / type; a node
  // already present stops its branch, except a shared digest node (several
  // tags on one digest) and a repeated type node.
  void addTagNodes(pathtree::Tree& tree, const facade::Repo& repo, const facade::Tag& tag,
                   const std::vector<vmArchIndex>& archs) {
    std::string digest = clean(tag.Digest);
    // Keys are built by appending to the parent's key, so the same digest in two repositories gets
    // two nodes, and the same platform index under two tags gets one node for each.
    std::string digestKey = repo.ID + "/" + digest;
    (void)tree.Add(digestKey, digest, "");
    std::string tagKey = digestKey + "/" + clean(tag.Name);
    if (!tree.Add(tagKey, clean(tag.Name), "").ok()) return;
    for (const vmArchIndex& a : archs) {
      std::string indexKey = tagKey + "/" + a.Digest;
      if (!tree.Add(indexKey, a.Digest, "").ok()) continue;
      std::string arch = clean(a.Architecture);
      // The dash keeps the platform within one segment of the slash-joined key: "arm64" gives the
      // segment "linux-arm64" and the label "linux/arm64". Only the architecture comes from the
      // index.
      std::string platformKey = indexKey + "/linux-" + arch;
      if (!tree.Add(platformKey, "linux/" + arch, "").ok()) continue;
      for (const vmArtifact& art : a.Artifacts) {
        std::string artKey = platformKey + "/" + art.Digest;
        if (!tree.Add(artKey, art.Digest, "").ok()) continue;
        std::string type = clean(art.ArtifactType);
        (void)tree.Add(artKey + "/" + type, type, "");
      }
    }
  }

  Interactive& impl_;
  std::shared_ptr<Fetcher> fetcher_;
  // Filled by Collect in List; the print methods afterwards only read from it.
  images::RepoTagListing listing_;
};

// The scope of the listing: the group the reference's parent names, or
// none when the parent is better read as a repository name.
Result<std::string> resolveScope(const Context& ctx, Interactive& impl, options::ListVMsOptions& opts) {
  if (opts.Ref.Parent.empty()) return std::string();
  Result<facade::Group> group = impl.Group().Validate(ctx, opts.Ref.Parent);
  // The validated ID becomes the scope, whatever form the parent was typed in.
  if (group.ok()) return group->ID;
  const options::ListVMsOptions& o = opts;
  // The parent must be a group if the root option is set, if a name, tag or digest follows it, or
  // if the text ends in a slash. The raw input is examined because "org1" and "org1/" both parse
  // to Parent "org1", and only the slash tells them apart.
  bool namesGroup = o.Root || !o.Ref.Repo.empty() || !o.Ref.Tag.empty() || !o.Ref.Digest.empty() ||
                    (!o.ReferenceInput.empty() && o.ReferenceInput.back() == '/');
  if (namesGroup) return group.error();
  // A bare word that is no group is retried as a repository name: "vm1" moves from Parent to Repo
  // and the search runs without a scope. This changes the caller's options, so it has to happen
  // before List reads them.
  opts.Ref.Repo = opts.Ref.Parent;
  opts.Ref.Parent.clear();
  return std::string();
}

}  // namespace

std::unique_ptr<cli::Command> VMsList(std::shared_ptr<Fetcher> fetcher) {
  // Kept alive by the callbacks that share it. pre_run parses the reference and creates `impl`;
  // run depends on both.
  struct State {
    options::ListVMsOptions opts;
    std::unique_ptr<Interactive> impl;
    std::shared_ptr<Fetcher> fetcher;
  };
  auto s = std::make_shared<State>();
  s->fetcher = std::move(fetcher);
  // The empty entry stands for no --output given, which prints the tree. The same list feeds the
  // usage text and the check on the flag, so a format added to print() has to be added here too.
  const std::vector<std::string> formats = {"", "table", "tree", "wide", "id", "json", "csv", "terse"};
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({"[REFERENCE]", "[-R/--root]", "[--recursive]", output::OutputOptions::Use(formats)}),
      "List virtual machines from Zolvane registries.");
  output::RefuseOtherFormats(*cmd, formats);
  cmd->aliases = reserved::List.Aliases();
  cmd->args = argrules::MaximumNArgs(1);
  cmd->disable_flags_in_use_line = true;
  cmd->pre_run = [s](cli::Command& c, const cli::Args& args) -> Status {
    // The reference is optional; MaximumNArgs(1) rules out a second one.
    if (!args.empty()) s->opts.ReferenceInput = args[0];
    if (Status parsed = s->opts.ParseReference(); !parsed.ok()) {
      return argrules::InvalidArgument(parsed.error().Message(), c);
    }
    s->impl = std::make_unique<Interactive>(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    return OkStatus();
  };
  cmd->run = [s](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    // Must come first: resolving the scope and listing both use the platform clients.
    s->impl->LoadZolvaneClientsOrDie(ctx);
    // Resolved before the spinner starts, since this macro returns early on error and would skip
    // stop().
    ZOLVA_ASSIGN_OR_RETURN(std::string scope, resolveScope(ctx, *s->impl, s->opts));
    spinnerctx::StopFunc stop = spinnerctx::StartWithDelay(ctx, spinnerctx::kDefaultDelay);
    vmsListImpl list(*s->impl, s->fetcher);
    // The status is stored rather than returned directly, so the spinner is stopped on failure
    // too.
    Status listed = list.List(ctx, scope, s->opts);
    stop();
    return listed;
  };
  s->opts.AddFlags(*cmd);
  return cmd;
}

}  // namespace zolva::commands::vms
