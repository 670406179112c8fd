/*
 * Looks up one role binding by identifier and turns any result other than exactly one match into
 * an error. Validate checks the form of the id, lists with an id filter and counts what comes
 * back. The user is never asked anything, so the picker needs a client but no streams.
 */
#include "cmdkit/role_binding_picker.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "frame/impl.h"
#include "frame/interactive.h"
#include "frame/zolverr.h"
#include "primitives/uidp/uidp.h"

namespace zolva::interactive {

namespace facade = platform::facade;

namespace {

class interactiveRoleBinding final : public RoleBinding {
 public:
  explicit interactiveRoleBinding(std::shared_ptr<facade::RoleBindingsClient> client) : client_(std::move(client)) {}

  Result<facade::RoleBinding> Validate(const Context& ctx, std::string_view id) override {
    // Refused before the service is called, so a malformed id costs no request and gets a message
    // of its own rather than "not found".
    if (!uidp::Valid(id)) return Errorf("{} is not a valid id", gotext::Quote(id));
    facade::RoleBindingListOptions byID;
    byID.ID = std::string(id);
    Result<std::vector<facade::RoleBinding>> found = client_->ListRoleBindings(ctx, &byID);
    if (!found.ok()) return zolverr::Proto(found.error());
    if (found->empty()) {
      return zolverr::New(Error(), zolverr::kCodeNotFound,
                          fmt::format("role binding with id {} not found", gotext::Quote(id)));
    }
    // An id is expected to name one binding, so two or more are treated as inconsistent data.
    // Returning the first would let a command act on an arbitrary one.
    if (found->size() > 1) {
      return zolverr::New(Error(), zolverr::kCodeInternal,
                          fmt::format("internal data error, found {} role bindings with id {}", found->size(),
                                      gotext::Quote(id)));
    }
    return found->front();
  }

 private:
  std::shared_ptr<facade::RoleBindingsClient> client_;
};

}  // namespace

std::shared_ptr<RoleBinding> NewRoleBinding(std::shared_ptr<facade::RoleBindingsClient> client) {
  return std::make_shared<interactiveRoleBinding>(std::move(client));
}

std::shared_ptr<RoleBinding> NewRoleBindingForImpl(const Impl& impl) {
  return NewRoleBinding(facade::FacadeRoleBindings(impl.Clients));
}

}  // namespace zolva::interactive

namespace zolva {

interactive::RoleBinding& Interactive::RoleBinding() {
  return Lazy(roleBinding_, [this] { return interactive::NewRoleBindingForImpl(*this); });
}

}  // namespace zolva
