/*
 * Resolves a repository or an image tag from a command's argument, or asks for one when the
 * argument is empty. In both pickers ValidateOrSelect is the fork: a value goes to Validate, an
 * empty one to Select, and both fetch lists through a private list() that converts service errors.
 * Repository choices end in selectFrom, which settles lists of zero or one entry itself and opens
 * the selector only for longer ones. Tag lists are filtered before either path sees them.
 */
#include "cmdkit/repo_picker.h"

#include <ostream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "frame/impl.h"
#include "frame/interactive.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "frame/zolverr.h"
#include "cmdkit/picker_common.h"
#include "platform/bundles/bundles.h"
#include "platform/connection/connection.h"
#include "platform/facade/facade.h"
#include "platform/facade/internal/uidp_convert.h"
#include "platform/registry/registry_v1_clients.h"
#include "primitives/uidp/uidp.h"
#include "ui/listselector.h"

namespace zolva::interactive {

namespace facade = platform::facade;

namespace {

// An error that carries no RPC status counts as something other than not-found, so Validate
// reports it and does not go on to the name search.
bool isNotFound(const Error& err) {
  std::optional<RpcStatus> status = FindRpcStatus(err);
  return status && status->code == rpccode::kNotFound;
}

// The length test has to come first because sizes are unsigned: for ".sig" against "v1", 2 - 4
// would wrap around and substr would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The conditional chooses which of the two members the assignment writes; the other keeps its
// default, so a filter never asks for children and descendants at once.
facade::UIDPFilter under(std::string_view parent, bool recursive) {
  facade::UIDPFilter filter;
  (recursive ? filter.DescendantsOf : filter.ChildrenOf) = std::string(parent);
  return filter;
}

class interactiveRepo : public Repo {
 public:
  interactiveRepo(std::shared_ptr<facade::ReposClient> client, std::shared_ptr<facade::GroupsClient> groups,
                  std::istream& in, printable::Writer out)
      : client_(std::move(client)), groups_(std::move(groups)), in_(in), out_(out) {}

  // Unlike Validate, this puts parent into the filter as it stands, so a caller holding a group's
  // name or path has to resolve it to a UIDP first.
  Result<facade::Repo> Select(const Context& ctx, std::string_view prompt, std::string_view parent,
                              bool recursive) override {
    facade::RepoListOptions opts;
    if (!parent.empty()) opts.UIDP = under(parent, recursive);
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Repo> repos, list(ctx, opts));
    return selectFrom(repos, prompt, recursive);
  }

  // Tries the value as an identifier, then as a name. The identifier lookup does not consult
  // parent; only the name search is confined to it.
  Result<facade::Repo> Validate(const Context& ctx, std::string_view parent, std::string_view value,
                                bool recursive) override {
    if (uidp::Valid(value)) {
      Result<facade::Repo> got = client_->GetRepo(ctx, std::string(value));
      if (got.ok()) return got;
      // An identifier the registry does not know may still be a name.
      if (!isNotFound(got.error())) return zolverr::Proto(got.error());
    }
    facade::RepoListOptions opts;
    opts.Name = std::string(value);
    if (!parent.empty()) {
      // The filter needs a group's identifier while parent may be a path or a name, so a group
      // picker on the same streams resolves it. If that fails, its error ends the lookup before
      // any repository is listed.
      std::shared_ptr<Group> picker = NewGroup(groups_, in_, out_, /*showOrgsOnly=*/false);
      ZOLVA_ASSIGN_OR_RETURN(facade::Group group, picker->Validate(ctx, parent));
      opts.UIDP = under(group.ID, recursive);
    }
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Repo> repos, list(ctx, opts));
    // A single match is what the user asked for, so it is returned here without a word; selectFrom
    // would announce it as the only one available.
    if (repos.size() == 1) return repos.front();
    if (repos.empty()) {
      return zolverr::New(Error(), zolverr::kCodeNotFound,
                          fmt::format("no repo instance found for {}", gotext::Quote(value)));
    }
    // At least two matches remain, so selectFrom goes straight to the selector. Three repositories
    // that share a name give a prompt starting "Found 3 matching repo instances".
    return selectFrom(repos,
                      fmt::format("Found {} matching repo instances with the name {}, which one?", repos.size(),
                                  gotext::Quote(value)),
                      recursive);
  }

  Result<facade::Repo> ValidateOrSelect(const Context& ctx, std::string_view prompt, std::string_view parent,
                                        std::string_view value, bool recursive) override {
    if (!value.empty()) return Validate(ctx, parent, value, recursive);
    Result<facade::Repo> picked = Select(ctx, prompt, parent, recursive);
    // An interrupt passes through unchanged so that callers can still recognize it. Other failures
    // of Select, an empty list and a failed listing among them, become "invalid selection"; errors
    // from Validate have already returned as they are.
    if (!picked.ok() && !isInterrupt(picked.error())) {
      return zolverr::New(picked.error(), zolverr::kCodeSelectionCanceled, "invalid selection");
    }
    return picked;
  }

