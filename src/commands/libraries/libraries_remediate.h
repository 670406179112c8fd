// `libraries remediate`: its options, its result and the steps its tests
// reach (the text report, the feed names and the feed failure's hint).
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libraries/jsremediate/records.h"
#include "libraries/jsremediate/report.h"
#include "libraries/jsremediate/runner.h"
#include "libraries/lockfile/package.h"

namespace zolva::commands::libraries {

struct remediateOptions {
  std::string ecosystemsURL, vexURL, parent, token, username, password, format;
  bool noAuth = false, ignoreNetrc = false, check = false, apply = false, vulnerableOnly = false, noColor = false,
       verbose = false;
};

// What a run found, offered and wrote.
using remediateResult = jsremediate::Report;

// Replaces ApplyPlan in tests.
using remediateApplyFunc = std::function<Status(const Context&, jsremediate::Plan, jsremediate::Runner*)>;

// The text report, without colour under --no-color.
void printRemediateSummary(printable::Writer out, const remediateOptions& o, const remediateResult& r);
std::string remediateDisplayName(const std::string& name, const std::string& registryName);
// Registry names (or names), once each, in byte order.
std::vector<std::string> remediateFeedNames(const std::vector<jslockfile::Package>& packages);
// The hint after a feed failure; may be empty.
std::string remediateFeedRemedy(const Error& err, const remediateOptions& o);

}  // namespace zolva::commands::libraries
