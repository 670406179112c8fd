// zolva skills validate: the checklist of a local skill folder, the way
// publishing would see it, without any network call.
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/skills/skills.h"
#include "commands/skills/skills_pack.h"
#include "frame/argrules.h"
#include "skills/artifact/artifact.h"
#include "skills/frontmatter.h"

namespace zolva::commands::skills {

namespace {

// Prints a checklist to the command's output and returns an error when a check failed. The
// frontmatter has to parse first, since the field checks read it; after that each check runs even
// if an earlier one failed, so a single run shows the problems together. Errors and warnings
// gather in one ValidationResult: its errors decide the closing line and the returned status,
// while warnings are printed without being counted as errors.
constexpr char kFormatOnlyNote[] =
    "This checks format only, not authenticity. To check that Zolvane signed a published skill, run `zolva skills "
    "verify <ref>`.\n";

struct ValidateSkillOptions {
  bool Strict = false;
};

// The report goes to `out`; the result says whether the folder passed.
Status validateSkill(printable::Writer out, const std::string& folder, bool strict) {
  namespace spec = ::zolva::skillspec;
  auto line = [out](const std::string& text) { out << text << "\n"; };
  Result<spec::Frontmatter> fm = spec::ParseFrontmatterFile(folder);
  // Stops here with a count of 1, because the later field checks have no frontmatter to work on.
  if (!fm.ok()) {
    out << "✗  " << style::Sanitize(fm.error().Message()) << "\n\nValidation failed with 1 error.\n" << kFormatOnlyNote;
    return NewError("validation failed");
  }
  line("✓  SKILL.md found");
  line("✓  Frontmatter valid");
  spec::ValidationResult result = ::zolva::skills::ValidateFrontmatter(*fm, folder, strict);
  // Prints the errors of one kind and returns true when there were none, so a caller adds its ✓
  // line only for a field that passed. The errors are already in `result`; nothing is added here.
  auto printKind = [&](const Error& kind) {
    std::vector<Error> found = result.ErrorsFor(kind);
    for (const Error& e : found) line("✗  " + e.Message());
    return found.empty();
  };
  if (printKind(::zolva::skills::ErrNameValidation())) {
    line(fmt::format("✓  name: {} (matches directory basename)", gotext::Quote(fm->Name)));
  }
  // printKind has to stay on the left of &&: it prints as a side effect, and with the operands
  // swapped an empty description would hide its own errors. A field that is empty and has no
  // errors gets no line at all.
  if (printKind(::zolva::skills::ErrDescriptionValidation()) && !fm->Description.empty()) {
    line(fmt::format("✓  description: {} chars", fm->Description.size()));
  }
  if (printKind(::zolva::skills::ErrCompatibilityValidation()) && !fm->Compatibility.empty()) {
    line("✓  compatibility: present");
  }
  if (printKind(::zolva::skills::ErrAllowedToolsValidation()) && !fm->AllowedTools.empty()) {
    line(fmt::format("✓  allowed-tools: {} tool(s)", fm->AllowedTools.size()));
  }
  Result<int64_t> total = ::zolva::skills::DirSize(folder);
  if (!total.ok()) {
    line("✗  error reading directory size: " + style::Sanitize(total.error().Message()));
    // The size and listing checks are made outside ValidateFrontmatter, so their errors are added
    // by hand; otherwise they would be printed and the folder would still pass.
    result.Errors.push_back(total.error());
  } else if (*total <= kMaxSkillDirBytes) {
    // The limit is inclusive: a folder of exactly kMaxSkillDirBytes passes, and one byte more
    // fails.
    line(fmt::format("✓  Total size: {} / 10 MB", humanBytes(*total)));
  } else {
    result.Errors.push_back(Errorf("total directory size {} exceeds 10 MB limit", humanBytes(*total)));
    line(fmt::format("✗  Total size: {} / 10 MB", humanBytes(*total)));
  }
  Result<::zolva::skills::artifact::PackedList> listed = ::zolva::skills::artifact::PackedFiles(folder);
  if (!listed.ok()) {
    line("✗  error listing skill files: " + style::Sanitize(listed.error().Message()));
    result.Errors.push_back(listed.error());
  } else {
    line(fmt::format("✓  {} file(s) will be published:", listed->files.size()));
    // File names come from the folder, perhaps a downloaded one: no
    // escape sequence of theirs reaches the terminal.
    for (const std::string& f : listed->files) line("     " + style::SanitizeStripNewlines(f));
    // Skipped entries become warnings, not errors, so a folder holding a symlink can still pass.
    for (const std::string& s : listed->skipped) {
      result.Warnings.push_back(fmt::format("skipping {} (symlink or irregular file will not be published)",
                                            style::SanitizeStripNewlines(s)));
    }
  }
  // Printed after the listing, because the loop above adds to these warnings.
  for (const std::string& w : result.Warnings) line("⚠  " + w);
  line("");
  if (!result.HasErrors()) {
    line("Validation passed.");
    out << kFormatOnlyNote;
    return OkStatus();
  }
  // The count takes in the errors added above: one name error and an oversized folder give "2
  // error(s)".
  out << fmt::format("Validation failed with {} error(s).\n", result.Errors.size()) << kFormatOnlyNote;
  // The text is general because the details are already in the checklist; the error serves to make
  // the command fail.
  return NewError("validation failed");
}

}  // namespace

std::unique_ptr<cli::Command> SkillsValidate() {
  auto o = std::make_shared<ValidateSkillOptions>();
  auto cmd = std::make_unique<cli::Command>(
      "validate [<path>]", "Check a local skill directory's format (not its authenticity) without making network calls.");
  cmd->long_help =
      "Check a local skill directory for spec compliance without making network calls.\n\nvalidate checks format only: "
      "SKILL.md frontmatter, the name, description,\ncompatibility, and allowed-tools fields, the directory size, and "
      "which files\nwould be published. It does not check authenticity, and a passing result says\nnothing about who "
      "published a skill. To check that Zolvane signed a\npublished skill, run `zolva skills verify <ref>`.";
  cmd->args = argrules::MaximumNArgs(1);
  // There is no pre_run and no client: the folder, "." by default, is read directly and the report
  // goes straight to the command's output.
  cmd->run = [o](cli::Command& c, const cli::Args& args) -> Status {
    return validateSkill(c.OutOrStdout(), args.empty() ? "." : args[0], o->Strict);
  };
  cmd->LocalFlags().BoolVar(&o->Strict, "strict", "", false, "Also report warnings for optional recommended fields.");
  return cmd;
}

}  // namespace zolva::commands::skills
