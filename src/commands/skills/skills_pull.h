// Saving a downloaded skill: unpacked into a staging folder beside the
// destination, its .hardened-artifact.json written there, then moved into
// place with one rename.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/files.h"
#include "base/result.h"
#include "oci/image.h"
#include "oci/reference.h"

namespace zolva::commands::skills {

inline constexpr char kHardenedArtifactFile[] = ".hardened-artifact.json";

struct SavedSkill {
  std::string location;  // absolute
  std::string record;    // its .hardened-artifact.json
};
// The saved skill's HARDENING.md; empty when it has none.
std::string hardeningReport(const SavedSkill& saved);
Result<SavedSkill> saveSkillDownload(const Context& ctx, oci::Image& image, const oci::Repository& repo,
                                     const std::string& destination, bool force);
Result<std::string> writeSkillImage(const Context& ctx, oci::Image& image, const std::string& destination, bool force,
                                    const std::function<Status(files::Tree& staged)>& hook);
Status writeHardenedArtifact(files::Tree& folder, const oci::Reference& digestRef);

// A forced destination may not be "/", the home folder, nor the working
// folder or one above it: --force removes it whole.
Status checkForcedDestination(const std::string& destination);

}  // namespace zolva::commands::skills
