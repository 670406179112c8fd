// zolva skills push: load, validate and pack a skill folder, pick the
// organization (and folder) to publish under, have the legal terms
// accepted on a terminal, and push the artifact once per tag to the
// organization's repository in the uploads registry. A dry run stops after
// packing and never needs the platform.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/skills/skills.h"
#include "commands/skills/skills_helpers.h"
#include "commands/skills/skills_pack.h"
#include "frame/argrules.h"
#include "frame/interactive.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/legal_terms.h"
#include "frame/json_value.h"
#include "frame/table.h"
#include "frame/util.h"
#include "frame/zolverr.h"
#include "oci/remote.h"
#include "platform/facade/facade.h"
#include "platform/factory/factory.h"
#include "signin/hosts/registry_hosts.h"
#include "skills/ref.h"

namespace zolva::commands::skills {

namespace {

// Works in two steps: pre_run builds the Interactive that run uses, then run turns a folder into
// an image and a list of references. The folder is loaded and measured first, then the target and
// the tags are settled, and packing comes after them, so a bad --group or --tag fails before that
// work. One image and one digest serve all the references, which differ only in their tag. A dry
// run prints the references and returns; otherwise the terms, the token and the writes follow in
// that order.
constexpr char kOrgPrompt[] = "Which org would you like to publish this skill under?";

// The flag parser writes into these fields through the addresses AddFlags hands out, so the object
// has to live as long as the command. The closures in SkillsPush keep it alive by sharing its
// pointer.
struct PushSkillOptions {
  std::string Group;
  std::vector<std::string> Tags;
  bool DryRun = false;

  void AddFlags(cli::Command& cmd) {
    auto& f = cmd.LocalFlags();
    f.StringVar(&Group, "group", "g", "",
                "Org or folder to publish under, e.g. \"zolvane\" or \"zolvane/github\" (default: current zolva "
                "context).");
    f.StringArrayVar(&Tags, "tag", "t", {"latest"}, "Version tag to apply (repeatable, e.g. -t v1.0.0 -t latest).");
    f.BoolVar(&DryRun, "dry-run", "", false, "Build and validate without pushing.");
  }
};

// Empty until pre_run sets `in`; Picker dereferences it, so it may be called only from run.
struct skillsPushImpl {
  std::unique_ptr<Interactive> in;

  interactive::Group& Picker() { return in->Group(); }
};

// The target of the pushes: the organization's id (for the terms) and the
// repository path's first element (the text as typed, or the picked id).
struct Target {
  // folderPath is empty when publishing straight under the organization. orgID is empty in a dry
  // run.
  std::string orgID, orgPath, folderPath;
};

// What a dry run shows for an organization it has no platform to pick from.
constexpr char kOrgPlaceholder[] = "<org>";

// Turns a split failure into a usage error, and gives real and dry runs the same answer to a
// malformed --group. It is called with an empty group too, which must split without error for the
// picker to be reached.
Result<GroupSplit> splitGroupArgument(cli::Command& cmd, const std::string& group) {
  Result<GroupSplit> split = splitSkillsGroup(group);
  if (!split.ok()) return zolverr::InvalidArgument(split.error().Message(), cmd.UseLine());
  return split;
}

Result<Target> resolveTarget(const Context& ctx, cli::Command& cmd, skillsPushImpl& s, const std::string& group) {
  ZOLVA_ASSIGN_OR_RETURN(GroupSplit split, splitGroupArgument(cmd, group));
  Target t;
  t.folderPath = split.folderPath;
  if (!group.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group org, s.Picker().Validate(ctx, split.org));
    t.orgID = org.ID;
    // The repository path keeps the text as typed; the looked-up id serves the terms check only.
    t.orgPath = split.org;
    return t;
  }
  Result<platform::facade::Group> picked = s.Picker().ValidateOrSelect(ctx, kOrgPrompt, "");
  if (!picked.ok()) return zolverr::InvalidArgument("--group is required when no zolva context is active", cmd.UseLine());
  t.orgID = picked->ID;
  // Nothing was typed here, so the picked id serves both as the path element and for the terms.
  t.orgPath = picked->ID;
  return t;
}

// A dry run needs no platform: the organization is the text given (never
// looked up), or a placeholder where it would be picked.
Result<Target> dryRunTarget(cli::Command& cmd, const std::string& group) {
  ZOLVA_ASSIGN_OR_RETURN(GroupSplit split, splitGroupArgument(cmd, group));
  // orgID can stay empty because only the terms check reads it, and a dry run returns before that.
  return Target{"", group.empty() ? kOrgPlaceholder : split.org, split.folderPath};
}

// `picked` is true when --group was empty: the output then holds the placeholder, and the note
// explains it.
void noteDryRunSkips(const Impl& impl, bool picked) {
  impl.StateInfof("Dry run: skipped {}, the terms check, the token and the push; nothing was sent to the "
                  "platform or the registry.\n",
                  picked ? fmt::format("picking the organization (shown as {})", kOrgPlaceholder)
                         : std::string("looking up the organization"));
}

Status printPushed(const Impl& impl, const std::vector<std::string>& refs, const std::string& digest) {
  if (impl.OutputFormat == "json") {
    // "reference" is the first tag's reference and "references" holds them all: with -t v1 -t
    // latest it ends in ":v1". front() needs a non-empty list, which normalizeTags ensures by
    // refusing to return an empty one.
    JSONValue doc = JSONValue::SortedObject({{"digest", digest}, {"reference", refs.front()}, {"references", refs}});
    return impl.PrintJSON(doc);
  }
  auto table = table::CreateStandardTable({"Reference", "Digest"}, impl.Out);
  for (const std::string& r : refs) table->Append({r, digest});
  table->Render();
  return OkStatus();
}

Status pushAll(const Context& ctx, Impl& impl, oci::Image& image, const std::vector<std::string>& refs) {
  // Must be set before GetToken, so that the token is asked for this host; the keychain below
  // offers the token for the same host.
  impl.Audience = ::zolva::uploads::Host();
  Result<std::string> token = impl.GetToken(ctx);
  if (!token.ok()) return Wrap(token.error(), "getting auth token");
  oci::ParseOptions po;
  po.insecure = skillsInsecure();
  oci::remote::Options opts = {oci::remote::WithAuthFromKeychain(registryHostKeychain(impl.Audience, *token)),
                               oci::remote::WithContext(ctx)};
  // Tags are written in order and the first failure ends the loop. With v1.0.0 and latest, a
  // failure on latest leaves v1.0.0 already published.
  for (const std::string& r : refs) {
    Result<oci::Reference> parsed = oci::ParseReference(r, po);
    if (!parsed.ok()) return Wrapf(parsed.error(), "parsing reference {}", gotext::Quote(r));
    Status pushed = oci::remote::Write(*parsed, image, opts);
    if (!pushed.ok()) return Wrapf(pushed.error(), "pushing skill to {}", r);
  }
  return OkStatus();
}

}  // namespace

