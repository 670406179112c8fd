/*
 * Takes a skill folder from a path to a packed image. loadSkillDir resolves the path and returns
 * the folder and front matter that packSkill needs. checkSkillDirSize is a separate step that
 * neither of them calls, so a caller that wants the limit applied must call it.
 */
#include "commands/skills/skills_pack.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/sanitize.h"
#include "skills/artifact/artifact.h"
#include "skills/frontmatter.h"

namespace zolva::commands::skills {

namespace fs = std::filesystem;

// Allocated once and never freed, so the reference stays valid until the process ends, even during
// static destruction.
const Error& errNotSkillDirectory() {
  static const Error& e = *new Error(NewError("not a skill directory (no SKILL.md)"));
  return e;
}

// 1023 prints "1023 B", 1536 prints "1.5 KB" and 1048576 prints "1.0 MB".
std::string humanBytes(int64_t n) {
  if (n > 1048575) return fmt::format("{:.1f} MB", static_cast<double>(n) / 1048576.0);
  if (n < 1024) return fmt::format("{} B", n);
  return fmt::format("{:.1f} KB", static_cast<double>(n) / 1024.0);
}

Result<LoadedSkill> loadSkillDir(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  // canonical follows links and fails when the path does not exist, so a missing folder is
  // reported here, before SKILL.md is looked for.
  if (!ec) abs = fs::canonical(abs, ec);
  if (ec) return Wrap(Errorf("{}: {}", path, ec.message()), "resolving skill directory");
  LoadedSkill out;
  out.folder = abs.string();
  std::string skill = out.folder + "/SKILL.md";
  struct stat st;
  // lstat does not follow a link, so a SKILL.md that is a link fails the regular file test below
  // even when its target is a regular file.
  if (::lstat(skill.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT) {
      return WrapText(errNotSkillDirectory(), fmt::format("{} is {}", style::SanitizeStripNewlines(out.folder),
                                                          errNotSkillDirectory().Message()));
    }
    return Wrap(Errorf("lstat {}: {}", skill, std::strerror(err)), "reading SKILL.md");
  }
  if (!S_ISREG(st.st_mode)) return NewError("SKILL.md must be a regular file");
  Result<skillspec::Frontmatter> fm = skillspec::ParseFrontmatterFile(out.folder);
  if (!fm.ok()) return Wrap(fm.error(), "reading skill");
  skillspec::ValidationResult v = ::zolva::skills::ValidateFrontmatter(*fm, out.folder, false);
  if (v.HasErrors()) return Errorf("skill validation failed: {}", style::Sanitize(v.Error()));
  out.frontmatter = std::move(*fm);
  return out;
}

Status checkSkillDirSize(const std::string& folder) {
  Result<int64_t> total = ::zolva::skills::DirSize(folder);
  if (!total.ok()) return Wrap(total.error(), "reading skill directory");
  // The limit is inclusive: exactly 10485760 bytes pass.
  if (*total > kMaxSkillDirBytes) return Errorf("skill directory size {} exceeds 10 MB limit", humanBytes(*total));
  return OkStatus();
}

Result<oci::ImagePtr> packSkill(const Impl& impl, const std::string& folder, const skillspec::Frontmatter& fm) {
  namespace artifact = ::zolva::skills::artifact;
  Result<artifact::PackedList> listed = artifact::PackedFiles(folder);
  if (!listed.ok()) return Wrap(listed.error(), "inspecting skill files");
  // Skipped entries are only warned about, before packing starts; they do not make the command
  // fail.
  for (const std::string& skipped : listed->skipped) {
    impl.Warnf("Warning: skipping {} (symlink or irregular file will not be published)\n",
               style::SanitizeStripNewlines(skipped));
  }
  artifact::Config config{fm.Name, fm.Description, fm.License, fm.Compatibility, fm.Metadata, fm.AllowedTools.String()};
  Result<oci::ImagePtr> image = artifact::Pack(folder, config);
  if (!image.ok()) return Wrap(image.error(), "packaging skill");
  return image;
}

}  // namespace zolva::commands::skills
