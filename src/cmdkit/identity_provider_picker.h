// The identity-provider picker: a provider by identifier or by a name that
// obeys the platform's name rule (asking only when a name is shared), or
// picked from every provider.
#pragma once

#include <iosfwd>
#include <memory>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"
#include "platform/facade/identity_providers.h"

namespace zolva {
class Impl;
}  // namespace zolva

namespace zolva::interactive {

class IdentityProvider {
 public:
  virtual ~IdentityProvider() = default;
  virtual Result<platform::facade::IdentityProvider> Select(const Context& ctx, std::string_view prompt) = 0;
  virtual Result<platform::facade::IdentityProvider> SelectFrom(
      const std::vector<platform::facade::IdentityProvider>& providers, std::string_view prompt) = 0;
  virtual Result<platform::facade::IdentityProvider> Validate(const Context& ctx, std::string_view value) = 0;
  // Validate a non-empty value, else Select; a failure of Select that is not
  // a coded error becomes "invalid selection" (600).
  virtual Result<platform::facade::IdentityProvider> ValidateOrSelect(const Context& ctx, std::string_view prompt,
                                                                      std::string_view value) = 0;
};

std::shared_ptr<IdentityProvider> NewIdentityProvider(std::shared_ptr<platform::facade::IdentityProvidersClient> client,
                                                      std::istream& in, printable::Writer out);
std::shared_ptr<IdentityProvider> NewIdentityProviderForImpl(const Impl& impl);

// The list selector over `providers` as listed, each "name [id]".
Result<platform::facade::IdentityProvider> SelectIdentityProvider(
    const std::vector<platform::facade::IdentityProvider>& providers, std::string_view prompt, std::istream& in,
    printable::Writer out);

}  // namespace zolva::interactive