// Trims each value and drops repeats, keeping the first-seen order, since the first tag becomes
// the main reference in the JSON output. For example " v1 ", "latest", "v1" gives "v1", "latest".
// One blank value fails the whole list.
Result<std::vector<std::string>> normalizeTags(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& v : values) {
    std::string tag = gotext::TrimSpace(v);
    if (tag.empty()) return NewError("--tag must not be empty");
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
  }
  // Reached only when `values` itself is empty: the loop either returns or leaves at least one tag
  // in `out`.
  if (out.empty()) return NewError("at least one --tag is required");
  return out;
}

std::unique_ptr<cli::Command> SkillsPush() {
  auto o = std::make_shared<PushSkillOptions>();
  auto s = std::make_shared<skillsPushImpl>();
  std::string host = hosts::DefaultUploadsHost();
  std::string shortHelp = "Package a skill directory and publish it to " + host + ".";
  auto cmd = std::make_unique<cli::Command>("push [<path>]", shortHelp);
  cmd->long_help = shortHelp +
                   "\n\nReads SKILL.md from the specified directory (default: current directory),\nvalidates the "
                   "skill, and pushes an OCI artifact to " +
                   host + "/<org>/<name>:<tag>.";
  cmd->args = argrules::MaximumNArgs(1);
  // The clients (and so a session) only when something will be pushed: a
  // dry run works offline.
  cmd->pre_run = [o, s](cli::Command& c, const cli::Args&) -> Status {
    s->in = clientlessInteractive(c, {"table", "json"});
    if (!o->DryRun) loadOrgsOnlyClients(c, *s->in);
    return OkStatus();
  };
  cmd->run = [o, s](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Interactive& impl = *s->in;
    ZOLVA_ASSIGN_OR_RETURN(LoadedSkill skill, loadSkillDir(args.empty() ? "." : args[0]));
    // Comes before the target is resolved, so an oversized folder fails without a lookup or a
    // prompt.
    ZOLVA_RETURN_IF_ERROR(checkSkillDirSize(skill.folder));
    ZOLVA_ASSIGN_OR_RETURN(Target target, o->DryRun ? dryRunTarget(c, o->Group) : resolveTarget(ctx, c, *s, o->Group));
    Result<std::vector<std::string>> tags = normalizeTags(o->Tags);
    if (!tags.ok()) return zolverr::InvalidArgument(tags.error().Message(), c.UseLine());
    // The list is non-empty and has no repeats, so this holds only for the single tag "latest"; -t
    // v1.0.0 -t latest gives no warning.
    if (std::all_of(tags->begin(), tags->end(), [](const std::string& t) { return t == "latest"; })) {
      impl.Warnf("Warning: publishing as \"latest\". Use --tag to pin a version (e.g. --tag v1.0.0).\n");
    }
    ZOLVA_ASSIGN_OR_RETURN(oci::ImagePtr image, packSkill(impl, skill.folder, skill.frontmatter));
    // With orgPath "zolvane", folderPath "github", name "my-skill" and tag "v1", the reference is
    // the host followed by "/zolvane/github/my-skill:v1".
    std::string repo = ::zolva::uploads::Host() + "/" + target.orgPath;
    if (!target.folderPath.empty()) repo += "/" + target.folderPath;
    repo += "/" + skill.frontmatter.Name;
    std::vector<std::string> refs;
    for (const std::string& t : *tags) refs.push_back(repo + ":" + t);
    Result<oci::Hash> digest = image->Digest();
    if (!digest.ok()) return Wrap(digest.error(), "computing digest");
    std::string digestText = digest->String();
    // Has to return before the terms check, because target.orgID is empty in a dry run.
    if (o->DryRun) {
      for (const std::string& r : refs) impl.Printf("Dry run — would push: {}@{}\n", r, digestText);
      noteDryRunSkips(impl, o->Group.empty());
      return OkStatus();
    }
    // An error here returns before a token is requested or anything is written.
    ZOLVA_RETURN_IF_ERROR(acceptTermsOnTerminal(ctx, impl, target.orgID));
    ZOLVA_RETURN_IF_ERROR(pushAll(ctx, impl, *image, refs));
    return printPushed(impl, refs, digestText);
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace zolva::commands::skills
