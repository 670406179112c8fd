// `libraries remediate`: its options, its result and the steps its tests
// reach (the text report, the feed names and the feed failure's hint).
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "frame/json_value.h"
#include "libraries/jsremediate/records.h"
#include "libraries/jsremediate/runner.h"
#include "libraries/lockfile/package.h"

namespace zolva::commands::libraries {

struct remediateOptions {
  std::string ecosystemsURL, vexURL, parent, token, username, password, format;
  bool noAuth = false, ignoreNetrc = false, check = false, apply = false, vulnerableOnly = false, noColor = false,
       verbose = false;
};

struct remediateItem {
  std::string Package, RegistryName, CurrentVersion, BaseVersion, RemediatedVersion, Integrity, TarballURL,
      Classification;
  std::vector<std::string> Vulnerabilities;
};

struct remediateFinding {
  std::string Package, RegistryName, CurrentVersion, Vulnerability;
  std::vector<std::string> Aliases;
  std::string FixedVersion, RollForwardVersion, Recommendation;
};

struct remediateSkip {
  std::string Package, Version, Reason;
};

struct remediateFileChange {
  std::string Path, Action;
};

struct remediateResult {
  std::string Root, PackageManager, Variant, ManagerVersion, Lockfile, Mode;
  bool Applied = false;
  std::vector<remediateItem> Remediations;
  std::vector<remediateFinding> Findings;
  std::vector<remediateFileChange> Changes;
  std::vector<remediateSkip> Skipped;
};

// Replaces ApplyPlan in tests.
using remediateApplyFunc = std::function<Status(const Context&, jsremediate::Plan, jsremediate::Runner*)>;

// The text report.
void printRemediateSummary(std::ostream& out, const remediateOptions& o, const remediateResult& r);
std::string remediateDisplayName(const std::string& name, const std::string& registryName);
// Registry names (or names), once each, in byte order.
std::vector<std::string> remediateFeedNames(const std::vector<jslockfile::Package>& packages);
// The hint after a feed failure; may be empty.
std::string remediateFeedRemedy(const Error& err, const remediateOptions& o);
// Members in the result's order; every list present, empty or not.
JSONValue remediateResultJSON(const remediateResult& r);

}  // namespace zolva::commands::libraries
