// The request of `entitlements features set`, checked flag by flag before
// any connection is made, and the --source and --expires parsers.
#include "base/duration.h"
#include "base/gotext.h"
#include "base/rfc3339.h"
#include "commands/entitlements/entitlements.h"

namespace zolva::commands::entitlements {

namespace {

namespace facade = platform::facade;

// Built when a set is checked, not at every start.
std::vector<std::string> checksOnly() { return {"max-outstanding-runs", "max-vms-per-run", "max-vcpus-per-run"}; }
std::vector<std::string> workspacesOnly() { return {"max-sessions-per-org", "max-sessions-per-user"}; }
// These flags apply to both features. They count as limits just as the feature's own flags do, so
// giving one of them satisfies the need for a limit and conflicts with --no-limits.
std::vector<std::string> shared() {
  return {"vcpu-hour-budget", "max-resource-class-cpus", "max-resource-class-memory-mib", "max-resource-class-disk-mib"};
}

Error invalidFeature(const std::string& feature) {
  return Errorf("invalid --feature {}: must be {} or {}", gotext::Quote(feature), gotext::Quote("sandbox_checks"),
                gotext::Quote("sandbox_zuzerevuza"));
}

// Keeps the order of `names`, so error messages list the flags in the order of the tables above
// and not as they were typed.
std::vector<std::string> givenOf(const std::vector<std::string>& names,
                                 const std::function<bool(std::string_view)>& given) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (given(n)) out.push_back(n);
  return out;
}

// The count must fit 64 bits of nanoseconds. parseExpires has refused times outside that range
// before buildFeatureSetRequest converts one here.
int64_t unixNanos(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

Result<facade::FeatureSource> parseFeatureSource(std::string_view text) {
  // Case and outer blanks are ignored, so " Internal " is read as internal; the error below quotes
  // the text as it was typed.
  std::string s = gotext::ToLower(gotext::TrimSpace(text));
  if (s == "internal") return facade::FeatureSource::Internal;
  if (s == "console-admin") return facade::FeatureSource::ConsoleAdmin;
  return Errorf("invalid --source {}: must be {} or {}", gotext::Quote(text), gotext::Quote("console-admin"),
                gotext::Quote("internal"));
}

Result<Clock::time_point> parseExpires(std::string_view text, Clock::time_point now) {
  // The request carries the expiry in nanoseconds since the epoch: a time
  // outside that range would wrap round to another one.
  using Nanos = std::chrono::nanoseconds;
  auto outOfRange = [&] {
    return Errorf("invalid --expires {}: an expiry must lie between 1677-09-21T00:12:44Z and 2262-04-11T23:47:16Z",
                  gotext::Quote(text));
  };
  // A capital T marks a candidate for a time stamp. If it does not parse as one, the text goes on
  // to the duration parser, so both forms end in the same final error.
  if (text.find('T') != std::string_view::npos) {
    Result<int64_t> at = rfc3339::Parse(text);
    if (at.ok()) {
      // The limit is 9223372036 whole seconds, the largest count whose nanoseconds still fit. The
      // same bound is used on the negative side. A time already past is accepted as long as it
      // lies in the range.
      constexpr int64_t kMaxSeconds = Nanos::max().count() / 1'000'000'000;
      if (*at > kMaxSeconds || *at < -kMaxSeconds) return outOfRange();
      return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(*at)));
    }
  }
  Result<Duration> d = ParseDuration(text);
  // A zero or negative duration is not used; it falls through to the error that asks for a
  // positive one.
  if (d.ok() && d->count() > 0) {
    Nanos since = std::chrono::duration_cast<Nanos>(now.time_since_epoch());
    // Compares with the room left instead of adding first, since the sum itself could overflow.
    // With now at 9000000000 s about 223372036 s remain, so 720h (2592000 s) fits. For a clock at
    // or before the epoch the subtraction could overflow, and no duration that fits could carry
    // the sum past the maximum, so the test is skipped.
    if (since.count() > 0 && std::chrono::duration_cast<Nanos>(*d) > Nanos::max() - since) return outOfRange();
    return now + std::chrono::duration_cast<Clock::duration>(*d);
  }
  return Errorf("invalid --expires {}: want an RFC 3339 time or a positive duration such as 720h", gotext::Quote(text));
}

