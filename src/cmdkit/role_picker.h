// The role picker: a role by identifier or exact name (asking only when a
// name is shared), or picked from every role, custom first.
#pragma once

#include <iosfwd>
#include <memory>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"
#include "platform/facade/roles.h"

namespace zolva {
class Impl;
}  // namespace zolva

namespace zolva::interactive {

class Role {
 public:
  virtual ~Role() = default;
  virtual Result<platform::facade::Role> Select(const Context& ctx, std::string_view prompt) = 0;
  virtual Result<platform::facade::Role> SelectFrom(const std::vector<platform::facade::Role>& roles,
                                                    std::string_view prompt) = 0;
  virtual Result<platform::facade::Role> Validate(const Context& ctx, std::string_view value) = 0;
  // Validate a non-empty value, else Select; any failure of Select becomes
  // "invalid selection" (602).
  virtual Result<platform::facade::Role> ValidateOrSelect(const Context& ctx, std::string_view prompt,
                                                          std::string_view value) = 0;
};

std::shared_ptr<Role> NewRole(std::shared_ptr<platform::facade::RolesClient> client, std::istream& in,
                              printable::Writer out);
std::shared_ptr<Role> NewRoleForImpl(const Impl& impl);

// The list selector over `roles`, ordered by class and name, each shown as
// "[name] (class) description".
Result<platform::facade::Role> SelectRole(std::vector<platform::facade::Role> roles, std::string_view prompt,
                                          std::istream& in, printable::Writer out);

}  // namespace zolva::interactive
