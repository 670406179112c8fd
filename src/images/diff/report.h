// The image diff as plain records, for the diff command: what LocalDiff
// (diff.h) finds between two images, with the signer identities listed over
// the platform clients' first-generation IAM.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/facade/reply.h"

namespace zolva::platform::facade {
class Clients;
}  // namespace zolva::platform::facade

namespace zolva::gotemplate {
class Template;
}  // namespace zolva::gotemplate

namespace zolva::imagediff {

struct options {
  std::string platform;
  std::vector<std::string> artifactTypes;  // empty: every type
  bool insecure = false;
};
using Option = std::function<void(options&)>;
Option WithPlatform(std::string platform);
Option WithArtifactTypes(std::vector<std::string> types);
Option WithInsecure();

struct PackageRef {
  std::string Name, Version, Reference;
};
struct VersionRef {
  std::string Version, Reference;
};
struct ChangedPackage {
  std::string Name;
  VersionRef Current, Previous;
};
struct VulnerabilityRef {
  std::string ID, Reference, Severity;
};

// Every list in the order the diff gives it.
struct DiffReport {
  std::vector<PackageRef> PackagesAdded, PackagesRemoved;
  std::vector<ChangedPackage> PackagesChanged;
  std::vector<VulnerabilityRef> VulnerabilitiesAdded, VulnerabilitiesRemoved;
  std::vector<std::string> Warnings;
  platform::facade::ReplyMessage Reply;  // the diff response, for its JSON form
};

// LocalDiff of `from` and `to`; the identities come from `clients` (none
// when it is null).
Result<DiffReport> LocalDiffReport(const Context& ctx, const std::string& from, const std::string& to,
                                   std::shared_ptr<platform::facade::Clients> clients,
                                   const std::vector<Option>& opts = {});

// The template applied to the report under the Go field names a template
// sees (Packages, Vulnerabilities, Warnings).
Status ExecuteTemplate(std::ostream& out, const gotemplate::Template& t, const DiffReport& report);

}  // namespace zolva::imagediff
