// Where the consent gate writes the user's answers: the session record on
// the plane. The session client implements it.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "develop/forwarding/binding.h"

namespace zolva::forwarding {

class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual Status SetSource(const Context& ctx, const std::string& hostname, sv1::EndpointConsent_Source source) = 0;
  virtual Status UpsertBinding(const Context& ctx, const std::string& hostname, const Binding& binding,
                               sv1::ConsentChange_Via via) = 0;
};

}  // namespace zolva::forwarding
