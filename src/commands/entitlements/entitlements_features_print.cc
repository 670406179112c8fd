// The text rendering of feature entitlements: the feature key, then its
// rows with values aligned after the longest label of that entitlement.
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "base/rfc3339.h"
#include "base/tabalign.h"
#include "commands/entitlements/entitlements.h"
#include "frame/sanitize.h"
#include "zolvane/platform/entitlements/v1alpha1/features.grpc.pb.h"

namespace zolva::commands::entitlements {

namespace {

template <class T>
std::string countOrUnlimited(bool present, T value) {
  return present ? std::to_string(value) : "unlimited";
}

std::string sourceName(featv1::FeatureSource s) {
  std::string name = featv1::FeatureSource_Name(s);
  if (name.empty()) return std::to_string(static_cast<int>(s));
  constexpr std::string_view prefix = "FEATURE_SOURCE_";
  return name.starts_with(prefix) ? name.substr(prefix.size()) : name;
}

std::string expiresCell(const featv1::FeatureEntitlement& e, Clock::time_point now) {
  if (!e.has_expire_time()) return "never";
  std::string text = rfc3339::FormatUTC(e.expire_time().seconds());
  auto at = Clock::time_point(std::chrono::seconds(e.expire_time().seconds())) +
            std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(e.expire_time().nanos()));
  if (!(at > now)) text += " (expired)";
  return text;
}

}  // namespace

std::string resourceClassLimit(const featv1::ResourceClassLimit* limit) {
  if (!limit) return "unlimited";
  std::string text = fmt::format("{} vCPUs, {} MiB memory", limit->cpus(), limit->memory_mib());
  if (limit->has_disk_mib()) text += fmt::format(", {} MiB disk", limit->disk_mib());
  return text;
}

std::vector<std::pair<std::string, std::string>> featureLimitFields(const featv1::FeatureEntitlement& e) {
  if (e.has_sandbox_checks()) {
    const auto& c = e.sandbox_checks();
    return {{"Max outstanding runs", countOrUnlimited(c.has_max_outstanding_runs(), c.max_outstanding_runs())},
            {"Max VMs per run", countOrUnlimited(c.has_max_vms_per_run(), c.max_vms_per_run())},
            {"Max vCPUs per run", countOrUnlimited(c.has_max_vcpus_per_run(), c.max_vcpus_per_run())},
            {"Largest guest", resourceClassLimit(c.has_max_resource_class() ? &c.max_resource_class() : nullptr)},
            {"vCPU-hour budget", countOrUnlimited(c.has_vcpu_hour_budget(), c.vcpu_hour_budget())}};
  }
  if (e.has_sandbox_zuzerevuza()) {
    const auto& z = e.sandbox_zuzerevuza();
    return {{"Max sessions per org", countOrUnlimited(z.has_max_sessions_per_org(), z.max_sessions_per_org())},
            {"Max sessions per user", countOrUnlimited(z.has_max_sessions_per_user(), z.max_sessions_per_user())},
            {"Largest guest", resourceClassLimit(z.has_max_resource_class() ? &z.max_resource_class() : nullptr)},
            {"vCPU-hour budget", countOrUnlimited(z.has_vcpu_hour_budget(), z.vcpu_hour_budget())}};
  }
  return {};
}

Status printFeatureEntitlements(std::ostream& out, const std::vector<featv1::FeatureEntitlement>& list,
                                Clock::time_point now) {
  if (list.empty()) {
    out << "No FEATURE entitlements.\n" << std::flush;
    return out ? OkStatus() : NewError("write: output stream failed");
  }
  std::ostringstream text;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& e = list[i];
    if (i > 0) text << "\n";
    text << style::SanitizeStripNewlines(e.feature()) << "\n";
    std::vector<std::pair<std::string, std::string>> rows = {{"Source", sourceName(e.source())},
                                                             {"Expires", expiresCell(e, now)}};
    for (auto& r : featureLimitFields(e)) rows.push_back(std::move(r));
    rows.push_back({"Version token", style::SanitizeStripNewlines(e.version_token())});
    rows.push_back({"UID", style::SanitizeStripNewlines(e.uid())});
    for (const auto& [label, value] : rows) text << "  " << label << ":\t" << value << "\n";
  }
  out << tabalign::Align(text.str(), 0, 2) << std::flush;
  return out ? OkStatus() : NewError("write: output stream failed");
}

}  // namespace zolva::commands::entitlements