 private:
  Result<std::vector<facade::Repo>> list(const Context& ctx, const facade::RepoListOptions& opts) {
    Result<std::vector<facade::Repo>> got = client_->ListRepos(ctx, &opts);
    if (!got.ok()) return zolverr::Proto(got.error());
    return got;
  }

  // Here recursive affects only how the rows are drawn, since the list has been fetched by now.
  Result<facade::Repo> selectFrom(const std::vector<facade::Repo>& repos, std::string_view prompt, bool recursive) {
    if (repos.empty()) {
      return zolverr::New(Error(), zolverr::kCodeNothingToSelect, "no repo instances to select from");
    }
    if (repos.size() == 1) {
      // What was chosen for the user is said in every format.
      printable::Stated(out_)
          .Printf("One repo instance available, selecting {} (id: {})\n\n", repos.front().Name, repos.front().ID)
          .flush();
      return repos.front();
    }
    Result<facade::Repo> picked = SelectRepo(repos, prompt, in_, out_, recursive);
    // A cancel inside the selector gets the picker's own wording; other errors, interrupts
    // included, go back untouched for ValidateOrSelect to sort out.
    if (!picked.ok() && Is(picked.error(), ui::listselector::ErrCanceled())) {
      return zolverr::SelectionCanceled("Repo instance");
    }
    return picked;
  }

  std::shared_ptr<facade::ReposClient> client_;
  // Used only to resolve the parent of a name search; shared because each such search hands it to
  // a new group picker.
  std::shared_ptr<facade::GroupsClient> groups_;
  std::istream& in_;
  printable::Writer out_;
};

// Gets its tag names from a function rather than a client, so the picking rules do not depend on
// how the registry is reached.
class interactiveTag : public Tag {
 public:
  interactiveTag(TagNames names, std::istream& in, printable::Writer out) : names_(std::move(names)), in_(in), out_(out) {}

  Result<std::string> Select(const Context& ctx, std::string_view prompt, std::string_view repoID) override {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> tags, list(ctx, repoID, ""));
    // Also the outcome for a repository that holds nothing but artifact tags, because list() has
    // dropped them by now.
    if (tags.empty()) return zolverr::New(Error(), zolverr::kCodeNotFound, "no image tags found in repository");
    // The count is taken after filtering: "v1" and "v1.sig" leave one tag, which is chosen without
    // a question.
    if (tags.size() == 1) {
      printable::Stated(out_).Printf("One tag available, selecting {}\n\n", tags.front()).flush();
      return tags.front();
    }
    Result<std::string> picked = SelectTag(tags, prompt, in_, out_);
    if (picked.ok()) return picked;
    if (Is(picked.error(), ui::listselector::ErrCanceled())) return zolverr::SelectionCanceled("Tag");
    if (isInterrupt(picked.error())) return picked.error();
    return zolverr::New(picked.error(), zolverr::kCodeSelectionCanceled, "failed to select tag");
  }

  // Compares names exactly even though the source was asked for this name, so a looser match there
  // cannot slip through. "v1.sig" is reported as not found even where it exists, because list()
  // removes it first.
  Result<std::string> Validate(const Context& ctx, std::string_view repoID, std::string_view name) override {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> tags, list(ctx, repoID, name));
    for (const std::string& tag : tags)
      if (tag == name) return std::string(name);
    return zolverr::New(Error(), zolverr::kCodeNotFound, fmt::format("tag {} not found", gotext::Quote(name)));
  }

  Result<std::string> ValidateOrSelect(const Context& ctx, std::string_view prompt, std::string_view repoID,
                                       std::string_view value) override {
    if (!value.empty()) return Validate(ctx, repoID, value);
    Result<std::string> picked = Select(ctx, prompt, repoID);
    if (!picked.ok() && isInterrupt(picked.error())) return picked.error();
    if (!picked.ok()) return zolverr::New(picked.error(), zolverr::kCodeSelectionCanceled, "invalid tag selection");
    // Select hands on whatever name was listed, so an empty one is stopped here before a command
    // can use it as a tag.
    if (picked->empty()) return zolverr::New(Error(), zolverr::kCodeInvalidArgument, "TAG is required");
    return picked;
  }

 private:
  // The image tags of the repository, artifact tags left out.
  Result<std::vector<std::string>> list(const Context& ctx, std::string_view repoID, std::string_view name) {
    Result<std::vector<std::string>> got = names_(ctx, std::string(repoID), std::string(name));
    if (!got.ok()) return zolverr::Proto(got.error());
    // Filtering in the shared path keeps Select and Validate agreed on what counts as a tag.
    return filterImageTags(*got);
  }

  TagNames names_;
  std::istream& in_;
  printable::Writer out_;
};

}  // namespace

// Looks only at the end of the name and minds case: "v1.sig" is dropped, while "v1.sig2" and
// "v1.SIG" stay. The order of the remaining tags is kept.
std::vector<std::string> filterImageTags(const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  for (const std::string& tag : tags) {
    if (endsWith(tag, ".sbom") || endsWith(tag, ".att") || endsWith(tag, ".sig")) continue;
    kept.push_back(tag);
  }
  return kept;
}

