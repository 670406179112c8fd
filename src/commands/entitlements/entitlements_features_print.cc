// The text rendering of feature entitlements: the feature key, then its
// rows with values aligned after the longest label of that entitlement.
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "base/rfc3339.h"
#include "base/sanitize.h"
#include "base/tabalign.h"
#include "commands/entitlements/entitlements.h"

namespace zolva::commands::entitlements {

namespace {

namespace facade = platform::facade;

// An absent limit reads "unlimited", while a present zero prints "0", so the two stay apart in the
// output.
template <class T>
std::string countOrUnlimited(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "unlimited";
}

// The printed time is in whole seconds, but the expiry test also counts the nanoseconds.
std::string expiresCell(const facade::FeatureEntitlement& e, Clock::time_point now) {
  if (!e.ExpireTime) return "never";
  std::string text = rfc3339::FormatUTC(e.ExpireTime->Seconds);
  auto at = Clock::time_point(std::chrono::seconds(e.ExpireTime->Seconds)) +
            std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(e.ExpireTime->Nanos));
  // An expiry equal to now already counts as expired: with both at 12:00:00 the cell gains "
  // (expired)", and it stays bare only while the expiry is strictly later.
  if (!(at > now)) text += " (expired)";
  return text;
}

}  // namespace

std::string resourceClassLimit(const std::optional<facade::ResourceClassLimit>& limit) {
  if (!limit) return "unlimited";
  std::string text = fmt::format("{} vCPUs, {} MiB memory", limit->CPUs, limit->MemoryMiB);
  // Disk is shown whenever it is set, even at zero: 4 CPUs and 8192 MiB without disk give "4
  // vCPUs, 8192 MiB memory", and a disk of 0 adds ", 0 MiB disk".
  if (limit->DiskMiB) text += fmt::format(", {} MiB disk", *limit->DiskMiB);
  return text;
}

// The kind of entitlement is told by which of the two optional parts is set, Checks being tried
// first. With neither set the result is empty, and the printed block goes straight from the expiry
// to the version token.
std::vector<std::pair<std::string, std::string>> featureLimitFields(const facade::FeatureEntitlement& e) {
  if (e.SandboxChecks) {
    const auto& c = *e.SandboxChecks;
    return {{"Max outstanding runs", countOrUnlimited(c.MaxOutstandingRuns)},
            {"Max VMs per run", countOrUnlimited(c.MaxVMsPerRun)},
            {"Max vCPUs per run", countOrUnlimited(c.MaxVCPUsPerRun)},
            {"Largest guest", resourceClassLimit(c.MaxResourceClass)},
            {"vCPU-hour budget", countOrUnlimited(c.VCPUHourBudget)}};
  }
  if (e.SandboxZuzerevuza) {
    const auto& z = *e.SandboxZuzerevuza;
    return {{"Max sessions per org", countOrUnlimited(z.MaxSessionsPerOrg)},
            {"Max sessions per user", countOrUnlimited(z.MaxSessionsPerUser)},
            {"Largest guest", resourceClassLimit(z.MaxResourceClass)},
            {"vCPU-hour budget", countOrUnlimited(z.VCPUHourBudget)}};
  }
  return {};
}

Status printFeatureEntitlements(printable::Writer out, const std::vector<featv1::FeatureEntitlement>& list,
                                Clock::time_point now) {
  return printFeatureEntitlements(out, facade::FeatureEntitlementsFrom(list), now);
}

Status printFeatureEntitlements(printable::Writer out, const std::vector<facade::FeatureEntitlement>& list,
                                Clock::time_point now) {
  // An empty list still writes a sentence, so that a run without entitlements does not look like
  // one that printed nothing.
  if (list.empty()) {
    out << "No FEATURE entitlements.\n" << std::flush;
    return out ? OkStatus() : NewError("write: output stream failed");
  }
  printable::Buffer text;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& e = list[i];
    // The blank line goes before each block but the first, which leaves none at the end.
    if (i > 0) text << "\n";
    // Each value a server's, on its line: no line break, tab or escape
    // sequence of it stays.
    text << style::SanitizeStripNewlines(e.Feature) << "\n";
    std::vector<std::pair<std::string, std::string>> rows = {{"Source", e.Source},
                                                             {"Expires", expiresCell(e, now)}};
    for (auto& r : featureLimitFields(e)) rows.push_back(std::move(r));
    rows.push_back({"Version token", e.VersionToken});
    rows.push_back({"UID", e.UID});
    for (const auto& [label, value] : rows)
      text << "  " << label << ":\t" << style::SanitizeStripNewlines(value) << "\n";
  }
  // The text is gathered in full and written once. The flush comes before the stream is tested, so
  // that a failure of the delayed write turns into an error here.
  out << tabalign::Align(text.Text(), 0, 2) << std::flush;
  return out ? OkStatus() : NewError("write: output stream failed");
}

}  // namespace zolva::commands::entitlements
