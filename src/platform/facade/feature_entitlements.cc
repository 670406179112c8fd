/*
 * Calls the Features service and translates between its protobuf messages and the facade's plain
 * records. A write goes through requestOf to become a message, every RPC passes through the one
 * call helper, and entitlements that come back go through entitlementFrom. Optional fields keep
 * their presence in both directions, because an absent limit means something other than zero.
 * Listing and setting also hand the received message on beside the records.
 */
#include "platform/facade/feature_entitlements.h"

#include <google/protobuf/util/time_util.h>
#include <grpcpp/channel.h>

#include "platform/connection/connection.h"
#include "zolvane/platform/entitlements/v1alpha1/features.grpc.pb.h"

namespace zolva::platform::facade {

namespace {

namespace featv1 = ::zolvane::platform::entitlements::v1alpha1;
using FeaturesStub = featv1::Features::StubInterface;

// requestOf and DeleteFeatureEntitlement cast FeatureSource to the generated enum by number. These
// checks stop the build if the two drift apart, where the casts would otherwise send a different
// source without any error.
static_assert(static_cast<int>(FeatureSource::Internal) == featv1::FEATURE_SOURCE_INTERNAL);
static_assert(static_cast<int>(FeatureSource::ConsoleAdmin) == featv1::FEATURE_SOURCE_CONSOLE_ADMIN);

// A number the generated enum does not know has an empty name and is returned as digits, so 9
// would give "9" if no value had that number. A known one loses its prefix:
// FEATURE_SOURCE_INTERNAL gives "INTERNAL".
std::string sourceName(featv1::FeatureSource s) {
  std::string name = featv1::FeatureSource_Name(s);
  if (name.empty()) return std::to_string(static_cast<int>(s));
  constexpr std::string_view prefix = "FEATURE_SOURCE_";
  return name.starts_with(prefix) ? name.substr(prefix.size()) : name;
}

// Keeps a limit that is set to 0 apart from one that is not set: (true, 0) gives an optional
// holding 0, (false, 0) gives nullopt. The value is read before the test, which is harmless
// because a protobuf getter returns the default for an unset field.
template <class T>
std::optional<T> present(bool has, T value) {
  return has ? std::optional<T>(value) : std::nullopt;
}

// When has is false, m is just the default instance the getter returned, so it must not be turned
// into a limit of 0 CPUs and 0 MiB.
std::optional<ResourceClassLimit> limitFrom(bool has, const featv1::ResourceClassLimit& m) {
  if (!has) return std::nullopt;
  return ResourceClassLimit{m.cpus(), m.memory_mib(), present(m.has_disk_mib(), m.disk_mib())};
}


// CPUs and memory are written even when 0; the disk field is left unset unless the caller gave
// one, so its absence survives the trip.
void fill(const ResourceClassLimit& limit, featv1::ResourceClassLimit* m) {
  m->set_cpus(limit.CPUs);
  m->set_memory_mib(limit.MemoryMiB);
  if (limit.DiskMiB) m->set_disk_mib(*limit.DiskMiB);
}

// Copies everything out of the message, so the record stays valid after the message is gone. The
// expiry and the two configurations are each filled in only if present.
FeatureEntitlement entitlementFrom(const featv1::FeatureEntitlement& m) {
  FeatureEntitlement e;
  e.UID = m.uid();
  e.Parent = m.parent();
  e.Feature = m.feature();
  e.VersionToken = m.version_token();
  e.Source = sourceName(m.source());
  if (m.has_expire_time()) e.ExpireTime = FeatureEntitlement::Timestamp{m.expire_time().seconds(), m.expire_time().nanos()};
  if (m.has_sandbox_checks()) {
    const auto& c = m.sandbox_checks();
    e.SandboxChecks = SandboxChecksConfig{present(c.has_max_outstanding_runs(), c.max_outstanding_runs()),
                                          present(c.has_max_vms_per_run(), c.max_vms_per_run()),
                                          present(c.has_max_vcpus_per_run(), c.max_vcpus_per_run()),
                                          limitFrom(c.has_max_resource_class(), c.max_resource_class()),
                                          present(c.has_vcpu_hour_budget(), c.vcpu_hour_budget())};
  }
  if (m.has_sandbox_zuzerevuza()) {
    const auto& z = m.sandbox_zuzerevuza();
    e.SandboxZuzerevuza = SandboxZuzerevuzaConfig{present(z.has_max_sessions_per_org(), z.max_sessions_per_org()),
                                                  present(z.has_max_sessions_per_user(), z.max_sessions_per_user()),
                                                  limitFrom(z.has_max_resource_class(), z.max_resource_class()),
                                                  present(z.has_vcpu_hour_budget(), z.vcpu_hour_budget())};
  }
  return e;
}

// Fields the caller left empty stay unset in the message instead of being sent as defaults. If
// both configurations are given, SandboxChecks wins and SandboxZuzerevuza is dropped without an
// error.
featv1::SetFeatureEntitlementRequest requestOf(const SetFeatureEntitlementRequest& r) {
  featv1::SetFeatureEntitlementRequest req;
  req.set_parent(r.Parent);
  req.set_feature(r.Feature);
  req.set_source(static_cast<featv1::FeatureSource>(r.Source));
  req.set_reason(r.Reason);
  // Splits the count into seconds and nanoseconds: 1500000000 becomes 1 s and 500000000 ns.
  if (r.ExpireUnixNanos)
    *req.mutable_expire_time() = google::protobuf::util::TimeUtil::NanosecondsToTimestamp(*r.ExpireUnixNanos);
  if (r.ExpectedVersionToken) req.set_expected_version_token(*r.ExpectedVersionToken);
  if (r.SandboxChecks) {
    const SandboxChecksConfig& from = *r.SandboxChecks;
    // Taking the mutable pointer already marks the configuration as present, so one with no limits
    // at all is still sent, as an empty message.
    auto* c = req.mutable_sandbox_checks();
    if (from.MaxResourceClass) fill(*from.MaxResourceClass, c->mutable_max_resource_class());
    if (from.MaxOutstandingRuns) c->set_max_outstanding_runs(*from.MaxOutstandingRuns);
    if (from.MaxVMsPerRun) c->set_max_vms_per_run(*from.MaxVMsPerRun);
    if (from.MaxVCPUsPerRun) c->set_max_vcpus_per_run(*from.MaxVCPUsPerRun);
    if (from.VCPUHourBudget) c->set_vcpu_hour_budget(*from.VCPUHourBudget);
  } else if (r.SandboxZuzerevuza) {
    const SandboxZuzerevuzaConfig& from = *r.SandboxZuzerevuza;
    auto* z = req.mutable_sandbox_zuzerevuza();
    if (from.MaxResourceClass) fill(*from.MaxResourceClass, z->mutable_max_resource_class());
    if (from.MaxSessionsPerOrg) z->set_max_sessions_per_org(*from.MaxSessionsPerOrg);
    if (from.MaxSessionsPerUser) z->set_max_sessions_per_user(*from.MaxSessionsPerUser);
    if (from.VCPUHourBudget) z->set_vcpu_hour_budget(*from.VCPUHourBudget);
  }
  return req;
}

class featuresClient final : public FeaturesClient {
 public:
  // conn must not be null. The stub is made from conn_, since conn has been moved from by then;
  // this relies on conn_ being declared before stub_, as members are initialised in declaration
  // order.
  explicit featuresClient(std::shared_ptr<const connection::Connection> conn)
      : conn_(std::move(conn)), stub_(featv1::Features::NewStub(conn_->channel())) {}