// Gives the selector cleaned text to draw but finds the result by its position in repos, so the
// caller receives the record with its fields untouched, and repositories with equal names stay
// distinct.
Result<facade::Repo> SelectRepo(const std::vector<facade::Repo>& repos, std::string_view prompt, std::istream& in,
                                printable::Writer out, bool recursive) {
  if (repos.empty()) return ui::listselector::ErrInputListIsEmpty();
  std::vector<ui::listselector::Item> items;
  for (size_t i = 0; i < repos.size(); ++i) {
    std::string name = style::SanitizeStripNewlines(repos[i].Name);
    ui::listselector::Item item;
    // A recursive listing can bring together equal names from different folders, so the id is
    // added to tell the rows apart.
    item.Display = recursive ? fmt::format("[{}] (id: {})", name, style::SanitizeStripNewlines(repos[i].ID))
                             : fmt::format("[{}]", name);
    item.Identity = repos[i].ID;
    item.Value = name;
    item.Index = static_cast<long>(i);
    items.push_back(std::move(item));
  }
  ZOLVA_ASSIGN_OR_RETURN(ui::listselector::Item chosen,
                         ui::listselector::Single(items, in, printable::ToolkitStream(out),
                                                  {ui::listselector::WithPrompt(std::string(prompt)),
                                                   ui::listselector::WithKind("Repo")}));
  // The sign is tested before the cast, since a negative index would turn into a huge size_t;
  // together the two tests keep the access below within repos.
  if (chosen.Index < 0 || static_cast<size_t>(chosen.Index) >= repos.size()) return ui::listselector::ErrNoSelection();
  return repos[static_cast<size_t>(chosen.Index)];
}

Result<std::string> SelectTag(const std::vector<std::string>& tags, std::string_view prompt, std::istream& in,
                              printable::Writer out) {
  if (tags.empty()) return ui::listselector::ErrInputListIsEmpty();
  // Runs parallel to tags: shown[i] is the cleaned form of tags[i]. The selector returns only
  // text, so the position in this list is the way back to the raw name.
  std::vector<std::string> shown;
  for (const std::string& tag : tags) shown.push_back(style::SanitizeStripNewlines(tag));
  ZOLVA_ASSIGN_OR_RETURN(std::string chosen,
                         ui::listselector::String(shown, in, printable::ToolkitStream(out),
                                                  {ui::listselector::WithPrompt(std::string(prompt)),
                                                   ui::listselector::WithKind("Tag")}));
  // Hand back the name as the registry knows it.
  for (size_t i = 0; i < shown.size(); ++i)
    if (shown[i] == chosen) return tags[i];
  return chosen;
}

std::shared_ptr<Repo> NewRepo(std::shared_ptr<facade::ReposClient> repos, std::shared_ptr<facade::GroupsClient> groups,
                              std::istream& in, printable::Writer out) {
  return std::make_shared<interactiveRepo>(std::move(repos), std::move(groups), in, out);
}

std::shared_ptr<Tag> NewTag(TagNames names, std::istream& in, printable::Writer out) {
  return std::make_shared<interactiveTag>(std::move(names), in, out);
}

// Dereferences impl.In, so the command's input must be set before a picker is built.
std::shared_ptr<Repo> NewRepoForImpl(const Impl& impl) {
  return NewRepo(facade::FacadeRepos(impl.Clients), facade::FacadeGroups(impl.Clients), *impl.In, impl.Err);
}

std::shared_ptr<Tag> NewTagForImpl(const Impl& impl) {
  // Copied into the lambda so that the clients live as long as the picker does, independently of
  // impl.
  std::shared_ptr<facade::Clients> clients = impl.Clients;
  TagNames names = [clients](const Context& ctx, const std::string& repoID,
                             const std::string& name) -> Result<std::vector<std::string>> {
    namespace v1 = ::zolvane::platform::registry;
    v1::TagFilter filter;
    filter.mutable_uidp()->set_children_of(repoID);
    filter.set_name(name);
    v1::TagList list;
    auto& stub = clients->V1().Registry().Registry();
    // Builds the full gRPC method name, "/<service>/ListTags", with the service part taken from
    // the generated class so that it follows the proto definition.
    std::string method = "/" + std::string(v1::Registry::service_full_name()) + "/ListTags";
    Status called = platform::connection::Call(ctx, *clients->V1().Connection(), method, stub,
                                               &v1::Registry::StubInterface::ListTags, filter, &list);
    if (!called.ok()) return called.error();
    std::vector<std::string> tags;
    for (const v1::Tag& tag : list.items()) tags.push_back(tag.name());
    return tags;
  };
  return NewTag(std::move(names), *impl.In, impl.Err);
}

}  // namespace zolva::interactive

namespace zolva {

// Passes itself as the Impl, so the clients and streams must be in place before the picker is
// built.
interactive::Repo& Interactive::Repo() {
  return Lazy(repo_, [this] { return interactive::NewRepoForImpl(*this); });
}

interactive::Tag& Interactive::Tag() {
  return Lazy(tag_, [this] { return interactive::NewTagForImpl(*this); });
}

}  // namespace zolva
