// The signature check the skill commands share: which registries can be
// verified (the production skills registry only; uploads always fail; any
// other is skipped), whose signature is expected (the owning
// organization's SKILLS binding) and how the verdict is shown.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "cli/command.h"
#include "frame/impl.h"
#include "oci/image.h"
#include "oci/reference.h"
#include "oci/remote.h"
#include "sigstore/trusted_root.h"
#include "skills/ref.h"
#include "skills/verify/verify.h"

namespace zolva::commands::skills {

namespace verify = ::zolva::skills::verify;
using TrustedMaterial = std::shared_ptr<const sigstore::TrustedRoot>;

enum skillsVerifyDecision { decisionVerify = 0, decisionSkip = 1, decisionUploads = 2 };

struct VerifyTarget {
  std::function<Result<verify::Identity>(std::string_view bindingUIDP)> identity;
  std::function<Result<TrustedMaterial>(const Context&)> trusted;
  int decision = decisionSkip;
};

// Process-wide seams, read at each use (tests point them at a test root).
extern std::function<VerifyTarget(const std::string& host)> skillsVerifyTarget;
extern std::function<Result<verify::Result>(const Context&, TrustedMaterial, const verify::Identity&,
                                            const oci::Reference& digestRef, const oci::remote::Options&)>
    verifySkillSignature;

VerifyTarget defaultSkillsVerifyTarget(const std::string& host);

// --verify and --allow-unverifiable-host of pull and install.
void addVerifyFlags(cli::Command& cmd, bool* verify, bool* allowUnverifiable);
// --allow-unverifiable-host only together with --verify.
Status checkVerifyFlags(bool verify, bool allowUnverifiable);

Result<verify::Result> verifySkillDigest(const Context& ctx, Impl& impl, const oci::remote::Options& opts,
                                         const ::zolva::skills::Ref& ref, const oci::Reference& digestRef);

// The check of pull, install and registry install: an accepted verdict is
// returned; a refused one has been reported and is the silent exit error
// of status 1.
Result<verify::Result> verifyFetchedSkill(const Context& ctx, Impl& impl, const oci::Reference& ref, oci::Image& image,
                                          bool jsonOutput, bool allowUnverifiable,
                                          const ::zolva::skills::Ref& skillRef, const oci::remote::Options& opts);

}  // namespace zolva::commands::skills
