// The role-binding picker: checks that an identifier names exactly one
// binding and hands that binding back.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "platform/facade/role_bindings.h"

namespace zolva {
class Impl;
}  // namespace zolva

namespace zolva::interactive {

class RoleBinding {
 public:
  virtual ~RoleBinding() = default;
  virtual Result<platform::facade::RoleBinding> Validate(const Context& ctx, std::string_view id) = 0;
};

std::shared_ptr<RoleBinding> NewRoleBinding(std::shared_ptr<platform::facade::RoleBindingsClient> client);
std::shared_ptr<RoleBinding> NewRoleBindingForImpl(const Impl& impl);

}  // namespace zolva::interactive
