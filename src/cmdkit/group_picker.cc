/*
 * Turns what a user typed, or picks from a list, into one group, worded as a folder or an
 * organization. ValidateOrSelect sends a non-empty value to Validate, which tries it as an
 * identifier, then as a slash-separated path or a plain name; an empty value goes to Select, which
 * lists the groups. Select and an ambiguous name both end in SelectFrom, which prompts through
 * SelectGroup when more than one entry is left. The organizations-only switch is read at each
 * call, so changing it affects later wording and what Select lists.
 */
#include "cmdkit/group_picker.h"

#include <optional>
#include <ostream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "frame/impl.h"
#include "frame/interactive.h"
#include "frame/tree_select.h"
#include "frame/zolverr.h"
#include "cmdkit/picker_common.h"
#include "primitives/pathtree/pathtree.h"
#include "primitives/uidp/uidp.h"
#include "primitives/validation/validation.h"
#include "ui/listselector.h"

namespace zolva::interactive {

namespace facade = platform::facade;

namespace {


// The size test must come first: with a longer suffix the unsigned subtraction would wrap round to
// a huge offset. An empty suffix matches any text.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

class interactiveGroup : public interactive::Group {
 public:
  interactiveGroup(std::shared_ptr<facade::GroupsClient> client, std::istream& in, printable::Writer out, bool orgsOnly)
      : client_(std::move(client)), in_(in), out_(out), showOrgsOnly_(orgsOnly) {}

  Result<facade::Group> Select(const Context& ctx, std::string_view prompt) override {
    facade::GroupListOptions opts;
    // Without the switch the filter stays unset, and the listing is not narrowed to the root.
    if (showOrgsOnly_) {
      opts.UIDP = facade::UIDPFilter{};
      opts.UIDP->InRoot = true;
    }
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Group> groups, list(ctx, opts));
    return SelectFrom(groups, prompt);
  }

  Result<facade::Group> SelectFrom(const std::vector<facade::Group>& groups, std::string_view prompt) override {
    if (groups.empty()) {
      return zolverr::New(Error(), zolverr::kCodeNothingToSelect, fmt::format("No {}s to select from.", kind()));
    }
    // A single group is returned without reading the input, so no answer is needed when there is
    // no real choice.
    if (groups.size() == 1) {
      const facade::Group& only = groups.front();
      // What was chosen for the user is said in every format.
      printable::Stated(out_).Printf("One {} available, selecting {} (id: {})\n\n", kind(), only.Name, only.ID).flush();
      return only;
    }
    Result<facade::Group> picked = SelectGroup(groups, prompt, kind(), in_, out_);
    // Only a cancelled prompt is reworded here. Other errors go back unchanged, which lets
    // ValidateOrSelect decide whether to wrap them.
    if (!picked.ok() && Is(picked.error(), ui::listselector::ErrCanceled())) {
      return zolverr::SelectionCanceled(showOrgsOnly_ ? "Organization" : "Folder");
    }
    return picked;
  }

  void SetShowOrgsOnly(bool orgsOnly) override { showOrgsOnly_ = orgsOnly; }

