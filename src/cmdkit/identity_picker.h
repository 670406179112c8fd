// The identity picker: an identity by identifier or name among every
// identity the caller may see (asking only when a name is shared), or picked
// from all of them. An identifier nobody lists is taken as it is.
#pragma once

#include <iosfwd>
#include <memory>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"
#include "platform/facade/identities.h"

namespace zolva {
class Impl;
}  // namespace zolva

namespace zolva::interactive {

// The name of an identity taken by an identifier the listing lacks.
inline constexpr char kUnlistedIdentityName[] = "(unable to lookup)";

// Whether `identity` is the stand-in Validate gives for an identifier the
// listing lacks: only its id is known; its name is a label to show, never
// a value to send, and its kind is unknown.
bool IsUnlisted(const platform::facade::Identity& identity);

class Identity {
 public:
  virtual ~Identity() = default;
  virtual Result<platform::facade::Identity> Select(const Context& ctx, std::string_view prompt) = 0;
  virtual Result<platform::facade::Identity> SelectFrom(const std::vector<platform::facade::Identity>& identities,
                                                        std::string_view prompt) = 0;
  virtual Result<platform::facade::Identity> Validate(const Context& ctx, std::string_view value) = 0;
  // Validate a non-empty value, else Select; a failure of Select that is not
  // a coded error becomes "invalid selection" (600).
  virtual Result<platform::facade::Identity> ValidateOrSelect(const Context& ctx, std::string_view prompt,
                                                              std::string_view value) = 0;
};

std::shared_ptr<Identity> NewIdentity(std::shared_ptr<platform::facade::IdentitiesClient> client, std::istream& in,
                                      printable::Writer out);
std::shared_ptr<Identity> NewIdentityForImpl(const Impl& impl);

// The list selector over `identities` as listed, each "name [id]".
Result<platform::facade::Identity> SelectIdentity(const std::vector<platform::facade::Identity>& identities,
                                                  std::string_view prompt, std::istream& in, printable::Writer out);

}  // namespace zolva::interactive
