// The install steps skills install and skills registry install share:
// choosing agents, checking the artifact, refusing a second source under
// one name, unpacking, placing, recording and reporting.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "frame/impl.h"
#include "oci/image.h"
#include "oci/reference.h"
#include "skills/agents.h"
#include "skills/verify/verify.h"

namespace zolva::commands::skills {

// "install conflict", wrapped by every conflict.
const Error& errSourceConflict();

Result<std::vector<::zolva::skills::Agent>> skillTargetAgents(const std::vector<std::string>& values);
Status requireSkillArtifact(oci::Image& image, const std::string& refText);
Status checkInstallConflict(const std::string& name, const oci::Repository& repo, ::zolva::skills::Scope scope);
// The folders an install writes, each made absolute (as it is when that fails).
std::vector<std::string> installLocations(const std::string& name, const std::vector<::zolva::skills::Agent>& agents,
                                          ::zolva::skills::Scope scope, bool copy);

struct InstallRequest {
  std::string name, displayName;
  std::vector<::zolva::skills::Agent> agents;
  ::zolva::skills::Scope scope = ::zolva::skills::Scope::kProject;
  bool copy = false;
  std::optional<::zolva::skills::verify::Result> verification;
};
Status installSkillImage(const Context& ctx, const Impl& impl, oci::Image& image, const oci::Reference& ref,
                         const InstallRequest& req);

}  // namespace zolva::commands::skills
