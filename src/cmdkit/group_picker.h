// The organization and folder picker: turns what the user typed (a UIDP, a
// slash-separated path of names from an organization down, or a bare name)
// into exactly one group, lets the user pick from a tree when a name is
// ambiguous or nothing was typed, and takes a lone candidate without asking
// (saying so on its output stream).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"
#include "platform/facade/groups.h"

namespace zolva {
class Impl;
}  // namespace zolva

namespace zolva::interactive {

class Group {
 public:
  virtual ~Group() = default;
  // A group picked from all groups (organizations only when so switched).
  virtual Result<platform::facade::Group> Select(const Context& ctx, std::string_view prompt) = 0;
  // The one group of a one-element list, else the one picked from `groups`.
  virtual Result<platform::facade::Group> SelectFrom(const std::vector<platform::facade::Group>& groups,
                                                     std::string_view prompt) = 0;
  virtual void SetShowOrgsOnly(bool orgsOnly) = 0;
  // The one group `value` names (identifier, path or name).
  virtual Result<platform::facade::Group> Validate(const Context& ctx, std::string_view value) = 0;
  // Validate when `value` is not empty, else Select; a failure of Select
  // that is not already a coded error becomes "Invalid selection." (202).
  virtual Result<platform::facade::Group> ValidateOrSelect(const Context& ctx, std::string_view prompt,
                                                           std::string_view value) = 0;
};

// `in` feeds the list selector's keys, `out` gets the one-candidate note and
// the selector's drawing; both must outlive the picker.
std::shared_ptr<Group> NewGroup(std::shared_ptr<platform::facade::GroupsClient> client, std::istream& in,
                                printable::Writer out, bool showOrgsOnly);

// The picker over the command's facade (Impl::Clients, which must be loaded),
// with the command's input and its error stream.
std::shared_ptr<Group> NewGroupForImpl(const Impl& impl, bool showOrgsOnly = false);

// The tree selector over `groups`: each group under its ancestors, keyed by
// its UIDP; ancestors missing from the list are context lines.
Result<platform::facade::Group> SelectGroup(const std::vector<platform::facade::Group>& groups,
                                            std::string_view prompt, std::string_view kind, std::istream& in,
                                            printable::Writer out);

}  // namespace zolva::interactive
