// Which group a sandbox command works in: a UIDP as given, a name or path
// through the organization/folder picker, else the one organization the
// user can see; under --non-interactive nothing is ever asked.
#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/options/options.h"
#include "commands/sandbox/sandbox.h"
#include "platform/facade/groups.h"
#include "primitives/uidp/uidp.h"

namespace zolva::commands::sandbox {
namespace {

namespace facade = platform::facade;

std::vector<std::string> ids(const std::vector<facade::Group>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.ID);
  return out;
}

}  // namespace

// The closure keeps a reference to `in`, so that stream must outlive the returned source; the
// writers are copied. Clients are loaded only when the source is called, and anew each time.
GroupSource platformGroups(std::istream& in, printable::Writer out, printable::Writer err, bool unambiguous) {
  return [&in, out, err, unambiguous](const Context& ctx) -> Result<std::shared_ptr<interactive::Group>> {
    Impl impl = NewImpl(ctx, in, out, err);
    ZOLVA_RETURN_IF_ERROR(impl.LoadZolvaneClients(ctx));
    auto groups = facade::FacadeGroups(impl.Clients);
    std::shared_ptr<interactive::Group> picker = interactive::NewGroup(groups, in, err, false);
    if (!unambiguous) return picker;
    // The wrapper lists through the same client as the picker it wraps, so both see the same
    // groups.
    return std::shared_ptr<interactive::Group>(std::make_shared<unambiguousGroups>(picker, groups));
  };
}

// Lists the root groups and answers without the prompt: none is an error, one is the choice, and
// two give "you can see 2 organizations, pass one: A (id1), B (id2)".
Result<facade::Group> unambiguousGroups::Select(const Context& ctx, std::string_view) {
  facade::GroupListOptions opts;
  opts.UIDP = facade::UIDPFilter{};
  opts.UIDP->InRoot = true;
  ZOLVA_ASSIGN_OR_RETURN(auto orgs, groups_->ListGroups(ctx, &opts));
  if (orgs.empty()) return NewError("you can see no organizations");
  if (orgs.size() == 1) return orgs.front();
  std::vector<std::string> shown;
  for (const auto& g : orgs) shown.push_back(fmt::format("{} ({})", style::SanitizeStripNewlines(g.Name), g.ID));
  return Errorf("you can see {} organizations, pass one: {}", orgs.size(), gotext::Join(shown, ", "));
}

Result<facade::Group> unambiguousGroups::Validate(const Context& ctx, std::string_view value) {
  // Only a bare name can be ambiguous here; an ID or a path with '/' goes straight to the picker.
  if (!uidp::Valid(value) && value.find('/') == std::string_view::npos) {
    facade::GroupListOptions opts;
    opts.Name = std::string(value);
    ZOLVA_ASSIGN_OR_RETURN(auto named, groups_->ListGroups(ctx, &opts));
    // With no match or a single one the picker below still decides, so its own check and wording
    // apply.
    if (named.size() > 1) {
      return Errorf("{} groups are named {} ({}); pass the group ID under --non-interactive", named.size(),
                    gotext::Quote(value), gotext::Join(ids(named), ", "));
    }
  }
  return picker_->Validate(ctx, value);
}

Result<std::string> sandboxInstance(const Context& ctx, std::string value, const GroupSource& source) {
  // The default takes the same path as a given value, so it may be a name or an ID. If it is empty
  // too, the organization lookup at the end runs.
  if (value.empty() && options::DefaultGroupSource()) value = options::DefaultGroupSource()();
  if (!value.empty()) {
    // Returned before the source is called, so no client is loaded and nothing here checks that
    // the group exists.
    if (uidp::Valid(value)) return value;
    auto picker = source(ctx);
    if (!picker.ok()) return Wrapf(picker.error(), "looking up sandbox group {}", gotext::Quote(value));
    auto group = (*picker)->Validate(ctx, value);
    if (!group.ok()) return Wrapf(group.error(), "looking up sandbox group {}", gotext::Quote(value));
    return group->ID;
  }
  auto picker = source(ctx);
  if (!picker.ok()) {
    // The text given to WrapText carries the cause's message itself, so the user reads first how
    // to name a parent and then why the listing failed.
    return WrapText(picker.error(),
                    fmt::format("{}; listing your organizations: {}", kNoParentText, picker.error().Message()));
  }
  (*picker)->SetShowOrgsOnly(true);
  // The source decides whether this asks: an unambiguousGroups picker ignores the question and
  // fails when several organizations are visible.
  auto org = (*picker)->Select(ctx, "Which organization are your sessions in?");
  if (!org.ok()) return WrapText(org.error(), fmt::format("{}; {}", kNoParentText, org.error().Message()));
  return org->ID;
}

Result<std::string> selectOrg(const Context& ctx, std::shared_ptr<facade::GroupsClient> groups, std::istream& in,
                              printable::Writer err, const std::string& value, const std::string& question) {
  auto picker = interactive::NewGroup(std::move(groups), in, err, true);
  ZOLVA_ASSIGN_OR_RETURN(facade::Group group, picker->ValidateOrSelect(ctx, question, value));
  // A '/' in the ID marks a group below an organization: "abc" passes, "abc/def" is refused. The
  // check follows the selection, so it covers typed values and picked ones alike.
  if (group.ID.find('/') != std::string::npos)
    return Errorf("{} is a folder; pass --parent an organization", gotext::Quote(group.Name));
  return group.ID;
}

}  // namespace zolva::commands::sandbox
