/*
 * Fetches an organization's entitlements in one remote call and returns two views of the answer:
 * everything, and just the limits that are near or at their maximum. The filtered view is built as
 * a message of the same type, so one converter, recordOf, turns both into records. Each record
 * also keeps the message it was made from, so filtering has to happen on messages, before
 * conversion.
 */
#include "platform/facade/organization_entitlements.h"

#include <memory>

#include <google/protobuf/util/time_util.h>
#include <grpcpp/channel.h>

#include "platform/bundles/bundles.h"
#include "platform/connection/connection.h"
#include "zolvane/platform/entitlements/v2beta1/organization_entitlements.grpc.pb.h"

namespace zolva::platform::facade {

namespace {

namespace entv2 = ::zolvane::platform::entitlements::v2beta1;

PlanLimit limitFrom(const entv2::Limit& l) {
  PlanLimit out;
  out.Name = l.name();
  out.DisplayName = l.display_name();
  out.Bytes = l.kind() == entv2::Limit::KIND_BYTES;
  // Presence is carried over as well as the value: a maximum sent as 0 stays 0, while one that was
  // not sent leaves Max empty.
  if (l.has_max()) out.Max = l.max();
  if (l.has_used()) out.Used = l.used();
  out.Status = entv2::Limit::Status_Name(l.status());
  out.FullVisibility = l.visibility() == entv2::Limit::VISIBILITY_FULL;
  if (l.has_window()) out.Window = PlanLimit::Duration{l.window().seconds(), l.window().nanos()};
  return out;
}

OrganizationEntitlements recordOf(std::shared_ptr<const entv2::OrganizationEntitlements> m) {
  OrganizationEntitlements out;
  out.PlanDisplayName = m->plan().display_name();
  out.UpgradeURL = m->plan().upgrade_url();
  for (const auto& p : m->products()) {
    ProductEntitlement product;
    product.Product = p.product();
    product.State = entv2::ProductEntitlement::State_Name(p.state());
    product.Grants.assign(p.grants().begin(), p.grants().end());
    // The text form is UTC with the date first, so 2031-05-04T23:30:00Z is cut to 2031-05-04.
    if (p.has_expire_time())
      product.ExpireDate = google::protobuf::util::TimeUtil::ToString(p.expire_time()).substr(0, 10);
    for (const auto& l : p.limits()) product.Limits.push_back(limitFrom(l));
    out.Products.push_back(std::move(product));
  }
  out.UnavailableProducts.assign(m->unavailable_products().begin(), m->unavailable_products().end());
  // Comes last because the fields above are read through `m`, which is null after the move.
  out.Reply = std::move(m);
  return out;
}

// Works on copies, so `answer` stays whole. The plan and the unavailable products are kept; a
// product with one OK and one NEAR limit keeps the second alone.
entv2::OrganizationEntitlements nearQuotas(const entv2::OrganizationEntitlements& answer) {
  entv2::OrganizationEntitlements near = answer;
  near.clear_products();
  for (const auto& p : answer.products()) {
    entv2::ProductEntitlement kept = p;
    kept.clear_limits();
    for (const auto& l : p.limits())
      if (l.status() == entv2::Limit::STATUS_NEAR || l.status() == entv2::Limit::STATUS_REACHED) *kept.add_limits() = l;
    if (kept.limits_size() > 0) *near.add_products() = kept;
  }
  return near;
}

}  // namespace

Result<PlanAnswer> GetOrganizationEntitlements(const Context& ctx, bundles::Clients& v1, const std::string& parent,
                                               const std::vector<int>& products) {
  entv2::GetOrganizationEntitlementsRequest req;
  req.set_parent(parent);
  for (int p : products) req.add_products(static_cast<entv2::Product>(p));
  const auto& conn = *v1.Connection();
  auto stub = entv2::EntitlementsService::NewStub(conn.channel());
  auto answer = std::make_shared<entv2::OrganizationEntitlements>();
  ZOLVA_RETURN_IF_ERROR(connection::Call(
      ctx, conn, "/" + std::string(entv2::EntitlementsService::service_full_name()) + "/GetOrganizationEntitlements",
      *stub, &entv2::EntitlementsService::StubInterface::GetOrganizationEntitlements, req, answer.get()));
  // Must run before the return statement, which moves `answer` away.
  auto near = std::make_shared<entv2::OrganizationEntitlements>(nearQuotas(*answer));
  return PlanAnswer{recordOf(std::move(answer)), recordOf(std::move(near))};
}

}  // namespace zolva::platform::facade
