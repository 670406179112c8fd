// What the facade's v2 domain files share: the v2 IAM bundle and its
// connection, and one unary call of a bundle stub through the connection's
// call wrapper. Included by facade sources only.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/facade/facade.h"
#include "platform/factory/factory.h"
#include "primitives/iter/iter.h"

namespace zolva::platform::facade {

// The facade's v2 IAM bundle with the connection its calls go through.
struct V2IAM {
  iamv2::Clients* iam = nullptr;
  connection::ConnectionPtr conn;
};

inline Result<V2IAM> v2IAMOf(Clients& facade) {
  factory::v2::Clients* v2 = facade.V2();
  if (!v2) return NewError("v2 client is not initialized");
  return V2IAM{&v2->IAM(), v2->Connection()};
}

// The domain client `slot`, made on first use by `make(iam, pageSize, conn)`
// over the facade's v2 bundle.
template <class Client, class Make>
Result<Client*> builtOnce(const std::shared_ptr<Clients>& facade, std::unique_ptr<Client>& slot, Make make) {
  if (!slot) {
    if (!facade) return NewError("platform clients are not loaded");
    ZOLVA_ASSIGN_OR_RETURN(V2IAM v2, v2IAMOf(*facade));
    slot = make(*v2.iam, facade->PageSize(), v2.conn);
  }
  return slot.get();
}

// The facade's v2beta1 IAM bundle (the SCIM directory), or the facade's
// "v2beta1 client is not initialized".
inline Result<iamv2beta1::Clients*> v2beta1IAMOf(Clients& facade) {
  ZOLVA_RETURN_IF_ERROR(facade.V2Beta1Status());
  return &facade.V2Beta1()->IAM();
}

// Every item of `seq` converted by `convert` (handed the item to consume), in order; the first error ends
// the walk and drops what earlier pages gave.
template <class Out, class In, class Convert>
Result<std::vector<Out>> convertAll(const iter::Seq<In>& seq, Convert convert) {
  std::vector<Out> out;
  Error failed;
  seq([&](In item, const Error& err) {
    if (err) {
      failed = err;
      return false;
    }
    out.push_back(convert(std::move(item)));
    return true;
  });
  if (failed) return failed;
  return out;
}

}  // namespace zolva::platform::facade