  Result<FeatureEntitlementList> ListFeatureEntitlements(const Context& ctx, const std::string& parent) override {
    featv1::ListFeatureEntitlementsRequest req;
    req.set_parent(parent);
    auto resp = std::make_shared<featv1::ListFeatureEntitlementsResponse>();
    ZOLVA_RETURN_IF_ERROR(call(ctx, "ListFeatureEntitlements", &FeaturesStub::ListFeatureEntitlements, req, resp.get()));
    FeatureEntitlementList out;
    for (const auto& m : resp->feature_entitlements()) out.Items.push_back(entitlementFrom(m));
    // The message is handed over only after the loop has read it; moving it earlier would leave
    // resp null.
    out.Reply = std::move(resp);
    return out;
  }

  Result<StoredFeatureEntitlement> SetFeatureEntitlement(const Context& ctx,
                                                         const SetFeatureEntitlementRequest& request) override {
    auto stored = std::make_shared<featv1::FeatureEntitlement>();
    ZOLVA_RETURN_IF_ERROR(
        call(ctx, "SetFeatureEntitlement", &FeaturesStub::SetFeatureEntitlement, requestOf(request), stored.get()));
    // Converted first, with a null Reply, because the next line gives stored away.
    StoredFeatureEntitlement out{entitlementFrom(*stored), nullptr};
    out.Reply = std::move(stored);
    return out;
  }

