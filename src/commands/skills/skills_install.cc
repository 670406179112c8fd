// zolva skills install and uninstall: place a published skill for the
// coding agents found here and record it in the scope's lock file; take
// it away again (local files only).
#include "commands/skills/skills_install.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "commands/skills/skills.h"
#include "commands/skills/skills_helpers.h"
#include "commands/skills/skills_pull.h"
#include "commands/skills/skills_verify.h"
#include "frame/argrules.h"
#include "frame/interactive.h"
#include "frame/json_value_nlohmann.h"
#include "base/files.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "signin/hosts/registry_hosts.h"
#include "base/gotext.h"
#include "skills/artifact/artifact.h"
#include "skills/lock.h"

namespace zolva::commands::skills {

namespace fs = std::filesystem;
namespace sk = ::zolva::skills;
using sk::Agent;
using sk::Ref;
using sk::Scope;

namespace {

// Holds the steps that turn a fetched image into placed folders and a lock entry, and the two
// commands built on them. Install settles agents and flags first, then fetches, checks the
// artifact type and, when asked, verifies it; the result travels as an InstallRequest into
// installSkillImage, which refuses a conflicting source, stages and places the files, and records
// them last. Uninstall needs only the folder name: it confirms, checks that the lock can be
// written, removes folders, and drops the lock entry once no agent holds the skill. Each command
// keeps its options in a shared_ptr that its lambdas capture, since the flags are filled in after
// the builder has returned.
constexpr char kAgentHelp[] = "Target specific agents by ID (repeatable). Use --agent '*' for all known agents.";
constexpr char kGlobalHelp[] = "Install to global (~/) directories instead of project-local.";
constexpr char kCopyHelp[] = "Copy files per agent instead of using a shared canonical copy + symlinks.";
constexpr char kYesHelp[] =
    "Automatic yes to prompts; assume \"yes\" as answer to all prompts and run non-interactively.";

// Flag parsing writes into these members through the addresses given to the flag set, so the
// object must not move and must live as long as the command does.
struct InstallSkillOptions {
  std::vector<std::string> Agents;
  bool Global = false, Copy = false, Verify = false, AllowUnverifiableHost = false;
};

struct UninstallSkillOptions {
  std::vector<std::string> Agents;
  bool Global = false, AssumeYes = false;
};

// Compares ids exactly, case included. Null means no such agent, and both callers turn it into an
// "unknown agent ID" error before dereferencing it.
const Agent* agentByID(const std::string& id) {
  for (const Agent& a : sk::AgentTable()) {
    if (a.ID == id) return &a;
  }
  return nullptr;
}

// Reports one entry per agent result, in the order the results came: a JSON array under the json
// format, otherwise a heading line and a table.
Status printInstall(const Impl& impl, const std::vector<sk::InstallResult>& results, const InstallRequest& req) {
  if (impl.OutputFormat == "json") {
    JSONValue list = JSONValue::Array();
    for (const sk::InstallResult& r : results) {
      JSONValue e = JSONValue::Object(
          {{"agent", r.AgentID}, {"location", r.Location}, {"mode", r.Mode}, {"updated", r.Updated}});
      // One verification covers the whole image, so the same record is repeated in every agent's
      // entry. Without --verify the key is absent rather than null.
      if (req.verification) e["verification"] = RecordJSON(*req.verification);
      list.push_back(std::move(e));
    }
    return impl.PrintJSON(list);
  }
  // The heading takes its verb from the first result alone; an empty result list reads as
  // "Installing".
  bool updated = !results.empty() && results.front().Updated;
  impl.Infof("{} {}\n", updated ? "Updating" : "Installing", req.displayName);
  auto t = table::CreateStandardTable({"Agent", "Location", "Mode"}, impl.Out);
  for (const sk::InstallResult& r : results) {
    // Only a symlink has a target worth showing; other modes are printed as they are.
    std::string mode = r.Mode == sk::kModeSymlink ? "symlink → " + r.Target : r.Mode;
    t->Append({r.AgentName, r.Location, mode});
  }
  t->Render();
  return OkStatus();
}

}  // namespace

// One shared instance made on first use, so that every conflict wraps the same error and can be
// told apart from other failures.
const Error& errSourceConflict() {
  static const Error e = NewError("install conflict");
  return e;
}

Result<std::vector<Agent>> skillTargetAgents(const std::vector<std::string>& values) {
  // The star counts only when it is the sole value. Given next to other ids it is looked up like
  // an ordinary id.
  if (values.size() == 1 && values[0] == "*") return sk::AgentTable();
  // With no --agent the choice falls to the agents detected here. Finding none is an error,
  // because continuing would install for nobody and still look like success.
  if (values.empty()) {
    std::vector<Agent> found = sk::DetectAgents();
    if (found.empty()) return NewError("no agents detected; use --agent to specify agents explicitly");
    return found;
  }
  std::vector<Agent> out;
  for (const std::string& v : values) {
    // "all" is a likely guess for the star, so it gets its own hint instead of the plain
    // unknown-id message.
    if (v == "all") return Errorf("unknown agent ID: {} (use --agent '*' to target all agents)", gotext::Quote(v));
    const Agent* a = agentByID(v);
    if (!a) return Errorf("unknown agent ID: {}", gotext::Quote(v));
    // Order and repeats are kept as typed. The first unknown id ends the whole call, so a partly
    // valid list never gets through.
    out.push_back(*a);
  }
  return out;
}

Status requireSkillArtifact(oci::Image& image, const std::string& refText) {
  Result<oci::Manifest> m = image.Manifest();
  if (!m.ok()) return Wrap(m.error(), "reading manifest");
  // The config media type is what separates a skill from any other image in a registry. Checking
  // it needs only the manifest, so a wrong artifact is refused before its content is unpacked.
  if (m->config.media_type != sk::artifact::kConfigMediaType) {
    return Errorf("{} is not a skill artifact (config media type {})", refText, gotext::Quote(m->config.media_type));
  }
  return OkStatus();
}

// The install folder is only the last name, so two repositories can claim the same one: org-a/lint
// and org-b/lint would both go to lint. The lock says which repository owns the name in this
// scope; the other scope is not looked at.
Status checkInstallConflict(const std::string& name, const oci::Repository& repo, Scope scope) {
  ZOLVA_ASSIGN_OR_RETURN(std::string locked, sk::LockedSource(scope, name));
  // An empty source means the lock names none. The tag is not part of the comparison, so
  // installing another tag of the same repository passes and becomes an update.
  if (locked.empty() || locked == repo.Name()) return OkStatus();
  // The recorded source is read back from a file, so line breaks are stripped before it goes into
  // a terminal message.
  return WrapText(errSourceConflict(),
                  fmt::format("{}: {} is already installed from {}, a different source than {}; uninstall it first",
                              errSourceConflict().Message(), name, style::SanitizeStripNewlines(locked), repo.Name()));
}

std::vector<std::string> installLocations(const std::string& name, const std::vector<Agent>& agents, Scope scope,
                                          bool copy) {
  std::vector<std::string> out;
  auto add = [&](const std::string& p) {
    // Paths are normalized before comparing, so two spellings of one folder, such as a/./skills/x
    // and a/skills/x, are listed once.
    std::string clean = fs::path(p).lexically_normal().string();
    for (const std::string& have : out) {
      if (have == clean) return;
    }
    out.push_back(clean);
  };
  // The shared copy exists only when not copying, and it comes first in the list.
  if (!copy) add((fs::path(sk::CanonicalDir(scope)) / name).string());
  for (const Agent& a : agents) {
    // A universal agent reads the shared copy directly and needs no folder of its own. For one
    // universal and one other agent this gives the shared folder plus one; with copy set, each
    // agent's own folder is listed instead, less any duplicates.
    if (!copy && a.Universal) continue;
    add((fs::path(a.SkillsDir(scope)) / name).string());
  }
  for (std::string& loc : out) {
    // The error_code overload keeps a failing working-directory lookup from throwing.
    std::error_code ec;
    fs::path abs = fs::absolute(loc, ec);
    if (!ec) loc = abs.string();
  }
  return out;
}

Status installSkillImage(const Context& ctx, const Impl& impl, oci::Image& image, const oci::Reference& ref,
                         const InstallRequest& req) {
  // The digest is needed for the lock entry at the end. Computing it first means a failure here
  // comes before any folder is touched.
  Result<oci::Hash> digest = image.Digest();
  if (!digest.ok()) return Wrap(digest.error(), "computing skill digest");
  // Refused before the content is read, so a name owned by another repository costs no extraction
  // and leaves the present install as it is.
  ZOLVA_RETURN_IF_ERROR(checkInstallConflict(req.name, ref.Context(), req.scope));
  // Checked whole before anything is made: a refused artifact leaves no
  // folder behind.
  Result<sk::artifact::Content> content = sk::artifact::ReadContent(image);
  if (!content.ok()) return Wrap(content.error(), "extracting skill");
  // Unpacked as it will be installed (a script keeps its execute bit) into
  // a folder staged beside where it goes, which then moves into place;
  // hashed from what was written, not read back. A cancelled install
  // places nothing.
  sk::artifact::Written written;
  auto unpack = [&](files::Tree& staged) -> Status {
    // The list describes one staging folder. Clearing it first keeps files of an earlier call out
    // of the hash, should the callback run more than once.
    written.clear();
    Status unpacked = sk::artifact::WriteContent(*content, staged, &written);
    if (!unpacked.ok()) return Wrap(unpacked.error(), "extracting skill");
    // Looked at after the files are written but while they are still staged: returning an error
    // here is what keeps them from being moved into place.
    if (ctx.Done()) return Wrap(ctx.Err(), "installing skill");
    return OkStatus();
  };
  Result<sk::Installed> installed = sk::InstallStaged(unpack, req.name, req.agents, req.scope, req.copy);
  if (!installed.ok()) return Wrap(installed.error(), "installing skill");
  // The callback fills the list, so the hash can only be taken after InstallStaged has returned.
  ZOLVA_ASSIGN_OR_RETURN(std::string hash, sk::FilesHash(written));
  if (installed->fellBack) {
    impl.Warnf("Warning: symlink creation not available on this system; installing independent copies per agent.\n");
  }
  // This is the same Context().Name() form that checkInstallConflict compares against, so a later
  // install of this repository matches its own entry. Changing one side alone would make every
  // update a conflict.
  std::string source = ref.Context().Name();
  // The digest pins exactly what was installed, as in host/org/lint@sha256:..., while the tag is
  // recorded beside it because it may later point elsewhere.
  std::string sourceURL = source + "@" + digest->String();
  Result<std::string> lockPath = sk::RecordInstall(req.scope, req.name, source, "oci", sourceURL, ref.Tag(), hash);
  // The folders are already in place by now, so the message says that the skill is installed and
  // only the record is lacking.
  if (!lockPath.ok()) return Wrap(lockPath.error(), "skill installed, but recording its source failed");
  impl.Infof("Recorded {} in {}\n", sourceURL, *lockPath);
  return printInstall(impl, installed->results, req);
}

std::unique_ptr<cli::Command> SkillsInstall() {
  auto o = std::make_shared<InstallSkillOptions>();
  // A shared pointer to an empty unique_ptr: the Impl needs the command's context and streams, so
  // pre_run creates it and run picks it up from the same slot.
  auto impl = std::make_shared<std::unique_ptr<Impl>>();
  auto cmd = std::make_unique<cli::Command>("install <ref>", "Download a skill and install it into agent directories.");
  cmd->long_help =
      "Download a skill and place it into the skills directories of detected agents.\n\n<ref> is a skill reference, "
      "optionally host-qualified: a bare org/name (or\norg/owner/name) resolves to the hardened catalog on " +
      hosts::DefaultSkillsHost() + ", while an\n" + hosts::DefaultUploadsHost() +
      "/org/name reference installs a private skill straight from the\nuploads namespace (the same reference `zolva "
      "skills list --source uploads`\nprints).\n\nBy default, a shared canonical copy is written to "
      ".agents/skills/<name>/ and\nagent-specific symlinks are created. Use --copy to write independent copies.\n\n"
      "With --verify, the fetched digest must pass the same signature check as\n`zolva skills verify` before any file "
      "or symlink is written; otherwise\nthe command exits nonzero and installs nothing. A skill on a registry "
      "whose\nsignatures zolva cannot verify, such as a staging or development registry,\nfails too, unless "
      "--allow-unverifiable-host is also given.";
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [impl](cli::Command& c, const cli::Args&) -> Status {
    *impl = std::make_unique<Impl>(
        NewImplWithClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    (*impl)->setFormats({"table", "json"});
    return OkStatus();
  };
  cmd->run = [o, impl](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Impl& in = **impl;
    // Reference, agents and flag combination are all settled before the fetch, so a mistyped
    // argument costs no download.
    Result<Ref> ref = sk::ParseRef(args[0]);
    if (!ref.ok()) return Wrap(ref.error(), "invalid reference");
    ZOLVA_ASSIGN_OR_RETURN(std::vector<Agent> agents, skillTargetAgents(o->Agents));
    Scope scope = o->Global ? Scope::kGlobal : Scope::kProject;
    ZOLVA_RETURN_IF_ERROR(checkVerifyFlags(o->Verify, o->AllowUnverifiableHost));
    ZOLVA_ASSIGN_OR_RETURN(FetchedRef got, fetchSkillRef(ctx, in, *ref, "fetching skill"));
    // Both pointers look into got, which lives until the lambda returns; got must not be moved
    // from while they are in use.
    const oci::Reference* full = &got.full;
    const FetchedSkill* fetched = &got.fetched;
    ZOLVA_RETURN_IF_ERROR(requireSkillArtifact(*fetched->image, full->Name()));
    // Filled by position, so the order must follow the members of InstallRequest. The first value
    // names the folder on disk, the second is the joined path shown to the user.
    InstallRequest req{ref->InstallName(), gotext::Join(ref->Path, "/"), agents, scope, o->Copy, std::nullopt};
    if (o->Verify) {
      // Runs before installSkillImage, so a failed verification returns with nothing written. It
      // reuses the options whose credentials worked for the fetch.
      ZOLVA_ASSIGN_OR_RETURN(req.verification, verifyFetchedSkill(ctx, in, *full, *fetched->image,
                                                                  in.OutputFormat == "json", o->AllowUnverifiableHost,
                                                                  *ref, fetched->options));
    }
    return installSkillImage(ctx, in, *fetched->image, *full, req);
  };
  auto& f = cmd->LocalFlags();
  f.StringArrayVar(&o->Agents, "agent", "a", {}, kAgentHelp);
  f.BoolVar(&o->Global, "global", "", false, kGlobalHelp);
  f.BoolVar(&o->Copy, "copy", "", false, kCopyHelp);
  addVerifyFlags(*cmd, &o->Verify, &o->AllowUnverifiableHost);
  return cmd;
}

std::unique_ptr<cli::Command> SkillsUninstall() {
  auto o = std::make_shared<UninstallSkillOptions>();
  auto in = std::make_shared<std::unique_ptr<Interactive>>();
  auto cmd = std::make_unique<cli::Command>("uninstall <name>", "Remove a skill from agent directories on the local machine.");
  cmd->long_help =
      "Remove a skill from agent directories on the local machine.\n\n<name> is the skill name (no org or tag needed "
      "— operates on local files only).\n\nBy default uninstall removes the project-local copy. If a global copy "
      "also\nexists, it is left in place and a warning is printed; re-run with --global to\nremove it.\n\nuninstall "
      "is a local-only operation and does not modify the registry.";
  cmd->args = argrules::ExactArgs(1);
  // Built without platform clients, as the work is on local files. The --yes flag is read here
  // rather than in the builder because it has been parsed only by this time.
  cmd->pre_run = [o, in](cli::Command& c, const cli::Args&) -> Status {
    *in = std::make_unique<Interactive>(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    (*in)->SetAssumeYes(o->AssumeYes);
    return OkStatus();
  };
  cmd->run = [o, in](cli::Command& c, const cli::Args& args) -> Status {
    Interactive& impl = **in;
    const std::string& name = args[0];
    // The name becomes the last part of paths that are deleted, so anything but a single folder
    // name, such as a/b, is turned away before a path is made from it.
    if (!sk::IsSingleFolderName(name)) {
      return zolverr::InvalidArgument(fmt::format("invalid skill name {}: it must be a single folder name",
                                                  gotext::Quote(name)),
                                      c.UseLine());
    }
    std::vector<Agent> agents;
    // Unlike install, no --agent means every known agent, not the detected ones, so folders of an
    // agent that is no longer detected are covered too.
    if (o->Agents.empty() || (o->Agents.size() == 1 && o->Agents[0] == "*")) {
      agents = sk::AgentTable();
    } else {
      for (const std::string& v : o->Agents) {
        const Agent* a = agentByID(v);
        if (!a) return Errorf("unknown agent ID: {}", gotext::Quote(v));
        agents.push_back(*a);
      }
    }
    Scope scope = o->Global ? Scope::kGlobal : Scope::kProject;
    std::string word = sk::ScopeString(scope);
    impl.Infof("This will remove skill {} from {} agent directories.\n", gotext::Quote(name), word);
    Result<bool> yes = impl.ConfirmationPromptCustom("Proceed?", kDefaultQuestion, "n", 3);
    // A prompt that fails counts as a no. Declining is a normal outcome and exits without an
    // error.
    if (!yes.ok() || !*yes) {
      impl.Print("Aborted.\n");
      return OkStatus();
    }
    // The lock is checked with the folders, before anything is removed: a
    // lock that cannot be written would go on listing a skill that is gone.
    if (Status lock = sk::CheckLockWritable(scope); !lock.ok())
      return Wrap(lock.error(), "uninstalling the skill would leave its lock entry behind");
    ZOLVA_ASSIGN_OR_RETURN(sk::Uninstalled gone, sk::Uninstall(name, agents, scope));
    bool removed = gone.removed;
    std::string sharedWith = gotext::Join(gone.sharedWith, ", ");
    // The lock entry goes last, once no agent's folder holds the skill.
    if (removed && !sk::IsInstalled(name, sk::AgentTable(), scope)) {
      Status unlocked = sk::RemoveFromLock(scope, name);
      if (!unlocked.ok()) return Wrap(unlocked.error(), "skill uninstalled, but updating the lock failed");
    }
    // Only a project-local run looks for a global copy, and only among the agents chosen above.
    // The answer serves both the warning after a removal and the nothing-removed case below.
    bool globalCopy = !o->Global && sk::IsInstalled(name, agents, Scope::kGlobal);
    if (removed) {
      impl.Printf("Uninstalled skill {} from {} directories.\n", gotext::Quote(name), word);
      if (!sharedWith.empty()) impl.Infof("The shared copy {} stays, in use by {}.\n", gone.canonical, sharedWith);
      if (globalCopy) impl.Warnf("A global copy of {} remains. Re-run with --global to remove it.\n", gotext::Quote(name));
      return OkStatus();
    }
    // Only universal agents were named, and they read the shared copy
    // that others still use: nothing of theirs alone can go.
    if (!sharedWith.empty()) {
      return Errorf("skill {} stays in the shared copy {}, in use by {}; uninstall it from those agents as well",
                    gotext::Quote(name), gone.canonical, sharedWith);
    }
    // Nothing was removed here, but the skill does exist globally, so this is a warning with a
    // pointer to --global and not a failure.
    if (globalCopy) {
      impl.Warnf(
          "Skill {} is not installed in project-local directories, but a global copy exists. Re-run with --global to "
          "remove it.\n",
          gotext::Quote(name));
      return OkStatus();
    }
    return Errorf("skill {} is not installed in {} directories", gotext::Quote(name), word);
  };
  auto& f = cmd->LocalFlags();
  f.StringArrayVar(&o->Agents, "agent", "a", {}, "Remove from specific agents only (default: all installed locations).");
  f.BoolVar(&o->Global, "global", "", false, "Remove from global directories instead of project-local.");
  f.BoolVar(&o->AssumeYes, "yes", "y", false, kYesHelp);
  return cmd;
}

}  // namespace zolva::commands::skills
