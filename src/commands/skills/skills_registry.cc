// zolva skills registry: publish and install skills by plain OCI
// reference in any registry, with the user's Docker credentials.
#include <memory>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/families.h"
#include "commands/reserved/reserved.h"
#include "commands/skills/skills.h"
#include "commands/skills/skills_install.h"
#include "commands/skills/skills_pack.h"
#include "commands/skills/skills_verify.h"
#include "frame/argrules.h"
#include "frame/endpoints.h"
#include "frame/interactive.h"
#include "frame/zolverr.h"
#include "oci/keychain.h"
#include "oci/remote.h"
#include "signin/hosts/registry_hosts.h"
#include "skills/agents.h"

namespace zolva::commands::skills {

namespace sk = ::zolva::skills;

namespace {

// Offers two commands that each take one OCI reference and reach the registry with the options
// from dockerOptions. Publish loads and packs a folder, writes the image under the reference and
// prints it by digest. Install settles the agents, the name and whether the registry can be
// verified, asks for confirmation, fetches the image, verifies it unless told not to, and then
// installs it. That order puts the local refusals ahead of the prompt and the signature check
// ahead of installing. In both commands pre_run fills a holder that run dereferences, so run
// depends on pre_run having succeeded.
constexpr char kNameHelp[] = "Name to install the skill under (default: the last segment of the repository path).";

// RegistryPublish gives the same default again when it registers --dir, so a change has to be made
// in both places.
struct RegistryPublishSkillOptions {
  std::string Dir = ".";
};

// AssumeYes is read in pre_run, when the Interactive is built; the other fields are read in run.
struct RegistryInstallSkillOptions {
  std::vector<std::string> Agents;
  bool Global = false, Copy = false;
  std::string Name;
  bool NoVerify = false, AssumeYes = false;
};

std::string containerRegistryHost() {
  std::string_view r = endpoints::kDefaultRegistry;
  if (r.rfind("https://", 0) == 0) r.remove_prefix(8);
  return std::string(r);
}

// Uses the Docker keychain rather than a zolva token, which is why these commands build no
// platform clients. The context goes along so that cancelling the command reaches the registry
// calls.
oci::remote::Options dockerOptions(const Context& ctx) {
  return {oci::remote::WithAuthFromKeychain(oci::DefaultKeychain()), oci::remote::WithContext(ctx)};
}

// A given --name wins and is returned as is once it matches the pattern. Otherwise the name is the
// last segment of the repository path, which is not matched against the pattern here; the caller's
// folder name check covers both cases.
Result<std::string> registryInstallName(const oci::Repository& repo, const std::string& flag) {
  if (!flag.empty()) {
    // Runs of lowercase letters and digits, joined by one '.', one or two '_', or any number of
    // '-'. FullMatch ties the pattern to the whole text, so "a__b" and "a--b" pass while "a..b",
    // "a___b", "-a" and "A" fail. Being static, it is compiled once.
    static const re2::RE2 pattern("[a-z0-9]+(?:(?:[._]|__|[-]+)[a-z0-9]+)*");
    if (!re2::RE2::FullMatch(flag, pattern)) {
      return Errorf("invalid --name {}: use lowercase letters, digits, and '.', '_', or '-' separators",
                    gotext::Quote(flag));
    }
    return flag;
  }
  // Trailing slashes are dropped first, or the search below would stop at the last one and give an
  // empty name: "a/b/" becomes "a/b" and then "b". An empty path stays empty and is left to the
  // caller's check.
  std::string path = repo.path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  // Without a slash the whole path is the name: "my-skill" stays "my-skill", and
  // "zolvane/my-folder/my-skill" also gives "my-skill".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Refuses early when the host's decision is to skip verification, so that an install without
// --no-verify doesn't go ahead unchecked. The other decisions, decisionUploads among them, pass
// here and get their real check after the fetch.
Status checkRegistryVerifiable(const oci::Repository& repo) {
  if (skillsVerifyTarget(repo.registry.host).decision != decisionSkip) return OkStatus();
  return Errorf("cannot verify the signature of {}: zolva verifies only skills on {}; pass --no-verify to install it "
                "unverified",
                repo.Name(), hosts::DefaultSkillsHost());
}

// Rebuilds the OCI reference as an sk::Ref so that verifyFetchedSkill, which takes one, can be
// used for a plain reference. The result is handed back unchanged, failure included; the hint
// printed on the way is only an addition.
Result<verify::Result> verifyRegistrySkill(const Context& ctx, Impl& impl, const oci::Reference& ref, oci::Image& image,
                                           const oci::remote::Options& opts) {
  int decision = skillsVerifyTarget(ref.RegistryStr()).decision;
  std::vector<std::string> parts = gotext::Split(ref.Context().path, "/");
  sk::Ref skillRef;
  skillRef.Org = parts.front();
  // "zolvane/my-folder/my-skill" gives Org "zolvane" and Path "my-folder", "my-skill". A path of
  // one segment, such as "my-skill", is used for both Org and Path, so that Path is not left
  // empty.
  skillRef.Path = parts.size() > 1 ? std::vector<std::string>(parts.begin() + 1, parts.end()) : parts;
  skillRef.Registry = ref.RegistryStr();
  bool json = impl.OutputFormat == "json";
  Result<verify::Result> r = verifyFetchedSkill(ctx, impl, ref, image, json, false, skillRef, opts);
  // The hint is limited to the uploads host and left out under -o json, where standard error is
  // kept for the error's own object.
  if (!r.ok() && decision == decisionUploads && !json) {
    impl.Errorf("Pass --no-verify to install a skill from {} unverified.\n",
                style::SanitizeStripNewlines(ref.RegistryStr()));
  }
  return r;
}

// The host in the text comes from containerRegistryHost, so the help follows a change of the
// default registry.
std::string registryLong() {
  std::string reg = containerRegistryHost();
  return "Publish and install skills in any OCI registry by reference.\n\nThese commands address skills by full OCI "
         "reference\n(e.g. " +
         reg +
         "/my-org/my-skill:v1) rather than by Zolvane org path.\nSkills are packed in the same artifact format as "
         "\"zolva skills push\".\n\nRegistries authenticate with your docker credentials (~/.docker/config.json).\nFor "
         "Zolvane registries, run \"zolva auth configure-docker\" first.\n\nA skill is an ordinary OCI artifact, so a "
         "general-purpose OCI registry tool such as\ncrane handles everything else (list tags, copy, tag, or read the "
         "manifest and\nconfig); a skill's files are a single tar layer, which \"crane export\" writes as is.";
}

// Uses two hosts: the examples on the skills host install with verification, while those on the
// container registry pass --no-verify, since checkRegistryVerifiable accepts no reference whose
// host is skipped.
std::string registryExample() {
  std::string reg = containerRegistryHost(), prod = hosts::DefaultSkillsHost();
  std::string mine = reg + "/my-org/my-skill:v1";
  return "\n# Install a Zolvane skill (its signature is verified):\nzolva skills registry install \\\n  " + prod +
         "/zolvane/my-folder/my-skill\n\n# Publish the skill in the current directory, then install it. Your own\n# "
         "skills aren't Zolvane-signed, so installing them needs --no-verify:\nzolva skills registry publish " +
         mine + "\nzolva skills registry install --no-verify " + mine +
         "\n\n# Inspect a skill's files without installing it:\ncrane export " + mine + " | tar -tf -\ncrane export " +
         mine + " | tar -xOf - SKILL.md";
}

std::unique_ptr<cli::Command> RegistryPublish() {
  auto o = std::make_shared<RegistryPublishSkillOptions>();
  // A shared holder around an owned pointer: both closures share the holder, and pre_run fills it
  // because the Impl needs the context and streams of the command being run.
  auto impl = std::make_shared<std::unique_ptr<Impl>>();
  auto cmd = std::make_unique<cli::Command>("publish <ref>", "Package a skill directory and publish it to an OCI reference.");
  cmd->long_help =
      "Package a skill directory and publish it to an OCI reference.\n\nReads and validates SKILL.md from the skill "
      "directory (default: current\ndirectory, or --dir), packs it as a skill artifact, and publishes it to <ref>.\n"
      "Prints the published reference by digest.";
  std::string mine = containerRegistryHost() + "/my-org/my-skill:v1";
  cmd->example = "\n# Publish the skill in the current directory:\nzolva skills registry publish " + mine +
                 "\n\n# Publish the skill in another directory:\nzolva skills registry publish --dir ./my-skill " + mine;
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [impl](cli::Command& c, const cli::Args&) -> Status {
    *impl = std::make_unique<Impl>(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    return OkStatus();
  };
  cmd->run = [o, impl](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Impl& in = **impl;
    // Parsed before the folder is read, so a mistyped reference fails without any packing.
    Result<oci::Reference> ref = oci::ParseReference(args[0]);
    if (!ref.ok()) return Wrapf(ref.error(), "parsing reference {}", gotext::Quote(args[0]));
    Result<LoadedSkill> skill = loadSkillDir(o->Dir);
    if (!skill.ok()) {
      // Only the error for a folder that isn't a skill gets the advice about --dir; other load
      // errors are returned as they are.
      if (Is(skill.error(), errNotSkillDirectory())) {
        return WrapText(skill.error(), skill.error().Message() + "; run from a skill directory or pass --dir");
      }
      return skill.error();
    }
    ZOLVA_ASSIGN_OR_RETURN(oci::ImagePtr image, packSkill(in, skill->folder, skill->frontmatter));
    // Worked out before the write, so a failure here leaves the registry untouched.
    Result<oci::Hash> digest = image->Digest();
    if (!digest.ok()) return Wrap(digest.error(), "computing digest");
    Status pushed = oci::remote::Write(*ref, *image, dockerOptions(ctx));
    if (!pushed.ok()) return Wrapf(pushed.error(), "publishing skill to {}", ref->Name());
    // Prints the repository and digest without the tag: publishing to host/my-org/my-skill:v1
    // prints host/my-org/my-skill@ and the digest. That form still names this content if the tag
    // is later moved.
    in.Println(ref->Context().Name() + "@" + digest->String());
    return OkStatus();
  };
  cmd->LocalFlags().StringVar(&o->Dir, "dir", "", ".", "Skill directory to package (must contain SKILL.md).");
  return cmd;
}

std::unique_ptr<cli::Command> RegistryInstall() {
  auto o = std::make_shared<RegistryInstallSkillOptions>();
  auto in = std::make_shared<std::unique_ptr<Interactive>>();
  std::string prod = hosts::DefaultSkillsHost();
  auto cmd = std::make_unique<cli::Command>("install <ref>", "Install the skill at an OCI reference into agent directories.");
  cmd->long_help =
      "Install the skill at an OCI reference into agent directories.\n\nThe artifact must be a skill (as published by "
      "\"zolva skills push\" or\n\"zolva skills registry publish\"). Like \"zolva skills install\", a shared\ncanonical "
      "copy is written under .agents/skills/ and agent-specific symlinks\nare created; use --copy to write independent "
      "copies.\n\nThe installed directory is named for the last segment of the repository path\n(e.g. my-skill for " +
      prod +
      "/zolvane/my-folder/my-skill); use --name\nto choose another.\nThe install is recorded in the skills CLI lock "
      "file (skills-lock.json in the\nworking directory, or ~/.agents/.skill-lock.json with --global) with the\n"
      "repository, tag, and image digest it came from. Installing fails if the lock\nrecords that name from a "
      "different source.\n\nThe skill's signature is checked, as by \"zolva skills verify\", before\nanything is "
      "written; installing fails if it doesn't pass. Only skills on\n" +
      prod +
      " can be verified, so installing from any other registry requires\n--no-verify.\n\nThe install locations are "
      "shown for confirmation before anything is\ndownloaded; pass --yes to skip the prompt.";
  std::string mine = containerRegistryHost() + "/my-org/my-skill:v1", theirs = prod + "/zolvane/my-folder/my-skill";
  cmd->example = "\n# Install into the detected agents' project directories:\nzolva skills registry install \\\n  " +
                 theirs + "\n\n# Install globally for Claude Code only:\nzolva skills registry install --global --agent "
                 "claude-code \\\n  " +
                 theirs + "\n\n# Install under a different name:\nzolva skills registry install --name team-skill \\\n  " +
                 theirs +
                 "\n\n# Install from a registry zolva can't verify signatures on:\nzolva skills registry install "
                 "--no-verify " +
                 mine + "\n\n# Install without confirming the locations:\nzolva skills registry install --yes \\\n  " +
                 theirs;
  cmd->args = argrules::ExactArgs(1);
  // The --yes choice is passed on here because the prompt in run asks the Interactive, not the
  // options.
  cmd->pre_run = [o, in](cli::Command& c, const cli::Args&) -> Status {
    *in = std::make_unique<Interactive>(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    (*in)->SetAssumeYes(o->AssumeYes);
    return OkStatus();
  };
  cmd->run = [o, in](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Interactive& impl = **in;
    Result<oci::Reference> ref = oci::ParseReference(args[0]);
    if (!ref.ok()) return Wrapf(ref.error(), "parsing reference {}", gotext::Quote(args[0]));
    ZOLVA_ASSIGN_OR_RETURN(std::vector<sk::Agent> agents, skillTargetAgents(o->Agents));
    Result<std::string> name = registryInstallName(ref->Context(), o->Name);
    if (!name.ok()) return zolverr::InvalidArgument(name.error().Message(), c.UseLine());
    // Also covers a name taken from the repository path, which the --name pattern never saw. The
    // name becomes a folder in the install locations, so it has to be a single path element.
    if (!sk::IsSingleFolderName(*name)) {
      return zolverr::InvalidArgument(fmt::format("invalid install name {}", gotext::Quote(*name)), c.UseLine());
    }
    // Placed before the prompt and the fetch, so nobody is asked to confirm an install that could
    // not be verified.
    if (!o->NoVerify) ZOLVA_RETURN_IF_ERROR(checkRegistryVerifiable(ref->Context()));
    sk::Scope scope = o->Global ? sk::Scope::kGlobal : sk::Scope::kProject;
    // Under -o json standard error is kept for an error's object alone.
    if (impl.OutputFormat != "json") {
      impl.Infof("Installing {} to:\n", ref->String());
      // Takes the same name, agents, scope and copy choice as the InstallRequest below; the two
      // have to change together, or the user confirms locations other than those used.
      for (const std::string& loc : installLocations(*name, agents, scope, o->Copy)) impl.Infof("  {}\n", loc);
    }
    Result<bool> yes = impl.ConfirmationPromptCustom("Proceed?", kDefaultQuestion, "y", 3);
    if (!yes.ok()) return Wrap(yes.error(), "confirming install (pass --yes to skip)");
    // Saying no counts as a normal end: the command succeeds and nothing has been fetched. A
    // prompt that fails is an error instead.
    if (!*yes) {
      impl.Info("Aborted.\n");
      return OkStatus();
    }
    oci::remote::Options opts = dockerOptions(ctx);
    Result<oci::ImagePtr> image = oci::remote::Image(*ref, opts);
    if (!image.ok()) return Wrap(image.error(), "fetching skill manifest");
    // A reference can point at any kind of OCI artifact, so one that isn't a skill is turned away
    // before verification and install.
    ZOLVA_RETURN_IF_ERROR(requireSkillArtifact(**image, ref->String()));
    // The repository name goes in without tag or digest; the full reference is passed to
    // installSkillImage separately. The verification starts as nullopt and stays so under
    // --no-verify.
    InstallRequest req{*name, ref->Context().Name(), agents, scope, o->Copy, std::nullopt};
    if (!o->NoVerify) {
      // Must run before installSkillImage: a failed check returns from here with nothing
      // installed.
      ZOLVA_ASSIGN_OR_RETURN(req.verification, verifyRegistrySkill(ctx, impl, *ref, **image, opts));
    }
    Status installed = installSkillImage(ctx, impl, **image, *ref, req);
    // Only a source conflict gets the --name advice, since the clash is over the name recorded in
    // the lock; other failures pass through unchanged.
    if (!installed.ok() && Is(installed.error(), errSourceConflict())) {
      return WrapText(installed.error(), installed.error().Message() + "; pass --name to install it under another name");
    }
    return installed;
  };
  auto& f = cmd->LocalFlags();
  f.StringArrayVar(&o->Agents, "agent", "a", {},
                   "Target specific agents by ID (repeatable). Use --agent '*' for all known agents.");
  f.BoolVar(&o->Global, "global", "", false, "Install to global (~/) directories instead of project-local.");
  f.BoolVar(&o->Copy, "copy", "", false, "Copy files per agent instead of using a shared canonical copy + symlinks.");
  f.StringVar(&o->Name, "name", "", "", kNameHelp);
  f.BoolVar(&o->NoVerify, "no-verify", "", false,
            "Install without checking the skill's signature. Required for registries zolva can't verify, which is any "
            "but " +
                prod + ".");
  f.BoolVar(&o->AssumeYes, "yes", "y", false,
            "Automatic yes to prompts; assume \"yes\" as answer to all prompts and run non-interactively.");
  return cmd;
}

}  // namespace

// Sets no run of its own. Each subcommand creates its own options and holder, so the two share no
// state.
std::unique_ptr<cli::Command> SkillsRegistry() {
  auto cmd = GroupNode(reserved::Registry, "Publish and install skills in any OCI registry by reference.");
  cmd->long_help = registryLong();
  cmd->example = registryExample();
  cmd->AddCommand(RegistryPublish());
  cmd->AddCommand(RegistryInstall());
  return cmd;
}

}  // namespace zolva::commands::skills