  Status DeleteFeatureEntitlement(const Context& ctx, const std::string& parent, const std::string& feature,
                                  FeatureSource source, const std::string& reason) override {
    featv1::DeleteFeatureEntitlementRequest req;
    req.set_parent(parent);
    req.set_feature(feature);
    req.set_source(static_cast<featv1::FeatureSource>(source));
    req.set_reason(reason);
    // The reply carries no data, but the call still needs a message to write into.
    google::protobuf::Empty empty;
    return call(ctx, "DeleteFeatureEntitlement", &FeaturesStub::DeleteFeatureEntitlement, req, &empty);
  }

  // The response lives on the stack and is dropped on return, so callers get the records without
  // the raw reply.
  Result<std::vector<FeatureEntitlement>> EnableSandbox(const Context& ctx, const std::string& parent) override {
    featv1::EnableSandboxRequest req;
    req.set_parent(parent);
    featv1::EnableSandboxResponse resp;
    ZOLVA_RETURN_IF_ERROR(call(ctx, "EnableSandbox", &FeaturesStub::EnableSandbox, req, &resp));
    std::vector<FeatureEntitlement> out;
    out.reserve(resp.feature_entitlements_size());
    for (const auto& m : resp.feature_entitlements()) out.push_back(entitlementFrom(m));
    return out;
  }

 private:
  // Builds the gRPC path "/<package>.Features/<method>" for the connection's wrapper. The method
  // text and fn are passed separately and nothing here compares them, so each caller must name the
  // same RPC in both.
  template <class Fn, class Req, class Resp>
  Status call(const Context& ctx, std::string_view method, Fn fn, const Req& req, Resp* resp) const {
    std::string full = "/" + std::string(featv1::Features::service_full_name()) + "/" + std::string(method);
    return connection::Call(ctx, *conn_, full, *stub_, fn, req, resp);
  }

  // Shared, so the connection outlives this client's use of it. Members are destroyed in reverse
  // order, so the stub goes before the connection it was made on.
  std::shared_ptr<const connection::Connection> conn_;
  std::unique_ptr<FeaturesStub> stub_;
};

}  // namespace

std::unique_ptr<FeaturesClient> NewFeaturesClient(std::shared_ptr<const connection::Connection> conn) {
  return std::make_unique<featuresClient>(std::move(conn));
}

// Uses the same conversion as the RPC replies, one record per message in the given order; an empty
// input gives an empty result.
std::vector<FeatureEntitlement> FeatureEntitlementsFrom(const std::vector<featv1::FeatureEntitlement>& messages) {
  std::vector<FeatureEntitlement> out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back(entitlementFrom(m));
  return out;
}

}  // namespace zolva::platform::facade
