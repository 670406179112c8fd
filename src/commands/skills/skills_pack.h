// Loading a skill folder from disk (resolved path, a regular SKILL.md, a
// valid front matter), checking its size and packing it into the artifact.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "frame/impl.h"
#include "oci/image.h"
#include "skills/skillspec/frontmatter.h"

namespace zolva::commands::skills {

inline constexpr int64_t kMaxSkillDirBytes = 10485760;

// "not a skill directory (no SKILL.md)", wrapped by loadSkillDir.
const Error& errNotSkillDirectory();

struct LoadedSkill {
  std::string folder;  // absolute, links resolved
  skillspec::Frontmatter frontmatter;
};
Result<LoadedSkill> loadSkillDir(const std::string& path);
Status checkSkillDirSize(const std::string& folder);
// Warnings about skipped entries go to impl's error stream.
Result<oci::ImagePtr> packSkill(const Impl& impl, const std::string& folder, const skillspec::Frontmatter& fm);

// "%.1f MB" from 1 MiB, "%d B" below 1 KiB, else "%.1f KB".
std::string humanBytes(int64_t n);

}  // namespace zolva::commands::skills
