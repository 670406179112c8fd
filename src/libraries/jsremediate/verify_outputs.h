// The proof, in the staged copy, that the package manager did exactly what
// the plan asked and nothing else: planned files unchanged (a package.json
// may only be reformatted), pnpm's other lockfile documents untouched,
// every candidate resolved to the registry's rebuild with no vulnerable
// copy left, and every other record of the graph unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libraries/jsremediate/records.h"
#include "libraries/jsremediate/runner.h"
#include "libraries/lockfile/package.h"

namespace zolva::jsremediate {

// Equal bytes (an absent expectation is empty), or for a file named
// package.json the same JSON document in another layout or member order.
bool equivalentPlannedFile(const std::string& path, std::string_view actual, std::string_view expected);
Status verifyPnpmPreservedSections(std::string_view before, std::string_view after);
bool validTargetArtifact(bool registryInUse, const std::string& registry, const Plan& plan, const Candidate& c,
                         const jslockfile::Package& p);
bool usesRegistry(const std::string& dir, const std::string& registry);
std::vector<std::string> sortedCompact(std::vector<std::string> items);
Status verifyUnrelatedGraph(const std::vector<jslockfile::Package>& graph, const Plan& plan);
Status verifyTargetGraph(const std::vector<jslockfile::Package>& graph, const Plan& plan);
// `runner` may be null: a plain ExecRunner then reads the graph.
Status verifyPlanOutputsForRegistry(const Context& ctx, const std::string& registry, const Plan& plan, Runner* runner);

}  // namespace zolva::jsremediate