Result<facade::SetFeatureEntitlementRequest> buildFeatureSetRequest(
    const featureSetFlags& f, const std::function<bool(std::string_view)>& given, Clock::time_point now) {
  ZOLVA_ASSIGN_OR_RETURN(facade::FeatureSource source, parseFeatureSource(f.source));
  // Only the test trims the reason; the request carries it as typed.
  if (gotext::TrimSpace(f.reason).empty()) return NewError("--reason is required");
  facade::SetFeatureEntitlementRequest req;
  req.Feature = f.feature;
  req.Source = source;
  req.Reason = f.reason;
  if (!f.expires.empty() && f.noExpiry) return NewError("--expires and --no-expiry are mutually exclusive");
  // Together with the check before it, this demands exactly one of the two flags, so that a stored
  // expiry is never dropped by omission.
  if (f.expires.empty() && !f.noExpiry)
    return NewError("a set replaces the stored expiry: give --expires, or --no-expiry for a non-expiring entitlement");
  if (!f.expires.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(Clock::time_point at, parseExpires(f.expires, now));
    req.ExpireUnixNanos = unixNanos(at);
  }
  // What counts is that the flag was given, not what it holds: an empty token given explicitly is
  // still sent as the expected one.
  if (given("version-token")) req.ExpectedVersionToken = f.versionToken;

  bool cpus = given("max-resource-class-cpus"), memory = given("max-resource-class-memory-mib");
  // Unequal means that just one of the pair was given. Past this line `cpus` alone tells whether
  // there is a resource class.
  if (cpus != memory) return NewError("--max-resource-class-cpus and --max-resource-class-memory-mib go together");
  std::optional<facade::ResourceClassLimit> resourceClass;
  if (cpus) resourceClass = facade::ResourceClassLimit{f.maxClassCPUs, f.maxClassMemoryMiB, std::nullopt};
  if (given("max-resource-class-disk-mib")) {
    // Disk only extends a class built from CPUs and memory, so there must be one to write into.
    if (!resourceClass)
      return NewError(
          "--max-resource-class-disk-mib requires --max-resource-class-cpus and --max-resource-class-memory-mib");
    if (f.maxClassDiskMiB < 0) return NewError("--max-resource-class-disk-mib must not be negative");
    resourceClass->DiskMiB = f.maxClassDiskMiB;
  }

  bool checks = f.feature == "sandbox_checks";
  if (!checks && f.feature != "sandbox_zuzerevuza") return invalidFeature(f.feature);
  // Flags that belong to the other feature only. They are gathered here and refused after the
  // request is filled.
  std::vector<std::string> notApplying = givenOf(checks ? workspacesOnly() : checksOnly(), given);
  // Holds names and not values, so a limit given as 0 still counts as a limit.
  std::vector<std::string> limits = givenOf(shared(), given);
  for (const auto& own : givenOf(checks ? checksOnly() : workspacesOnly(), given)) limits.push_back(own);

  // Only the part that matches the feature is created. A limit whose flag was not given stays
  // unset instead of becoming the flag's default of 0, and an unset limit is what the printing
  // code shows as "unlimited".
  if (checks) {
    auto& c = req.SandboxChecks.emplace();
    c.MaxResourceClass = resourceClass;
    if (given("max-outstanding-runs")) c.MaxOutstandingRuns = f.maxOutstandingRuns;
    if (given("max-vms-per-run")) c.MaxVMsPerRun = f.maxVMsPerRun;
    if (given("max-vcpus-per-run")) c.MaxVCPUsPerRun = f.maxVCPUsPerRun;
    if (given("vcpu-hour-budget")) c.VCPUHourBudget = f.vcpuHourBudget;
  } else {
    auto& z = req.SandboxZuzerevuza.emplace();
    z.MaxResourceClass = resourceClass;
    if (given("max-sessions-per-org")) z.MaxSessionsPerOrg = f.maxSessionsPerOrg;
    if (given("max-sessions-per-user")) z.MaxSessionsPerUser = f.maxSessionsPerUser;
    if (given("vcpu-hour-budget")) z.VCPUHourBudget = f.vcpuHourBudget;
  }
  // Tested ahead of the limits, so a foreign flag is refused even when valid limits came with it.
  // The separator restores the dashes: two names read "--max-sessions-per-org,
  // --max-sessions-per-user".
  if (!notApplying.empty())
    return Errorf("--{} do not apply to {}", gotext::Join(notApplying, ", --"), f.feature);
  if (!limits.empty()) {
    if (f.noLimits) return Errorf("--no-limits cannot be combined with --{}", gotext::Join(limits, ", --"));
    return req;
  }
  // Reached with no limit flag given: the request then holds the feature's part with every limit
  // unset, which has to be asked for by name.
  if (f.noLimits) return req;
  return NewError("a set replaces the stored limits: give at least one limit, or --no-limits for none");
}

}  // namespace zolva::commands::entitlements
