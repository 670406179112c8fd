// zolva skills delete: one published version (tag) of a skill, then the
// skill's repository once no tag is left. A tagless reference only clears a
// skill that has no versions. Every deletion is confirmed unless --yes.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/gotext.h"
#include "commands/skills/skills.h"
#include "commands/skills/skills_helpers.h"
#include "commands/skills/skills_lookups.h"
#include "frame/argrules.h"
#include "frame/interactive.h"
#include "cmdkit/group_picker.h"
#include "frame/zolverr.h"
#include "platform/facade/facade.h"
#include "skills/ref.h"

namespace zolva::commands::skills {

namespace {

namespace facade = platform::facade;
using ::zolva::skills::Ref;

// Deletes a skill version or an empty skill, choosing the path from the reference as typed. With a
// tag, deleteTagWithConfirm() asks, deleteTag() removes the tag and removeRepoIfEmpty() drops the
// repository if nothing is left; without one, removeEmptyRepoByID() refuses while tags remain. The
// shared skillsDeleteImpl is filled in two stages, the Interactive in pre_run and the organization
// in run, and the methods rely on both. Declining a prompt prints "Aborted." and counts as
// success.
struct DeleteSkillOptions {
  bool AssumeYes = false;
  void AddFlags(cli::Command& cmd) {
    cmd.LocalFlags().BoolVar(&AssumeYes, "yes", "y", false,
                             "Automatic yes to prompts; assume \"yes\" as answer to all prompts and run "
                             "non-interactively.");
  }
};

struct skillsDeleteImpl {
  std::unique_ptr<Interactive> in;
  facade::Group group;

  facade::Clients& clients() { return *in->Clients; }

  // Yes with --yes; a failed prompt counts as no.
  bool confirmed(const std::string& message) {
    if (in->AssumeYes()) return true;
    Result<bool> yes = in->ConfirmationPromptCustom(message, kDefaultQuestion, "no", 3);
    return yes.ok() && *yes;
  }

  // Narrowed to the children of repoID, so the result holds that repository's tags; callers read
  // an empty list as a skill with no versions.
  Result<std::vector<facade::Tag>> listRepoTags(const Context& ctx, const std::string& repoID) {
    facade::TagListOptions o;
    // UIDP is an optional filter, so emplace() has to create it before ChildrenOf can be set.
    o.UIDP.emplace().ChildrenOf = repoID;
    Result<std::vector<facade::Tag>> tags = clients().ListTags(ctx, &o);
    if (!tags.ok()) return zolverr::Proto(tags.error());
    return tags;
  }

  // DeleteTag takes an ID, so the name is looked up in the repository's tag list. The match is
  // exact: "V1" does not find "v1".
  Result<std::string> skillsTagID(const Context& ctx, const std::string& repoID, const std::string& tag) {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Tag> tags, listRepoTags(ctx, repoID));
    for (const facade::Tag& t : tags)
      if (t.Name == tag) return t.ID;
    return Errorf("tag {} not found", gotext::Quote(tag));
  }

  Status deleteRepo(const Context& ctx, const std::string& repoID) {
    Status s = clients().DeleteRepo(ctx, repoID);
    if (!s.ok()) return zolverr::Proto(s.error());
    return OkStatus();
  }

  // Lists the tags afresh after a deletion, so any remaining tag keeps the repository. It doesn't
  // prompt again, as the user has already agreed to delete the version.
  Status removeRepoIfEmpty(const Context& ctx, const std::string& repoID, const std::string& name) {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Tag> tags, listRepoTags(ctx, repoID));
    if (!tags.empty()) return OkStatus();
    ZOLVA_RETURN_IF_ERROR(deleteRepo(ctx, repoID));
    in->Printf("Removed {} (no versions remain).\n", name);
    return OkStatus();
  }

  // Both IDs are resolved before anything is deleted, so an unknown skill or tag fails with
  // nothing changed. The "Deleted" line comes before the cleanup, so the user sees it even if
  // removing the repository then fails.
  Status deleteTag(const Context& ctx, const Ref& ref) {
    ZOLVA_ASSIGN_OR_RETURN(std::string repoID, skillsRepoID(ctx, clients(), group.ID, gotext::Join(ref.Path, "/")));
    ZOLVA_ASSIGN_OR_RETURN(std::string tagID, skillsTagID(ctx, repoID, ref.Tag));
    Status deleted = clients().DeleteTag(ctx, tagID);
    if (!deleted.ok()) return zolverr::Proto(deleted.error());
    in->Printf("Deleted {}:{}\n", ref.Name(), ref.Tag);
    return removeRepoIfEmpty(ctx, repoID, ref.Name());
  }