  Result<facade::Group> Validate(const Context& ctx, std::string_view value) override {
    // An identifier that is found wins over a group of the same name. A failed listing returns at
    // once; only an empty answer falls through to the path and name lookups.
    if (uidp::Valid(value)) {
      facade::GroupListOptions byID;
      byID.ID = std::string(value);
      ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Group> found, list(ctx, byID));
      if (!found.empty()) return found.front();
      // An identifier nobody knows may still be a name.
    }
    // This comes before the name check because validatePath checks each part by itself.
    if (value.find('/') != std::string_view::npos) return validatePath(ctx, value);
    Status named = validation::ValidateName(value);
    if (!named.ok()) {
      return zolverr::New(named.error(), zolverr::kCodeNothingLeft,
                          fmt::format("Invalid id or name for {} {}", kind(), gotext::Quote(value)));
    }
    facade::GroupListOptions byName;
    byName.Name = std::string(value);
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Group> matches, list(ctx, byName));
    if (matches.size() == 1) return matches.front();
    if (matches.empty()) {
      return zolverr::New(Error(), zolverr::kCodeNotFound,
                          fmt::format("No {} found for {}", kind(), gotext::Quote(value)));
    }
    // Show each match under its ancestors, so the user can tell them apart.
    std::vector<facade::Group> candidates;
    // Each match costs one more listing, and a failure in any of them ends the lookup. The results
    // are joined with their duplicates, so SelectFrom counts entries here, not distinct groups.
    for (const facade::Group& match : matches) {
      facade::GroupListOptions lineage;
      lineage.UIDP = facade::UIDPFilter{};
      lineage.UIDP->AncestorsOf = match.ID;
      ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Group> ancestors, list(ctx, lineage));
      candidates.insert(candidates.end(), ancestors.begin(), ancestors.end());
    }
    return SelectFrom(candidates, fmt::format("Found {} matching {}s with the name {}, which one?", matches.size(),
                                              kind(), gotext::Quote(value)));
  }

  Result<facade::Group> ValidateOrSelect(const Context& ctx, std::string_view prompt,
                                                   std::string_view value) override {
    if (!value.empty()) return Validate(ctx, value);
    Result<facade::Group> selected = Select(ctx, prompt);
    // Errors that passesThrough accepts keep their own message; the rest become the cause of a
    // general one. Errors from Validate never reach this point.
    if (selected.ok() || passesThrough(selected.error())) return selected;
    return zolverr::New(selected.error(), zolverr::kCodeLocationSelection, "Invalid selection.");
  }

 private:
  std::string kind() const { return showOrgsOnly_ ? "organization" : "folder"; }

  // Every listing of this class goes through here, so a service error gets its zolverr form in one
  // place.
  Result<std::vector<facade::Group>> list(const Context& ctx, const facade::GroupListOptions& opts) {
    Result<std::vector<facade::Group>> got = client_->ListGroups(ctx, &opts);
    if (!got.ok()) return zolverr::Proto(got.error());
    return got;
  }

  // Walks down from the root one name at a time, each group found becoming the parent for the next
  // search. "acme/dev" looks for acme in the root, then for dev among the children of acme's ID.
  // Each step must find exactly one group; none or several ends the walk with an error. Empty
  // parts, as in "acme//dev", are put to ValidateName like any other.
  Result<facade::Group> validatePath(const Context& ctx, std::string_view value) {
    std::optional<facade::Group> parent;
    for (const std::string& name : gotext::Split(value, "/")) {
      Status named = validation::ValidateName(name);
      if (!named.ok()) {
        return zolverr::New(named.error(), zolverr::kCodeNothingLeft,
                            fmt::format("invalid name for group: {}", gotext::Quote(name)));
      }
      facade::GroupListOptions opts;
      opts.Name = name;
      opts.UIDP = facade::UIDPFilter{};
      if (parent) {
        opts.UIDP->ChildrenOf = parent->ID;
      } else {
        opts.UIDP->InRoot = true;
      }
      ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Group> found, list(ctx, opts));
      if (found.empty()) {
        return zolverr::New(Error(), zolverr::kCodeNotFound, fmt::format("group {} not found", gotext::Quote(value)));
      }
      if (found.size() > 1) {
        std::string message =
            parent ? fmt::format("multiple groups found for {} under ID {}, use exact UIDP instead",
                                 gotext::Quote(name), parent->ID)
                   : fmt::format("multiple groups found for {}, use exact UIDP instead", gotext::Quote(name));
        return zolverr::New(Error(), zolverr::kCodeNothingLeft, std::move(message));
      }
      parent = std::move(found.front());
    }
    // Validate calls this only for a value with a slash, so the loop runs at least once, and each
    // pass either sets parent or returns. The optional is therefore filled here.
    return *parent;
  }

  std::shared_ptr<facade::GroupsClient> client_;
  // Held by reference: the stream must outlive this object.
  std::istream& in_;
  printable::Writer out_;
  bool showOrgsOnly_;
};

}  // namespace

std::shared_ptr<interactive::Group> NewGroup(std::shared_ptr<facade::GroupsClient> client, std::istream& in,
                                             printable::Writer out, bool showOrgsOnly) {
  return std::make_shared<interactiveGroup>(std::move(client), in, out, showOrgsOnly);
}

std::shared_ptr<interactive::Group> NewGroupForImpl(const Impl& impl, bool showOrgsOnly) {
  // In is dereferenced here and kept by reference, so it must be set and must outlive the picker.
  // Prompts and notices go to Err, apart from the command's output.
  return NewGroup(facade::FacadeGroups(impl.Clients), *impl.In, impl.Err, showOrgsOnly);
}

Result<facade::Group> SelectGroup(const std::vector<facade::Group>& groups, std::string_view prompt,
                                            std::string_view kind, std::istream& in, printable::Writer out) {
  if (groups.empty()) return ui::listselector::ErrInputListIsEmpty();
  std::unique_ptr<pathtree::Tree> tree = pathtree::New();
  // Only the displayed texts are sanitized; the group returned below is the caller's entry with
  // its name as it was.
  for (const facade::Group& group : groups) {
    // The same group listed twice (two matches sharing an ancestor) is one node.
    (void)tree->Add(group.ID, style::SanitizeStripNewlines(group.Name),
                    style::SanitizeStripNewlines(group.Description));
  }
  std::vector<ui::listselector::Item> items = TreeItems(*tree);
  ZOLVA_ASSIGN_OR_RETURN(ui::listselector::Item chosen,
                         ui::listselector::Single(items, in, printable::ToolkitStream(out),
                                                  {ui::listselector::WithPrompt(std::string(prompt)),
                                                   ui::listselector::WithKind(std::string(kind))}));
  for (const facade::Group& group : groups) {
    // The chosen identity is compared with the end of each ID, so it may be the full ID or just
    // its last part. The first match in list order is returned.
    if (endsWith(group.ID, chosen.Identity)) return group;
  }
  // Reached when the chosen identity fits no group in the list; the caller gets an error, not a
  // guess.
  return ui::listselector::ErrNoSelection();
}

}  // namespace zolva::interactive

namespace zolva {

interactive::Group& Interactive::Group() {
  return Lazy(group_, [this] { return interactive::NewGroupForImpl(*this); });
}

}  // namespace zolva
