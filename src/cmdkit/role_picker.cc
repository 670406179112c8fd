/*
 * Finds one role from an identifier or a name, or lets the user pick from a list. Validate tries
 * the id, then the name, and only a shared name leads on to SelectFrom, where Select arrives too.
 * SelectFrom gives the records to a shared helper along with a callback that opens SelectRole's
 * sorted list.
 */
#include "cmdkit/role_picker.h"

#include "base/gotext.h"
#include "frame/impl.h"
#include "frame/interactive.h"
#include "cmdkit/picker_common.h"
#include "primitives/uidp/uidp.h"

namespace zolva::interactive {

namespace facade = platform::facade;

namespace {

// The second text is a format string with two placeholders, name first and id second; a change to
// the wording has to keep both in that order.
constexpr PickerTexts kRoleTexts{"no roles to select from", "One role available, selecting {} (id: {})\n\n", "Role",
                                 "Role"};

class interactiveRole final : public Role {
 public:
  interactiveRole(std::shared_ptr<facade::RolesClient> client, std::istream& in, printable::Writer out)
      : client_(std::move(client)), in_(in), out_(out) {}

  Result<facade::Role> Select(const Context& ctx, std::string_view prompt) override {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Role> roles, list(ctx, facade::RoleListOptions{}));
    return SelectFrom(roles, prompt);
  }

  Result<facade::Role> SelectFrom(const std::vector<facade::Role>& roles, std::string_view prompt) override {
    // The lambda holds roles and prompt by reference, so it may run only while this call is
    // active.
    return selectFromRecords(roles, kRoleTexts, out_, [&] { return SelectRole(roles, prompt, in_, out_); });
  }

  Result<facade::Role> Validate(const Context& ctx, std::string_view value) override {
    if (uidp::Valid(value)) {
      facade::RoleListOptions byID;
      byID.ID = std::string(value);
      ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Role> found, list(ctx, byID));
      // No match is not yet a failure, because text in the form of an id may still be a role's
      // name. A failed listing, by contrast, has already returned.
      if (found.size() == 1) return found.front();
    }
    // Starts from fresh options so that the id filter cannot narrow the name search.
    facade::RoleListOptions byName;
    byName.Name = std::string(value);
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Role> matches, list(ctx, byName));
    if (matches.size() == 1) return matches.front();
    if (matches.empty()) {
      return zolverr::New(Error(), zolverr::kCodeNotFound, fmt::format("no role found for {}", gotext::Quote(value)));
    }
    return SelectFrom(matches, fmt::format("Found {} matching roles with the name {}, which one?", matches.size(),
                                           gotext::Quote(value)));
  }

  Result<facade::Role> ValidateOrSelect(const Context& ctx, std::string_view prompt, std::string_view value) override {
    if (!value.empty()) return Validate(ctx, value);
    Result<facade::Role> selected = Select(ctx, prompt);
    // Success and interrupt both leave unchanged; other failures of Select, a failed listing
    // included, are reworded below.
    if (selected.ok() || isInterrupt(selected.error())) return selected;
    return zolverr::New(selected.error(), zolverr::kCodeRoleSelection, "invalid selection");
  }

 private:
  Result<std::vector<facade::Role>> list(const Context& ctx, const facade::RoleListOptions& opts) {
    Result<std::vector<facade::Role>> got = client_->ListRoles(ctx, &opts);
    if (!got.ok()) return zolverr::Proto(got.error());
    return got;
  }

  std::shared_ptr<facade::RolesClient> client_;
  std::istream& in_;
  printable::Writer out_;
};

}  // namespace

std::shared_ptr<Role> NewRole(std::shared_ptr<facade::RolesClient> client, std::istream& in, printable::Writer out) {
  return std::make_shared<interactiveRole>(std::move(client), in, out);
}

std::shared_ptr<Role> NewRoleForImpl(const Impl& impl) {
  return NewRole(facade::FacadeRoles(impl.Clients), *impl.In, impl.Err);
}

Result<facade::Role> SelectRole(std::vector<facade::Role> roles, std::string_view prompt, std::istream& in,
                                printable::Writer out) {
  // The vector was taken by value, so sorting leaves the caller's order alone. It happens before
  // the list is built so that rows and records line up.
  facade::SortRoles(roles);
  return selectInList<facade::Role>(
      roles, prompt, kRoleTexts,
      [](const facade::Role& r) {
        // Name and description are free text, and a line break in either would split the role's
        // row in the list.
        return fmt::format("[{}] ({}) {}", style::SanitizeStripNewlines(r.Name), r.Class(),
                           style::SanitizeStripNewlines(r.Description));
      },
      in, out);
}

}  // namespace zolva::interactive

namespace zolva {

interactive::Role& Interactive::Role() {
  return Lazy(role_, [this] { return interactive::NewRoleForImpl(*this); });
}

}  // namespace zolva