  Status deleteTagWithConfirm(const Context& ctx, const std::string& arg, const Ref& ref) {
    // Every other tag is echoed as the user typed it: "acme/lint:v2" gives "Delete acme/lint:v2?".
    std::string message = ref.Tag == "latest"
                              ? "\"latest\" is the default version fetched when no tag is specified. Delete it?"
                              : "Delete " + arg + "?";
    if (!confirmed(message)) {
      in->Print("Aborted.\n");
      return OkStatus();
    }
    return deleteTag(ctx, ref);
  }

  // The tags are checked before the prompt, so nobody is asked about a deletion that would be
  // refused. For tags v2 and v1 the error reads "it still has 2 version(s) (v1, v2)".
  Status removeEmptyRepoByID(const Context& ctx, const std::string& repoID, const std::string& name) {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Tag> tags, listRepoTags(ctx, repoID));
    if (!tags.empty()) {
      std::vector<std::string> names;
      for (const facade::Tag& t : tags) names.push_back(t.Name);
      // Sorting keeps the message the same whatever order the tags were listed in.
      std::sort(names.begin(), names.end());
      return Errorf(
          "a tag is required to delete {}: it still has {} version(s) ({}). Delete a version with {}:<tag> (the skill "
          "is removed automatically once its last version is deleted)",
          name, names.size(), gotext::Join(names, ", "), name);
    }
    if (!confirmed("Remove empty skill " + name + "?")) {
      in->Print("Aborted.\n");
      return OkStatus();
    }
    ZOLVA_RETURN_IF_ERROR(deleteRepo(ctx, repoID));
    in->Printf("Removed {}.\n", name);
    return OkStatus();
  }

  Status deleteEmptyRepo(const Context& ctx, const Ref& ref) {
    ZOLVA_ASSIGN_OR_RETURN(std::string repoID, skillsRepoID(ctx, clients(), group.ID, gotext::Join(ref.Path, "/")));
    return removeEmptyRepoByID(ctx, repoID, ref.Name());
  }
};

}  // namespace

// Looks for ":" only after the first "/", once a leading skills host is removed. "acme/lint:v2"
// leaves "lint:v2" and is true; "acme/lint" is false, and so is a reference with no slash at all.
bool hasExplicitTag(std::string_view arg) {
  std::string prefix = ::zolva::skills::Host() + "/";
  if (arg.substr(0, prefix.size()) == prefix) arg.remove_prefix(prefix.size());
  size_t slash = arg.find('/');
  return slash != std::string_view::npos && arg.substr(slash + 1).find(':') != std::string_view::npos;
}

std::unique_ptr<cli::Command> SkillsDelete() {
  // The --yes flag writes into this object after the function has returned; the copy captured by
  // pre_run keeps it alive.
  auto o = std::make_shared<DeleteSkillOptions>();
  auto s = std::make_shared<skillsDeleteImpl>();
  auto cmd = std::make_unique<cli::Command>("delete <ref>", "Remove a published version of a skill.");
  cmd->long_help =
      "Remove a published version of a skill.\n\nDelete a single version:   org/name:tag\nA tag is required to "
      "prevent accidental deletion of \"latest\", and deleting the\n\"latest\" tag requires additional confirmation. "
      "Digest references are not supported.\nWhen you delete a skill's last remaining version, the now-empty skill "
      "entry is\nremoved too, so it no longer\nlingers in \"skills list\" with no pullable content.\n\nClear an "
      "already-empty skill:   org/name\nA tagless reference is accepted only for a skill that has no versions left "
      "(the\nresidue of versions deleted before this cleanup existed). A skill that still has\nversions requires an "
      "explicit tag.";
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [s, o](cli::Command& c, const cli::Args&) -> Status {
    s->in = orgsOnlyInteractive(c);
    s->in->SetAssumeYes(o->AssumeYes);
    return OkStatus();
  };
  // Digest and namespace are checked before the organization is resolved, so a malformed request
  // ends without that lookup.
  cmd->run = [s](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Result<Ref> ref = ::zolva::skills::ParseRef(args[0]);
    if (!ref.ok()) return Wrap(ref.error(), "invalid reference");
    if (!ref->Digest.empty()) return NewError("skills delete does not support digest references; use org/name:tag");
    ZOLVA_RETURN_IF_ERROR(requireSkillsNamespace("delete", *ref));
    Result<facade::Group> org = s->in->Group().Validate(ctx, ref->Org);
    if (!org.ok()) return Wrapf(org.error(), "resolving org {}", gotext::Quote(ref->Org));
    // Has to be set before either delete path, since both look up the repository under group.ID.
    s->group = *org;
    // Decided from the typed argument and not from ref->Tag, so that only a tag the user wrote can
    // lead to deleting a version.
    if (hasExplicitTag(args[0])) return s->deleteTagWithConfirm(ctx, args[0], *ref);
    return s->deleteEmptyRepo(ctx, *ref);
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace zolva::commands::skills
