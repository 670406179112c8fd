/*
 * Copies the onboarding answers and the updates opt-in into one events message and sends it with a
 * single UpdateMetadata call over the facade's first-generation connection.
 */
#include "platform/facade/identity_metadata.h"

#include "platform/bundles/bundles.h"
#include "platform/connection/connection.h"
#include "platform/facade/facade.h"
#include "platform/iam_v1_clients.h"

namespace zolva::platform::facade {

namespace events = ::zolvane::platform::events;

// Every field is written whatever its value, so an empty answer or a false flag in the record is
// not told apart from one left out.
Status UpdateIdentityMetadata(const Context& ctx, Clients& clients, const IdentityMetadata& metadata) {
  events::IdentityMetadata req;
  auto* questions = req.mutable_onboarding_questions();
  questions->set_company_name(metadata.Onboarding.CompanyName);
  questions->set_job_title(metadata.Onboarding.JobTitle);
  questions->set_product(metadata.Onboarding.Product);
  questions->set_self_serve(metadata.Onboarding.SelfServe);
  req.set_updatesoptin(metadata.UpdatesOptIn);
  events::IdentityMetadata resp;
  // The RPC's reply has the request's type and is dropped; only the call's status goes back to the
  // caller.
  return connection::Call(ctx, *clients.V1().Connection(),
                          "/" + std::string(events::Identities::service_full_name()) + "/UpdateMetadata",
                          clients.V1().IAM().DeprecatedIdentities(), &events::Identities::StubInterface::UpdateMetadata,
                          req, &resp);
}

}  // namespace zolva::platform::facade
