// The check of an organization's accepted legal terms on the v2 terms
// service, for the .cc files that hold its stub.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "platform/iamv2/terms.h"
#include "zolvane/platform/iam/v2/terms.grpc.pb.h"

namespace zolva::platform::iamv2 {

// Whether the organization `org` has accepted every id of `required`: no
// error when it has, ErrTermsNotAccepted of the missing ones when it has
// not, a failed call's error unchanged. Reads at most ten pages; when pages
// remain after them, it says it could not see every acceptance rather than
// calling documents missing that may have been accepted later. With `conn`
// (the umbrella's Connection()) the calls go through its call wrapper.
Status CheckTermsAcceptance(const Context& ctx, const std::string& org,
                            ::zolvane::platform::iam::v2::TermsService::StubInterface& terms,
                            const std::vector<std::string>& required, const connection::ConnectionPtr& conn = nullptr);

}  // namespace zolva::platform::iamv2
